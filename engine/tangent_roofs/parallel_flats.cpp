/*
 * Finds straight strokes that run side by side and fills the valley between their ridges with a
 * flat block where the spacing class asks for one. Pairs come out of parallel_pairs as positions
 * in the record list, and apply_parallel_flats reads the same list through them, so both calls
 * need the list in the same order. For each pair it builds a cross segment at the middle of the
 * shared stretch, has flat_connector make the block there, clips it to the outline and unites it
 * with the roof built so far. Later pairs therefore work on a roof that already holds the earlier
 * bridges.
 */
#include "engine/tangent_roofs/parallel_flats.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/tangent_roofs/checks.hpp"
#include "engine/tangent_roofs/spacing.hpp"

namespace wexbay {

using tangent_roofs::dot;
using tangent_roofs::norm;
using tangent_roofs::sub;

namespace {

const char* const MODULE = "tangent_roofs.parallel_flats";

constexpr double MAX_SINE = 0.001;         // largest sine between two parallel axes
constexpr double SAME_LINE = 1e-07;        // centre lines closer than this times h coincide
constexpr double MIN_OVERLAP = 0.1;        // shortest shared stretch, times h
constexpr double MIN_BRIDGE_GAP = 1e-09;


bool is_line(const PrimitiveRecord& q) { return q.type == "line"; }

// The unit direction from start to end; none for a record without length.
std::optional<Point2> axis_direction(const PrimitiveRecord& q) {
  const Point2 e{q.end[0] - q.start[0], q.end[1] - q.start[1]};
  const double length = std::sqrt(dot(e, e));
  // Written as a negated comparison so that a length that is not a number is refused as well as
  // zero. This comes before the division below.
  if (!(length > 0.0)) return std::nullopt;
  const Point2 t{e[0] / length, e[1] / length};
  if (!std::isfinite(t[0]) || !std::isfinite(t[1])) return std::nullopt;
  return t;
}

}  // namespace

nlohmann::ordered_json ParallelPair::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["indices"] = nlohmann::ordered_json::array({indices[0], indices[1]});
  j["t"] = nlohmann::ordered_json::array({t[0], t[1]});
  j["n"] = nlohmann::ordered_json::array({n[0], n[1]});
  j["distance"] = distance;
  j["lo"] = lo;
  j["hi"] = hi;
  return j;
}

nlohmann::ordered_json ParallelFlatRow::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["features"] = nlohmann::ordered_json::array({features[0], features[1]});
  j["classification"] = classification;
  j["centerline_distance"] = centerline_distance;
  j["original_feature_heights"] = nlohmann::ordered_json::array({original_feature_heights[0], original_feature_heights[1]});
  j["roof_peak_heights"] = nlohmann::ordered_json::array({roof_peak_heights[0], roof_peak_heights[1]});
  j["bridge_added_volume"] = bridge_added_volume;
  return j;
}

std::vector<ParallelPair> parallel_pairs(const std::vector<PrimitiveRecord>& records) {
  // One slot per record, filled for usable lines only, so the positions reported in a pair count
  // every record whatever its type.
  std::vector<std::optional<Point2>> directions(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const PrimitiveRecord& q = records[i];
    if (!is_line(q)) continue;
    tangent_roofs::check_finite(q.start, MODULE, "line record's start");
    tangent_roofs::check_finite(q.end, MODULE, "line record's end");
    tangent_roofs::check_finite({q.width}, MODULE, "line record's width");
    directions[i] = axis_direction(q);
  }
  std::vector<ParallelPair> pairs;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!directions[i]) continue;
    const PrimitiveRecord& a = records[i];
    const Point2 t = *directions[i];
    // The axis turned a quarter to the left. Offsets along n tell the two centre lines apart,
    // positions along t measure their overlap.
    const Point2 n{-t[1], t[0]};
    for (std::size_t k = i + 1; k < records.size(); ++k) {
      if (!directions[k]) continue;
      const PrimitiveRecord& b = records[k];
      // Both directions have unit length, so the cross product is the sine of the angle between
      // them. The absolute value lets axes that run in opposite directions pair.
      if (std::abs(cross(t, *directions[k])) > MAX_SINE) continue;
      // Taken at the start of b alone. With a sine of up to 0.001 the true gap may drift along the
      // stroke, by about 0.01 over a length of 10.
      const double d = std::abs(dot({b.start[0] - a.start[0], b.start[1] - a.start[1]}, n));
      const double h = std::min(a.width, b.width) / 2.0;
      // Both limits are inclusive. Widths 0.4 and 0.6 give h = 0.2 and admit distances from 2e-08
      // up to 0.5, where the footprints just touch.
      if (d < SAME_LINE * h || d > (a.width + b.width) / 2.0) continue;
      const double sa = dot(a.start, t), ea = dot(a.end, t);
      const double sb = dot(b.start, t), eb = dot(b.end, t);
      // The inner min and max put each record's ends in order first, so a reversed stroke works: 0
      // to 4 against 5 to 1 shares 1 to 4. Strokes without a shared stretch give hi below lo and
      // fail the next test.
      const double lo = std::max(std::min(sa, ea), std::min(sb, eb));
      const double hi = std::min(std::max(sa, ea), std::max(sb, eb));
      if (hi - lo < MIN_OVERLAP * h) continue;
      pairs.push_back({{static_cast<int>(i), static_cast<int>(k)}, t, n, d, lo, hi});
    }
  }
  return pairs;
}

