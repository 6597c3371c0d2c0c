#include "engine/feature_selection/inner_face_band.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/feature_selection/borders.hpp"
#include "engine/feature_selection/geometry_helpers.hpp"

namespace wexbay::feature_selection {

using detail::distance;
using detail::require_finite;
using detail::require_tolerance;

namespace {

// Rays per ring are capped at about this many.
constexpr double MOST_RAYS = 1500.0;
// A depth this many times its running median is cut back.
constexpr double CLIP_RATIO = 1.5;
// A wall crossing this close to the outline's boundary, relative to its distance from the ray's
// base, is not taken.
constexpr double WALL_CLEARANCE = 0.6;

Point2 along(const Point2& p, double length, const Point2& direction) {
  return {p[0] + length * direction[0], p[1] + length * direction[1]};
}

// The depth at which a ray meets a clicked wall, or none.
struct WallMarker {
  const std::optional<Polygon>& walls;
  double tolerance;
  double reach;
  const Polygon& edge;

  std::optional<double> marked(const Point2& p, const Point2& normal) const {
    if (!walls) return std::nullopt;
    const Polygon ray = Polygon::line_string({p, along(p, reach, normal)});
    const Polygon crossing = ray.intersection(*walls);
    if (crossing.is_empty()) return std::nullopt;
    std::vector<double> kept;
    for (const Point2& c : crossing.coords()) {
      const double s = distance(p, c);
      if (edge.distance(Polygon::point(c)) >= WALL_CLEARANCE * s) kept.push_back(s);
    }
    if (kept.empty()) return std::nullopt;
    const double nearest = *std::min_element(kept.begin(), kept.end());
    if (nearest > tolerance) return nearest;
    return std::nullopt;
  }
};

// The depth of the first piece of `poly` that the ray from `p` meets within `near` of its base
// (the largest distance from `p` to a vertex of that piece), or none.
std::optional<double> ray_depth(const Polygon& poly, const Point2& p, const Point2& normal, double reach,
                                double near) {
  const Polygon ray = Polygon::line_string({p, along(p, reach, normal)});
  const Polygon base = Polygon::point(p);
  for (const Polygon& piece : detail::line_pieces(ray.intersection(poly))) {
    if (!(piece.distance(base) <= near)) continue;
    std::optional<double> depth;
    for (const Point2& v : piece.coords()) {
      const double d = distance(p, v);
      if (!depth || d > *depth) depth = d;
    }
    return depth;
  }
  return std::nullopt;
}

// Rays cast together: the overlay of a ray with the feature costs in proportion to the feature's
// outline around the ray, so each group of neighbouring rays meets only the part of the feature
// inside a box around them. The box holds every ray with room to spare, so a ray meets the same
// pieces as it would meet the whole feature.
constexpr std::size_t RAYS_PER_BOX = 32;

// Sets the depth of every ray that has a direction and no depth yet.
void cast_rays(const Polygon& poly, std::vector<BandRay>& rays, double reach, double near) {
  const Bounds whole = poly.bounds();
  for (std::size_t first = 0; first < rays.size(); first += RAYS_PER_BOX) {
    const std::size_t last = std::min(rays.size(), first + RAYS_PER_BOX);
    Bounds box{whole[2], whole[3], whole[0], whole[1]};
    bool any = false;
    for (std::size_t i = first; i < last; ++i) {
      const BandRay& ray = rays[i];
      if (!ray.normal || ray.depth) continue;
      any = true;
      for (const Point2& q : {ray.base, along(ray.base, reach, *ray.normal)}) {
        box = {std::min(box[0], q[0]), std::min(box[1], q[1]), std::max(box[2], q[0]), std::max(box[3], q[1])};
      }
    }
    if (!any) continue;
    const Polygon local =
        poly.intersection(Polygon::box(box[0] - near, box[1] - near, box[2] + near, box[3] + near));
    for (std::size_t i = first; i < last; ++i) {
      BandRay& ray = rays[i];
      if (ray.normal && !ray.depth) ray.depth = ray_depth(local, ray.base, *ray.normal, reach, near);
    }
  }
}

// The median of `depths` over the window of 2m + 1 positions around each position, wrapping.
std::vector<double> running_median(const std::vector<double>& depths, std::size_t m) {
  const std::size_t count = depths.size();
  std::vector<double> out(count);
  std::vector<double> window(2 * m + 1);
  for (std::size_t k = 0; k < count; ++k) {
    for (std::size_t j = 0; j < window.size(); ++j) window[j] = depths[(k + count * (m / count + 1) + j - m) % count];
    out[k] = median(window);
  }
  return out;
}

// "Joined" doubts at the middle of each long run of cut-back rays, a run across the ring's
// start counting once.
void note_joined(const std::vector<BandRay>& rays, const std::vector<bool>& cut, double step, double total,
                 std::vector<InnerFaceDoubt>& doubts) {
  const std::size_t count = rays.size();
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!cut[i]) {
      start = i;
      break;
    }
  }
  std::vector<std::size_t> run;
  const auto close = [&] {
    if (static_cast<double>(run.size()) * step > DOUBT_CLIP * total) {
      const BandRay& middle = rays[run[run.size() / 2]];
      const Point2 end = along(middle.base, *middle.depth, *middle.normal);
      doubts.push_back(InnerFaceDoubt::at(end[0], end[1], static_cast<double>(run.size()) * step / 2.0, "joined"));
    }
    run.clear();
  };
  for (std::size_t visit = 0; visit <= count; ++visit) {
    const std::size_t i = (start + visit) % count;
    if (cut[i] && run.size() < count)
      run.push_back(i);
    else
      close();
  }
}

}  // namespace

