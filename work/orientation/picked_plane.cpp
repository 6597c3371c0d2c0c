/*
 * Turns one picked triangle into a flat region with its normal and snap limit. Mesh facts and face
 * adjacency are gathered once in a Pick; planar_region and nearby then mark faces by tilt, the
 * former also by distance, and keep the part connected to the picked face. picked_plane accepts
 * the strict planar region when it covers most of the gently tilted patch around it and its normal
 * needs no wider snap. Otherwise it estimates a direction from that patch and, if that needs a
 * wider snap, refits region, normal and limit on the plane levels.
 */
#include "work/orientation/picked_plane.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_graph.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/orientation/mesh_facts.hpp"
#include "work/orientation/plane_levels_detail.hpp"
#include "work/orientation/tolerances.hpp"

namespace wexbay::orientation {
namespace {

using detail::dot;
using detail::MeshFacts;

constexpr double CLEAN_AREA_FRACTION = 0.9;
constexpr int REGION_ITERATIONS = 3;
constexpr int LEVEL_REFITS = 3;

// The facts of one pick and the mesh's face adjacency, shared by its steps.
struct Pick {
  MeshFacts facts;
  std::vector<std::array<std::int64_t, 2>> pairs;
  std::int64_t face = 0;
};

void check_face(const Mesh& mesh, std::int64_t face) {
  if (face < 0 || face >= static_cast<std::int64_t>(mesh.faces.size())) {
    throw UserError(detail::MODULE, "Face index " + std::to_string(face) + " is outside the mesh");
  }
}

Pick make_pick(MeshFacts facts, std::int64_t face) {
  check_face(*facts.mesh, face);
  // Faces without area carry a zero normal, whose dot product with anything is 0, so no tilt test
  // could work from one.
  const Vec3& n = facts.normals[face];
  if (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0) {
    throw UserError(detail::MODULE,
                    "The picked triangle has no area, so it has no direction. Pick another "
                    "triangle of the same flat face.");
  }
  Pick pick{std::move(facts), {}, face};
  pick.pairs = face_adjacency(pick.facts.mesh->faces).pairs;
  return pick;
}

// The connected part around the picked face of the faces marked in `in_set` (which holds it):
// one components pass over the adjacency pairs whose two faces are both in the set.
std::vector<std::int64_t> connected_part(const Pick& pick, const std::vector<char>& in_set) {
  // Links need both faces marked, so an unmarked face stays a component of its own and cannot
  // share the picked face's label. The result is ascending because faces are visited in order.
  std::vector<std::array<std::int64_t, 2>> links;
  for (const auto& pair : pick.pairs) {
    if (in_set[pair[0]] && in_set[pair[1]]) links.push_back(pair);
  }
  const std::vector<std::int64_t> labels = component_labels(in_set.size(), links);
  const std::int64_t label = labels[pick.face];
  std::vector<std::int64_t> part;
  for (std::size_t f = 0; f < labels.size(); ++f) {
    if (labels[f] == label) part.push_back(static_cast<std::int64_t>(f));
  }
  return part;
}

double cos_degrees(double degrees) { return std::cos(degrees * (PI / 180.0)); }

PlanarRegion planar_region(const Pick& pick, double snap_limit) {
  const MeshFacts& facts = pick.facts;
  const Mesh& mesh = *facts.mesh;
  const double parallel = cos_degrees(PARALLEL_DEGREES);
  PlanarRegion result{{pick.face}, facts.normals[pick.face]};
  Vec3 origin = facts.centroids[pick.face];
  std::vector<char> in_set(mesh.faces.size());
  // The first round measures from the picked triangle's own normal and centroid, later ones from
  // the averages of the region just found. Each round tests the whole mesh again, so faces can
  // leave as well as join.
  for (int iteration = 0; iteration < REGION_ITERATIONS; ++iteration) {
    const Vec3& n = result.normal;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
      // The cheap tilt test comes first. After it all three corners must be within the snap limit,
      // so a long triangle with one far corner off the plane is left out even if its centre is on
      // it.
      bool in = dot(facts.normals[f], n) > parallel;
      if (in) {
        for (std::int64_t v : mesh.faces[f]) {
          const Vec3& p = mesh.vertices[v];
          const Vec3 rel = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
          in = in && std::abs(dot(rel, n)) <= snap_limit;
        }
      }
      in_set[f] = in;
    }
    // The averaged plane can drift away from the picked triangle, but connected_part needs that
    // face in the set to find its label.
    in_set[pick.face] = 1;
    result.region = connected_part(pick, in_set);
    result.normal = detail::area_normal(facts, result.region);
    // Origin: the area-weighted mean of the region's centroids.
    Vec3 sum = {0.0, 0.0, 0.0};
    std::vector<double> weights(result.region.size());
    for (std::size_t i = 0; i < result.region.size(); ++i) {
      const std::int64_t f = result.region[i];
      // The same floored weight goes into both `sum` and `total`, so the quotient is a proper mean
      // and the divisor is never zero.
      weights[i] = facts.areas[f] + detail::WEIGHT_FLOOR;
      for (int d = 0; d < 3; ++d) sum[d] += facts.centroids[f][d] * weights[i];
    }
    const double total = pairwise_sum(weights.data(), weights.size());
    origin = {sum[0] / total, sum[1] / total, sum[2] / total};
  }
  return result;
}

std::vector<std::int64_t> nearby(const Pick& pick, const Vec3& direction) {
  const MeshFacts& facts = pick.facts;
  const double noisy = cos_degrees(NOISY_DEGREES);
  std::vector<char> in_set(facts.normals.size());
  // Only tilt is tested, not distance, so the patch can climb through a chain of gently tilted
  // neighbours.
  for (std::size_t f = 0; f < facts.normals.size(); ++f) in_set[f] = dot(facts.normals[f], direction) > noisy;
  in_set[pick.face] = 1;
  return connected_part(pick, in_set);
}

}  // namespace

