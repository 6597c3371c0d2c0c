/*
 * Measures how far the vertices of a nominally flat plane stray from it, and picks the angle limit
 * that suits that scatter. The public functions check their arguments, derive size or face facts
 * from the mesh and pass them to the detail versions, which a caller already holding such facts
 * can use directly. The distance from plane_snap is what parallel_cos takes as its snap limit, so
 * a plane is measured first and its angle chosen afterwards.
 */
#include "work/orientation/tolerances.hpp"

#include <algorithm>
#include <cmath>

#include "engine/base/numerics.hpp"
#include "work/orientation/mesh_facts.hpp"

namespace wexbay::orientation {
namespace detail {
namespace {

double cos_degrees(double degrees) { return std::cos(degrees * (PI / 180.0)); }

}  // namespace

double parallel_cos(const MeshSize& size, double snap_limit) {
  // The comparison is strict, so a limit of exactly 1.5 snapping distances still gets the narrow
  // angle. With a snapping distance of 0.0001, a limit of 0.0001 gives 1 degree and a limit of
  // 0.02 gives 10.
  const bool noisy = snap_limit > 1.5 * size.snap;
  return cos_degrees(noisy ? NOISY_DEGREES : PARALLEL_DEGREES);
}

Vec3 area_normal(const MeshFacts& facts, std::span<const std::int64_t> faces) {
  Vec3 sum = {0.0, 0.0, 0.0};
  for (std::int64_t f : faces) {
    // Dividing by the total area is not needed because unit() removes the scale: areas 1 facing +Z
    // and 3 facing +X sum to (3, 0, 1). An empty list or normals that cancel out leave a zero sum
    // and so a not-a-number result. The indices must already be valid.
    for (int d = 0; d < 3; ++d) sum[d] += facts.normals[f][d] * facts.areas[f];
  }
  return unit(sum);
}

double plane_snap(const MeshFacts& facts, const Vec3& normal) {
  check_direction(normal);
  const double snap = facts.snap;
  const double cap = facts.cap;
  const Vec3 n = unit(normal);
  // The result lies between these two bounds, so without room between them nothing needs
  // measuring.
  if (cap <= snap) return snap;

  const std::size_t m = facts.normals.size();
  const double parallel = cos_degrees(PARALLEL_DEGREES);
  const double turning_cos = cos_degrees(NOISY_DEGREES);
  std::vector<double> along(m);
  std::vector<std::int64_t> facing;
  for (std::size_t f = 0; f < m; ++f) {
    along[f] = dot(facts.normals[f], n);
    if (along[f] > parallel) facing.push_back(static_cast<std::int64_t>(f));
  }
  if (facing.empty()) return snap;

  // Facing faces in ascending offset; ties keep face order, which no result depends on.
  std::vector<double> offset_of(facing.size());
  // n has length 1, so these offsets are distances in the model's unit and can be compared with
  // cap.
  for (std::size_t i = 0; i < facing.size(); ++i) offset_of[i] = dot(facts.centroids[facing[i]], n);
  const std::vector<std::uint32_t> order = ascending_order(offset_of);
  std::vector<std::int64_t> sorted(facing.size());
  std::vector<double> offsets(facing.size()), areas(facing.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    sorted[i] = facing[order[i]];
    offsets[i] = offset_of[order[i]];
    areas[i] = facts.areas[sorted[i]];
  }

  // Groups chained by gaps of at most `cap`; the one of largest area, the lowest on a tie.
  std::size_t best_begin = 0, best_end = 0;
  double best_area = -1.0;
  for (std::size_t begin = 0; begin < sorted.size();) {
    // Each gap is measured from the previous face, not from the start of the group, so a group may
    // span more than cap. With a cap of 0.05, offsets 0, 0.04, 0.08 and 0.2 form one group of
    // three and one of a single face.
    std::size_t end = begin + 1;
    while (end < sorted.size() && !(offsets[end] - offsets[end - 1] > cap)) ++end;
    const double area = pairwise_sum(areas.data() + begin, end - begin);
    if (area > best_area) {
      best_area = area;
      best_begin = begin;
      best_end = end;
    }
    begin = end;
  }

  const std::span<const std::int64_t> plane(sorted.data() + best_begin, best_end - best_begin);
  std::vector<double> weights(plane.size());
  // The added floor gives a face of zero area some weight in the mean too.
  for (std::size_t i = 0; i < plane.size(); ++i) weights[i] = areas[best_begin + i] + WEIGHT_FLOOR;
  const double mean =
      weighted_mean(std::span<const double>(offsets.data() + best_begin, plane.size()), weights);

  // Vertices where the surface turns away from the plane (its rim among them) do not count.
  const Mesh& mesh = *facts.mesh;
  std::vector<char> turning(mesh.vertices.size(), 0);
  // This scans the whole mesh, since the walls that mark a rim are not in the plane's own group.
  // Faces tilted between 1 and 10 degrees neither join the plane nor turn their vertices.
  for (std::size_t f = 0; f < m; ++f) {
    if (along[f] < turning_cos) {
      for (std::int64_t v : mesh.faces[f]) turning[v] = 1;
    }
  }
  double uneven = 0.0;
  for (std::int64_t f : plane) {
    double off = 0.0;
    for (std::int64_t v : mesh.faces[f]) {
      const double deviation = turning[v] ? 0.0 : std::abs(dot(mesh.vertices[v], n) - mean);
      off = std::max(off, deviation);
    }
    // One counted corner beyond cap drops the whole face; its other corners then count only
    // through neighbouring faces.
    if (off <= cap) uneven = std::max(uneven, off);
  }
  if (uneven <= snap) return snap;
  // The deviation is measured to one side of the mean, so twice its value covers both sides: 0.01
  // gives 0.02, while 0.04 would give 0.08 and is held at a cap of 0.05.
  return std::max(snap, std::min(cap, 2.0 * uneven));
}

}  // namespace detail

std::pair<double, double> tolerances(const Mesh& mesh) {
  const detail::MeshSize size = detail::mesh_size(mesh);
  return {size.tolerance, size.snap};
}

Vec3 unit(const Vec3& v) {
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / length, v[1] / length, v[2] / length};
}

Vec3 area_normal(const Mesh& mesh, const std::vector<std::int64_t>& faces) {
  const detail::MeshFacts facts = detail::mesh_facts(mesh);
  // Must come before the detail call, which indexes the facts without a check.
  detail::check_face_indices(faces, mesh.faces.size());
  return detail::area_normal(facts, faces);
}

double noise_cap(const Mesh& mesh) { return detail::mesh_size(mesh).cap; }

double parallel_cos(const Mesh& mesh, double snap_limit) {
  detail::check_distance(snap_limit, "snap limit");
  return detail::parallel_cos(detail::mesh_size(mesh), snap_limit);
}

double plane_snap(const Mesh& mesh, const Vec3& normal) {
  // Checked here as well so that a bad normal is refused before the facts are computed.
  detail::check_direction(normal);
  return detail::plane_snap(detail::mesh_facts(mesh), normal);
}

}  // namespace wexbay::orientation
