#pragma once
// The fixed dual roof: a fixed-height roof laid directly on the chordal axis of the outline's
// constrained Delaunay triangulation. Every triangle is fanned from raised points of the axis
// (chord midpoints, and a centre where the triangle is not a terminal one); the raised points are
// then moved onto nearby stroke centre-lines wherever that keeps the surface unfolded. An
// alternative beside the dense-outline dual roof; nothing in the conversion calls it.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/continuity/continuity_report.hpp"
#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {

inline constexpr const char* DUAL_ROOF_FOLDED = "Constrained dual roof has a folded face";
inline constexpr const char* DUAL_ROOF_NOT_CLOSED = "Constrained dual roof is not closed";
inline constexpr const char* FIXED_DUAL_TOPOLOGY = "source_constrained_ruled_dual";
// Raised vertices may move only where every face around them keeps a cross product above this.
inline constexpr double DUAL_FOLD_CROSS = 1e-11;
// How many non-manifold edges the closure diagnostics list.
inline constexpr std::size_t DUAL_CLOSURE_EDGES = 12;

// The roof surface before closing, heights above the outline plane.
struct FixedDualSurface {
  Polygon oriented;                 // the outline, exterior counter-clockwise, holes clockwise
  std::vector<Vec3> points;         // triangulation corners at 0, then raised vertices at height
  std::vector<Face> top;            // counter-clockwise seen from above
  std::vector<Edge> outline_edges;  // sorted pairs with one triangle, in order of first appearance
  double grid = 1e-05;
  std::int64_t moved = 0;           // raised vertices moved onto a model
};

// max(1e-05, each model's graph precision, 1e-05 for a model without one).
double dual_grid(const std::vector<StrokeModel>& models);

// Moves each raised vertex (z > 0) of `points`, in index order, onto the foot of the nearest
// acceptable model (distance over half width ascending, model order on ties): a model is a
// candidate when the foot is within its half width, in its domain and covered by `poly`; a move
// is accepted when every face of `top` around the vertex keeps a cross product above
// DUAL_FOLD_CROSS and every other corner of those faces stays farther than 2 x grid from the
// foot. Returns how many vertices moved.
std::int64_t project_dual_peaks(std::vector<Vec3>& points, const std::vector<Face>& top,
                                const std::vector<StrokeModel>& models, const Polygon& poly, double grid);

// Triangulation, fans and peak projection, then the fold test (GeometryError DUAL_ROOF_FOLDED).
// GeometryError for a height that is not finite and positive, an outline that is not one finite
// polygon or a malformed model.
FixedDualSurface fixed_dual_surface(const Polygon& poly, double height, const std::vector<StrokeModel>& models = {});

// The surface closed on its slab: roof vertices lifted by BASE, their copies at BASE - 0.05, the
// roof faces, the reversed floor and two wall faces per outline edge. Not processed.
Mesh closed_dual_mesh(const FixedDualSurface& surface);

// The two diagnostic lines printed when the processed mesh is not closed.
std::string dual_closure_lines(const Mesh& raw, const Mesh& processed);

// The roof solid standing on BASE. Prints the closure lines and raises GeometryError
// DUAL_ROOF_NOT_CLOSED when the processed mesh is not watertight. With a report, the report is
// emptied and then holds the continuity check of the roof, "_sites", "topology_rebuild",
// "safely_projected_peak_vertices" and "unclassified_connectors"; a failure before that leaves it
// as it was. Without one no audit runs.
Solid fixed_dual_roof(const Polygon& poly, double height, const std::vector<StrokeModel>& models = {},
                      ContinuityReport* continuity_report = nullptr, bool curve_only = false);

}  // namespace wexbay
