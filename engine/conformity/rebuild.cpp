#include "engine/conformity/rebuild.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "engine/base/random.hpp"
#include "engine/conformity/collapses.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/conformity/layers.hpp"
#include "engine/conformity/outline.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_query.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/solids/input_checks.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::conformity {
namespace {

constexpr const char* MODULE = "conformity";

bool is_identity(const Matrix4& m) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (m[i][j] != (i == j ? 1.0 : 0.0)) return false;
    }
  }
  return true;
}

// The inverse of a pure rotation is its transpose.
Matrix4 inverse_rotation(const Matrix4& r) {
  Matrix4 t{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) t[i][j] = r[j][i];
  }
  t[3][3] = 1.0;
  return t;
}

Mesh without_repeated_corners(const Mesh& mesh) {
  std::vector<bool> keep(mesh.faces.size());
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Face& c = mesh.faces[f];
    keep[f] = c[0] != c[1] && c[1] != c[2] && c[0] != c[2];
  }
  return remove_unreferenced_vertices(select_faces(mesh, keep));
}

}  // namespace

nlohmann::ordered_json RebuildComparison::to_json() const {
  nlohmann::ordered_json j;
  j["moved"] = moved;
  j["volume_change"] = volume_change ? nlohmann::ordered_json(*volume_change) : nullptr;
  return j;
}

std::optional<Mesh> rebuild(const Mesh& mesh, const Vec3& normal) {
  const LayerShape shape = layers(mesh, normal);
  if (!shape.layered) return std::nullopt;
  const Matrix4 R = upright(normal);
  const Mesh m = transformed(mesh, R);
  const double hair = 10.0 * tolerance_of(mesh);

  std::vector<Band> bands;
  for (std::size_t i = 0; i + 1 < shape.levels.size(); ++i) {
    const double a = shape.levels[i];
    const double b = shape.levels[i + 1];
    std::optional<Polygon> region = outline(m, (a + b) / 2.0, hair);
    if (region && !region->is_empty()) bands.push_back({a, b, std::move(*region)});
  }
  if (bands.empty()) return std::nullopt;

  std::vector<Polygon> regions;
  regions.reserve(bands.size());
  for (const Band& band : bands) regions.push_back(band.region);
  const std::optional<std::vector<Polygon>> thinned =
      thin(regions, std::max(layered::DETAIL, hair));

  if (thinned && !thinned->empty()) {
    // A band whose thinned outline lost everything would drop a whole slab: leave that to the
    // plain outlines instead.
    const bool whole = std::none_of(thinned->begin(), thinned->end(),
                                    [](const Polygon& g) { return g.is_empty(); });
    if (whole) {
      std::vector<Band> candidate = bands;
      for (std::size_t i = 0; i < candidate.size(); ++i) candidate[i].region = (*thinned)[i];
      if (std::optional<Mesh> out = solid_of(candidate, R)) return out;
    }
  }
  return solid_of(bands, R);
}

std::optional<Mesh> solid_of(const std::vector<Band>& bands, const Matrix4& R) {
  for (const auto& row : R)
    for (double x : row) checks::finite(x, MODULE, "An entry of the rotation");
  for (const Band& band : bands) {
    checks::finite(band.a, MODULE, "A band's lower level");
    checks::finite(band.b, MODULE, "A band's upper level");
    checks::finite(band.region, MODULE, "A band's outline");
  }
  std::vector<Solid> prisms;
  for (const Band& band : bands) {
    for (const Polygon& poly : polygon_parts(band.region)) {
      if (poly.is_empty()) continue;
      Solid p = poly_solid(poly, band.a, band.b);
      if (!p.is_empty()) prisms.push_back(std::move(p));
    }
  }
  if (prisms.empty()) return std::nullopt;

  const Mesh raw = Solid::batch_union(prisms).to_mesh();
  if (raw.faces.empty()) return std::nullopt;
  const Mesh out = is_identity(R) ? raw : transformed(raw, inverse_rotation(R));

  Float32Collapses candidates =
      float32_collapses(out, std::vector<bool>(out.vertices.size(), false));
  while (std::optional<Float32Collapse> item = candidates.next()) {
    const Mesh stored = without_repeated_corners(as_float32(item->mesh));
    if (saved_closed(stored)) return stored;
  }
  return std::nullopt;
}

bool saved_closed(const Mesh& mesh) { return saves_closed(mesh); }

std::vector<Vec3> compared_points(const Mesh& new_mesh, int samples) {
  // Every vertex is compared, used or not.
  check_faces(new_mesh.faces, new_mesh.vertices.size());
  checks::finite(std::span<const Vec3>(new_mesh.vertices), MODULE, "A vertex of the new mesh");
  std::vector<Vec3> points;
  points.reserve(new_mesh.faces.size() + new_mesh.vertices.size());
  for (const Face& f : new_mesh.faces) {
    const Vec3& a = new_mesh.vertices[static_cast<std::size_t>(f[0])];
    const Vec3& b = new_mesh.vertices[static_cast<std::size_t>(f[1])];
    const Vec3& c = new_mesh.vertices[static_cast<std::size_t>(f[2])];
    points.push_back({(a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0,
                      (a[2] + b[2] + c[2]) / 3.0});
  }
  points.insert(points.end(), new_mesh.vertices.begin(), new_mesh.vertices.end());
  const std::size_t keep = static_cast<std::size_t>(std::max(samples, 0));
  if (points.size() <= keep) return points;
  Random random(0);
  std::vector<Vec3> kept;
  kept.reserve(keep);
  for (const std::size_t i : random.sample_without_replacement(points.size(), keep)) {
    kept.push_back(points[i]);
  }
  return kept;
}

RebuildComparison compare(const Mesh& old_mesh, const Mesh& new_mesh, int samples) {
  RebuildComparison result;
  const std::vector<Vec3> points = compared_points(new_mesh, samples);
  if (!points.empty()) {
    const MeshQuery query(old_mesh);
    for (const ClosestPoint& c : query.closest_points(points)) {
      result.moved = std::max(result.moved, c.distance);
    }
  }
  // An old mesh enclosing no volume has no relative change: leave it unset (null in JSON)
  // rather than divide by zero.
  const double old_volume = signed_volume(old_mesh);
  if (old_volume != 0.0) {
    const double change = (signed_volume(new_mesh) - old_volume) / old_volume;
    if (std::isfinite(change)) result.volume_change = change;
  }
  return result;
}

}  // namespace wexbay::conformity
