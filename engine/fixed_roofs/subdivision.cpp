#include "engine/fixed_roofs/subdivision.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay {
namespace {

constexpr const char* kModule = "fixed_roofs";

double distance(const Vec3& p, const Vec3& q) {
  const double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::uint64_t edge_key(std::int64_t a, std::int64_t b) {
  if (a > b) std::swap(a, b);
  return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

// One pass. Returns false when no edge is longer than `max_edge`.
bool split_long_edges(Mesh& mesh, double max_edge, bool whole_faces) {
  const auto long_edge = [&](std::int64_t a, std::int64_t b) {
    return distance(mesh.vertices[static_cast<std::size_t>(a)], mesh.vertices[static_cast<std::size_t>(b)]) > max_edge;
  };
  // Edges to split: the long ones and, for whole faces, every edge of a face that has one.
  std::unordered_map<std::uint64_t, bool> split;
  split.reserve(mesh.faces.size() * 2);
  bool any = false;
  for (const Face& face : mesh.faces) {
    bool has_long = false;
    std::array<bool, 3> is_long{};
    for (int k = 0; k < 3; ++k) {
      is_long[k] = long_edge(face[k], face[(k + 1) % 3]);
      has_long = has_long || is_long[k];
    }
    any = any || has_long;
    for (int k = 0; k < 3; ++k) {
      bool& mark = split[edge_key(face[k], face[(k + 1) % 3])];
      mark = mark || is_long[k] || (whole_faces && has_long);
    }
  }
  if (!any) return false;

  // The midpoint index of every split edge, -1 for the others, made in the order the faces first
  // meet their edges, so that both faces of an edge agree and the numbering never depends on hashing.
  std::unordered_map<std::uint64_t, std::int64_t> midpoint;
  midpoint.reserve(split.size());
  std::vector<std::array<std::int64_t, 3>> face_midpoints(mesh.faces.size());
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Face& face = mesh.faces[f];
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = face[k], b = face[(k + 1) % 3];
      const std::uint64_t key = edge_key(a, b);
      const auto [it, inserted] = midpoint.try_emplace(key, -1);
      if (inserted && split[key]) {
        const Vec3& p = mesh.vertices[static_cast<std::size_t>(a)];
        const Vec3& q = mesh.vertices[static_cast<std::size_t>(b)];
        it->second = static_cast<std::int64_t>(mesh.vertices.size());
        mesh.vertices.push_back({(p[0] + q[0]) / 2.0, (p[1] + q[1]) / 2.0, (p[2] + q[2]) / 2.0});
      }
      face_midpoints[f][k] = it->second;
    }
  }

  std::vector<Face> faces;
  faces.reserve(mesh.faces.size() * 2);
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Face& face = mesh.faces[f];
    const auto& m = face_midpoints[f];
    const int long_count = (m[0] >= 0) + (m[1] >= 0) + (m[2] >= 0);
    if (long_count == 0) {
      faces.push_back(face);
    } else if (long_count == 3) {
      faces.push_back({face[0], m[0], m[2]});
      faces.push_back({m[0], face[1], m[1]});
      faces.push_back({m[2], m[1], face[2]});
      faces.push_back({m[0], m[1], m[2]});
    } else if (long_count == 1) {
      // Turn the face so that its long edge runs from a to b.
      const int k = m[0] >= 0 ? 0 : (m[1] >= 0 ? 1 : 2);
      const std::int64_t a = face[k], b = face[(k + 1) % 3], c = face[(k + 2) % 3], mid = m[k];
      faces.push_back({a, mid, c});
      faces.push_back({mid, b, c});
    } else {
      // Turn the face so that its short edge runs from c to a; the long ones meet at b.
      const int k = m[2] < 0 ? 0 : (m[0] < 0 ? 1 : 2);
      const std::int64_t a = face[k], b = face[(k + 1) % 3], c = face[(k + 2) % 3];
      const std::int64_t mab = m[k], mbc = m[(k + 1) % 3];
      faces.push_back({mab, b, mbc});
      // The quad a, mab, mbc, c is cut along its shorter diagonal.
      const auto& v = mesh.vertices;
      const auto at = [&](std::int64_t i) -> const Vec3& { return v[static_cast<std::size_t>(i)]; };
      if (distance(at(a), at(mbc)) <= distance(at(mab), at(c))) {
        faces.push_back({a, mab, mbc});
        faces.push_back({a, mbc, c});
      } else {
        faces.push_back({a, mab, c});
        faces.push_back({mab, mbc, c});
      }
    }
  }
  mesh.faces = std::move(faces);
  return true;
}

}  // namespace

Mesh subdivide_to_size(const Mesh& mesh, double max_edge, int max_passes, std::size_t face_limit,
                       bool whole_faces) {
  if (!(max_edge > 0.0) || !std::isfinite(max_edge))
    throw GeometryError(kModule, "The subdivision edge limit must be a finite positive length.");
  if (max_passes < 0) throw GeometryError(kModule, "The subdivision pass count cannot be negative.");
  for (const Vec3& p : mesh.vertices) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      throw GeometryError(kModule, "A mesh to subdivide needs finite coordinates.");
  }
  check_faces(mesh.faces, mesh.vertices.size());

  Mesh out = mesh;
  for (int pass = 0;; ++pass) {
    if (out.faces.size() > face_limit) return out;
    if (pass == max_passes) {
      // One more look: the last pass may have finished the work.
      for (const Face& f : out.faces) {
        for (int k = 0; k < 3; ++k) {
          if (distance(out.vertices[static_cast<std::size_t>(f[k])],
                       out.vertices[static_cast<std::size_t>(f[(k + 1) % 3])]) > max_edge)
            throw GeometryError(kModule, "Roof subdivision left an edge longer than the size limit");
        }
      }
      return out;
    }
    // Edge keys pack two indices into 32 bits each.
    if (out.vertices.size() + 3 * out.faces.size() >= (std::size_t{1} << 32))
      throw GeometryError(kModule, "A mesh this large cannot be subdivided.");
    if (!split_long_edges(out, max_edge, whole_faces)) return out;
  }
}

}  // namespace wexbay
