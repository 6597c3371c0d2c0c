/*
 * Finds the flat areas of a roof mesh at its peak height that can stand as joins between two
 * strokes, and reports them. Level faces near the peak are projected to the plane and united into
 * patches. Each patch must lie inside the grown footprint and then pass a height and distance test
 * at its sample points, where a single failing sample refuses the whole patch. Accepted patches
 * are united into the result geometry, while their areas, supporting models and largest spacing
 * ratios go into the report.
 */
#include "engine/roof_surfaces/close_junctions.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/base/errors.hpp"
#include "engine/continuity/model_geometry.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay {

namespace {

constexpr const char* MODULE = "close_junctions";
constexpr double FLAT_NORMAL_Z = 0.99999999;
constexpr double MIN_PROJECTED_AREA = 1e-14;

// A source region already grown by the tolerance. It is kept in prepared form because the samples
// of every patch are tested against it.
struct GrownRegion {
  std::unique_ptr<PreparedPolygon> region;
  double height;
};

// Outer-ring vertices, the representative point, then the inner division points of each ring
// edge (the closing one included) at most `step` apart. Holes are not sampled.
std::vector<Point2> samples(const Polygon& patch, double step) {
  const Contour ring = patch.exterior();  // without its closing repeat
  std::vector<Point2> out(ring.begin(), ring.end());
  out.push_back(patch.point_on_surface());
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point2 a = ring[i], b = ring[(i + 1) % ring.size()];
    const double length = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]));
    // n counts the division points with both ends, so n - 2 new points are added, and none on an
    // edge no longer than the step. Length 10 with step 4 gives ceil(2.5) + 1 = 4, hence points at
    // 1/3 and 2/3. The minimum of 2 keeps n - 1 from being zero on an edge of no length.
    const auto n = std::max<std::int64_t>(2, static_cast<std::int64_t>(std::ceil(length / step)) + 1);
    for (std::int64_t k = 1; k + 1 < n; ++k) {
      const double s = static_cast<double>(k) / static_cast<double>(n - 1);
      out.push_back({a[0] * (1.0 - s) + b[0] * s, a[1] * (1.0 - s) + b[1] * s});
    }
  }
  return out;
}

}  // namespace

nlohmann::ordered_json LevelJoinRegion::to_json() const {
  nlohmann::ordered_json j;
  j["area"] = area;
  j["models"] = models;
  j["maximum_spacing_ratio"] = maximum_spacing_ratio;
  return j;
}

nlohmann::ordered_json LevelJoinReport::to_json() const {
  nlohmann::ordered_json j;
  j["regions"] = nlohmann::ordered_json::array();
  for (const LevelJoinRegion& r : regions) j["regions"].push_back(r.to_json());
  j["count"] = count;
  j["area"] = area;
  j["rule"] = rule;
  return j;
}

