#include "engine/tangent_roofs/arc_solids.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/junctions.hpp"
#include "engine/solids/ridges.hpp"
#include "engine/tangent_roofs/checks.hpp"

namespace wexbay {

using tangent_roofs::dot;
using tangent_roofs::norm;
using tangent_roofs::sub;

namespace {

const char* const MODULE = "tangent_roofs.arc_solids";

// Cap edges: length between these multiples of h (exclusive), midpoint within 1.05 h of the
// centre line, direction within arccos 0.96 of radial, end radii within 1.12 h of it and one end
// within 0.12 h of its band edge.
constexpr double CAP_MIN_LENGTH = 0.35;
constexpr double CAP_MAX_LENGTH = 2.6;
constexpr double CAP_RADIAL_OFFSET = 1.05;
constexpr double CAP_MIN_RADIAL_COSINE = 0.96;
constexpr double CAP_END_RADIUS = 1.12;
constexpr double CAP_BAND_EDGE = 0.12;
constexpr double CAP_PROBE = 0.2;       // inward probe distance, and the spacing of caps
constexpr int SIDE_PROBES = 90;
constexpr double MIN_SIDE_SCORE = 0.97;
constexpr double RING_CHORD = 0.14;     // closed rings: at least 96 segments of at most this
constexpr int RING_MIN_SEGMENTS = 96;
constexpr double ARC_CHORD = 0.06;      // open arcs: at least 12 segments of at most this
constexpr int ARC_MIN_SEGMENTS = 12;
// A bound on the samples of one stroke, far beyond any feature, so that a huge radius is refused
// instead of exhausting memory.
constexpr double MAX_SAMPLES = 1e6;
constexpr double FOOT_DEPTH = 0.05;
constexpr double TWO_PI = 2.0 * PI;


// Of the two crossings of the line through p with normal n and the circle (c, r), the one
// nearer p (the + side on a tie); the foot of the perpendicular from c when the line misses.
Point2 circle_crossing(const Point2& c, double r, const Point2& p, const Point2& n) {
  const double along = dot(sub(p, c), n);
  const Point2 f{c[0] + along * n[0], c[1] + along * n[1]};
  const Point2 tau{-n[1], n[0]};
  const Point2 fc = sub(f, c);
  const double s = std::sqrt(std::max(0.0, r * r - dot(fc, fc)));
  const Point2 plus{f[0] + s * tau[0], f[1] + s * tau[1]};
  const Point2 minus{f[0] - s * tau[0], f[1] - s * tau[1]};
  return norm(sub(minus, p)) < norm(sub(plus, p)) ? minus : plus;
}

int segment_count(double length, double chord, int minimum) {
  const double steps = std::ceil(length / chord);
  if (!(steps <= MAX_SAMPLES)) throw GeometryError(MODULE, "The arc stroke is too long to sample.");
  return std::max(minimum, static_cast<int>(steps));
}

struct Side {
  double score = 0.0;
  double span = 0.0;
  double start = 0.0;
};

// The counter-clockwise arc from a to b and the share of its 90 inner probes the outline covers.
Side side(const PreparedPolygon& inside, const Point2& c, double r, double a, double b) {
  Side s;
  s.start = a;
  s.span = python_mod(b - a, TWO_PI);
  const std::vector<double> angles = junctions::linspace(a + 0.01 * s.span, a + 0.99 * s.span, SIDE_PROBES);
  std::vector<Point2> probes;
  probes.reserve(angles.size());
  for (double alpha : angles) probes.push_back({c[0] + r * std::cos(alpha), c[1] + r * std::sin(alpha)});
  const std::vector<bool> covered = inside.covers(probes);
  s.score = static_cast<double>(std::count(covered.begin(), covered.end(), true)) / SIDE_PROBES;
  return s;
}

bool greater(const Side& x, const Side& y) {
  if (x.score != y.score) return x.score > y.score;
  if (x.span != y.span) return x.span > y.span;
  return x.start > y.start;
}

}  // namespace

Mesh open_arc_mesh(const Point2& c, double r, double h, const std::vector<double>& angles) {
  if (angles.size() < 2) throw GeometryError(MODULE, "An open arc needs at least two sample angles.");
  bool finite = std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(r) && std::isfinite(h);
  for (double a : angles) finite = finite && std::isfinite(a);
  if (!finite) throw GeometryError(MODULE, "An open arc's centre, radius, height and angles must be finite numbers.");
  const auto count = static_cast<std::int64_t>(angles.size());
  const double rho[5] = {r - h, r, r + h, r + h, r - h};
  const double zeta[5] = {0.0, h, 0.0, -FOOT_DEPTH, -FOOT_DEPTH};
  std::vector<Vec3> vertices;
  vertices.reserve(static_cast<std::size_t>(5 * count));
  for (int k = 0; k < 5; ++k)
    for (double alpha : angles)
      vertices.push_back({c[0] + rho[k] * std::cos(alpha), c[1] + rho[k] * std::sin(alpha), BASE + zeta[k]});
  std::vector<Face> faces;
  faces.reserve(static_cast<std::size_t>(10 * (count - 1) + 6));
  for (std::int64_t k = 0; k < 5; ++k) {
    const std::int64_t k2 = (k + 1) % 5;
    for (std::int64_t i = 0; i + 1 < count; ++i) {
      faces.push_back({k * count + i, k2 * count + i, k2 * count + i + 1});
      faces.push_back({k * count + i, k2 * count + i + 1, k * count + i + 1});
    }
  }
  for (std::int64_t e : {std::int64_t{0}, count - 1}) {
    faces.push_back({e, count + e, 2 * count + e});
    faces.push_back({e, 2 * count + e, 3 * count + e});
    faces.push_back({e, 3 * count + e, 4 * count + e});
  }
  return {std::move(vertices), std::move(faces)};
}

nlohmann::ordered_json SourceCap::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["point"] = nlohmann::ordered_json::array({point[0], point[1]});
  j["inward"] = nlohmann::ordered_json::array({inward[0], inward[1]});
  return j;
}

