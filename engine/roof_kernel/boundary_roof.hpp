#pragma once
// The straight-skeleton roof of one cleaned outline, standing on BASE with its slab down to
// BASE - 0.05 (units of the outline: width units when the roof kernel calls). Several skeleton
// builders are tried in a fixed order, and the result says which one served.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/continuity/continuity_report.hpp"
#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {

// Spill allowed, in area per unit of outline perimeter, before the roof's shadow is judged to run
// off the outline.
inline constexpr double SPILL = 0.01;

struct BoundaryRoofResult {
  Solid roof;
  // Crease lines of the extruded roof when the extrusion route made the mesh (also when its solid
  // then failed); 0 otherwise, and always 0 for a fixed height.
  std::int64_t edge_count = 0;
  // Empty when the natural roof served (always for a fixed height); else the text of the error
  // that sent the chain to the alternate roof, or the bent-chord note.
  std::optional<std::string> note;
};

// The ring's points (no closing point) as (x, y, 0.0).
std::vector<Vec3> xyz(const Contour& ring);

// The route chain alone: repeated points removed, then the fixed-height branch when a height is
// given, else the natural roof, the extruded roof, and the alternate roof when the extrusion or its
// solid fails. Library failures (GeometryLibraryError) and errors the chain does not absorb pass.
BoundaryRoofResult solved_boundary_roof(const Polygon& clean, std::optional<double> fixed_peak_height = std::nullopt,
                                        const std::vector<StrokeModel>& continuity_models = {},
                                        ContinuityReport* continuity_report = nullptr);

// The route chain, then (variable height only) the spill check: when the roof's shadow outside
// `clean` exceeds SPILL times its perimeter, the bent-chord roof replaces it if that one is made.
BoundaryRoofResult boundary_roof(const Polygon& clean, std::optional<double> fixed_peak_height = std::nullopt,
                                 const std::vector<StrokeModel>& continuity_models = {},
                                 ContinuityReport* continuity_report = nullptr);

// The last resort of the chain for `outline` (repeated points already removed): the natural roof,
// then the boundary-plane roof, then the natural roof with its stronger repairs, whose errors pass.
Solid alternate_natural_roof(const Polygon& outline);

// "bent chord roof: the skeleton ran <spill %.3g> (stroke widths squared) off the outline"
std::string bent_chord_note(double spill);

namespace boundary_roof_detail {

// The builders the chain calls, replaceable so that tests can make one fail or spill.
struct Builders {
  std::function<Solid(const Polygon&, bool complete_faces)> natural;
  std::function<std::optional<Solid>(const Polygon&)> bent_chord;
  static Builders standard();
};

BoundaryRoofResult solved(const Polygon& clean, std::optional<double> fixed_peak_height,
                          const std::vector<StrokeModel>& continuity_models, ContinuityReport* continuity_report,
                          const Builders& builders);
Solid alternate(const Polygon& outline, const Builders& builders);
// The spill check on a chain result, measured against `clean` as passed in.
BoundaryRoofResult spill_checked(BoundaryRoofResult chain, const Polygon& clean, const Builders& builders);

}  // namespace boundary_roof_detail

}  // namespace wexbay
