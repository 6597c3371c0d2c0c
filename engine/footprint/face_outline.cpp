#include "engine/footprint/face_outline.hpp"

#include <algorithm>
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/footprint/base_outline.hpp"
#include "engine/footprint/detail.hpp"
#include "engine/footprint/touching.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::footprint {

std::pair<std::optional<Polygon>, std::vector<std::int64_t>> face_outline(
    const Mesh& source, const FeatureExtraction& x, const std::vector<Polygon>& polygons, double tolerance,
    const std::function<Solid(const Mesh&)>& whole_of) {
  detail::check_mesh(source);
  detail::check_finite(tolerance, "tolerance");
  detail::check_finite(x.base_z, "floor height");
  using Result = std::pair<std::optional<Polygon>, std::vector<std::int64_t>>;
  const Result none{std::nullopt, {}};

  const Polygon& floor = x.source_floor;
  std::vector<Polygon> outer;
  for (const Polygon& part : polygon_parts(floor)) {
    if (!part.is_empty()) outer.push_back(Polygon::from_rings(part.exterior()));
  }
  if (outer.empty() || polygons.empty() || x.heights.empty()) return none;
  const Polygon filled = Polygon::unary_union(outer);

  const double dz = 0.05 * *std::min_element(x.heights.begin(), x.heights.end());
  const double near = 4.0 * dz + 10.0 * tolerance;
  const std::vector<Polygon> pieces = section_polygons(source, x.base_z + dz).value_or(std::vector<Polygon>{});
  const StrTree piece_tree(pieces);

  std::vector<std::int64_t> on, off;
  std::vector<std::vector<std::size_t>> under(polygons.size());
  std::vector<std::vector<bool>> near_floor(polygons.size());
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const Polygon& p = polygons[i];
    // Prepared once: a feature of many thousand corners (a coin's rim) is tested against every
    // piece under it and the whole filled floor.
    const PreparedPolygon prepared(p);
    under[i] = piece_tree.query(p);
    std::erase_if(under[i], [&](std::size_t q) { return !prepared.intersects(pieces[q]); });
    bool standing_on = under[i].empty() || prepared.intersects(filled);
    for (std::size_t q : under[i]) {
      near_floor[i].push_back(pieces[q].distance(floor) <= near);
      standing_on = standing_on || near_floor[i].back();
    }
    (standing_on ? on : off).push_back(static_cast<std::int64_t>(i));
  }

  std::vector<Polygon> parts{filled};
  // Each level's region is tested against every feature standing on the floor: prepared once.
  std::vector<PreparedPolygon> levels;
  if (!on.empty()) {
    levels.reserve(x.source_height_regions.size());
    for (const HeightRegion& level : x.source_height_regions) levels.emplace_back(level.region);
  }
  for (std::int64_t i : on) {
    const Polygon& p = polygons[static_cast<std::size_t>(i)];
    parts.push_back(p);
    double height = 0.0;
    bool found = false;
    for (std::size_t k = 0; k < levels.size(); ++k) {
      const HeightRegion& level = x.source_height_regions[k];
      if (levels[k].intersects(p)) {
        height = found ? std::max(height, level.height) : level.height;
        found = true;
      }
    }
    if (!found) height = *std::max_element(x.heights.begin(), x.heights.end());
    std::optional<Polygon> grown;
    const auto& mine = under[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < mine.size(); ++k) {
      if (!near_floor[static_cast<std::size_t>(i)][k]) continue;
      if (!grown) grown = p.buffer(height);
      parts.push_back(pieces[mine[k]].intersection(*grown));
    }
  }
  const Polygon outline = Polygon::unary_union(parts).buffer(0.0);

  Solid whole;
  try {
    whole = whole_of(source);
  } catch (const GeometryError&) {
    return none;
  }

  const std::array<Vec3, 2> b = detail::used_bounds(source);
  const Polygon frame = Polygon::box(b[0][0] - 1.0, b[0][1] - 1.0, b[1][0] + 1.0, b[1][1] + 1.0);
  const double least = tolerance * tolerance;
  const double top = b[1][2] + 1.0;
  std::vector<Solid> prisms;
  for (const Polygon& part : polygon_parts(frame.difference(outline))) {
    if (part.area() > least) prisms.push_back(poly_solid(part, x.base_z + dz, top));
  }
  if (prisms.empty()) return none;
  const Solid standing = whole.intersection(Solid::batch_union(prisms));
  if (standing.volume() <= std::max(1e-09, 1e-06 * std::abs(signed_volume(source)))) return none;
  return {outline, off};
}

}  // namespace wexbay::footprint
