/*
 * Raises a roof to the stroke envelope where the envelope stands well above it, then levels
 * shallow pits in and around those places. fill_divots compares the two solids twice through
 * standing_above: lowered by the depth to find the divots, then lowered by the edge to find how
 * far each stretch reaches. The flat zone drawn from those stretches is extruded by prisms and
 * cuts the fill out of the unlowered envelope, and lift_pits finishes the union. When nothing
 * qualifies, the input roof comes back without a report.
 */
#include "engine/roof_kernel/divots.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/vertex_warp.hpp"
#include "engine/roof_kernel/projected_polygon.hpp"
#include "engine/roof_surfaces/roof_surface.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay {

nlohmann::ordered_json DivotFillReport::to_json() const {
  nlohmann::ordered_json j;
  j["added_volume"] = added_volume;
  j["places"] = places;
  return j;
}

std::optional<Solid> prisms(const Polygon& area, double z0, double z1) {
  std::vector<Solid> kept;
  for (const Polygon& part : polygon_parts(area)) {
    // The negated test also drops a part whose area is NaN.
    if (!(part.area() > 0.0)) continue;
    Solid prism = poly_solid(part, z0, z1);
    if (!prism.is_empty() && prism.volume() > 0.0) kept.push_back(std::move(prism));
  }
  if (kept.empty()) return std::nullopt;
  return Solid::batch_union(kept);
}

Solid lift_pits(const Solid& solid, const Polygon& region, double limit) {
  const Mesh mesh = solid.to_mesh();
  Mesh flooded;
  try {
    // The loop below pairs flooded with mesh by index, so the fill has to keep the count and order
    // of the vertices.
    flooded = fill_surface_depressions(mesh, BASE, 1e-09).mesh;
  } catch (const GeometryError&) {
    return solid;  // some surface does not drain to an eave: leave its pits alone
  }
  std::vector<std::size_t> candidates;
  std::vector<Point2> xy;
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    const double rise = flooded.vertices[i][2] - mesh.vertices[i][2];
    // A vertex is raised fully or not at all: with a limit of 0.25, a pit 0.25 deep is levelled
    // and one 0.251 deep keeps its depth.
    if (rise > 0.0 && rise <= limit) {
      candidates.push_back(i);
      xy.push_back({mesh.vertices[i][0], mesh.vertices[i][1]});
    }
  }
  if (candidates.empty()) return solid;
  const std::vector<bool> inside = PreparedPolygon(region).contains(xy);
  // Keyed by exact position, so the warp below need not receive the vertices in mesh order.
  std::map<Vec3, double> lifted;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    if (inside[k]) lifted[mesh.vertices[candidates[k]]] = flooded.vertices[candidates[k]][2];
  }
  if (lifted.empty()) return solid;
  return warp_vertices(solid, [&lifted](const std::vector<Vec3>& v) {
    std::vector<Vec3> out = v;
    for (Vec3& p : out) {
      const auto it = lifted.find(p);
      if (it != lifted.end()) p[2] = it->second;
    }
    return out;
  });
}

namespace {

Polygon grown(const Polygon& g, double distance) {
  BufferOptions options;  // rounded joins and ends, 16 segments per quarter circle
  return g.buffer(distance, options);
}

// The envelope lowered by `drop`, less the roof, as connected bodies above the slab's top. The
// lowered envelope's foot hangs below the roof's slab when `drop` is more than the slab is deep;
// that sheet is no divot, and left in it would join the real ones into one body over the whole
// footprint.
std::vector<Solid> standing_above(const Solid& clipped, const Solid& roof, double drop) {
  // A body remains only where the envelope stood more than `drop` above the roof: with a drop of
  // 0.5, a bump 0.9 high leaves a body 0.4 high and a bump 0.4 high leaves none.
  return clipped.translate({0.0, 0.0, -drop}).trim_by_plane({0.0, 0.0, 1.0}, BASE).difference(roof).decompose();
}

}  // namespace

std::pair<Solid, std::optional<DivotFillReport>> fill_divots(const Solid& roof, const Solid& strokes,
                                                             double depth, double edge) {
  const Polygon footprint = projected_polygon(roof);
  double top = -std::numeric_limits<double>::infinity();
  for (const Vec3& p : strokes.to_mesh().vertices) top = std::max(top, p[2]);
  // The extra 1.0 keeps the prism's lid clear of the envelope's highest vertex, so only the sides
  // and the floor at BASE cut.
  const std::optional<Solid> prism = prisms(footprint, BASE, top + 1.0);
  if (!prism) return {roof, std::nullopt};
  const Solid clipped = strokes.intersection(*prism);
  const Polygon rim = footprint.boundary();

  std::vector<Polygon> divots;
  // A depth of 0.5 gives a threshold of 0.000125.
  const double smallest = 0.001 * depth * depth * depth;
  for (const Solid& body : standing_above(clipped, roof, depth)) {
    if (!(body.volume() > smallest)) continue;
    Polygon shadow = projected_polygon(body);
    if (shadow.distance(rim) > edge) divots.push_back(std::move(shadow));
  }
  if (divots.empty()) return {roof, std::nullopt};
  const Polygon deep = Polygon::unary_union(divots);

  std::vector<Polygon> piece_shadows;
  for (const Solid& body : standing_above(clipped, roof, edge)) {
    Polygon shadow = projected_polygon(body);
    if (shadow.intersects(deep)) piece_shadows.push_back(std::move(shadow));
  }
  const int places = static_cast<int>(piece_shadows.size());
  // The inner limit wins over the growth: with the rim at x = 4 and an edge of 0.25, the zone
  // stops at x = 3.75.
  const Polygon zone =
      grown(Polygon::unary_union(piece_shadows), edge).intersection(grown(footprint, -edge));
  std::vector<Polygon> parts;
  for (Polygon& part : polygon_parts(zone)) {
    if (part.area() > 0.0) parts.push_back(std::move(part));
  }
  if (parts.empty()) return {roof, std::nullopt};
  const Polygon zone_union = Polygon::unary_union(parts);
  const std::optional<Solid> zone_prisms = prisms(zone_union, BASE, top + 1.0);
  if (!zone_prisms) return {roof, std::nullopt};
  const Solid fill = clipped.intersection(*zone_prisms);
  // The region is wider than the zone because lift_pits ignores vertices on its region's boundary,
  // which would otherwise include those along the fill's border.
  const Solid raised = lift_pits(roof.union_with(fill), grown(zone_union, edge), depth);
  if (raised.is_empty()) return {roof, std::nullopt};
  return {raised, DivotFillReport{raised.volume() - roof.volume(), places}};
}

}  // namespace wexbay
