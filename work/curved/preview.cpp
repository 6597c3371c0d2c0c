/*
 * Reads the features of a curved face by flattening it: the face is set up and unrolled, its
 * raised parts are joined to a slab, and a planar feature map is taken of the result. Target
 * meshes go through the same unrolling as tiny proxy triangles, one per face, so the map's labels
 * for them apply to the original faces by index. Points come back through the inverse mapping, and
 * labels are then evened out over connected faces off the surface.
 */
#include "work/curved/preview.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "engine/geometry/mesh_ops.hpp"
#include "work/curved/facets.hpp"
#include "work/curved/prisms.hpp"
#include "work/curved/rolling.hpp"
#include "work/curved/unrolled.hpp"
#include "work/curved/unrolled_outline.hpp"
#include "work/orientation/face_labels.hpp"

namespace wexbay::curved {

using nlohmann::ordered_json;
using orientation::FaceLabels;
using orientation::FeatureMapMode;

namespace {

Vec3 back_to_3d(const FlatMap& s0, const Vec3& p) { return s0.to_3d(Flat{p}).front(); }

// Lines and walls are subdivided on the way back so that they follow the curve, while a doubt has
// at most one point to map. A missing record stays missing.
std::optional<orientation::FeatureMapInner> rolled_inner(const FlatMap& s0,
                                                         const std::optional<orientation::FeatureMapInner>& inner,
                                                         double step) {
  if (!inner) return std::nullopt;
  orientation::FeatureMapInner out;
  for (const auto& line : inner->lines) out.lines.push_back(rolled_line(s0, line, step));
  for (const auto& line : inner->walls) out.walls.push_back(rolled_line(s0, line, step));
  for (auto doubt : inner->doubts) {
    if (doubt.point) doubt.point = back_to_3d(s0, *doubt.point);
    out.doubts.push_back(std::move(doubt));
  }
  return out;
}

FeatureMapMode mode_record(const FlatMap& s0, const FeatureMapMode& mode, double step) {
  // Starting from a copy carries over what has no position, such as the labels; just the piece
  // points and the inner record are replaced.
  FeatureMapMode out = mode;
  for (auto& piece : out.pieces) piece.point = back_to_3d(s0, piece.point);  // lifted
  out.inner = rolled_inner(s0, mode.inner, step);
  return out;
}

}  // namespace

Mesh stand_in(const FlatMap& s0, const Mesh& target) {
  // This has to come before the loop, which uses the face indices to read vertices without a check
  // of its own.
  check_faces(target.faces, target.vertices.size());
  const std::size_t m = target.faces.size();
  Points centres(m), corners(3 * m);
  for (std::size_t i = 0; i < m; ++i) {
    Vec3 c{0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const Vec3& p = target.vertices[static_cast<std::size_t>(target.faces[i][k])];
      corners[3 * i + k] = p;
      for (int d = 0; d < 3; ++d) c[d] += p[d] / 3.0;
    }
    centres[i] = c;
  }
  const Flat fc = s0.to_flat(centres);
  const Flat fk = s0.to_flat(corners);
  Mesh out;
  out.vertices.reserve(3 * m);
  out.faces.reserve(m);
  for (std::size_t i = 0; i < m; ++i) {
    const double low = std::min({fk[3 * i][2], fk[3 * i + 1][2], fk[3 * i + 2][2]});
    // Solves (low + mid + mid) / 3 = centre height. With a centre at 3 and low at 1, mid is (9 -
    // 1) / 2 = 4, and the mean of 1, 4 and 4 is 3 again.
    const double mid = (3.0 * fc[i][2] - low) / 2.0;
    const double cx = fc[i][0], cy = fc[i][1];
    out.vertices.push_back({cx, cy, low});
    // The shifts of 1e-6 in x and y give the triangle an area in plan; without them its corners
    // would lie on one vertical line.
    out.vertices.push_back({cx + 1e-6, cy, mid});
    out.vertices.push_back({cx, cy + 1e-6, mid});
    const auto b = static_cast<std::int64_t>(3 * i);
    out.faces.push_back({b, b + 1, b + 2});
  }
  return out;
}

std::vector<Vec3> rolled_line(const FlatMap& s0, const std::vector<Vec3>& line, double step) {
  if (line.empty()) return {};
  const double unit = std::max(step, 0.001);
  Flat pts{line.front()};
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const Vec3& a = line[i];
    const Vec3& c = line[i + 1];
    const double plan = std::hypot(c[0] - a[0], c[1] - a[1]);
    // Pieces are counted by plan length, so 2.5 at a unit of 1 gives 3. The lower limit of 1 keeps
    // the end point of a vertical or zero-length segment, where ceil gives 0.
    const long k = std::max(1L, static_cast<long>(std::ceil(plan / unit)));
    for (long j = 1; j <= k; ++j) {
      const double t = static_cast<double>(j) / static_cast<double>(k);
      pts.push_back({a[0] + (c[0] - a[0]) * t, a[1] + (c[1] - a[1]) * t, a[2] + (c[2] - a[2]) * t});
    }
  }
  return s0.to_3d(pts);
}

