#pragma once
// The roof loop outside fixed-height mode: one solid per converted feature (its roof, or its
// downward chamfer), stood on the pedestal, with one report per feature and the flared feet.
#include <cstdint>
#include <vector>

#include "engine/conversion_run/builders.hpp"
#include "engine/conversion_run/run_state.hpp"

namespace wexbay::conversion_run {

// The kernel options of one upward roof: the cap lowered by the pedestal in force, so the roof
// lifted onto its pedestal ends where it would end without one.
roof_build::RoofOptions roof_options(const RunState& state, footprint::HeightRegions regions);

// The flat tops handed to the downward chamfer of `poly`: each piece of poly within each source
// height region with more than tolerance^2 of area, at the cap (or its height plus the offset)
// less the pedestal.
roof_build::Tops chamfer_tops(const RunState& state, const Polygon& poly);

// Fills roofs, details and feet, in feature order, printing one progress line per converted
// feature. The builders' errors end the run as they are.
void roof_loop(RunState& state, const RoofBuilders& builders);

}  // namespace wexbay::conversion_run
