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

std::optional<FaceFeet> face_feet(const Mesh& source, const FeatureExtraction& x, const std::vector<Polygon>& polygons,
                                  double tolerance) {
  detail::check_mesh(source);
  detail::check_finite(tolerance, "tolerance");
  detail::check_finite(x.base_z, "floor height");

  const Polygon& floor = x.source_floor;
  std::vector<Polygon> outer;
  for (const Polygon& part : polygon_parts(floor)) {
    if (!part.is_empty()) outer.push_back(Polygon::from_rings(part.exterior()));
  }
  if (outer.empty() || polygons.empty() || x.heights.empty()) return std::nullopt;
  FaceFeet feet;
  feet.filled = Polygon::unary_union(outer);

  feet.dz = 0.05 * *std::min_element(x.heights.begin(), x.heights.end());
  const double near = 4.0 * feet.dz + 10.0 * tolerance;
  feet.pieces = section_polygons(source, x.base_z + feet.dz).value_or(std::vector<Polygon>{});
  const StrTree piece_tree(feet.pieces);

  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const Polygon& p = polygons[i];
    // Prepared once: a feature of many thousand corners (a coin's rim) is tested against every
    // piece under it and the whole filled floor.
    const PreparedPolygon prepared(p);
    std::vector<std::size_t> under = piece_tree.query(p);
    std::erase_if(under, [&](std::size_t q) { return !prepared.intersects(feet.pieces[q]); });
    bool standing_on = under.empty() || prepared.intersects(feet.filled);
    std::vector<std::size_t> near_floor;
    for (std::size_t q : under) {
      if (feet.pieces[q].distance(floor) <= near) near_floor.push_back(q);
    }
    standing_on = standing_on || !near_floor.empty();
    if (standing_on) {
      feet.on.push_back(static_cast<std::int64_t>(i));
      feet.near.push_back(std::move(near_floor));
    } else {
      feet.off.push_back(static_cast<std::int64_t>(i));
    }
  }
  return feet;
}

std::pair<std::optional<Polygon>, std::vector<std::int64_t>> face_outline(
    const Mesh& source, const FeatureExtraction& x, const std::vector<Polygon>& polygons, double tolerance,
    const std::function<Solid(const Mesh&)>& whole_of) {
  const std::optional<FaceFeet> feet = face_feet(source, x, polygons, tolerance);
  if (!feet) return {std::nullopt, {}};
  return face_outline(source, x, polygons, *feet, tolerance, whole_of);
}

std::pair<std::optional<Polygon>, std::vector<std::int64_t>> face_outline(
    const Mesh& source, const FeatureExtraction& x, const std::vector<Polygon>& polygons, const FaceFeet& feet,
    double tolerance, const std::function<Solid(const Mesh&)>& whole_of) {
  detail::check_mesh(source);
  detail::check_finite(tolerance, "tolerance");
  detail::check_finite(x.base_z, "floor height");
  detail::check_finite(feet.dz, "section height");
  if (feet.near.size() != feet.on.size())
    throw IndexError(detail::MODULE, "The feet list pieces for " + std::to_string(feet.near.size()) + " of " +
                                         std::to_string(feet.on.size()) + " features on the face.");
  for (std::size_t k = 0; k < feet.on.size(); ++k) {
    if (feet.on[k] < 0 || static_cast<std::size_t>(feet.on[k]) >= polygons.size())
      throw IndexError(detail::MODULE, "Feature " + std::to_string(feet.on[k]) + " is out of range.");
    for (std::size_t q : feet.near[k])
      if (q >= feet.pieces.size())
        throw IndexError(detail::MODULE, "Section piece " + std::to_string(q) + " is out of range.");
  }
  using Result = std::pair<std::optional<Polygon>, std::vector<std::int64_t>>;
  const Result none{std::nullopt, {}};
  const Polygon& filled = feet.filled;
  const std::vector<Polygon>& pieces = feet.pieces;
  const double dz = feet.dz;
  const std::vector<std::int64_t>& on = feet.on;

  std::vector<Polygon> parts{filled};
  // Each level's region is tested against every feature standing on the floor: prepared once.
  std::vector<PreparedPolygon> levels;
  if (!on.empty()) {
    levels.reserve(x.source_height_regions.size());
    for (const HeightRegion& level : x.source_height_regions) levels.emplace_back(level.region);
  }
  for (std::size_t k = 0; k < on.size(); ++k) {
    const Polygon& p = polygons[static_cast<std::size_t>(on[k])];
    parts.push_back(p);
    if (feet.near[k].empty()) continue;
    double height = 0.0;
    bool found = false;
    for (std::size_t l = 0; l < levels.size(); ++l) {
      const HeightRegion& level = x.source_height_regions[l];
      if (levels[l].intersects(p)) {
        height = found ? std::max(height, level.height) : level.height;
        found = true;
      }
    }
    if (!found) height = *std::max_element(x.heights.begin(), x.heights.end());
    const Polygon grown = p.buffer(height);
    for (std::size_t q : feet.near[k]) parts.push_back(pieces[q].intersection(grown));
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
  return {outline, feet.off};
}

}  // namespace wexbay::footprint
