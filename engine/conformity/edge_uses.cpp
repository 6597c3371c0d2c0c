#include "engine/conformity/edge_uses.hpp"

#include <cmath>
#include <limits>
#include <span>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/solids/input_checks.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "conformity";

std::uint64_t ascending_key(std::int64_t a, std::int64_t b) {
  if (b < a) std::swap(a, b);
  return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

void check_indices(const std::vector<Face>& faces) {
  for (const Face& f : faces) {
    for (std::int64_t v : f) {
      if (v < 0 || v >= (std::int64_t{1} << 32)) {
        throw IndexError(MODULE, "A face uses the vertex index " + std::to_string(v) +
                                           ", which is negative or too large.");
      }
    }
  }
}

}  // namespace

EdgeUses edge_uses(const std::vector<Face>& faces) {
  check_indices(faces);
  const std::size_t m = faces.size();
  // Side-major stacking: every face's side (0,1), then every (1,2), then every (2,0).
  std::vector<std::uint64_t> keys(3 * m);
  for (std::size_t f = 0; f < m; ++f) {
    keys[f] = ascending_key(faces[f][0], faces[f][1]);
    keys[m + f] = ascending_key(faces[f][1], faces[f][2]);
    keys[2 * m + f] = ascending_key(faces[f][2], faces[f][0]);
  }
  const std::vector<std::uint32_t> order = radix_order(keys);
  EdgeUses uses;
  std::vector<std::int64_t> number(3 * m);  // edge number of every stacked side
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    distinct += i == 0 || keys[order[i]] != keys[order[i - 1]];
    number[order[i]] = static_cast<std::int64_t>(distinct) - 1;
  }
  uses.unique.resize(distinct);
  uses.count.assign(distinct, 0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::int64_t e = number[order[i]];
    const std::uint64_t key = keys[order[i]];
    uses.unique[e] = {static_cast<std::int64_t>(key >> 32), static_cast<std::int64_t>(key & 0xffffffffULL)};
    ++uses.count[e];
  }
  uses.edges.resize(m);
  for (std::size_t f = 0; f < m; ++f) uses.edges[f] = {number[f], number[m + f], number[2 * m + f]};
  return uses;
}

bool is_closed(const Mesh& mesh) {
  checks::mesh(mesh, MODULE);
  // Cheapest first: no edge, then watertightness and winding in one sorted pass, then volume.
  if (mesh.faces.empty()) return false;
  const EdgeTests tests = edge_tests(mesh);
  if (!tests.watertight || !tests.winding_consistent) return false;
  return signed_volume(mesh) > 0.0;
}

bool saves_closed(const Mesh& mesh) {
  checks::mesh(mesh, MODULE);
  if (mesh.faces.empty()) return false;
  std::string bytes;
  try {
    bytes = to_stl_bytes(mesh);
  } catch (const UserError&) {
    return false;  // a coordinate float32 cannot hold: the mesh cannot be stored at all
  }
  return is_closed(from_stl_bytes(bytes, true));
}

Mesh as_float32(const Mesh& mesh) {
  checks::mesh(mesh, MODULE);
  std::vector<Vec3> rounded = mesh.vertices;
  for (Vec3& p : rounded) {
    for (double& c : p) c = static_cast<double>(to_float32(c));
  }
  for (const Face& f : mesh.faces)
    for (std::int64_t v : f)
      if (!std::isfinite(rounded[v][0]) || !std::isfinite(rounded[v][1]) || !std::isfinite(rounded[v][2]))
        throw UserError(MODULE, "The mesh has a coordinate beyond the range of 32-bit floats at vertex " +
                                    std::to_string(v) + ", so it cannot be stored.");
  return make_mesh(std::move(rounded), mesh.faces, true);
}

double float32_step(const std::vector<Vec3>& vertices) {
  if (vertices.empty()) {
    throw UserError(MODULE, "The float32 step needs at least one coordinate.");
  }
  checks::finite(std::span<const Vec3>(vertices), MODULE, "A coordinate of the float32 step");
  double largest = 0.0;
  for (const Vec3& p : vertices) {
    for (double c : p) largest = std::max(largest, std::fabs(c));
  }
  const float rounded = to_float32(largest);
  const float above = std::nextafter(rounded, std::numeric_limits<float>::infinity());
  return static_cast<double>(above) - static_cast<double>(rounded);
}

}  // namespace wexbay
