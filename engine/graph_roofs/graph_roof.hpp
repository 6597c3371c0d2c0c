#pragma once
// The constrained graph roof: a fixed-height roof whose ridges follow the fitted stroke
// centre-lines. The ridge graph's event vertices are pinned onto the centre-lines, the ridge
// edges running along a centre-line are replaced by it, and the outline is meshed by a
// constrained triangulation with the corrected ridge as constraints; every vertex gets a height
// between the eave (0) and the ridge (`height`), the peak plateau is cleaned, and the surface is
// closed on a slab down to BASE - 0.05.
//
// The stages share one context of the call. They are exposed so that each can be run and
// tested on its own inputs; graph_roof runs them all in order.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {

using DistanceFunction = std::function<double(const Point2&)>;

// Distance from a point to the nearest part of `geometry` (its members when it is a collection
// or multi-part, else itself), found through an STR tree built once. Infinity when there are no
// parts; an empty geometry of any kind has none.
DistanceFunction indexed_distance(const Polygon& geometry);

using IndexPair = std::array<std::int64_t, 2>;

struct GraphRoofContext {
  // ---- set-up and vertex referral
  Polygon poly;  // snapped to `grid`
  double height = 0.0;
  std::vector<StrokeModel> models;
  double grid = 1e-05;
  double predicate_tolerance = 2e-05;
  std::shared_ptr<PreparedPolygon> coverage_envelope;
  std::shared_ptr<PreparedPolygon> reference_envelope;
  std::vector<bool> high;
  std::vector<Vec3> vertices;  // referred copy of the caller's vertices
  std::vector<IndexPair> edges;  // ridge edges (i < j), ascending
  DistanceFunction boundary_distance;  // to the snapped outline's rings

  // ---- centre-line references
  std::vector<Polygon> references;

  // ---- ridge replacement
  std::vector<Polygon> retained;
  Polygon ridge;
  std::vector<Point2> peaks;  // ridge points joined to no ridge line (events collapsed into one)
  DistanceFunction ridge_distance;
  std::vector<Polygon> segments;

  // ---- vertex registry and the corrected ridge graph
  std::vector<Point2> xy;
  std::vector<double> heights;
  std::map<std::pair<double, double>, std::int64_t> lookup;
  std::vector<IndexPair> constraints;
  std::vector<std::int64_t> parent;
  Polygon primary;
  DistanceFunction primary_distance;
  std::vector<IndexPair> revised;

  // ---- top surface (absolute z)
  std::vector<Vec3> p;
  std::vector<Face> top;
  std::int64_t n = 0;

  // Registers p snapped to `grid` and returns its index; a point already registered at that
  // place keeps its first position and height.
  std::int64_t add(const Point2& point, std::optional<double> forced = std::nullopt);
  // Representative of i's set in `parent`, halving the path.
  std::int64_t root(std::int64_t i);
  // Height above the base plane between outline (0) and ridge (just below `height`); 0 where
  // the point lies on both.
  double surface_height(const Point2& q) const;
};

// Set-up and vertex referral. Throws GeometryError when the inputs are not finite or name
// missing vertices, or when snapping leaves the outline other than one polygon.
GraphRoofContext set_up_graph_roof(const Polygon& poly, double height, const std::vector<Vec3>& vertices,
                                   const std::vector<std::vector<std::int64_t>>& faces,
                                   const std::vector<StrokeModel>& models);
// Centre-line sampling and clipping: fills `references`.
void sample_references(GraphRoofContext& c);
// Ridge replacement: `retained`, `ridge`, `ridge_distance`, `segments`; clears the registry.
void replace_ridges(GraphRoofContext& c);
// Opening check, registration, peak merge, renumbering and chord splitting: `xy`, `heights`,
// `constraints`, `primary`, `primary_distance`, `revised`.
void build_ridge_graph(GraphRoofContext& c);
// Constrained triangulation, heights and the three clean-up passes: `p`, `top`, `n`.
void triangulate_roof(GraphRoofContext& c);
// Lowers peak triangles bridging a stroke's slope, then lifts the reference vertices to the peak.
void correct_peak_plateau(GraphRoofContext& c);
// One pass of flat-facet and false-chord refinement.
void refine_surface(GraphRoofContext& c);
// Rim check, base slab, closedness check; the solid and the mesh it was made from.
std::pair<Solid, Mesh> close_roof(const GraphRoofContext& c);

// The hole seeds of the triangulation: one representative point inside each hole ring.
std::vector<Point2> hole_seeds(const Polygon& poly);

// Every stage before the closing, in order: the finished top surface and its context.
GraphRoofContext graph_roof_surface(const Polygon& poly, double height, const std::vector<Vec3>& vertices,
                                    const std::vector<std::vector<std::int64_t>>& faces,
                                    const std::vector<StrokeModel>& models);

std::pair<Solid, Mesh> graph_roof(const Polygon& poly, double height, const std::vector<Vec3>& vertices,
                                  const std::vector<std::vector<std::int64_t>>& faces,
                                  const std::vector<StrokeModel>& models);

}  // namespace wexbay