std::vector<double> across(std::span<const double> depths, const std::vector<bool>& clipped,
                           std::span<const double> fallback) {
  if (clipped.size() != depths.size() || fallback.size() != depths.size())
    throw IndexError(detail::MODULE, "The depths, clipped flags and fallback depths must have one entry each per ray.");
  for (const double d : depths) require_finite(d, "ray depth");
  for (const double d : fallback) require_finite(d, "fallback depth");
  std::vector<double> out(fallback.begin(), fallback.end());
  const std::size_t count = depths.size();
  std::size_t first_good = count;
  std::size_t good_count = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (clipped[i]) continue;
    if (first_good == count) first_good = i;
    ++good_count;
  }
  if (good_count == 0 || good_count == count) return out;

  // Walk order starts at a good position, so no run straddles the walk's ends.
  std::vector<std::size_t> walk(count);
  for (std::size_t j = 0; j < count; ++j) walk[j] = (first_good + j) % count;
  std::vector<std::size_t> good_steps;
  for (std::size_t j = 0; j < count; ++j)
    if (!clipped[walk[j]]) good_steps.push_back(j);

  const auto depths_at = [&](auto from, auto to) {
    std::vector<double> values;
    for (auto it = from; it != to; ++it) values.push_back(depths[walk[*it]]);
    return values;
  };
  const std::size_t window = static_cast<std::size_t>(ACROSS_RAYS);
  std::size_t j = 0;
  while (j < count) {
    if (!clipped[walk[j]]) {
      ++j;
      continue;
    }
    std::size_t end = j;
    while (end < count && clipped[walk[end]]) ++end;
    const auto next_good = std::lower_bound(good_steps.begin(), good_steps.end(), end);
    const auto before_end = std::lower_bound(good_steps.begin(), good_steps.end(), j);
    const auto before_begin = before_end - std::min<std::ptrdiff_t>(window, before_end - good_steps.begin());
    const std::vector<double> before = depths_at(before_begin, before_end);
    std::vector<double> after;
    if (next_good != good_steps.end())
      after = depths_at(next_good, next_good + std::min<std::ptrdiff_t>(window, good_steps.end() - next_good));
    else
      after = depths_at(good_steps.begin(), good_steps.begin() + std::min<std::ptrdiff_t>(window, good_steps.size()));
    const double d0 = median(before);
    const double d1 = median(after);
    const double m = static_cast<double>(end - j);
    for (std::size_t k = j; k < end; ++k)
      out[walk[k]] = d0 + (d1 - d0) * static_cast<double>(k - j + 1) / (m + 1.0);
    j = end;
  }
  return out;
}

