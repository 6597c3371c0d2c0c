/*
 * Turns a bare roof into one standing on the pedestal: a zero pedestal returns it untouched,
 * otherwise an optional cut to the outline comes first and the walls go on last, at base_z.
 */
#include "engine/conversion_run/pedestal.hpp"

#include <algorithm>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::conversion_run {

Solid on_pedestal(const RunState& state, const RoofBuilders& builders, const Solid& roof, const Polygon& outline,
                  bool clip) {
  if (state.pedestal == 0.0) return roof;
  Solid standing = roof;
  if (clip) {
    if (state.heights().empty()) throw GeometryError("conversion_run", "The pedestal needs the feature heights");
    // With base_z 0 and a tallest feature of 4, the prisms reach 10 * (4 + 1) = 50. The check
    // above must come first, since max_element of an empty range has nothing to dereference.
    const double top = state.base_z() + 10.0 * (*std::max_element(state.heights().begin(), state.heights().end()) + 1.0);
    std::vector<Solid> prisms;
    for (const Polygon& part : polygon_parts(outline)) prisms.push_back(poly_solid(part, state.base_z() - state.step(), top));
    standing = standing.intersection(Solid::batch_union(prisms));
  }
  return builders.on_walls(standing, state.base_z(), state.pedestal, state.step());
}

}  // namespace wexbay::conversion_run
