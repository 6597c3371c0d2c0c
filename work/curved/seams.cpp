/*
 * Finds the angle at which to cut a round face open. Triangles become spans of angle counted per
 * bin by occupancy, widest picks the longest run of empty bins, and plan_cuts applies the two in
 * turn: first to the whole face, then, if that leaves no real gap, to the features alone. Bins are
 * circular throughout, so spans, window sums and free runs may all pass through angle 0.
 */
#include "work/curved/seams.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace wexbay::curved {

namespace {

// Occupancy reads corners in steps of three and casts floored angles to integers, which is
// undefined for NaN, so both conditions must hold first.
void check_triangles(const Points& triangles) {
  if (triangles.size() % 3 != 0)
    throw GeometryError("curved", "Triangle corners must come in threes.");
  for (const Vec3& p : triangles)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      throw GeometryError("curved", "Triangle corners must be finite numbers.");
}

}  // namespace

std::vector<double> occupancy(const Surface& surface, const Points& triangles, int bins, int spread) {
  // The window of 2 spread + 1 bins may not exceed the circle, or a bin would be summed twice. The
  // long arithmetic keeps a huge spread from overflowing.
  if (bins < 1 || spread < 0 || 2L * spread + 1 > bins)
    throw GeometryError("curved", "An angular histogram needs at least one bin and a spread of 0 to half its bins.");
  check_triangles(triangles);
  std::vector<double> hist(static_cast<std::size_t>(bins), 0.0);
  if (!triangles.empty()) {
    const std::vector<double> a = surface.angle(triangles);
    // Difference array; its extra last entry catches ends at `bins` and is dropped.
    std::vector<std::int64_t> diff(static_cast<std::size_t>(bins) + 1, 0);
    const std::int64_t nb = bins;
    for (std::size_t t = 0; t < a.size(); t += 3) {
      // Each corner counted at most half a turn from the first, so a span never wraps the long way.
      double lo_d = 0.0;
      double hi_d = 0.0;
      for (int k = 1; k < 3; ++k) {
        // Brings the difference into [-PI, PI). From 359.8 to 0.3 degrees the raw difference is
        // -359.5, which becomes 0.5.
        const double d = python_mod(a[t + k] - a[t] + PI, TAU) - PI;
        lo_d = std::min(lo_d, d);
        hi_d = std::max(hi_d, d);
      }
      const double lo = python_mod(a[t] + lo_d, TAU);
      const double hi = lo + (hi_d - lo_d);
      const auto i0 = static_cast<std::int64_t>(std::floor(lo / TAU * bins));
      const auto i1 = static_cast<std::int64_t>(std::floor(hi / TAU * bins));
      // Rounding can lift an angle just under a full turn to `bins` itself; the clamp keeps the
      // index inside the array.
      diff[static_cast<std::size_t>(std::min(i0, nb))] += 1;
      diff[static_cast<std::size_t>(std::min(i1 + 1, nb))] -= 1;
      // The span runs past angle 0, so its remainder is counted from bin 0. From 359.8 to 360.3
      // degrees with 720 bins, i0 = 719 and i1 = 720: bin 719 is marked above and bin 0 here.
      if (i1 + 1 > nb) {
        diff[0] += 1;
        diff[static_cast<std::size_t>(std::min(i1 + 1 - nb, nb))] -= 1;
      }
    }
    std::int64_t run = 0;
    for (int i = 0; i < bins; ++i) {
      run += diff[static_cast<std::size_t>(i)];
      hist[static_cast<std::size_t>(i)] = static_cast<double>(run);
    }
  }
  if (spread == 0) return hist;
  // Circular window sum of 2 spread + 1 bins; the counts are whole numbers, so the sums are exact.
  std::vector<double> out(hist.size(), 0.0);
  for (int i = 0; i < bins; ++i) {
    double sum = 0.0;
    // The remainder of a negative j is negative in C++, hence the second step: j = -4 becomes bin
    // 716 of 720.
    for (int j = i - spread; j <= i + spread; ++j) sum += hist[static_cast<std::size_t>((j % bins + bins) % bins)];
    out[static_cast<std::size_t>(i)] = sum;
  }
  return out;
}

double bin_angle(double i, int bins) { return (i + 0.5) * TAU / bins; }

std::optional<FreeRun> widest(const std::vector<double>& occ) {
  const long bins = static_cast<long>(occ.size());
  std::vector<std::vector<long>> runs;
  for (long i = 0; i < bins; ++i) {
    if (occ[static_cast<std::size_t>(i)] != 0.0) continue;
    if (runs.empty() || runs.back().back() != i - 1) runs.emplace_back();
    runs.back().push_back(i);
  }
  if (runs.empty()) return std::nullopt;
  // Needs two runs, because a single run over the whole circle touches both ends and must not be
  // joined to itself.
  if (runs.size() > 1 && runs.front().front() == 0 && runs.back().back() == bins - 1) {
    // The run through angle 0 goes first, so it wins a tie.
    std::vector<long> joined = runs.back();
    // Adding `bins` keeps the joined run in ascending order, 715 to 724 for instance; the
    // remainder taken below brings its middle, 720, back to bin 0.
    for (long i : runs.front()) joined.push_back(i + bins);
    runs.pop_back();
    runs.front() = std::move(joined);
  }
  const std::vector<long>* best = &runs.front();
  // Strictly longer, so the earlier run keeps a tie.
  for (const auto& run : runs)
    if (run.size() > best->size()) best = &run;
  const long length = static_cast<long>(best->size());
  const long middle = (*best)[static_cast<std::size_t>(length / 2)] % bins;
  return FreeRun{length, bin_angle(static_cast<double>(middle), static_cast<int>(bins))};
}

SeamPlan plan_cuts(const Surface& surface, const Points& region, const Points& feature_points) {
  check_triangles(feature_points);
  const auto face_gap = widest(occupancy(surface, region, SEAM_BINS, 0));
  // A single empty bin is not taken as an opening in the face; it counts as closed.
  if (face_gap && face_gap->length >= 2) return {face_gap->angle, false};
  // Must come before the histogram: with no features every bin is free, and widest would put the
  // cut at bin 360 instead of 0.
  if (feature_points.empty()) return {0.0, true};
  const auto feature_gap = widest(occupancy(surface, feature_points));
  // The default spread takes 4 bins off each end of a gap, so 4 left over means at least 12 free
  // bins, or 6 degrees, between features.
  if (!feature_gap || feature_gap->length < 4) throw Problem(NO_SEAM_TEXT);
  return {feature_gap->angle, true};
}

}  // namespace wexbay::curved
