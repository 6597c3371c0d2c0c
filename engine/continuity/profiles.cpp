/*
 * Measures the centre-line of a curved band by casting rays from a circle model's centre and
 * taking the middle of the band on each, then answers point and tangent queries on the resulting
 * closed polyline. source_profile lists the outline's edges, sorts them by the rays they can meet,
 * measures each ray and fills the unmeasured ones from their neighbours. It returns the profile
 * without touching the model, so a caller must store the angles and points there before the
 * queries can use them. Point queries go by angle, tangent queries by arc length along a polyline
 * cached in the model.
 */
#include "engine/continuity/profiles.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/continuity/checks.hpp"

namespace wexbay {

namespace {

const char* const MODULE = "continuity.profiles";

constexpr double RAY_SPACING = 0.04;
constexpr int MIN_RAYS = 180;
constexpr int MAX_RAYS = 720;
// Added to every ray angle in source_profile and taken off again in edges_by_ray, so both must use
// the same value.
constexpr double RAY_OFFSET = 0.000137;
constexpr double PARALLEL = 1e-12;
// Hits are rounded to this many decimals so that equal distances from different edges compare
// equal and collapse to one.
constexpr int HIT_DIGITS = 10;
constexpr double MIDDLE_WINDOW = 1.25;  // times h, either side of r
constexpr double MIN_BAND = 0.5;        // band width window, times h
constexpr double MAX_BAND = 2.35;
constexpr int MIN_SUPPORTED_RAYS = 3;
constexpr double MIN_TANGENT_STEP = 1e-07;
constexpr double TANGENT_STEP = 0.02;   // times the half width

// numpy's interp on increasing xp: fp at the ends outside, slope (x - xp_j) + fp_j within.
double interp(double x, const std::vector<double>& xp, const std::vector<double>& fp) {
  // The two end tests also guarantee that j and j + 1 are valid indices below.
  if (x <= xp.front()) return fp.front();
  if (x >= xp.back()) return fp.back();
  const std::size_t j = static_cast<std::size_t>(std::upper_bound(xp.begin(), xp.end(), x) - xp.begin()) - 1;
  const double slope = (fp[j + 1] - fp[j]) / (xp[j + 1] - xp[j]);
  return slope * (x - xp[j]) + fp[j];
}

struct Edge {
  Point2 start;
  Point2 end;
  Point2 e;  // end - start
};

std::vector<Edge> boundary_edges(const Polygon& poly) {
  std::vector<Edge> edges;
  const auto add_ring = [&](const Contour& ring) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const Point2& s = ring[i];
      const Point2& t = ring[(i + 1) % ring.size()];
      edges.push_back({s, t, {t[0] - s[0], t[1] - s[1]}});
    }
  };
  add_ring(poly.exterior());
  for (const Contour& hole : poly.interiors()) add_ring(hole);
  return edges;
}

// The band's middle on one ray: the interval middle nearest to r among those inside the window.
// For each ray, the edges it may cross: an edge goes to the rays within the angle it subtends
// seen from c, widened by one ray either way; an edge that subtends a quarter turn or more (it
// passes close to c) or ends at c goes to every ray. Which rays test which edges changes the
// cost only.
std::vector<std::vector<std::uint32_t>> edges_by_ray(const std::vector<Edge>& edges, const Point2& c,
                                                     const std::vector<double>& angles) {
  const int count = static_cast<int>(angles.size());
  // Ray i points at i * step + RAY_OFFSET, the same layout that source_profile builds.
  const double step = TWO_PI / count;
  std::vector<std::vector<std::uint32_t>> by_ray(angles.size());
  std::vector<std::uint32_t> everywhere;
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const Edge& edge = edges[k];
    const double a1 = std::atan2(edge.start[1] - c[1], edge.start[0] - c[0]);
    const double a2 = std::atan2(edge.end[1] - c[1], edge.end[0] - c[0]);
    double sweep = a2 - a1;
    // Takes the short way round: from 3.0 to -3.0 the raw difference -6.0 becomes about 0.283.
    if (sweep > PI) sweep -= TWO_PI;
    if (sweep < -PI) sweep += TWO_PI;
    // An end at c has no direction, as atan2(0, 0) is just 0, so its sweep cannot be used to pick
    // rays.
    if (!(std::abs(sweep) < PI / 2) || edge.start == c || edge.end == c) {
      everywhere.push_back(static_cast<std::uint32_t>(k));
      continue;
    }
    // With 180 rays (step about 0.0349), an edge from angle 0.1 to 0.15 spans 2.86 to 4.29 steps
    // after the offset is removed; it goes to rays 1 to 6, of which 3 and 4 really cross it.
    const double lo = (sweep >= 0.0 ? a1 : a2) - RAY_OFFSET;
    const long long first = static_cast<long long>(std::floor(lo / step)) - 1;
    const long long last = static_cast<long long>(std::ceil((lo + std::abs(sweep)) / step)) + 1;
    // The double modulo maps negative indices too: -1 becomes count - 1.
    for (long long i = first; i <= last; ++i)
      by_ray[static_cast<std::size_t>(((i % count) + count) % count)].push_back(static_cast<std::uint32_t>(k));
  }
  for (auto& list : by_ray) list.insert(list.end(), everywhere.begin(), everywhere.end());
  return by_ray;
}

