#pragma once
// Outline primitive discovery: the straight bands (two parallel boundary lines facing each other)
// and arc bands (two concentric boundary circles) that a feature outline shows.
// All lengths are in the outline's own units; nothing is scaled here.
#include <array>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/solids/records.hpp"

namespace wexbay {

// a[0] * b[1] - a[1] * b[0]: positive when b turns counter-clockwise from a.
double cross(const Point2& a, const Point2& b);
// Element by element; both spans must have the same length.
std::vector<double> cross(std::span<const Point2> a, std::span<const Point2> b);

struct CircleFitResult {
  Point2 center{};
  double radius = 0.0;
};
// Algebraic least-squares circle about the mean point (minimum-norm SVD solve). Three
// non-collinear points give the circle through them. Throws std::invalid_argument when empty,
// GeometryError for a point that is not finite.
CircleFitResult circle_fit(std::span<const Point2> p);

// Rings of a single polygon, exterior first then holes in order, without closing vertices.
std::vector<std::vector<Point2>> boundaries(const Polygon& poly);

// One circle fitted to a run of outline edges.
struct BoundaryCircleFit {
  Point2 c{};
  double r = 0.0;
  std::vector<int> edges;  // ascending
  double support = 0.0;    // total length of `edges`
  nlohmann::ordered_json to_json() const;
};

// Collinear outline edges; d, n and off are those of the founding edge (edges[0]).
struct BoundaryLineGroup {
  Point2 d{};
  Point2 n{};
  double off = 0.0;
  std::vector<int> edges;
  double support = 0.0;
  nlohmann::ordered_json to_json() const;
};

// A stroke candidate: kind "line" (d, n, off, width, intervals, support) or kind "arc"
// (c, r, width, support). Fields of the other kind are unused and not serialised.
struct OutlineCandidate {
  std::string kind;
  Point2 d{};
  Point2 n{};
  double off = 0.0;
  Point2 c{};
  double r = 0.0;
  double width = 0.0;
  // Axis parameters (t along d) of centre-line spans where boundary edges face each other.
  std::vector<std::array<double, 2>> intervals;
  double support = 0.0;

  bool is_line() const { return kind == "line"; }
  bool is_arc() const { return kind == "arc"; }
  nlohmann::ordered_json to_json() const;
};

struct DiscoveryStats {
  int boundary_circles = 0;
  int boundary_lines = 0;
  int candidate_count = 0;
  nlohmann::ordered_json to_json() const;
};

// Edge k of the simplified outline runs from starts[k] to ends[k] (rings in order, exterior
// first). circles: descending support; lines: in the order of their founding edges.
struct DiscoveryData {
  std::vector<Point2> starts;
  std::vector<Point2> ends;
  std::vector<BoundaryCircleFit> circles;
  std::vector<BoundaryLineGroup> lines;
};

struct DiscoveryResult {
  std::vector<OutlineCandidate> candidates;  // line candidates, then arc candidates
  DiscoveryStats stats;
  DiscoveryData data;
};

// `poly` must be one valid, non-empty Polygon (holes allowed) with finite coordinates;
// GeometryError otherwise.
DiscoveryResult discover(const Polygon& poly);

}  // namespace wexbay
