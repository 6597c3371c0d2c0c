/*
 * Shared helpers for the footprint code: input checks, bounds, projection of mesh faces to XY, a
 * strict test of polygon boundaries and number formatting. The mesh helpers index vertices without
 * a range check, so check_mesh has to run before them on a mesh from outside. Both projection
 * unions build the same triangles and differ only in how they merge them.
 */
#include "engine/footprint/detail.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/polygon_coverage.hpp"

namespace wexbay::footprint::detail {

BufferOptions mitre_joins() {
  BufferOptions options;
  options.join_style = JoinStyle::Mitre;
  // The limit is a multiple of the buffer distance. The tip at a square corner lies about 1.41
  // distances out and stays sharp; only very acute corners reach 5 and are cut short.
  options.mitre_limit = 5.0;
  return options;
}

void check_mesh(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  // Vertices that no face uses are checked as well.
  for (const Vec3& v : mesh.vertices) {
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
      throw GeometryError(MODULE, "The mesh has a vertex coordinate that is not a finite number.");
  }
}

void check_finite(double value, const char* name) {
  if (!std::isfinite(value))
    throw UserError(MODULE, std::string("The ") + name + " must be a finite number.");
}

std::array<Vec3, 2> used_bounds(const Mesh& mesh) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The box starts inside out, so the first vertex taken sets both corners.
  std::array<Vec3, 2> b{Vec3{inf, inf, inf}, Vec3{-inf, -inf, -inf}};
  auto take = [&b](const Vec3& v) {
    for (int k = 0; k < 3; ++k) {
      b[0][k] = std::min(b[0][k], v[k]);
      b[1][k] = std::max(b[1][k], v[k]);
    }
  };
  // With faces present, stray vertices do not widen the box; a mesh without faces falls back to
  // all its vertices.
  if (mesh.faces.empty()) {
    for (const Vec3& v : mesh.vertices) take(v);
  } else {
    for (const Face& f : mesh.faces) {
      for (std::int64_t i : f) take(mesh.vertices[static_cast<std::size_t>(i)]);
    }
  }
  // The box is still inside out only when nothing was taken; zeros then replace the infinities.
  if (b[0][0] > b[1][0]) b = {Vec3{0.0, 0.0, 0.0}, Vec3{0.0, 0.0, 0.0}};
  return b;
}

double centroid_z(const Mesh& mesh, const Face& face) {
  const auto z = [&](int k) { return mesh.vertices[static_cast<std::size_t>(face[k])][2]; };
  return (z(0) + z(1) + z(2)) / 3.0;
}

namespace {

std::vector<Polygon> projected_triangles(const Mesh& mesh, const std::vector<std::int64_t>& faces) {
  std::vector<Polygon> triangles;
  triangles.reserve(faces.size());
  for (std::int64_t f : faces) {
    const Face& face = mesh.faces[static_cast<std::size_t>(f)];
    Contour ring(3);
    for (int k = 0; k < 3; ++k) {
      const Vec3& v = mesh.vertices[static_cast<std::size_t>(face[k])];
      ring[k] = {v[0], v[1]};
    }
    triangles.push_back(Polygon::from_rings(ring));
  }
  return triangles;
}

}  // namespace

Polygon projected_union(const Mesh& mesh, const std::vector<std::int64_t>& faces) {
  return Polygon::unary_union(projected_triangles(mesh, faces));
}

Polygon projected_patch_union(const Mesh& mesh, const std::vector<std::int64_t>& faces) {
  const std::vector<Polygon> triangles = projected_triangles(mesh, faces);
  // When coverage_union returns nothing, the same triangles go through the general union instead.
  if (std::optional<Polygon> joined = coverage_union(triangles)) return *std::move(joined);
  return Polygon::unary_union(triangles);
}

bool boundary_is_simple(const Polygon& part) {
  // Anything but a single non-empty polygon passes untested, so callers must split a collection
  // first.
  if (part.geom_type() != "Polygon" || part.is_empty()) return true;
  std::vector<Polygon> rings;
  const auto add = [&rings](Contour ring) {
    if (ring.empty()) return;
    // The ring is closed by repeating its first point, hence the check for an empty one before
    // front() is used.
    ring.push_back(ring.front());
    rings.push_back(Polygon::linear_ring(ring));
  };
  add(part.exterior());
  for (Contour& hole : part.interiors()) add(std::move(hole));
  for (const Polygon& ring : rings) {
    if (!ring.is_valid()) return false;
  }
  if (rings.size() < 2) return true;
  const StrTree tree(std::move(rings));
  for (std::size_t i = 0; i < tree.size(); ++i) {
    // Any contact counts, even one point: a hole that touches the outer ring at a single vertex
    // makes the result false, though such a polygon can be valid.
    for (std::size_t j : tree.query(tree.geometry(i), TreePredicate::Intersects)) {
      // Each ring also finds itself, which is no contact.
      if (j != i) return false;
    }
  }
  return true;
}

std::string with_thousands(std::int64_t n) {
  std::string digits = std::to_string(n);
  const bool negative = n < 0;
  // The sign is removed from the text rather than by negating n, which would overflow for the
  // smallest value.
  if (negative) digits.erase(0, 1);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // For 1234567 commas go in before i = 1 and i = 4, where 6 and 3 digits remain, giving
    // 1,234,567. The test i > 0 prevents a leading comma in 123.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

}  // namespace wexbay::footprint::detail
