#include "engine/roof_build/fdm_walls.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/triangulate.hpp"
#include "engine/geometry/voronoi.hpp"
#include "engine/roof_build/floor_split.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::roof_build {
namespace {

constexpr const char* MODULE = "roof_build";
// The centre-lines come from Voronoi ridges of samples a spacing (width / 20) apart and zigzag at
// that scale; buffered as they are, every kink adds a round join. Simplified by half a spacing
// first, the band on a coin's 14,722-point outline falls from 47,846 points to 5,784 and its wall
// union from 13 s to 3 s, while no band edge moves by more than that half spacing.
constexpr double BAND_SIMPLIFY_WIDTHS = 1.0 / 40.0;

double distance(const Point2& a, const Point2& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// One prism per part of `region` of area above `smallest`.
std::vector<Solid> prisms(const Polygon& region, double z0, double z1, double smallest) {
  std::vector<Solid> out;
  for (const Polygon& part : polygon_parts(region))
    if (part.area() > smallest) out.push_back(poly_solid(part, z0, z1));
  return out;
}

double signed_area(const Contour& ring) {
  double twice = 0.0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point2& a = ring[i];
    const Point2& b = ring[(i + 1) % ring.size()];
    twice += a[0] * b[1] - b[0] * a[1];
  }
  return twice / 2.0;
}

// Counter-clockwise triangles of `region`; nothing when they do not cover its area. A vertex the
// triangulation adds is found by the caller, which looks every corner up.
std::optional<std::vector<std::array<Point2, 3>>> plan_cells(const Polygon& region) {
  PlanarTriangulation t;
  try {
    t = triangulate_polygon(region);
  } catch (const GeometryError&) {
    return std::nullopt;
  }
  std::vector<std::array<Point2, 3>> cells;
  cells.reserve(t.triangles.size());
  double covered = 0.0;
  for (const auto& [a, b, c] : t.triangles) {
    const Point2 &p = t.vertices[a], &q = t.vertices[b], &r = t.vertices[c];
    covered += 0.5 * ((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]));
    cells.push_back({p, q, r});
  }
  const double area = region.area();
  if (std::abs(covered - area) > 1e-9 * area) return std::nullopt;
  return cells;
}

