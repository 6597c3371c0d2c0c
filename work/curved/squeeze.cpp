/*
 * Shrinks or stretches a flat layout sideways by a factor and brings points back again. A linear
 * surface scales x; otherwise the polar angle about the origin is scaled and the distance kept,
 * which bends straight lines. To undo that bending exactly, keep_outlines and keep_prisms record
 * original edges and triangles beside their warped copies, and back looks points up in them, so
 * they must be called before back. The slope_factor function separately derives a factor from the
 * surface's stretch at given heights.
 */
#include "work/curved/squeeze.hpp"

#include <algorithm>
#include <cmath>

namespace wexbay::curved {
namespace {

// Flattens multipart shapes and drops parts that are not polygons, such as stray lines or points.
std::vector<Polygon> polygon_parts(const std::vector<Polygon>& polygons) {
  std::vector<Polygon> out;
  for (const Polygon& item : polygons)
    for (Polygon& part : item.is_multipart() ? item.geoms() : std::vector<Polygon>{item})
      if (part.geom_type() == "Polygon") out.push_back(std::move(part));
  return out;
}

// (l1, l2) with l1 e + l2 g = r, by elimination with partial pivoting.
std::array<double, 2> solve2(const Point2& e, const Point2& g, const Point2& r) {
  // Columns e and g; rows x and y.
  double a00 = e[0], a01 = g[0], b0 = r[0];
  double a10 = e[1], a11 = g[1], b1 = r[1];
  // Puts the larger x or y of e on the diagonal, so a vertical e such as (0, 2) doesn't divide by
  // zero. The columns must still be independent; keep_prisms skips flat triangles for that reason.
  if (std::abs(a10) > std::abs(a00)) std::swap(a00, a10), std::swap(a01, a11), std::swap(b0, b1);
  const double m = a10 / a00;
  const double l2 = (b1 - m * b0) / (a11 - m * a01);
  return {(b0 - a01 * l2) / a00, l2};
}

}  // namespace

Squeeze::Squeeze(const FlatMap& surface, double factor) : kind(surface.kind()), f(factor) {
  // Zero must be refused because back divides by the factor.
  if (!std::isfinite(factor) || !(factor > 0.0))
    throw GeometryError("curved", "A warp factor must be a positive finite number.");
}

Point2 Squeeze::warp(const Point2& p) const {
  // Returns the point untouched, where a trip through the angle could change its last digits.
  if (f == 1.0) return p;
  if (linear()) return {p[0] * f, p[1]};
  const double rho = std::hypot(p[0], p[1]);
  // With a factor of 0.5 the point (0, 10) goes from 90 to 45 degrees and lands near (7.07, 7.07),
  // still 10 from the origin.
  const double phi = std::atan2(p[1], p[0]) * f;
  return {rho * std::cos(phi), rho * std::sin(phi)};
}

Flat Squeeze::forward(const Flat& v) const {
  Flat out(v);
  if (f == 1.0) return out;
  for (Vec3& p : out) {
    const Point2 q = warp({p[0], p[1]});
    p[0] = q[0], p[1] = q[1];
  }
  return out;
}

// Works in layers: the plain inverse first, then kept edges, then kept triangles, each overwriting
// x and y where it applies. Heights pass through unchanged.
Flat Squeeze::back(const Flat& v) const {
  Flat out(v);
  if (f == 1.0) return out;
  if (linear()) {
    for (Vec3& p : out) p[0] /= f;
    return out;
  }
  for (Vec3& p : out) {
    const double rho = std::hypot(p[0], p[1]);
    const double phi = std::atan2(p[1], p[0]) / f;
    p[0] = rho * std::cos(phi), p[1] = rho * std::sin(phi);
  }
  // A straight edge between two warped ends is no longer straight under the plain inverse. A point
  // lying on it is therefore placed at the same fraction along the original edge: halfway stays
  // halfway.
  if (segments && !segments->a.empty()) {
    const Segments& s = *segments;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Reads the warped input, not `out`, which already holds unwarped positions.
      const Point2 p{v[i][0], v[i][1]};
      double best = INFINITY, best_t = 0.0;
      std::size_t best_edge = 0;
      for (std::size_t k = 0; k < s.a.size(); ++k) {
        const Point2 d{s.b[k][0] - s.a[k][0], s.b[k][1] - s.a[k][1]};
        // The small floor avoids dividing by zero on an edge of no length, where t comes out as 0;
        // the clamp keeps the nearest point between the ends.
        const double t = std::clamp(((p[0] - s.a[k][0]) * d[0] + (p[1] - s.a[k][1]) * d[1]) /
                                        std::max(d[0] * d[0] + d[1] * d[1], 1e-30),
                                    0.0, 1.0);
        const double dist = std::hypot(p[0] - (s.a[k][0] + t * d[0]), p[1] - (s.a[k][1] + t * d[1]));
        if (dist < best) best = dist, best_t = t, best_edge = k;
      }
      if (best < snap) {
        const Point2& a0 = s.a0[best_edge];
        const Point2& b0 = s.b0[best_edge];
        out[i][0] = a0[0] + best_t * (b0[0] - a0[0]);
        out[i][1] = a0[1] + best_t * (b0[1] - a0[1]);
      }
    }
  }
  if (cells && !v.empty()) {
    const Cells& c = *cells;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const Point2 p{v[i][0], v[i][1]};
      const Polygon point = Polygon::point(p);
      std::vector<std::size_t> hits = c.tree->query(point, TreePredicate::Intersects);
      // A point just outside the triangles, by rounding for example, takes a nearest one within
      // reach. With none there, it keeps the result of the earlier layers.
      if (hits.empty()) hits = c.tree->query_nearest(point, c.reach, true);
      if (hits.empty()) continue;
      const std::size_t t = hits.front();  // the lowest index: neighbours agree on a shared edge
      const auto& w = c.tris[t];
      const auto& o = c.origs[t];
      // Finds the point's weights along two sides of the warped triangle; the same weights on the
      // original give its old place. Weights (0.5, 0) mean the middle of the first side. For a
      // point just outside, the same formula extrapolates.
      const auto l = solve2({w[1][0] - w[0][0], w[1][1] - w[0][1]}, {w[2][0] - w[0][0], w[2][1] - w[0][1]},
                            {p[0] - w[0][0], p[1] - w[0][1]});
      out[i][0] = o[0][0] + l[0] * (o[1][0] - o[0][0]) + l[1] * (o[2][0] - o[0][0]);
      out[i][1] = o[0][1] + l[0] * (o[1][1] - o[0][1]) + l[1] * (o[2][1] - o[0][1]);
    }
  }
  return out;
}

