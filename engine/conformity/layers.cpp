#include "engine/conformity/layers.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_query.hpp"
#include "engine/solids/input_checks.hpp"

namespace wexbay::conformity {
namespace {

constexpr const char* MODULE = "conformity";

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

using Matrix3 = std::array<std::array<double, 3>, 3>;

// Rotation taking unit `a` onto unit `b` (Rodrigues), valid while a . b is well above -1.
Matrix3 rotation_between(const Vec3& a, const Vec3& b) {
  const Vec3 v = cross(a, b);
  const double k = 1.0 / (1.0 + dot(a, b));
  const Matrix3 vx = {{{0.0, -v[2], v[1]}, {v[2], 0.0, -v[0]}, {-v[1], v[0], 0.0}}};
  Matrix3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double vx2 = 0.0;
      for (int l = 0; l < 3; ++l) vx2 += vx[i][l] * vx[l][j];
      r[i][j] = (i == j ? 1.0 : 0.0) + vx[i][j] + k * vx2;
    }
  }
  return r;
}

Matrix4 identity4() {
  Matrix4 m{};
  for (int i = 0; i < 4; ++i) m[i][i] = 1.0;
  return m;
}

}  // namespace

nlohmann::ordered_json SeamReport::to_json() const {
  nlohmann::ordered_json j;
  j["edges"] = edges;
  j["area"] = area;
  return j;
}

nlohmann::ordered_json LayerShape::to_json() const {
  nlohmann::ordered_json j;
  j["layered"] = layered;
  j["levels"] = levels;
  j["leaning"] = leaning;
  j["other"] = other;
  return j;
}

SeamReport seams(const Mesh& mesh) {
  checks::mesh(mesh, MODULE);
  SeamReport report;
  if (mesh.faces.empty()) return report;
  const FaceAdjacency adjacency = face_adjacency(mesh.faces);
  const std::vector<Vec3> normals = face_normals(mesh);
  std::vector<bool> in_seam(mesh.faces.size(), false);
  for (const auto& pair : adjacency.pairs) {
    if (dot(normals[pair[0]], normals[pair[1]]) < layered::FOLD) {
      ++report.edges;
      in_seam[pair[0]] = true;
      in_seam[pair[1]] = true;
    }
  }
  if (report.edges == 0) return report;
  const std::vector<double> areas = face_areas(mesh);
  for (std::size_t f = 0; f < areas.size(); ++f) {
    if (in_seam[f]) report.area += areas[f];
  }
  return report;
}

Matrix4 upright(const Vec3& normal) {
  checks::finite(normal, MODULE, "The upright normal");
  const double length = std::sqrt(dot(normal, normal));
  // A zero normal names no direction: leave the frame as it is rather than fill the matrix with
  // NaN. A normal so long that its square overflows is scaled down first.
  if (!(length > 0.0)) return identity4();
  if (!std::isfinite(length)) {
    const double largest = std::max({std::abs(normal[0]), std::abs(normal[1]), std::abs(normal[2])});
    return upright({normal[0] / largest, normal[1] / largest, normal[2] / largest});
  }
  const Vec3 n = {normal[0] / length, normal[1] / length, normal[2] / length};
  if (std::abs(n[0]) <= 1e-12 && std::abs(n[1]) <= 1e-12 && std::abs(n[2] - 1.0) <= 1e-12 + 1e-5) {
    return identity4();
  }
  const Vec3 up = {0.0, 0.0, 1.0};
  Matrix3 r;
  if (n[2] < -0.5) {
    // Near straight down the direct formula loses its axis: turn half about x first, then
    // align what is left, which is then far from antiparallel.
    const Matrix3 half = {{{1.0, 0.0, 0.0}, {0.0, -1.0, 0.0}, {0.0, 0.0, -1.0}}};
    const Matrix3 rest = rotation_between({n[0], -n[1], -n[2]}, up);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        r[i][j] = 0.0;
        for (int l = 0; l < 3; ++l) r[i][j] += rest[i][l] * half[l][j];
      }
    }
  } else {
    r = rotation_between(n, up);
  }
  Matrix4 m = identity4();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
  }
  return m;
}

