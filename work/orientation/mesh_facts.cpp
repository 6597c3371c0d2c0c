/*
 * Measures a mesh and gathers the per-face values that the orientation steps share, after checking
 * that the mesh can be read at all. mesh_size validates first and derives every length scale from
 * the bounding box and the largest coordinate; mesh_facts builds on it and adds normals, areas and
 * centroids. The remaining functions are argument checks and numeric helpers for sorting and for
 * sums over faces.
 */
#include "work/orientation/mesh_facts.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_graph.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/orientation/tolerances.hpp"

namespace wexbay::orientation::detail {

// Indices are checked before coordinates, and unused vertices are checked too, because mesh_size
// takes the largest coordinate over all of them.
void check_mesh(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  for (const Vec3& v : mesh.vertices) {
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
      throw UserError(MODULE, "The model has a vertex coordinate that is not a finite number.");
    }
  }
}

MeshSize mesh_size(const Mesh& mesh) {
  if (mesh.faces.empty()) {
    throw UserError(MODULE, "The model has no triangles, so it has no size to measure.");
  }
  check_mesh(mesh);
  // The bounding box of the vertices that faces use; the largest coordinate over all of them.
  std::vector<char> used(mesh.vertices.size(), 0);
  for (const Face& f : mesh.faces) used[f[0]] = used[f[1]] = used[f[2]] = 1;
  // Starting from a vertex that a face uses keeps stray vertices out of the bounds; the checks
  // above guarantee that this face and its index exist.
  Vec3 low = mesh.vertices[mesh.faces[0][0]];
  Vec3 high = low;
  double largest = 0.0;
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    const Vec3& v = mesh.vertices[i];
    for (int d = 0; d < 3; ++d) {
      largest = std::max(largest, std::abs(v[d]));
      if (used[i]) {
        low[d] = std::min(low[d], v[d]);
        high[d] = std::max(high[d], v[d]);
      }
    }
  }
  MeshSize size;
  size.low = low;
  size.high = high;
  const Vec3 extents = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
  size.diagonal = std::sqrt(dot(extents, extents));
  // A diagonal of 100 gives a tolerance of 0.0001; the floor of 1e-08 takes over below a diagonal
  // of 0.01.
  size.tolerance = std::max(size.diagonal * 1e-06, 1e-08);
  // Far from the origin single-precision coordinates get coarser: near 1000 they are 2^-14 apart,
  // so the snap becomes about 0.00098 even where the tolerance is only 0.0001.
  size.snap = std::max(size.tolerance, 16.0 * float32_spacing(largest));
  size.cap = std::min(NOISE_LIMIT, 0.001 * size.diagonal);
  return size;
}

MeshFacts mesh_facts(const Mesh& mesh) {
  MeshFacts facts;
  // Assigns only the base part. It must come first, since mesh_size does the checks that the
  // per-face computations below rely on.
  static_cast<MeshSize&>(facts) = mesh_size(mesh);
  // Only a pointer is kept, so the mesh must outlive the facts.
  facts.mesh = &mesh;
  facts.normals = face_normals(mesh);
  facts.areas = face_areas(mesh);
  facts.centroids = face_centroids(mesh);
  return facts;
}

void check_direction(const Vec3& normal) {
  // A length whose square underflows to zero or overflows has no usable direction either.
  const double square = dot(normal, normal);
  if (!std::isfinite(square) || square == 0.0) {
    throw UserError(MODULE,
                    "The plane's direction has zero length or is not a finite number, so the model "
                    "cannot be turned to it. Pick a flat face of the model again.");
  }
}

void check_distance(double value, const char* what) {
  if (!std::isfinite(value) || value < 0.0) {
    throw UserError(MODULE, std::string("The ") + what + " must be a finite distance of at least 0.");
  }
}

void check_face_indices(std::span<const std::int64_t> faces, std::size_t count) {
  for (std::int64_t f : faces) {
    if (f < 0 || f >= static_cast<std::int64_t>(count)) {
      throw IndexError(MODULE, "Face index " + std::to_string(f) + " is outside the mesh of " +
                                   std::to_string(count) + " faces.");
    }
  }
}

std::vector<std::uint32_t> ascending_order(std::span<const double> keys) {
  // Doubles as unsigned integers of the same order: negative ones flipped whole, others with the
  // sign bit set; a radix sort of those is stable and linear.
  std::vector<std::uint64_t> bits(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Adding 0.0 turns -0.0 into 0.0, so both zeros get the same key and keep their input order.
    const auto b = std::bit_cast<std::uint64_t>(keys[i] + 0.0);
    // Flipping makes a larger negative magnitude a smaller key, so -2 sorts before -1, and the set
    // top bit puts 0 and 1 after both.
    bits[i] = (b >> 63) ? ~b : b | (std::uint64_t{1} << 63);
  }
  return radix_order(bits);
}

// Both spans must have the same length and the weights a sum other than zero; WEIGHT_FLOOR gives
// zero areas such a sum.
double weighted_mean(std::span<const double> values, std::span<const double> weights) {
  std::vector<double> products(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) products[i] = values[i] * weights[i];
  return pairwise_sum(products.data(), products.size()) / pairwise_sum(weights.data(), weights.size());
}

// Indices are used unchecked, so they must already be valid faces of these facts.
double total_area(const MeshFacts& facts, std::span<const std::int64_t> faces) {
  std::vector<double> areas(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) areas[i] = facts.areas[faces[i]];
  return pairwise_sum(areas.data(), areas.size());
}

}  // namespace wexbay::orientation::detail
