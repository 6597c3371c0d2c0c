#include "engine/geometry/region.hpp"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay {
namespace {

namespace cl = ClipperLib;

constexpr const char* kModule = "region";
// Integer grid of the clipper: 1e-8 of a unit.
constexpr double kScale = 1e8;
// Far beyond any useful round join, and small enough that the arc stepping stays quick.
constexpr int MAX_CIRCULAR_SEGMENTS = 10000;

cl::cInt to_int(double v) {
  const double s = v * kScale;
  if (!std::isfinite(s) || std::abs(s) > static_cast<double>(cl::hiRange))
    throw GeometryError(kModule, "A region coordinate is not a finite number within range.");
  return static_cast<cl::cInt>(std::llround(s));
}

cl::Paths to_paths(const std::vector<Contour>& contours) {
  cl::Paths paths;
  paths.reserve(contours.size());
  for (const Contour& c : contours) {
    cl::Path path;
    path.reserve(c.size());
    for (const Point2& p : c) path.emplace_back(to_int(p[0]), to_int(p[1]));
    // A repeated closing point would only add a zero-length edge.
    if (path.size() >= 2 && path.front() == path.back()) path.pop_back();
    if (path.size() >= 3) paths.push_back(std::move(path));
  }
  return paths;
}

Contour to_contour(const cl::Path& path) {
  Contour c;
  c.reserve(path.size());
  for (const cl::IntPoint& p : path)
    c.push_back({static_cast<double>(p.X) / kScale, static_cast<double>(p.Y) / kScale});
  return c;
}

std::vector<Contour> to_contours(const cl::Paths& paths) {
  std::vector<Contour> out;
  out.reserve(paths.size());
  for (const cl::Path& p : paths)
    if (p.size() >= 3) out.push_back(to_contour(p));
  return out;
}

cl::PolyFillType fill_type(FillRule rule) {
  switch (rule) {
    case FillRule::Positive: return cl::pftPositive;
    case FillRule::NonZero: return cl::pftNonZero;
    case FillRule::EvenOdd: return cl::pftEvenOdd;
  }
  return cl::pftPositive;
}

// Runs one clipper operation into `solution` (a Paths or a PolyTree). Clipper drops contours
// without area (fewer than three distinct points, or all on one line) and then reports failure
// when it has no edge at all; that is the empty region, as the cross-sections of the reference
// give it.
template <class Solution>
void execute(cl::ClipType type, const cl::Paths& subject, const cl::Paths& clip, cl::PolyFillType fill,
             Solution& solution) {
  try {
    cl::Clipper clipper;
    const bool subject_edges = clipper.AddPaths(subject, cl::ptSubject, true);
    const bool clip_edges = clipper.AddPaths(clip, cl::ptClip, true);
    if (!subject_edges && !clip_edges) return;
    if (!clipper.Execute(type, solution, fill, fill))
      throw GeometryLibraryError(kModule, "Clipper could not combine the contours.");
  } catch (const cl::clipperException& e) {
    throw GeometryLibraryError(kModule, std::string("Clipper failed: ") + e.what());
  }
}

// Normalised contours have winding one inside and zero outside, so non-zero filling of them
// is the region itself.
cl::Paths boolean(cl::ClipType type, const cl::Paths& subject, const cl::Paths& clip,
                  cl::PolyFillType fill = cl::pftNonZero) {
  cl::Paths solution;
  execute(type, subject, clip, fill, solution);
  return solution;
}

// The circle resolution the offset uses when none is given: one segment per 10 degrees, or per
// unit of arc length on small circles, a multiple of four and at least four.
int default_circular_segments(double radius) {
  const int by_angle = 36;
  // Compared before the cast: a long arc's length is beyond the int range.
  const double by_length = 2.0 * std::abs(radius) * std::numbers::pi;
  int n = (by_length < by_angle ? static_cast<int>(by_length) : by_angle) + 3;
  n -= n % 4;
  return std::max(n, 4);
}

void collect_polygons(const Polygon& g, std::vector<Contour>& rings) {
  const std::string type = g.geom_type();
  if (type == "Polygon") {
    if (g.is_empty()) return;
    const Polygon oriented = g.orient(1.0);
    rings.push_back(oriented.exterior());
    for (Contour& h : oriented.interiors()) rings.push_back(std::move(h));
  } else if (g.is_multipart()) {
    for (const Polygon& part : g.geoms()) collect_polygons(part, rings);
  }
}

void add_polygons(const cl::PolyNode& outer, std::vector<Polygon>& out) {
  std::vector<Contour> holes;
  for (const cl::PolyNode* hole : outer.Childs) {
    holes.push_back(to_contour(hole->Contour));
    for (const cl::PolyNode* island : hole->Childs) add_polygons(*island, out);
  }
  out.push_back(Polygon::from_rings(to_contour(outer.Contour), holes));
}

}  // namespace

