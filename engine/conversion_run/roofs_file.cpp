/*
 * Turns the finished conversion into a JSON object of solids to cut from or join to the source
 * model. The entries are gathered first, by one of three routes: the run's own roof solids when
 * nothing is kept outside, else cuts and joins for a region bounded by a face or for a full
 * column. Each solid is then simplified, meshed and written with its feature's top point, and
 * those that end up empty are dropped. The growth of the cuts and the simplification use the same
 * tolerance, so the two must change together.
 */
#include "engine/conversion_run/roofs_file.hpp"

#include <algorithm>

#include "engine/base/json.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::conversion_run {
namespace {

using json = nlohmann::ordered_json;

// Mitred joins keep straight outlines straight and corners sharp, where round joins would add arcs
// of small facets to the cuts; corners too pointed for the limit are bevelled.
BufferOptions mitred() {
  BufferOptions o;
  o.join_style = JoinStyle::Mitre;
  o.mitre_limit = 2.0;
  return o;
}

}  // namespace

// The floor decides for fine models: 1e-6 would give 1e-5 and is raised to 1e-4, while 5e-5 gives
// 5e-4.
double cad_tolerance(double tolerance) { return std::max(10.0 * tolerance, 0.0001); }

// Four tolerances keep the growth larger than the distance by which simplifying may move a
// surface.
double cad_reach(double reach, double cad_tol) { return std::max(reach, 4.0 * cad_tol); }

double cut_margin(const std::vector<double>& heights) {
  const double smallest = heights.empty() ? 0.0 : *std::min_element(heights.begin(), heights.end());
  return std::min(0.5, std::max(0.05, 0.25 * smallest));
}

std::optional<Vec3> top_point(const RunState& s, std::size_t component) {
  Polygon poly = s.polygons().at(component);
  if (s.options.outline != "top") {
    const std::vector<Polygon> pieces = polygon_parts(poly.intersection(s.x.top_footprint));
    const Polygon* largest = nullptr;
    for (const Polygon& piece : pieces)
      if (!piece.is_empty() && (!largest || piece.area() > largest->area())) largest = &piece;
    if (!largest) return std::nullopt;
    poly = *largest;
  }
  if (poly.is_empty()) return std::nullopt;
  // A centroid could fall outside a concave outline or into a hole; this point cannot.
  const Point2 xy = poly.point_on_surface();
  const Polygon at = Polygon::point(xy);
  std::optional<double> height;
  // The regions are grown by the tolerance so that a point on a region's edge still finds it;
  // where regions overlap, the highest wins.
  for (const footprint::HeightRegion& r : s.source_height_regions())
    if (r.region.buffer(s.tolerance()).intersects(at) && (!height || r.height > *height)) height = r.height;
  if (!height) {
    if (s.heights().empty()) return std::nullopt;
    height = *std::max_element(s.heights().begin(), s.heights().end());
  }
  return Vec3{xy[0], xy[1], s.base_z() + *height};
}

std::pair<std::string, std::vector<RoofEntry>> roof_entries(const RunState& s, const FinishState& f) {
  std::vector<RoofEntry> entries;
  if (!f.outside) {
    for (const RoofSolid& r : f.roof_solids) entries.push_back({r.feature, r.operation, r.solid});
    return {"delete_faces", std::move(entries)};
  }
  const double cad_tol = cad_tolerance(s.tolerance());
  const double grow = cad_reach(f.reach, cad_tol);
  const Polygon interior = f.interior ? *f.interior : Polygon();
  if (f.bounded_by == "face") {
    const double margin = cut_margin(s.heights());
    std::vector<Polygon> grown;
    for (const Polygon& part : s.roofed_parts) grown.push_back(part.intersection(interior).buffer(grow, mitred()));
    std::vector<Polygon> all = grown;
    // The inset region and the grown features are first cut back from the kept part by the margin.
    // The grown features are then added again, so they may enter that margin, but the kept part
    // itself is removed last and is never cut.
    all.push_back(interior.buffer(-margin, mitred()));
    Polygon near = Polygon::unary_union(all);
    if (!f.kept.is_empty()) near = near.difference(f.kept.buffer(margin, mitred()));
    grown.push_back(near);
    near = Polygon::unary_union(grown);
    if (!f.kept.is_empty()) near = near.difference(f.kept);
    // Slivers of at most reach squared are left out: a 3 x 3 interior with a margin of 0.5 leaves
    // 2 x 2, which is dropped at a reach of 2.0 and listed at 1.9.
    for (const Polygon& part : polygon_parts(near))
      if (part.area() > f.reach * f.reach) entries.push_back({std::nullopt, "cut", poly_solid(part, s.base_z(), f.hi)});
    for (const auto& [index, carve] : f.carves) entries.push_back({index, "cut", carve});
    for (const auto& [index, roof] : f.bare_roofs) entries.push_back({index, "join", roof});
  } else {
    std::vector<Solid> prisms;
    for (const Polygon& part : polygon_parts(interior))
      for (const Polygon& piece : polygon_parts(part.buffer(grow, mitred())))
        prisms.push_back(poly_solid(piece, f.lo, f.hi));
    const Solid cad_grown = Solid::batch_union(prisms);
    if (f.above_column)
      for (Solid& body : f.above_column->decompose()) entries.push_back({std::nullopt, "cut", std::move(body)});
    for (const auto& [index, carve] : f.carves) entries.push_back({index, "cut", carve});
    // Roofs are clipped to the same grown prisms, so a joined roof does not extend past the
    // converted region.
    for (const auto& [index, roof] : f.bare_roofs) entries.push_back({index, "join", roof.intersection(cad_grown)});
  }
  return {"cut_inside", std::move(entries)};
}

json roofs_file(const RunState& s, const FinishState& f) {
  const double cad_tol = cad_tolerance(s.tolerance());
  auto [replace, entries] = roof_entries(s, f);
  json roofs = json::array();
  for (const RoofEntry& entry : entries) {
    if (entry.solid.is_empty()) continue;
    const Mesh mesh = entry.solid.simplify(cad_tol).to_mesh();
    // A thin solid that was not empty before can collapse when simplified, hence this second
    // check.
    if (mesh.faces.empty()) continue;
    json point = nullptr;
    if (entry.component) {
      // An outline that misses the raised tops has no top to point at.
      if (const std::optional<Vec3> p = top_point(s, *entry.component)) point = json::array({(*p)[0], (*p)[1], (*p)[2]});
    }
    json vertices = json::array(), faces = json::array();
    for (const Vec3& v : mesh.vertices) vertices.push_back(json::array({v[0], v[1], v[2]}));
    for (const Face& t : mesh.faces) faces.push_back(json::array({t[0], t[1], t[2]}));
    // The JSON type keeps insertion order, so the order of these assignments is the order of the
    // keys in the text.
    json record;
    record["component"] = entry.component ? json(static_cast<std::int64_t>(*entry.component)) : json(nullptr);
    record["operation"] = entry.operation;
    record["top_point"] = point;
    record["vertices"] = std::move(vertices);
    record["faces"] = std::move(faces);
    roofs.push_back(std::move(record));
  }
  json file;
  file["base_z"] = s.base_z();
  file["cad_tolerance"] = cad_tol;
  file["replace"] = replace;
  file["roofs"] = std::move(roofs);
  return file;
}

std::string roofs_text(const json& file) { return dumps(file); }

}  // namespace wexbay::conversion_run
