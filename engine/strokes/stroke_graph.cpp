#include "engine/strokes/stroke_graph.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"

namespace wexbay {
namespace {

const char* const MODULE = "strokes";

// Neighbour steps (row, column) in the fixed order of the neighbour lists; step d and step 7 - d
// are opposite.
constexpr int DR[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr int DC[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

// The samples of numpy's arange(start, stop, step): its length from one division, its values
// start + k * ((start + step) - start).
std::vector<double> sample_range(double start, double stop, double step, double& count_out) {
  const double count = std::ceil((stop - start) / step);
  count_out = count;
  std::vector<double> out;
  if (!(count > 0.0) || count > static_cast<double>(MAX_GRAPH_PIXELS)) return out;
  const std::size_t n = static_cast<std::size_t>(count);
  out.resize(n);
  out[0] = start;
  if (n > 1) out[1] = start + step;
  const double delta = (start + step) - start;
  for (std::size_t k = 2; k < n; ++k) out[k] = start + static_cast<double>(k) * delta;
  return out;
}

bool finite(const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

double polyline_length(const std::vector<Point2>& xy) {
  if (xy.size() < 2) return 0.0;
  std::vector<double> seg(xy.size() - 1);
  for (std::size_t i = 1; i < xy.size(); ++i) {
    const double dx = xy[i][0] - xy[i - 1][0], dy = xy[i][1] - xy[i - 1][1];
    seg[i - 1] = std::sqrt(dx * dx + dy * dy);
  }
  return pairwise_sum(seg.data(), seg.size());
}

double mean(const std::vector<double>& v) { return pairwise_sum(v.data(), v.size()) / static_cast<double>(v.size()); }

// Centre lines longer than this many resampled points are refused (a runaway coordinate).
constexpr double MAX_CENTERLINE_POINTS = 1e7;

}  // namespace

std::array<Pixel, 2> edge_key(const Pixel& a, const Pixel& b) {
  return b < a ? std::array<Pixel, 2>{b, a} : std::array<Pixel, 2>{a, b};
}

OutlineRaster rasterize_outline(const Polygon& poly) {
  if (!poly.is_polygonal() || poly.is_empty())
    throw GeometryError(MODULE, "Stroke tracing needs one non-empty polygon, got " + poly.geom_type() + ".");
  for (const Point2& p : poly.coords())
    if (!finite(p)) throw GeometryError(MODULE, "The outline to trace has a coordinate that is not a finite number.");
  const Bounds b = poly.bounds();
  const double pad = 4.0 * GRAPH_RES;
  OutlineRaster out;
  double nx = 0.0, ny = 0.0;
  out.xs = sample_range(b[0] - pad, b[2] + pad + GRAPH_RES, GRAPH_RES, nx);
  out.ys = sample_range(b[1] - pad, b[3] + pad + GRAPH_RES, GRAPH_RES, ny);
  if (!(nx * ny <= static_cast<double>(MAX_GRAPH_PIXELS)) || out.xs.empty() || out.ys.empty())
    throw GeometryError(MODULE, "The outline is too large to trace at a pixel size of 0.045 mm (" +
                                    std::to_string(static_cast<long long>(nx)) + " by " +
                                    std::to_string(static_cast<long long>(ny)) + " pixels).");
  out.inside = Raster<std::uint8_t>(out.ys.size(), out.xs.size(), 0);
  const PreparedPolygon prepared(poly);
  std::vector<Point2> row(out.xs.size());
  for (std::size_t i = 0; i < out.ys.size(); ++i) {
    for (std::size_t j = 0; j < out.xs.size(); ++j) row[j] = {out.xs[j], out.ys[i]};
    const std::vector<bool> inside = prepared.contains(row);
    for (std::size_t j = 0; j < row.size(); ++j) out.inside(i, j) = inside[j];
  }
  return out;
}

TracedComponent trace_component(const Polygon& poly, std::int64_t component_id, std::int64_t node_offset) {
  const OutlineRaster raster = rasterize_outline(poly);
  const MedialAxis axis = medial_axis(raster.inside);
  const std::size_t rows = raster.ys.size(), cols = raster.xs.size();

  TracedComponent out;
  out.next_node = node_offset;

  // Skeleton pixels in raster order, with their index in that list.
  std::vector<std::int32_t> row_of, col_of;
  Raster<std::int32_t> index(rows, cols, -1);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      if (!axis.skeleton(r, c)) continue;
      index(r, c) = static_cast<std::int32_t>(row_of.size());
      row_of.push_back(static_cast<std::int32_t>(r));
      col_of.push_back(static_cast<std::int32_t>(c));
    }
  }
  const std::size_t n = row_of.size();
  out.pixel_count = static_cast<std::int64_t>(n);
  if (n == 0) return out;

  // Neighbour sets as bit masks over the eight steps; the frame of outside pixels around the
  // raster keeps every neighbour in range.
  std::vector<std::uint8_t> nbrs(n, 0);
  auto neighbour = [&](std::size_t k, int d) {
    return static_cast<std::size_t>(index(static_cast<std::size_t>(row_of[k] + DR[d]), static_cast<std::size_t>(col_of[k] + DC[d])));
  };
  for (std::size_t k = 0; k < n; ++k) {
    for (int d = 0; d < 8; ++d) {
      const std::int64_t r = row_of[k] + DR[d], c = col_of[k] + DC[d];
      if (r < 0 || c < 0 || r >= static_cast<std::int64_t>(rows) || c >= static_cast<std::int64_t>(cols)) continue;
      if (index(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) >= 0) nbrs[k] |= static_cast<std::uint8_t>(1u << d);
    }
  }
  std::vector<std::uint8_t> special(n, 0);
  Raster<std::uint8_t> special_mask(rows, cols, 0);
  for (std::size_t k = 0; k < n; ++k) {
    special[k] = std::popcount(nbrs[k]) != 2;
    if (special[k]) special_mask(static_cast<std::size_t>(row_of[k]), static_cast<std::size_t>(col_of[k])) = 1;
  }

  // One node per 8-connected cluster of special pixels, numbered in raster-scan order; its
  // position is the centroid of its pixels.
  const Labels clusters = label_8(special_mask);
  std::vector<std::vector<double>> cx(static_cast<std::size_t>(clusters.count)), cy(cx.size());
  std::vector<std::int64_t> cluster_of(n, -1);
  for (std::size_t k = 0; k < n; ++k) {
    if (!special[k]) continue;
    const std::int32_t label = clusters.labels(static_cast<std::size_t>(row_of[k]), static_cast<std::size_t>(col_of[k]));
    cluster_of[k] = node_offset + label - 1;
    cx[static_cast<std::size_t>(label - 1)].push_back(raster.xs[static_cast<std::size_t>(col_of[k])]);
    cy[static_cast<std::size_t>(label - 1)].push_back(raster.ys[static_cast<std::size_t>(row_of[k])]);
  }
  for (std::size_t label = 0; label < cx.size(); ++label)
    out.node_xy[node_offset + static_cast<std::int64_t>(label)] = {mean(cx[label]), mean(cy[label])};
  out.next_node = node_offset + clusters.count;

  std::vector<std::uint8_t> visited(n, 0);
  auto mark = [&](std::size_t k, int d) {
    visited[k] |= static_cast<std::uint8_t>(1u << d);
    visited[neighbour(k, d)] |= static_cast<std::uint8_t>(1u << (7 - d));
  };
  // The step out of a pixel with two neighbours that does not lead back to `previous`.
  auto onward = [&](std::size_t current, std::size_t previous) {
    for (int d = 0; d < 8; ++d)
      if ((nbrs[current] >> d & 1) && neighbour(current, d) != previous) return d;
    throw GeometryError(MODULE, "A skeleton walk reached a dead end.");
  };
  auto centre_line = [&](const std::vector<std::size_t>& path, std::vector<Point2>& xy, std::vector<double>& radii) {
    xy.resize(path.size());
    radii.resize(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
      const std::size_t r = static_cast<std::size_t>(row_of[path[i]]), c = static_cast<std::size_t>(col_of[path[i]]);
      xy[i] = {raster.xs[c], raster.ys[r]};
      radii[i] = axis.distance(r, c) * GRAPH_RES;
    }
  };

  // Branches: every chain of two-neighbour pixels between special pixels, walked once from the
  // end met first.
  std::vector<std::size_t> path;
  std::vector<Point2> xy;
  std::vector<double> radii;
  for (std::size_t start = 0; start < n; ++start) {
    if (!special[start]) continue;
    for (int d = 0; d < 8; ++d) {
      if (!(nbrs[start] >> d & 1) || (visited[start] >> d & 1)) continue;
      path.assign(1, start);
      std::size_t previous = start, current = neighbour(start, d);
      mark(start, d);
      while (!special[current]) {
        path.push_back(current);
        const int step = onward(current, previous);
        mark(current, step);
        previous = current;
        current = neighbour(current, step);
      }
      path.push_back(current);
      centre_line(path, xy, radii);
      if (polyline_length(xy) < MIN_BRANCH_LENGTH) continue;  // its edges stay walked
      const std::int64_t a = cluster_of[start], b = cluster_of[current];
      xy.front() = out.node_xy.at(a);
      xy.back() = out.node_xy.at(b);
      out.strokes.emplace_back(component_id, simplify_centerline(xy), radii, a, b);
    }
  }

  // Closed rings: what is left unwalked are components without special pixels. Each starts at
  // its first unwalked edge (a, b) with a < b, in pixel order, as a scan of all edges finds it.
  for (std::size_t start = 0; start < n; ++start) {
    const Pixel a{row_of[start], col_of[start]};
    for (int d = 0; d < 8; ++d) {
      if (!(nbrs[start] >> d & 1) || (visited[start] >> d & 1)) continue;
      const std::size_t next = neighbour(start, d);
      const Pixel b{row_of[next], col_of[next]};
      if (edge_key(a, b)[0] != a) continue;
      path.assign(1, start);
      mark(start, d);
      std::size_t previous = start, current = next;
      while (current != start) {
        if (special[current]) throw GeometryError(MODULE, "A skeleton ring reached a junction pixel.");
        path.push_back(current);
        const int step = onward(current, previous);
        mark(current, step);
        previous = current;
        current = neighbour(current, step);
      }
      centre_line(path, xy, radii);
      const std::int64_t id = out.next_node++;
      out.strokes.emplace_back(component_id, simplify_centerline(xy, true), radii, id, id, true);
    }
  }
  return out;
}

std::vector<Point2> simplify_centerline(const std::vector<Point2>& points, bool /*closed*/) {
  if (points.size() < 4) return points;
  for (const Point2& p : points)
    if (!finite(p)) throw GeometryError(MODULE, "A centre-line point is not a finite number.");
  Polygon line = Polygon::line_string(points).simplify(0.8 * GRAPH_RES, false);
  std::vector<Point2> p = line.coords();
  if (p.size() < 2) {
    p = {points.front(), points.back()};  // collapsed to nothing: keep the ends
    line = Polygon::line_string(p);
  }
  const double length = line.length();
  const double wanted = std::max(2.0, std::ceil(length / SAMPLE_STEP) + 1.0);
  if (!(wanted <= MAX_CENTERLINE_POINTS))
    throw GeometryError(MODULE, "A centre line is too long to resample.");
  const std::size_t count = static_cast<std::size_t>(wanted);
  std::vector<Point2> out(count);
  const double step = 1.0 / static_cast<double>(count - 1);
  for (std::size_t k = 1; k + 1 < count; ++k) out[k] = line.interpolate(static_cast<double>(k) * step, true);
  out.front() = p.front();
  out.back() = p.back();
  return out;
}

}  // namespace wexbay
