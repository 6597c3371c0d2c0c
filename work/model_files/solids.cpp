#include "work/model_files/solids.hpp"

#include <cmath>
#include <limits>

#include "engine/base/errors.hpp"
#include "engine/conformity/collapses.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/vertex_tree.hpp"

namespace wexbay::model_files {

namespace {

const char* const MODULE = "model_files";
// Reference points closer than this are the same point: the vertex stays where the part had it.
constexpr double PIN = 1e-12;

std::vector<bool> pinned_flags(const std::vector<Vec3>& vertices, const std::vector<Vec3>& reference) {
  std::vector<bool> pinned(vertices.size(), false);
  if (reference.empty() || vertices.empty()) return pinned;
  std::vector<std::int64_t> ids(reference.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i);
  const VertexSubset points{&reference, &ids};
  VertexTree tree(3, points, nanoflann::KDTreeSingleIndexAdaptorParams(16));
  // nanoflann keeps only points strictly inside the radius: the next double makes it inclusive.
  const double radius2 = std::nextafter(PIN * PIN, std::numeric_limits<double>::infinity());
  std::vector<std::pair<std::size_t, double>> found;
  nanoflann::SearchParams params;
  params.sorted = false;
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    found.clear();
    if (tree.radiusSearch(vertices[v].data(), radius2, found, params) > 0) pinned[v] = true;
  }
  return pinned;
}

}  // namespace

std::vector<Shell> shells(const Mesh& mesh) {
  if (mesh.faces.empty()) return {};
  return face_components(mesh);
}

std::optional<Solid> manifold(const Mesh& mesh) {
  if (!is_watertight(mesh)) return std::nullopt;
  try {
    Solid s = Solid::from_mesh32(mesh);
    if (s.status() != SolidStatus::NoError || s.is_empty()) return std::nullopt;
    return s;
  } catch (const SolidStatusError&) {
    return std::nullopt;
  }
}

std::optional<Solid> solid(const Mesh& mesh) {
  const std::vector<Shell> pieces = shells(mesh);
  if (pieces.size() <= 1) return manifold(mesh);
  std::vector<Solid> solids;
  solids.reserve(pieces.size());
  for (const Shell& shell : pieces) {
    std::optional<Solid> s = manifold(submesh(mesh, shell));
    if (!s) return std::nullopt;
    solids.push_back(std::move(*s));
  }
  return Solid::batch_union(solids);
}

Mesh from_manifold(const Solid& m) {
  Mesh rounded = m.to_mesh32();
  return make_mesh(std::move(rounded.vertices), std::move(rounded.faces), true);
}

std::optional<Mesh> share_mesh(const Solid& m, const std::vector<Vec3>& reference, double distance) {
  if (!std::isfinite(distance) || distance <= 0.0)
    throw UserError(MODULE, "The collapse distance must be a positive finite length.");
  for (const Vec3& p : reference)
    for (double c : p)
      if (!std::isfinite(c)) throw UserError(MODULE, "A reference point has a coordinate that is not finite.");
  if (m.is_empty()) return std::nullopt;
  const Mesh mesh = m.to_mesh();
  std::vector<bool> pinned = pinned_flags(mesh.vertices, reference);
  const double step = distance / FLOAT32_REACH[0];
  auto candidates = conformity::float32_collapses(mesh, std::move(pinned), step);
  std::optional<Mesh> first;
  while (std::optional<conformity::Float32Collapse> item = candidates.next()) {
    Mesh rounded = as_float32(item->mesh);
    if (is_closed(rounded)) return rounded;
    if (!first) first = std::move(rounded);
  }
  return first;
}

}  // namespace wexbay::model_files
