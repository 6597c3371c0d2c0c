/*
 * Sorts the distance between two ridges by the lower feature height and samples the cross-section
 * that belongs to the class. The single-point transverse_profile goes through the vector form,
 * which asks spacing_class whether to raise the stretch between the peaks, so the limits are kept
 * in one place.
 */
#include "engine/tangent_roofs/spacing.hpp"

#include <algorithm>
#include <cmath>

#include "engine/base/errors.hpp"

namespace wexbay {

namespace {

const char* const MODULE = "tangent_roofs.spacing";

void check_finite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) throw GeometryError(MODULE, "A ridge spacing needs finite distances and heights.");
}

}  // namespace

std::string spacing_class(double distance, double feature_height1, double feature_height2, double epsilon) {
  check_finite({distance, feature_height1, feature_height2, epsilon});
  const double h = std::min(feature_height1, feature_height2);
  // Tested first, so an epsilon of sqrt(0.5) or more leaves nothing for the flat class. For h = 2
  // and epsilon 1e-7 the limits are 2e-7 and about 1.414.
  if (distance <= epsilon * h) return COINCIDENT_PEAK;
  if (distance <= std::sqrt(0.5) * h) return LOWER_HEIGHT_FLAT;
  return TWO_PEAKS;
}

std::vector<double> transverse_profile(const std::vector<double>& x, double d, double h1, double h2,
                                       std::optional<double> feature_height1, std::optional<double> feature_height2) {
  for (double xi : x) check_finite({xi});
  const double f1 = feature_height1 && *feature_height1 != 0.0 ? *feature_height1 : h1;
  const double f2 = feature_height2 && *feature_height2 != 0.0 ? *feature_height2 : h2;
  check_finite({d, h1, h2, f1, f2});
  const bool flat = spacing_class(d, f1, f2) == LOWER_HEIGHT_FLAT;
  const double level = std::min(h1, h2);
  std::vector<double> z;
  z.reserve(x.size());
  for (double xi : x) {
    double zi = std::max(0.0, std::max(h1 - std::abs(xi), h2 - std::abs(xi - d)));
    // Two peaks of height 1 at d = 0.5 dip to 0.75 at x = 0.25, and the flat lifts that to 1.
    if (flat && xi >= 0.0 && xi <= d) zi = std::max(zi, level);
    z.push_back(zi);
  }
  return z;
}

double transverse_profile(double x, double d, double h1, double h2, std::optional<double> feature_height1,
                          std::optional<double> feature_height2) {
  return transverse_profile(std::vector<double>{x}, d, h1, h2, feature_height1, feature_height2)[0];
}

}  // namespace wexbay