// The roof above z1 standing on a wall over `outline` from z0 to z1, built as one mesh: the roof's
// faces cut at z1 in doubles, the wall's sides and floor, and a top between the wall's rim and the
// roof's cut on their own vertices. The booleans it replaces left exact crossings on every sloped
// face that slowed each later boolean of the run. Nothing when the pieces do not meet cleanly (a
// roof face lying in the plane z1, a roof reaching past the outline, a cut touching the rim, a
// part too small for a wall): the caller then joins them by booleans.
std::optional<Solid> standing_on_wall(const Solid& roof, const Polygon& outline, double z0, double z1,
                                      double smallest) {
  const std::vector<Polygon> parts = polygon_parts(outline);
  if (parts.empty()) return std::nullopt;
  for (const Polygon& part : parts)
    if (!(part.area() > smallest)) return std::nullopt;

  const Mesh whole = roof.to_mesh();
  const std::optional<Mesh> split = split_at_floor(whole, z1, 0.0);
  const Mesh& cut = split ? *split : whole;
  Mesh mesh;
  mesh.vertices = cut.vertices;
  for (const Face& f : cut.faces) {
    const double za = cut.vertices[f[0]][2], zb = cut.vertices[f[1]][2], zc = cut.vertices[f[2]][2];
    if (za == z1 && zb == z1 && zc == z1) return std::nullopt;
    if (za >= z1 && zb >= z1 && zc >= z1) mesh.faces.push_back(f);
  }

  // The cut's rim: the sides used once by the kept faces, run counter-clockwise round the roof's
  // material and clockwise round its holes.
  std::map<std::pair<std::int64_t, std::int64_t>, int> uses;
  for (const Face& f : mesh.faces)
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = f[k], b = f[(k + 1) % 3];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  std::map<std::int64_t, std::int64_t> next;
  for (const Face& f : mesh.faces)
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = f[k], b = f[(k + 1) % 3];
      if (uses[{std::min(a, b), std::max(a, b)}] != 1) continue;
      if (mesh.vertices[a][2] != z1 || !next.emplace(a, b).second) return std::nullopt;
    }
  std::map<Point2, std::int64_t> at;  // plan point -> vertex at z1
  std::vector<Polygon> material, holes;
  std::map<std::int64_t, bool> walked;
  for (const auto& [start, ignored] : next) {
    if (walked[start]) continue;
    Contour ring;
    for (std::int64_t v = start; !walked[v];) {
      walked[v] = true;
      const Point2 p{mesh.vertices[v][0], mesh.vertices[v][1]};
      if (!at.emplace(p, v).second) return std::nullopt;
      ring.push_back(p);
      const auto it = next.find(v);
      if (it == next.end()) return std::nullopt;
      v = it->second;
      if (v != start && walked[v]) return std::nullopt;
    }
    if (ring.size() < 3) return std::nullopt;
    (signed_area(ring) > 0.0 ? material : holes).push_back(Polygon::from_rings(ring));
  }
  const Polygon section = holes.empty() ? Polygon::unary_union(material)
                                        : Polygon::unary_union(material).difference(Polygon::unary_union(holes));

  // The roof must stand inside the wall, clear of its rim.
  if (!section.is_empty() && !(outline.contains(section) && section.distance(outline.boundary()) > 0.0))
    return std::nullopt;
  if (!mesh.faces.empty()) {
    std::vector<Point2> plan;
    for (const Face& f : mesh.faces)
      for (std::int64_t v : f) plan.push_back({mesh.vertices[v][0], mesh.vertices[v][1]});
    const std::vector<bool> inside = PreparedPolygon(outline).contains(plan);
    if (std::find(inside.begin(), inside.end(), false) != inside.end()) return std::nullopt;
  }

  // The wall: rim vertices at z1 and z0, sides, floor.
  std::map<Point2, std::int64_t> rim_top, rim_bottom;
  const auto vertex = [&mesh](std::map<Point2, std::int64_t>& table, const Point2& p, double z) {
    const auto [it, made] = table.emplace(p, static_cast<std::int64_t>(mesh.vertices.size()));
    if (made) mesh.vertices.push_back({p[0], p[1], z});
    return it->second;
  };
  for (const Polygon& part : parts) {
    std::vector<Contour> rings{part.exterior()};
    for (Contour& hole : part.interiors()) rings.push_back(std::move(hole));
    for (std::size_t r = 0; r < rings.size(); ++r) {
      Contour ring = rings[r];
      // Material on the left: the outer ring counter-clockwise, holes clockwise.
      if ((signed_area(ring) > 0.0) != (r == 0)) std::reverse(ring.begin(), ring.end());
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point2& a = ring[i];
        const Point2& b = ring[(i + 1) % ring.size()];
        const std::int64_t at0 = vertex(rim_bottom, a, z0), bt0 = vertex(rim_bottom, b, z0);
        const std::int64_t at1 = vertex(rim_top, a, z1), bt1 = vertex(rim_top, b, z1);
        mesh.faces.push_back({at0, bt0, bt1});
        mesh.faces.push_back({at0, bt1, at1});
      }
    }
    const std::optional<std::vector<std::array<Point2, 3>>> floor = plan_cells(part);
    if (!floor) return std::nullopt;
    for (const std::array<Point2, 3>& t : *floor) {
      const auto a = rim_bottom.find(t[0]), b = rim_bottom.find(t[1]), c = rim_bottom.find(t[2]);
      if (a == rim_bottom.end() || b == rim_bottom.end() || c == rim_bottom.end()) return std::nullopt;
      mesh.faces.push_back({a->second, c->second, b->second});
    }
  }
  for (const auto& [p, v] : rim_top)
    if (at.count(p)) return std::nullopt;

  // The top between the rim and the roof's cut, on their vertices only.
  const Polygon top = section.is_empty() ? outline : outline.difference(section);
  const std::optional<std::vector<std::array<Point2, 3>>> cells = plan_cells(top);
  if (!cells) return std::nullopt;
  for (const std::array<Point2, 3>& t : *cells) {
    Face face;
    for (int k = 0; k < 3; ++k) {
      const auto on_rim = rim_top.find(t[k]);
      const auto on_cut = at.find(t[k]);
      if (on_rim != rim_top.end()) face[k] = on_rim->second;
      else if (on_cut != at.end()) face[k] = on_cut->second;
      else return std::nullopt;
    }
    mesh.faces.push_back(face);
  }

  mesh = remove_unreferenced_vertices(mesh);
  const EdgeTests tests = edge_tests(mesh);
  if (!tests.watertight || !tests.winding_consistent) return std::nullopt;
  try {
    return solid_mesh(mesh);
  } catch (const GeometryError&) {
    return std::nullopt;
  }
}

}  // namespace

nlohmann::ordered_json FdmExtrudeReport::to_json() const {
  nlohmann::ordered_json j;
  j["layer_height"] = layer_height;
  j["line_width"] = line_width ? nlohmann::ordered_json(*line_width) : nlohmann::ordered_json(nullptr);
  j["walls"] = walls;
  j["widened"] = nlohmann::ordered_json::array();
  for (const WidenedFeature& w : widened)
    j["widened"].push_back({{"component", w.component}, {"narrowest_width", w.narrowest_width},
                            {"added_area", w.added_area}});
  j["raised"] = nlohmann::ordered_json::object();
  for (const auto& [index, rise] : raised) j["raised"][std::to_string(index)] = rise;
  j["rule"] = rule;
  return j;
}

