/*
 * Converts points between space and the flat band by way of cylindrical coordinates about the base
 * surface's axis. along finds (s, a, h), to_flat turns s into a radius measured from r0, and to_3d
 * undoes both steps. The constructor calls to_3d itself to find the handedness, so the frame, r0
 * and the cone terms must be set before that call.
 */
#include "work/curved/annulus.hpp"

#include <cmath>

namespace wexbay::curved {

Annulus::Annulus(SurfacePtr base_, double middle_) : base(std::move(base_)), middle(middle_) {
  if (!base || !std::isfinite(middle))
    throw GeometryError("curved", "A ring band needs a surface and a finite middle line.");
  side = base->side;
  origin = base->origin;
  axis = base->axis;
  e1 = base->e1;
  e2 = base->e2;
  if (const auto* cylinder = dynamic_cast<const Cylinder*>(base.get())) {
    radius_ = cylinder->radius;
    r0 = radius_;
  } else {
    // The reference cast throws std::bad_cast for a base that is neither a cylinder nor a cone.
    const auto& cone = dynamic_cast<const Cone&>(*base);
    cylinder_ = false;
    c_ = cone.c;
    s_ = cone.s;
    // On a 30-degree cone a middle of 20 gives r0 = 20 * 0.5 = 10.
    r0 = middle * s_;
  }
  // The sign of the numeric Jacobian of to_3d on the middle line at angle 0.
  const double step = 0.0001;
  // One base point and one step along each flat axis. The differences stay undivided by step,
  // since only the sign of the determinant is used.
  const Points p = to_3d({{r0, 0.0, 0.0}, {r0 + step, 0.0, 0.0}, {r0, step, 0.0}, {r0, 0.0, step}});
  double j[3][3];
  for (int k = 0; k < 3; ++k)
    for (int row = 0; row < 3; ++row) j[row][k] = p[k + 1][row] - p[0][row];
  const double det = j[0][0] * (j[1][1] * j[2][2] - j[1][2] * j[2][1]) -
                     j[0][1] * (j[1][0] * j[2][2] - j[1][2] * j[2][0]) +
                     j[0][2] * (j[1][0] * j[2][1] - j[1][1] * j[2][0]);
  hand_ = det > 0.0 ? 1 : -1;
}

BandCoordinates Annulus::along(const Points& points) const {
  BandCoordinates out;
  const std::size_t n = points.size();
  out.s.resize(n);
  out.a.resize(n);
  out.h.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 d{points[i][0] - origin[0], points[i][1] - origin[1], points[i][2] - origin[2]};
    const double z = d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2];
    const double x = d[0] * e1[0] + d[1] * e1[1] + d[2] * e1[2];
    const double y = d[0] * e2[0] + d[1] * e2[1] + d[2] * e2[2];
    const double r = std::sqrt(x * x + y * y);
    out.a[i] = std::atan2(y, x);
    if (cylinder_) {
      out.s[i] = z;
      out.h[i] = side * (r - radius_);
    } else {
      // Turns (z, r) by the half angle. On a 30-degree cone z = 17.32 and r = 10 give s = 15 + 5 =
      // 20 and h = 8.66 - 8.66 = 0.
      out.s[i] = z * c_ + r * s_;
      out.h[i] = side * (r * c_ - z * s_);
    }
  }
  return out;
}

Flat Annulus::to_flat(const Points& points) const {
  const BandCoordinates b = along(points);
  Flat out(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    // to_3d can undo this only while rho is positive, that is for s above middle - r0, because it
    // reads rho back as a length.
    const double rho = r0 + (b.s[i] - middle);
    out[i] = {rho * std::cos(b.a[i]), rho * std::sin(b.a[i]), b.h[i]};
  }
  return out;
}

Points Annulus::to_3d(const Flat& flat) const {
  Points out(flat.size());
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const double rho = std::sqrt(flat[i][0] * flat[i][0] + flat[i][1] * flat[i][1]);
    const double a = std::atan2(flat[i][1], flat[i][0]);
    const double s = rho - r0 + middle;
    // Multiplying by side a second time cancels the sign along gave h, which holds for a side of 1
    // or -1.
    const double h = side * flat[i][2];
    const double z = cylinder_ ? s : s * c_ - h * s_;
    const double r = cylinder_ ? radius_ + h : s * s_ + h * c_;
    const double rc = r * std::cos(a);
    const double rs = r * std::sin(a);
    for (int k = 0; k < 3; ++k) out[i][k] = origin[k] + z * axis[k] + rc * e1[k] + rs * e2[k];
  }
  return out;
}

}  // namespace wexbay::curved