double signed_ring_area(const Contour& ring) {
  double s = 0.0;
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point2& a = ring[i];
    const Point2& b = ring[(i + 1) % n];
    s += a[0] * b[1] - b[0] * a[1];
  }
  return s / 2.0;
}

Region Region::resolved(std::vector<Contour> contours) {
  Region r;
  r.contours_ = std::move(contours);
  return r;
}

Region::Region(const std::vector<Contour>& contours, FillRule rule) {
  const cl::Paths solution = boolean(cl::ctUnion, to_paths(contours), {}, fill_type(rule));
  contours_ = to_contours(solution);
}

double Region::area() const {
  double total = 0.0;
  for (const Contour& c : contours_) total += signed_ring_area(c);
  return total;
}

std::array<double, 4> Region::bounds() const {
  if (contours_.empty()) return {0.0, 0.0, 0.0, 0.0};
  std::array<double, 4> b{contours_[0][0][0], contours_[0][0][1], contours_[0][0][0], contours_[0][0][1]};
  for (const Contour& c : contours_)
    for (const Point2& p : c) {
      b[0] = std::min(b[0], p[0]);
      b[1] = std::min(b[1], p[1]);
      b[2] = std::max(b[2], p[0]);
      b[3] = std::max(b[3], p[1]);
    }
  return b;
}

Region Region::union_with(const Region& other) const {
  return resolved(to_contours(boolean(cl::ctUnion, to_paths(contours_), to_paths(other.contours_))));
}

Region Region::difference(const Region& other) const {
  return resolved(to_contours(boolean(cl::ctDifference, to_paths(contours_), to_paths(other.contours_))));
}

Region Region::intersection(const Region& other) const {
  return resolved(to_contours(boolean(cl::ctIntersection, to_paths(contours_), to_paths(other.contours_))));
}

Region Region::offset(double delta, double miter_limit) const {
  return offset(delta, OffsetJoin::Miter, miter_limit, 0);
}

Region Region::offset(double delta, OffsetJoin join, double miter_limit, int circular_segments) const {
  if (!std::isfinite(delta)) throw GeometryError(kModule, "The offset distance is not a finite number.");
  if (!std::isfinite(miter_limit)) throw GeometryError(kModule, "The mitre limit is not a finite number.");
  if (circular_segments > MAX_CIRCULAR_SEGMENTS) {
    throw GeometryError(kModule, "An offset takes at most " + std::to_string(MAX_CIRCULAR_SEGMENTS) +
                                     " segments per circle.");
  }
  // Clipper rounds the offset points to its integer grid without a range check of its own.
  const std::array<double, 4> b = bounds();
  const double largest = std::max({std::abs(b[0]), std::abs(b[1]), std::abs(b[2]), std::abs(b[3])});
  if ((largest + std::abs(delta) * std::max(miter_limit, 2.0)) * kScale > static_cast<double>(cl::hiRange))
    throw GeometryError(kModule, "The offset reaches beyond the range of region coordinates.");
  cl::JoinType join_type = cl::jtMiter;
  if (join == OffsetJoin::Square) join_type = cl::jtSquare;
  if (join == OffsetJoin::Round) join_type = cl::jtRound;
  double arc_tolerance = 0.25;
  if (join == OffsetJoin::Round) {
    // Clipper steps a full circle in pi / acos(1 - tolerance / radius) segments; choose the
    // tolerance that gives the wanted count.
    const int n = circular_segments > 2 ? circular_segments : default_circular_segments(delta);
    arc_tolerance = std::abs(delta) * kScale * (1.0 - std::cos(std::numbers::pi / n));
  }
  cl::Paths solution;
  try {
    cl::ClipperOffset clipper(miter_limit, arc_tolerance);
    clipper.AddPaths(to_paths(contours_), join_type, cl::etClosedPolygon);
    clipper.Execute(solution, delta * kScale);
  } catch (const cl::clipperException& e) {
    throw GeometryLibraryError(kModule, std::string("Clipper offset failed: ") + e.what());
  }
  return resolved(to_contours(solution));
}

Region Region::from_polygon(const Polygon& g) {
  std::vector<Contour> rings;
  collect_polygons(g, rings);
  return Region(rings, FillRule::NonZero);
}

Polygon Region::to_polygon() const {
  if (contours_.empty()) return Polygon();
  cl::PolyTree tree;
  execute(cl::ctUnion, to_paths(contours_), {}, cl::pftNonZero, tree);
  std::vector<Polygon> polygons;
  for (const cl::PolyNode* outer : tree.Childs) add_polygons(*outer, polygons);
  if (polygons.empty()) return Polygon();
  if (polygons.size() == 1) return polygons.front();
  return Polygon::multi_polygon(polygons);
}

}  // namespace wexbay
