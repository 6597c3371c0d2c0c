/*
 * Picks the part that the rest of an object stands on, and pushes vertices that hover just outside
 * a neighbouring part slightly into it. The first job sorts up-facing triangles into height levels
 * and sums their area per part; the second works through the pairs in order on a copy of the
 * member list, so a pair sees the meshes moved by those before it. Both fall back on signed volume
 * when nothing else decides, and meshes that stay put remain shared with the caller.
 */
#include "work/model_files/gaps.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_query.hpp"
#include "work/model_files/contacts.hpp"

namespace wexbay::model_files {

namespace {

const char* const MODULE = "model_files";
// Faces within this angle of the normal count as facing up.
const double UP_COSINE = std::cos(std::numbers::pi / 180.0);
// Heights closer than this many pair tolerances of a part fall on one level.
constexpr double LEVEL_STEPS = 10.0;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double diagonal(const Mesh& mesh) {
  const auto box = mesh_bounds(mesh);
  const Vec3 d{box[1][0] - box[0][0], box[1][1] - box[0][1], box[1][2] - box[0][2]};
  return std::sqrt(dot(d, d));
}

const Mesh& mesh_of(const MemberMap& members, std::size_t k) {
  if (!members[k].second) throw UserError(MODULE, "A member of the object has no mesh.");
  return *members[k].second;
}

// The strict comparison keeps the first of equal volumes, and starting at minus infinity lets
// negative signed volumes compete. The list must not be empty, which floor_part checks beforehand.
std::int64_t largest_volume(const MemberMap& members) {
  std::size_t best = 0;
  double volume = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < members.size(); ++k) {
    const double v = signed_volume(mesh_of(members, k));
    if (v > volume) {
      volume = v;
      best = k;
    }
  }
  return members[best].first;
}

struct Level {
  double height;
  std::vector<std::pair<std::int64_t, double>> areas;  // by part, in order of entry
};

}  // namespace

std::int64_t floor_part(const MemberMap& members, const Vec3& normal) {
  if (members.empty()) throw UserError(MODULE, "An object needs at least one part to choose its base.");
  const double length = std::sqrt(dot(normal, normal));
  if (!std::isfinite(length) || length == 0.0)
    throw UserError(MODULE, "The picked normal must be a finite, non-zero vector.");
  // UP_COSINE is compared with a dot product of unit vectors, so a picked normal of (0, 0, 2) has
  // to act like (0, 0, 1).
  const Vec3 n{normal[0] / length, normal[1] / length, normal[2] / length};
  if (members.size() == 1) return members.front().first;

  std::vector<Level> levels;
  std::map<double, std::size_t> level_at;
  for (std::size_t k = 0; k < members.size(); ++k) {
    const Mesh& mesh = mesh_of(members, k);
    if (mesh.faces.empty()) continue;
    const std::vector<Vec3> normals = face_normals(mesh);
    const std::vector<double> areas = face_areas(mesh);
    // The floor keeps step at 1e-7 or more, so the division below is defined even for a part of no
    // extent. A 10 by 10 by 1 plate has a diagonal of about 14.18 and so a step of about 1.4e-4.
    const double step = LEVEL_STEPS * std::max(1e-6 * diagonal(mesh), 1e-8);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
      if (!(dot(normals[f], n) > UP_COSINE)) continue;
      Vec3 centroid{0, 0, 0};
      for (std::int64_t v : mesh.faces[f])
        for (int c = 0; c < 3; ++c) centroid[c] += mesh.vertices[static_cast<std::size_t>(v)][c];
      for (double& c : centroid) c /= 3.0;
      // nearbyint rounds halves to the even multiple in the default rounding mode.
      const double height = std::nearbyint(dot(centroid, n) / step) * step;
      // levels.size() is the index a new level will get, so it must be read before the push. The
      // map sorts the heights, while levels keeps the order of entry that settles ties.
      auto [it, created] = level_at.try_emplace(height, levels.size());
      if (created) levels.push_back({height, {}});
      auto& entries = levels[it->second].areas;
      auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == members[k].first; });
      if (entry == entries.end()) {
        entries.push_back({members[k].first, areas[f]});
      } else {
        entry->second += areas[f];
      }
    }
  }
  if (levels.size() < 2) return largest_volume(members);

  const double top = level_at.rbegin()->first;
  const Level* widest = nullptr;
  double widest_area = -1.0;
  for (const Level& level : levels) {
    if (!(level.height < top)) continue;
    double total = 0.0;
    for (const auto& entry : level.areas) total += entry.second;
    // Strictly greater, so of two equally wide levels the one entered first wins; the start at -1
    // lets a level of zero area be chosen.
    if (total > widest_area) {
      widest_area = total;
      widest = &level;
    }
  }
  const auto owner = std::max_element(widest->areas.begin(), widest->areas.end(), [](const auto& a, const auto& b) {
    return a.second < b.second;  // max_element keeps the first of equal areas
  });
  return owner->first;
}

