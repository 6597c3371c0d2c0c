#pragma once
// Flat stroke ends: where a traced stroke ends square against a straight outline edge, its
// medial axis forks into two short corner branches. The branches are dropped, the stroke is
// extended to the edge's midpoint, and the edge is kept as a cap that cuts the stroke's roof
// back to a 45-degree end face standing on the edge at the base plane.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/strokes/stroke.hpp"

namespace wexbay {

// The straight outline edge at a capped stroke end.
struct FlatEndCap {
  Point2 edge_start{};  // ring order of the simplified outline
  Point2 edge_end{};
  Point2 inward{};      // unit normal of the edge, into the outline
  std::int64_t node = 0;
  int end = 0;          // 0: the stroke's first point was capped; -1: its last
  Point2 terminal{};    // edge midpoint, the stroke's new end point
  double stroke_width = 0.0;
  nlohmann::ordered_json to_json() const;
};

struct FlatEndReport {
  std::int64_t stroke = 0;  // input index of the capped stroke
  std::vector<std::int64_t> removed_corner_branches;
  double width_mm = 0.0;
  double outline_match_error_mm = 0.0;
  std::string extension_method;  // "boundary_anchored_arc" or "boundary_midpoint_extension"
  FlatEndCap cap;                // its keys follow the report's own
  nlohmann::ordered_json to_json() const;
};

// One input stroke that was not removed as a corner branch, with its caps in the order made.
// `stroke` points into the caller's sequence.
struct KeptStroke {
  std::size_t index = 0;
  Stroke* stroke = nullptr;
  std::vector<FlatEndCap> caps;
};

struct FlatEnds {
  std::vector<KeptStroke> entries;    // input order
  std::vector<FlatEndReport> reports; // order in which the caps were made
};

// Finds every fork of one stroke and two short corner branches whose tips match an edge of the
// outline (simplified at 0.002 mm), and caps the stroke there; capped strokes get new `points`
// in place. `poly` must be one Polygon. A fork whose stroke end has no heading (its last two
// points coincide) is left alone. GeometryError for another geometry or non-finite points.
FlatEnds resolve_flat_ends(std::vector<Stroke>& strokes, const Polygon& poly);

struct CapExtension {
  std::vector<Point2> points;
  std::string method;
};

// A copy of `points` whose first (end == 0) or last (any other end) point is carried on to
// `mid`: along the circle through the last 1.5 width of the line and `mid` when that stretch is
// a clean arc, else by one straight segment. GeometryError for no points, non-finite input or a
// width that is not a positive finite number.
CapExtension extend_to_cap(const std::vector<Point2>& points, int end, const Point2& mid, double width);

// The solid with each cap applied in turn: within a box around the cap's edge, only what lies on
// or below the plane rising at 45 degrees from the edge (at base_z) into the outline is kept.
// GeometryError for non-finite caps, a cap whose edge ends coincide or whose width is not
// positive; errors of the booleans pass through.
Solid cap_solid(const Solid& solid, const std::vector<FlatEndCap>& caps, double base_z);

}  // namespace wexbay
