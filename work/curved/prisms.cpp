/*
 * Builds straight solids from flat outlines and recognises solids that already are such
 * extrusions. The test reads a solid's triangles, picks out the level tops, rejects a foot off z =
 * 0 and compares the area under the tops with the whole shadow before it cleans the outline. That
 * outline and the top height then go back through the builder, starting at z = 0. A solid that
 * fails a test gives an empty optional, while the builder throws for heights that are not finite.
 */
#include "work/curved/prisms.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/solids/jewel_base.hpp"

namespace wexbay::curved {
namespace {

// Opens one level only: a multipart nested inside a collection stays one entry, which the loops
// that ask for "Polygon" pass over.
std::vector<Polygon> parts_of(const Polygon& shape) {
  if (shape.is_multipart()) return shape.geoms();
  return {shape};
}

// The modulo joins the last point to the first; a ring that already repeats its first point just
// gains an edge of length zero.
double ring_length(const Contour& ring) {
  double sum = 0.0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point2& a = ring[i];
    const Point2& b = ring[(i + 1) % ring.size()];
    sum += std::hypot(b[0] - a[0], b[1] - a[1]);
  }
  return sum;
}

// More than 0.1 percent apart, measured against the shape's area.
bool areas_differ(double area, double shape_area) {
  // The floor keeps the limit above zero for a shape without area; a shape of 25 may differ by
  // 0.025.
  return std::abs(area - shape_area) > 0.001 * std::max(shape_area, 1e-09);
}

Polygon projection(const Vec3& a, const Vec3& b, const Vec3& c) {
  return Polygon::from_rings({{a[0], a[1]}, {b[0], b[1]}, {c[0], c[1]}});
}

}  // namespace

Solid prism(const Polygon& polygon, double low, double high) {
  if (!std::isfinite(low) || !std::isfinite(high))
    throw GeometryError("curved", "A prism needs finite heights.");
  std::vector<Contour> contours;
  for (const Polygon& part : parts_of(polygon)) {
    if (part.geom_type() != "Polygon" || part.is_empty()) continue;
    contours.push_back(part.exterior());
    for (Contour& hole : part.interiors()) contours.push_back(std::move(hole));
  }
  const Region region(contours, FillRule::EvenOdd);
  // The extrusion starts at z = 0, so heights -0.7 to 0 give a solid 0.7 high that is moved down
  // by 0.7.
  return Solid::extrude(region, high - low).translate({0.0, 0.0, low});
}

Polygon footprint(const Solid& m) {
  const Region shade = shadow(m);
  if (shade.empty()) return Polygon();
  std::vector<Polygon> kept;
  for (const Polygon& piece : parts_of(shade.to_polygon())) {
    Polygon valid = piece.make_valid();
    if (valid.area() > 0.0) kept.push_back(std::move(valid));
  }
  if (kept.empty()) return Polygon();
  return Polygon::unary_union(kept).make_valid();
}

Polygon without_slivers(const Polygon& shape, double width) {
  std::vector<Polygon> kept;
  for (const Polygon& part : parts_of(shape)) {
    if (part.geom_type() != "Polygon" || part.is_empty()) continue;
    if (2.0 * part.area() < width * part.length()) continue;
    std::vector<Contour> holes;
    for (Contour& hole : part.interiors())
      if (2.0 * std::abs(signed_ring_area(hole)) >= width * ring_length(hole)) holes.push_back(std::move(hole));
    kept.push_back(Polygon::from_rings(part.exterior(), holes));
  }
  if (kept.empty()) return Polygon();
  return Polygon::unary_union(kept);
}

