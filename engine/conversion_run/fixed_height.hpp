#pragma once
// Fixed-height mode: every converted feature is roofed to one shared ridge height, the widest
// half-width among them (the radius of the largest inscribed circle of the measured outline),
// capped at the tallest original relief; the run then checks that every roof reaches it.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/conversion_run/builders.hpp"
#include "engine/conversion_run/run_state.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::conversion_run {

inline constexpr const char* FIXED_HEIGHT_RULE =
    "Widest source half-width at 45 degrees, capped at original relief height; every interior ridge event uses "
    "this height";

// max(1e-06, 0.0001 x the smallest height); GeometryError for no heights.
double width_tolerance(const std::vector<double>& heights);

// The shared height and how it was found, before any roof is built.
struct FixedHeightChoice {
  double width_tolerance = 0.0;
  std::vector<Polygon> measured;      // per feature: the polygon whose width is measured
  std::vector<Point2> width_centers;  // per feature: the pole of inaccessibility of `measured`
  std::vector<double> natural_peaks;  // per feature: its inscribed radius, 0.0 when not converted
  double original_height_ceiling = 0.0;
  double target = 0.0;
  std::size_t determining = 0;  // the first feature with the largest natural peak

  // The block's first ten keys, in order.
  nlohmann::ordered_json report(double base_z) const;
};

// Measures every feature of `state` (outlines, excluded parts and roofed flags as the selection
// left them). A converted feature with a part that stays is measured on the largest piece of
// what is left of it, the first of equal largest pieces winning.
FixedHeightChoice fixed_height_choice(const RunState& state);

// The largest vertex height of each roof built, above base_z, in feature order.
std::vector<double> actual_peaks(const std::vector<std::optional<Solid>>& roofs, double base_z);

// The largest deviation of a peak from target; GeometryError with the peaks and the target when
// it exceeds max(1e-07, 1e-06 x target).
double checked_peak_error(const std::vector<double>& peaks, double target);

// Python's text of a list of numbers: "[1.0, 0.25]".
std::string number_list_text(const std::vector<double>& values);

// The roof step in fixed-height mode: prints the shared height, builds each converted feature's
// whole extracted outline with that peak (no nudged retries), checks the peaks and sets roofs,
// details, target and fixed_height_report of `state`.
void fixed_height_roofs(RunState& state, const RoofBuilders& builders);

}  // namespace wexbay::conversion_run
