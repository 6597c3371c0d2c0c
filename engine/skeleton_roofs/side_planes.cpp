/*
 * Shifts outline vertices so that edges running beside a straight stroke end up exactly on that
 * stroke's side line. The entry point checks its input, derives the side lines once, sends the
 * exterior and each hole through the same ring fit, then simplifies and compares the result with
 * the input. The ring fit takes two passes: it gives each edge a line, then places each vertex
 * from the lines of its two edges. Both passes read the original points, so one vertex's move
 * never influences another's.
 */
#include "engine/skeleton_roofs/side_planes.hpp"

#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/solids/input_checks.hpp"
#include "engine/solids/primitives.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "skeleton_roofs.side_planes";

double dot(const Point2& a, const Point2& b) { return a[0] * b[0] + a[1] * b[1]; }

// Holds the points x with dot(x, normal) == offset. The default zero normal stands for an edge
// without direction.
struct EdgeLine {
  Point2 normal{};
  double offset = 0.0;
  bool snapped = false;
};

}  // namespace

namespace side_planes {

std::vector<SideLine> side_lines(const std::vector<PrimitiveRecord>& records) {
  std::vector<SideLine> out;
  for (const PrimitiveRecord& r : records) {
    if (r.type != "line") continue;
    const Point2& a = r.start;
    const double dx = r.end[0] - a[0];
    const double dy = r.end[1] - a[1];
    const double length = std::hypot(dx, dy);
    // Without a direction a record has no sides for any edge to take.
    if (!(length > 0.0)) continue;
    const Point2 d{dx / length, dy / length};
    const Point2 n{-d[1], d[0]};
    // The minus side must come first, because ties in ring go to the earlier target. An axis from
    // (0, 0) to (10, 0) of width 1 has n = (0, 1) and gives offsets -0.5 and 0.5.
    for (double s : {-1.0, 1.0}) out.push_back({n, dot(a, n) + s * r.width / 2.0, d, a, length, r.width});
  }
  return out;
}

Contour ring(const Contour& points, const std::vector<SideLine>& targets) {
  Contour p = points;
  // The modulo below supplies the closing edge, so a repeated end point would add a zero-length
  // one.
  if (p.size() > 1 && p.front() == p.back()) p.pop_back();
  const std::size_t count = p.size();
  if (count == 0) return p;

  std::vector<EdgeLine> models(count);
  for (std::size_t k = 0; k < count; ++k) {
    const Point2& p0 = p[k];
    const Point2& p1 = p[(k + 1) % count];
    const Point2 v{p1[0] - p0[0], p1[1] - p0[1]};
    const double length = std::hypot(v[0], v[1]);
    EdgeLine& model = models[k];
    if (length > 0.0) {
      const Point2 e{v[0] / length, v[1] / length};
      model.normal = {-e[1], e[0]};
      model.offset = dot(p0, model.normal);
      if (length >= SIDE_SNAP_MIN_EDGE) {
        const Point2 mid{(p0[0] + p1[0]) / 2.0, (p0[1] + p1[1]) / 2.0};
        double best = 0.0;
        for (const SideLine& t : targets) {
          // The absolute value lets an edge run against the axis direction.
          if (!(std::abs(dot(e, t.d)) >= SIDE_SNAP_PARALLEL)) continue;
          const double error = std::max(std::abs(dot(p0, t.n) - t.o), std::abs(dot(p1, t.n) - t.o));
          if (!(error < SIDE_SNAP_DISTANCE)) continue;
          const double along = dot({mid[0] - t.a[0], mid[1] - t.a[1]}, t.d);
          // The midpoint may overshoot either axis end by less than one width: for length 10 and
          // width 1, along must lie strictly between -1 and 11.
          if (!(-t.width < along && along < t.length + t.width)) continue;
          if (!model.snapped || error < best) {
            model = {t.n, t.o, true};
            best = error;
          }
        }
      }
    }
    // A zero-length edge keeps a null line: any snapped neighbour takes its vertex.
  }

  Contour out = p;
  for (std::size_t k = 0; k < count; ++k) {
    const EdgeLine& prev = models[(k + count - 1) % count];
    const EdgeLine& next = models[k];
    if (!prev.snapped && !next.snapped) continue;
    const Point2& q = p[k];
    Point2 proposed;
    // Cramer's rule. Normals (0, 1) and (-1, 0) with offsets -0.5 and -10.5 give det 1 and the
    // point (10.5, -0.5).
    const double det = cross(prev.normal, next.normal);
    if (std::abs(det) > SIDE_SNAP_CROSS) {
      proposed = {(prev.offset * next.normal[1] - next.offset * prev.normal[1]) / det,
                  (prev.normal[0] * next.offset - next.normal[0] * prev.offset) / det};
    } else {
      // At least one of the two is snapped here, so the null line of a zero-length edge is never
      // projected onto.
      const EdgeLine& onto = prev.snapped ? prev : next;
      const double shift = onto.offset - dot(q, onto.normal);
      proposed = {q[0] + onto.normal[0] * shift, q[1] + onto.normal[1] * shift};
    }
    // Lines crossing at a shallow angle can meet far from q, so a distant proposal is dropped and
    // the vertex keeps its place.
    if (std::hypot(proposed[0] - q[0], proposed[1] - q[1]) < SIDE_SNAP_MAX_MOVE) out[k] = proposed;
  }
  return out;
}

}  // namespace side_planes

Polygon normalize_straight_boundaries(const Polygon& poly, const std::vector<PrimitiveRecord>& records) {
  if (poly.geom_type() != "Polygon" || poly.is_empty())
    throw GeometryError(MODULE, "Outline to snap is not a single non-empty polygon");
  checks::finite(poly, MODULE, "The outline");
  for (std::size_t i = 0; i < records.size(); ++i) {
    const PrimitiveRecord& r = records[i];
    if (r.type != "line") continue;
    const std::string name = "Record " + std::to_string(i);
    checks::finite(r.start, MODULE, name + "'s start");
    checks::finite(r.end, MODULE, name + "'s end");
    checks::finite(r.width, MODULE, name + "'s width");
  }
  const std::vector<side_planes::SideLine> targets = side_planes::side_lines(records);
  const Contour exterior = side_planes::ring(poly.exterior(), targets);
  std::vector<Contour> holes;
  for (const Contour& h : poly.interiors()) holes.push_back(side_planes::ring(h, targets));
  const Polygon result = Polygon::from_rings(exterior, holes).simplify(SIDE_SNAP_SIMPLIFY, true);
  // Rings are fitted independently, so a hole and the exterior can land on one line; validity is
  // therefore tested afterwards.
  if (!result.is_valid() || result.is_empty() ||
      poly.boundary().hausdorff_distance(result.boundary()) > SIDE_SNAP_TOLERANCE)
    throw GeometryError(MODULE, SIDE_PLANE_FIT_FAILED);
  return result;
}

}  // namespace wexbay
