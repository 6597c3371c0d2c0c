// The roof of one footprint region, by primitives, a skeleton roof or swept strokes.
#include <cmath>
#include <numbers>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/skeleton_roofs/cleaning.hpp"
#include "engine/skeleton_roofs/hierarchy_build.hpp"
#include "engine/solids/construction.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/strokes/flat_ends.hpp"
#include "engine/strokes/straighten.hpp"
#include "engine/strokes/stroke_graph.hpp"
#include "engine/strokes/stroke_roofs.hpp"
#include "tools/diagnostics/sample_rebuild.hpp"

namespace wexbay::diagnostics {
namespace {

// The same tag as in the driver's own file, so a GeometryError thrown while building a region
// names the same module as one thrown by the run around it.
constexpr const char* MODULE = "diagnostics.sample_rebuild";

// Copies the top-level keys into an ordered object, so new keys land after those already there and
// the report keeps the order of the calls. A key that exists already is overwritten in its old
// place.
void append(nlohmann::ordered_json& into, const nlohmann::ordered_json& keys) {
  for (const auto& [key, value] : keys.items()) into[key] = value;
}

}  // namespace

// The hull of a ring on the base plane and one apex needs no face list. The ring points lie on the
// circle, so the solid sits slightly inside the true cone. With 128 segments, i = 32 gives an
// angle of pi/2 and the point (c.x, c.y + r).
Solid base_cone(const Point2& c, double r) {
  std::vector<Vec3> points;
  points.reserve(CONE_SEGMENTS + 1);
  for (int i = 0; i < CONE_SEGMENTS; ++i) {
    const double a = 2.0 * std::numbers::pi * i / CONE_SEGMENTS;
    points.push_back({c[0] + r * std::cos(a), c[1] + r * std::sin(a), BASE});
  }
  points.push_back({c[0], c[1], BASE + r});
  return Solid::hull(points);
}

ComponentBuild build_component(const Polygon& poly, std::int64_t ci, bool robust, std::int64_t& node_offset) {
  ComponentBuild out;
  // Discovery runs before the branch because both sides use its candidates: the primitives are
  // constructed from them, and the small strokes are straightened against them.
  const DiscoveryResult found = discover(poly);
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["component"] = ci;
  entry["area"] = poly.area();
  append(entry, found.stats.to_json());

  std::vector<Solid> solids;
  std::string method;
  // The comparison is strict, so a region of exactly PRIMITIVE_AREA is traced. affected_components
  // draws the line at the same place; the two must agree, because this branch ignores `robust` and
  // a retry would change nothing here.
  if (poly.area() > PRIMITIVE_AREA) {
    ConstructedPrimitives built = construct_primitives(poly, found.candidates);
    solids = std::move(built.solids);
    for (Path2& p : built.paths) out.paths.push_back(std::move(p));
    method = PRIMITIVE_METHOD;
    entry["method"] = method;
    entry["primitives"] = nlohmann::ordered_json::array();
    for (const PrimitiveRecord& r : built.records) entry["primitives"].push_back(r.to_json());
  } else {
    TracedComponent traced = trace_component(poly, ci, node_offset);
    // Passes the next free node on to the following traced region. The primitive branch leaves the
    // offset as it was.
    node_offset = traced.next_node;
    std::vector<Stroke> strokes = std::move(traced.strokes);
    const std::vector<RefitReport> refits = straighten_small(strokes, found.candidates, poly);
    if (planar_symbol(poly)) {
      auto [roof, stats] = hierarchy_roof::build(poly, strokes);
      solids.push_back(std::move(roof));
      for (const Stroke& s : strokes) out.paths.push_back(s.points);
      method = stats.method;
      append(entry, stats.to_json());
    } else {
      const FlatEnds ends = resolve_flat_ends(strokes, poly);
      for (const KeptStroke& kept : ends.entries) {
        Solid solid;
        if (robust) {
          solid = curve_solid(*kept.stroke);
        } else {
          const std::optional<Mesh> swept = sweep_mesh(*kept.stroke, BASE);
          // The test for a missing sweep comes first, so the mesh is dereferenced only when there
          // is one. The throw ends the whole run: it happens before any file is written, and no
          // retry catches it.
          if (!swept || !is_watertight(*swept)) throw GeometryError(MODULE, "Invalid stroke " + std::to_string(ci));
          solid = solid_mesh(*swept);
        }
        solids.push_back(cap_solid(solid, kept.caps, BASE));
        out.paths.push_back(kept.stroke->points);
      }
      if (solids.empty()) {
        // Nothing left to sweep: a cone on a thin slab still gives the region a body.
        const Point2 c = poly.centroid();
        const double r = poly.boundary().distance(Polygon::point(c));
        // The slab rises 0.0001 above the cone's foot, so the two overlap in volume instead of
        // merely touching at BASE. For a square of side 0.1 the radius is 0.05, and the apex
        // stands at BASE + 0.05.
        solids.push_back(base_cone(c, r).union_with(poly_solid(poly, BASE - 0.05, BASE + 0.0001)));
      }
      method = STROKE_METHOD;
      entry["method"] = method;
      entry["strokes"] = strokes.size();
      entry["refitted"] = nlohmann::ordered_json::array();
      for (const RefitReport& r : refits) entry["refitted"].push_back(r.to_json());
      entry["flat_end_repairs"] = nlohmann::ordered_json::array();
      for (const FlatEndReport& r : ends.reports) entry["flat_end_repairs"].push_back(r.to_json());
    }
  }

  out.solid_count = solids.size();
  const Solid united = Solid::batch_union(solids);
  // The clip has to follow the outline the roof was built for: a hierarchy roof is cut with the
  // cleaned boundary, the other methods with the region as given.
  const Polygon clip = method == HIERARCHY_ROOF_METHOD ? clean_boundary(poly) : poly;
  // The lower limit lies 0.01 under the feet at BASE - 0.05, so the prism trims sideways without
  // shortening them. Anything higher than BASE + 5 is cut off.
  out.clipped = united.intersection(poly_solid(clip, BASE - 0.06, BASE + 5.0));
  if (out.clipped.is_empty()) throw GeometryError(MODULE, "Empty component " + std::to_string(ci));
  out.entry = std::move(entry);
  return out;
}

}  // namespace wexbay::diagnostics
