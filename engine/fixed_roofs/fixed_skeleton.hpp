#pragma once
// Fixed-height roofs of a feature outline: every ridge at one height above BASE, whatever the
// local width of the outline. Three builders share the work: the face roof lifts the straight
// skeleton's events to the ridge height and triangulates each skeleton face; the skeleton route
// hands the skeleton graph to the constrained graph roof; the dense route skips the skeleton and
// roofs the outline's chordal axis (graph_dual_roof).
#include <vector>

#include "engine/continuity/continuity_report.hpp"
#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {

// An outline goes dense when it has more than DENSE_HOLES holes and more than DENSE_VERTICES
// outline vertices; the face roof takes at most FACE_VERTICES (its triangulation is cubic).
inline constexpr int DENSE_HOLES = 8;
inline constexpr int DENSE_VERTICES = 256;
inline constexpr int FACE_VERTICES = 128;

// Stored ring coordinates over every ring minus the closing repeats (a square counts 4).
// GeometryError unless `poly` is one polygon.
int outline_vertices(const Polygon& poly);

enum class FixedRoute { Dense, Face, Skeleton };

// The route fixed_skeleton tries first: Dense as above; Face for at most FACE_VERTICES outline
// vertices when no model has a non-empty "spans"; else Skeleton. GeometryError unless `poly` is
// one polygon.
FixedRoute fixed_route(const Polygon& poly, const std::vector<StrokeModel>& models);

// The face roof: the skeleton of skeleton_ready(poly), its events collapsed (0.002 with models,
// 1e-07 without), merged and regularised onto the models when there are any, then every event
// lifted to `height`, each face triangulated with sloping_triangulation, triangles turned to
// face up (roof) or down (floor), united with the slab from BASE - 0.05 to BASE. With a report
// (never emptied here): the event report and "_sites" when models are given, then the
// continuity check of the roof and "_sites"; never "topology_rebuild".
// GeometryError "Unexpected all-ridge skeleton face", "Concave fixed roof needs peak-ear graph
// cleanup" (a face with ridge vertices that cannot be triangulated), the errors of
// sloping_triangulation on the floor, of the skeleton, of the event steps, of solid_mesh and of
// the continuity check. GeometryError for a height that is not finite and positive, an outline
// that is not one finite polygon or a malformed model.
Solid fixed_skeleton_faces(const Polygon& poly, double height, const std::vector<StrokeModel>& models = {},
                           ContinuityReport* continuity_report = nullptr, bool curve_only = false);

// The fixed-height roof, every ridge at BASE + `height`, standing on BASE - 0.05. Dense outlines
// go to graph_dual_roof. Others try the face roof first when fixed_route says so; any
// GeometryError of it sends the call on to the skeleton route (skeleton of skeleton_ready(poly),
// events collapsed at 0.002, merged and regularised, graph_roof), which empties the report and
// fills it with the event report, the continuity check, "_sites" and "topology_rebuild"
// "planar_ridge_constraints". Errors of the dense and skeleton routes reach the caller; errors
// of other kinds than GeometryError from the face roof too. Same input checks as the face roof.
Solid fixed_skeleton(const Polygon& poly, double height, const std::vector<StrokeModel>& models = {},
                     ContinuityReport* continuity_report = nullptr, bool curve_only = false);

}  // namespace wexbay
