/*
 * Picks one ridge height for all converted features and builds their roofs to it. Each feature is
 * measured first, the largest inscribed radius is capped by the tallest original relief, and only
 * then are roofs built with that height. The built solids are measured again from their vertices,
 * and a miss stops the run with an error. The report block is started from the choice and
 * completed after that check.
 */
#include "engine/conversion_run/fixed_height.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/conversion_run/progress.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::conversion_run {
namespace {

using json = nlohmann::ordered_json;
constexpr const char* kModule = "conversion_run";

// The largest piece of p minus e by area, the first of equal pieces winning; p itself when the
// difference leaves no piece.
Polygon largest_piece(const Polygon& p, const Polygon& e) {
  // Cutting the kept part out can split an outline into separate pieces, and a single inscribed
  // circle fits in only one of them.
  const std::vector<Polygon> pieces = polygon_parts(p.difference(e));
  if (pieces.empty()) return p;
  std::size_t best = 0;
  double best_area = pieces[0].area();
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const double a = pieces[i].area();
    if (a > best_area) {
      best = i;
      best_area = a;
    }
  }
  return pieces[best];
}

}  // namespace

double width_tolerance(const std::vector<double>& heights) {
  if (heights.empty()) throw GeometryError(kModule, "Fixed-height mode needs at least one feature height");
  const double smallest = *std::min_element(heights.begin(), heights.end());
  // Heights of 1.5 give 0.00015; a smallest height under 0.01 falls back to 1e-06, so the
  // tolerance never reaches zero.
  return std::max(1e-06, 0.0001 * smallest);
}

json FixedHeightChoice::report(double base_z) const {
  json block;
  block["peak_height_above_base"] = target;
  block["peak_z"] = base_z + target;
  block["determining_component"] = static_cast<std::int64_t>(determining);
  block["natural_component_peak_heights"] = natural_peaks;
  block["original_height_ceiling"] = original_height_ceiling;
  // `determining` indexes both the peaks and the centres, so an empty list is tested before each
  // lookup.
  block["uncapped_natural_maximum"] = natural_peaks.empty() ? 0.0 : natural_peaks[determining];
  block["height_selection"] = "source_maximum_inscribed_half_width";
  block["width_measurement_tolerance"] = width_tolerance;
  const Point2 point = width_centers.empty() ? Point2{0.0, 0.0} : width_centers[determining];
  block["determining_source_point"] = json::array({point[0], point[1]});
  block["rule"] = FIXED_HEIGHT_RULE;
  return block;
}

FixedHeightChoice fixed_height_choice(const RunState& state) {
  const std::vector<Polygon>& polygons = state.polygons();
  FixedHeightChoice c;
  // This throws for an empty height list, which the maximum taken further down relies on.
  c.width_tolerance = width_tolerance(state.heights());
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    // A feature past the end of the flags counts as not converted.
    const bool roofed = i < state.roofed.size() && state.roofed[i];
    const bool partial = roofed && i < state.excluded.size() && state.excluded[i].has_value();
    c.measured.push_back(partial ? largest_piece(polygons[i], *state.excluded[i]) : polygons[i]);
  }
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const Polygon& m = c.measured[i];
    // A feature not converted needs no centre for its peak, but the record names every centre
    // alike; an empty outline has none and stands at its origin.
    const Point2 centre = m.is_empty() ? Point2{0.0, 0.0} : m.polylabel(c.width_tolerance);
    c.width_centers.push_back(centre);
    const bool roofed = i < state.roofed.size() && state.roofed[i];
    // The distance from the centre to the outline is the inscribed radius: about 1.0 for a block 2
    // wide. Holes count too, as they are part of the boundary. Unconverted features get 0.0, so a
    // wide one that stays cannot set the ridge.
    c.natural_peaks.push_back(roofed ? m.boundary().distance(Polygon::point(centre)) : 0.0);
  }
  c.original_height_ceiling = *std::max_element(state.heights().begin(), state.heights().end());
  double largest = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < c.natural_peaks.size(); ++i)
    if (c.natural_peaks[i] > largest) {
      // Only a strictly larger peak replaces the current one, so the first of equals wins.
      largest = c.natural_peaks[i];
      c.determining = i;
    }
  if (c.natural_peaks.empty()) throw GeometryError(kModule, "Fixed-height mode needs at least one feature");
  // Peaks 0.5 and 1.0 under relief 1.5 give 1.0; a peak of 2.0 would be cut to 1.5.
  c.target = std::min(largest, c.original_height_ceiling);
  return c;
}