// Solves c + t u = start + s e for each candidate edge, then pairs the sorted distances into
// stretches of material. Empty when no stretch passes the window; hits is only a scratch buffer
// reused between rays.
std::optional<double> ray_middle(const std::vector<Edge>& edges, const std::vector<std::uint32_t>& near,
                                 const Point2& c, const Point2& u, bool inside, double r, double h,
                                 std::vector<double>& hits) {
  hits.clear();
  // A covered centre opens the first stretch at 0. This entry stays out of the sorting and merging
  // below, so that a boundary hit at distance 0 closes the stretch instead of being merged with it
  // and shifting every later pair.
  if (inside) hits.push_back(0.0);
  const std::size_t first = hits.size();
  for (std::uint32_t index : near) {
    const Edge& edge = edges[index];
    const double den = u[0] * edge.e[1] - u[1] * edge.e[0];
    if (std::abs(den) <= PARALLEL) continue;
    const double dx = edge.start[0] - c[0];
    const double dy = edge.start[1] - c[1];
    // u has unit length, so t is a distance. For c = (0, 0), u = (1, 0) and an edge from (2, -1)
    // to (2, 1), den is 2, t is 2 and s is 0.5.
    const double t = (dx * edge.e[1] - dy * edge.e[0]) / den;
    const double s = (dx * u[1] - dy * u[0]) / den;
    // An edge holds its start vertex, not its end: a ray through a vertex hits it once.
    if (t >= 0.0 && s >= 0.0 && s < 1.0) hits.push_back(round_half_even(t, HIT_DIGITS));
  }
  std::sort(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end());
  hits.erase(std::unique(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end()), hits.end());

  std::optional<double> best;
  double best_offset = 0.0;
  // Steps by two because material and gaps alternate; an unpaired last hit is ignored. With r = 2
  // and h = 1, hits 1.0, 1.5, 2.5, 3.0 give middles 1.25 and 2.75, both 0.75 off, and the strict
  // comparison keeps 1.25.
  for (std::size_t i = 0; i + 1 < hits.size(); i += 2) {
    const double w = hits[i + 1] - hits[i];
    const double m = (hits[i] + hits[i + 1]) / 2.0;
    const double offset = std::abs(m - r);
    if (offset <= MIDDLE_WINDOW * h && MIN_BAND * h <= w && w <= MAX_BAND * h && (!best || offset < best_offset)) {
      best = m;
      best_offset = offset;
    }
  }
  return best;
}

}  // namespace

SourceProfile source_profile(const Polygon& poly, const StrokeModel& model) {
  continuity::check_outline(poly, MODULE);
  continuity::check_circle(model, MODULE);
  const Point2 c = model.center;
  const double r = model.radius;
  const double h = model.half_width;
  const std::vector<Edge> edges = boundary_edges(poly);

  const double wanted = std::ceil(TWO_PI * r / RAY_SPACING);
  // The upper limit is tested before the cast, so a huge radius never reaches the conversion to
  // int. Radius 1 wants 158 rays and gets 180, radius 2 gets 315, radius 5 wants 786 and gets 720.
  const int count = wanted >= MAX_RAYS ? MAX_RAYS : std::max(MIN_RAYS, static_cast<int>(wanted));
  std::vector<double> angles(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) angles[static_cast<std::size_t>(k)] = k * TWO_PI / count + RAY_OFFSET;

  const bool inside = PreparedPolygon(poly).covers(c);
  const std::vector<std::vector<std::uint32_t>> near = edges_by_ray(edges, c, angles);
  std::vector<double> supported_angles;
  std::vector<double> supported_rho;
  std::vector<double> hits;
  std::vector<double> rho(angles.size(), r);
  std::vector<bool> supported(angles.size(), false);
  for (std::size_t k = 0; k < angles.size(); ++k) {
    const Point2 u{std::cos(angles[k]), std::sin(angles[k])};
    if (const auto m = ray_middle(edges, near[k], c, u, inside, r, h, hits)) {
      rho[k] = *m;
      supported[k] = true;
      supported_angles.push_back(angles[k]);
      supported_rho.push_back(*m);
    }
  }

  // The last supported ray is repeated one turn earlier and the first one turn later, so every
  // unsupported angle has a neighbour on both sides. Supported rays keep their measured value.
  if (supported_angles.size() >= static_cast<std::size_t>(MIN_SUPPORTED_RAYS)) {
    // Periodic interpolation through the supported rays, joined across the seam.
    std::vector<double> xp{supported_angles.back() - TWO_PI};
    std::vector<double> fp{supported_rho.back()};
    xp.insert(xp.end(), supported_angles.begin(), supported_angles.end());
    fp.insert(fp.end(), supported_rho.begin(), supported_rho.end());
    xp.push_back(supported_angles.front() + TWO_PI);
    fp.push_back(supported_rho.front());
    for (std::size_t k = 0; k < angles.size(); ++k)
      if (!supported[k]) rho[k] = interp(angles[k], xp, fp);
  } else {
    // One or two supported rays have already overwritten their entries, so the whole list is reset
    // to the circle.
    std::fill(rho.begin(), rho.end(), r);
  }

  SourceProfile profile;
  profile.reference_angles = angles;
  profile.reference_angles.push_back(angles.front() + TWO_PI);
  for (std::size_t k = 0; k < angles.size(); ++k)
    profile.reference_points.push_back({c[0] + rho[k] * std::cos(angles[k]), c[1] + rho[k] * std::sin(angles[k])});
  // Copied rather than recomputed at the angle plus 2 pi, which could differ in the last digits
  // and leave the ring not exactly closed.
  profile.reference_points.push_back(profile.reference_points.front());
  return profile;
}

