#include "engine/footprint/face_outline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/footprint/base_outline.hpp"
#include "engine/footprint/detail.hpp"
#include "engine/footprint/touching.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::footprint {
namespace {

// Whether every point of `piece` lies within `reach` of p, told from bounds without buffering p
// (on an outline of many thousand corners that buffer costs seconds). A point of the piece
// outside p lies within the largest disc of that region, of radius at most sqrt(area / pi), of
// the region's boundary, which runs along p or along the piece's boundary; a point of a side ab
// of the piece is within (d(a) + d(b) + |ab|) / 2 of p, where d bounds a corner's distance from
// p: 0 inside it, else the distance to the nearest corner of p. False when the bounds do not
// settle it.
bool within_reach(const Polygon& piece, const Polygon& p, double reach) {
  if (!(reach > 0.0)) return false;

  // The corners of p by grid cells one reach wide: any corner within reach of a point lies in
  // the point's cell or one of the eight around it.
  const auto cell_of = [reach](const Point2& q) {
    return std::array<double, 2>{std::floor(q[0] / reach), std::floor(q[1] / reach)};
  };
  std::vector<std::pair<std::array<double, 2>, Point2>> corners;
  for (const Point2& q : p.coords()) corners.emplace_back(cell_of(q), q);
  for (const auto& [cell, q] : corners)
    if (!(std::abs(cell[0]) < 1e15 && std::abs(cell[1]) < 1e15)) return false;
  std::sort(corners.begin(), corners.end());
  const auto nearest = [&](const Point2& v) {
    double best = std::numeric_limits<double>::infinity();
    const std::array<double, 2> c = cell_of(v);
    for (double dx = -1; dx <= 1; ++dx)
      for (double dy = -1; dy <= 1; ++dy) {
        const std::array<double, 2> key{c[0] + dx, c[1] + dy};
        auto it = std::lower_bound(corners.begin(), corners.end(), key,
                                   [](const auto& e, const std::array<double, 2>& k) { return e.first < k; });
        for (; it != corners.end() && it->first == key; ++it)
          best = std::min(best, std::hypot(v[0] - it->second[0], v[1] - it->second[1]));
      }
    return best;
  };

  // The sides' bounds first: they are cheap, and most feet they refuse need no overlay at all.
  double widest = 0.0;
  const PreparedPolygon inside(p);
  for (const Polygon& part : polygon_parts(piece)) {
    if (part.is_empty() || part.geom_type() != "Polygon") continue;
    std::vector<Contour> rings = part.interiors();
    rings.push_back(part.exterior());
    for (const Contour& ring : rings) {
      if (ring.empty()) continue;
      const std::vector<bool> covered = inside.covers(ring);
      std::vector<double> d(ring.size());
      for (std::size_t i = 0; i < ring.size(); ++i) d[i] = covered[i] ? 0.0 : nearest(ring[i]);
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const std::size_t j = (i + 1) % ring.size();
        const double side = std::hypot(ring[j][0] - ring[i][0], ring[j][1] - ring[i][1]);
        const double bound = 0.5 * (d[i] + d[j] + side);
        if (!(bound <= reach)) return false;
        widest = std::max(widest, bound);
      }
    }
  }
  const double inner = std::sqrt(piece.difference(p).area() / PI);
  return inner < reach && inner + widest <= reach;
}

}  // namespace

std::optional<FaceFeet> face_feet(const Mesh& source, const FeatureExtraction& x, const std::vector<Polygon>& polygons,
                                  double tolerance) {
  detail::check_mesh(source);
  detail::check_finite(tolerance, "tolerance");
  detail::check_finite(x.base_z, "floor height");

  const Polygon& floor = x.source_floor;
  std::vector<Polygon> outer;
  for (const Polygon& part : polygon_parts(floor)) {
    if (!part.is_empty()) outer.push_back(Polygon::from_rings(part.exterior()));
  }
  if (outer.empty() || polygons.empty() || x.heights.empty()) return std::nullopt;
  FaceFeet feet;
  feet.filled = Polygon::unary_union(outer);

  feet.dz = 0.05 * *std::min_element(x.heights.begin(), x.heights.end());
  const double near = 4.0 * feet.dz + 10.0 * tolerance;
  feet.pieces = section_polygons(source, x.base_z + feet.dz).value_or(std::vector<Polygon>{});
  const StrTree piece_tree(feet.pieces);

  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const Polygon& p = polygons[i];
    // Prepared once: a feature of many thousand corners (a coin's rim) is tested against every
    // piece under it and the whole filled floor.
    const PreparedPolygon prepared(p);
    std::vector<std::size_t> under = piece_tree.query(p);
    std::erase_if(under, [&](std::size_t q) { return !prepared.intersects(feet.pieces[q]); });
    bool standing_on = under.empty() || prepared.intersects(feet.filled);
    std::vector<std::size_t> near_floor;
    for (std::size_t q : under) {
      if (feet.pieces[q].distance(floor) <= near) near_floor.push_back(q);
    }
    standing_on = standing_on || !near_floor.empty();
    if (standing_on) {
      feet.on.push_back(static_cast<std::int64_t>(i));
      feet.near.push_back(std::move(near_floor));
    } else {
      feet.off.push_back(static_cast<std::int64_t>(i));
    }
  }
  return feet;
}

