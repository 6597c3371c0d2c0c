#include "work/curved/unrolled.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/geometry/mesh_ops.hpp"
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
FlatBody flat_of(const FlatMap& surface, const Solid& body) {
  auto [v, f] = _vf(body);
  FlatBody out{surface.to_flat(v), std::move(f)};
  if (surface.handedness() <= 0)
    for (Face& g : out.faces) std::swap(g[0], g[2]);
  return out;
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
  std::vector<Solid> result;
  std::vector<std::optional<Polygon>> kept_ends;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (hanging.count(k)) continue;
    FlatBody flat = flat_of(surface, pieces[k]);
    // Cut off by the slab's top: no feature standing on the face.
    if (highest(flat.vertices) >= ceiling - 2 * lift) continue;
    std::vector<double> z(flat.vertices.size());
    for (std::size_t j = 0; j < z.size(); ++j) z[j] = flat.vertices[j][2] < lift + 0.002 ? 0.0 : flat.vertices[j][2];
    if (table) z = leveled(z, *table);
    for (std::size_t j = 0; j < z.size(); ++j) flat.vertices[j][2] = z[j];
    const Solid64 made = solid64(flat.vertices, flat.faces);
    if (made.status != SolidStatus::NoError || !keeps_volume(made.solid, flat)) throw Problem(NOT_UNROLLED_CLEANLY_TEXT);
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
