#include "engine/footprint/lost_features.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <set>

#include "engine/base/numerics.hpp"
#include "engine/footprint/detail.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_query.hpp"

namespace wexbay::footprint {
namespace {

// Looser than extraction's horizontal test: a slightly tilted top still counts here.
constexpr double UP_NORMAL_Z = 0.99;
// Extraction's horizontal test: a patch whose area-weighted mean normal is not this flat is a
// sloped band (the top rings of a fillet or chamfer), not a flat top of its own. The mean, not
// each face: a boolean's slivers on a band can come out level.
constexpr double FLAT_NORMAL_Z = 0.999999;

double face_area(const Mesh& m, const Face& f) {
  const Vec3& a = m.vertices[static_cast<std::size_t>(f[0])];
  const Vec3& b = m.vertices[static_cast<std::size_t>(f[1])];
  const Vec3& c = m.vertices[static_cast<std::size_t>(f[2])];
  const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const Vec3 v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}
// A probe needs room: its clearance times tan(20 degrees) must reach 4 lifts.
constexpr double PROBE_SLOPE_DEGREES = 20.0;
constexpr double PROBE_LIFTS = 4.0;

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Patches of up faces joined across shared edges, each listed by ascending face, ordered by
// their lowest face.
std::vector<std::vector<std::int64_t>> up_patches(const Mesh& source, const std::vector<bool>& up) {
  std::vector<std::size_t> parent(source.faces.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (const auto& pair : face_adjacency(source.faces).pairs) {
    const auto a = static_cast<std::size_t>(pair[0]);
    const auto b = static_cast<std::size_t>(pair[1]);
    if (!up[a] || !up[b]) continue;
    const std::size_t ra = find_root(parent, a);
    const std::size_t rb = find_root(parent, b);
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  std::vector<std::vector<std::int64_t>> patches;
  std::vector<std::size_t> slot(source.faces.size(), static_cast<std::size_t>(-1));
  for (std::size_t f = 0; f < source.faces.size(); ++f) {
    if (!up[f]) continue;
    const std::size_t root = find_root(parent, f);
    if (slot[root] == static_cast<std::size_t>(-1)) {
      slot[root] = patches.size();
      patches.emplace_back();
    }
    patches[slot[root]].push_back(static_cast<std::int64_t>(f));
  }
  return patches;
}

// Distance from `centre` to the nearest ring of `q`, outer or hole.
double clearance(const Polygon& q, const Point2& centre) {
  const Polygon at = Polygon::point(centre);
  const auto ring_distance = [&at](Contour ring) {
    ring.push_back(ring.front());
    return at.distance(Polygon::line_string(ring));
  };
  double d = ring_distance(q.exterior());
  for (Contour& hole : q.interiors()) d = std::min(d, ring_distance(std::move(hole)));
  return d;
}

// Relative margin that keeps rounding of the clearance out of the coarse decisions.
constexpr double DECISION_MARGIN = 1e-9;
// The coarse search's precision as a share of the clearance a probe needs.
constexpr double COARSE_SHARE = 0.25;

// The probe point of q: its pole of inaccessibility, or nothing when that lies too near the
// boundary (clearance times `slope` below `rise`). On thin bands the search at the model's
// precision refines every cell along the band, which took seconds per stud of a brick. A search
// at a precision tied to the needed clearance settles most polygons: the true pole lies within
// that precision of the coarse one, so a coarse clearance far enough from the limit gives the
// same decision; only a close call runs the fine search.
std::optional<Point2> probe_centre(const Polygon& q, double precision, double slope, double rise) {
  const double needed = rise / slope;
  const double coarse_precision = std::max(precision, COARSE_SHARE * needed);
  if (coarse_precision > precision) {
    const Point2 centre = q.maximum_inscribed_circle(coarse_precision).center;
    const double c = clearance(q, centre);
    if ((c + coarse_precision) * slope < rise * (1.0 - DECISION_MARGIN)) return std::nullopt;
    if ((c - precision) * slope >= rise * (1.0 + DECISION_MARGIN)) return centre;
  }
  const Point2 centre = q.maximum_inscribed_circle(precision).center;
  if (clearance(q, centre) * slope < rise) return std::nullopt;
  return centre;
}

struct Probe {
  Point2 at;
  std::size_t owner = 0;
};

// Joins each sloped band to the top inside one of its holes that stands no lower than the band:
// the near-flat rings of a fillet or chamfer round a flat top are that top's edge, and their
// probe (just outside the rebuilt feature's flat) would otherwise count them as a feature of
// their own. A band's owner becomes the top's, so the two survive or fail together.
void join_bands_to_tops(const std::vector<std::vector<Polygon>>& members, const std::vector<bool>& sloped,
                        const std::vector<double>& lowest, const std::vector<double>& highest,
                        double tolerance, std::vector<Probe>& probes) {
  std::vector<std::size_t> parent(members.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (std::size_t band = 0; band < members.size(); ++band) {
    if (!sloped[band]) continue;
    std::vector<Polygon> holes;
    for (const Polygon& q : members[band])
      for (const Contour& ring : q.interiors()) holes.push_back(Polygon::from_rings(ring));
    if (holes.empty()) continue;
    const PreparedPolygon inside(Polygon::unary_union(holes));
    for (const Probe& p : probes) {
      if (p.owner == band || lowest[p.owner] < highest[band] - tolerance) continue;
      if (!inside.contains(p.at)) continue;
      const std::size_t a = find_root(parent, band), b = find_root(parent, p.owner);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  for (Probe& p : probes) p.owner = find_root(parent, p.owner);
}

}  // namespace

std::int64_t features_lost(const Mesh& source, const Mesh& result, double base_z, double tolerance,
                           const std::optional<std::vector<Polygon>>& carved) {
  detail::check_mesh(source);
  detail::check_mesh(result);
  detail::check_finite(base_z, "floor height");
  detail::check_finite(tolerance, "tolerance");
  const double lift = std::max(10.0 * tolerance, 0.0001);
  const double raised = base_z + lift;

  const std::vector<Vec3> normals = face_normals(source);
  std::vector<bool> up(source.faces.size(), false);
  bool any_up = false;
  for (std::size_t f = 0; f < source.faces.size(); ++f) {
    up[f] = normals[f][2] > UP_NORMAL_Z && detail::centroid_z(source, source.faces[f]) > raised;
    any_up |= up[f];
  }
  if (!any_up) return 0;

  const double precision = std::max(tolerance, 1e-06);
  const double slope = std::tan(PROBE_SLOPE_DEGREES * (PI / 180.0));
  std::vector<Probe> probes;
  const std::vector<std::vector<std::int64_t>> patches = up_patches(source, up);
  std::vector<std::vector<Polygon>> members(patches.size());
  std::vector<bool> sloped(patches.size(), false);
  std::vector<double> lowest(patches.size(), std::numeric_limits<double>::infinity());
  std::vector<double> highest(patches.size(), -std::numeric_limits<double>::infinity());
  bool any_sloped = false;
  for (std::size_t k = 0; k < patches.size(); ++k) {
    double area = 0.0, weighted = 0.0;
    for (std::int64_t f : patches[k]) {
      const Face& face = source.faces[static_cast<std::size_t>(f)];
      const double a = face_area(source, face);
      area += a;
      weighted += a * normals[static_cast<std::size_t>(f)][2];
      for (std::int64_t v : face) {
        const double z = source.vertices[static_cast<std::size_t>(v)][2];
        lowest[k] = std::min(lowest[k], z);
        highest[k] = std::max(highest[k], z);
      }
    }
    sloped[k] = area > 0.0 && weighted <= FLAT_NORMAL_Z * area;
    any_sloped = any_sloped || sloped[k];
    // Only probes are taken from it: the order of its points is of no account.
    const Polygon top = detail::projected_patch_union(source, patches[k]).make_valid();
    for (Polygon& q : top.geoms()) {
      if (q.geom_type() != "Polygon" || q.is_empty()) continue;
      const std::optional<Point2> centre = probe_centre(q, precision, slope, PROBE_LIFTS * lift);
      if (centre) probes.push_back({*centre, k});
      members[k].push_back(std::move(q));
    }
  }
  if (probes.empty()) return 0;
  if (any_sloped) join_bands_to_tops(members, sloped, lowest, highest, precision, probes);

  if (carved) {
    const PreparedPolygon region(Polygon::unary_union(*carved));
    std::vector<Point2> points;
    points.reserve(probes.size());
    for (const Probe& p : probes) points.push_back(p.at);
    const std::vector<bool> inside = region.contains(points);
    std::vector<Probe> kept;
    for (std::size_t i = 0; i < probes.size(); ++i) {
      if (!inside[i]) kept.push_back(probes[i]);
    }
    probes = std::move(kept);
    if (probes.empty()) return 0;
  }

  double ray_z = detail::used_bounds(source)[1][2];
  if (!result.faces.empty()) ray_z = std::max(ray_z, detail::used_bounds(result)[1][2]);
  ray_z += 1.0;

  std::set<std::size_t> owners;
  std::set<std::size_t> present;
  if (!result.faces.empty()) {
    const MeshQuery rays(result);
    for (const Probe& p : probes) {
      owners.insert(p.owner);
      const std::optional<RayHit> hit = rays.first_hit({p.at[0], p.at[1], ray_z}, {0.0, 0.0, -1.0});
      if (hit && hit->point[2] > raised) present.insert(p.owner);
    }
  } else {
    for (const Probe& p : probes) owners.insert(p.owner);
  }
  return static_cast<std::int64_t>(owners.size()) - static_cast<std::int64_t>(present.size());
}

}  // namespace wexbay::footprint
