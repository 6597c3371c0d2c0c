/*
 * Looks up heights in regions given in world millimetres and trims roofs held in canonical width
 * units. The frame links the two: a lookup carries its point out to the world, while the caps
 * bring world overlaps into the canonical frame. Both trimming functions hand back the given roof
 * when there is nothing to apply, and touch stats only beyond that point.
 */
#include "engine/roof_kernel/source_limits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/roof_kernel/projected_polygon.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "roof_kernel.source_limits";

void require_unit(double unit) {
  if (!(std::isfinite(unit) && unit > 0.0)) throw GeometryError(MODULE, "Characteristic width must be finite and positive");
}

// The highest vertex of the roof's 64-bit mesh. A roof with nothing left is no roof.
double highest_z(const Solid& roof) {
  const Mesh mesh = roof.to_mesh();
  if (mesh.vertices.empty()) throw GeometryError(MODULE, "Invalid reconstructed solid");
  double top = -std::numeric_limits<double>::infinity();
  for (const Vec3& v : mesh.vertices) top = std::max(top, v[2]);
  return top;
}

}  // namespace

HeightAt make_height_at(const CoordinateFrame& frame, std::vector<SourceHeightRegion> regions) {
  require_unit(frame.unit);
  if (!std::isfinite(frame.rotation_degrees) || !std::isfinite(frame.origin[0]) || !std::isfinite(frame.origin[1])) {
    throw GeometryError(MODULE, "Coordinate frame is not finite");
  }
  if (regions.empty()) return {};
  // Copies of the returned closure share this one immutable list, which lives as long as the last
  // of them.
  auto shared = std::make_shared<const std::vector<SourceHeightRegion>>(std::move(regions));
  return [frame, shared](const Point2& p) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) throw GeometryError(MODULE, "Height lookup point is not finite");
    const Polygon world = Polygon::point(frame.world(p));
    const std::vector<SourceHeightRegion>& list = *shared;
    // Stays 0 when every region is skipped as empty, so the first entry's height is then returned.
    std::size_t nearest = 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].region.is_empty()) continue;
      const double d = list[i].region.distance(world);
      if (d < best) {
        best = d;
        nearest = i;
      }
    }
    return list[nearest].height / frame.unit;
  };
}

Solid clip_to_source_boundary(const Solid& roof, const Polygon& canonical, double unit, RoofStats& stats) {
  require_unit(unit);
  const double outside = projected_polygon(roof).difference(canonical).area();
  // Negated so that an excess area that is not a number also returns the roof unchanged.
  if (!(outside > std::max(1e-12, 1e-12 * canonical.area()))) return roof;
  const double top = highest_z(roof);
  stats.source_boundary_clip_area = outside * unit * unit;
  // The margin of 1.0 keeps the prism's lid clear of the peak, so only the sides are cut.
  return roof.intersection(poly_solid(canonical, BASE - 0.1, top + 1.0));
}

Solid apply_source_height_limits(const Solid& roof, const Polygon& poly, const CoordinateFrame& frame,
                                 const std::vector<SourceHeightRegion>& regions, bool height_cap,
                                 double height_offset, std::optional<double> cap_height, RoofStats& stats) {
  if (regions.empty() || !height_cap) return roof;
  require_unit(frame.unit);
  const double unit = frame.unit;

  std::vector<std::pair<Polygon, double>> local;
  const double least_area = std::max(1e-12, 1e-10 * poly.area());
  for (const SourceHeightRegion& r : regions) {
    Polygon overlap = r.region.intersection(poly);
    if (overlap.area() <= least_area) continue;
    const double cap = cap_height ? *cap_height : r.height + height_offset;
    // A cap that is not a number would let the roof through uncapped.
    if (!(std::isfinite(cap) && cap > 0.0)) throw UserError(MODULE, HEIGHT_OFFSET_TOO_LOW);
    local.emplace_back(std::move(overlap), cap);
  }
  std::vector<double> heights;
  for (const auto& item : local) heights.push_back(item.second);
  // Sorting must precede unique, which drops only adjacent equals: 1.0, 0.6, 1.0 becomes 0.6, 1.0.
  // Equality is exact, so caps differing in the last bit take the prism path below.
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  if (heights.empty()) return roof;

  const double before = (highest_z(roof) - BASE) * unit;
  Solid capped;
  if (heights.size() == 1) {
    // The normal points down, so the kept side is z <= BASE + cap / unit; a 0.6 mm cap with unit 2
    // cuts at BASE + 0.3.
    capped = roof.trim_by_plane({0.0, 0.0, -1.0}, -(BASE + heights.front() / unit));
  } else {
    std::vector<Solid> prisms;
    for (const auto& [overlap, cap] : local) {
      // The shift comes first because scaling and turning are both about the zero point.
      const Polygon canonical = overlap.translate(-frame.origin[0], -frame.origin[1])
                                    .scale(1.0 / unit, 1.0 / unit, {0.0, 0.0})
                                    .rotate_degrees(-frame.rotation_degrees, {0.0, 0.0});
      for (const Polygon& part : polygon_parts(canonical)) {
        prisms.push_back(poly_solid(part, BASE - 0.1, BASE + cap / unit));
      }
    }
    // Where overlaps cover the same ground the taller prism wins, so caps of 0.6 and 1.0 there let
    // the roof reach 1.0.
    capped = roof.intersection(Solid::batch_union(prisms));
  }
  // The right side is evaluated first, so a throw over an empty result leaves stats as it was.
  stats.original_height_limit = OriginalHeightLimit{heights, before, (highest_z(capped) - BASE) * unit};
  return capped;
}

}  // namespace wexbay
