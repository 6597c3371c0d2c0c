#include "engine/skeleton_roofs/hierarchy.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "skeleton_roofs.hierarchy";

nlohmann::ordered_json point_json(const Point2& p) { return nlohmann::ordered_json::array({p[0], p[1]}); }

struct StrokeArm {
  std::size_t stroke = 0;
  int end = 0;
  Point2 direction{};
  bool has_direction = false;
};

void check_stroke(const Stroke& s, std::size_t i) {
  const std::string name = "Stroke " + std::to_string(i);
  for (const Point2& p : s.points)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
      throw GeometryError(MODULE, name + " has a point with a coordinate that is not a finite number.");
  for (double r : s.radii)
    if (!std::isfinite(r)) throw GeometryError(MODULE, name + " has a radius that is not a finite number.");
  if (s.closed) return;
  if (s.points.empty()) throw GeometryError(MODULE, name + " has no points.");
  if (s.radii.empty()) throw GeometryError(MODULE, name + " has no radii.");
}

const Point2& end_point(const Stroke& s, int end) { return end == 0 ? s.points.front() : s.points.back(); }
const Point2& far_point(const Stroke& s, int end) { return end == 0 ? s.points.back() : s.points.front(); }

StrokeArm make_arm(const Stroke& s, std::size_t i, int end) {
  const std::size_t n = s.points.size();
  const std::size_t reach = static_cast<std::size_t>(ARM_SAMPLE_REACH);
  const Point2& at = end_point(s, end);
  const Point2& sample = end == 0 ? s.points[std::min(reach, n - 1)] : s.points[n > reach ? n - reach - 1 : 0];
  const double vx = sample[0] - at[0];
  const double vy = sample[1] - at[1];
  const double len = std::hypot(vx, vy);
  StrokeArm arm{i, end, {0.0, 0.0}, len > 0.0};
  if (arm.has_direction) arm.direction = {vx / len, vy / len};
  return arm;
}

struct Candidate {
  std::size_t a = 0;  // arm positions within the node
  std::size_t b = 0;
  double rounded = 0.0;
  double neg_support = 0.0;
};

}  // namespace

nlohmann::ordered_json MinorArm::to_json() const {
  nlohmann::ordered_json j;
  j["stroke"] = stroke;
  j["end"] = end;
  j["direction"] = point_json(direction);
  j["endpoint"] = point_json(endpoint);
  j["far_endpoint"] = point_json(far_endpoint);
  j["width"] = width;
  j["length"] = length;
  return j;
}

nlohmann::ordered_json HierarchyJunction::to_json() const {
  nlohmann::ordered_json j;
  j["node"] = node;
  j["major_strokes"] = nlohmann::ordered_json::array({major_strokes[0], major_strokes[1]});
  j["center"] = point_json(center);
  j["direction"] = point_json(direction);
  j["major_width"] = major_width;
  j["major_endpoints"] =
      nlohmann::ordered_json::array({point_json(major_endpoints[0]), point_json(major_endpoints[1])});
  j["continuity_error_degrees"] = continuity_error_degrees;
  j["minor_arms"] = nlohmann::ordered_json::array();
  for (const MinorArm& m : minor_arms) j["minor_arms"].push_back(m.to_json());
  return j;
}

void check_strokes(const std::vector<Stroke>& strokes) {
  for (std::size_t i = 0; i < strokes.size(); ++i) check_stroke(strokes[i], i);
}

std::vector<HierarchyJunction> junction_hierarchy(const std::vector<Stroke>& strokes) {
  check_strokes(strokes);

  std::vector<std::int64_t> node_order;
  std::map<std::int64_t, std::vector<StrokeArm>> nodes;
  const auto add = [&](std::int64_t node, StrokeArm arm) {
    auto [it, fresh] = nodes.try_emplace(node);
    if (fresh) node_order.push_back(node);
    it->second.push_back(arm);
  };
  std::vector<double> widths(strokes.size(), 0.0);
  std::vector<double> lengths(strokes.size(), 0.0);
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    const Stroke& s = strokes[i];
    if (s.closed) continue;
    widths[i] = s.width();
    lengths[i] = s.length();
    add(s.start_node, make_arm(s, i, 0));
    add(s.end_node, make_arm(s, i, -1));
  }

  std::vector<HierarchyJunction> out;
  for (std::int64_t node : node_order) {
    const std::vector<StrokeArm>& arms = nodes.at(node);
    if (arms.size() < 3) continue;
    std::vector<Candidate> candidates;
    for (std::size_t a = 0; a < arms.size(); ++a) {
      for (std::size_t b = a + 1; b < arms.size(); ++b) {
        const StrokeArm& x = arms[a];
        const StrokeArm& y = arms[b];
        if (!x.has_direction || !y.has_direction) continue;
        const double dot = x.direction[0] * y.direction[0] + x.direction[1] * y.direction[1];
        const double deviation = std::acos(std::clamp(-dot, -1.0, 1.0)) * 180.0 / PI;
        if (deviation > HIERARCHY_MAX_DEVIATION_DEGREES) continue;
        // Written so that a width of zero (infinite ratio) passes and nothing else odd does.
        const double ratio = std::min(lengths[x.stroke] / widths[x.stroke], lengths[y.stroke] / widths[y.stroke]);
        if (!(ratio >= 1.0)) continue;
        candidates.push_back({a, b, round_half_even(deviation, 1), -(lengths[x.stroke] + lengths[y.stroke])});
      }
    }
    if (candidates.empty()) continue;
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& p, const Candidate& q) {
      if (p.rounded != q.rounded) return p.rounded < q.rounded;
      return p.neg_support < q.neg_support;
    });
    const Candidate& best = candidates.front();
    const StrokeArm& a = arms[best.a];
    const StrokeArm& b = arms[best.b];
    const Stroke& sa = strokes[a.stroke];
    const Stroke& sb = strokes[b.stroke];

    HierarchyJunction j;
    j.node = node;
    j.major_strokes = {static_cast<std::int64_t>(a.stroke), static_cast<std::int64_t>(b.stroke)};
    const double dx = a.direction[0] - b.direction[0];
    const double dy = a.direction[1] - b.direction[1];
    const double dl = std::hypot(dx, dy);
    j.direction = {dx / dl, dy / dl};
    const Point2& pa = end_point(sa, a.end);
    const Point2& pb = end_point(sb, b.end);
    j.center = {(pa[0] + pb[0]) / 2.0, (pa[1] + pb[1]) / 2.0};
    j.major_width = std::min(widths[a.stroke], widths[b.stroke]);
    j.major_endpoints = {far_point(sa, a.end), far_point(sb, b.end)};
    j.continuity_error_degrees = best.rounded;
    for (const StrokeArm& arm : arms) {
      if (arm.stroke == a.stroke || arm.stroke == b.stroke) continue;
      const Stroke& s = strokes[arm.stroke];
      j.minor_arms.push_back({static_cast<std::int64_t>(arm.stroke), arm.end, arm.direction, end_point(s, arm.end),
                              far_point(s, arm.end), widths[arm.stroke], lengths[arm.stroke]});
    }
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace wexbay
