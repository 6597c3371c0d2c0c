/*
 * Reduces the roof triangles whose three corners all stand at peak height, either by merging the
 * two ends of an edge or by flipping an edge towards a lower vertex. Both entry points run
 * checked_peaks first, because the helpers index points and flags without bounds checks of their
 * own. They then edit a copy of the rows in passes: build the edge tables, make the first edit
 * that passes the tests, and start again, since an edit leaves those tables stale. A pass without
 * an edit ends the loop, and the peak rows still present are counted for the report.
 */
#include "engine/roof_surfaces/roof_surface_passes.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/base/errors.hpp"

namespace wexbay::roof_surface {
namespace {

using roof_surface_detail::pack_edge;
constexpr const char* MODULE = "roof_surface";

// The vertex in the upper 32 bits, which decides first when keys are sorted; key_high reads the
// one in the lower 32.
std::int64_t key_low(std::uint64_t key) { return static_cast<std::int64_t>(key >> 32); }
std::int64_t key_high(std::uint64_t key) { return static_cast<std::int64_t>(key & 0xffffffffULL); }

// Finite input and indices in range; the peak flags and the checked pairs.
std::vector<char> checked_peaks(const std::vector<Vec3>& points, const std::vector<Face>& triangles,
                                std::span<const std::array<std::int64_t, 2>> pairs, double height, double base) {
  if (!std::isfinite(height) || !std::isfinite(base))
    throw GeometryError(MODULE, "The roof height and base must be finite numbers.");
  const auto n = static_cast<std::int64_t>(points.size());
  // An edge key gives each vertex 32 bits, so the point count has to stay within what half a key
  // can hold.
  if (n > (std::int64_t{1} << 31)) throw IndexError(MODULE, "The triangulation has too many points.");
  std::vector<char> high(points.size());
  for (std::size_t v = 0; v < points.size(); ++v) {
    const Vec3& p = points[v];
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      throw GeometryError(MODULE, "A roof surface point is not a finite number.");
    // A height off the peak by exactly the tolerance is not flagged, on either side.
    high[v] = std::fabs(p[2] - base - height) < PEAK_TOLERANCE;
  }
  auto check = [n](std::int64_t v, const char* what) {
    // The indices are signed, so a negative one is caught here before it is used as a vector
    // subscript.
    if (v < 0 || v >= n)
      throw IndexError(MODULE, std::string(what) + " names vertex " + std::to_string(v) + ", outside the " +
                                   std::to_string(n) + " points.");
  };
  for (const Face& t : triangles)
    for (std::int64_t v : t) check(v, "A triangle");
  for (const auto& pair : pairs)
    for (std::int64_t v : pair) check(v, "A protected edge");
  return high;
}

bool all_peak(const Face& t, const std::vector<char>& high) { return high[t[0]] && high[t[1]] && high[t[2]]; }

std::int64_t count_all_peak(const std::vector<Face>& rows, const std::vector<char>& high) {
  std::int64_t count = 0;
  for (const Face& t : rows) count += all_peak(t, high);
  return count;
}

// Twice the signed plane area of (a, b, c).
double cross(const std::vector<Vec3>& xy, std::int64_t a, std::int64_t b, std::int64_t c) {
  const Vec3 &p = xy[a], &q = xy[b], &r = xy[c];
  // Positive when a, b, c run counter-clockwise in plan; z plays no part. Thresholds compared with
  // this value therefore apply to twice the area.
  return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
}

// The vertices sharing an edge with each vertex in some triangle, sorted.
std::vector<std::vector<std::int64_t>> neighbour_sets(std::size_t n, const std::vector<Face>& rows) {
  std::vector<std::vector<std::int64_t>> around(n);
  for (const Face& t : rows)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (t[i] != t[j]) around[t[i]].push_back(t[j]);
  for (auto& set : around) {
    // Two rows on one edge enter the same neighbour twice. Sorting lets unique drop the repeat and
    // also gives common_count the order set_intersection requires.
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
  }
  return around;
}

std::size_t common_count(const std::vector<std::int64_t>& x, const std::vector<std::int64_t>& y) {
  std::vector<std::int64_t> both;
  std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(both));
  return both.size();
}

// The collapse of `remove` onto `keep`, or nothing when a surviving rewritten row is a sliver.
bool try_collapse(const std::vector<Vec3>& points, std::vector<Face>& rows, std::int64_t keep, std::int64_t remove) {
  // The new rows are gathered aside, so a refusal halfway through leaves the caller's rows as they
  // were.
  std::vector<Face> untouched, replacement;
  for (const Face& t : rows) {
    if (t[0] != remove && t[1] != remove && t[2] != remove) {
      untouched.push_back(t);
      continue;
    }
    Face r = t;
    for (std::int64_t& v : r)
      if (v == remove) v = keep;
    if (r[0] == r[1] || r[1] == r[2] || r[0] == r[2]) continue;  // a triangle on the collapsed edge
    // The area is signed, so a row turned over by the move is refused along with a thin one. The
    // kept vertex does not move; only indices change.
    if (cross(points, r[0], r[1], r[2]) <= SLIVER_AREA) return false;
    replacement.push_back(r);
  }
  untouched.insert(untouched.end(), replacement.begin(), replacement.end());
  rows = std::move(untouched);
  return true;
}

}  // namespace

