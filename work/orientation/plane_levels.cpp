/*
 * Sorts a mesh's faces into flat levels by their height along a direction, then names one level
 * the floor and the others relief or below it. Both public entry points check their arguments,
 * compute the mesh facts once and pass them to the detail version of plane_levels, which does the
 * grouping. Every height is a projection on the same unit normal, whichever way a face looks.
 * describe_levels keeps only the facing levels, and the to_json functions write out what the other
 * two return.
 */
#include "work/orientation/plane_levels.hpp"

#include <algorithm>
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "work/orientation/plane_levels_detail.hpp"
#include "work/orientation/tolerances.hpp"

namespace wexbay::orientation {
namespace detail {

// Filters faces by angle, sorts them by centroid height, cuts the sorted run at wide gaps, then
// drops from each group the faces with a corner far from the group's mean.
std::vector<PlaneLevel> plane_levels(const MeshFacts& facts, const Vec3& normal, double snap_limit) {
  check_direction(normal);
  check_distance(snap_limit, "snap limit");
  const Vec3 n = unit(normal);
  const double c = parallel_cos(facts, snap_limit);
  const Mesh& mesh = *facts.mesh;
  const std::size_t m = mesh.faces.size();
  std::vector<double> along(m);
  for (std::size_t f = 0; f < m; ++f) along[f] = dot(facts.normals[f], n);

  std::vector<PlaneLevel> levels;
  for (const int sign : {1, -1}) {
    std::vector<std::int64_t> candidates;
    for (std::size_t f = 0; f < m; ++f) {
      // The comparison is strict, so a face exactly at the limit angle joins no level.
      if (sign * along[f] > c) candidates.push_back(static_cast<std::int64_t>(f));
    }
    if (candidates.empty()) continue;
    std::vector<double> height_of(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      height_of[i] = dot(facts.centroids[candidates[i]], n);
    }
    const std::vector<std::uint32_t> order = ascending_order(height_of);

    for (std::size_t begin = 0; begin < order.size();) {
      // A group grows while each centroid is at most the snap limit above the previous one, so its
      // total spread may exceed the limit. With a limit of 0.1, centroids at 0, 0.09, 0.18 and
      // 0.27 form one group.
      std::size_t end = begin + 1;
      while (end < order.size() && !(height_of[order[end]] - height_of[order[end - 1]] > snap_limit)) ++end;
      std::vector<double> heights, weights;
      heights.reserve(end - begin);
      weights.reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        heights.push_back(height_of[order[i]]);
        // The floor enters the weights only; the level's area sums the bare face areas.
        weights.push_back(facts.areas[candidates[order[i]]] + WEIGHT_FLOOR);
      }
      const double trial = weighted_mean(heights, weights);

      // The faces whose three corners all lie within the snap limit of the trial height.
      PlaneLevel level;
      level.sign = sign;
      std::vector<double> kept_heights, kept_weights, kept_areas;
      for (std::size_t i = begin; i < end; ++i) {
        const std::int64_t f = candidates[order[i]];
        double farthest = 0.0;
        for (std::int64_t v : mesh.faces[f]) {
          farthest = std::max(farthest, std::abs(dot(mesh.vertices[v], n) - trial));
        }
        // For four level faces of equal area at 0, 0.09, 0.18 and 0.27 the trial height is 0.135,
        // so with a limit of 0.1 the outer two are dropped and the middle two, 0.045 away, stay.
        if (!(farthest <= snap_limit)) continue;
        level.faces.push_back(f);
        kept_heights.push_back(heights[i - begin]);
        kept_weights.push_back(weights[i - begin]);
        kept_areas.push_back(facts.areas[f]);
      }
      // Must come before the continue below, or a group that loses all its faces would be read
      // again without end.
      begin = end;
      if (level.faces.empty()) continue;
      // Averaged again over the kept faces, so the dropped ones no longer pull the offset.
      level.offset = weighted_mean(kept_heights, kept_weights);
      level.area = pairwise_sum(kept_areas.data(), kept_areas.size());
      levels.push_back(std::move(level));
    }
  }
  return levels;
}

}  // namespace detail

