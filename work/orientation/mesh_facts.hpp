#pragma once
// What the orientation operations read of a mesh, computed once per call and shared by the steps
// of that call (never kept between calls), with the checks every public entry makes first.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::orientation::detail {

inline constexpr const char* MODULE = "orientation";
// Added to every area used as a weight, so a set of zero-area faces still has a mean.
inline constexpr double WEIGHT_FLOOR = 1e-300;

// The model's size: bounds, tolerance, snapping distance and noise cap.
struct MeshSize {
  Vec3 low{}, high{};           // bounds of the vertices that faces use
  double diagonal = 0.0;
  double tolerance = 0.0;
  double snap = 0.0;            // snapping distance
  double cap = 0.0;             // noise cap
};

struct MeshFacts : MeshSize {
  const Mesh* mesh = nullptr;
  std::vector<Vec3> normals;    // unit, zero for faces of zero area
  std::vector<double> areas;
  std::vector<Vec3> centroids;
};

// Throws IndexError for face indices outside the vertices and UserError for a coordinate that is
// not finite.
void check_mesh(const Mesh& mesh);
// As check_mesh, and UserError for a mesh without faces.
MeshSize mesh_size(const Mesh& mesh);
MeshFacts mesh_facts(const Mesh& mesh);

// Throws UserError unless every component is finite and the vector has a positive length.
void check_direction(const Vec3& normal);
// Throws UserError unless `value` is finite and at least 0.
void check_distance(double value, const char* what);
// Throws IndexError unless 0 <= face < count.
void check_face_indices(std::span<const std::int64_t> faces, std::size_t count);

inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Stable ascending order of `keys` (no NaN among them; -0.0 equals 0.0).
std::vector<std::uint32_t> ascending_order(std::span<const double> keys);

// sum(values * weights) / sum(weights), both sums pairwise, as numpy's average.
double weighted_mean(std::span<const double> values, std::span<const double> weights);

// The operations of the public headers on facts already computed.
double parallel_cos(const MeshSize& size, double snap_limit);
double plane_snap(const MeshFacts& facts, const Vec3& normal);
Vec3 area_normal(const MeshFacts& facts, std::span<const std::int64_t> faces);
double total_area(const MeshFacts& facts, std::span<const std::int64_t> faces);

}  // namespace wexbay::orientation::detail