std::optional<NarrowStretches> narrow_centreline(const Polygon& poly, double width) {
  if (!std::isfinite(width) || width <= 0.0)
    throw UserError(MODULE, "The line width must be a finite number greater than zero.");
  const double spacing = width / 20.0;

  std::vector<Point2> samples;
  for (const Polygon& part : polygon_parts(poly.segmentize(spacing)))
    for (const Point2& p : part.coords()) samples.push_back({round_half_even(p[0], 12), round_half_even(p[1], 12)});
  std::sort(samples.begin(), samples.end());
  samples.erase(std::unique(samples.begin(), samples.end()), samples.end());
  if (samples.size() < 4) return std::nullopt;

  const std::vector<VoronoiRidge> ridges = voronoi_ridges(samples);
  if (ridges.empty()) return std::nullopt;
  std::vector<Point2> ends;
  ends.reserve(2 * ridges.size());
  for (const VoronoiRidge& r : ridges) {
    ends.push_back(r.a);
    ends.push_back(r.b);
  }
  const PreparedPolygon grown(poly.buffer(spacing));
  const std::vector<bool> inside = grown.contains(ends);

  std::vector<std::vector<Point2>> kept;
  double narrowest = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < ridges.size(); ++i) {
    if (!inside[2 * i] || !inside[2 * i + 1]) continue;
    const VoronoiRidge& r = ridges[i];
    const double ra = distance(r.a, samples[r.p]);
    const double rb = distance(r.b, samples[r.p]);
    const double widest = std::max(ra, rb);
    // 1.8, not 2: the two samples stand nearly opposite across the empty circle, while
    // neighbours along one side are only about a spacing apart.
    if (widest >= width / 2.0 || distance(samples[r.p], samples[r.q]) < 1.8 * widest) continue;
    kept.push_back({r.a, r.b});
    narrowest = std::min(narrowest, std::min(ra, rb));
  }
  if (kept.empty()) return std::nullopt;
  return NarrowStretches{Polygon::multi_line_string(kept).line_merge(), 2.0 * narrowest};
}

FdmWalls fdm_walls(std::vector<std::optional<Solid>>& roofs, const std::vector<Polygon>& polygons,
                   const std::vector<bool>& roofed, double base_z, double step, double layer,
                   std::optional<double> line_width, double tolerance, const Polygon& backing,
                   bool on_pedestal) {
  if (roofs.size() != polygons.size() || roofed.size() != polygons.size())
    throw IndexError(MODULE, "The roofs, outlines and roofed flags must have one entry per feature.");
  if (!std::isfinite(base_z) || !std::isfinite(step) || !std::isfinite(tolerance))
    throw UserError(MODULE, "The floor height, step and tolerance must be finite numbers.");
  if (!std::isfinite(layer) || layer <= 0.0)
    throw UserError(MODULE, "The first-layer height must be a finite number greater than zero.");
  if (line_width && (!std::isfinite(*line_width) || *line_width < 0.0))
    throw UserError(MODULE, "The line width must be a finite number of at least zero.");

  const double smallest = tolerance * tolerance;
  const double wall_bottom = base_z - 10.0 * step;
  const double wall_top = base_z + layer;
  FdmWalls out;
  out.report.layer_height = layer;
  out.report.line_width = line_width;
  out.report.walls = std::count(roofed.begin(), roofed.end(), true);
  std::vector<Polygon> added;

  for (std::size_t i = 0; i < polygons.size(); ++i) {
    if (!roofed[i] || !roofs[i]) continue;
    const Solid& roof = *roofs[i];
    const Polygon& poly = polygons[i];
    const double top = roof.bounding_box()[1][2];
    if (top < wall_top - tolerance) out.report.raised.emplace_back(static_cast<std::int64_t>(i), wall_top - top);

    Polygon outline = poly;
    std::optional<Polygon> band;
    if (line_width && *line_width != 0.0) {
      if (const std::optional<NarrowStretches> narrow = narrow_centreline(poly, *line_width)) {
        const Polygon lines = narrow->lines.simplify(BAND_SIMPLIFY_WIDTHS * *line_width, false);
        band = lines.buffer(*line_width / 2.0).intersection(backing);
        outline = poly.union_with(*band);
        Polygon extra = outline.difference(poly);
        const double area = extra.area();
        // A sliver is not reported, yet the wall still follows the union.
        if (area > smallest) {
          added.push_back(std::move(extra));
          out.report.widened.push_back({static_cast<std::int64_t>(i), narrow->narrowest, area});
        }
      }
    }

    if (on_pedestal) {
      // Every pedestal is at least a layer high already: only the bands are needed.
      if (!band || band->is_empty()) continue;
      std::vector<Solid> pieces{roof};
      for (Solid& s : prisms(*band, wall_bottom, wall_top, smallest)) pieces.push_back(std::move(s));
      roofs[i] = Solid::batch_union(pieces);
      continue;
    }
    if (std::optional<Solid> built = standing_on_wall(roof, outline, wall_bottom, wall_top, smallest)) {
      roofs[i] = std::move(*built);
      continue;
    }
    std::vector<Solid> clip_prisms = prisms(poly, base_z - 20.0 * step, top + 1.0, -1.0);
    std::vector<Solid> pieces{roof.intersection(Solid::batch_union(clip_prisms))};
    for (Solid& s : prisms(outline, wall_bottom, wall_top, smallest)) pieces.push_back(std::move(s));
    roofs[i] = Solid::batch_union(pieces);
  }
  if (!added.empty()) out.added = Polygon::unary_union(added);
  return out;
}

}  // namespace wexbay::roof_build
