#pragma once
// The raised features standing on a curved face, cut out of the model and unrolled into clean
// flat solids standing on z = 0 of the unrolled plane, with their ends past the face's edge and
// the overhangs that stay as they are; and the snapping of heights to the model's levels.
#include <optional>
#include <vector>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "work/curved/levels.hpp"
#include "work/curved/surfaces.hpp"

namespace wexbay::curved {

inline constexpr const char* NOT_UNROLLED_CLEANLY_TEXT =
    "A feature on the curved face couldn't be unrolled cleanly, so nothing was changed.";

// What the edge analysis found: one end outline (or none) per returned solid, in their order,
// and the number of edge pieces that overhang the face's edge.
struct EdgeFindings {
  std::vector<std::optional<Polygon>> ends;
  int overhanging = 0;
};

// Each height inside a level's [low, high] (widened by `slack`) becomes the level's value; the
// others stay. An empty table changes nothing.
std::vector<double> leveled(const std::vector<double>& h, const HeightLevels& table, double slack = 1e-09);

// The bodies of `original` standing on `face` between `lift` and top + depth, each unrolled onto
// z = 0 (heights below lift + 0.002 become 0, the rest snapped to `table` when given): the exact
// prism of its outline where it is one, else the body simplified within 1e-08. Bodies that reach
// within 2 lift of the cut's top are no features. With `whole` given (a face run), bodies past the
// face's edge are examined: features that hang over it are left out, short ends are noted in
// `found` (written only when the call succeeds). `surface` must then be a cylinder or cone.
// Problem (NOT_UNROLLED_CLEANLY_TEXT) when a feature's flat solid is not a valid solid;
// GeometryError when the cutting slab does not roll into a valid solid.
std::vector<Solid> unrolled_features(const FlatMap& surface, const Solid& original, const Polygon& face, double top,
                                     double depth, double lift, double step, const HeightLevels* table = nullptr,
                                     std::optional<bool> whole = std::nullopt, EdgeFindings* found = nullptr);

}  // namespace wexbay::curved
