#include "engine/conformity/pinches.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>

#include "engine/base/numerics.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::conformity {
namespace {

bool closed_both_ways(const Mesh& mesh) { return is_closed(mesh) && is_closed(as_float32(mesh)); }

}  // namespace

PinchesParted float32_pinches_parted(const Mesh& mesh, const std::vector<int>& reach) {
  PinchesParted untouched{mesh, 0, 0.0, PinchOutcome::not_needed};
  if (!is_closed(mesh) || is_closed(as_float32(mesh))) return untouched;
  // From here on the mesh is closed at 64 bits but not as stored: anything short of a closing
  // push is a failed repair, not a mesh that needed nothing.
  untouched.outcome = PinchOutcome::failed;

  const auto& v = mesh.vertices;
  // Group vertices by their float32 position: sorted by the bits of their rounded coordinates
  // (+0.0f folds -0.0 onto 0.0, as equality does), equal runs are one group. A vertex with a
  // coordinate that is not finite is no point and groups with nothing; only a vertex that no face
  // uses can be one here, since the closure test refuses the others.
  using Key = std::array<std::uint32_t, 3>;
  std::vector<std::pair<Key, std::int64_t>> keyed;
  std::vector<Vec3> finite;
  keyed.reserve(v.size());
  finite.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!std::isfinite(v[i][0]) || !std::isfinite(v[i][1]) || !std::isfinite(v[i][2])) continue;
    finite.push_back(v[i]);
    Key key;
    for (int k = 0; k < 3; ++k) key[k] = std::bit_cast<std::uint32_t>(to_float32(v[i][k]) + 0.0f);
    keyed.emplace_back(key, static_cast<std::int64_t>(i));
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::int64_t> move;
  for (std::size_t a = 0; a < keyed.size();) {
    std::size_t b = a + 1;
    while (b < keyed.size() && keyed[b].first == keyed[a].first) ++b;
    // Within a run the lowest vertex number comes first and stays.
    for (std::size_t i = a + 1; i < b; ++i) move.push_back(keyed[i].second);
    a = b;
  }
  std::sort(move.begin(), move.end());
  if (move.empty()) return untouched;

  const std::vector<Vec3> normals = vertex_normals(mesh);
  const double step = float32_step(finite);
  for (int r : reach) {
    Mesh copy = mesh;
    const double push = r * step;
    for (auto i : move)
      for (int k = 0; k < 3; ++k) copy.vertices[i][k] = v[i][k] - normals[i][k] * push;
    if (closed_both_ways(copy))
      return {std::move(copy), static_cast<std::int64_t>(move.size()), push, PinchOutcome::parted};
  }
  return untouched;
}

}  // namespace wexbay::conformity
