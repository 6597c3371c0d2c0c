/*
 * Cuts a mesh along a horizontal plane without opening it, and builds prisms over chosen features.
 * The cut classes vertices as above, on or below the plane, copies the faces that do not straddle
 * it and splits the rest, with a table that lets neighbouring faces share their edge points. The
 * prism half stands apart: it picks a footprint for each index, takes a height from the levels
 * that footprint meets, and unites the results.
 */
#include "engine/roof_build/floor_split.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::roof_build {
namespace {

constexpr const char* MODULE = "roof_build";

// Both comparisons are strict, so a vertex exactly eps from the plane counts as on it.
int side_of(double vz, double z, double eps) {
  if (vz > z + eps) return 1;
  if (vz < z - eps) return -1;
  return 0;
}

void check_finite(double value, const char* name) {
  if (!std::isfinite(value)) throw UserError(MODULE, std::string("The ") + name + " must be a finite number.");
}

}  // namespace

std::optional<Mesh> split_at_floor(const Mesh& mesh, double z, double eps) {
  check_finite(z, "floor height");
  check_finite(eps, "floor band");
  check_faces(mesh.faces, mesh.vertices.size());
  std::vector<int> side(mesh.vertices.size());
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    const Vec3& v = mesh.vertices[i];
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
      throw GeometryError(MODULE, "The mesh has a vertex coordinate that is not a finite number.");
    side[i] = side_of(v[2], z, eps);
  }
  std::vector<std::size_t> crossing;
  Mesh out;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Face& face = mesh.faces[f];
    // Starting at the opposite extremes lets the first corner set both values; a face is cut only
    // when it has corners on both sides, so one that merely touches the band is copied whole.
    int hi = -1, lo = 1;
    for (std::int64_t i : face) {
      hi = std::max(hi, side[static_cast<std::size_t>(i)]);
      lo = std::min(lo, side[static_cast<std::size_t>(i)]);
    }
    if (hi == 1 && lo == -1) {
      crossing.push_back(f);
    } else {
      out.faces.push_back(face);
    }
  }
  if (crossing.empty()) return std::nullopt;

  out.vertices = mesh.vertices;
  std::unordered_map<std::uint64_t, std::int64_t> table;
  const auto cut = [&](std::int64_t a, std::int64_t b) {
    const std::int64_t lo_index = std::min(a, b), hi_index = std::max(a, b);
    // Ordering the two indices first gives an edge the same key from either face, whichever way
    // each walks it. Each index must fit in 32 bits for keys to stay distinct.
    const std::uint64_t key = static_cast<std::uint64_t>(lo_index) << 32 | static_cast<std::uint64_t>(hi_index);
    const auto [it, made] = table.emplace(key, static_cast<std::int64_t>(out.vertices.size()));
    if (made) {
      const Vec3& p = mesh.vertices[static_cast<std::size_t>(lo_index)];
      const Vec3& q = mesh.vertices[static_cast<std::size_t>(hi_index)];
      // The ends lie on opposite sides, so the divisor is not zero. With z = 0 and end heights 1
      // and -1, t is 0.5. The new point stores z itself rather than an interpolated height, which
      // keeps it free of rounding.
      const double t = (z - p[2]) / (q[2] - p[2]);
      out.vertices.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), z});
    }
    return it->second;
  };

  for (std::size_t f : crossing) {
    const Face& face = mesh.faces[f];
    std::int64_t ring[5];
    int ring_side[5];
    int n = 0;
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = face[k], b = face[(k + 1) % 3];
      const int sa = side[static_cast<std::size_t>(a)], sb = side[static_cast<std::size_t>(b)];
      ring[n] = a;
      ring_side[n++] = sa;
      if (sa * sb == -1) {
        ring[n] = cut(a, b);
        ring_side[n++] = 0;
      }
    }
    // A crossing face has exactly two ring entries on the plane: two cut points, or one corner in
    // the band and one cut point. Sides 1, 1, -1 give the ring 1, 1, 0, -1, 0, so a = 2 and b = 4.
    int a = -1, b = -1;
    for (int i = 0; i < n; ++i) {
      if (ring_side[i] != 0) continue;
      (a < 0 ? a : b) = i;
    }
    const auto fan = [&out](const std::vector<std::int64_t>& piece) {
      for (std::size_t i = 1; i + 1 < piece.size(); ++i) out.faces.push_back({piece[0], piece[i], piece[i + 1]});
    };
    // The first piece runs from a to b and the second from b round the end of the ring to a. Both
    // follow the face's own direction, so the winding is kept and they share the edge between a
    // and b.
    fan(std::vector<std::int64_t>(ring + a, ring + b + 1));
    std::vector<std::int64_t> second(ring + b, ring + n);
    second.insert(second.end(), ring, ring + a + 1);
    fan(second);
  }
  return out;
}

