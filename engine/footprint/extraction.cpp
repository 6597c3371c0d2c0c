#include "engine/footprint/extraction.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <numeric>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/footprint/base_outline.hpp"
#include "engine/footprint/detail.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::footprint {
namespace {

using detail::MODULE;

// Cosine of the largest tilt (about 0.081 degrees) at which a face still counts as horizontal.
constexpr double UPWARD_NORMAL_Z = 0.999999;

struct UpwardFaces {
  std::vector<std::int64_t> faces;  // ascending face index
  std::vector<double> z;            // centroid heights
  std::vector<double> area;
  std::vector<std::size_t> by_height;  // positions into the lists above, by ascending z
};

UpwardFaces upward_faces(const Mesh& source) {
  const std::vector<Vec3> normals = face_normals(source);
  const std::vector<double> areas = face_areas(source);
  UpwardFaces up;
  for (std::size_t f = 0; f < source.faces.size(); ++f) {
    if (!(normals[f][2] > UPWARD_NORMAL_Z)) continue;
    up.faces.push_back(static_cast<std::int64_t>(f));
    up.z.push_back(detail::centroid_z(source, source.faces[f]));
    up.area.push_back(areas[f]);
  }
  up.by_height.resize(up.faces.size());
  std::iota(up.by_height.begin(), up.by_height.end(), std::size_t{0});
  std::stable_sort(up.by_height.begin(), up.by_height.end(),
                   [&up](std::size_t a, std::size_t b) { return up.z[a] < up.z[b]; });
  return up;
}

// One level per height bin (centroid height / tolerance, rounded half to even), ascending.
std::vector<Level> find_levels(const UpwardFaces& up, double tolerance) {
  // Bins keyed by the rounded quotient itself: the same grouping as a 64-bit integer key,
  // without its overflow far from the origin.
  std::map<double, std::vector<std::size_t>> bins;
  for (std::size_t i = 0; i < up.faces.size(); ++i) {
    bins[std::nearbyint(up.z[i] / tolerance) + 0.0].push_back(i);
  }
  std::vector<Level> levels;
  levels.reserve(bins.size());
  std::vector<double> weighted, weights;
  for (const auto& [bin, members] : bins) {
    weighted.clear();
    weights.clear();
    for (std::size_t i : members) {
      weighted.push_back(up.z[i] * up.area[i]);
      weights.push_back(up.area[i]);
    }
    const double area = pairwise_sum(weights.data(), weights.size());
    levels.push_back({pairwise_sum(weighted.data(), weighted.size()) / area, area});
  }
  return levels;
}

double floor_height(const std::vector<Level>& levels, std::optional<double> given, double tolerance) {
  const double near = 10.0 * tolerance;
  if (!given) {
    if (levels.empty())
      throw GeometryError(MODULE, "Cannot infer backing surface; specify --base-z");
    const double top = levels.back().z;
    const Level* best = nullptr;
    for (const Level& level : levels) {
      if (level.z < top - near && (!best || level.area > best->area)) best = &level;
    }
    if (!best) throw GeometryError(MODULE, "Cannot infer backing surface; specify --base-z");
    return best->z;
  }
  const Level* nearest = nullptr;
  for (const Level& level : levels) {
    if (!nearest || std::abs(level.z - *given) < std::abs(nearest->z - *given)) nearest = &level;
  }
  if (nearest && std::abs(nearest->z - *given) <= near) return nearest->z;
  return *given;
}

// The union of the XY triangles of the upward faces whose centroid lies within 2 x tolerance
// of `z`: in one pass, or with `tiled` joined along the edges the triangles do not share where
// they tile edge to edge (far faster on a floor of many triangles; the same region, its points
// in another order).
Polygon level_region(const Mesh& source, const UpwardFaces& up, double z, double tolerance, bool tiled) {
  const double band = 2.0 * tolerance;
  // The sorted heights narrow the search; the exact test decides membership.
  const auto first = std::lower_bound(up.by_height.begin(), up.by_height.end(), z - 2.0 * band,
                                      [&up](std::size_t i, double v) { return up.z[i] < v; });
  std::vector<std::int64_t> faces;
  for (auto it = first; it != up.by_height.end() && up.z[*it] < z + 2.0 * band; ++it) {
    if (std::abs(up.z[*it] - z) < band) faces.push_back(up.faces[*it]);
  }
  std::sort(faces.begin(), faces.end());
  return tiled ? detail::projected_patch_union(source, faces) : detail::projected_union(source, faces);
}

// `region` without the holes narrower than `grid`. Where a float32 source has a vertex of the
// floor's triangulation on a slanted wall of a raised top, the rounding moves it off the top's
// edge: floor and tops then leave slivers between them a float32 step or so wide, which are no
// holes of the model (its faces meet there) and would cut slots into what stands on the backing.
Polygon without_rounding_gaps(const Polygon& region, double grid) {
  std::vector<Polygon> parts;
  bool changed = false;
  for (const Polygon& part : polygon_parts(region)) {
    if (part.is_empty()) continue;
    const std::vector<Contour> rings = part.interiors();
    std::vector<Contour> kept;
    for (const Contour& ring : rings)
      if (!Polygon::from_rings(ring).buffer(-grid).is_empty()) kept.push_back(ring);
    if (kept.size() == rings.size()) {
      parts.push_back(part);
      continue;
    }
    changed = true;
    parts.push_back(Polygon::from_rings(part.exterior(), kept));
  }
  return changed ? Polygon::unary_union(parts) : region;
}

// The gaps that the floor and the raised tops enclose without covering: every hole ring of
// their union, filled.
Polygon enclosed_holes(const Polygon& floor_and_tops) {
  std::vector<Polygon> holes;
  for (const Polygon& part : polygon_parts(floor_and_tops)) {
    if (part.is_empty()) continue;
    for (const Contour& ring : part.interiors()) holes.push_back(Polygon::from_rings(ring));
  }
  return Polygon::unary_union(holes);
}

struct Conditioned {
  Polygon footprint;
  std::int64_t components = 0;
  std::int64_t touching_holes = 0;
};

// Pulls apart, by `grid`, the parts that touch each other or themselves at single points (and
// with `hole_contact` those that come within `grid` of a hole).
Conditioned condition_contacts(const Polygon& raw, const Polygon& holes, double grid, bool hole_contact) {
  const StrTree parts(polygon_parts(raw));
  // The distance to the union of the holes is the least distance to any of them: only the holes
  // whose boxes come within the grid are measured.
  const StrTree hole_parts(polygon_parts(holes));
  const auto near_hole = [&](const Polygon& part) {
    const Bounds b = part.bounds();
    const Polygon window = Polygon::box(b[0] - grid, b[1] - grid, b[2] + grid, b[3] + grid);
    for (std::size_t h : hole_parts.query(window)) {
      if (part.distance(hole_parts.geometry(h)) <= grid) return true;
    }
    return false;
  };
  Conditioned out;
  std::vector<Polygon> collected;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Polygon& part = parts.geometry(i);
    // The exact test runs prepared, once per part, on the parts whose boxes meet its box.
    bool touches_other = false;
    std::optional<PreparedPolygon> prepared;
    for (std::size_t j : parts.query(part)) {
      if (j == i) continue;
      if (!prepared) prepared.emplace(part);
      if (prepared->intersects(parts.geometry(j))) {
        touches_other = true;
        break;
      }
    }
    const bool touches_hole = !part.is_empty() && near_hole(part);
    if (touches_hole) ++out.touching_holes;
    if (!detail::boundary_is_simple(part) || touches_other || (hole_contact && touches_hole)) {
      ++out.components;
      for (Polygon& p : polygon_parts(part.buffer(-grid, detail::mitre_joins()))) collected.push_back(std::move(p));
    } else {
      collected.push_back(part);
    }
  }
  out.footprint = Polygon::unary_union(collected);
  if (out.components > 0) out.footprint = out.footprint.set_precision(grid / 4.0).set_precision(0.0);
  return out;
}

}  // namespace

