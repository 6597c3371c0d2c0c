#include "work/curved/face_setup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "engine/geometry/mesh_graph.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/curved/facets.hpp"
#include "work/curved/seams.hpp"
#include "work/curved/unrolled_outline.hpp"

namespace wexbay::curved {

namespace {

// The unrolled face may hold at most this many squares of the refine step.
constexpr double MAX_STEP_SQUARES = 20000000.0;

Points triangles_of(const Mesh& mesh, const std::vector<std::int64_t>& faces) {
  Points out;
  out.reserve(faces.size() * 3);
  for (std::int64_t f : faces)
    for (std::int64_t v : mesh.faces[static_cast<std::size_t>(f)]) out.push_back(mesh.vertices[static_cast<std::size_t>(v)]);
  return out;
}

// Connected groups of the marked faces over the adjacency pairs whose two faces are both marked,
// each ascending, ordered by their lowest face.
std::vector<std::vector<std::int64_t>> marked_components(const FaceAdjacency& adjacency, const std::vector<bool>& marked) {
  std::vector<std::int64_t> members;
  std::vector<std::int64_t> local(marked.size(), -1);
  for (std::size_t f = 0; f < marked.size(); ++f)
    if (marked[f]) {
      local[f] = static_cast<std::int64_t>(members.size());
      members.push_back(static_cast<std::int64_t>(f));
    }
  std::vector<std::array<std::int64_t, 2>> links;
  for (const auto& [a, b] : adjacency.pairs)
    if (marked[static_cast<std::size_t>(a)] && marked[static_cast<std::size_t>(b)])
      links.push_back({local[static_cast<std::size_t>(a)], local[static_cast<std::size_t>(b)]});
  const std::vector<std::int64_t> labels = component_labels(members.size(), links);
  std::map<std::int64_t, std::size_t> slot;
  std::vector<std::vector<std::int64_t>> out;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto [it, added] = slot.emplace(labels[i], out.size());
    if (added) out.emplace_back();
    out[it->second].push_back(members[i]);
  }
  return out;
}

Vec3 read_pick(const SurfaceRequest& request) {
  const auto& v = request.at("point");
  return {v.at(0).get<double>(), v.at(1).get<double>(), v.at(2).get<double>()};
}

}  // namespace

nlohmann::ordered_json FacetsRecord::to_json() const {
  nlohmann::ordered_json out;
  out["sag"] = sag;
  out["share_of_height"] = share_of_height;
  out["followed"] = followed;
  out["coarse"] = coarse;
  return out;
}