std::pair<std::optional<Polygon>, std::vector<std::int64_t>> face_outline(
    const Mesh& source, const FeatureExtraction& x, const std::vector<Polygon>& polygons, double tolerance,
    const std::function<Solid(const Mesh&)>& whole_of) {
  const std::optional<FaceFeet> feet = face_feet(source, x, polygons, tolerance);
  if (!feet) return {std::nullopt, {}};
  return face_outline(source, x, polygons, *feet, tolerance, whole_of);
}

std::pair<std::optional<Polygon>, std::vector<std::int64_t>> face_outline(
    const Mesh& source, const FeatureExtraction& x, const std::vector<Polygon>& polygons, const FaceFeet& feet,
    double tolerance, const std::function<Solid(const Mesh&)>& whole_of) {
  detail::check_mesh(source);
  detail::check_finite(tolerance, "tolerance");
  detail::check_finite(x.base_z, "floor height");
  detail::check_finite(feet.dz, "section height");
  if (feet.near.size() != feet.on.size())
    throw IndexError(detail::MODULE, "The feet list pieces for " + std::to_string(feet.near.size()) + " of " +
                                         std::to_string(feet.on.size()) + " features on the face.");
  for (std::size_t k = 0; k < feet.on.size(); ++k) {
    if (feet.on[k] < 0 || static_cast<std::size_t>(feet.on[k]) >= polygons.size())
      throw IndexError(detail::MODULE, "Feature " + std::to_string(feet.on[k]) + " is out of range.");
    for (std::size_t q : feet.near[k])
      if (q >= feet.pieces.size())
        throw IndexError(detail::MODULE, "Section piece " + std::to_string(q) + " is out of range.");
  }
  using Result = std::pair<std::optional<Polygon>, std::vector<std::int64_t>>;
  const Result none{std::nullopt, {}};
  const Polygon& filled = feet.filled;
  const std::vector<Polygon>& pieces = feet.pieces;
  const double dz = feet.dz;
  const std::vector<std::int64_t>& on = feet.on;

  std::vector<Polygon> parts{filled};
  // Each level's region is tested against every feature standing on the floor: prepared once.
  std::vector<PreparedPolygon> levels;
  if (!on.empty()) {
    levels.reserve(x.source_height_regions.size());
    for (const HeightRegion& level : x.source_height_regions) levels.emplace_back(level.region);
  }
  for (std::size_t k = 0; k < on.size(); ++k) {
    const Polygon& p = polygons[static_cast<std::size_t>(on[k])];
    parts.push_back(p);
    if (feet.near[k].empty()) continue;
    double height = 0.0;
    bool found = false;
    for (std::size_t l = 0; l < levels.size(); ++l) {
      const HeightRegion& level = x.source_height_regions[l];
      if (levels[l].intersects(p)) {
        height = found ? std::max(height, level.height) : level.height;
        found = true;
      }
    }
    if (!found) height = *std::max_element(x.heights.begin(), x.heights.end());
    // A foot within the feature's height of its outline is taken whole (a clip by the buffered
    // outline would give the same polygon, at the cost of that buffer). The buffer's round joins
    // are chords, each turning by a quarter turn over the segment count, which come as close as
    // height x cos(half that turn) to the corner they round: only a foot within that reach is
    // sure to lie inside the buffer.
    const double reach = height * std::cos(PI / (4.0 * BufferOptions{}.quad_segs)) * (1.0 - 1e-9);
    std::optional<Polygon> grown;
    for (std::size_t q : feet.near[k]) {
      if (within_reach(pieces[q], p, reach)) {
        parts.push_back(pieces[q]);
        continue;
      }
      if (!grown) grown = p.buffer(height);
      parts.push_back(pieces[q].intersection(*grown));
    }
  }
  const Polygon outline = Polygon::unary_union(parts).buffer(0.0);

  Solid whole;
  try {
    whole = whole_of(source);
  } catch (const GeometryError&) {
    return none;
  }

  const std::array<Vec3, 2> b = detail::used_bounds(source);
  const Polygon frame = Polygon::box(b[0][0] - 1.0, b[0][1] - 1.0, b[1][0] + 1.0, b[1][1] + 1.0);
  const double least = tolerance * tolerance;
  const double top = b[1][2] + 1.0;
  std::vector<Solid> prisms;
  for (const Polygon& part : polygon_parts(frame.difference(outline))) {
    if (part.area() > least) prisms.push_back(poly_solid(part, x.base_z + dz, top));
  }
  if (prisms.empty()) return none;
  const Solid standing = whole.intersection(Solid::batch_union(prisms));
  if (standing.volume() <= std::max(1e-09, 1e-06 * std::abs(signed_volume(source)))) return none;
  return {outline, feet.off};
}

}  // namespace wexbay::footprint
