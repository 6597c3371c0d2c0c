// The Solid's hull, trims by a plane and affine maps.
#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/solid_impl.hpp"

namespace wexbay {
using namespace solid_impl;

namespace {

// Exact sine and cosine at multiples of 90 degrees.
std::pair<double, double> sin_cos_degrees(double deg) {
  double r = std::fmod(deg, 360.0);
  if (r < 0) r += 360.0;
  if (r == 0.0) return {0.0, 1.0};
  if (r == 90.0) return {1.0, 0.0};
  if (r == 180.0) return {0.0, -1.0};
  if (r == 270.0) return {-1.0, 0.0};
  const double rad = r * (M_PI / 180.0);
  return {std::sin(rad), std::cos(rad)};
}

using Mat3 = std::array<std::array<double, 3>, 3>;

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return c;
}

// The kernel's trim of a valid body: closed by construction; by position only the faces the cut
// made (and the cap) can be at fault, and they are judged against every face. An edge in the
// plane between kept faces is first taken as touching the plane from above, then as a concave
// crease the cap meets from both sides, then each such edge by its own angle; a large cap by
// Delaunay first, then by ear clipping, and last any cap by Delaunay; a cap crossed by a corner
// of the body lying on the plane inside it is split there. Nothing when the body is not known
// to be valid, or no result passes the check.
std::optional<Body> kernel_trim(const Body& body, const Vec3& normal, double offset) {
  if (!body.clean) return std::nullopt;
  const Mesh input = surface_to_mesh(body.sm);
  Mesh first;  // the first result closed by index, for mending
  // Creases in the plane all touching, then all apart, then each by its own angle (a plane
  // along a grid's edges meets convex and concave creases at once); last, a small cap by
  // Delaunay too (ear clipping was seen to fold the small cap of a self-overlapping sweep's cut,
  // where cut points of nearly coincident faces lie 6e-10 apart).
  using kernel::CapTriangles;
  using kernel::Creases;
  const std::pair<Creases, CapTriangles> ways[] = {
      {Creases::Touching, CapTriangles::DelaunayWhenLarge}, {Creases::Apart, CapTriangles::DelaunayWhenLarge},
      {Creases::Touching, CapTriangles::EarClipping},       {Creases::Apart, CapTriangles::EarClipping},
      {Creases::ByAngle, CapTriangles::DelaunayWhenLarge},  {Creases::ByAngle, CapTriangles::EarClipping},
      {Creases::ByAngle, CapTriangles::Delaunay}};
  for (const auto& [creases, caps] : ways) {
    std::vector<char> marks;
    Mesh res;
    try {
      res = kernel::trim_by_plane(input, normal, offset, marks, creases, caps);
    } catch (const GeometryError&) {
      continue;
    }
    if (res.faces.empty()) return Body();
    if (!solid_detail::marked_geometry_defect(res, marks).empty()) {
      // A corner of the body on the plane inside the cap (a valley reaching down to it): the
      // cap is split there, and the two fans meet in that point.
      Mesh split = res;
      std::vector<char> split_marks = marks;
      if (!solid_detail::split_at_touching_points(split, split_marks) || !solid_detail::marked_geometry_defect(split, split_marks).empty()) {
        if (first.faces.empty()) first = std::move(res);
        continue;
      }
      res = std::move(split);
    }
    SM sm;
    // Bodies touching where the plane cuts them share those points: one vertex per fan again.
    if (build_surface(res.vertices, res.faces, true, sm) != SolidStatus::NoError) continue;
    return finish_body(std::move(sm), true);
  }
  // Cut points rounded through a neighbouring sliver (fans of nearly coplanar faces): mended as
  // rounded soups are, when that keeps the volume.
  if (!first.faces.empty()) {
    try {
      const double want = kernel::volume(first);
      Body mended = mended_body(first);
      if (std::fabs(signed_volume(mended.sm) - want) <= 1e-10 * std::fabs(kernel::volume(input))) return mended;
    } catch (const GeometryError&) {
    }
  }
  return std::nullopt;
}

// A cut the kernel cannot make validly (walls of two sheets of a body nearly in one plane, whose
// cut points, each rounded, cross in the cap) is the intersection with the kept part of a box
// around the body, cut on exact constructions by the winding number.
std::optional<Body> trim_by_winding(const Body& body, const Vec3& normal, double offset) {
  const Mesh input = surface_to_mesh(body.sm);
  Vec3 lo = input.vertices[0], hi = lo;
  for (const Vec3& p : input.vertices)
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  // Far enough that no face of the box meets the body.
  const double grow = std::max({1.0, hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  Mesh box;
  for (int i = 0; i < 8; ++i)
    box.vertices.push_back({i & 1 ? hi[0] + grow : lo[0] - grow, i & 2 ? hi[1] + grow : lo[1] - grow, i & 4 ? hi[2] + grow : lo[2] - grow});
  box.faces = {{0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3}, {0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}};
  try {
    const Mesh half = kernel::trim_by_plane(box, normal, offset);
    if (half.faces.empty()) return std::nullopt;
    return boolean_by_winding(input, half, BoolOp::Intersection);
  } catch (const GeometryError&) {
    return std::nullopt;
  }
}

}  // namespace

Solid Solid::hull(const std::vector<Vec3>& points) {
  check_range(points);
  std::vector<Point> pts;
  pts.reserve(points.size());
  for (const Vec3& p : points) pts.emplace_back(p[0], p[1], p[2]);
  // Exact test for a full-dimensional set: four points not in one plane.
  std::size_t i1 = 1, i2, i3;
  while (i1 < pts.size() && pts[i1] == pts[0]) ++i1;
  for (i2 = i1 + 1; i2 < pts.size() && CGAL::collinear(pts[0], pts[i1], pts[i2]); ++i2) {
  }
  for (i3 = i2 + 1; i3 < pts.size() && CGAL::coplanar(pts[0], pts[i1], pts[i2], pts[i3]); ++i3) {
  }
  if (i3 >= pts.size()) return Solid();
  const Mesh m = solid_detail::convex_hull_mesh(points);
  SM sm;
  if (m.faces.empty() || build_surface(m.vertices, m.faces, false, sm) != SolidStatus::NoError)
    throw GeometryLibraryError("solid", "Convex hull did not give a closed surface");
  return Solid(wrap(std::move(sm), true));
}

Solid Solid::trim_by_plane(const Vec3& normal, double offset) const {
  if (!std::isfinite(normal[0]) || !std::isfinite(normal[1]) || !std::isfinite(normal[2]) || !std::isfinite(offset))
    throw GeometryError("solid", "Trim plane is not finite");
  if (normal[0] == 0 && normal[1] == 0 && normal[2] == 0) throw GeometryError("solid", "Trim plane has no normal");
  if (is_empty()) return *this;
  // CGAL's clip keeps the negative side, so the plane is handed over reversed.
  K::Plane_3 plane(-normal[0], -normal[1], -normal[2], offset);
  // Exact answers when no vertex lies strictly on one side.
  bool kept_side = false, cut_side = false;
  for (VI v : impl_->sm.vertices()) {
    const CGAL::Oriented_side side = plane.oriented_side(impl_->sm.point(v));
    kept_side = kept_side || side == CGAL::ON_NEGATIVE_SIDE;
    cut_side = cut_side || side == CGAL::ON_POSITIVE_SIDE;
  }
  if (!cut_side) return *this;
  if (!kept_side) return Solid();
  if (const CgalPath* path = cgal_path()) {
    Body cut = path->trim(*impl_, normal, offset);
    return cut.sm.is_empty() ? Solid() : Solid(wrap(std::move(cut)));
  }
  if (std::optional<Body> cut = kernel_trim(*impl_, normal, offset)) return cut->sm.is_empty() ? Solid() : Solid(wrap(std::move(*cut)));
  if (impl_->clean)
    if (std::optional<Body> cut = trim_by_winding(*impl_, normal, offset)) return cut->sm.is_empty() ? Solid() : Solid(wrap(std::move(*cut)));
  solid_detail::note_cgal_use(solid_detail::CgalUse::Trim, impl_->sm.number_of_faces(), 0);
  throw GeometryError("solid", "The kernel cannot cut this solid by the plane validly");
}

Solid Solid::translate(const Vec3& offset) const {
  return transform({1, 0, 0, offset[0], 0, 1, 0, offset[1], 0, 0, 1, offset[2]});
}

Solid Solid::rotate(const Vec3& degrees_xyz) const {
  auto [sx, cx] = sin_cos_degrees(degrees_xyz[0]);
  auto [sy, cy] = sin_cos_degrees(degrees_xyz[1]);
  auto [sz, cz] = sin_cos_degrees(degrees_xyz[2]);
  const Mat3 rx{{{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}}};
  const Mat3 ry{{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}};
  const Mat3 rz{{{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}}};
  const Mat3 r = mul(rz, mul(ry, rx));
  return transform({r[0][0], r[0][1], r[0][2], 0, r[1][0], r[1][1], r[1][2], 0, r[2][0], r[2][1], r[2][2], 0});
}

Solid Solid::scale(const Vec3& f) const { return transform({f[0], 0, 0, 0, 0, f[1], 0, 0, 0, 0, f[2], 0}); }

Solid Solid::mirror(const Vec3& normal) const {
  if (!std::isfinite(normal[0]) || !std::isfinite(normal[1]) || !std::isfinite(normal[2]))
    throw GeometryError("solid", "Mirror normal is not finite");
  // Scaled first, so that neither tiny nor huge normals lose the direction in the square.
  const double big = std::max({std::fabs(normal[0]), std::fabs(normal[1]), std::fabs(normal[2])});
  if (big == 0) throw GeometryError("solid", "Mirror normal is zero");
  const Vec3 unit{normal[0] / big, normal[1] / big, normal[2] / big};
  const double len2 = dot3(unit, unit);
  std::array<double, 12> m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[4 * i + j] = (i == j ? 1.0 : 0.0) - 2.0 * unit[i] * unit[j] / len2;
  return transform(m);
}

Solid Solid::transform(const std::array<double, 12>& m) const {
  for (double x : m)
    if (!std::isfinite(x)) throw SolidStatusError(SolidStatus::NonFiniteVertex, "Transform has an entry that is not finite");
  if (is_empty()) return *this;
  const double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                     m[2] * (m[4] * m[9] - m[5] * m[8]);
  if (det == 0.0) return Solid();  // flattened to nothing
  Mesh mesh = to_mesh();
  // Whether every coordinate came out without rounding (then the exact form maps along).
  bool unrounded = true;
  for (Vec3& p : mesh.vertices) {
    const Vec3 q = p;
    for (int i = 0; i < 3; ++i) {
      const double* r = &m[4 * i];
      // Terms that are zero stay out of the sum, so axis-aligned maps stay exact.
      double s = r[3];
      for (int j = 0; j < 3; ++j)
        if (r[j] != 0.0) {
          const double prod = r[j] * q[j];
          const double sum = s + prod;
          // Error-free transformations: the product's and the sum's rounding errors.
          const double bp = sum - s;
          unrounded = unrounded && std::fma(r[j], q[j], -prod) == 0.0 && (s - (sum - bp)) + (prod - bp) == 0.0;
          s = sum;
        }
      p[i] = s;
    }
  }
  if (det < 0)
    for (Face& f : mesh.faces) std::swap(f[1], f[2]);
  check_range(mesh.vertices);
  SM sm;
  SolidStatus status = build_surface(mesh.vertices, mesh.faces, false, sm);
  if (status != SolidStatus::NoError) throw GeometryLibraryError("solid", std::string("Transform broke the surface: ") + status_name(status));
  // Translations, axis scalings and reflections, quarter turns: one non-zero per row and column.
  bool axis_map = true;
  for (int i = 0; i < 3; ++i) {
    int row = 0, col = 0;
    for (int j = 0; j < 3; ++j) {
      row += m[4 * i + j] != 0.0;
      col += m[4 * j + i] != 0.0;
    }
    axis_map = axis_map && row == 1 && col == 1;
  }
  bool clean = impl_->clean;
  if (clean) {
    // Rounding can put a point on the segment between two others; a general map can also fold
    // thin features through one another, and so can a translation that rounds (a vertex a unit
    // from another body's face can round through it). The rounded surface is then mended.
    bool bad = has_zero_area_face(sm) && !flip_degenerate_faces(sm);
    if (!bad && (!axis_map || !unrounded)) bad = !solid_detail::geometry_defect(surface_to_mesh(sm), nullptr).empty();
    if (bad) {
      // Mended as rounded soups are (points closer than the rounding merged), which keeps the
      // surface on the doubles that solids built in the new frame use too.
      try {
        return Solid(wrap(mended_body(mesh)));
      } catch (const GeometryError&) {  // our own refusal of the mended surface included
        if (const CgalPath* path = cgal_path()) return Solid(wrap(path->transform(*impl_, m)));
        solid_detail::note_cgal_use(solid_detail::CgalUse::Exact, impl_->sm.number_of_faces(), 0);
        throw GeometryError("solid", "Transform folds the surface where it rounds, and mending does not give a valid solid");
      }
    }
  }
  return Solid(wrap(finish_body(std::move(sm), clean)));
}

}  // namespace wexbay
