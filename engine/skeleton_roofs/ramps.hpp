#pragma once
// Hierarchy ramps: at every minor arm of a junction the roof is cut, inside a box around the
// crossing with the major path, down to the major ridge, the minor ridge held at the join height
// and a 45-degree ramp back up to the minor ridge.
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/region.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/skeleton_roofs/hierarchy.hpp"

namespace wexbay {

inline constexpr double RAMP_MIN_SINE = 0.2;          // arms closer to the major path are not cut
inline constexpr double FLAT_TOP_MARGIN = 0.00001;    // minorH above H by more: a lowered ridge
inline constexpr double RAMP_FOOT_DEPTH = 0.08;        // the ramp's bottom below BASE
inline constexpr double CUT_BOX_BOTTOM = 0.06;         // below BASE
inline constexpr double CUT_BOX_TOP = 6.0;             // above BASE

// One cut at one minor arm: the junction's keys followed by the cut's own.
struct HierarchyReport {
  HierarchyJunction junction;
  std::int64_t minor_stroke = 0;
  double minor_original_height = 0.0;
  double minor_join_height = 0.0;
  bool intentional_flat_top = false;
  double transition_start_distance = 0.0;
  double removed_volume_mm3 = 0.0;

  // GeometryError when the junction's keys already hold one of the cut's keys.
  nlohmann::ordered_json to_json() const;
};

// The wedge over the rectangle center + direction*t + normal*s, t in [t0, t1], |s| <= span, from
// BASE - RAMP_FOOT_DEPTH up to a plane top at BASE + z0 (t0) rising to BASE + z1 (t1).
Solid ramp_solid(const Point2& center, const Point2& direction, const Point2& normal, double span, double t0,
                 double t1, double z0, double z1);

// The roof cut at every minor arm of `hierarchy`, junctions and arms in order, each cut applied
// to what the previous ones left, with one report per cut. The major ridges of every junction are
// kept by all cuts. GeometryError for a record number that is not finite.
std::pair<Solid, std::vector<HierarchyReport>> apply_hierarchy(const Solid& roof,
                                                               const std::vector<HierarchyJunction>& hierarchy);

}  // namespace wexbay
