#include "work/curved/unrolled_outline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <unordered_map>

namespace wexbay::curved {

namespace {

// Hair cracks that rounding leaves between neighbouring unrolled triangles close under this.
constexpr double CRACK = 1e-07;
// Parts and spikes narrower than twice this are dropped from an outline.
constexpr double SLIVER = 0.0001;
// Practically unlimited extent along a cylinder's axis.
constexpr double FAR_Y = 1e9;

// Coordinates the integer clipper takes comfortably (it refuses beyond about 4.6e10).
constexpr double CLIPPER_REACH = 1e10;

struct PointHash {
  std::size_t operator()(const Point2& p) const {
    return std::hash<double>()(p[0]) * 1000003u ^ std::hash<double>()(p[1]);
  }
};

bool finite(const Vec3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

[[noreturn]] void not_unrolled() { throw Problem(NOT_UNROLLED_TEXT); }

// The union of flat triangles (corners in threes; those without area add nothing). Every triangle
// turned counter-clockwise adds 1 to the count of triangles over each point, and the union is
// where that count is positive. Edges that two triangles share from opposite sides cancel in the
// sum of their boundaries without changing the count, so only the edges left over (the outline
// of a mesh sheet, and those of overlapping triangles) go to the integer clipper, split into
// simple closed loops.
Polygon union_of_triangles(const Flat& corners) {
  std::unordered_map<Point2, std::int64_t, PointHash> ids;
  std::vector<Point2> points;
  auto id = [&](const Vec3& c) {
    const Point2 p{c[0] == 0.0 ? 0.0 : c[0], c[1] == 0.0 ? 0.0 : c[1]};  // -0.0 is 0.0
    const auto [it, added] = ids.emplace(p, static_cast<std::int64_t>(points.size()));
    if (added) points.push_back(p);
    return it->second;
  };
  // Net count of each undirected edge, positive from its lower vertex to its higher one.
  std::unordered_map<std::uint64_t, std::int64_t> net;
  auto add = [&net](std::int64_t u, std::int64_t v) {
    if (u < v) net[(std::uint64_t(u) << 32) | std::uint64_t(v)] += 1;
    else net[(std::uint64_t(v) << 32) | std::uint64_t(u)] -= 1;
  };
  for (std::size_t t = 0; t < corners.size(); t += 3) {
    const Vec3& a = corners[t];
    const Vec3& b = corners[t + 1];
    const Vec3& c = corners[t + 2];
    const double cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    if (cross == 0.0 || !std::isfinite(cross)) continue;
    if (points.size() > (std::size_t{1} << 31)) throw GeometryError("curved", "Too many corners to unroll.");
    const std::int64_t i = id(a), j = cross > 0.0 ? id(b) : id(c), k = cross > 0.0 ? id(c) : id(b);
    add(i, j);
    add(j, k);
    add(k, i);
  }
  std::vector<std::array<std::int64_t, 2>> edges;
  for (const auto& [key, count] : net) {
    const auto lo = static_cast<std::int64_t>(key >> 32), hi = static_cast<std::int64_t>(key & 0xffffffffu);
    for (std::int64_t n = 0; n < std::abs(count); ++n) edges.push_back(count > 0 ? std::array{lo, hi} : std::array{hi, lo});
  }
  if (edges.empty()) return Polygon();
  // The same loops whatever the hash order.
  std::sort(edges.begin(), edges.end());
  std::vector<std::size_t> first(points.size() + 1, 0);
  for (const auto& e : edges) ++first[static_cast<std::size_t>(e[0]) + 1];
  for (std::size_t v = 0; v < points.size(); ++v) first[v + 1] += first[v];
  std::vector<std::size_t> next(first.begin(), first.end() - 1);  // next unused out-edge per vertex
  // Every vertex has as many edges in as out, so a walk only stops where it started; a vertex met
  // again on the walk closes a simple loop there.
  std::vector<Contour> loops;
  std::vector<std::int64_t> on_path(points.size(), -1);
  for (std::size_t start = 0; start < points.size(); ++start) {
    std::vector<std::int64_t> path{static_cast<std::int64_t>(start)};
    on_path[start] = 0;
    while (true) {
      const auto v = static_cast<std::size_t>(path.back());
      if (next[v] == first[v + 1]) break;  // back at the start with nothing left
      const std::int64_t w = edges[next[v]++][1];
      if (on_path[static_cast<std::size_t>(w)] < 0) {
        on_path[static_cast<std::size_t>(w)] = static_cast<std::int64_t>(path.size());
        path.push_back(w);
        continue;
      }
      const auto from = static_cast<std::size_t>(on_path[static_cast<std::size_t>(w)]);
      Contour loop;
      for (std::size_t i = from; i < path.size(); ++i) loop.push_back(points[static_cast<std::size_t>(path[i])]);
      for (std::size_t i = from + 1; i < path.size(); ++i) on_path[static_cast<std::size_t>(path[i])] = -1;
      path.resize(from + 1);
      loops.push_back(std::move(loop));
    }
    on_path[start] = -1;
  }
  // The clipper works on a grid of 1e-8; scaled by a power of two (exact both ways) that grid
  // falls below the doubles' own spacing at these coordinates.
  double largest = 0.0;
  for (const Contour& loop : loops)
    for (const Point2& p : loop) largest = std::max({largest, std::fabs(p[0]), std::fabs(p[1])});
  const int k = std::clamp(static_cast<int>(std::floor(std::log2(CLIPPER_REACH / std::max(largest, 1e-300)))), -60, 200);
  for (Contour& loop : loops)
    for (Point2& p : loop) p = {std::ldexp(p[0], k), std::ldexp(p[1], k)};
  const double back = std::ldexp(1.0, -k);
  return Region(loops, FillRule::Positive).to_polygon().scale(back, back);
}

// The polygon parts of a geometry: its members, or itself.
std::vector<Polygon> pieces(const Polygon& g) {
  if (g.is_empty()) return {};
  if (!g.is_multipart()) return g.geom_type() == "Polygon" ? std::vector<Polygon>{g} : std::vector<Polygon>{};
  std::vector<Polygon> out;
  for (const Polygon& part : g.geoms()) {
    std::vector<Polygon> inner = pieces(part);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

// The part of largest area; the first of equal ones.
Polygon largest(const Polygon& g) {
  const std::vector<Polygon> parts = pieces(g);
  if (parts.empty()) not_unrolled();
  std::size_t best = 0;
  double best_area = parts[0].area();
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const double area = parts[i].area();
    if (area > best_area) best = i, best_area = area;
  }
  return parts[best];
}

// The origin followed by `count` points at distance `far`, at angles evenly from lo to hi.
Polygon sector(double lo, double hi, double far, int count) {
  Contour ring{{0.0, 0.0}};
  for (int k = 0; k < count; ++k) {
    const double t = lo + (hi - lo) * k / (count - 1);
    ring.push_back({far * std::cos(t), far * std::sin(t)});
  }
  return Polygon::from_rings(ring);
}

Polygon disc(double radius, int quad_segs) {
  BufferOptions round;
  round.quad_segs = quad_segs;
  return Polygon::point({0.0, 0.0}).buffer(radius, round);
}

double nearest_to_apex(const std::vector<Polygon>& parts) {
  double out = std::numeric_limits<double>::infinity();
  for (const Polygon& part : parts)
    for (const Point2& p : part.exterior()) out = std::min(out, std::hypot(p[0], p[1]));
  return out;
}

}  // namespace

Flat turned(const Flat& t, const std::vector<double>& a) {
  if (t.size() != a.size()) throw GeometryError("curved", "Turning flat corners needs one angle per corner.");
  Flat out(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double rho = std::hypot(t[i][0], t[i][1]);
    out[i] = {rho * std::cos(a[i]), rho * std::sin(a[i]), t[i][2]};
  }
  return out;
}

Polygon outline(const Surface& surface, const Points& triangles, bool whole, double gap, const Vec3& pick,
                double clear) {
  if (triangles.size() % 3 != 0) throw GeometryError("curved", "Triangle corners must come in threes.");
  for (const Vec3& p : triangles)
    if (!finite(p)) throw GeometryError("curved", "Triangle corners must be finite numbers.");
  if (!finite(pick)) throw GeometryError("curved", "The picked point must be finite.");
  if (!std::isfinite(gap) || gap < 0.0 || !std::isfinite(clear) || clear < 0.0)
    throw GeometryError("curved", "The seam gap and the apex clearance must be finite lengths, not negative.");
  const auto* cylinder = dynamic_cast<const Cylinder*>(&surface);
  const auto* cone = dynamic_cast<const Cone*>(&surface);
  if (!cylinder && !cone) throw GeometryError("curved", "A face outline needs a cylinder or a cone.");

  // 1. Unroll every corner at once.
  const Flat flat = triangles.empty() ? Flat{} : surface.to_flat(triangles);
  const std::size_t k = flat.size() / 3;

  // 2. A triangle torn by the seam spans the whole plane; two whole copies replace it, one
  // straddling each end.
  Flat kept;
  Flat first;
  Flat second;
  kept.reserve(flat.size());
  for (std::size_t t = 0; t < k; ++t) {
    const Vec3* c = &flat[3 * t];
    if (cylinder) {
      const double w = TAU * cylinder->radius;
      const double lo = std::min({c[0][0], c[1][0], c[2][0]});
      const double hi = std::max({c[0][0], c[1][0], c[2][0]});
      if (!(hi - lo > 0.5 * w)) {
        kept.insert(kept.end(), c, c + 3);
        continue;
      }
      for (int j = 0; j < 3; ++j) {
        Vec3 p = c[j];
        if (p[0] < 0.0) p[0] += w;
        first.push_back(p);
        second.push_back({p[0] - w, p[1], p[2]});
      }
    } else {
      const double full = TAU * cone->s;
      double a[3];
      for (int j = 0; j < 3; ++j) a[j] = std::atan2(c[j][1], c[j][0]);
      const double lo = std::min({a[0], a[1], a[2]});
      const double hi = std::max({a[0], a[1], a[2]});
      if (!(hi - lo > 0.5 * full)) {
        kept.insert(kept.end(), c, c + 3);
        continue;
      }
      const Flat corners(c, c + 3);
      std::vector<double> up(3);
      std::vector<double> down(3);
      for (int j = 0; j < 3; ++j) {
        up[j] = a[j] < 0.0 ? a[j] + full : a[j];
        down[j] = up[j] - full;
      }
      const Flat one = turned(corners, up);
      const Flat two = turned(corners, down);
      first.insert(first.end(), one.begin(), one.end());
      second.insert(second.end(), two.begin(), two.end());
    }
  }
  kept.insert(kept.end(), first.begin(), first.end());
  kept.insert(kept.end(), second.begin(), second.end());

  // 3, 4. The triangles with area, united in one batch with the hair cracks closed. Growing the
  // union is growing every triangle and uniting them (a sum with a disc distributes over a
  // union), at a fraction of the cost.
  const Polygon united = union_of_triangles(kept).buffer(CRACK).buffer(-CRACK);
  if (united.is_empty()) not_unrolled();

  // 5. The piece nearest the pick, its holes filled.
  const std::vector<Polygon> parts = pieces(united);
  if (parts.empty()) not_unrolled();
  const Vec3 at = surface.to_flat(Points{pick})[0];
  const Polygon pick_point = Polygon::point({at[0], at[1]});
  std::size_t nearest = 0;
  double nearest_distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const double d = parts[i].distance(pick_point);
    if (d < nearest_distance) nearest = i, nearest_distance = d;
  }
  Polygon face = Polygon::from_rings(parts[nearest].exterior());

  // 6. A face that runs all round is cut open along the seam, `gap` clear on either side.
  if (whole) {
    if (cylinder) {
      const double half = PI * cylinder->radius - gap;
      if (!(half > 0.0)) not_unrolled();
      face = face.intersection(Polygon::box(-half, -FAR_Y, half, FAR_Y));
    } else {
      const Bounds b = face.bounds();
      const double m = std::max({std::fabs(b[0]), std::fabs(b[1]), std::fabs(b[2]), std::fabs(b[3])});
      const Point2 centre = face.centroid();
      const double rho_c = std::max(1e-09, std::hypot(centre[0], centre[1]));
      const double half = PI * cone->s - gap / rho_c;
      if (!(half > 0.0)) not_unrolled();
      face = face.intersection(sector(-half, half, 2 * m + 1, 128));
    }
  }

  // 7. Clear a cone's apex when the outline comes near it; every piece the cut left is measured.
  if (cone && clear > 0.0) {
    const std::vector<Polygon> cut = pieces(face);
    if (!cut.empty() && nearest_to_apex(cut) < 0.5 * clear) face = face.difference(disc(clear, 256));
  }

  // 8, 9. Slivers and necks narrower than 0.0002 go; the largest piece stays.
  BufferOptions mitre;
  mitre.join_style = JoinStyle::Mitre;
  mitre.mitre_limit = 10.0;
  face = largest(face.buffer(-SLIVER, mitre).buffer(SLIVER, mitre));

  // 10. Valid, without repeated points.
  Polygon valid = face.make_valid();
  if (valid.geom_type() != "Polygon") valid = largest(valid);
  return valid.remove_repeated_points(CRACK);
}

std::optional<Polygon> edge_band(const Surface& surface, const Polygon& face, bool whole, double reach) {
  if (!std::isfinite(reach)) throw GeometryError("curved", "An edge band's width must be a finite length.");
  const auto* cylinder = dynamic_cast<const Cylinder*>(&surface);
  const auto* cone = dynamic_cast<const Cone*>(&surface);
  if (!cylinder && !cone) throw GeometryError("curved", "An edge band needs a cylinder or a cone.");
  if (cone && face.geom_type() != "Polygon")
    throw GeometryError("curved", "A cone's unrolled face must be a single polygon.");
  // Growing by nothing or less leaves nothing outside the face.
  if (reach <= 0.0 || face.is_empty()) return std::nullopt;

  Polygon band = face.buffer(reach).difference(face);
  if (cylinder) {
    double lo = -PI * cylinder->radius;
    double hi = PI * cylinder->radius;
    if (whole) {
      const Bounds b = face.bounds();
      lo = b[0];
      hi = b[2];
    }
    band = band.intersection(Polygon::box(lo, -FAR_Y, hi, FAR_Y));
  } else {
    const Contour ring = face.exterior();
    std::vector<double> angles;
    angles.reserve(ring.size());
    double nearest = std::numeric_limits<double>::infinity();
    double farthest = 0.0;
    for (const Point2& p : ring) {
      angles.push_back(std::atan2(p[1], p[0]));
      const double rho = std::hypot(p[0], p[1]);
      nearest = std::min(nearest, rho);
      farthest = std::max(farthest, rho);
    }
    double lo = -PI * cone->s;
    double hi = PI * cone->s;
    if (whole) {
      const std::vector<double> unwrapped = unwrap(angles);
      lo = *std::min_element(unwrapped.begin(), unwrapped.end());
      hi = *std::max_element(unwrapped.begin(), unwrapped.end());
    }
    band = band.intersection(sector(lo, hi, farthest + 2 * reach, 256)).difference(disc(0.5 * nearest, 64));
  }

  std::vector<Polygon> kept;
  const Polygon valid = band.make_valid();
  for (const Polygon& part : valid.is_multipart() ? valid.geoms() : std::vector<Polygon>{valid})
    if (part.is_polygonal() && part.area() > 0.0) kept.push_back(part);
  if (kept.empty()) return std::nullopt;
  Polygon out = Polygon::collection(std::move(kept)).unary_union();
  if (out.is_empty()) return std::nullopt;
  return out;
}

}  // namespace wexbay::curved
