/*
 * Works out the height limits of a run before roofs are built, and refuses settings that would
 * leave a feature without height. The steps depend on their order: the shortest converted feature
 * gives the lowest roof, that decides whether a printing layer adds a pedestal, and the pedestal
 * is then compared with the same lowest roof. Results go back into the run state.
 */
#include "engine/conversion_run/limits.hpp"

#include <algorithm>
#include <limits>

#include "engine/base/errors.hpp"
#include "engine/base/general_format.hpp"

namespace wexbay::conversion_run {

std::string height_text(double mm) { return general_format(mm, 4); }

namespace {

// The smallest height of the source regions that overlap a roofed part by more than
// tolerance^2; the smallest feature height when none does.
double shortest_height(const RunState& state) {
  // An overlap must exceed this area to count, so a part that merely grazes a neighbouring region
  // does not take on its height.
  const double least = state.tolerance() * state.tolerance();
  double shortest = std::numeric_limits<double>::infinity();
  bool found = false;
  for (const footprint::HeightRegion& r : state.source_height_regions()) {
    // A region that cannot lower the result is skipped before the polygon intersections.
    if (found && r.height >= shortest) continue;
    for (const Polygon& q : state.roofed_parts)
      if (r.region.intersection(q).area() > least) {
        shortest = r.height;
        found = true;
        break;
      }
  }
  if (found) return shortest;
  // min_element needs a non-empty list, which the caller has checked.
  return *std::min_element(state.heights().begin(), state.heights().end());
}

}  // namespace

void feature_limits(RunState& state) {
  const ConvertOptions& o = state.options;
  if (state.heights().empty()) throw GeometryError("conversion_run", "The extraction found no feature heights");
  state.shortest = shortest_height(state);
  // The offset is negative for a cap below the top, so 1.5 with -1.5 leaves exactly 0 and is
  // refused too.
  if (o.height_cap && state.shortest + o.height_offset <= 0.0)
    throw UserError("conversion_run", "A cap " + height_text(-o.height_offset) +
                                          " mm below the top would take the shortest selected feature (" +
                                          height_text(state.shortest) + " mm tall) down to the floor; use a smaller distance");

  state.lowest.reset();
  if (o.height_cap) state.lowest = o.cap_height ? *o.cap_height : state.shortest + o.height_offset;

  if (o.fdm_layer_height && *o.fdm_layer_height != 0.0) {
    const double layer = *o.fdm_layer_height;
    // Reading lowest is valid here because height_cap, tested just before, means it was set above.
    if (state.pedestal != 0.0 ||
        (o.chamfer == "up" && !o.emboss && o.height_cap && *state.lowest > layer))
      state.pedestal = std::max(state.pedestal, layer);
  }

  // Runs after the raise, so a layer of 0.4 over a 0.3 feature is refused even if 0.1 was
  // requested.
  if (state.pedestal != 0.0 && o.height_cap && state.pedestal >= *state.lowest) {
    std::string label = o.cap_height ? "the cap" : "the shortest selected feature";
    if (!o.cap_height && o.height_offset != 0.0) label += " once capped";
    throw UserError("conversion_run", "The pedestal (" + height_text(state.pedestal) + " mm) must be lower than " +
                                          label + " (" + height_text(*state.lowest) + " mm tall)");
  }

  state.simplified.clear();
  if (o.fixed_height) return;
  footprint::OutlineLimits limits(state.x, state.roofed);
  if (const std::optional<std::string> problem = limits.too_detailed()) throw UserError("conversion_run", *problem);
  state.simplified = limits.simplified();
}

}  // namespace wexbay::conversion_run
