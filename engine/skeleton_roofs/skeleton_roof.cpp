/*
 * Builds a closed roof solid from an outline by lifting the faces of its straight skeleton over a
 * thin slab. The outline is cleaned, oriented and freed of touching rings before the skeleton is
 * computed, and the same rings then shape the slab. Sloping faces, bottom and walls are appended
 * to one assembly as separate pieces with their own vertices. Merging equal coordinates joins
 * them, and only then can the mesh be tested for closure and converted to a solid. Input that
 * fails a check raises an error instead of being repaired.
 */
#include "engine/skeleton_roofs/skeleton_roof.hpp"

#include "engine/geometry/plane_fit.hpp"


#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/triangulate.hpp"
#include "engine/skeleton_roofs/cleaning.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "skeleton_roofs.skeleton_roof";
// Vertices of the pieces meet where their coordinates agree to this many decimals.
constexpr int ROOF_MERGE_DIGITS = 7;

// Swapping the first and last index reverses a triangle's winding, which turns the slab's bottom
// the opposite way from the roof faces.
std::vector<Face> to_faces(const std::vector<std::array<int, 3>>& triangles, bool reverse) {
  std::vector<Face> out;
  out.reserve(triangles.size());
  for (const auto& t : triangles) {
    out.push_back(reverse ? Face{t[2], t[1], t[0]} : Face{t[0], t[1], t[2]});
  }
  return out;
}

}  // namespace

// The ordered type writes the keys in the order they are inserted here.
nlohmann::ordered_json SkeletonRoofStats::to_json() const {
  nlohmann::ordered_json out;
  out["boundary_roof_faces"] = boundary_roof_faces;
  out["skeleton_nodes"] = skeleton_nodes;
  return out;
}

// Indices are checked against v alone before anything is appended, so a rejected piece leaves the
// assembly unchanged. The shift is read before the insertion: with 4 vertices present, face {0, 1,
// 2} is stored as {4, 5, 6}.
void RoofAssembly::add(const std::vector<Vec3>& v, const std::vector<Face>& f) {
  check_faces(f, v.size());
  const auto shift = static_cast<std::int64_t>(vertices.size());
  vertices.insert(vertices.end(), v.begin(), v.end());
  faces.reserve(faces.size() + f.size());
  for (const Face& face : f) faces.push_back({face[0] + shift, face[1] + shift, face[2] + shift});
}

namespace skeleton_roof_detail {

double plane_residual(const std::vector<Point2>& xy, const std::vector<double>& heights) {
  std::vector<Vec3> points(xy.size());
  for (std::size_t i = 0; i < xy.size(); ++i) points[i] = {xy[i][0], xy[i][1], heights[i]};
  // The qualification is needed because the function being defined hides the one of the same name
  // in wexbay.
  return wexbay::plane_residual(points);
}

std::vector<std::size_t> match_vertices(const std::vector<Point2>& vv,
                                        const std::vector<Point2>& xy) {
  std::vector<std::size_t> nearest(vv.size());
  for (std::size_t j = 0; j < vv.size(); ++j) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < xy.size(); ++i) {
      const double dx = vv[j][0] - xy[i][0];
      const double dy = vv[j][1] - xy[i][1];
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d < best) {
        best = d;
        nearest[j] = i;
      }
    }
    // Written as a negation so that a NaN distance fails too. With an empty xy, best stays
    // infinite and any point of vv is refused.
    if (!(best <= SKELETON_VERTEX_MATCH)) throw GeometryError(MODULE, INSERTED_SKELETON_VERTEX);
  }
  return nearest;
}