std::vector<double> actual_peaks(const std::vector<std::optional<Solid>>& roofs, double base_z) {
  std::vector<double> peaks;
  for (const std::optional<Solid>& roof : roofs) {
    // Missing roofs are skipped, so a position in the result is not a feature index.
    if (!roof) continue;
    // A roof without vertices keeps minus infinity and so fails the later peak check.
    double top = -std::numeric_limits<double>::infinity();
    for (const Vec3& v : roof->to_mesh().vertices) top = std::max(top, v[2]);
    peaks.push_back(top - base_z);
  }
  return peaks;
}

std::string number_list_text(const std::vector<double>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text += ", ";
    text += float_repr(values[i]);
  }
  return text + "]";
}

double checked_peak_error(const std::vector<double>& peaks, double target) {
  double error = 0.0;
  for (double p : peaks) {
    const double d = std::abs(p - target);
    // A NaN peak is a miss, not a pass.
    error = std::isnan(d) ? d : std::max(error, d);
    if (std::isnan(error)) break;
  }
  // The negated comparison also rejects NaN, which `error > limit` would let through. The limit is
  // 1e-06 for a target of 1.0 and stays at 1e-07 for targets under 0.1. An empty list has error
  // 0.0 and passes.
  if (!(error <= std::max(1e-07, 1e-06 * target)))
    throw GeometryError(kModule, "A fixed-height feature did not reach the shared peak: " + number_list_text(peaks) +
                                     ", target " + float_repr(target));
  return error;
}

void fixed_height_roofs(RunState& state, const RoofBuilders& builders) {
  // The choice is made before any state is cleared, so an error in measuring leaves the old roofs
  // in place.
  const FixedHeightChoice choice = fixed_height_choice(state);
  json block = choice.report(state.base_z());
  progress("Fixed ridge height: " + float_repr(choice.target) + " above base");

  const std::vector<Polygon>& polygons = state.polygons();
  state.roofs.clear();
  state.details.clear();
  // Feet belong to the roofs just dropped, and later steps would take them as wall outlines.
  state.feet.clear();
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const auto index = static_cast<std::int64_t>(i);
    if (!state.roofed[i]) {
      // An empty entry keeps roofs and details index for index with the polygons.
      state.roofs.emplace_back(std::nullopt);
      state.details.push_back(ComponentReport::kept(index));
      continue;
    }
    // The roof covers the full outline even when only a piece of it was measured for the height.
    auto [roof, stats] = builders.fixed_roof(polygons[i], state.base_z(), state.source_height_regions(), choice.target);
    state.roofs.emplace_back(std::move(roof));
    // The method has to be read here, before the next line moves `stats` away.
    progress(std::to_string(i) + " " + roof_method_name(stats.method));
    state.details.push_back(ComponentReport::roofed(index, std::move(stats)));
  }

  const std::vector<double> peaks = actual_peaks(state.roofs, state.base_z());
  const double error = checked_peak_error(peaks, choice.target);
  // With no peaks both iterators are the end, so they are dereferenced only in the non-empty case
  // below.
  const auto [low, high] = std::minmax_element(peaks.begin(), peaks.end());
  block["component_peak_height_range"] =
      peaks.empty() ? json::array({0.0, 0.0}) : json::array({*low, *high});
  block["maximum_component_peak_error"] = error;
  // Target and report are set only after the check passed; a miss throws before this, with the
  // roofs already replaced.
  state.target = choice.target;
  state.fixed_height_report = std::move(block);
}

}  // namespace wexbay::conversion_run
