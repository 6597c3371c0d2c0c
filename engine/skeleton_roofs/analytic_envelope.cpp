#include "engine/skeleton_roofs/analytic_envelope.hpp"

#include <cmath>
#include <memory>
#include <optional>

#include "engine/base/errors.hpp"
#include "engine/solids/input_checks.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/solids/ridges.hpp"
#include "engine/solids/strips.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "skeleton_roofs.analytic_envelope";

struct Corner {
  std::int64_t p0 = 0;
  std::int64_t p1 = 0;
  Point2 tip{};
  double width = 0.0;
};

struct Option {
  double distance = 0.0;
  End end = End::Start;
  Point2 tip{};
  double width = 0.0;
  std::int64_t p0 = 0;
  std::int64_t p1 = 0;
};

}  // namespace

nlohmann::ordered_json SecondaryHeightLimit::to_json() const {
  nlohmann::ordered_json j;
  j["primitive"] = primitive;
  j["endpoint"] = endpoint;
  j["parent_pair"] = nlohmann::ordered_json::array({parent_pair[0], parent_pair[1]});
  j["height"] = height;
  j["original_height"] = original_height;
  return j;
}

std::pair<Solid, std::vector<SecondaryHeightLimit>> analytic_envelope(const std::vector<PrimitiveRecord>& records,
                                                                     const Polygon& poly) {
  checks::records(records, MODULE);
  checks::finite(poly, MODULE, "The outline");
  std::vector<PrimitiveRecord> work = records;

  std::vector<Corner> corners;
  for (std::size_t i = 0; i < work.size(); ++i) {
    const PrimitiveRecord& r = work[i];
    if (r.type != "line") continue;
    for (End e : ENDS) {
      const auto& m = r.miter(e);
      if (m && m->partner > static_cast<int>(i))
        corners.push_back({static_cast<std::int64_t>(i), m->partner, m->tip_xy, r.width});
    }
  }

  // The grown outline is needed only once a corner passes the cheaper tests.
  std::optional<PreparedPolygon> grown;
  const auto covered = [&](const Point2& a, const Point2& b) {
    if (!grown) {
      BufferOptions round;
      round.quad_segs = 16;
      grown.emplace(poly.buffer(CAP_OUTLINE_GROWTH, round));
    }
    if (a == b) return grown->covers(a);
    return grown->covers(Polygon::line_string({a, b}));
  };

  std::vector<SecondaryHeightLimit> caps;
  for (std::size_t i = 0; i < work.size() && !corners.empty(); ++i) {
    PrimitiveRecord& r = work[i];
    if (r.type != "line" || r.start_miter || r.end_miter) continue;
    const Point2 a = r.start;
    const double dx = r.end[0] - a[0];
    const double dy = r.end[1] - a[1];
    const double length = std::hypot(dx, dy);
    // A record without a direction has no axis line to cut along.
    if (!(length > 0.0)) continue;
    const Point2 d{dx / length, dy / length};
    std::optional<Option> best;
    for (End e : ENDS) {
      if (r.join(e)) continue;
      const Point2 c = r.point(e);
      for (const Corner& k : corners) {
        if (k.width >= r.width - CAP_WIDTH_MARGIN) continue;
        if (k.p0 == static_cast<std::int64_t>(i) || k.p1 == static_cast<std::int64_t>(i)) continue;
        const Point2 gap{k.tip[0] - c[0], k.tip[1] - c[1]};
        const double distance = std::hypot(gap[0], gap[1]);
        if (distance > CAP_REACH_WIDTHS * r.width) continue;
        if (std::abs(cross(gap, d)) > CAP_AXIS_WIDTHS * r.width) continue;
        if (!covered(c, k.tip)) continue;
        if (!best || distance < best->distance) best = Option{distance, e, k.tip, k.width, k.p0, k.p1};
      }
    }
    if (!best) continue;
    const double along = (best->tip[0] - a[0]) * d[0] + (best->tip[1] - a[1]) * d[1];
    r.point(best->end) = {a[0] + d[0] * along, a[1] + d[1] * along};
    caps.push_back({static_cast<std::int64_t>(i), end_name(best->end), {best->p0, best->p1}, best->width / 2.0,
                    r.width / 2.0});
  }

  std::vector<PrimitiveRecord> joined = work;
  for (const SecondaryHeightLimit& cap : caps) joined[static_cast<std::size_t>(cap.primitive)].type = "excluded";
  std::vector<Solid> solids = build_joined_lines(joined);
  for (const SecondaryHeightLimit& cap : caps) {
    const PrimitiveRecord& r = work[static_cast<std::size_t>(cap.primitive)];
    solids.push_back(
        line_solid(r.start, r.end, r.width, false, false).trim_by_plane({0.0, 0.0, -1.0}, -(BASE + cap.height)));
  }
  for (const PrimitiveRecord& r : work)
    if (r.type == "circle") solids.push_back(ring_solid(r.center, r.radius, r.width));
  return {Solid::batch_union(solids), caps};
}

}  // namespace wexbay