// Works by union-find over faces that share an edge. Counts are read from `labels` and results go
// to `out`, so a group already changed cannot influence another.
FaceLabels unified(const Mesh& target, const std::vector<std::int64_t>& region, const FaceLabels& labels) {
  const std::size_t m = target.faces.size();
  FaceLabels out = labels;
  // Labels that do not match the mesh face for face are returned unchanged, as they could not be
  // indexed by face.
  if (m == 0 || labels.size() != m) return out;
  std::vector<bool> off(m, true);
  for (std::int64_t f : region)
    if (f >= 0 && static_cast<std::size_t>(f) < m) off[static_cast<std::size_t>(f)] = false;
  std::vector<std::size_t> parent(m);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  auto find = [&parent](std::size_t i) {
    while (parent[i] != i) {
      // Path halving: each step points a face at its grandparent, which keeps later searches
      // short.
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  };
  for (const auto& pair : face_adjacency(target.faces).pairs) {
    const auto a = static_cast<std::size_t>(pair[0]), b = static_cast<std::size_t>(pair[1]);
    // Both faces must be off the surface, so the curved face itself does not link two letters that
    // stand on it.
    if (off[a] && off[b]) parent[find(a)] = find(b);
  }
  std::map<std::size_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < m; ++i)
    if (off[i]) groups[find(i)].push_back(i);
  for (const auto& [root, faces] : groups) {
    std::map<std::int32_t, long> count;
    bool border = false;
    for (std::size_t f : faces) {
      if (labels[f] == orientation::BORDER) border = true;
      if (labels[f] >= 0) ++count[labels[f]];
    }
    if (border || count.empty()) continue;
    std::int32_t best = count.begin()->first;
    long most = count.begin()->second;
    // With labels 5, 3, 5, 3 both counts are 2; 3 comes first in the map and 5 does not beat it,
    // so 3 wins.
    for (const auto& [label, n] : count)
      if (n > most) best = label, most = n;  // ascending keys: a tie keeps the smaller
    for (std::size_t f : faces)
      if (labels[f] >= 0 || labels[f] == orientation::NOT_RAISED) out[f] = best;
  }
  return out;
}

