#include "work/model_files/join.hpp"

#include <algorithm>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/solid.hpp"
#include "work/model_files/solids.hpp"

namespace wexbay::model_files {

namespace {

const char* const MODULE = "model_files";
// Pieces of the union no larger than this share of its volume are slivers of the boolean.
constexpr double STRAY_SHARE = 1e-9;
// Collapse distance of the 32-bit-safe conversion, in 32-bit steps at the model's size.
constexpr double SAFE_STEPS = 4.0;

// Drops stray slivers from the union, but only when something larger remains.
Solid without_strays(const Solid& united) {
  std::vector<Solid> pieces = united.decompose();
  if (pieces.size() <= 1) return united;
  const double threshold = STRAY_SHARE * std::max(united.volume(), 1.0);
  std::vector<Solid> kept;
  for (Solid& piece : pieces)
    if (piece.volume() > threshold) kept.push_back(std::move(piece));
  if (kept.empty() || kept.size() == pieces.size()) return united;
  if (kept.size() == 1) return kept.front();
  return Solid::batch_union(kept);
}

}  // namespace

MeshResult join(const std::vector<Mesh>& meshes) {
  if (meshes.size() == 1 && body_count(meshes.front()) == 1) return MeshResult::same(meshes.front());
  std::vector<Solid> solids;
  solids.reserve(meshes.size());
  for (const Mesh& mesh : meshes) {
    std::optional<Solid> s = solid(mesh);
    if (!s) throw UserError(MODULE, OPEN_PART_MESSAGE);
    solids.push_back(std::move(*s));
  }
  const Solid united = without_strays(Solid::batch_union(solids));
  Mesh joined = from_manifold(united);
  if (!is_watertight(joined)) {
    std::vector<Vec3> reference;
    for (const Mesh& mesh : meshes) reference.insert(reference.end(), mesh.vertices.begin(), mesh.vertices.end());
    const double distance = SAFE_STEPS * float32_step(reference);
    std::optional<Mesh> shared = share_mesh(united, reference, distance);
    joined = shared ? std::move(*shared) : Mesh{};
  }
  const std::size_t bodies = body_count(joined);
  if (bodies != 1)
    throw UserError(MODULE, "These parts come within tolerance of each other but do not form one solid (" +
                                std::to_string(bodies) +
                                " bodies). Choose to close the gap, or move them into contact or overlap them "
                                "slightly in the slicer");
  return MeshResult::made(std::move(joined));
}

}  // namespace wexbay::model_files
