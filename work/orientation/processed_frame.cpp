/*
 * Builds the rotation that brings a picked normal to +Z, applies it to a copy of the model and
 * maps points between the two frames. The normal is first snapped to an axis if it nearly lies on
 * one, which decides between a fixed turn and a general rotation, and that choice sets the pivot.
 * processed_frame then turns the vertices and conditions the copy where needed. The rotation and
 * pivot it returns belong together: both maps need the same pair for a point to come back to its
 * place.
 */
#include "work/orientation/processed_frame.hpp"

#include <Eigen/Core>
#include <cmath>

#include "engine/base/errors.hpp"
#include "work/orientation/mesh_facts.hpp"
#include "work/orientation/tolerances.hpp"

namespace wexbay::orientation {
namespace {

using Rows = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;
using Mat3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

constexpr Matrix3 IDENTITY = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
constexpr Matrix3 HALF_TURN_X = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};

// The fixed turns of the axis directions, by (axis, sign).
Matrix3 axis_turn(int axis, bool positive) {
  // The third row of each matrix is the direction itself, so the turned direction has z = 1: for
  // +X, row (1, 0, 0) times (1, 0, 0). Entries of 0 and 1 or -1 only swap and negate coordinates.
  switch (axis) {
    case 0:
      return positive ? Matrix3{{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}} : Matrix3{{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};
    case 1:
      return positive ? Matrix3{{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}} : Matrix3{{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}};
    default:
      return positive ? IDENTITY : HALF_TURN_X;
  }
}

int largest_axis(const Vec3& n) {
  int k = 0;
  for (int d = 1; d < 3; ++d) {
    // Strict, so equal magnitudes go to the lower axis: (0, -0.7, 0.7) gives 1.
    if (std::abs(n[d]) > std::abs(n[k])) k = d;
  }
  return k;
}

Matrix3 product(const Matrix3& a, const Matrix3& b) {
  Matrix3 out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a[i][k] * b[k][j];
      out[i][j] = s;
    }
  }
  return out;
}

void check_frame(const Matrix3& rotation, const Vec3& pivot) {
  bool finite = std::isfinite(pivot[0]) && std::isfinite(pivot[1]) && std::isfinite(pivot[2]);
  for (const Vec3& row : rotation) finite = finite && std::isfinite(row[0]) && std::isfinite(row[1]) && std::isfinite(row[2]);
  if (!finite) throw UserError(detail::MODULE, "The frame's rotation or pivot is not a finite number.");
}

void check_points(const std::vector<Vec3>& points) {
  for (const Vec3& p : points) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      throw UserError(detail::MODULE, "A point to map has a coordinate that is not a finite number.");
    }
  }
}

static_assert(sizeof(Vec3) == 3 * sizeof(double), "points are read as one n by 3 array");

// (points - pivot) M + pivot as one product over the whole array.
std::vector<Vec3> mapped(const std::vector<Vec3>& points, const Mat3& m, const Vec3& pivot) {
  std::vector<Vec3> out(points.size());
  // front() below is undefined on an empty vector.
  if (points.empty()) return out;
  const Eigen::RowVector3d c(pivot[0], pivot[1], pivot[2]);
  // A view on the caller's points without a copy; it relies on the size check above, which rules
  // out padding between points.
  const Eigen::Map<const Rows> in(points.front().data(), static_cast<Eigen::Index>(points.size()), 3);
  Eigen::Map<Rows> result(out.front().data(), static_cast<Eigen::Index>(out.size()), 3);
  // noalias lets Eigen write straight into the result, which is allowed because out is a buffer
  // separate from the input.
  result.noalias() = (in.rowwise() - c) * m;
  result.rowwise() += c;
  return out;
}

Mat3 as_eigen(const Matrix3& r) {
  Mat3 m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m(i, j) = r[i][j];
  }
  return m;
}

}  // namespace

Vec3 axis_snapped(const Vec3& normal) {
  detail::check_direction(normal);
  const Vec3 n = unit(normal);
  const int k = largest_axis(n);
  const double minor = std::hypot(n[(k + 1) % 3], n[(k + 2) % 3]);
  // (1e-7, 0, 1) becomes exactly (0, 0, 1), while (1e-5, 0, 1) keeps its tilt and later gets a
  // general rotation.
  if (!(minor <= AXIS_SNAP)) return n;
  Vec3 snapped = {0.0, 0.0, 0.0};
  snapped[k] = n[k] > 0 ? 1.0 : -1.0;
  return snapped;
}