std::optional<Polygon> inner_face_band(const Polygon& outline, const Polygon& poly, double bridge, double tolerance,
                                       const std::optional<Polygon>& walls, std::vector<InnerFaceDoubt>* doubts) {
  require_tolerance(tolerance);
  require_finite(bridge, "bridge length");
  require_finite(outline, "bridged outline");
  require_finite(poly, "border feature");
  if (walls) require_finite(*walls, "clicked walls");
  if (poly.is_empty()) return std::nullopt;

  const Bounds box = poly.bounds();
  const double reach = std::max(box[2] - box[0], box[3] - box[1]);
  const Polygon edge = outline.boundary();
  const PreparedPolygon inside(outline);
  const WallMarker wall_marker{walls, tolerance, reach, edge};
  std::vector<Polygon> quads;
  double step = 0.0;

  for (const Polygon& part : parts(outline)) {
    if (part.is_empty()) continue;
    std::vector<Point2> ring = part.exterior();
    ring.push_back(ring.front());
    const Polygon line = Polygon::line_string(ring);
    const double total = line.length();
    if (total <= tolerance) continue;
    step = std::max(10.0 * tolerance, total / MOST_RAYS);
    const double span = total / 100.0;
    const double near = std::max(4.0 * tolerance, step);

    const auto ray_count = static_cast<std::size_t>(std::ceil(total / step));
    std::vector<BandRay> rays;
    rays.reserve(ray_count);
    for (std::size_t i = 0; i < ray_count; ++i) {
      const double d = static_cast<double>(i) * step;
      BandRay ray;
      ray.base = line.interpolate(d);
      const Point2 ahead = line.interpolate(python_mod(d + span, total));
      const Point2 behind = line.interpolate(python_mod(d - span, total));
      const Point2 t{ahead[0] - behind[0], ahead[1] - behind[1]};
      const double n = std::hypot(t[0], t[1]);
      if (!(n > 0.0)) {
        rays.push_back(ray);
        continue;
      }
      Point2 normal{-t[1] / n, t[0] / n};
      if (!inside.contains(along(ray.base, 4.0 * tolerance, normal))) normal = {-normal[0], -normal[1]};
      ray.normal = normal;
      if (const std::optional<double> wall = wall_marker.marked(ray.base, normal)) {
        ray.depth = wall;
        ray.fixed = true;
      }
      rays.push_back(ray);
    }
    cast_rays(poly, rays, reach, near);

    std::vector<std::size_t> valid;
    for (std::size_t i = 0; i < rays.size(); ++i)
      if (rays[i].depth) valid.push_back(i);
    if (valid.size() < 2) continue;

    std::vector<double> depths;
    std::vector<double> loose;
    for (const std::size_t i : valid) {
      depths.push_back(*rays[i].depth);
      if (!rays[i].fixed) loose.push_back(*rays[i].depth);
    }
    const std::size_t m = std::max<std::size_t>(3, valid.size() / 8);
    std::vector<double> local = running_median(depths, m);
    const double cap = loose.empty() ? median(depths) : median(loose);
    for (double& value : local) value = std::min(value, cap);
    std::vector<bool> clipped(valid.size());
    bool any_clipped = false;
    for (std::size_t k = 0; k < valid.size(); ++k) {
      clipped[k] = depths[k] > CLIP_RATIO * local[k] && !rays[valid[k]].fixed;
      any_clipped = any_clipped || clipped[k];
    }
    const std::vector<double> filled_in = across(depths, clipped, local);
    for (std::size_t k = 0; k < valid.size(); ++k) {
      if (clipped[k]) depths[k] = filled_in[k];
      rays[valid[k]].depth = depths[k];
    }

    if (doubts && any_clipped) {
      std::vector<bool> cut(rays.size(), false);
      for (std::size_t k = 0; k < valid.size(); ++k) cut[valid[k]] = clipped[k];
      note_joined(rays, cut, step, total, *doubts);
    }

    for (std::size_t k = 0; k < valid.size(); ++k) {
      const std::size_t a = valid[k];
      const std::size_t b = valid[(k + 1) % valid.size()];
      const std::size_t apart = (b + rays.size() - a) % rays.size();
      if (static_cast<double>(apart) * step > bridge) continue;
      const BandRay& ra = rays[a];
      const BandRay& rb = rays[b];
      Polygon q = Polygon::from_rings(
          {ra.base, along(ra.base, *ra.depth, *ra.normal), along(rb.base, *rb.depth, *rb.normal), rb.base});
      if (!q.is_valid()) q = q.make_valid();
      if (q.area() > 0.0) quads.push_back(std::move(q));
    }
  }
  if (quads.empty()) return std::nullopt;
  const double gap = 2.0 * step;
  // Growing each quad by the tolerance and then uniting them gives the same set as growing their
  // union; the union of the plain quads is many times faster.
  return Polygon::unary_union(quads).buffer(tolerance).buffer(gap).buffer(-gap).intersection(outline);
}

}  // namespace wexbay::feature_selection