double tolerance_of(const Mesh& mesh) {
  // The box of the vertices the faces use; a mesh without faces falls back to all its vertices.
  checks::mesh(mesh, MODULE);
  if (mesh.faces.empty())
    checks::finite(std::span<const Vec3>(mesh.vertices), MODULE, "A vertex of the mesh");
  std::vector<bool> used(mesh.vertices.size(), mesh.faces.empty());
  for (const Face& f : mesh.faces) {
    for (const std::int64_t v : f) used[static_cast<std::size_t>(v)] = true;
  }
  Vec3 lo = {INFINITY, INFINITY, INFINITY};
  Vec3 hi = {-INFINITY, -INFINITY, -INFINITY};
  bool any = false;
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    if (!used[i]) continue;
    any = true;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], mesh.vertices[i][a]);
      hi[a] = std::max(hi[a], mesh.vertices[i][a]);
    }
  }
  if (!any) return 1e-7;
  const double diagonal = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  return std::max(1e-6 * diagonal, 1e-7);
}

LayerShape layers(const Mesh& mesh, const Vec3& normal) {
  checks::mesh(mesh, MODULE);
  checks::finite(normal, MODULE, "The layer normal");
  LayerShape shape;
  const double length = std::sqrt(dot(normal, normal));
  if (!(length > 0.0)) return shape;  // no direction, no layers
  const Mesh m = transformed(mesh, upright(normal));
  const std::vector<Vec3> normals = face_normals(m);
  const std::vector<double> areas = face_areas(m);
  const double level_nz = std::cos(layered::LEVEL_DEGREES * std::numbers::pi / 180.0);
  const double wall_nz = std::sin(layered::WALL_DEGREES * std::numbers::pi / 180.0);

  double total = 0.0;
  std::vector<double> z;
  for (std::size_t f = 0; f < m.faces.size(); ++f) {
    const double nz = std::abs(normals[f][2]);
    total += areas[f];
    if (nz > level_nz) {
      for (const std::int64_t v : m.faces[f]) z.push_back(m.vertices[v][2]);
    } else if (nz < wall_nz) {
      if (!(nz < 1e-9)) shape.leaning += areas[f];
    } else {
      shape.other += areas[f];
    }
  }
  std::sort(z.begin(), z.end());
  z.erase(std::unique(z.begin(), z.end()), z.end());

  const double tol = tolerance_of(mesh);
  std::vector<double> vz;
  vz.reserve(m.vertices.size());
  for (const Vec3& p : m.vertices) vz.push_back(p[2]);
  std::sort(vz.begin(), vz.end());

  std::size_t start = 0;
  while (start < z.size()) {
    std::size_t end = start + 1;
    while (end < z.size() && z[end] - z[end - 1] <= tol) ++end;
    // The most frequent exact vertex height within the run's span; the lowest on a tie. Sorted
    // heights make equal values adjacent and visit them lowest first.
    auto first = std::lower_bound(vz.begin(), vz.end(), z[start]);
    const auto last = std::upper_bound(vz.begin(), vz.end(), z[end - 1]);
    double best = z[start];
    std::ptrdiff_t best_count = 0;
    while (first != last) {
      const auto next = std::upper_bound(first, last, *first);
      if (next - first > best_count) {
        best_count = next - first;
        best = *first;
      }
      first = next;
    }
    shape.levels.push_back(best);
    start = end;
  }
  shape.layered =
      shape.levels.size() >= 2 && shape.other <= layered::OTHER_FRACTION * total;
  return shape;
}

std::vector<bool> contains(const Mesh& mesh, const std::vector<Vec3>& points, int chunk) {
  checks::mesh(mesh, MODULE);
  checks::finite(std::span<const Vec3>(points), MODULE, "A point to test");
  std::vector<bool> inside;
  if (points.empty()) return inside;
  inside.reserve(points.size());
  const MeshQuery query(mesh);
  const std::size_t step = static_cast<std::size_t>(std::max(chunk, 1));
  for (std::size_t begin = 0; begin < points.size(); begin += step) {
    const std::size_t end = std::min(points.size(), begin + step);
    const std::vector<Vec3> slice(points.begin() + static_cast<std::ptrdiff_t>(begin),
                                  points.begin() + static_cast<std::ptrdiff_t>(end));
    const std::vector<bool> answers = query.contains(slice);
    inside.insert(inside.end(), answers.begin(), answers.end());
  }
  return inside;
}

}  // namespace wexbay::conformity
