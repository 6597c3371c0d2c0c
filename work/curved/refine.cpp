/*
 * Improves a cylinder or cone estimate until it lies on the corners of its face region, and
 * separately refuses a surface that lies too far from them. Refinement starts with linear fits
 * that hold the axis, then polishes all parameters, and both stages share one mask of kept
 * corners. After a fit the heights of all corners decide the next mask, so a corner dropped
 * earlier can return. The refinement hands back its best surface without judging it; fit_error
 * makes that judgement, over every corner of the region.
 */
#include "work/curved/refine.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "engine/geometry/mesh_ops.hpp"
#include "work/curved/lstsq.hpp"

namespace wexbay::curved {

namespace {

using Mask = std::vector<char>;

// Counts entries equal to 1, so a mask must hold nothing but 0 and 1 to agree with the plain truth
// tests elsewhere.
std::size_t count(const Mask& m) { return static_cast<std::size_t>(std::count(m.begin(), m.end(), 1)); }

// Root mean square height off `s` of the selected corners.
double misfit(const Surface& s, const Points& corners, const Mask& sel) {
  Points chosen;
  for (std::size_t i = 0; i < corners.size(); ++i)
    if (sel[i]) chosen.push_back(corners[i]);
  const Flat f = s.to_flat(chosen);
  std::vector<double> squares(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) squares[i] = f[i][2] * f[i][2];
  return std::sqrt(pairwise_sum(squares.data(), squares.size()) / static_cast<double>(squares.size()));
}

// Heights off the face signed by the side; a corner counts as tight above -tolerance.
Mask tight_mask(const std::vector<double>& out, double tolerance) {
  Mask tight(out.size());
  // The test is one-sided: a corner far outside the surface stays tight and only those inside it
  // are dropped. A NaN height compares false and is dropped too.
  for (std::size_t i = 0; i < out.size(); ++i) tight[i] = out[i] > -tolerance ? 1 : 0;
  return tight;
}

// The largest extent along one coordinate axis, not the diagonal. It needs at least one corner,
// which region_corners guarantees.
double greatest_range(const Points& corners) {
  double range = 0.0;
  for (int k = 0; k < 3; ++k) {
    const auto [lo, hi] = std::minmax_element(corners.begin(), corners.end(),
                                              [k](const Vec3& a, const Vec3& b) { return a[k] < b[k]; });
    range = std::max(range, (*hi)[k] - (*lo)[k]);
  }
  return range;
}

// One linear re-fit of a cylinder over the kept corners, axis held; `out` gets every corner's
// distance from the axis minus the radius.
SurfacePtr refit_cylinder(const Cylinder& cyl, const std::vector<std::array<double, 2>>& q, const Mask& keep,
                          std::vector<double>& out) {
  const auto rows = static_cast<Eigen::Index>(count(keep));
  Eigen::MatrixXd a(rows, 3);
  Eigen::VectorXd b(rows);
  Eigen::Index row = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (!keep[i]) continue;
    // A circle about (c1, c2) satisfies x^2 + y^2 = 2*c1*x + 2*c2*y + t with t = r^2 - c1^2 -
    // c2^2, which is linear in c1, c2 and t. For radius 5 about (1, 2), t is 20, and the point (6,
    // 2) gives 40 = 12 + 8 + 20.
    a(row, 0) = 2 * q[i][0];
    a(row, 1) = 2 * q[i][1];
    a(row, 2) = 1.0;
    b(row) = q[i][0] * q[i][0] + q[i][1] * q[i][1];
    ++row;
  }
  const Eigen::VectorXd x = lstsq(a, b);
  const double c1 = x(0), c2 = x(1);
  const double radius = std::sqrt(x(2) + c1 * c1 + c2 * c2);
  // The centre is rebuilt from the two cross directions alone, so the new origin has no component
  // along the axis.
  const Vec3 origin{c1 * cyl.e1[0] + c2 * cyl.e2[0], c1 * cyl.e1[1] + c2 * cyl.e2[1], c1 * cyl.e1[2] + c2 * cyl.e2[2]};
  auto fitted = std::make_shared<Cylinder>(origin, cyl.axis, radius, cyl.side, cyl.seam);
  for (std::size_t i = 0; i < q.size(); ++i) out[i] = std::hypot(q[i][0] - c1, q[i][1] - c2) - radius;
  return fitted;
}

}  // namespace

Points region_corners(const Mesh& mesh, const Region& faces) {
  if (faces.empty()) throw GeometryError("curved", "A face region needs at least one triangle.");
  Points corners = submesh(mesh, faces).vertices;
  for (const Vec3& p : corners)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      throw GeometryError("curved", "A face region has a corner that is not a finite point.");
  return corners;
}

