#pragma once
// The fixed-height branch of the boundary roof solver: the fixed-height roof of a cleaned outline
// with the feature's stroke models as continuity constraints, retried with the curved models only
// when the full constraints fail, refused when the constraints left flat patches on its top, and
// otherwise replaced by the plain fixed-height roof with the reason in the caller's report.
#include <functional>
#include <vector>

#include "engine/continuity/continuity_report.hpp"
#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {

inline constexpr const char* EXCESSIVE_FLAT_AREA = "Continuation constraints created excessive flat roof area";

// The fixed-height roof builder the branch calls: (outline, height, models, report, curve_only).
using FixedRoofBuilder =
    std::function<Solid(const Polygon&, double, const std::vector<StrokeModel>&, ContinuityReport*, bool)>;

// True when the flat faces of the roof's top (centroid above BASE + 1e-06, unit normal z above
// 0.99999999) cover more than 0.0001 of its top faces (normal z above 1e-05), or of 1e-12 when it
// has none. Faces are read as given.
bool excessive_flat_area(const Mesh& mesh);

// The roof of `outline` with every ridge at BASE + `height`: attempt A with all `models`; on its
// GeometryError, attempt B with the curved models only (when some model is a circle; otherwise
// A's error passes on), noting A's text as "deferred_straight_constraints". A roof whose flats
// are excessive (tested when there are models) or a failed B gives way to the plain roof (no
// models, no report); the report is then emptied and filled with the plain roof's continuity
// check against the models and the sites the rejected attempt left, "correction_deferred" (the
// reason) and "_sites". Errors of other kinds, of the plain roof and of the check pass on.
Solid solve_fixed_height_roof(const Polygon& outline, double height, const std::vector<StrokeModel>& models,
                                 ContinuityReport* report, const FixedRoofBuilder& build);
// The same with fixed_skeleton.
Solid solve_fixed_height_roof(const Polygon& outline, double height, const std::vector<StrokeModel>& models,
                                 ContinuityReport* report);

}  // namespace wexbay
