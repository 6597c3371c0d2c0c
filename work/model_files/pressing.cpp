/*
 * Moves vertices of parts that barely meet slightly into their neighbours, until the parts join
 * without an edge used by more than two faces. contacts_pressed works on copies of the part
 * meshes, splits them into shells and runs rounds: each round freezes the shells as targets,
 * presses lower-ranked shells into higher-ranked ones, then retries the caller's join.
 * edge_contacts is the measure of success after a join. The result is absent when the first join
 * is already clean, when there is nothing to press, or when the rounds end without a clean join.
 */
#include "work/model_files/pressing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "engine/base/errors.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_query.hpp"
#include "work/model_files/solids.hpp"

namespace wexbay::model_files {

namespace {

const char* const MODULE = "model_files";

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

using Box = std::array<Vec3, 2>;

// True as soon as one axis separates the boxes by more than tol; boxes exactly tol apart still
// count as meeting.
bool apart(const Box& a, const Box& b, double tol) {
  for (int k = 0; k < 3; ++k)
    if (a[0][k] > b[1][k] + tol || b[0][k] > a[1][k] + tol) return true;
  return false;
}

bool within(const Box& b, double tol, const Vec3& p) {
  for (int k = 0; k < 3; ++k)
    if (!(b[0][k] - tol <= p[k] && p[k] <= b[1][k] + tol)) return false;
  return true;
}

// One shell's object faces of a member part.
struct Piece {
  // Pieces refer to work by position and not by part index, so members and work must keep the same
  // order throughout.
  std::size_t slot;  // the part's place in the member list
  std::vector<std::int64_t> faces;
};

// A target piece of one round with its closest-point search, made when first needed.
struct Target {
  Mesh mesh;
  Box box;
  // Absolute volume, so a shell with inward-facing triangles ranks by its size like any other.
  double size = 0.0;
  std::unique_ptr<MeshQuery> query;
  std::vector<Vec3> normals;
  // Turns false when no face has area, which also stops the area test from being repeated for
  // later pieces in the round.
  bool searchable = true;
};

std::vector<std::int64_t> vertices_of(const Mesh& mesh, const std::vector<std::int64_t>& faces) {
  std::vector<std::int64_t> out;
  out.reserve(faces.size() * 3);
  for (const std::int64_t f : faces)
    for (const std::int64_t v : mesh.faces[static_cast<std::size_t>(f)]) out.push_back(v);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

// Returns the end points of edges where more than two faces meet, sorted and without repeats. In a
// closed surface an edge is used twice; two boxes that share one edge use it four times, and its
// two ends are reported. Edges are counted after rounding to float32, so contacts that only appear
// at that precision are found too.
std::vector<Vec3> edge_contacts(const Mesh& joined) {
  const Mesh m = as_float32(joined);
  std::vector<Edge> edges = mesh_edges_sorted(m.faces);
  // Sorting puts equal edges next to each other, so the length of a run is the number of uses.
  std::sort(edges.begin(), edges.end());
  std::vector<Vec3> points;
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    if (j - i > 2)
      for (const std::int64_t v : edges[i]) points.push_back(m.vertices[static_cast<std::size_t>(v)]);
    i = j;
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

std::optional<PressedParts> contacts_pressed(const PartMeshes& meshes, const MemberFaces& members,
                                             std::optional<std::int64_t> base, const JoinTest& joined_of,
                                             int rounds) {
  std::vector<Mesh> work;
  work.reserve(members.size());
  for (const auto& [i, faces] : members) {
    const auto it = std::find_if(meshes.begin(), meshes.end(), [&](const auto& entry) { return entry.first == i; });
    if (it == meshes.end()) throw IndexError(MODULE, "Part " + std::to_string(i) + " of the object has no mesh.");
    // The indices must be checked before shells and submesh follow them into the vertex list.
    check_faces(it->second.faces, it->second.vertices.size());
    for (const Vec3& p : it->second.vertices)
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        throw UserError(MODULE, "Part " + std::to_string(i) + " has a coordinate that is not finite.");
    for (const std::int64_t f : faces)
      if (f < 0 || static_cast<std::size_t>(f) >= it->second.faces.size())
        throw IndexError(MODULE, "Face " + std::to_string(f) + " lies outside part " + std::to_string(i) + ".");
    // A copy: pressing changes only work, and the caller's meshes stay as they were.
    work.push_back(it->second);
  }

  std::vector<Piece> pieces;
  for (std::size_t n = 0; n < members.size(); ++n) {
    std::vector<char> listed(work[n].faces.size(), 0);
    for (const std::int64_t f : members[n].second) listed[static_cast<std::size_t>(f)] = 1;
    // Shells are found on the whole part and then cut down to the listed faces, so a shell with no
    // face in this object yields no piece.
    for (const Shell& shell : shells(work[n])) {
      Piece piece{n, {}};
      for (const std::int64_t f : shell)
        if (listed[static_cast<std::size_t>(f)]) piece.faces.push_back(f);
      if (!piece.faces.empty()) pieces.push_back(std::move(piece));
    }
  }

  auto submeshes = [&] {
    PartMeshes out;
    for (std::size_t n = 0; n < members.size(); ++n) out.emplace_back(members[n].first, submesh(work[n], members[n].second));
    return out;
  };
  // Only a refusal of the join means "not joined yet"; every other failure is real.
  auto joins_cleanly = [&] {
    // The join result is used only for the test; the caller gets pressed parts back, not the
    // joined mesh.
    Mesh joined;
    try {
      joined = joined_of(submeshes());
    } catch (const UserError&) {
      return false;
    }
    return edge_contacts(joined).empty();
  };
  if (joins_cleanly()) return std::nullopt;

  constexpr double inf = std::numeric_limits<double>::infinity();
  Box all{Vec3{inf, inf, inf}, Vec3{-inf, -inf, -inf}};
  for (const auto& [i, mesh] : submeshes()) {
    if (mesh.faces.empty()) continue;
    const Box b = mesh_bounds(mesh);
    for (int k = 0; k < 3; ++k) {
      all[0][k] = std::min(all[0][k], b[0][k]);
      all[1][k] = std::max(all[1][k], b[1][k]);
    }
  }
  // Without pieces the box above is still inverted and infinite, so no tolerance could be derived
  // from it.
  if (pieces.empty()) return std::nullopt;
  const Vec3 diagonal{all[1][0] - all[0][0], all[1][1] - all[0][1], all[1][2] - all[0][2]};
  // A millionth of the object's diagonal: a 30 by 40 by 0 box has diagonal 50 and gives 5e-5. The
  // lower limit of 1e-8 takes over below a diagonal of 0.01.
  const double tol = std::max(1e-6 * std::sqrt(dot(diagonal, diagonal)), 1e-8);

  auto is_base = [&](const Piece& p) { return base && members[p.slot].first == *base; };
  // A vertex pressed into two targets counts once here, whereas pressed remembers each target
  // separately.
  std::set<std::pair<std::int64_t, std::int64_t>> moved;                  // (part, vertex)
  std::set<std::tuple<std::size_t, std::int64_t, std::size_t>> pressed;  // (slot, vertex, target)
  for (int round = 0; round < rounds; ++round) {
    // Targets are rebuilt each round from the current work and then stay fixed, so moves within a
    // round do not shift the surfaces being pressed into.
    std::vector<Target> targets(pieces.size());
    for (std::size_t a = 0; a < pieces.size(); ++a) {
      targets[a].mesh = submesh(work[pieces[a].slot], pieces[a].faces);
      targets[a].box = mesh_bounds(targets[a].mesh);
      targets[a].size = std::abs(signed_volume(targets[a].mesh));
    }
    // Base pieces come first, then larger volume, then the lower index. The index makes the order
    // strict, so of two pieces only one moves into the other: with equal volumes the later one
    // moves, and a base piece never moves into a piece of another part.
    auto rank = [&](std::size_t a) {
      return std::make_tuple(is_base(pieces[a]), targets[a].size, -static_cast<std::int64_t>(a));
    };
    bool changed = false;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      Mesh& mine = work[pieces[k].slot];
      const std::vector<std::int64_t> own = vertices_of(mine, pieces[k].faces);
      for (std::size_t a = 0; a < pieces.size(); ++a) {
        if (a == k || !(rank(a) > rank(k))) continue;
        Target& target = targets[a];
        if (apart(targets[k].box, target.box, tol)) continue;
        std::vector<Vec3> points;
        std::vector<std::int64_t> at;
        for (const std::int64_t v : own) {
          // Read from the live mesh, so a vertex already pressed into one target is tested against
          // the next at its new place.
          const Vec3& p = mine.vertices[static_cast<std::size_t>(v)];
          if (!within(target.box, tol, p)) continue;
          points.push_back(p);
          at.push_back(v);
        }
        if (points.empty()) continue;
        if (!target.query && target.searchable) {
          const std::vector<double> areas = face_areas(target.mesh);
          target.searchable = std::any_of(areas.begin(), areas.end(), [](double area) { return area > 0.0; });
          if (target.searchable) {
            target.query = std::make_unique<MeshQuery>(target.mesh);
            target.normals = face_normals(target.mesh);
          }
        }
        if (!target.searchable) continue;  // a piece without area has no surface to press into
        const std::vector<ClosestPoint> closest = target.query->closest_points(points);
        for (std::size_t j = 0; j < points.size(); ++j) {
          const ClosestPoint& c = closest[j];
          const auto face = static_cast<std::size_t>(c.face);
          const Vec3& n = target.normals[face];
          // The closest point lies in the face's plane, so the depth is the height over that plane;
          // measured from a corner it carries none of the projection's rounding.
          const Vec3& corner = target.mesh.vertices[static_cast<std::size_t>(target.mesh.faces[face][0])];
          const Vec3 out{points[j][0] - corner[0], points[j][1] - corner[1], points[j][2] - corner[2]};
          // Takes vertices within tol of the surface, outside it or less than tol beneath it;
          // those already deeper are left alone.
          if (!(c.distance <= tol && dot(out, n) > -tol)) continue;
          // One press per vertex and target. A pressed vertex lies about tol deep, where rounding
          // could let it qualify again and keep the rounds busy without progress.
          if (!pressed.insert({pieces[k].slot, at[j], a}).second) continue;
          const Vec3 off{c.point[0] - corner[0], c.point[1] - corner[1], c.point[2] - corner[2]};
          const double lift = dot(off, n);
          Vec3& vertex = mine.vertices[static_cast<std::size_t>(at[j])];
          // Subtracting lift puts the closest point exactly on the face's plane, and the second
          // term sinks it by tol. With the plane at z = 2, normal (0, 0, 1) and tol 4e-5, a vertex
          // at 2.00001 lands at 1.99996.
          for (int d = 0; d < 3; ++d) vertex[d] = (c.point[d] - lift * n[d]) - tol * n[d];
          moved.insert({members[pieces[k].slot].first, at[j]});
          changed = true;
        }
      }
    }
    // With no vertex moved, another round would see the same geometry and the same failed join.
    if (!changed) return std::nullopt;
    if (joins_cleanly()) {
      PressedParts out;
      std::vector<std::size_t> slots;
      for (std::size_t n = 0; n < members.size(); ++n)
        if (std::any_of(moved.begin(), moved.end(), [&](const auto& m) { return m.first == members[n].first; }))
          slots.push_back(n);
      // The result is ordered by part index, whatever the order of members, and holds only parts
      // with a moved vertex. Each mesh is the whole part, including faces outside this object.
      std::sort(slots.begin(), slots.end(),
                [&](std::size_t x, std::size_t y) { return members[x].first < members[y].first; });
      for (const std::size_t n : slots) out.meshes.emplace_back(members[n].first, std::move(work[n]));
      out.moved = static_cast<std::int64_t>(moved.size());
      out.tol = tol;
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace wexbay::model_files