std::vector<SourceCap> model_caps(const Polygon& poly, const ArcModel& model, const DiscoveryData& data) {
  tangent_roofs::check_finite(poly, MODULE, "outline");
  tangent_roofs::check_discovery_data(data, MODULE);
  tangent_roofs::check_arc_model(model, MODULE);
  const Point2 c = model.center;
  const double r = model.radius;
  const double h = model.height;
  std::optional<PreparedPolygon> inside;  // prepared for the first edge that reaches the probes
  std::vector<SourceCap> caps;
  for (std::size_t k = 0; k < data.starts.size(); ++k) {
    const Point2& a = data.starts[k];
    const Point2& b = data.ends[k];
    const Point2 e = sub(b, a);
    const double length = norm(e);
    if (!(length > CAP_MIN_LENGTH * h && length < CAP_MAX_LENGTH * h)) continue;
    const Point2 d{e[0] / length, e[1] / length};
    const Point2 m{(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0};
    const Point2 mc = sub(m, c);
    const double radial = norm(mc);
    if (std::abs(radial - r) > CAP_RADIAL_OFFSET * h) continue;
    const Point2 u{mc[0] / radial, mc[1] / radial};
    // Written so that a midpoint on the centre (no radial direction) fails.
    if (!(std::abs(dot(d, u)) >= CAP_MIN_RADIAL_COSINE)) continue;
    const double rho_a = norm(sub(a, c));
    const double rho_b = norm(sub(b, c));
    const double rho1 = std::min(rho_a, rho_b);
    const double rho2 = std::max(rho_a, rho_b);
    if (rho1 < r - CAP_END_RADIUS * h || rho2 > r + CAP_END_RADIUS * h) continue;
    if (std::min(std::abs(rho1 - (r - h)), std::abs(rho2 - (r + h))) > CAP_BAND_EDGE * h) continue;
    if (!inside) inside.emplace(poly);
    Point2 nu{-d[1], d[0]};
    const auto probe = [&] {
      const double reach = CAP_PROBE * h;
      return Point2{m[0] + reach * nu[0], m[1] + reach * nu[1]};
    };
    if (!inside->contains(probe())) {
      nu = {-nu[0], -nu[1]};
      if (!inside->contains(probe())) continue;
    }
    const bool duplicate = std::any_of(caps.begin(), caps.end(), [&](const SourceCap& cap) {
      return norm(sub(m, cap.point)) < CAP_PROBE * h;
    });
    if (duplicate) continue;
    caps.push_back({circle_crossing(c, r, m, nu), nu});
  }
  return caps;
}

Solid finite_arc_solid(const Polygon& poly, ArcModel& model, const std::vector<SourceCap>& caps) {
  tangent_roofs::check_finite(poly, MODULE, "outline");
  tangent_roofs::check_arc_model(model, MODULE);
  for (const SourceCap& cap : caps) {
    tangent_roofs::check_finite(cap.point, MODULE, "cap point");
    tangent_roofs::check_finite(cap.inward, MODULE, "cap direction");
  }
  const Point2 c = model.center;
  const double r = model.radius;
  const double h = model.height;

  if (caps.empty()) {
    const int count = segment_count(TWO_PI * r, RING_CHORD, RING_MIN_SEGMENTS);
    std::vector<Point2> ridge;
    ridge.reserve(static_cast<std::size_t>(count) + 1);
    for (int i = 0; i < count; ++i) {
      const double alpha = i * 2.0 * PI / count;
      ridge.push_back({c[0] + r * std::cos(alpha), c[1] + r * std::sin(alpha)});
    }
    ridge.push_back(ridge.front());
    model._ridge = std::move(ridge);
    return ring_solid(c, r, 2.0 * h);
  }
  if (caps.size() != 2) throw GeometryError(MODULE, "An open arc needs two supported source endcaps");
  // An inner foot at or past the centre would fold the swept section through itself.
  if (!(h > 0.0 && r > h)) throw GeometryError(MODULE, "An open arc needs a radius larger than its half width.");

  double theta[2];
  for (int i = 0; i < 2; ++i) {
    const Point2 q = circle_crossing(c, r, caps[i].point, caps[i].inward);
    theta[i] = std::atan2(q[1] - c[1], q[0] - c[0]);
  }
  const PreparedPolygon inside(poly);
  const Side first = side(inside, c, r, theta[0], theta[1]);
  const Side second = side(inside, c, r, theta[1], theta[0]);
  const Side& best = greater(second, first) ? second : first;
  if (best.score < MIN_SIDE_SCORE) throw GeometryError(MODULE, "No supported continuous arc between the source caps");

  const int count = segment_count(best.span * r, ARC_CHORD, ARC_MIN_SEGMENTS) + 1;
  const std::vector<double> angles = junctions::linspace(best.start, best.start + best.span, count);
  std::vector<Point2> ridge;
  ridge.reserve(angles.size());
  for (double alpha : angles) ridge.push_back({c[0] + r * std::cos(alpha), c[1] + r * std::sin(alpha)});
  model._ridge = std::move(ridge);

  Mesh surface = open_arc_mesh(c, r, h, angles);
  Solid solid = tangent_roofs::surface_solid(std::move(surface.vertices), std::move(surface.faces));
  const double root2 = std::sqrt(2.0);
  for (const SourceCap& cap : caps) {
    const Point2& p = cap.point;
    const Point2& n = cap.inward;
    const Point2 t{-n[1], n[0]};
    // Inside the region only what lies on or under the 45-degree plane rising from the cap line
    // into the stroke survives. The arc less (region less the arc trimmed under the plane) is
    // the arc less the part of the region above the plane: one difference with a small convex
    // cutter instead of a trim of the whole arc and two differences against faces it shares.
    const Vec3 normal{n[0] / root2, n[1] / root2, -1.0 / root2};
    const double offset = (dot(p, n) - BASE) / root2;
    const double reach = 0.4 * h;
    const Solid region = local_frustum({p[0] + reach * n[0], p[1] + reach * n[1]}, t, n, 1.1 * h, 0.6 * h, 4.0 * h);
    solid = solid.difference(region.trim_by_plane({-normal[0], -normal[1], -normal[2]}, -offset));
  }
  return solid;
}

Solid local_frustum(const Point2& center, const Point2& n, const Point2& t, double n_extent, double t_extent,
                    double height) {
  tangent_roofs::check_finite(center, MODULE, "frustum centre");
  tangent_roofs::check_finite(n, MODULE, "frustum direction");
  tangent_roofs::check_finite(t, MODULE, "frustum direction");
  tangent_roofs::check_finite({n_extent, t_extent, height}, MODULE, "frustum extent");
  static constexpr double SIGNS[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  std::vector<Vec3> corners;
  corners.reserve(8);
  for (double z : {0.0, height}) {
    for (const auto& sigma : SIGNS) {
      const double along_n = sigma[0] * (n_extent + z);
      const double along_t = sigma[1] * (t_extent + z);
      corners.push_back({center[0] + along_n * n[0] + along_t * t[0], center[1] + along_n * n[1] + along_t * t[1],
                         BASE + z});
    }
  }
  return Solid::hull(corners);
}

}  // namespace wexbay
