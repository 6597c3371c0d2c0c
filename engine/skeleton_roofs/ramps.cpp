#include "engine/skeleton_roofs/ramps.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/solids/input_checks.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/ridges.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "skeleton_roofs.ramps";

Point2 add(const Point2& a, const Point2& b) { return {a[0] + b[0], a[1] + b[1]}; }
Point2 sub(const Point2& a, const Point2& b) { return {a[0] - b[0], a[1] - b[1]}; }
Point2 mul(const Point2& a, double s) { return {a[0] * s, a[1] * s}; }
double dot(const Point2& a, const Point2& b) { return a[0] * b[0] + a[1] * b[1]; }
Point2 left(const Point2& a) { return {-a[1], a[0]}; }

void check_junction(const HierarchyJunction& j, std::size_t i) {
  const std::string name = "Junction " + std::to_string(i);
  checks::finite(j.center, MODULE, name + "'s centre");
  checks::finite(j.direction, MODULE, name + "'s direction");
  checks::finite(j.major_width, MODULE, name + "'s major width");
  checks::finite(j.major_endpoints[0], MODULE, name + "'s first major end");
  checks::finite(j.major_endpoints[1], MODULE, name + "'s second major end");
  for (std::size_t k = 0; k < j.minor_arms.size(); ++k) {
    const MinorArm& m = j.minor_arms[k];
    const std::string arm = name + "'s minor arm " + std::to_string(k);
    checks::finite(m.direction, MODULE, arm + " direction");
    checks::finite(m.endpoint, MODULE, arm + " end point");
    checks::finite(m.far_endpoint, MODULE, arm + " far end point");
    checks::finite(m.width, MODULE, arm + " width");
  }
}

}  // namespace

nlohmann::ordered_json HierarchyReport::to_json() const {
  nlohmann::ordered_json j = junction.to_json();
  const std::pair<const char*, nlohmann::ordered_json> own[] = {
      {"minor_stroke", minor_stroke},
      {"minor_original_height", minor_original_height},
      {"minor_join_height", minor_join_height},
      {"intentional_flat_top", intentional_flat_top},
      {"transition_start_distance", transition_start_distance},
      {"removed_volume_mm3", removed_volume_mm3},
  };
  for (const auto& [key, value] : own) {
    if (j.contains(key)) throw GeometryError(MODULE, std::string("Hierarchy report key clash: ") + key);
    j[key] = value;
  }
  return j;
}

Solid ramp_solid(const Point2& center, const Point2& direction, const Point2& normal, double span, double t0,
                 double t1, double z0, double z1) {
  checks::finite(center, MODULE, "The ramp's centre");
  checks::finite(direction, MODULE, "The ramp's direction");
  checks::finite(normal, MODULE, "The ramp's normal");
  for (double v : {span, t0, t1, z0, z1}) checks::finite(v, MODULE, "A ramp dimension");
  const double ts[4] = {t0, t0, t1, t1};
  const double ss[4] = {-span, span, -span, span};
  const double zs[4] = {z0, z0, z1, z1};
  std::vector<Vec3> points;
  points.reserve(8);
  for (int k = 0; k < 4; ++k) {
    const Point2 p = add(add(center, mul(direction, ts[k])), mul(normal, ss[k]));
    points.push_back({p[0], p[1], BASE - RAMP_FOOT_DEPTH});
  }
  for (int k = 0; k < 4; ++k) {
    const Point2 p = add(add(center, mul(direction, ts[k])), mul(normal, ss[k]));
    points.push_back({p[0], p[1], BASE + zs[k]});
  }
  return Solid::hull(points);
}

std::pair<Solid, std::vector<HierarchyReport>> apply_hierarchy(const Solid& roof,
                                                               const std::vector<HierarchyJunction>& hierarchy) {
  for (std::size_t i = 0; i < hierarchy.size(); ++i) check_junction(hierarchy[i], i);
  std::vector<HierarchyReport> reports;
  if (hierarchy.empty()) return {roof, reports};

  // One union of all major ridges, shared by every envelope.
  std::vector<Solid> protectors;
  protectors.reserve(hierarchy.size());
  for (const HierarchyJunction& j : hierarchy)
    protectors.push_back(line_solid(j.major_endpoints[0], j.major_endpoints[1], j.major_width, false, false));
  const Solid guarded = Solid::batch_union(protectors);

  Solid current = roof;
  for (const HierarchyJunction& j : hierarchy) {
    const Point2& origin = j.center;
    const Point2& d = j.direction;
    const Point2 n = left(d);
    const double H = j.major_width / 2.0;
    for (const MinorArm& arm : j.minor_arms) {
      const Point2& v = arm.direction;
      const double sine = dot(v, n);
      if (!(std::abs(sine) >= RAMP_MIN_SINE)) continue;
      const Point2& bdir = v;
      const Point2 bn = left(bdir);
      const Point2 c = sub(arm.endpoint, mul(v, dot(sub(arm.endpoint, origin), n) / sine));
      const double minorH = arm.width / 2.0;
      const double cap = std::min(H, minorH);
      const double reach = (H + minorH) / std::abs(sine);
      const double available = std::max(0.001, dot(sub(arm.far_endpoint, c), bdir));
      const double run = std::max(0.0, std::min(reach, available - (minorH - cap) - 0.15 * arm.width));
      const double extent = reach + minorH + H;
      const double lateral = minorH + 0.005;
      const double finish = std::min(available, run + (minorH - cap) + 0.05);

      const auto corner = [&](double t, double s) { return add(add(c, mul(bdir, t)), mul(bn, s)); };
      const Polygon box = Polygon::from_rings(
          {corner(-0.001, -lateral), corner(-0.001, lateral), corner(finish, lateral), corner(finish, -lateral)});
      const Solid region = poly_solid(box, BASE - CUT_BOX_BOTTOM, BASE + CUT_BOX_TOP);
      const Solid main = line_solid(sub(c, mul(d, 3 * extent)), add(c, mul(d, 3 * extent)), j.major_width, false,
                                    false);
      const double climb = run + minorH + H + 2.0;
      Solid minor = line_solid(c, add(c, mul(bdir, climb)), arm.width, false, false);
      // Only a minor ridge above the join height has anything to lose.
      if (minorH > cap) minor = minor.trim_by_plane({0.0, 0.0, -1.0}, -(BASE + cap));
      const Solid ramp = ramp_solid(c, bdir, bn, 2 * extent, run, climb, cap, cap + minorH + H + 2.0);
      const Solid envelope = Solid::batch_union({main, minor, ramp, guarded});

      const double before = current.volume();
      current = current.difference(region.difference(envelope));
      HierarchyReport report;
      report.junction = j;
      report.minor_stroke = arm.stroke;
      report.minor_original_height = minorH;
      report.minor_join_height = cap;
      report.intentional_flat_top = minorH > H + FLAT_TOP_MARGIN;
      report.transition_start_distance = run;
      report.removed_volume_mm3 = before - current.volume();
      reports.push_back(std::move(report));
    }
  }
  return {current, reports};
}

}  // namespace wexbay
