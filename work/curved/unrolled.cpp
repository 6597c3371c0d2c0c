#include "work/curved/unrolled.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/solid_refine.hpp"
#include "work/curved/prisms.hpp"
#include "work/curved/rolling.hpp"
#include "work/curved/unrolled_outline.hpp"

namespace wexbay::curved {
namespace {

struct FlatBody {
  Flat vertices;
  std::vector<Face> faces;
};

// A model body in the unrolled plane, its triangles facing out of it there.
FlatBody flat_of(const FlatMap& surface, const Mesh& body) {
  FlatBody out{surface.to_flat(body.vertices), body.faces};
  if (surface.handedness() <= 0)
    for (Face& g : out.faces) std::swap(g[0], g[2]);
  return out;
}

FlatBody flat_of(const FlatMap& surface, const Solid& body) {
  auto [v, f] = _vf(body);
  return flat_of(surface, Mesh{std::move(v), std::move(f)});
}

double highest(const Flat& v) {
  double h = -INFINITY;
  for (const Vec3& p : v) h = std::max(h, p[2]);
  return h;
}

// The bodies of `original` inside the slab over `shape` from `low` to `high`, rolled onto the face.
std::vector<Solid> cut_out(const FlatMap& surface, const Solid& original, const Polygon& shape, double low, double high,
                           double step) {
  const Solid64 slab = roll(surface, prism(shape, low, high), step);
  if (slab.status != SolidStatus::NoError)
    throw GeometryError("curved", "The cutting slab did not roll onto the curved face as a closed solid.");
  return original.intersection(slab.solid).decompose();
}

// Whether the solid built from a flat mesh whose faces cross still holds that mesh's volume
// (within 1 percent): the kernel resolves crossings, and a body it cannot resolve must not pass
// as a feature that is then dropped for having no volume.
bool keeps_volume(const Solid& made, const FlatBody& flat) {
  const double mesh_volume = signed_volume(Mesh{flat.vertices, flat.faces});
  return std::abs(made.volume() - mesh_volume) <= 0.01 * std::abs(mesh_volume);
}

// Each connected patch of upward faces (within about 8 degrees of level) whose corners the level
// table left at several heights is raised to its highest corner. A feature whose top is not
// parallel to the fitted face (a flat-topped letter set on a cone, a coarse facet under it)
// would otherwise reach the flat conversion with no level top at all.
void level_tops(std::vector<Vec3>& v, const std::vector<Face>& faces) {
  std::vector<std::size_t> parent(v.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  auto find = [&parent](std::size_t i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  };
  std::vector<bool> up(v.size(), false);
  for (const Face& f : faces) {
    const Vec3 &a = v[std::size_t(f[0])], &b = v[std::size_t(f[1])], &c = v[std::size_t(f[2])];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(length > 2e-06) || n[2] / length <= 0.99) continue;
    for (int k = 0; k < 3; ++k) up[std::size_t(f[k])] = true;
    parent[find(std::size_t(f[1]))] = find(std::size_t(f[0]));
    parent[find(std::size_t(f[2]))] = find(std::size_t(f[0]));
  }
  std::map<std::size_t, std::pair<double, double>> range;  // patch -> (lowest, highest)
  for (std::size_t j = 0; j < v.size(); ++j) {
    if (!up[j] || v[j][2] <= 0.0) continue;
    auto [it, fresh] = range.try_emplace(find(j), v[j][2], v[j][2]);
    it->second.first = std::min(it->second.first, v[j][2]);
    it->second.second = std::max(it->second.second, v[j][2]);
  }
  for (std::size_t j = 0; j < v.size(); ++j) {
    if (!up[j] || v[j][2] <= 0.0) continue;
    const auto& [lowest, highest] = range.at(find(j));
    if (highest - lowest > LEVEL) v[j][2] = highest;
  }
}

struct Foot {
  Polygon grown;
  double height = 0.0;
};

}  // namespace

std::vector<double> leveled(const std::vector<double>& h, const HeightLevels& table, double slack) {
  std::vector<double> out(h);
  if (table.empty()) return out;
  for (double& x : out) {
    const double key = x + slack;
    const auto after = std::upper_bound(table.begin(), table.end(), key,
                                        [](double k, const std::array<double, 3>& row) { return k < row[0]; });
    if (after == table.begin()) continue;
    const auto& row = *(after - 1);
    if (x <= row[1] + slack) x = row[2];
  }
  return out;
}

std::vector<Solid> unrolled_features(const FlatMap& surface, const Solid& original, const Polygon& face, double top,
                                     double depth, double lift, double step, const HeightLevels* table,
                                     std::optional<bool> whole, EdgeFindings* found) {
  for (double x : {top, depth, lift, step})
    if (!std::isfinite(x)) throw GeometryError("curved", "Unrolling the features needs finite heights and step.");
  const double ceiling = top + depth;
  std::vector<Solid> pieces;
  for (Solid& body : cut_out(surface, original, face, lift, ceiling, step))
    if (body.volume() >= 1e-09) pieces.push_back(std::move(body));

  std::vector<std::optional<Polygon>> ends(pieces.size());
  std::set<std::size_t> hanging;
  int overhangs = 0;
  if (whole && !pieces.empty()) {
    const auto* surf = dynamic_cast<const Surface*>(&surface);
    if (!surf) throw GeometryError("curved", "The edge of a face can only be examined on a cylinder or a cone.");
    std::vector<Foot> feet;
    double tallest = 0.0;  // of the bodies that stop short of the slab's top
    for (const Solid& piece : pieces) {
      const FlatBody flat = flat_of(surface, piece);
      const Solid64 made = solid64(flat.vertices, flat.faces);
      feet.push_back({footprint(made.solid).buffer(0.0001), highest(flat.vertices)});
      if (feet.back().height < ceiling - 2 * lift) tallest = std::max(tallest, feet.back().height);
    }
    const double reach = std::max(5.0, 4 * tallest);
    const std::optional<Polygon> strip = edge_band(*surf, face, *whole, reach);
    std::vector<Solid> edge_pieces;
    if (strip) edge_pieces = cut_out(surface, original, *strip, lift, ceiling, step);
    const PreparedPolygon inside(face);
    for (const Solid& edge_piece : edge_pieces) {
      if (edge_piece.volume() < 1e-09) continue;
      const FlatBody flat = flat_of(surface, edge_piece);
      const Polygon shape = footprint(solid64(flat.vertices, flat.faces).solid);
      std::vector<std::size_t> near;
      for (std::size_t i = 0; i < feet.size(); ++i)
        if (feet[i].grown.intersects(shape)) near.push_back(i);
      if (near.empty()) continue;
      std::vector<double> d(flat.vertices.size(), 0.0);
      double farthest = 0.0;
      for (std::size_t j = 0; j < flat.vertices.size(); ++j) {
        const Point2 p{flat.vertices[j][0], flat.vertices[j][1]};
        d[j] = inside.covers(p) ? 0.0 : face.distance(Polygon::point(p));
        farthest = std::max(farthest, d[j]);
      }
      double near_top = -INFINITY;
      for (std::size_t i : near) near_top = std::max(near_top, feet[i].height);
      if (farthest >= reach - 0.001 || highest(flat.vertices) > near_top + LEVEL) continue;
      bool end = true;
      for (std::size_t j = 0; j < flat.vertices.size() && end; ++j) {
        const double h = flat.vertices[j][2];
        end = d[j] <= 1.75 * h + 2 * CHORD || h < 2 * lift;
      }
      if (end) {
        for (std::size_t i : near) ends[i] = ends[i] ? ends[i]->union_with(shape) : shape;
      } else {
        hanging.insert(near.begin(), near.end());
        ++overhangs;
      }
    }
  }

  const bool polar = surface.kind() != Cylinder::KIND;
  const double cut = lift + 0.002;
  std::vector<Solid> result;
  std::vector<std::optional<Polygon>> kept_ends;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (hanging.count(k)) continue;
    FlatBody flat = flat_of(surface, pieces[k]);
    // Cut off by the slab's top: no feature standing on the face.
    if (highest(flat.vertices) >= ceiling - 2 * lift) continue;
    Solid64 body = solid64(flat.vertices, flat.faces);
    if (body.status != SolidStatus::NoError || !keeps_volume(body.solid, flat)) {
      // Long model edges bend when unrolled (on a cone); their chords can cross neighbouring
      // faces. Unrolled in pieces no longer than the roll's step they follow the bend.
      auto [v3, f3] = _vf(pieces[k]);
      const Mesh fine = refine_mesh_to_length(Mesh{std::move(v3), std::move(f3)}, step);
      flat = flat_of(surface, fine);
      body = solid64(flat.vertices, flat.faces);
    }
    if (body.status != SolidStatus::NoError || !keeps_volume(body.solid, flat)) throw Problem(NOT_UNROLLED_CLEANLY_TEXT);
    // The foot: a plane cut just above the slab's floor, its section moved down onto z = 0, so
    // that walls near the floor stand straight down instead of folding into it.
    const Solid above = body.solid.trim_by_plane({0.0, 0.0, 1.0}, cut);
    if (above.is_empty()) continue;
    auto [v, f] = _vf(above);
    std::vector<double> z(v.size());
    for (std::size_t j = 0; j < z.size(); ++j) z[j] = v[j][2] <= cut + 1e-09 ? 0.0 : v[j][2];
    if (table) z = leveled(z, *table);
    for (std::size_t j = 0; j < z.size(); ++j) v[j][2] = z[j];
    level_tops(v, f);
    const FlatBody footed{std::move(v), std::move(f)};
    const Solid64 made = solid64(footed.vertices, footed.faces);
    if (made.status != SolidStatus::NoError || !keeps_volume(made.solid, footed))
      throw Problem(NOT_UNROLLED_CLEANLY_TEXT);
    std::optional<Solid> straight = as_prism(made.solid, 1e-05, polar);
    Solid piece = straight ? std::move(*straight) : made.solid.simplify(1e-08);
    if (piece.volume() > 1e-09) {
      result.push_back(std::move(piece));
      kept_ends.push_back(ends[k]);
    }
  }
  if (found) {
    found->ends = std::move(kept_ends);
    found->overhanging = overhangs;
  }
  return result;
}

}  // namespace wexbay::curved