Solid flat_connector(const Point2& p1, const Point2& p2, const Point2& t, double h, double half_length) {
  tangent_roofs::check_finite(p1, MODULE, "bridge end");
  tangent_roofs::check_finite(p2, MODULE, "bridge end");
  tangent_roofs::check_finite(t, MODULE, "bridge direction");
  tangent_roofs::check_finite({h, half_length}, MODULE, "bridge height or length");
  const Point2 e{p2[0] - p1[0], p2[1] - p1[1]};
  const double length = std::sqrt(dot(e, e));
  // Must come before the division, as u has no meaning for coinciding ends.
  if (length < MIN_BRIDGE_GAP) return Solid();
  const Point2 u{e[0] / length, e[1] / length};
  std::vector<Vec3> corners;
  corners.reserve(8);
  for (double z : {0.0, h}) {
    // The growth of the rectangle at this level: h at the bottom and zero at the top, so every
    // side rises at 45 degrees. The sign pushes each end away from the other one along u.
    const double g = h - z;
    for (const auto& [p, sign] : {std::pair{p1, -1.0}, std::pair{p2, 1.0}}) {
      for (double s : {-1.0, 1.0}) {
        const double along = s * (half_length + g);
        corners.push_back({p[0] + sign * g * u[0] + along * t[0], p[1] + sign * g * u[1] + along * t[1], BASE + z});
      }
    }
  }
  return Solid::hull(corners);
}

std::pair<Solid, std::vector<ParallelFlatRow>> apply_parallel_flats(const Solid& roof, const Polygon& poly,
                                                                    const std::vector<PrimitiveRecord>& records,
                                                                    const std::vector<ParallelPair>& pairs,
                                                                    const HeightAt& height_at) {
  std::vector<ParallelFlatRow> rows;
  // With no pairs the roof goes back unchanged, before the outline and the height lookup are
  // checked.
  if (pairs.empty()) return {roof, rows};
  tangent_roofs::check_finite(poly, MODULE, "outline");
  if (!height_at) throw GeometryError(MODULE, "The feature height lookup is missing.");
  const auto record_count = static_cast<long long>(records.size());
  // Every pair is checked before the first solid is built, so a bad index late in the list is
  // reported before any union is done.
  for (const ParallelPair& pair : pairs) {
    for (int index : pair.indices)
      if (index < 0 || index >= record_count)
        throw IndexError(MODULE, "A parallel pair names record " + std::to_string(index) + " of " +
                                     std::to_string(record_count) + ".");
    tangent_roofs::check_finite(pair.t, MODULE, "pair direction");
    tangent_roofs::check_finite(pair.n, MODULE, "pair normal");
    tangent_roofs::check_finite({pair.distance, pair.lo, pair.hi}, MODULE, "pair distance or overlap");
  }
  const PreparedPolygon inside(poly);
  Solid current = roof;
  for (const ParallelPair& pair : pairs) {
    const PrimitiveRecord& a = records[static_cast<std::size_t>(pair.indices[0])];
    const PrimitiveRecord& b = records[static_cast<std::size_t>(pair.indices[1])];
    const Point2& t = pair.t;
    const Point2& n = pair.n;
    const double oa = dot(a.start, n);
    const double ob = dot(b.start, n);
    const double m = (pair.lo + pair.hi) / 2.0;
    // The point on a's axis at the middle of the overlap, rebuilt from its positions along t and
    // n. Bars from x = 0 to 4 at y = 0 and 0.6 give pa = (2, 0) and pb = (2, 0.6).
    const Point2 pa{m * t[0] + oa * n[0], m * t[1] + oa * n[1]};
    const Point2 pb{m * t[0] + ob * n[0], m * t[1] + ob * n[1]};
    if (!inside.covers(Polygon::line_string({pa, pb}))) continue;
    const std::array<double, 2> source{tangent_roofs::source_height(height_at, pa, MODULE),
                                       tangent_roofs::source_height(height_at, pb, MODULE)};
    const std::string kind = spacing_class(pair.distance, source[0], source[1]);
    double added = 0.0;
    if (kind == LOWER_HEIGHT_FLAT) {
      const double h = std::min(a.width, b.width) / 2.0;
      const double half = (pair.hi - pair.lo) / 2.0;
      // The block's foot reaches its own height beyond the top, so the top is shortened by h to
      // keep the foot inside the overlap. With h = 0.5, an overlap of 4 gives height 0.5 and a top
      // of 1.5 each way. An overlap of 0.6 gives height 0.3 and a top shrunk to a ridge line.
      const Solid block = flat_connector(pa, pb, t, std::min(h, half), std::max(0.0, half - h));
      const Solid bridge = block.intersection(poly_solid(poly, BASE, BASE + h));
      const double before = current.volume();
      current = current.union_with(bridge);
      // The growth of the roof, not the volume of the bridge: what the roof or an earlier bridge
      // already filled is not counted.
      added = current.volume() - before;
    }
    rows.push_back({pair.indices, kind, pair.distance, source, {a.width / 2.0, b.width / 2.0}, added});
  }
  return {current, rows};
}

}  // namespace wexbay