CurvedPreview preview(const Mesh& joined, const std::vector<Mesh>& targets, const Vec3& point, bool edit,
                      const std::optional<std::vector<Vec3>>& inner_walls) {
  // Checked ahead of the costly set-up, and before the points reach the mapping to the flat.
  if (inner_walls)
    for (const Vec3& p : *inner_walls)
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        throw UserError("curved", "The chosen points must be finite numbers.");
  const FaceSetup g = face_setup(joined, SurfaceRequest{{"point", {point[0], point[1], point[2]}}});
  const Surface& s0 = *g.s0;
  std::optional<Polygon> window;
  // A window is made when the face closes round; otherwise face0 itself bounds the unrolled
  // features below.
  if (g.whole) window = outline(s0, g.region, g.whole, 4 * g.lift + 0.002, g.pick, g.clear);

  EdgeFindings found;
  const std::vector<Solid> raised = unrolled_features(s0, g.original.solid, window ? *window : g.face0, g.top,
                                                      g.depth, g.lift, g.step, &g.levels, g.whole, &found);
  if (raised.empty()) {
    // The overhang count tells a face whose features were left out from one that has none.
    if (found.overhanging != 0) throw Problem(ALL_OVERHANG_PREVIEW_TEXT);
    throw Problem(NO_FEATURES_TEXT);
  }

  // The slab reaches from -depth up to 0, the height of the unrolled face, so the union is a flat
  // part with its features raised along +z.
  std::vector<Solid> parts{prism(g.face0, -g.depth, 0.0)};
  parts.insert(parts.end(), raised.begin(), raised.end());
  auto [vertices, faces] = _vf(Solid::batch_union(parts));
  const Mesh flat = make_mesh(std::move(vertices), std::move(faces), true);

  std::vector<Mesh> proxies;
  proxies.reserve(targets.size());
  // An empty target gets a proxy too, which keeps proxy n, region n and label set n on the same
  // target.
  for (const Mesh& t : targets) proxies.push_back(stand_in(s0, t));

  std::optional<std::vector<Vec3>> walls;
  if (inner_walls && !inner_walls->empty()) walls = s0.to_flat(*inner_walls);

  const orientation::FeatureMap map = orientation::feature_map(flat, {0.0, 0.0, 1.0}, edit, proxies, std::nullopt, walls);

  CurvedPreview out;
  out.surface = g.surf->describe();
  out.normal = normal_at(*g.surf, g.pick);
  for (const Mesh& t : targets)
    out.regions.push_back(t.faces.empty() ? std::vector<std::int64_t>{}
                                          : on_surface(*g.surf, t, {}, 2 * g.error + 0.0001));
  out.all = mode_record(s0, map.all, g.step);
  out.border = mode_record(s0, map.border, g.step);
  out.attached = mode_record(s0, map.attached, g.step);
  // Proxy triangles share no vertices, so neighbouring faces may be labelled differently; this
  // step joins them using the real mesh. It needs out.regions filled and the mode records made
  // first.
  for (std::size_t n = 0; n < targets.size(); ++n) {
    if (targets[n].faces.empty()) continue;
    for (FeatureMapMode* mode : {&out.all, &out.border, &out.attached})
      if (n < mode->targets.size()) mode->targets[n] = unified(targets[n], out.regions[n], mode->targets[n]);
  }
  out.too_detailed = map.too_detailed;
  out.simplified = map.simplified;
  out.whole_turn = g.whole;
  out.ring = g.ring;
  out.top = g.top;
  out.fit_error = g.error;
  out.facets = g.facets;
  return out;
}

ordered_json CurvedPreview::to_json() const {
  // ordered_json keeps insertion order, so these assignments must follow the order of
  // CurvedPreview::KEYS. Absent texts are written as null so that their keys remain.
  ordered_json j;
  j["surface"] = surface;
  j["normal"] = normal;
  j["regions"] = regions;
  ordered_json features;
  features["all"] = all.to_json();
  features["border"] = border.to_json();
  features["attached"] = attached.to_json();
  j["features"] = std::move(features);
  j["too_detailed"] = too_detailed ? ordered_json(*too_detailed) : ordered_json(nullptr);
  j["simplified"] = simplified ? ordered_json(*simplified) : ordered_json(nullptr);
  j["whole_turn"] = whole_turn;
  j["ring"] = ring;
  j["top"] = top;
  j["fit_error"] = fit_error;
  j["facets"] = facets.to_json();
  return j;
}

}  // namespace wexbay::curved