nlohmann::ordered_json to_json(const PlaneLevel& level) {
  nlohmann::ordered_json out;
  out["sign"] = level.sign;
  out["offset"] = level.offset;
  out["faces"] = level.faces;
  out["area"] = level.area;
  return out;
}

nlohmann::ordered_json to_json(const LevelTable& table) {
  nlohmann::ordered_json out;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const LevelRow& row : table.levels) {
    nlohmann::ordered_json r;
    r["offset"] = row.offset;
    r["area"] = row.area;
    if (row.height) r["height"] = *row.height;
    if (row.role) r["role"] = *row.role;
    rows.push_back(std::move(r));
  }
  out["levels"] = std::move(rows);
  // Written as null when there is no floor, whereas a row's unset height and role are left out
  // altogether.
  out["floor_offset"] = table.floor_offset ? nlohmann::ordered_json(*table.floor_offset) : nullptr;
  out["warnings"] = table.warnings;
  return out;
}

std::vector<PlaneLevel> plane_levels(const Mesh& mesh, const Vec3& normal, double snap_limit) {
  detail::check_direction(normal);
  detail::check_distance(snap_limit, "snap limit");
  return detail::plane_levels(detail::mesh_facts(mesh), normal, snap_limit);
}

LevelTable describe_levels(const Mesh& mesh, const Vec3& normal, double snap_limit,
                           std::optional<double> floor_offset) {
  detail::check_direction(normal);
  detail::check_distance(snap_limit, "snap limit");
  if (floor_offset && !std::isfinite(*floor_offset)) {
    throw UserError(detail::MODULE, "The floor height must be a finite number.");
  }
  const detail::MeshFacts facts = detail::mesh_facts(mesh);
  std::vector<PlaneLevel> facing;
  for (PlaneLevel& level : detail::plane_levels(facts, normal, snap_limit)) {
    if (level.sign > 0) facing.push_back(std::move(level));
  }
  // The margin test below takes the last level as the highest.
  std::stable_sort(facing.begin(), facing.end(),
                   [](const PlaneLevel& a, const PlaneLevel& b) { return a.offset < b.offset; });

  LevelTable table;
  for (const PlaneLevel& level : facing) table.levels.push_back({level.offset, level.area, {}, {}});
  // These rows carry offset and area only, and a given floor height goes unused.
  if (facing.size() < 2) {
    table.warnings.emplace_back(FEWER_THAN_TWO_LEVELS);
    return table;
  }

  const double margin = 10.0 * facts.tolerance;
  const double top = facing.back().offset;
  const PlaneLevel* inferred = nullptr;
  for (const PlaneLevel& level : facing) {
    // The strict area comparison leaves a tie with the lower level. The top level can't be
    // inferred as floor, however large it is: tops at 3, 4 and 5 with areas 100, 1200 and 25 give
    // 4.
    if (level.offset < top - margin && (!inferred || level.area > inferred->area)) inferred = &level;
  }
  // Runs before the given floor height is looked at, so that height does not prevent the error.
  if (!inferred) {
    throw UserError(detail::MODULE,
                    "The flat levels facing this direction lie too close together to tell the floor "
                    "from raised relief. Pick a face of the floor or of a feature top that stands "
                    "clearly above it.");
  }
  double floor = inferred->offset;
  if (floor_offset) {
    const PlaneLevel* nearest = &facing.front();
    // Unlike the inferred floor, the nearest level may be the top one. A height halfway between
    // two levels goes to the lower: 3.5 between 3 and 4 gives 3.
    for (const PlaneLevel& level : facing) {
      if (std::abs(level.offset - *floor_offset) < std::abs(nearest->offset - *floor_offset)) nearest = &level;
    }
    floor = nearest->offset;
  }

  bool relief = false;
  for (LevelRow& row : table.levels) {
    row.height = row.offset - floor;
    // Exact equality is enough, because the floor was copied from one of these offsets.
    if (row.offset == floor) {
      row.role = "floor";
    } else if (row.offset > floor + margin) {
      row.role = "relief";
      relief = true;
    } else {
      row.role = "below floor";
    }
  }
  table.floor_offset = floor;
  if (!relief) table.warnings.emplace_back(NO_RELIEF_ABOVE_FLOOR);
  return table;
}

}  // namespace wexbay::orientation
