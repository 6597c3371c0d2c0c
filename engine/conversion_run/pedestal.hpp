#pragma once
// The pedestal: every roof of a run stands on a vertical-walled block as high as the pedestal in
// force, the chamfer starting on top of it.
#include "engine/conversion_run/builders.hpp"
#include "engine/conversion_run/run_state.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::conversion_run {

// Reads the run's base_z, heights, pedestal and step as they are at the call. With no pedestal
// the roof itself comes back, whatever `clip` says. Otherwise, with `clip`, the roof is first cut
// to the prisms over the polygon parts of `outline` (from step below the floor to well above
// every feature), then stood on walls by the builders' on_walls.
Solid on_pedestal(const RunState& state, const RoofBuilders& builders, const Solid& roof, const Polygon& outline,
                  bool clip = false);

}  // namespace wexbay::conversion_run
