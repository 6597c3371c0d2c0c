/*
 * Shares one outline out among height regions. Each region is clipped to the outline, and where
 * the clips leave a band uncovered they grow into it in small steps, lowest level first. `claimed`
 * tracks the ground already taken and each step subtracts it, so new ground goes to one region
 * only. Whatever the steps leave over goes, piece by piece, to the nearest region.
 */
#include "engine/footprint/height_regions.hpp"

#include <algorithm>
#include <numeric>

#include "engine/footprint/detail.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::footprint {
namespace {

// Growth steps of width / GROWTH_DIVISIONS each; the passes reach a little past the band.
constexpr int GROWTH_PASSES = 14;
constexpr double GROWTH_DIVISIONS = 12.0;

}  // namespace

std::optional<HeightRegions> outline_height_regions(const Polygon& poly,
                                                    const HeightRegions& source_height_regions,
                                                    double tolerance) {
  detail::check_finite(tolerance, "tolerance");
  const double least = tolerance * tolerance;
  HeightRegions local;
  for (const HeightRegion& source : source_height_regions) {
    detail::check_finite(source.height, "region height");
    Polygon part = source.region.intersection(poly);
    if (part.area() > least) local.push_back({std::move(part), source.height});
  }
  if (local.empty()) return std::nullopt;
  const double first_height = local.front().height;
  if (std::all_of(local.begin(), local.end(), [&](const HeightRegion& r) { return r.height == first_height; }))
    return HeightRegions{{poly, first_height}};

  std::vector<Polygon> parts;
  for (const HeightRegion& r : local) parts.push_back(r.region);
  Polygon claimed = Polygon::unary_union(parts);
  const Polygon band = poly.difference(claimed);
  if (band.area() <= least) return local;

  // The band vertex farthest from the clips sets the growth step: 6 mm gives steps of 0.5 mm and a
  // reach of 14 x 0.5 = 7 mm. A width of 0 adds nothing in the passes and leaves the band to the
  // last loop.
  double width = 0.0;
  for (const Point2& p : band.coords()) width = std::max(width, Polygon::point(p).distance(claimed));

  std::vector<Polygon>& grown = parts;
  std::vector<std::size_t> order(local.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting indices, not the regions, keeps `result` in input order; the stable sort lets equal
  // heights take their turns in that order too.
  std::stable_sort(order.begin(), order.end(),
                   [&local](std::size_t a, std::size_t b) { return local[a].height < local[b].height; });

  const BufferOptions mitre = detail::mitre_joins();
  for (int pass = 0; pass < GROWTH_PASSES; ++pass) {
    for (std::size_t i : order) {
      const Polygon add = grown[i].buffer(width / GROWTH_DIVISIONS, mitre).intersection(poly).difference(claimed);
      if (add.is_empty()) continue;
      grown[i] = grown[i].union_with(add);
      claimed = claimed.union_with(add);
    }
  }

  for (const Polygon& rest : polygon_parts(poly.difference(claimed))) {
    if (rest.is_empty()) continue;
    // Starting from the lowest level with a strict comparison gives ties to the lower one.
    std::size_t best = order.front();
    double best_distance = grown[best].distance(rest);
    for (std::size_t k = 1; k < order.size(); ++k) {
      const double d = grown[order[k]].distance(rest);
      if (d < best_distance) {
        best = order[k];
        best_distance = d;
      }
    }
    grown[best] = grown[best].union_with(rest);
  }

  HeightRegions result;
  for (std::size_t i = 0; i < local.size(); ++i) result.push_back({std::move(grown[i]), local[i].height});
  return result;
}

}  // namespace wexbay::footprint