std::pair<MemberMap, MovedCounts> close_gaps(const MemberMap& members,
                                             const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs,
                                             std::optional<std::int64_t> base) {
  MemberMap result = members;
  MovedCounts moved;
  // Returns a pointer into result, which stays valid because entries are replaced but not added or
  // removed.
  auto slot = [&](std::int64_t part) -> std::shared_ptr<const Mesh>* {
    for (auto& entry : result)
      if (entry.first == part) return &entry.second;
    return nullptr;
  };
  for (const auto& [i, j] : pairs) {
    std::shared_ptr<const Mesh>* a = slot(i);
    std::shared_ptr<const Mesh>* b = slot(j);
    if (!a || !b || !*a || !*b) continue;
    bool i_moves;
    if (base && i == *base) {
      i_moves = false;
    } else if (base && j == *base) {
      i_moves = true;
    } else {
      i_moves = signed_volume(**a) <= signed_volume(**b);
    }
    std::shared_ptr<const Mesh>* mover_slot = i_moves ? a : b;
    const Mesh& mover = **mover_slot;
    const Mesh& target = i_moves ? **b : **a;
    // Has to come before pair_tolerance, which throws for a mesh without faces; here such a pair
    // is only skipped.
    if (mover.faces.empty() || target.faces.empty()) continue;
    const double tol = pair_tolerance(mover, target);
    const std::vector<double> areas = face_areas(target);
    if (std::none_of(areas.begin(), areas.end(), [](double area) { return area > 0.0; })) continue;
    const MeshQuery query(target);
    const std::vector<ClosestPoint> closest = query.closest_points(mover.vertices);
    const std::vector<Vec3> normals = face_normals(target);
    std::vector<Vec3> vertices = mover.vertices;
    std::int64_t count = 0;
    for (std::size_t v = 0; v < vertices.size(); ++v) {
      const ClosestPoint& c = closest[v];
      const Vec3& p = mover.vertices[v];
      const Vec3 out{p[0] - c.point[0], p[1] - c.point[1], p[2] - c.point[2]};
      // The vertex must be in front of the face it is closest to, which the positive dot product
      // shows. A distance of zero is excluded because the next step divides by it.
      if (!(c.distance > 0.0 && c.distance <= tol && dot(out, normals[static_cast<std::size_t>(c.face)]) > 0.0)) continue;
      // out / distance is a unit vector, so the vertex lands tol behind the closest point. With a
      // face at x = 1, a vertex at 1 + 0.5 tol ends at 1 - tol, a move of 1.5 tol.
      for (int k = 0; k < 3; ++k) vertices[v][k] = c.point[k] - tol * out[k] / c.distance;
      ++count;
    }
    if (count == 0) continue;
    // The new mesh is built from mover before the slot is overwritten. The slot may hold the last
    // reference to the old mesh, so mover must not be used after that.
    const std::int64_t part = i_moves ? i : j;
    *mover_slot = std::make_shared<const Mesh>(Mesh{std::move(vertices), mover.faces});
    auto entry = std::find_if(moved.begin(), moved.end(), [&](const auto& e) { return e.first == part; });
    if (entry == moved.end()) {
      moved.push_back({part, count});
    } else {
      entry->second += count;
    }
  }
  return {std::move(result), std::move(moved)};
}

}  // namespace wexbay::model_files