void Squeeze::keep_outlines(const std::vector<Polygon>& polygons, double snap_distance) {
  // Scaling x keeps straight lines straight, so the plain inverse is already exact and nothing
  // need be recorded.
  if (linear() || f == 1.0) return;
  Segments s;
  for (const Polygon& part : polygon_parts(polygons)) {
    std::vector<Contour> rings{part.exterior()};
    for (Contour& hole : part.interiors()) rings.push_back(std::move(hole));
    for (const Contour& ring : rings)
      for (std::size_t i = 0; ring.size() > 1 && i < ring.size(); ++i) {
        s.a0.push_back(ring[i]);
        // The remainder links the last point to the first, closing the ring.
        s.b0.push_back(ring[(i + 1) % ring.size()]);
      }
  }
  if (s.a0.empty()) return;
  for (std::size_t i = 0; i < s.a0.size(); ++i) {
    s.a.push_back(warp(s.a0[i]));
    s.b.push_back(warp(s.b0[i]));
  }
  segments = std::move(s);
  snap = snap_distance;
}

void Squeeze::keep_prisms(const std::vector<Polygon>& polygons, double reach) {
  if (linear() || f == 1.0) return;
  Cells c;
  std::vector<Polygon> shapes;
  for (const Polygon& part : polygon_parts(polygons)) {
    if (part.is_empty()) continue;
    for (const Polygon& tri : part.constrained_delaunay_triangles().geoms()) {
      const Contour ring = tri.exterior();
      if (ring.size() < 3) continue;
      const std::array<Point2, 3> o{ring[0], ring[1], ring[2]};
      // A triangle with almost no area would leave solve2 dividing by nearly zero.
      if (std::abs(signed_ring_area({o[0], o[1], o[2]})) < 1e-12) continue;
      const std::array<Point2, 3> w{warp(o[0]), warp(o[1]), warp(o[2])};
      // Shapes, tris and origs must grow together: back uses the index found in the tree to read
      // the other two.
      shapes.push_back(Polygon::from_rings({w[0], w[1], w[2]}));
      c.tris.push_back(w);
      c.origs.push_back(o);
    }
  }
  if (c.tris.empty()) return;
  c.tree = std::make_shared<const StrTree>(std::move(shapes));
  c.reach = reach;
  cells = std::move(c);
}

SlopeFactor slope_factor(const Surface& surface, const FlatXY& flat_points, double low, double high,
                         std::optional<double> limit) {
  if (!std::isfinite(low) || !std::isfinite(high) || (limit && !std::isfinite(*limit)))
    throw GeometryError("curved", "The slope factor needs finite heights and limit.");
  FlatXY at;  // empty on a cylinder, where the stretch is the same all over the face
  if (surface.kind() != Cylinder::KIND) {
    if (flat_points.empty()) throw GeometryError("curved", "The slope factor of a cone needs a feature point.");
    // The median distance from the apex stands for all features, so a few far-off points hardly
    // move it.
    std::vector<double> rho;
    rho.reserve(flat_points.size());
    for (const auto& p : flat_points) rho.push_back(std::hypot(p[0], p[1]));
    at.push_back({median(rho), 0.0});
  }
  auto k = [&](double h) { return surface.stretch(at, {h})[0]; };
  SlopeFactor out;
  // Taken at mid height: for heights 0 and 2 the stretch at 1 is used. The limit caps this factor
  // only; the stretches at low and high are reported uncapped.
  out.factor = k(0.5 * (low + high));
  if (limit) out.factor = std::min(out.factor, *limit);
  out.stretch_at_low = k(low);
  out.stretch_at_high = k(high);
  return out;
}

}  // namespace wexbay::curved
