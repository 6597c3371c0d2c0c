#pragma once
// The analytic roof of a feature resolved into stroke primitives, at one fixed peak height.
#include <vector>

#include "engine/geometry/solid.hpp"
#include "engine/solids/records.hpp"

namespace wexbay {

// Every group of mitre-joined line records (build_joined_lines) and every circle record
// (ring_solid) built as its 45-degree ridge solid, then stretched in z about BASE so that its
// highest point stands at BASE + `height`: a line group by its measured top, a circle by half
// its width. Other record types add nothing. The parts are united in one batch union.
// GeometryError for a height that is not finite and positive; the errors of
// build_joined_lines and ring_solid pass on.
Solid fixed_primitives(const std::vector<PrimitiveRecord>& records, double height);

}  // namespace wexbay
