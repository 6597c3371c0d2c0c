#include "engine/fixed_roofs/slab_roof.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

constexpr double SLAB = 0.05;
// How far a floor vertex may sit off the floor plane, and the floor's area off the footprint's,
// relative to max(1, value): the roofs put their floor exactly on BASE, so this only absorbs
// rounding.
constexpr double LEVEL_TOLERANCE = 1e-9;
constexpr double AREA_TOLERANCE = 1e-9;

std::uint64_t edge_key(std::int64_t a, std::int64_t b) {
  return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

}  // namespace

namespace slab_roof_detail {

std::optional<Mesh> dropped_floor(const Mesh& roof, const Polygon& footprint, double top, double bottom) {
  const std::size_t n = roof.vertices.size();
  // Edge keys hold 32-bit indices.
  if (n == 0 || n >= (std::size_t{1} << 31)) return std::nullopt;
  const double level = LEVEL_TOLERANCE * std::max(1.0, std::abs(top));
  auto on_floor = [&](const Vec3& p) { return std::abs(p[2] - top) <= level; };

  std::vector<char> floor(roof.faces.size(), 0);
  double area = 0.0;
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  std::unordered_set<std::uint64_t> floor_edges;
  for (std::size_t i = 0; i < roof.faces.size(); ++i) {
    const Face& f = roof.faces[i];
    for (std::int64_t v : f)
      if (v < 0 || static_cast<std::size_t>(v) >= n) return std::nullopt;
    const Vec3& a = roof.vertices[f[0]];
    const Vec3& b = roof.vertices[f[1]];
    const Vec3& c = roof.vertices[f[2]];
    if (!on_floor(a) || !on_floor(b) || !on_floor(c)) continue;
    const double cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    if (!(cross < 0.0)) continue;  // a flat face looking up belongs to the roof
    floor[i] = 1;
    area -= 0.5 * cross;
    for (const Vec3* p : {&a, &b, &c}) {
      lo_x = std::min(lo_x, (*p)[0]);
      hi_x = std::max(hi_x, (*p)[0]);
      lo_y = std::min(lo_y, (*p)[1]);
      hi_y = std::max(hi_y, (*p)[1]);
    }
    for (int k = 0; k < 3; ++k) floor_edges.insert(edge_key(f[k], f[(k + 1) % 3]));
  }
  if (floor_edges.empty()) return std::nullopt;

  // Same area and same bounds as the footprint: the floor is the footprint (it lies inside the
  // slab's top in every roof built on that outline), so the direct mesh is the union's solid.
  const double want = footprint.area();
  if (std::abs(area - want) > AREA_TOLERANCE * std::max(1.0, want)) return std::nullopt;
  const Bounds box = footprint.bounds();
  const double span = std::max({1.0, std::abs(box[0]), std::abs(box[1]), std::abs(box[2]), std::abs(box[3])});
  const double slack = AREA_TOLERANCE * span;
  if (std::abs(lo_x - box[0]) > slack || std::abs(lo_y - box[1]) > slack || std::abs(hi_x - box[2]) > slack ||
      std::abs(hi_y - box[3]) > slack)
    return std::nullopt;

  Mesh out;
  out.vertices = roof.vertices;
  out.faces.reserve(roof.faces.size() + 2 * floor_edges.size() / 3 + 16);
  std::vector<std::int64_t> lowered(n, -1);
  auto low = [&](std::int64_t v) {
    std::int64_t& slot = lowered[static_cast<std::size_t>(v)];
    if (slot < 0) {
      slot = static_cast<std::int64_t>(out.vertices.size());
      const Vec3 p = roof.vertices[static_cast<std::size_t>(v)];
      out.vertices.push_back({p[0], p[1], bottom});
    }
    return slot;
  };
  for (std::size_t i = 0; i < roof.faces.size(); ++i) {
    const Face& f = roof.faces[i];
    if (!floor[i]) {
      out.faces.push_back(f);
      continue;
    }
    out.faces.push_back({low(f[0]), low(f[1]), low(f[2])});
    // A rim edge a -> b of the floor (its reverse runs in a roof face) gets the wall
    // a -> b -> b' -> a', which pairs with both the roof face and the dropped floor.
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = f[k], b = f[(k + 1) % 3];
      if (floor_edges.count(edge_key(b, a))) continue;
      out.faces.push_back({a, b, low(b)});
      out.faces.push_back({a, low(b), low(a)});
    }
  }
  return out;
}

}  // namespace slab_roof_detail

Solid roof_on_slab(const Mesh& roof, const Polygon& footprint) {
  const double bottom = BASE - SLAB;
  if (const std::optional<Mesh> direct = slab_roof_detail::dropped_floor(roof, footprint, BASE, bottom)) {
    try {
      if (std::optional<Solid> solid = Solid::from_valid_mesh(*direct)) return *std::move(solid);
    } catch (const SolidStatusError&) {
      // Refused as a solid: the union below decides.
    }
  }
  return solid_mesh(roof).union_with(poly_solid(footprint, bottom, BASE));
}

}  // namespace wexbay