SurfacePtr refined(const Surface& surface, const Mesh& mesh, const Region& faces) {
  const Points corners = region_corners(mesh, faces);
  const std::size_t k = corners.size();
  // The floor of 1 stops the tolerance shrinking below 1e-5 for small regions; a region 40 across
  // gets 4e-4.
  const double size = std::max(1.0, greatest_range(corners));
  const double tolerance = 1e-5 * size;
  // With 24 corners a fifth is 4.8, so 6 applies; with 100 corners it is 20.
  const double least = std::max(6.0, 0.2 * static_cast<double>(k));
  Mask keep(k, 1);
  std::vector<double> out(k);
  SurfacePtr current;

  // Stage 1: linear re-fits with the axis direction held.
  const auto* cylinder = dynamic_cast<const Cylinder*>(&surface);
  std::vector<std::array<double, 2>> q;  // cylinder: cross-section coordinates
  std::vector<double> angles, lengths;   // cone: angle from the axis and distance from the apex
  if (cylinder) {
    q.resize(k);
    for (std::size_t i = 0; i < k; ++i) {
      const Vec3& p = corners[i];
      // Measured from the world origin, not the estimate's, so the estimate's position and radius
      // have no influence on the linear fit.
      q[i] = {p[0] * surface.e1[0] + p[1] * surface.e1[1] + p[2] * surface.e1[2],
              p[0] * surface.e2[0] + p[1] * surface.e2[1] + p[2] * surface.e2[2]};
    }
  } else {
    angles.resize(k);
    lengths.resize(k);
    const Vec3& o = surface.origin;
    const Vec3& a = surface.axis;
    for (std::size_t i = 0; i < k; ++i) {
      const Vec3 d{corners[i][0] - o[0], corners[i][1] - o[1], corners[i][2] - o[2]};
      const double along = d[0] * a[0] + d[1] * a[1] + d[2] * a[2];
      const Vec3 w{d[0] - along * a[0], d[1] - along * a[1], d[2] - along * a[2]};
      angles[i] = std::atan2(std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]), along);
      lengths[i] = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
  }
  for (int pass = 1; pass <= 3; ++pass) {
    if (cylinder) {
      current = refit_cylinder(*cylinder, q, keep, out);
    } else {
      std::vector<double> kept;
      for (std::size_t i = 0; i < k; ++i)
        if (keep[i]) kept.push_back(angles[i]);
      const double half = pairwise_sum(kept.data(), kept.size()) / static_cast<double>(kept.size());
      current = std::make_shared<Cone>(surface.origin, surface.axis, half, surface.side, surface.seam);
      // An angle error times the distance from the apex is an arc length, comparable with the
      // tolerance: 0.001 radians at distance 10 is 0.01.
      for (std::size_t i = 0; i < k; ++i) out[i] = (angles[i] - half) * lengths[i];
    }
    const Mask tight = tight_mask(out, tolerance);
    // Leaving before `keep` changes keeps the mask that `current` was fitted to. Three corners can
    // never reach the least count of 6, so they get a single re-fit.
    if (static_cast<double>(count(tight)) < least || tight == keep) break;
    if (pass == 1) {
      std::vector<double> kept_out;
      for (std::size_t i = 0; i < k; ++i)
        if (keep[i]) kept_out.push_back(out[i]);
      // The first fit is a compromise between the true surface and corners inside it, so the outer
      // half is taken instead of a tolerance. With 12 corners at radius 5 and 12 at 4.8 the fit
      // lands near 4.9, and the half kept is the 12 at radius 5.
      const double middle = median(kept_out);
      for (std::size_t i = 0; i < k; ++i) keep[i] = out[i] >= middle ? 1 : 0;
    } else {
      keep = tight;
    }
  }

  // Stage 2: robust polishing, each result kept only when it fits the kept corners better.
  for (int pass = 1; pass <= 3; ++pass) {
    Points kept;
    for (std::size_t i = 0; i < k; ++i)
      if (keep[i]) kept.push_back(corners[i]);
    SurfacePtr better;
    try {
      better = _polished(*current, kept, tolerance);
    } catch (const std::exception&) {
      // Any failure of a polish leaves the surface in hand: the misfit guard would reject it.
      return current;
    }
    // Both misfits use the same mask, or they could not be compared. The negated form also stops
    // on NaN.
    if (!(misfit(*better, corners, keep) < misfit(*current, corners, keep))) break;
    current = better;
    const Flat f = current->to_flat(corners);
    for (std::size_t i = 0; i < k; ++i) out[i] = f[i][2];
    const Mask tight = tight_mask(out, tolerance);
    if (static_cast<double>(count(tight)) < least || tight == keep) break;
    keep = tight;
  }
  return current;
}

double fit_error(const Surface& surface, const Mesh& mesh, const Region& faces) {
  const Points corners = region_corners(mesh, faces);
  double error = 0.0;
  for (const Vec3& row : surface.to_flat(corners)) {
    const double h = std::fabs(row[2]);
    // NaN compares false, so without its own test a NaN height would be passed over and the
    // surface accepted.
    if (std::isnan(h) || h > error) error = h;
    if (std::isnan(error)) break;
  }
  // A region 40 across allows 0.08; one 0.3 across would allow 0.0006 and is given 0.001.
  const double limit = std::max(0.002 * greatest_range(corners), 0.001);
  // A non-finite error (a degenerate surface) is refused like a poor fit.
  if (!(error <= limit)) throw Problem(fit_error_text(error));
  return error;
}

}  // namespace wexbay::curved
