/*
 * Answers two questions about flat regions of a mesh: which further faces are almost in a region's
 * plane, and whether a region is a floor shut in by higher surroundings. Both work on the face
 * adjacency graph and measure heights as dot products with a normal. nearly_level grows outwards
 * from faces already taken, while enclosed_floor looks only at the faces just across the region's
 * border. Inputs are checked before they are used as indices, and neither function changes the
 * mesh.
 */
#include "work/orientation/level_faces.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_graph.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/orientation/tolerances.hpp"

namespace wexbay::orientation {

namespace {

const char* const MODULE = "orientation";
// Added to every area weight, so a region of zero-area faces still has a height.
constexpr double WEIGHT_FLOOR = 1e-300;
// Share of the bounding-box diagonal within which a neighbour counts as level with the floor.
constexpr double LEVEL_SHARE = 1e-6;
// Share of the border that may drop away below the floor.
constexpr double LOW_BORDER_SHARE = 1e-6;

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The masks are later indexed by face without bounds checks, so a wrong length has to be caught
// here.
void check_mask(const std::vector<bool>& mask, std::size_t faces, const char* name) {
  if (mask.size() != faces)
    throw IndexError(MODULE, std::string("The ") + name + " mask must hold one entry per face of the mesh.");
}

}  // namespace

// Picks candidates by tilt and distance, keeps those linked to a taken face through shared edges,
// and returns the ones beyond `limit` in ascending face order with their greatest distance.
std::pair<std::vector<std::int64_t>, double> nearly_level(const Mesh& mesh, const Vec3& normal, double offset,
                                                         const std::vector<bool>& taken, double limit,
                                                         const std::optional<std::vector<bool>>& among) {
  if (!finite(normal) || (normal[0] == 0.0 && normal[1] == 0.0 && normal[2] == 0.0))
    throw UserError(MODULE, "The plane's normal must be a finite, non-zero direction.");
  if (!std::isfinite(offset) || !std::isfinite(limit))
    throw UserError(MODULE, "The plane's height and the limit must be finite numbers.");
  const std::size_t count = mesh.faces.size();
  check_mask(taken, count, "taken");
  if (among) check_mask(*among, count, "among");
  check_faces(mesh.faces, mesh.vertices.size());
  const std::pair<std::vector<std::int64_t>, double> none{{}, 0.0};
  if (count == 0 || std::none_of(taken.begin(), taken.end(), [](bool t) { return t; })) return none;
  // `offset` is a height along the unit normal: for the plane z = 3 it is 3, even if the normal
  // was passed as {0, 0, 2}.
  const Vec3 n = unit(normal);
  const double cap = noise_cap(mesh);
  // A result needs a distance above `limit` and at most `cap`, so no face can qualify here.
  if (cap <= limit) return none;

  const std::vector<Vec3> normals = face_normals(mesh);
  // For unit vectors a larger dot product means a smaller angle, so exceeding this cosine means
  // tilting by less than NOISY_DEGREES.
  const double tilt = std::cos(NOISY_DEGREES * std::numbers::pi / 180.0);
  std::vector<double> distance(count, 0.0);
  std::vector<char> ok(count, 0);
  bool any = false;
  for (std::size_t f = 0; f < count; ++f) {
    for (std::int64_t v : mesh.faces[f]) {
      const Vec3& p = mesh.vertices[static_cast<std::size_t>(v)];
      // Keeps the farthest corner on either side of the plane: corners at 0, 0.01 and -0.03 give
      // 0.03, so one stray corner can rule a face out.
      distance[f] = std::max(distance[f], std::fabs(p[0] * n[0] + p[1] * n[1] + p[2] * n[2] - offset));
    }
    const Vec3& m = normals[f];
    ok[f] = m[0] * n[0] + m[1] * n[1] + m[2] * n[2] > tilt && distance[f] <= cap && !taken[f] && (!among || (*among)[f]);
    any = any || ok[f];
  }
  if (!any) return none;

  // Components over the shared edges whose faces are both nodes (taken or candidates).
  std::vector<std::array<std::int64_t, 2>> links;
  for (const auto& pair : face_adjacency(mesh.faces).pairs) {
    const auto a = static_cast<std::size_t>(pair[0]), b = static_cast<std::size_t>(pair[1]);
    if ((taken[a] || ok[a]) && (taken[b] || ok[b])) links.push_back(pair);
  }
  const std::vector<std::int64_t> label = component_labels(count, links);
  // Indexed by component label, not by face: a component counts once it holds any taken face.
  std::vector<char> reaches(count, 0);
  for (std::size_t f = 0; f < count; ++f)
    if (taken[f]) reaches[static_cast<std::size_t>(label[f])] = 1;
  std::vector<std::int64_t> found;
  double farthest = 0.0;
  for (std::size_t f = 0; f < count; ++f) {
    // Candidates within `limit` are not reported but still act as bridges. With limit 0.01 and cap
    // 0.05, a chain from a taken face through one at 0.005 to one at 0.03 returns only the last.
    if (!ok[f] || !reaches[static_cast<std::size_t>(label[f])] || !(distance[f] > limit)) continue;
    found.push_back(static_cast<std::int64_t>(f));
    farthest = std::max(farthest, distance[f]);
  }
  return {std::move(found), farthest};
}

// True when some neighbour across the border lies above the region's mean height and almost none
// of the border drops below it. Heights use `normal` as given, so its length scales them against
// `level`.
bool enclosed_floor(const Mesh& mesh, const std::vector<std::int64_t>& region, const Vec3& normal) {
  if (!finite(normal)) throw UserError(MODULE, "The plane's normal must be finite.");
  check_faces(mesh.faces, mesh.vertices.size());
  std::vector<char> in(mesh.faces.size(), 0);
  for (std::int64_t f : region) {
    if (f < 0 || static_cast<std::size_t>(f) >= mesh.faces.size())
      throw IndexError(MODULE, "A face of the region lies outside the mesh.");
    in[static_cast<std::size_t>(f)] = 1;
  }
  const FaceAdjacency adjacency = face_adjacency(mesh.faces);
  std::vector<std::size_t> boundary;
  // Keeps edges with exactly one side in the region. An edge with a single face forms no pair and
  // so is not counted as border.
  for (std::size_t i = 0; i < adjacency.pairs.size(); ++i)
    if (in[static_cast<std::size_t>(adjacency.pairs[i][0])] != in[static_cast<std::size_t>(adjacency.pairs[i][1])])
      boundary.push_back(i);
  // Covers an empty region and one with no neighbours outside it; past this point the region has a
  // face, so `weight` is above zero.
  if (boundary.empty()) return false;

  const std::vector<Vec3> centroids = face_centroids(mesh);
  const std::vector<double> areas = face_areas(mesh);
  Vec3 sum{0, 0, 0};
  double weight = 0.0;
  for (std::int64_t f : region) {
    const double w = areas[static_cast<std::size_t>(f)] + WEIGHT_FLOOR;
    for (int k = 0; k < 3; ++k) sum[k] += w * centroids[static_cast<std::size_t>(f)][k];
    weight += w;
  }
  const Vec3 mean{sum[0] / weight, sum[1] / weight, sum[2] / weight};
  const double plane = mean[0] * normal[0] + mean[1] * normal[1] + mean[2] * normal[2];
  const auto bounds = mesh_bounds(mesh);
  const double level = LEVEL_SHARE * std::hypot(bounds[1][0] - bounds[0][0], bounds[1][1] - bounds[0][1],
                                                bounds[1][2] - bounds[0][2]);
  bool rises = false;
  double total = 0.0, low = 0.0;
  for (std::size_t i : boundary) {
    const auto& pair = adjacency.pairs[i];
    const std::size_t other = static_cast<std::size_t>(in[static_cast<std::size_t>(pair[0])] ? pair[1] : pair[0]);
    const Vec3& a = mesh.vertices[static_cast<std::size_t>(adjacency.edges[i][0])];
    const Vec3& b = mesh.vertices[static_cast<std::size_t>(adjacency.edges[i][1])];
    const double length = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    const Vec3& c = centroids[other];
    // Judged at the neighbour's centroid: for an upright wall 10 high, a triangle standing on the
    // floor edge rises by 10/3, although two of its corners are at floor level.
    const double rise = c[0] * normal[0] + c[1] * normal[1] + c[2] * normal[2] - plane;
    rises = rises || rise > level;
    if (rise < -level) low += length;
    total += length;
  }
  // Low border is weighed by edge length, not edge count: with 40 of border, up to 0.00004 may
  // drop. Level neighbours add to the total but count neither as rising nor as low.
  return rises && low <= LOW_BORDER_SHARE * total;
}

}  // namespace wexbay::orientation