PlanarRegion planar_region(const Mesh& mesh, std::int64_t face, double snap_limit) {
  // Checked before the facts are built, so a bad index fails without that work. make_pick checks
  // again because picked_plane reaches it directly.
  check_face(mesh, face);
  detail::check_distance(snap_limit, "snap limit");
  return planar_region(make_pick(detail::mesh_facts(mesh), face), snap_limit);
}

std::vector<std::int64_t> nearby(const Mesh& mesh, std::int64_t face, const Vec3& direction) {
  check_face(mesh, face);
  detail::check_direction(direction);
  return nearby(make_pick(detail::mesh_facts(mesh), face), direction);
}

PickedPlane picked_plane(const Mesh& mesh, std::int64_t face) {
  MeshFacts facts = detail::mesh_facts(mesh);
  const double snap = facts.snap;
  const Pick pick = make_pick(std::move(facts), face);
  const MeshFacts& f = pick.facts;

  PlanarRegion planar = planar_region(pick, snap);
  const std::vector<std::int64_t> patch = nearby(pick, f.normals[face]);
  // Both conditions must hold. A region of 95 out of a patch of 100 passes the area test, one of
  // 85 does not, and even a full region fails if its own normal needs a wider snap limit.
  if (detail::total_area(f, planar.region) >= CLEAN_AREA_FRACTION * detail::total_area(f, patch) &&
      detail::plane_snap(f, planar.normal) <= snap) {
    return {std::move(planar.region), planar.normal, snap};
  }
  // Grows the patch a second time around the first patch's mean normal, so the estimate depends
  // less on the tilt of the one picked triangle.
  const Vec3 guess = detail::area_normal(f, nearby(pick, detail::area_normal(f, patch)));
  double noisy = detail::plane_snap(f, guess);
  // If the ordinary snap is enough for the estimated direction, the strict region stands after
  // all.
  if (noisy <= snap) return {std::move(planar.region), planar.normal, snap};

  PickedPlane result{std::move(planar.region), guess, noisy};
  for (int refit = 0; refit < LEVEL_REFITS; ++refit) {
    // Each refit finds the levels with the normal and limit of the previous one, so all three
    // parts of the result move together.
    const std::vector<PlaneLevel> levels = detail::plane_levels(f, result.normal, result.snap_limit);
    const auto holding = std::find_if(levels.begin(), levels.end(), [&](const PlaneLevel& level) {
      return level.sign > 0 && std::find(level.faces.begin(), level.faces.end(), face) != level.faces.end();
    });
    // No up-facing level holds the picked face, so the last result stays; on the first round that
    // is the strict region with the estimated normal and its limit.
    if (holding == levels.end()) break;
    std::vector<char> in_set(f.normals.size(), 0);
    for (std::int64_t g : holding->faces) in_set[g] = 1;
    // A level can hold separate patches at the same height, so only the one connected to the
    // picked face is kept.
    result.region = connected_part(pick, in_set);
    result.normal = detail::area_normal(f, result.region);
    result.snap_limit = detail::plane_snap(f, result.normal);
  }
  return result;
}

}  // namespace wexbay::orientation
