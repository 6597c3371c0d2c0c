#pragma once
// How close two side-by-side ridges stand compared with the feature's original height, and the
// cross-section that goes with each class. Scale-free: every length in one unit.
#include <optional>
#include <string>
#include <vector>

namespace wexbay {

inline constexpr const char* COINCIDENT_PEAK = "coincident_peak";
inline constexpr const char* LOWER_HEIGHT_FLAT = "lower_height_flat";
inline constexpr const char* TWO_PEAKS = "two_peaks";

// "coincident_peak" when distance <= epsilon h, else "lower_height_flat" when
// distance <= sqrt(0.5) h, else "two_peaks"; h is the lower of the two feature heights and both
// comparisons are inclusive. GeometryError for a number that is not finite.
std::string spacing_class(double distance, double feature_height1, double feature_height2, double epsilon = 1e-07);

// Heights at the abscissae x of two 45-degree ridges, peak h1 at 0 and h2 at d, clipped at 0;
// where the class of d (on the feature heights, each falling back to its ridge height when
// absent or zero) is "lower_height_flat", the stretch 0 <= x <= d is raised to min(h1, h2).
// GeometryError for a number that is not finite.
std::vector<double> transverse_profile(const std::vector<double>& x, double d, double h1, double h2,
                                       std::optional<double> feature_height1 = std::nullopt,
                                       std::optional<double> feature_height2 = std::nullopt);
double transverse_profile(double x, double d, double h1, double h2, std::optional<double> feature_height1 = std::nullopt,
                          std::optional<double> feature_height2 = std::nullopt);

}  // namespace wexbay
