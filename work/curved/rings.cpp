/*
 * Answers two questions in unrolled coordinates: whether a shape comes close to the edges where
 * the surface was cut open, and which flat annulus covers a ring of faces. The band is found by
 * measuring the ring's vertices along the surface, widening that range by a margin, clipping it to
 * the face and turning both ends into radii. Arguments are checked before any measuring, and
 * unusable ones throw. The two public functions share no state and can be called in either order.
 */
#include "work/curved/rings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wexbay::curved {

namespace {

// More points than this on a circle means a band far larger than any printable model.
constexpr double MAX_RING_POINTS = 10000000.0;

// Exterior vertices of every part; all coordinates of a part without an exterior.
std::vector<Point2> exterior_vertices(const Polygon& shape) {
  std::vector<Point2> out;
  const std::vector<Polygon> parts = shape.is_multipart() ? shape.geoms() : std::vector<Polygon>{shape};
  for (const Polygon& part : parts) {
    if (part.is_empty()) continue;
    if (part.geom_type() == "Polygon") {
      const Contour ring = part.exterior();
      out.insert(out.end(), ring.begin(), ring.end());
    } else if (part.is_multipart()) {
      // Collections may be nested, so the function calls itself until it reaches single parts.
      const std::vector<Point2> inner = exterior_vertices(part);
      out.insert(out.end(), inner.begin(), inner.end());
    } else {
      const std::vector<Point2> coords = part.coords();
      out.insert(out.end(), coords.begin(), coords.end());
    }
  }
  return out;
}

std::vector<double> polar_angles(const std::vector<Point2>& points) {
  std::vector<double> out;
  out.reserve(points.size());
  // Angles run from -pi to pi and jump on the negative x axis, so their extremes describe a shape
  // that does not straddle that axis.
  for (const Point2& p : points) out.push_back(std::atan2(p[1], p[0]));
  return out;
}

Contour circle(double r, long n) {
  Contour out;
  out.reserve(static_cast<std::size_t>(n));
  // The first point is not repeated at the end: n = 4 gives 0, 90, 180 and 270 degrees. Each angle
  // comes from k directly, so rounding does not build up.
  for (long k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) * TAU / static_cast<double>(n);
    out.push_back({r * std::cos(t), r * std::sin(t)});
  }
  return out;
}

bool finite(const Vec3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

}  // namespace

bool crosses_seam(const FlatMap& surface, const Polygon& shape, const Polygon& window, double slack) {
  if (!std::isfinite(slack) || slack < 0.0)
    throw GeometryError("curved", "The seam slack must be a finite distance, not negative.");
  if (shape.is_empty() || window.is_empty()) return false;
  if (surface.kind() == Cylinder::KIND) {
    const Bounds a = shape.bounds();
    const Bounds w = window.bounds();
    // One direction alone matters, and touching the limit counts: with a window from 0 to 30 and
    // slack 0.5, a shape starting at 0.5 or ending at 29.5 crosses.
    return a[0] <= w[0] + slack || a[2] >= w[2] - slack;
  }
  if (window.geom_type() != "Polygon")
    throw GeometryError("curved", "A cone's unrolled face must be a single polygon.");
  const std::vector<double> a = polar_angles(exterior_vertices(shape));
  const Contour w_ring = window.exterior();
  const std::vector<double> w = polar_angles(w_ring);
  if (a.empty() || w.empty()) return false;
  // The slack becomes the angle it subtends at the window's innermost radius.
  double rho = std::numeric_limits<double>::infinity();
  // The smallest radius gives the largest angle, so the test leans towards reporting a crossing:
  // slack 0.5 at radius 10 is 0.05 radians, which spans 1.0 at radius 20.
  for (const Point2& p : w_ring) rho = std::min(rho, std::hypot(p[0], p[1]));
  // A window that reaches the apex has radius 0, and the floor avoids dividing by it.
  rho = std::max(rho, 1e-09);
  const double turn = slack / rho;
  return *std::min_element(a.begin(), a.end()) <= *std::min_element(w.begin(), w.end()) + turn ||
         *std::max_element(a.begin(), a.end()) >= *std::max_element(w.begin(), w.end()) - turn;
}

