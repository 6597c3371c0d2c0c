#pragma once
// Divot filling: where a kept boundary roof lies well below the feature's stroke envelope away
// from the outline's rim, the roof is raised to the envelope there, and the shallow pits left in
// and around those places are lifted to the level at which they drain to the eaves. Canonical
// frame: width units, solids standing on BASE.
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {

// Module settings in millimetres; the pipeline divides them by the characteristic width.
inline constexpr double DIVOT_DEPTH = 0.1;  // how far the envelope must stand above the roof
inline constexpr double DIVOT_EDGE = 0.03;  // clearance from the rim, and the cut of the fills

struct DivotFillReport {
  double added_volume = 0.0;  // cubic width units
  int places = 0;             // filled stretches, not divots

  nlohmann::ordered_json to_json() const;
};

// The union of the prisms from z0 to z1 over every polygon part of `area` with positive area;
// nothing when no such part gives a prism of positive volume.
std::optional<Solid> prisms(const Polygon& area, double z0, double z1);

// `solid` with the vertices inside `region` (its boundary excluded) that the depression fill
// (base BASE, tolerance 1e-09) raises by more than 0 and at most `limit` moved up to their fill
// level; the solid itself when none moves or when part of its surface has no drainage path.
Solid lift_pits(const Solid& solid, const Polygon& region, double limit);

// Raises `roof` to the stroke envelope `strokes` at its divots: bodies of the envelope lowered by
// `depth` that stand above the roof with more than 0.001 depth^3 of volume and lie farther than
// `edge` from the rim of the roof's shadow. The fill is the envelope over the stretches where it
// stands more than `edge` above the roof around those divots, grown by `edge` and kept `edge`
// inside the rim; pits there are then lifted by at most `depth`. (roof, nothing) when nothing was
// filled. Errors of the booleans and buffers pass through (the pipeline guards the call).
std::pair<Solid, std::optional<DivotFillReport>> fill_divots(const Solid& roof, const Solid& strokes,
                                                             double depth, double edge);

}  // namespace wexbay