LevelJoins qualified_level_joins(const Mesh& mesh, const std::vector<StrokeModel>& models,
                                 const std::vector<std::pair<Polygon, double>>& height_regions,
                                 const Polygon& footprint, double peak_z, double tolerance) {
  if (!std::isfinite(peak_z) || !std::isfinite(tolerance)) {
    throw GeometryError(MODULE, "The peak height and tolerance must be finite numbers.");
  }
  for (const Vec3& p : mesh.vertices)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      throw GeometryError(MODULE, "A roof mesh vertex is not a finite number.");
  for (const auto& region : height_regions)
    if (!std::isfinite(region.second))
      throw GeometryError(MODULE, "A source level height is not a finite number.");

  // Flat faces at the peak, projected to the plane.
  const std::vector<Vec3> normals = face_normals(mesh);
  std::vector<Polygon> flats;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Face& t = mesh.faces[f];
    // These look-ups need no check of their own because face_normals has already refused bad face
    // indices.
    const Vec3 &a = mesh.vertices[t[0]], &b = mesh.vertices[t[1]], &c = mesh.vertices[t[2]];
    const double centroid_z = (a[2] + b[2] + c[2]) / 3.0;
    if (!(normals[f][2] > FLAT_NORMAL_Z) || !(std::fabs(centroid_z - peak_z) <= tolerance)) continue;
    Polygon projected = Polygon::from_rings({{a[0], a[1]}, {b[0], b[1]}, {c[0], c[1]}});
    if (projected.area() > MIN_PROJECTED_AREA) flats.push_back(std::move(projected));
  }
  LevelJoins out{Polygon::empty_collection(), {}};
  if (flats.empty()) return out;
  const Polygon united = Polygon::unary_union(flats);
  const std::vector<Polygon> patches = united.is_multipart() ? united.geoms() : std::vector<Polygon>{united};

  const PreparedPolygon envelope(footprint.buffer(tolerance));
  std::vector<GrownRegion> grown;
  for (const auto& [region, height] : height_regions)
    grown.push_back({std::make_unique<PreparedPolygon>(region.buffer(tolerance)), height});
  double least_half_width = 1.0;
  if (!models.empty()) {
    least_half_width = models.front().half_width;
    for (const StrokeModel& m : models) least_half_width = std::min(least_half_width, m.half_width);
  }
  // Half widths of 4 and 6 give a step of 1. A larger tolerance takes over as the step, since
  // finer sampling than that would add nothing but work.
  const double step = std::max(tolerance, 0.25 * least_half_width);

  std::vector<Polygon> accepted;
  std::vector<std::pair<double, std::int64_t>> notes;
  for (const Polygon& patch : patches) {
    if (patch.is_empty() || !envelope.covers(patch)) continue;
    std::vector<std::int64_t> support;
    double ratio = 0.0;
    bool passed = true;
    for (const Point2& p : samples(patch, step)) {
      double least = 0.0;
      bool covered = false;
      for (const GrownRegion& r : grown) {
        if (!r.region->covers(p)) continue;
        // Where regions overlap, the lowest height sets the limit, whatever order the regions come
        // in.
        least = covered ? std::min(least, r.height) : r.height;
        covered = true;
      }
      if (!covered) {
        passed = false;
        break;
      }
      const double limit = least / std::sqrt(2.0);
      notes.clear();
      for (std::size_t m = 0; m < models.size(); ++m) {
        const Projection q = project(models[m], p);
        const Point2& foot = q.foot;
        // A model counts for this sample only if the foot's parameter lies in its domain, so a
        // stroke that ends short of the patch gives no support.
        if (in_domain(models[m], q.t, tolerance))
          notes.emplace_back(std::sqrt((p[0] - foot[0]) * (p[0] - foot[0]) + (p[1] - foot[1]) * (p[1] - foot[1])), static_cast<std::int64_t>(m));
      }
      // Pairs sort by distance and then by model index, which puts the two nearest first and makes
      // the choice between equal distances repeatable.
      std::sort(notes.begin(), notes.end());
      if (notes.size() < 2 || notes[0].first + notes[1].first > limit + tolerance) {
        passed = false;
        break;
      }
      support.push_back(notes[0].second);
      support.push_back(notes[1].second);
      // The ratio leaves the tolerance out, so an accepted patch can show more than 1: a sum of 2
      // against a limit of 1.414 passes with a tolerance of 0.6 and is recorded as 1.414.
      ratio = std::max(ratio, (notes[0].first + notes[1].first) / limit);
    }
    std::sort(support.begin(), support.end());
    support.erase(std::unique(support.begin(), support.end()), support.end());
    if (!passed || support.size() < 2) continue;
    const double area = patch.area();
    out.report.regions.push_back({area, support, ratio});
    out.report.area += area;
    accepted.push_back(patch);
  }
  out.report.count = static_cast<std::int64_t>(out.report.regions.size());
  if (!accepted.empty()) out.geometry = Polygon::unary_union(accepted);
  return out;
}

}  // namespace wexbay
