#include "engine/geometry/polygon_coverage.hpp"

#include <cmath>

#include "engine/geometry/polygon_geos.hpp"

namespace wexbay {
using namespace polygon_geos;

std::optional<Polygon> coverage_union(const std::vector<Polygon>& parts) {
  if (parts.empty()) return std::nullopt;
  double area = 0.0;
  for (const Polygon& p : parts) area += p.area();
  const Polygon all = Polygon::adopt(make_collection(GEOS_GEOMETRYCOLLECTION, clones_of(parts)));
  GEOSGeometry* joined = GEOSCoverageUnion_r(ctx(), all.raw());
  if (joined == nullptr) {
    // GEOS refuses pieces whose edges do not match up; that is an answer here, not a failure.
    last_error().clear();
    return std::nullopt;
  }
  Polygon out = made(joined, "coverage union");
  if (!out.is_valid() || !(std::fabs(out.area() - area) <= 1e-9 * area)) return std::nullopt;
  return out;
}

}  // namespace wexbay