std::pair<Solid, std::int64_t> feature_columns(const std::vector<std::int64_t>& indices,
                                               const std::vector<Polygon>& polygons,
                                               const footprint::FeatureExtraction& x, double tolerance) {
  check_finite(tolerance, "tolerance");
  check_finite(x.base_z, "floor height");
  check_finite(x.tolerance, "extraction tolerance");
  for (std::int64_t i : indices) {
    if (i < 0 || static_cast<std::size_t>(i) >= polygons.size())
      throw IndexError(MODULE, "A feature index is out of range.");
  }
  if (x.heights.empty()) throw GeometryError(MODULE, "The extraction has no raised level.");
  const double tallest = *std::max_element(x.heights.begin(), x.heights.end());
  check_finite(tallest, "level height");

  const std::vector<Polygon> raw = polygon_parts(x.raw_footprint);
  std::vector<Polygon> grown_raw;
  grown_raw.reserve(raw.size());
  // The grown copies serve only the containment test, so an inner point slightly outside its part
  // still finds it; the column itself uses the ungrown part.
  for (const Polygon& part : raw) grown_raw.push_back(part.buffer(tolerance));
  const std::set<std::int64_t> chosen(indices.begin(), indices.end());
  std::vector<Polygon> other_discs;
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    // Chosen features are left out, so one raw part may bridge several of them; their equal
    // columns then merge in the union.
    if (chosen.count(static_cast<std::int64_t>(i))) continue;
    other_discs.push_back(Polygon::point(polygons[i].point_on_surface()).buffer(tolerance));
  }
  const Polygon others = Polygon::unary_union(other_discs);

  std::int64_t conditioned = 0;
  std::vector<Solid> prisms;
  for (std::int64_t index : indices) {
    const Polygon& outline = polygons[static_cast<std::size_t>(index)];
    const Polygon inside = Polygon::point(outline.point_on_surface());
    const Polygon* footprint = nullptr;
    for (std::size_t k = 0; k < raw.size(); ++k) {
      if (grown_raw[k].contains(inside)) {
        footprint = &raw[k];
        break;
      }
    }
    if (!footprint || (!others.is_empty() && footprint->intersects(others))) {
      footprint = &outline;
      ++conditioned;
    }
    double height = 0.0;
    bool found = false;
    for (const footprint::HeightRegion& level : x.source_height_regions) {
      if (level.region.intersects(*footprint)) {
        // The first level met replaces the initial 0.0 outright, and later ones can only raise it.
        // Heights are measured from base_z.
        height = found ? std::max(height, level.height) : level.height;
        found = true;
      }
    }
    if (!found) height = tallest;
    for (const Polygon& part : polygon_parts(*footprint)) {
      prisms.push_back(poly_solid(part, x.base_z, x.base_z + height + 10.0 * x.tolerance));
    }
  }
  return {Solid::batch_union(prisms), conditioned};
}

}  // namespace wexbay::roof_build
