#pragma once
// Skeleton events at junctions: the interior nodes of a straight skeleton (or of the dual graph
// that stands in for it) lie only roughly where the strokes meet. These steps collapse events a
// hair apart, merge the events around each crossing of two stroke centre-lines onto the crossing,
// move events onto the centre-lines and record the junction sites the continuity audit inspects.
//
// A ridge graph is n rows (x, y, z) in width units, z the height above the outline plane, and
// faces that are closed loops of vertex indices of any length. Rows with z > 1e-09 are events;
// the others are outline vertices and never move. No step changes the graph it is given.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay {

using RidgeFace = std::vector<std::int64_t>;

struct RidgeGraph {
  std::vector<Vec3> vertices;
  std::vector<RidgeFace> faces;
};

inline constexpr double EVENT_HEIGHT = 1e-09;  // rows above it are events

// Merges the clusters of events joined by face edges no longer than `tolerance` in the plane
// (inclusive) into one vertex at the cluster's mean, represented by the union-find root that
// the order of the edges decides; rewrites the faces (consecutive repeats and a closing repeat
// dropped, faces under 3 indices dropped) and keeps only the vertices the faces use, in their old
// order. IndexError for a face index outside the vertices; GeometryError for a coordinate or a
// tolerance that is not finite.
RidgeGraph collapse_short_events(const std::vector<Vec3>& vertices, const std::vector<RidgeFace>& faces,
                                 double tolerance = 0.002);

// Collapses the connected core of the events around every qualifying crossing of two models (an
// anchor) onto one vertex placed exactly on the crossing, keeping its height, then rewrites the
// faces as collapse_short_events does. With no anchor the graph comes back as it was given.
// `curve_only` ignores the crossings of two line models. IndexError for a face index outside the
// vertices; GeometryError for non-finite numbers or malformed models or outline.
RidgeGraph merge_continuation_junctions(const std::vector<Vec3>& vertices, const std::vector<RidgeFace>& faces,
                                        const std::vector<StrokeModel>& models, const Polygon& poly,
                                        bool curve_only = false);

// A place on a model where the continuity audit looks for a ridge running on: a junction event
// moved onto the model, or the middle of a finite arc span.
struct JunctionSite {
  int model = 0;  // index into the models it was made with
  Point2 point{};
  double parameter = 0.0;            // on the model, as project gives it
  double span = 0.0;                 // half length of the inspected window along the model
  double reference_tolerance = 0.0;  // plane tolerance of the audit here
  std::optional<std::string> kind;   // "finite_arc_run"; absent on junction sites

  nlohmann::ordered_json to_json() const;
};

struct EventReport {
  int moved_events = 0;
  int proximity_or_unclassified_events = 0;

  nlohmann::ordered_json to_json() const;
};

struct RegularizedEvents {
  std::vector<Vec3> vertices;  // the input rows, only the plane position of moved events changed
  std::vector<JunctionSite> sites;
  EventReport report;
};

// Moves every event within 1.05 half widths of a model it belongs to onto the nearest such
// centre-line (smallest distance / half width, the earlier model on ties), records a junction
// site where a moved event with at least 3 event neighbours meets a second model, and one site
// per finite arc span. `curve_only` lets only circle models take events. The faces are read, not
// returned. IndexError for a face index outside the vertices; GeometryError for non-finite
// numbers or malformed models or outline.
RegularizedEvents regularize_events(const std::vector<Vec3>& vertices, const std::vector<RidgeFace>& faces,
                                    const std::vector<StrokeModel>& models, const Polygon& poly,
                                    bool curve_only = false);

}  // namespace wexbay
