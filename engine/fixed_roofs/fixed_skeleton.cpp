/*
 * Builds a roof whose ridges share one height, choosing between three routes by the outline's
 * size, its holes and the stroke models. The face route and the skeleton route both extrude a
 * straight skeleton, collapse its short events and can fit the events to the models; they differ
 * in how the graph becomes a solid. The face route flattens the events to the ridge height and
 * triangulates face by face, while the other passes the graph to graph_roof. A GeometryError on
 * the face route leads to the skeleton route, so throwing there is part of the control flow.
 */
#include "engine/fixed_roofs/fixed_skeleton.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/continuity/checks.hpp"
#include "engine/continuity/junction_continuity.hpp"
#include "engine/continuity/skeleton_events.hpp"
#include "engine/fixed_roofs/fixed_skeleton_detail.hpp"
#include "engine/fixed_roofs/skeleton_input.hpp"
#include "engine/fixed_roofs/slab_roof.hpp"
#include "engine/fixed_roofs/sloping_triangulation.hpp"
#include "engine/geometry/skeleton_mesh.hpp"
#include "engine/graph_roofs/constrained_dual_roof.hpp"
#include "engine/graph_roofs/graph_roof.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "fixed_roofs";
// Without models only events a rounding error apart are joined; with models the junction steps
// need the short skeleton edges around a crossing gone first.
constexpr double MODEL_COLLAPSE = 0.002;
constexpr double PLAIN_COLLAPSE = 1e-07;

void check_inputs(const Polygon& poly, double height, const std::vector<StrokeModel>& models) {
  if (!std::isfinite(height) || height <= 0.0)
    throw GeometryError(MODULE, "A fixed-height roof needs a finite positive ridge height.");
  continuity::check_outline(poly, MODULE);
  for (const StrokeModel& m : models) continuity::check_model(m, MODULE);
}

RidgeGraph skeleton_graph(const Polygon& ready, double collapse) {
  const SkeletonExtrusion extrusion = extrude_straight_skeleton(ready.exterior(), ready.interiors());
  return collapse_short_events(extrusion.vertices, extrusion.faces, collapse);
}

// Triangles of one face as vertex indices, appended to `triangles`.
void triangulate_face(RidgeFace face, const std::vector<Vec3>& vertices, const std::vector<bool>& high,
                      std::vector<Face>& triangles) {
  // A face ring may repeat its first index at the end; left in, it would give the triangulation a
  // zero-length edge.
  if (face.size() > 1 && face.back() == face.front()) face.pop_back();
  if (face.size() == 3) {
    // Three ridge corners would make a level triangle at the peak, so the face is refused; in
    // fixed_skeleton that moves the work to the skeleton route.
    if (high[face[0]] && high[face[1]] && high[face[2]])
      throw GeometryError(MODULE, "Unexpected all-ridge skeleton face");
    triangles.push_back({face[0], face[1], face[2]});
    return;
  }
  std::vector<Point2> xy;
  std::vector<bool> flags;
  xy.reserve(face.size());
  flags.reserve(face.size());
  for (const std::int64_t v : face) {
    xy.push_back({vertices[v][0], vertices[v][1]});
    flags.push_back(high[v]);
  }
  std::vector<Face> local;
  // A face without ridge vertices belongs to the floor, and its triangulation errors pass through
  // unchanged. For a face with ridge vertices the error is replaced by one that names the concave
  // roof.
  if (std::none_of(flags.begin(), flags.end(), [](bool h) { return h; })) {
    local = sloping_triangulation(xy, flags);
  } else {
    try {
      local = sloping_triangulation(xy, flags);
    } catch (const GeometryError&) {
      throw GeometryError(MODULE, "Concave fixed roof needs peak-ear graph cleanup");
    }
  }
  // The triangulation numbers corners by position in the face, so they are mapped back: for face
  // {7, 2, 9, 4}, the local triangle (0, 1, 3) becomes (7, 2, 4).
  for (const Face& t : local) triangles.push_back({face[t[0]], face[t[1]], face[t[2]]});
}

// Twice the signed plan area: positive when the corners run counter-clockwise seen from above,
// zero when the triangle stands on edge.
double plan_cross(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
  return (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]);
}

}  // namespace

int outline_vertices(const Polygon& poly) {
  if (poly.geom_type() != "Polygon") throw GeometryError(MODULE, "A fixed-height roof needs one polygon outline.");
  // Without this exit the formula below would turn zero points into -1.
  if (poly.is_empty()) return 0;
  // One closing repeat is taken off for the outer ring and one per hole: a square with a square
  // hole stores 10 points and counts 8.
  return poly.num_points() - 1 - poly.num_interior_rings();
}

FixedRoute fixed_route(const Polygon& poly, const std::vector<StrokeModel>& models) {
  const int count = outline_vertices(poly);
  // Both limits must be exceeded. An outline of 300 vertices with 8 holes is not dense and falls
  // to the skeleton route on the next line.
  if (poly.num_interior_rings() > DENSE_HOLES && count > DENSE_VERTICES) return FixedRoute::Dense;
  if (count > FACE_VERTICES) return FixedRoute::Skeleton;
  const bool finite_arcs = std::any_of(models.begin(), models.end(),
                                       [](const StrokeModel& m) { return m.spans && !m.spans->empty(); });
  return finite_arcs ? FixedRoute::Skeleton : FixedRoute::Face;
}