std::optional<std::pair<Polygon, double>> prism_outline(const Solid& m, double tolerance, bool polar) {
  const Mesh mesh = m.to_mesh();
  if (mesh.faces.empty()) return std::nullopt;
  const auto& v = mesh.vertices;
  const std::size_t count = mesh.faces.size();
  std::vector<Vec3> unit(count);
  std::vector<double> size(count);
  std::vector<char> usable(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Face& f = mesh.faces[i];
    const Vec3 &a = v[f[0]], &b = v[f[1]], &c = v[f[2]];
    const Vec3 e{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3 g{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Vec3 n{e[1] * g[2] - e[2] * g[1], e[2] * g[0] - e[0] * g[2], e[0] * g[1] - e[1] * g[0]};
    // The cross product's length is twice the triangle's area: legs of 5 and 5 give 25 for an area
    // of 12.5.
    size[i] = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    usable[i] = size[i] > 1e-12;
    if (usable[i]) unit[i] = {n[0] / size[i], n[1] / size[i], n[2] / size[i]};
  }
  if (polar) {
    // Triangles on a circle about the origin are the walls of a polar plane's arcs.
    double largest = 0.0;
    for (const Face& f : mesh.faces)
      for (auto k : f) largest = std::max(largest, std::hypot(v[k][0], v[k][1]));
    const double limit = 1e-07 * std::max(1.0, largest);
    for (std::size_t i = 0; i < count; ++i) {
      double lo = INFINITY, hi = -INFINITY;
      for (auto k : mesh.faces[i]) {
        const double rho = std::hypot(v[k][0], v[k][1]);
        lo = std::min(lo, rho), hi = std::max(hi, rho);
      }
      // For a box from (10, -2.5) to (15, 2.5) the walls at x = 10 and x = 15 drop out here, while
      // the top triangles mix distances 10.31 and 15.21 and stay.
      if (hi - lo < limit) usable[i] = 0;
    }
  }
  std::vector<std::size_t> up;
  bool foot_off = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!usable[i] || !(size[i] > 2e-06)) continue;
    const Face& f = mesh.faces[i];
    // The height test leaves a slab from z = -1 to 0 without tops, so it is refused below.
    if (unit[i][2] > 0.99 && std::max({v[f[0]][2], v[f[1]][2], v[f[2]][2]}) > 1e-09) up.push_back(i);
    // One corner off z = 0 on a downward triangle is enough to refuse, which also rules out
    // undersides higher up.
    if (unit[i][2] < -0.99)
      for (auto k : f) foot_off = foot_off || std::abs(v[k][2]) > 1e-09;
  }
  if (up.empty()) return std::nullopt;
  double top_lo = INFINITY, top_hi = -INFINITY;
  for (std::size_t i : up)
    for (auto k : mesh.faces[i]) top_lo = std::min(top_lo, v[k][2]), top_hi = std::max(top_hi, v[k][2]);
  if (top_hi - top_lo > LEVEL || foot_off) return std::nullopt;

  Polygon shape;
  if (polar) {
    std::vector<Polygon> standing;
    for (std::size_t i = 0; i < count; ++i) {
      if (!usable[i] || !(std::abs(unit[i][2]) > 1e-09)) continue;
      const Face& f = mesh.faces[i];
      standing.push_back(projection(v[f[0]], v[f[1]], v[f[2]]));
    }
    shape = Polygon::unary_union(standing).make_valid();
  } else {
    shape = footprint(m);
  }
  const double shape_area = shape.area();
  double covered = 0.0;
  // Half of `size` times the normal's z is the area of the triangle's shadow, so the sum can be
  // compared with the shape's area.
  for (std::size_t i : up) covered += 0.5 * size[i] * unit[i][2];
  if (areas_differ(covered, shape_area)) {
    if (covered > shape_area) return std::nullopt;  // tops overlap in projection
    std::vector<Polygon> tops;
    for (std::size_t i : up) {
      const Face& f = mesh.faces[i];
      tops.push_back(projection(v[f[0]], v[f[1]], v[f[2]]));
    }
    const Polygon strips = shape.difference(Polygon::unary_union(tops).make_valid()).make_valid();
    for (const Polygon& strip : parts_of(strips)) {
      const double area = strip.area();
      // Twice the area over the length is the strip's mean width: a top of 5 over a foot of 5.1
      // leaves area 1.01 and boundary 40.4, so 0.05.
      if (area > 0.0 && 2.0 * area > FOOT_LEAN * strip.length()) return std::nullopt;  // the walls lean
    }
  }
  // The area is checked again because simplifying may cut real corners: a shape of 24.75 may
  // change by 0.02475, far less than a 0.5 by 0.5 notch.
  const Polygon outline = without_slivers(shape.simplify(tolerance, true).make_valid());
  if (outline.is_empty() || areas_differ(outline.area(), shape_area)) return std::nullopt;
  return std::make_pair(outline, top_hi);
}

std::optional<Solid> as_prism(const Solid& m, double tolerance, bool polar) {
  auto found = prism_outline(m, tolerance, polar);
  if (!found) return std::nullopt;
  return prism(found->first, 0.0, found->second);
}

}  // namespace wexbay::curved