Point2 profile_point(const StrokeModel& model, double angle) {
  if (!std::isfinite(angle)) throw GeometryError(MODULE, "A profile angle is not finite.");
  if (!model.reference_points)
    return {model.center[0] + model.radius * std::cos(angle), model.center[1] + model.radius * std::sin(angle)};
  if (!model.reference_angles || model.reference_angles->size() != model.reference_points->size() ||
      model.reference_angles->empty())
    throw MissingKeyError(MODULE, "A profile model needs as many reference angles as reference points.");
  const std::vector<double>& a = *model.reference_angles;
  const std::vector<Point2>& p = *model.reference_points;
  // Wraps the angle into the turn that starts at the first reference angle. Angle 0 lies just
  // below 0.000137, so it lands near the end of the range, on the chord from the last ray back to
  // the first.
  const double t = a.front() + floor_mod(angle - a.front(), TWO_PI);
  if (t <= a.front()) return p.front();
  if (t >= a.back()) return p.back();
  // Clamped so that angles out of order (refused where models are checked) stay in range.
  const std::size_t j = std::min(
      a.size() - 2, static_cast<std::size_t>(std::max<std::ptrdiff_t>(std::upper_bound(a.begin(), a.end(), t) - a.begin(), 1)) - 1);
  Point2 out;
  for (std::size_t axis = 0; axis < 2; ++axis) {
    const double slope = (p[j + 1][axis] - p[j][axis]) / (a[j + 1] - a[j]);
    out[axis] = slope * (t - a[j]) + p[j][axis];
  }
  return out;
}

const ProfileLine& profile_geometry(const StrokeModel& model) {
  // The first call fills the cache even though the model is const. Nothing here rebuilds it, so
  // reference_points must be final before that call.
  if (!model.profile_geometry_cache) {
    if (!model.reference_points) throw MissingKeyError(MODULE, "reference_points");
    model.profile_geometry_cache = std::make_shared<const ProfileLine>(*model.reference_points);
  }
  return *model.profile_geometry_cache;
}

// Central difference over arc length: the point is projected onto the polyline and the direction
// taken between the positions one step before and after it.
Point2 profile_tangent(const StrokeModel& model, const Point2& point) {
  continuity::check_point(point, MODULE);
  const ProfileLine& line = profile_geometry(model);
  const double s = line.project(point);
  // For half width 0.5 the step is 0.01; the minimum takes over below a half width of 5e-06.
  const double step = std::max(MIN_TANGENT_STEP, TANGENT_STEP * model.half_width);
  // Positions are clamped at the polyline's ends, not carried across the seam, so there the
  // difference becomes one-sided.
  const Point2 a = line.interpolate(std::max(0.0, s - step));
  const Point2 b = line.interpolate(std::min(line.length(), s + step));
  const double dx = b[0] - a[0];
  const double dy = b[1] - a[1];
  // The lower bound avoids dividing by zero when both positions coincide; the result is then the
  // zero vector.
  const double norm = std::max(std::sqrt(dx * dx + dy * dy), 1e-12);
  return {dx / norm, dy / norm};
}

}  // namespace wexbay
