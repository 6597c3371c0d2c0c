#pragma once
// The first finishing steps of a feature's roof, in the canonical frame (width units, solids
// standing on BASE), whichever route built it: the tangent rules, divot filling against a kept
// stroke envelope, and the slope change with the record of the requested profile. The pipeline
// decides where each applies.
#include <exception>
#include <string>
#include <vector>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/roof_kernel/roof_report.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/solids/records.hpp"
#include "engine/tangent_roofs/parallel_flats.hpp"

namespace wexbay {

// The class name of one of the project's errors (most derived first), or "Error" for any other.
std::string error_kind_name(const std::exception& e);

// The tangent rules on the roof: "tangent_rules" with the frame, and the tangent method when the
// rules rebuilt the roof. Errors pass on.
Solid tangent_rules_step(const Solid& roof, const Polygon& canonical, const DiscoveryData& source_geometry,
                         const std::vector<PrimitiveRecord>& records, const HeightAt& height_at,
                         const CoordinateFrame& frame, RoofStats& stats);

// Divot filling against the kept envelope at DIVOT_DEPTH and DIVOT_EDGE over `unit`: "divot_fill"
// in millimetres when something was filled; any error is recorded as "divot_fill_skipped" (its
// kind, ": " and its text) and the roof stays as it was.
Solid divot_fill_step(const Solid& roof, const Solid& stroke_envelope, double unit, RoofStats& stats);

// The slope change (none at exactly 45 degrees) and "variable_profile". The slope's refusal
// passes on.
Solid slope_step(const Solid& roof, double slope_degrees, bool height_cap, double height_offset, RoofStats& stats);

}  // namespace wexbay
