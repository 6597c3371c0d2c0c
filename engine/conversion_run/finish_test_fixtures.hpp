#pragma once
// A plate with raised blocks, as the roof loop leaves it, for the steps after the roofs.
#include <functional>
#include <vector>

#include "engine/conversion_run/conversion_test_fixtures.hpp"
#include "engine/conversion_run/finish_state.hpp"
#include "engine/feature_selection/selection_plan.hpp"

namespace wexbay::conversion_run::fixtures {

// A 12 x 6 plate from z = 0 to the floor at 2 with three 2 x 2 blocks 1 mm tall on it
// (x 1-3, 5-7, 9-11; y 2-4). Every feature is converted with a flat roof 1.5 mm tall.
inline RunState block_plate(const std::function<void(RunState&)>& set = {}) {
  RunState s;
  s.x.tolerance = 1e-6;
  s.x.base_z = 2.0;
  s.x.step = 0.01;
  s.x.heights = {1.0};
  std::vector<Solid> solids{box(0, 0, 12, 6, 0, 2)};
  for (int k = 0; k < 3; ++k) {
    s.x.polygons.push_back(Polygon::box(1 + 4 * k, 2, 3 + 4 * k, 4));
    solids.push_back(box(1 + 4 * k, 2, 3 + 4 * k, 4, 2, 3));
  }
  s.source = united(solids);
  s.x.footprint = Polygon::unary_union(s.x.polygons);
  s.x.source_height_regions = {{s.x.footprint, 1.0}};
  s.x.backing = Polygon::box(0, 0, 12, 6);
  s.selection_tolerance = 1e-4;
  s.excluded.assign(3, std::nullopt);
  s.roofed.assign(3, true);
  for (std::size_t i = 0; i < 3; ++i) {
    s.roofed_parts.push_back(s.x.polygons[i]);
    s.roofs.push_back(poly_solid(s.x.polygons[i], 2.0, 3.5));
    s.details.push_back(ComponentReport::roofed(static_cast<std::int64_t>(i), RoofStats{}));
  }
  if (set) set(s);
  return s;
}

// Marks feature i as kept whole.
inline void keep_whole(RunState& s, std::size_t i) {
  s.roofed[i] = false;
  s.roofs[i].reset();
  s.details[i] = ComponentReport::kept(static_cast<std::int64_t>(i));
  s.excluded[i] = s.x.polygons[i];
  s.roofed_parts.clear();
  for (std::size_t k = 0; k < s.roofed.size(); ++k)
    if (s.roofed[k]) s.roofed_parts.push_back(s.x.polygons[k]);
}

inline feature_selection::SelectionPlan empty_plan(std::size_t features) {
  feature_selection::SelectionPlan plan;
  plan.excluded.assign(features, std::nullopt);
  return plan;
}

inline double top_of(const Solid& solid) { return solid.bounding_box()[1][2]; }

}  // namespace wexbay::conversion_run::fixtures