FaceSetup face_setup(const Mesh& mesh, const SurfaceRequest& surface_request, std::optional<Vec3> normal, bool emboss) {
  FaceSetup out;
  // 1. Fit (this also checks the request's point and the mesh's indices).
  FoundSurface found = find_surface(mesh, surface_request, normal);
  out.surf = found.surface;
  out.faces = std::move(found.faces);
  out.error = found.error;
  const Surface& surf = *out.surf;

  // 2. Lift: the facets' sag at their edge middles, plus the fit error, three times over.
  Points middles;
  middles.reserve(out.faces.size() * 3);
  for (std::int64_t f : out.faces) {
    const Face& face = mesh.faces[static_cast<std::size_t>(f)];
    for (int j = 0; j < 3; ++j) {
      const Vec3& a = mesh.vertices[static_cast<std::size_t>(face[j])];
      const Vec3& b = mesh.vertices[static_cast<std::size_t>(face[(j + 1) % 3])];
      middles.push_back({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2});
    }
  }
  double sagitta = 0.0;
  for (const Vec3& f : surf.to_flat(middles)) sagitta = std::max(sagitta, std::fabs(f[2]));
  sagitta += out.error;
  out.lift = 3 * sagitta + 1e-05;

  // 4 to 8. Ceiling, the faces on the surface, the triangles standing on them, the region.
  out.ceiling = _ceiling(surf, mesh, out.faces);
  out.on = on_surface(surf, mesh, out.faces, 2 * out.error + 0.0001);
  const std::vector<std::int64_t> standing = _feature_points(surf, mesh, out.on, out.lift, out.ceiling);
  out.region = triangles_of(mesh, out.on);
  const Points standing_triangles = triangles_of(mesh, standing);
  out.region.insert(out.region.end(), standing_triangles.begin(), standing_triangles.end());
  out.pick = read_pick(surface_request);

  // 9. Rings: groups of standing faces that cover every angle round the axis.
  const FaceAdjacency adjacency = face_adjacency(mesh.faces);
  std::vector<bool> is_standing(mesh.faces.size(), false);
  for (std::int64_t f : standing) is_standing[static_cast<std::size_t>(f)] = true;
  out.in_ring.assign(mesh.faces.size(), false);
  for (std::vector<std::int64_t>& component : marked_components(adjacency, is_standing)) {
    const std::vector<double> occ = occupancy(surf, triangles_of(mesh, component), SEAM_BINS, 0);
    if (std::any_of(occ.begin(), occ.end(), [](double n) { return !(n > 0.0); })) continue;
    for (std::int64_t f : component) out.in_ring[static_cast<std::size_t>(f)] = true;
    out.rings.push_back(std::move(component));
  }
  out.ring = !out.rings.empty();

  // 10. Seam, planned from the features outside the rings.
  std::vector<std::int64_t> loose;
  for (std::int64_t f : standing)
    if (!out.in_ring[static_cast<std::size_t>(f)]) loose.push_back(f);
  const SeamPlan plan = plan_cuts(surf, out.region, triangles_of(mesh, loose));
  out.seam = plan.seam;
  out.whole = plan.whole;
  out.s0 = surf.at(out.seam);
  const Surface& s0 = *out.s0;

  // 11. On a cone, half the nearest feature corner's distance from the apex stays clear.
  const auto* cone = dynamic_cast<const Cone*>(&surf);
  if (cone && !standing.empty()) {
    double nearest = std::numeric_limits<double>::infinity();
    for (const Vec3& f : s0.to_flat(standing_triangles)) nearest = std::min(nearest, std::hypot(f[0], f[1]));
    out.clear = 0.5 * nearest;
  }

  // 12. The outline.
  out.face0 = outline(s0, out.region, out.whole, 4 * out.lift + 0.001, out.pick, out.clear);

  // 13. Raised faces inside the outline, with no ceiling.
  const Flat centres = s0.to_flat(face_centroids(mesh));
  std::vector<Point2> centre_xy;
  centre_xy.reserve(centres.size());
  for (const Vec3& c : centres) centre_xy.push_back({c[0], c[1]});
  const std::vector<bool> inside = PreparedPolygon(out.face0).contains(centre_xy);
  std::vector<bool> raised(mesh.faces.size(), false);
  for (std::size_t i = 0; i < centres.size(); ++i) raised[i] = inside[i] && centres[i][2] > out.lift;

  // 14. Each group's top; groups reaching the ceiling are not features of this face.
  const Flat vertex_flat = s0.to_flat(mesh.vertices);
  bool found_top = false;
  for (const std::vector<std::int64_t>& component : marked_components(adjacency, raised)) {
    double top = -std::numeric_limits<double>::infinity();
    for (std::int64_t f : component)
      for (std::int64_t v : mesh.faces[static_cast<std::size_t>(f)]) top = std::max(top, vertex_flat[static_cast<std::size_t>(v)][2]);
    if (!(top < out.ceiling)) continue;
    out.top = found_top ? std::max(out.top, top) : top;
    found_top = true;
  }
  if (!found_top) throw Problem(NO_FEATURES_TEXT);

  // 15, 16. Depth, the smallest radius of curvature and the chord whose sag on it is CHORD.
  const std::optional<double> scale = surf.scale();
  const double radius = scale ? *scale : 4 * out.top;
  out.depth = std::max(4 * out.lift, std::min(std::max(out.top, 0.001), 0.5 * radius));
  if (emboss) out.depth = std::max(out.depth, out.top + 4 * out.lift);
  if (scale) {
    out.reach = *scale;
  } else {
    double nearest = std::numeric_limits<double>::infinity();
    for (const Point2& p : out.face0.exterior()) nearest = std::min(nearest, std::hypot(p[0], p[1]));
    out.reach = nearest * cone->s;
  }
  out.step = std::sqrt(8 * std::max(out.reach, 0.0) * CHORD);

  // 17. Guard: a face this near the cone's point would need too many steps to unroll.
  if (!(out.reach > 1e-06) || out.face0.area() / (out.step * out.step) > MAX_STEP_SQUARES) throw Problem(NEAR_POINT_TEXT);

  // 18. Heights for the levels.
  std::vector<double> heights;
  for (const Vec3& f : vertex_flat)
    if (f[2] > out.lift && f[2] < out.ceiling) heights.push_back(f[2]);
  out.level = std::min(std::max(LEVEL, 2 * out.error), 0.02);

  // 19, 20. The sag of the facets under the features.
  double sag = 0.0;
  if (!standing.empty()) {
    Bounds window{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const Vec3& f : s0.to_flat(standing_triangles)) {
      window[0] = std::min(window[0], f[0]);
      window[1] = std::min(window[1], f[1]);
      window[2] = std::max(window[2], f[0]);
      window[3] = std::max(window[3], f[1]);
    }
    sag = facet_sag(s0, triangles_of(mesh, out.on), window, out.step);
  }
  out.facets = {sag, sag / std::max(out.top, 1e-09), sag > SAG_FOLLOW, sag > SAG_WARN * out.top};

  // 21. The levels, and the model as a solid; neither can refuse, so they come last.
  out.levels = levels(heights, out.level);
  out.original = solid64(mesh.vertices, mesh.faces);
  return out;
}

}  // namespace wexbay::curved