RingBand ring_annulus(const SurfacePtr& surface, const Mesh& mesh, const std::vector<std::int64_t>& ring,
                      const Points& region, double margin) {
  if (!surface) throw GeometryError("curved", "A ring band needs a surface.");
  if (!std::isfinite(margin) || margin < 0.0)
    throw GeometryError("curved", "A ring band's margin must be a finite distance, not negative.");
  if (ring.empty()) throw GeometryError("curved", "A ring needs at least one face.");
  if (region.empty() || region.size() % 3 != 0)
    throw GeometryError("curved", "A ring's face needs triangle corners in threes.");
  for (const Vec3& p : region)
    if (!finite(p)) throw GeometryError("curved", "Triangle corners must be finite numbers.");
  const auto face_count = static_cast<std::int64_t>(mesh.faces.size());
  const auto vertex_count = static_cast<std::int64_t>(mesh.vertices.size());
  std::vector<std::int64_t> used;
  used.reserve(ring.size() * 3);
  for (std::int64_t f : ring) {
    // Indices are signed, so negative ones must be caught before the cast to an unsigned type.
    if (f < 0 || f >= face_count) throw IndexError("curved", "A ring names a face the mesh does not have.");
    for (std::int64_t v : mesh.faces[static_cast<std::size_t>(f)]) {
      if (v < 0 || v >= vertex_count) throw IndexError("curved", "A mesh face names a vertex the mesh does not have.");
      used.push_back(v);
    }
  }
  // std::unique removes neighbouring duplicates only, so the vertices shared between faces must be
  // sorted together first.
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  Points ring_points;
  ring_points.reserve(used.size());
  for (std::int64_t v : used) {
    const Vec3& p = mesh.vertices[static_cast<std::size_t>(v)];
    if (!finite(p)) throw GeometryError("curved", "Mesh vertices must be finite numbers.");
    ring_points.push_back(p);
  }

  // This first annulus serves only to measure, as the real middle is not known until the ring's
  // range is. Its values are later compared with those of the second, so `s` must not depend on
  // the middle.
  const std::vector<double> s_ring = Annulus(surface, 0.0).along(ring_points).s;
  const double lo = *std::min_element(s_ring.begin(), s_ring.end());
  const double hi = *std::max_element(s_ring.begin(), s_ring.end());
  auto ann = std::make_shared<const Annulus>(surface, (lo + hi) / 2);
  const std::vector<double> s_face = ann->along(region).s;
  const double face_lo = *std::min_element(s_face.begin(), s_face.end());
  const double face_hi = *std::max_element(s_face.begin(), s_face.end());

  // The margin never exceeds the ring's own extent. A ring from 10 to 12 with margin 0.5 asks for
  // 9.5 to 12.5, and a face ending at 12.2 cuts that to 12.2.
  const double m = std::min(margin, hi - lo);
  const double inner = std::max(lo - m, face_lo);
  const double outer = std::min(hi + m, face_hi);
  // `r0` is the radius that belongs to the middle, so an offset along the surface carries over as
  // the same offset in radius.
  const double r_in = ann->r0 + (inner - ann->middle);
  const double r_out = ann->r0 + (outer - ann->middle);
  if (r_in <= 0.0) throw Problem(RING_AT_POINT_TEXT);
  if (!(r_out > r_in)) throw GeometryError("curved", "A ring's band has no width: the ring lies outside its face.");
  const double count = TAU * r_out / RING_POINT_SPACING;
  // This must come before the cast, since a double too large for a long has no defined result; the
  // negated form stops NaN as well.
  if (!(count <= MAX_RING_POINTS)) throw GeometryError("curved", "A ring's band is too large to draw.");
  // Both circles get the count worked out for the outer one, so points on the inner circle lie
  // closer together.
  const long n = std::max(RING_MIN_POINTS, static_cast<long>(count));

  RingBand out;
  out.ann = ann;
  out.band = Polygon::from_rings(circle(r_out, n), {circle(r_in, n)});
  const std::optional<double> scale = surface->scale();
  // Where the surface has a scale, the reach is the smaller of it and the inner radius.
  out.reach = scale ? std::min(r_in, *scale) : r_in;
  return out;
}

}  // namespace wexbay::curved