nlohmann::ordered_json ExtractionReport::to_json() const {
  nlohmann::ordered_json j;
  j["method"] = method;
  j["source_mesh_watertight"] = source_mesh_watertight;
  j["original_top_area"] = original_top_area;
  j["original_floor_area"] = original_floor_area;
  j["ambiguous_top_floor_overlap"] = ambiguous_top_floor_overlap;
  j["raised_footprint_area"] = raised_footprint_area;
  j["point_contact_components"] = point_contact_components;
  j["point_contact_offset"] = point_contact_offset;
  j["point_contact_snap_grid"] = point_contact_snap_grid;
  j["point_contact_area_reduction"] = point_contact_area_reduction;
  j["features_touching_holes"] = features_touching_holes;
  return j;
}

FeatureExtraction extract(const Mesh& source, std::optional<double> base_z, std::string_view outline,
                          bool hole_contact) {
  if (outline != "top" && outline != "base") throw UserError(MODULE, "outline must be 'top' or 'base'");
  detail::check_mesh(source);
  if (base_z) detail::check_finite(*base_z, "floor height");

  FeatureExtraction x;
  x.outline = std::string(outline);
  const std::array<Vec3, 2> bounds = detail::used_bounds(source);
  const double diagonal = std::hypot(bounds[1][0] - bounds[0][0], bounds[1][1] - bounds[0][1],
                                     bounds[1][2] - bounds[0][2]);
  x.tolerance = std::max(1e-6 * diagonal, 1e-8);
  const double tolerance = x.tolerance;

  const UpwardFaces up = upward_faces(source);
  x.levels = find_levels(up, tolerance);
  x.base_z = floor_height(x.levels, base_z, tolerance);

  for (const Level& level : x.levels) {
    if (level.z > x.base_z + 10.0 * tolerance) x.heights.push_back(level.z - x.base_z);
  }
  if (x.heights.empty()) throw GeometryError(MODULE, "No raised horizontal top faces above the backing");
  x.step = std::max(10.0 * tolerance, 0.001 * x.heights.front());

  // The floor's union runs beside those of the raised levels: each is a union of its own
  // triangles, so the results do not depend on the split. The footprint's points follow the
  // order the raised levels' overlay gives them (a large feature's outline is simplified along
  // it), so only the floor is joined as a tiling.
  std::future<Polygon> floor = std::async(std::launch::async, [&source, &up, &x, tolerance] {
    return level_region(source, up, x.base_z, tolerance, true);
  });
  std::vector<Polygon> regions;
  for (const Level& level : x.levels) {
    if (!(level.z > x.base_z + 10.0 * tolerance)) continue;
    Polygon region = level_region(source, up, level.z, tolerance, false);
    regions.push_back(region);
    x.source_height_regions.push_back({std::move(region), level.z - x.base_z});
  }
  x.source_floor = floor.get();
  x.top_footprint = Polygon::unary_union(regions);
  const Polygon top_outline = x.top_footprint.difference(x.source_floor);

  std::optional<Polygon> base;
  if (outline == "base") {
    base = base_outline(source, x.source_floor, top_outline, x.base_z, x.step, tolerance);
  }
  x.raw_footprint = base ? *base : top_outline;
  if (x.raw_footprint.is_empty() || !x.raw_footprint.is_valid())
    throw GeometryError(MODULE, "Invalid raised top-face footprint");

  // The contact grid: a few float32 steps at the model's plan bounds, so that pulled-apart
  // outlines stay apart after the export rounds them to 32-bit floats.
  double spacing = 0.0;
  for (double v : {bounds[0][0], bounds[0][1], bounds[1][0], bounds[1][1]}) {
    spacing = std::max(spacing, std::abs(float32_spacing(v)));
  }
  if (!std::isfinite(spacing))
    throw GeometryError(MODULE, "The mesh has a coordinate beyond the 32-bit float range.");
  const double grid = std::max(0.05 * tolerance, 4.0 * spacing);

  const Polygon floor_and_tops = without_rounding_gaps(x.source_floor.union_with(x.top_footprint), grid);
  const Polygon holes = enclosed_holes(floor_and_tops);
  Conditioned conditioned = condition_contacts(x.raw_footprint, holes, grid, hole_contact);
  x.footprint = std::move(conditioned.footprint);
  const double raw_area = x.raw_footprint.area();
  const double area = x.footprint.area();
  if (raw_area - area > std::max(1e-05, 0.0005 * raw_area))
    throw GeometryError(MODULE, "Point-contact conditioning exceeded the source-area budget");

  ExtractionReport& r = x.extraction;
  r.method = outline == "top" ? "original_horizontal_face_masks" : "base_outline_at_floor";
  r.source_mesh_watertight = is_watertight(source);
  r.original_top_area = x.top_footprint.area();
  r.original_floor_area = x.source_floor.area();
  r.ambiguous_top_floor_overlap = x.top_footprint.intersection(x.source_floor).area();
  r.raised_footprint_area = area;
  r.point_contact_components = conditioned.components;
  r.point_contact_offset = conditioned.components > 0 ? grid : 0.0;
  r.point_contact_snap_grid = conditioned.components > 0 ? grid / 4.0 : 0.0;
  r.point_contact_area_reduction = raw_area - area;
  r.features_touching_holes = conditioned.touching_holes;

  x.polygons = polygon_parts(x.footprint);
  x.backing = base ? without_rounding_gaps(Polygon::unary_union({x.source_floor, x.top_footprint, x.footprint}), grid)
                   : floor_and_tops;
  return x;
}

}  // namespace wexbay::footprint
