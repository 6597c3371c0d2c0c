#include "engine/skeleton_roofs/hierarchy_build.hpp"

#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/skeleton_roofs/cleaning.hpp"
#include "engine/skeleton_roofs/hierarchy.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "skeleton_roofs.hierarchy_build";

}  // namespace

nlohmann::ordered_json HierarchyRoofStats::to_json() const {
  nlohmann::ordered_json j;
  j["method"] = method;
  const nlohmann::ordered_json skeleton_json = skeleton.to_json();
  for (const auto& item : skeleton_json.items()) {
    if (j.contains(item.key())) throw GeometryError(MODULE, "Hierarchy roof statistics key clash: " + item.key());
    j[item.key()] = item.value();
  }
  for (const char* key : {"boundary_cleanup_max_error_mm", "junction_hierarchy"})
    if (j.contains(key)) throw GeometryError(MODULE, std::string("Hierarchy roof statistics key clash: ") + key);
  j["boundary_cleanup_max_error_mm"] = boundary_cleanup_max_error_mm;
  j["junction_hierarchy"] = nlohmann::ordered_json::array();
  for (const HierarchyReport& r : junction_hierarchy) j["junction_hierarchy"].push_back(r.to_json());
  return j;
}

namespace hierarchy_roof {

void snap_stroke_widths(std::vector<Stroke>& strokes, const std::vector<OutlineCandidate>& candidates) {
  for (Stroke& s : strokes) {
    if (s.points.size() != 2) continue;
    const Point2& a = s.points[0];
    const Point2& b = s.points[1];
    const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
    if (!(len > 0.0)) continue;
    const Point2 direction{(b[0] - a[0]) / len, (b[1] - a[1]) / len};
    const double width = s.width();
    const OutlineCandidate* chosen = nullptr;
    for (const OutlineCandidate& q : candidates) {
      if (q.kind != "line") continue;
      if (!(std::abs(cross(direction, q.d)) < SNAP_PARALLEL)) continue;
      const double off_a = std::abs(a[0] * q.n[0] + a[1] * q.n[1] - q.off);
      const double off_b = std::abs(b[0] * q.n[0] + b[1] * q.n[1] - q.off);
      if (!(std::max(off_a, off_b) < SNAP_LINE_DISTANCE)) continue;
      const double ratio = width / q.width;
      if (!(ratio > SNAP_WIDTH_RATIO_MIN && ratio < SNAP_WIDTH_RATIO_MAX)) continue;
      if (!chosen || std::abs(q.width - width) < std::abs(chosen->width - width)) chosen = &q;
    }
    if (chosen) s.radii = {chosen->width / 2.0, chosen->width / 2.0};
  }
}

std::pair<Solid, HierarchyRoofStats> build(const Polygon& poly, std::vector<Stroke>& strokes) {
  check_strokes(strokes);
  auto [roof, skeleton_stats] = skeleton_roof(poly);
  const std::vector<OutlineCandidate> candidates = discover(poly).candidates;
  snap_stroke_widths(strokes, candidates);
  const std::vector<HierarchyJunction> hierarchy = junction_hierarchy(strokes);
  auto [cut, reports] = apply_hierarchy(roof, hierarchy);

  HierarchyRoofStats stats;
  stats.skeleton = skeleton_stats;
  stats.boundary_cleanup_max_error_mm = poly.boundary().hausdorff_distance(clean_boundary(poly).boundary());
  stats.junction_hierarchy = std::move(reports);
  return {std::move(cut), std::move(stats)};
}

}  // namespace hierarchy_roof
}  // namespace wexbay