PeakEarResult collapse_peak_ears(const std::vector<Vec3>& points, const std::vector<Face>& triangles,
                                 std::span<const std::array<std::int64_t, 2>> protected_pairs, double height,
                                 double base) {
  const std::vector<char> high = checked_peaks(points, triangles, protected_pairs, height, base);
  // A pinned vertex may be kept but not removed, so the ends of protected edges stay in the
  // triangulation.
  std::vector<char> pinned(points.size(), 0);
  for (const auto& pair : protected_pairs)
    for (std::int64_t v : pair) pinned[v] = 1;

  std::vector<Face> rows = triangles;
  std::int64_t count = 0;
  // An accepted collapse takes one vertex out of the rows for good, so the number of points bounds
  // the number of edits.
  for (std::size_t pass = 0; pass < points.size(); ++pass) {
    std::vector<std::uint64_t> candidates;
    for (const Face& t : rows)
      if (all_peak(t, high))
        for (int e = 0; e < 3; ++e)
          if (t[e] != t[(e + 1) % 3]) candidates.push_back(pack_edge(t[e], t[(e + 1) % 3]));
    if (candidates.empty()) break;
    std::sort(candidates.begin(), candidates.end());
    // An edge shared by two peak rows is listed by both, and one entry is enough.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<double> length(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const Vec3 &a = points[key_low(candidates[i])], &b = points[key_high(candidates[i])];
      length[i] = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]));
    }
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable over keys already ascending: equal lengths go by edge key.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return length[x] < length[y]; });
    const auto neighbours = neighbour_sets(points.size(), rows);

    bool changed = false;
    for (std::size_t i : order) {
      const std::int64_t a = key_low(candidates[i]), b = key_high(candidates[i]);
      if (pinned[a] && pinned[b]) continue;
      // The ends must share exactly two neighbours, normally the far corners of the two triangles
      // on the edge. A border edge usually has one, and more than two would let the merge fold
      // separate triangles together.
      if (common_count(neighbours[a], neighbours[b]) != 2) continue;
      std::vector<std::pair<std::int64_t, std::int64_t>> options;
      if (pinned[a]) options = {{a, b}};
      else if (pinned[b]) options = {{b, a}};
      else options = {{a, b}, {b, a}};
      for (const auto& [keep, remove] : options)
        if (try_collapse(points, rows, keep, remove)) {
          ++count;
          changed = true;
          break;
        }
      // The neighbour lists and candidates describe the rows before the edit, so the pass must end
      // here.
      if (changed) break;
    }
    if (!changed) break;
  }
  return {rows, {count, count_all_peak(rows, high)}};
}

