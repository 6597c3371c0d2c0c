#pragma once
// The constrained dual roof: the fixed-height roof of an outline too dense for a straight
// skeleton. Its ridge graph is the chordal axis of a constrained Delaunay triangulation of the
// outline, regularised onto the stroke centre-lines, and the constrained graph roof lays the
// ridges along the centre-lines themselves.
#include <vector>

#include "engine/continuity/skeleton_events.hpp"
#include "engine/continuity/stroke_model.hpp"
#include "engine/continuity/continuity_report.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {

struct TrimmedPaths {
  std::vector<StrokeModel> models;  // one copy per input model, in input order
  int trimmed = 0;                  // model ends at which a terminal crossing was found
};

// Cuts every line model back, at each end, to the crossing nearest that end (no farther from it
// than twice the larger half width of the two strokes) with a stroke that carries on through it
// on both sides, inside the outline and inside its own domain. Arcs are never cut but may carry a cut line. Lines whose
// directions are within about 11 degrees never cut each other; a line is never lengthened, and a
// line cut down to almost nothing keeps its ends (its found ends still count). The given models
// are not changed. GeometryError for an outline that is not one finite polygon or a malformed
// model.
TrimmedPaths trim_terminal_paths(const Polygon& poly, const std::vector<StrokeModel>& models);

// The chordal axis of the outline's constrained Delaunay triangulation, in the form of a
// skeleton ridge graph: the distinct triangle corners first (z = 0, in order of first appearance),
// then the midpoints of the interior edges and the incentres of the terminal and junction
// triangles, each at its clearance from the outline (at least 1e-08). Every face [a, b, 0] is one
// ridge edge a-b closed through corner 0. Prints "Dual seed triangulation <n> vertices; valid
// source <True|False>" on standard output first, n counting the outline's ring vertices.
// GeometryError for an outline that is not one finite polygon; a triangulation failure
// (GeometryLibraryError) reaches the caller.
RidgeGraph dual_seed(const Polygon& poly);

// Whether the ridge edge a-b runs along the models: each of its five samples (the ends, the
// quarters and the middle) lies in some model's domain within 1.05 half widths of its
// centre-line, the models tried in order. No checks: for models already checked.
bool runs_along_models(const std::vector<StrokeModel>& models, const Point2& a, const Point2& b);

// The fixed-height roof of a dense outline, every ridge at BASE + `height` on its base slab.
// Trims the models' terminal paths (printing "Source terminal paths trimmed <count>" first), takes
// the dual seed graph, merges and regularises its events onto the models, drops the ridge edges
// that run along the models (five samples each within 1.05 half widths of some model, inside its
// domain) and hands the rest to the constrained graph roof. With a report, the report is emptied
// after the roof is built and then holds the event report, the continuity check of the roof,
// "_sites", "topology_rebuild", "terminal_paths_trimmed" and "unclassified_connectors"; without
// one no check runs. Every failure reaches the caller (those of the graph roof leave the report
// as it was). GeometryError for a height that is not finite, an outline that is not
// one finite polygon or a malformed model.
Solid graph_dual_roof(const Polygon& poly, double height, const std::vector<StrokeModel>& models = {},
                      ContinuityReport* continuity_report = nullptr, bool curve_only = false);

}  // namespace wexbay