namespace fixed_skeleton_detail {

std::vector<Face> lifted_triangles(std::vector<Vec3>& vertices, const std::vector<RidgeFace>& faces, double height) {
  std::vector<bool> high(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    // The flag is taken from the skeleton's own z before that z is overwritten. Vertices at or
    // below EVENT_HEIGHT keep their z, and the caller's vector is changed in place.
    high[i] = vertices[i][2] > EVENT_HEIGHT;
    if (high[i]) vertices[i][2] = height;
  }
  std::vector<Face> triangles;
  for (const RidgeFace& face : faces) {
    // triangulate_face indexes vertices and flags without checking, so the whole face is verified
    // first.
    for (const std::int64_t v : face) {
      if (v < 0 || v >= static_cast<std::int64_t>(vertices.size()))
        throw IndexError(MODULE, "A skeleton face names a vertex that does not exist.");
    }
    triangulate_face(face, vertices, high, triangles);
  }
  // Roof triangles face up, floor triangles down; a triangle standing on edge keeps its order.
  for (Face& t : triangles) {
    const Vec3& p0 = vertices[t[0]];
    const Vec3& p1 = vertices[t[1]];
    const Vec3& p2 = vertices[t[2]];
    const double cross = plan_cross(p0, p1, p2);
    // One lifted corner is enough to make a triangle part of the roof. With all corners low, (0,
    // 0), (1, 0), (0, 1) has cross 1 and is swapped to face down; with one of them lifted it
    // stays.
    const bool underside = p0[2] <= EVENT_HEIGHT && p1[2] <= EVENT_HEIGHT && p2[2] <= EVENT_HEIGHT;
    if ((underside && cross > 0.0) || (!underside && cross < 0.0)) std::swap(t[1], t[2]);
  }
  return triangles;
}

}  // namespace fixed_skeleton_detail

Solid fixed_skeleton_faces(const Polygon& poly, double height, const std::vector<StrokeModel>& models,
                           ContinuityReport* continuity_report, bool curve_only) {
  check_inputs(poly, height, models);
  // The skeleton, the event steps and the slab all use this prepared outline, not `poly`, so that
  // their plan coordinates agree.
  const Polygon ready = skeleton_ready(poly);
  RidgeGraph graph = skeleton_graph(ready, models.empty() ? PLAIN_COLLAPSE : MODEL_COLLAPSE);

  std::vector<JunctionSite> sites;
  if (!models.empty()) {
    graph = merge_continuation_junctions(graph.vertices, graph.faces, models, ready, curve_only);
    RegularizedEvents events = regularize_events(graph.vertices, graph.faces, models, ready, curve_only);
    // Only the vertices are replaced; the faces stay those of the merge step. The regularised
    // vertices must therefore keep the same numbering.
    graph.vertices = std::move(events.vertices);
    sites = std::move(events.sites);
    if (continuity_report != nullptr) {
      continuity_report->merge(events.report);
      continuity_report->set_sites(sites);
    }
  }

  std::vector<Vec3>& vertices = graph.vertices;
  std::vector<Face> triangles = fixed_skeleton_detail::lifted_triangles(vertices, graph.faces, height);
  // BASE is added only after lifting, because lifted_triangles compares z with EVENT_HEIGHT and
  // sets ridges to the bare height.
  for (Vec3& v : vertices) v[2] += BASE;

  // `vertices` refers to graph.vertices, so both are moved from here and must not be read
  // afterwards.
  const Mesh mesh{std::move(vertices), std::move(triangles)};
  const Solid roof = roof_on_slab(mesh, ready);
  if (continuity_report != nullptr) {
    // The mesh already includes BASE, hence the ridge level passed is BASE + height. Without
    // models, `sites` is empty.
    continuity_report->merge(check_mesh(mesh, models, sites, BASE + height));
    continuity_report->set_sites(sites);
  }
  return roof;
}

Solid fixed_skeleton(const Polygon& poly, double height, const std::vector<StrokeModel>& models,
                     ContinuityReport* continuity_report, bool curve_only) {
  // Checking outside the try below lets bad input reach the caller directly instead of setting off
  // the fallback.
  check_inputs(poly, height, models);
  const FixedRoute route = fixed_route(poly, models);
  if (route == FixedRoute::Dense) return graph_dual_roof(poly, height, models, continuity_report, curve_only);
  if (route == FixedRoute::Face) {
    try {
      return fixed_skeleton_faces(poly, height, models, continuity_report, curve_only);
    } catch (const GeometryError&) {
      // The skeleton route below takes every outline the face roof cannot; it empties the
      // report, so nothing of the failed attempt is seen.
    }
  }

  const Polygon ready = skeleton_ready(poly);
  // This route collapses at the wider distance even without models, unlike the face roof.
  const RidgeGraph collapsed = skeleton_graph(ready, MODEL_COLLAPSE);
  const RidgeGraph merged =
      merge_continuation_junctions(collapsed.vertices, collapsed.faces, models, ready, curve_only);
  const RegularizedEvents events = regularize_events(merged.vertices, merged.faces, models, ready, curve_only);
  // The regularised vertices are paired with the merged faces, as regularize_events returns no
  // faces of its own that are used here.
  const auto [roof, mesh] = graph_roof(ready, height, events.vertices, merged.faces, models);
  if (continuity_report != nullptr) {
    // Reached only after graph_roof has returned, so the report is rewritten for a roof that
    // exists.
    continuity_report->record_rebuild(events.report, check_mesh(mesh, models, events.sites, BASE + height),
                                      events.sites, "planar_ridge_constraints");
  }
  return roof;
}

}  // namespace wexbay
