/*
 * Removes chosen features from a mesh and leaves the floor closed beneath them. take_off sorts the
 * faces by height and direction, groups the raised ones into connected pieces, and uses top_owners
 * to find the outlines a piece belongs to. Pieces that belong to chosen features alone can be
 * lifted off whole, and repair_floor fills the holes; the chosen features left over are cut away
 * with columns. If the repaired mesh does not close, the lift is dropped and columns cut the
 * source instead. Per-face flags and vertex indices refer to one working mesh, so its order must
 * not change in between.
 */
#include "engine/roof_build/take_off.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <unordered_set>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/roof_build/flat_patch.hpp"
#include "engine/roof_build/floor_split.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::roof_build {
namespace {

constexpr const char* MODULE = "roof_build";
constexpr double TOP_NORMAL_Z = 0.999999;
// Each repeated pass has marked at least one more face as gone; this caps how many are tried
// before giving up.
constexpr int REPAIR_PASSES = 8;
// Fault points and lines have no area, so they are grown by this before floor triangles are tested
// against them.
constexpr double BAD_ZONE_GROWTH = 1e-9;

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Labels 0, 1, ... of the groups of raised faces joined across shared edges, in the order of
// their lowest face; -1 for the other faces. Also the number of labels.
std::pair<std::vector<std::int64_t>, std::int64_t> raised_pieces(const Mesh& m, const std::vector<char>& raised) {
  const std::size_t n = m.faces.size();
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (const auto& pair : face_adjacency(m.faces).pairs) {
    const auto a = static_cast<std::size_t>(pair[0]), b = static_cast<std::size_t>(pair[1]);
    if (!raised[a] || !raised[b]) continue;
    const std::size_t ra = find_root(parent, a), rb = find_root(parent, b);
    // The lower index becomes the root, so the root is the lowest face of its group and the
    // labelling below meets it before the other members.
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  std::vector<std::int64_t> label(n, -1);
  std::int64_t count = 0;
  for (std::size_t f = 0; f < n; ++f) {
    if (!raised[f]) continue;
    const std::size_t root = find_root(parent, f);
    // If faces 2, 5 and 7 are joined, face 2 is the root and takes the next number; 5 and 7 copy
    // it.
    label[f] = root == f ? count++ : label[root];
  }
  return {label, count};
}

Point2 plan(const Vec3& v) { return {v[0], v[1]}; }

std::uint64_t directed_key(std::int64_t a, std::int64_t b) {
  // Both indices must be non-negative and fit 32 bits. Side 1 to 2 gives 4294967298 and 2 to 1
  // gives 8589934593, so direction is kept.
  return static_cast<std::uint64_t>(a) << 32 | static_cast<std::uint64_t>(b);
}

// Triangles that close the floor where the removed faces left a hole, or nothing when the rim
// cannot be closed cleanly. Faces that hide the rim (downward faces on it, floor faces under
// crossing rim linework) join `gone` on the way.
std::optional<std::vector<Face>> repair_floor(const Mesh& m, std::vector<char>& gone, const std::vector<char>& on_floor,
                                              const std::vector<char>& facing_down, double base_z, double lift) {
  const std::size_t n = m.faces.size();
  for (int pass = 0; pass < REPAIR_PASSES; ++pass) {
    std::vector<std::size_t> remaining;
    for (std::size_t f = 0; f < n; ++f) {
      if (!gone[f]) remaining.push_back(f);
    }
    // Directed sides of the remaining faces, corner 0-1 sides first, then 1-2, then 2-0.
    std::vector<std::array<std::int64_t, 2>> sides;
    sides.reserve(3 * remaining.size());
    for (int k = 0; k < 3; ++k) {
      for (std::size_t f : remaining) sides.push_back({m.faces[f][k], m.faces[f][(k + 1) % 3]});
    }
    std::vector<std::uint64_t> keys(sides.size());
    for (std::size_t i = 0; i < sides.size(); ++i) {
      // Smaller index first, so the two faces on an edge give the same key whichever way they run
      // along it.
      keys[i] = directed_key(std::min(sides[i][0], sides[i][1]), std::max(sides[i][0], sides[i][1]));
    }
    const std::vector<std::uint32_t> order = radix_order(keys);
    std::vector<char> single(sides.size(), 0);
    for (std::size_t i = 0; i < order.size();) {
      std::size_t j = i + 1;
      while (j < order.size() && keys[order[j]] == keys[order[i]]) ++j;
      // An edge that occurs once has a remaining face on one side only and belongs to the rim; its
      // direction is kept in sides.
      if (j - i == 1) single[order[i]] = 1;
      i = j;
    }
    std::vector<std::array<std::int64_t, 2>> rim;
    for (std::size_t i = 0; i < sides.size(); ++i) {
      if (single[i]) rim.push_back(sides[i]);
    }
    if (rim.empty()) return std::nullopt;
    std::vector<char> on_rim(m.vertices.size(), 0);
    for (const auto& e : rim) {
      for (std::int64_t v : e) {
        // The patch is flat, so a rim corner away from the floor cannot be closed by it. The
        // negated test also refuses a NaN height.
        if (!(std::abs(m.vertices[static_cast<std::size_t>(v)][2] - base_z) <= lift)) return std::nullopt;
        on_rim[static_cast<std::size_t>(v)] = 1;
      }
    }

    bool flipped = false;
    for (std::size_t f : remaining) {
      if (!facing_down[f]) continue;
      const Face& face = m.faces[f];
      if (on_rim[face[0]] || on_rim[face[1]] || on_rim[face[2]]) {
        gone[f] = 1;
        flipped = true;
      }
    }
    // Taking these faces changes the rim, so the pass starts over before anything is built from
    // it.
    if (flipped) continue;

    std::vector<Polygon> segments;
    segments.reserve(rim.size());
    std::set<Point2> rim_points;
    for (const auto& e : rim) {
      const Point2 a = plan(m.vertices[static_cast<std::size_t>(e[0])]);
      const Point2 b = plan(m.vertices[static_cast<std::size_t>(e[1])]);
      rim_points.insert(a);
      rim_points.insert(b);
      segments.push_back(Polygon::line_string({a, b}));
    }
    // The union splits segments where they cross. A point that is not a rim corner therefore marks
    // a crossing, and no rim vertex exists there to build on.
    const Polygon linework = Polygon::unary_union(segments);
    std::vector<Polygon> faults;
    for (const Point2& p : linework.coords()) {
      if (!rim_points.count(p)) faults.push_back(Polygon::point(p));
    }
    const PolygonizeResult pieces = Polygon::polygonize_full({linework});
    for (const Polygon* g : {&pieces.cuts, &pieces.dangles, &pieces.invalid_rings}) {
      if (!g->is_empty()) faults.push_back(*g);
    }
    if (!faults.empty()) {
      const Polygon bad = Polygon::unary_union(faults).buffer(BAD_ZONE_GROWTH);
      const PreparedPolygon zone(bad);
      bool folds = false;
      for (std::size_t f : remaining) {
        if (!on_floor[f]) continue;
        const Face& face = m.faces[f];
        const Polygon t = Polygon::from_rings({plan(m.vertices[face[0]]), plan(m.vertices[face[1]]),
                                               plan(m.vertices[face[2]])});
        // Removing the floor at a fault widens the hole, so the next pass works on a new rim.
        if (zone.intersects(t)) {
          gone[f] = 1;
          folds = true;
        }
      }
      if (folds) continue;
      // No floor triangle reaches the fault, so another pass would meet the same rim.
      return std::nullopt;
    }

    std::vector<Polygon> floor_triangles;
    for (std::size_t f : remaining) {
      if (!on_floor[f]) continue;
      const Face& face = m.faces[f];
      floor_triangles.push_back(Polygon::from_rings(
          {plan(m.vertices[face[0]]), plan(m.vertices[face[1]]), plan(m.vertices[face[2]])}));
    }
    const StrTree floor_tree(std::move(floor_triangles));
    // Coordinates are compared exactly; this works because the check above left no linework points
    // other than rim corners.
    std::map<Point2, std::int64_t> index;
    std::unordered_set<std::uint64_t> directed;
    for (const auto& e : rim) {
      index[plan(m.vertices[static_cast<std::size_t>(e[0])])] = e[0];
      index[plan(m.vertices[static_cast<std::size_t>(e[1])])] = e[1];
      directed.insert(directed_key(e[0], e[1]));
    }
    const auto vertex_of = [&index](const Point2& p) -> std::optional<std::int64_t> {
      const auto it = index.find(p);
      if (it == index.end()) return std::nullopt;
      return it->second;
    };

    std::vector<Face> patch;
    for (const Polygon& region : pieces.polygons.geoms()) {
      if (region.is_empty()) continue;
      // A region whose inner point lies on remaining floor is already covered and needs no patch.
      if (!floor_tree.query(Polygon::point(region.point_on_surface()), TreePredicate::Intersects).empty()) continue;
      const Contour exterior = region.exterior();
      std::vector<std::int64_t> ring;
      for (const Point2& p : exterior) {
        const auto v = vertex_of(p);
        if (!v) return std::nullopt;
        ring.push_back(*v);
      }
      // Upward floor faces run along the edge of a hole with the hole on their right. A square
      // hole whose ring has positive area thus finds its four sides reversed in directed: turn is
      // -4, and the sign change below makes it 4. The outer edge of such a floor ends at -4 and is
      // skipped.
      std::int64_t turn = 0;
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const std::int64_t a = ring[i], b = ring[(i + 1) % ring.size()];
        if (directed.count(directed_key(a, b))) ++turn;
        else if (directed.count(directed_key(b, a))) --turn;
      }
      if (signed_ring_area(exterior) > 0.0) turn = -turn;
      if (turn <= 0) continue;
      const auto cells = flat_patch(region);
      if (!cells) return std::nullopt;
      for (const PlanTriangle& cell : *cells) {
        Face face;
        for (int k = 0; k < 3; ++k) {
          const auto v = vertex_of(cell[k]);
          // A triangle corner that is not a rim vertex would need a new vertex, and the patch may
          // use existing ones only.
          if (!v) return std::nullopt;
          face[k] = *v;
        }
        patch.push_back(face);
      }
    }
    return patch;
  }
  return std::nullopt;
}

// For each top face, the first outline (grown by `tolerance`) whose interior holds the face's
// centre in plan; -1 for the others. The centres are indexed once, sorted by x; each outline
// takes the centres in its box that no earlier outline took and tests them in one prepared batch.
std::vector<std::int64_t> top_owners(const Mesh& m, const std::vector<char>& top, const std::vector<Polygon>& polygons,
                                     double tolerance) {
  std::vector<std::int64_t> owner(m.faces.size(), -1);
  std::vector<std::size_t> faces;
  std::vector<Point2> centres;
  for (std::size_t f = 0; f < m.faces.size(); ++f) {
    if (!top[f]) continue;
    const Face& face = m.faces[f];
    const auto& a = m.vertices[face[0]];
    const auto& b = m.vertices[face[1]];
    const auto& c = m.vertices[face[2]];
    faces.push_back(f);
    centres.push_back({(a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0});
  }
  std::vector<std::size_t> by_x(centres.size());
  std::iota(by_x.begin(), by_x.end(), std::size_t{0});
  std::stable_sort(by_x.begin(), by_x.end(),
                   [&centres](std::size_t i, std::size_t j) { return centres[i][0] < centres[j][0]; });
  std::vector<double> xs;
  xs.reserve(by_x.size());
  for (std::size_t i : by_x) xs.push_back(centres[i][0]);

  std::vector<char> taken(centres.size(), 0);
  for (std::size_t k = 0; k < polygons.size(); ++k) {
    const Polygon grown = polygons[k].buffer(tolerance);
    if (grown.is_empty()) continue;
    const Bounds box = grown.bounds();
    // The slice takes centres with x from box[0] to box[2], ends included: for xs 1, 3, 5, 8 and a
    // box from 3 to 6 it is positions 1 and 2.
    const auto from = std::lower_bound(xs.begin(), xs.end(), box[0]) - xs.begin();
    const auto to = std::upper_bound(xs.begin(), xs.end(), box[2]) - xs.begin();
    std::vector<std::size_t> near;
    std::vector<Point2> points;
    for (auto i = from; i < to; ++i) {
      const std::size_t c = by_x[static_cast<std::size_t>(i)];
      if (taken[c] || centres[c][1] < box[1] || centres[c][1] > box[3]) continue;
      near.push_back(c);
      points.push_back(centres[c]);
    }
    if (near.empty()) continue;
    const std::vector<bool> inside = PreparedPolygon(grown).contains(points);
    for (std::size_t j = 0; j < near.size(); ++j) {
      if (!inside[j]) continue;
      // Earlier outlines win where grown outlines overlap, so the order of polygons matters.
      taken[near[j]] = 1;
      owner[faces[near[j]]] = static_cast<std::int64_t>(k);
    }
  }
  return owner;
}

}  // namespace

nlohmann::ordered_json TakeOffReport::to_json() const {
  nlohmann::ordered_json j;
  j["method"] = method;
  j["removed_features"] = removed_features;
  j["taken_off"] = taken_off;
  j["cut_by_column"] = cut_by_column;
  j["columns_from_conditioned_footprint"] = columns_from_conditioned_footprint;
  j["floor_patch_triangles"] = floor_patch_triangles;
  return j;
}

std::pair<Solid, TakeOffReport> take_off(const Mesh& source, const std::vector<std::int64_t>& indices,
                                         const std::vector<Polygon>& polygons, const footprint::FeatureExtraction& x,
                                         double tolerance) {
  for (std::int64_t i : indices) {
    if (i < 0 || static_cast<std::size_t>(i) >= polygons.size())
      throw IndexError(MODULE, "A feature index is out of range.");
  }
  if (!std::isfinite(tolerance) || !std::isfinite(x.tolerance) || !std::isfinite(x.step))
    throw UserError(MODULE, "The tolerances must be finite numbers.");
  const double base_z = x.base_z;
  const double eps = 2.0 * x.tolerance;
  const std::optional<Mesh> split = split_at_floor(source, base_z, eps);
  // The per-face flags below are indexed by the faces of this copy, which stays unchanged until
  // the repaired mesh replaces it.
  Mesh working = split ? *split : source;
  // With x.tolerance 0.0001 and a step of 0.01, lift is max(0.0002, 0.01) = 0.01: a face whose
  // corners lie within 0.01 of base_z still counts as floor.
  const double lift = std::max(eps, x.step);
  const std::size_t n = working.faces.size();
  const auto z_of = [&working](std::int64_t v) { return working.vertices[static_cast<std::size_t>(v)][2]; };

  std::vector<char> raised(n, 0), top(n, 0), on_floor(n, 0), facing_down(n, 0);
  const std::vector<Vec3> normals = face_normals(working);
  bool any_top = false;
  for (std::size_t f = 0; f < n; ++f) {
    const Face& face = working.faces[f];
    const double z0 = z_of(face[0]), z1 = z_of(face[1]), z2 = z_of(face[2]);
    // The highest corner decides, so a wall standing on the floor is raised and can join its top
    // in one piece.
    raised[f] = std::max({z0, z1, z2}) > base_z + lift;
    top[f] = raised[f] && normals[f][2] > TOP_NORMAL_Z && (z0 + z1 + z2) / 3.0 > base_z + 10.0 * x.tolerance;
    any_top |= top[f] != 0;
    on_floor[f] = std::abs(z0 - base_z) <= lift && std::abs(z1 - base_z) <= lift && std::abs(z2 - base_z) <= lift;
    facing_down[f] = on_floor[f] && normals[f][2] < 0.0;
  }
  const auto [piece, piece_count] = raised_pieces(working, raised);

  std::vector<std::int64_t> owner(n, -1);
  if (any_top) owner = top_owners(working, top, polygons, tolerance);

  // The set drops duplicates, so the report counts features, not list entries.
  const std::set<std::int64_t> chosen(indices.begin(), indices.end());
  std::vector<std::vector<std::size_t>> piece_faces(static_cast<std::size_t>(piece_count));
  for (std::size_t f = 0; f < n; ++f) {
    if (piece[f] >= 0) piece_faces[static_cast<std::size_t>(piece[f])].push_back(f);
  }
  const double tallest = x.heights.empty() ? 0.0 : *std::max_element(x.heights.begin(), x.heights.end());
  std::set<std::int64_t> off, taken;
  for (std::int64_t label = 0; label < piece_count; ++label) {
    const auto& faces = piece_faces[static_cast<std::size_t>(label)];
    std::set<std::int64_t> owners;
    for (std::size_t f : faces) {
      if (owner[f] >= 0) owners.insert(owner[f]);
    }
    // A piece without an owner is not known to belong to a feature, and lifting one shared with an
    // unchosen feature would take that away too.
    if (owners.empty() || std::any_of(owners.begin(), owners.end(), [&](std::int64_t o) { return !chosen.count(o); }))
      continue;
    double height = 0.0;
    bool found = false;
    for (const footprint::HeightRegion& level : x.source_height_regions) {
      const bool meets = std::any_of(owners.begin(), owners.end(), [&](std::int64_t o) {
        return level.region.intersects(polygons[static_cast<std::size_t>(o)]);
      });
      if (meets) {
        height = found ? std::max(height, level.height) : level.height;
        found = true;
      }
    }
    if (!found) height = tallest;
    std::vector<Polygon> mine;
    for (std::int64_t o : owners) mine.push_back(polygons[static_cast<std::size_t>(o)]);
    // Limits how far a piece may spread from its outlines: at height 2 and tolerance 0.01, one
    // vertex 6.01 or more away keeps the whole piece in place.
    const PreparedPolygon near(Polygon::unary_union(mine).buffer(3.0 * height + tolerance));
    std::set<std::int64_t> vertices;
    for (std::size_t f : faces) vertices.insert(working.faces[f].begin(), working.faces[f].end());
    std::vector<Point2> points;
    points.reserve(vertices.size());
    for (std::int64_t v : vertices) points.push_back(plan(working.vertices[static_cast<std::size_t>(v)]));
    const std::vector<bool> inside = near.contains(points);
    if (std::all_of(inside.begin(), inside.end(), [](bool b) { return b; })) {
      off.insert(label);
      taken.insert(owners.begin(), owners.end());
    }
  }

  std::vector<std::int64_t> columns;
  for (std::int64_t c : chosen) {
    // Also catches chosen features that own no top face at all.
    if (!taken.count(c)) columns.push_back(c);
  }
  std::int64_t patched = 0;
  if (!off.empty()) {
    std::vector<char> gone(n, 0);
    for (std::size_t f = 0; f < n; ++f) gone[f] = piece[f] >= 0 && off.count(piece[f]);
    // repair_floor may mark further faces in gone, so the mesh is assembled from the flags after
    // this call.
    const std::optional<std::vector<Face>> patch = repair_floor(working, gone, on_floor, facing_down, base_z, lift);
    bool accepted = false;
    if (patch) {
      Mesh closed;
      closed.vertices = working.vertices;
      for (std::size_t f = 0; f < n; ++f) {
        if (!gone[f]) closed.faces.push_back(working.faces[f]);
      }
      closed.faces.insert(closed.faces.end(), patch->begin(), patch->end());
      // This renumbers vertices, so it must follow the patch, whose faces use the old indices.
      closed = remove_unreferenced_vertices(closed);
      const EdgeTests tests = edge_tests(closed);
      if (tests.watertight && tests.winding_consistent) {
        working = std::move(closed);
        patched = static_cast<std::int64_t>(patch->size());
        accepted = true;
      }
    }
    if (!accepted) {
      // One failure undoes the whole lift: the columns then cover the chosen features, including
      // those already in taken.
      off.clear();
      columns.assign(chosen.begin(), chosen.end());
    }
  }

  // With nothing lifted off, the source is used rather than the copy split at the floor.
  Solid base = solid_mesh(off.empty() ? source : working);
  std::int64_t conditioned = 0;
  if (!columns.empty()) {
    auto [cut, count] = feature_columns(columns, polygons, x, tolerance);
    conditioned = count;
    base = base.difference(cut);
  }
  TakeOffReport report;
  report.removed_features = static_cast<std::int64_t>(chosen.size());
  report.cut_by_column = static_cast<std::int64_t>(columns.size());
  // With 5 chosen features and 2 columns, 3 were taken off.
  report.taken_off = report.removed_features - report.cut_by_column;
  report.columns_from_conditioned_footprint = conditioned;
  report.floor_patch_triangles = patched;
  return {std::move(base), report};
}

}  // namespace wexbay::roof_build