EdgeFlipResult slope_edge_flips(const std::vector<Vec3>& points, const std::vector<Face>& triangles,
                                std::span<const std::array<std::int64_t, 2>> constraints, double height,
                                double base) {
  const std::vector<char> high = checked_peaks(points, triangles, constraints, height, base);
  // Constraints are compared as edge keys, so unlike in the collapse they hold the edge itself and
  // not its end vertices.
  std::set<std::uint64_t> protected_keys;
  for (const auto& pair : constraints) protected_keys.insert(pack_edge(pair[0], pair[1]));

  std::vector<Face> rows = triangles;
  // The first vertex of a row, in stored order, that is neither end of the edge; -1 if none.
  auto far_corner = [&](std::size_t row, std::int64_t a, std::int64_t b) -> std::int64_t {
    for (std::int64_t v : rows[row])
      if (v != a && v != b) return v;
    return -1;
  };
  std::int64_t flips = 0;
  // A flip replaces one peak row and one lower row by two rows that both contain the lower vertex,
  // so the peak count falls by one each time. The loop therefore runs out of flips before it
  // reaches this limit.
  const std::size_t passes = 2 * rows.size() + 1;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    if (count_all_peak(rows, high) == 0) break;
    // Edge keys in order of first appearance in the row walk, each with its rows ascending.
    std::vector<std::pair<std::uint64_t, std::vector<std::size_t>>> edges;
    std::unordered_map<std::uint64_t, std::size_t> slot;
    for (std::size_t fi = 0; fi < rows.size(); ++fi) {
      const Face& t = rows[fi];
      for (int e = 0; e < 3; ++e) {
        if (t[e] == t[(e + 1) % 3]) continue;
        const std::uint64_t key = pack_edge(t[e], t[(e + 1) % 3]);
        // The slot is the position the edge will take in edges, which keeps first-appearance order
        // that the hash map alone would lose.
        auto [it, fresh] = slot.try_emplace(key, edges.size());
        if (fresh) edges.push_back({key, {}});
        std::vector<std::size_t>& users = edges[it->second].second;
        // A row such as (4, 5, 4) meets the same edge twice but must count as one user. Comparing
        // with the last entry suffices because fi only grows.
        if (users.empty() || users.back() != fi) users.push_back(fi);
      }
    }

    bool changed = false;
    for (const auto& [key, adjacent] : edges) {
      // Two users are needed for a flip; border edges and edges shared by three or more rows are
      // left alone.
      if (protected_keys.count(key) || adjacent.size() != 2) continue;
      const std::size_t i = adjacent[0], k = adjacent[1];
      // Exactly one side must be all-peak. Between two peak rows a flip would gain nothing, as all
      // four corners are high.
      if (all_peak(rows[i], high) == all_peak(rows[k], high)) continue;
      const std::int64_t a = key_low(key), b = key_high(key);
      const std::int64_t c = far_corner(i, a, b), d = far_corner(k, a, b);
      // If c and d are already joined, the flip would create that edge a second time.
      if (c < 0 || d < 0 || c == d || slot.count(pack_edge(c, d))) continue;
      // The product is negative when a and b lie on opposite sides of the line c-d, as in a convex
      // quadrilateral. The negated comparison also skips a NaN product.
      if (!(cross(points, c, d, a) * cross(points, c, d, b) < CONVEXITY_PRODUCT)) continue;
      std::array<Face, 2> proposed = {Face{c, d, a}, Face{d, c, b}};
      std::array<double, 2> area{};
      for (int p = 0; p < 2; ++p) area[p] = cross(points, proposed[p][0], proposed[p][1], proposed[p][2]);
      if (std::fabs(area[0]) < SLIVER_AREA || std::fabs(area[1]) < SLIVER_AREA) continue;
      for (int p = 0; p < 2; ++p)
        if (area[p] < 0.0) std::swap(proposed[p][1], proposed[p][2]);
      rows[i] = proposed[0];
      rows[k] = proposed[1];
      ++flips;
      changed = true;
      break;
    }
    if (!changed) break;
  }
  return {rows, {flips, count_all_peak(rows, high)}};
}

}  // namespace wexbay::roof_surface