Alignment alignment(const Vec3& normal) {
  Vec3 n = axis_snapped(normal);
  const int k = largest_axis(n);
  const int nonzero = (n[0] != 0.0) + (n[1] != 0.0) + (n[2] != 0.0);
  if (std::abs(n[k]) == 1.0 && nonzero == 1) {
    const bool positive = n[k] > 0;
    // Only +Z leaves the model as it stands; -Z is a half turn about X and counts as an axis
    // permutation.
    return {axis_turn(k, positive), k == 2 && positive ? "identity" : "axis_permutation"};
  }
  // Rodrigues' turn of n onto +Z; a normal pointing down is first turned half about X.
  Matrix3 flip = IDENTITY;
  // Keeps c at zero or above, so the divisor 1 + c below stays between 1 and 2 instead of nearing
  // zero for a normal close to -Z.
  if (detail::dot(n, Z) < 0) {
    flip = HALF_TURN_X;
    n = {n[0], -n[1], -n[2]};
  }
  // The cross product of n and Z, the turning axis scaled by the sine of the angle; c is the
  // cosine.
  const Vec3 v = {n[1] * Z[2] - n[2] * Z[1], n[2] * Z[0] - n[0] * Z[2], n[0] * Z[1] - n[1] * Z[0]};
  const double c = detail::dot(n, Z);
  const Matrix3 K = {{{0.0, -v[2], v[1]}, {v[2], 0.0, -v[0]}, {-v[1], v[0], 0.0}}};
  const Matrix3 KK = product(K, K);
  // For n = (0.6, 0, 0.8), v is (0, -0.6, 0) and c is 0.8, which gives the rows (0.8, 0, -0.6),
  // (0, 1, 0) and (0.6, 0, 0.8). They take n to (0, 0, 1).
  Matrix3 turn{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) turn[i][j] = IDENTITY[i][j] + K[i][j] + KK[i][j] / (1.0 + c);
  }
  // The flip stands on the right because it must act on a direction before the turn does.
  return {product(turn, flip), "rotation"};
}

Vec3 frame_pivot(const Mesh& source, std::string_view method) {
  if (method != "rotation") return {0.0, 0.0, 0.0};
  const detail::MeshSize size = detail::mesh_size(source);
  return {(size.low[0] + size.high[0]) / 2.0, (size.low[1] + size.high[1]) / 2.0,
          (size.low[2] + size.high[2]) / 2.0};
}

ProcessedModel processed_frame(const Mesh& source, const Vec3& normal, double snap_limit) {
  const Alignment aligned = alignment(normal);
  detail::check_distance(snap_limit, "snap limit");
  const detail::MeshSize size = detail::mesh_size(source);
  ProcessedModel out;
  out.rotation = aligned.rotation;
  out.method = aligned.method;
  out.pivot = frame_pivot(source, aligned.method);
  out.mesh = source;
  if (aligned.method != "identity") {
    out.mesh.vertices = map_to_processed(source.vertices, out.rotation, out.pivot);
  }
  // Compares the caller's limit with the source's own snapping distance: if that is 1e-4, a limit
  // of 2e-4 counts as noisy and 1.2e-4 does not.
  const bool noisy = snap_limit > 1.5 * size.snap;
  if (aligned.method != "identity" || noisy) {
    PlaneConditioning conditioning;
    // Runs after the turn, since levels and walls are meant relative to the processed frame's up
    // direction.
    conditioning.levels = flatten_levels(out.mesh, snap_limit);
    conditioning.walls = straighten_walls(out.mesh, snap_limit);
    out.conditioning = conditioning;
  }
  return out;
}

std::vector<Vec3> map_to_processed(const std::vector<Vec3>& points, const Matrix3& rotation,
                                   const Vec3& pivot) {
  check_frame(rotation, pivot);
  check_points(points);
  // Points are rows, so multiplying by the transpose on the right applies R to each of them.
  return mapped(points, as_eigen(rotation).transpose(), pivot);
}

std::vector<Vec3> map_to_source(const std::vector<Vec3>& points, const Matrix3& rotation,
                                const Vec3& pivot) {
  check_frame(rotation, pivot);
  check_points(points);
  // A rotation's transpose is its inverse, so R itself undoes the map above. This holds only for
  // an orthonormal R and the same pivot.
  return mapped(points, as_eigen(rotation), pivot);
}

double processed_z(const Vec3& point, const Matrix3& rotation, const Vec3& pivot) {
  // Each call checks the frame again and builds one-point vectors; for many points, map them in
  // one call and read z from the result.
  return map_to_processed({point}, rotation, pivot)[0][2];
}

std::vector<std::array<double, 2>> to_processed(const std::vector<Vec3>& points,
                                                const Matrix3& rotation, const Vec3& pivot) {
  std::vector<std::array<double, 2>> out;
  out.reserve(points.size());
  for (const Vec3& q : map_to_processed(points, rotation, pivot)) out.push_back({q[0], q[1]});
  return out;
}

}  // namespace wexbay::orientation