// Checks sizes and finiteness first, then each face as it is reached, so a bad face throws before
// any solid exists. Node ids index positions and times alike, which is why the two must be equally
// long.
std::pair<Solid, SkeletonRoofStats> roof_from_skeleton(const Polygon& outline,
                                                       const SkeletonInput& skeleton) {
  if (skeleton.times.size() != skeleton.positions.size()) {
    throw GeometryError(MODULE, INVALID_SKELETON_FACE);
  }
  require_finite_outline(outline, MODULE);
  for (std::size_t i = 0; i < skeleton.positions.size(); ++i) {
    const Point2& p = skeleton.positions[i];
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(skeleton.times[i])) {
      throw GeometryError(MODULE, NON_FINITE_SKELETON_NODE);
    }
  }
  RoofAssembly assembly;
  for (const std::vector<std::int64_t>& entry : skeleton.faces) {
    std::vector<std::int64_t> ids = entry;
    // A closing repeat is removed before the count, so {4, 7, 4} has only two corners and is
    // refused.
    if (ids.size() > 1 && ids.front() == ids.back()) ids.pop_back();
    if (ids.size() < 3) throw GeometryError(MODULE, INVALID_SKELETON_FACE);
    std::vector<Point2> xy;
    std::vector<double> heights;
    for (std::int64_t id : ids) {
      if (id < 0 || id >= static_cast<std::int64_t>(skeleton.positions.size())) {
        throw GeometryError(MODULE, INVALID_SKELETON_FACE);
      }
      xy.push_back(skeleton.positions[id]);
      heights.push_back(skeleton.times[id]);
    }
    const Polygon face = Polygon::from_rings(xy);
    // The negated comparison also turns away an area that is NaN.
    if (!face.is_valid() || !(face.area() >= SKELETON_FACE_MIN_AREA)) {
      throw GeometryError(MODULE, INVALID_SKELETON_FACE);
    }
    const PlanarTriangulation tri = triangulate_polygon(xy, {});
    if (!(plane_residual(xy, heights) <= SKELETON_FACE_PLANARITY)) {
      throw GeometryError(MODULE, NONPLANAR_SKELETON_FACE);
    }
    // The triangulation is flat and carries no heights, so each of its vertices is traced back to
    // a face corner to recover one. A vertex that matches no corner has no known height and raises
    // an error.
    const std::vector<std::size_t> nearest = match_vertices(tri.vertices, xy);
    std::vector<Vec3> v;
    v.reserve(tri.vertices.size());
    for (std::size_t j = 0; j < tri.vertices.size(); ++j) {
      // A node's time becomes its rise above BASE, so nodes with time 0 lie level with the top of
      // the walls.
      v.push_back({tri.vertices[j][0], tri.vertices[j][1], BASE + heights[nearest[j]]});
    }
    assembly.add(v, to_faces(tri.triangles, false));
  }

  const double bottom = BASE - ROOF_SLAB_DEPTH;
  {
    // This triangulates the whole outline, holes included, so the bottom is open wherever the roof
    // is.
    const PlanarTriangulation tri = triangulate_polygon(outline);
    std::vector<Vec3> v;
    v.reserve(tri.vertices.size());
    for (const Point2& p : tri.vertices) v.push_back({p[0], p[1], bottom});
    assembly.add(v, to_faces(tri.triangles, true));
  }

  std::vector<Contour> rings{outline.exterior()};
  for (Contour& hole : outline.interiors()) rings.push_back(std::move(hole));
  for (const Contour& r : rings) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      const Point2& a = r[i];
      // The modulo joins the last point to the first. Should two successive points coincide, both
      // wall triangles collapse in the merge and are dropped below.
      const Point2& b = r[(i + 1) % r.size()];
      // The corners run a top, b top, b bottom, a bottom, and the two triangles share the diagonal
      // from a's top to b's bottom.
      assembly.add({{a[0], a[1], BASE}, {b[0], b[1], BASE}, {b[0], b[1], bottom}, {a[0], a[1], bottom}},
                   {{0, 1, 2}, {0, 2, 3}});
    }
  }

  // Until this merge no two pieces share a vertex, so the seams between roof, walls and bottom
  // would count as open edges.
  Mesh merged = merge_vertices(make_mesh(std::move(assembly.vertices), std::move(assembly.faces), false),
                               ROOF_MERGE_DIGITS);
  std::vector<bool> keep(merged.faces.size());
  for (std::size_t i = 0; i < merged.faces.size(); ++i) {
    const Face& f = merged.faces[i];
    // Merging can pull two corners of a narrow triangle into one vertex, leaving a face without
    // area, so only faces with three distinct indices are kept.
    keep[i] = f[0] != f[1] && f[1] != f[2] && f[2] != f[0];
  }
  const Mesh roof = fix_normals(select_faces(merged, keep));
  // Closure is tested after the collapsed faces are gone and before the conversion to a solid, so
  // a gap is reported with its own text.
  if (!is_watertight(roof)) throw GeometryError(MODULE, ROOF_NOT_CLOSED);
  Solid solid = solid_mesh(roof);

  SkeletonRoofStats stats;
  stats.boundary_roof_faces = static_cast<std::int64_t>(skeleton.faces.size());
  stats.skeleton_nodes = static_cast<std::int64_t>(skeleton.positions.size());
  return {std::move(solid), stats};
}

}  // namespace skeleton_roof_detail

std::pair<Solid, SkeletonRoofStats> skeleton_roof(const Polygon& poly) {
  // Ring 0 is the exterior and the holes follow; the calls below rely on that order.
  const Polygon cleaned = clean_boundary(poly).orient(1.0);
  std::vector<Contour> rings{cleaned.exterior()};
  for (Contour& hole : cleaned.interiors()) rings.push_back(std::move(hole));
  // Where rings touch at a point the slab's walls would share an edge and the roof could not be
  // a closed manifold.
  separate_touching_rings(rings);
  // The outline is rebuilt from the separated rings, not taken from cleaned, because the walls
  // must stand on the very points the skeleton starts from. Otherwise their top edges would miss
  // the roof faces at each moved vertex.
  const Polygon outline = Polygon::from_rings(rings[0], {rings.begin() + 1, rings.end()});
  const StraightSkeleton skeleton =
      interior_straight_skeleton(rings[0], {rings.begin() + 1, rings.end()});

  skeleton_roof_detail::SkeletonInput input;
  input.positions.reserve(skeleton.nodes.size());
  input.times.reserve(skeleton.nodes.size());
  // Nodes are copied in order, so the ids in each face's node list remain valid as indices into
  // both arrays.
  for (const SkeletonNode& n : skeleton.nodes) {
    input.positions.push_back(n.position);
    input.times.push_back(n.time);
  }
  input.faces.reserve(skeleton.faces.size());
  for (const SkeletonFace& f : skeleton.faces) input.faces.push_back(f.nodes);
  return skeleton_roof_detail::roof_from_skeleton(outline, input);
}

}  // namespace wexbay
