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
bool split_long_edges(Mesh& mesh, double max_edge) {
  // The midpoint index of every long edge, -1 for a short one, decided once per edge so that
  // both faces of an edge agree.
  std::unordered_map<std::uint64_t, std::int64_t> midpoint;
  midpoint.reserve(mesh.faces.size() * 2);
  std::vector<std::array<std::int64_t, 3>> face_midpoints(mesh.faces.size());
  bool any = false;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Face& face = mesh.faces[f];
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = face[k], b = face[(k + 1) % 3];
      const auto [it, inserted] = midpoint.try_emplace(edge_key(a, b), -1);
      if (inserted) {
        const Vec3& p = mesh.vertices[static_cast<std::size_t>(a)];
        const Vec3& q = mesh.vertices[static_cast<std::size_t>(b)];
        if (distance(p, q) > max_edge) {
          it->second = static_cast<std::int64_t>(mesh.vertices.size());
          mesh.vertices.push_back({(p[0] + q[0]) / 2.0, (p[1] + q[1]) / 2.0, (p[2] + q[2]) / 2.0});
          any = true;
        }
      }
      face_midpoints[f][k] = it->second;
    }
  }
  if (!any) return false;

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

Mesh subdivide_to_size(const Mesh& mesh, double max_edge, int max_passes, std::size_t face_limit) {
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
    if (!split_long_edges(out, max_edge)) return out;
  }
}

}  // namespace wexbay
