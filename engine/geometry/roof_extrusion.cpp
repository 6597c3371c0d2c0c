/*
 * Builds a closed roof solid from an outline. The rings are checked first, then their straight
 * skeleton is lifted into sloping faces and the floor triangulation is joined on through shared
 * vertex indices. Ring order is the common key: exterior first, then the holes, as both the
 * skeleton's outline nodes and the floor's vertices are addressed by it.
 */
#include "engine/geometry/roof_extrusion.hpp"

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/geometry/triangulate.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "roof_extrusion";

// Twice the signed area (positive counter-clockwise); the ring is checked for size and finiteness.
double doubled_area(const Ring2& ring) {
  // Checked before summing: two points always sum to zero, which the caller would report as a
  // wrong direction.
  if (ring.size() < 3) throw UserError(MODULE, "Every ring of the roof outline needs at least 3 points");
  double sum = 0.0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point2& a = ring[i];
    const Point2& b = ring[(i + 1) % ring.size()];
    // Testing only the edge's start is enough, since each point is the start of one edge.
    if (!(std::isfinite(a[0]) && std::isfinite(a[1])))
      throw UserError(MODULE, "The roof outline has a coordinate that is not finite");
    sum += a[0] * b[1] - b[0] * a[1];
  }
  return sum;
}

}  // namespace

RoofExtrusion extrude_roof(const Ring2& exterior, const std::vector<Ring2>& holes) {
  // Written as a negated comparison so that a zero area, or a NaN from overflowing products, is
  // refused too.
  if (!(doubled_area(exterior) > 0.0)) throw UserError(MODULE, "The outer ring must run counter-clockwise");
  for (const Ring2& hole : holes) {
    if (!(doubled_area(hole) < 0.0)) throw UserError(MODULE, "Every hole must run clockwise");
  }
  const StraightSkeleton skeleton = interior_straight_skeleton(exterior, holes);
  LiftedSkeleton lifted = lift_skeleton(skeleton, 0.0);

  // The skeleton may have been solved on a snapped copy; the outline keeps the caller's points.
  std::vector<const Ring2*> rings{&exterior};
  for (const Ring2& hole : holes) rings.push_back(&hole);
  // Maps a floor vertex index to its mesh vertex, so that roof and floor share the outline points.
  std::vector<std::int64_t> row;
  std::size_t edges = 0;
  for (std::size_t r = 0; r < rings.size(); ++r) {
    for (std::size_t i = 0; i < rings[r]->size(); ++i) {
      const Point2& p = (*rings[r])[i];
      const std::int64_t id = skeleton.outline_node(static_cast<int>(r), static_cast<int>(i));
      lifted.mesh.vertices[static_cast<std::size_t>(id)] = {p[0], p[1], 0.0};
      row.push_back(id);
    }
    edges += rings[r]->size();
  }

  // The floor faces down: its triangles are turned over.
  const PlanarTriangulation floor = triangulate_polygon(exterior, holes);
  // Vertices the triangulation added beyond the ring points have no skeleton node and get new mesh
  // rows at floor height.
  for (std::size_t k = row.size(); k < floor.vertices.size(); ++k) {
    row.push_back(static_cast<std::int64_t>(lifted.mesh.vertices.size()));
    lifted.mesh.vertices.push_back({floor.vertices[k][0], floor.vertices[k][1], 0.0});
  }
  for (const auto& t : floor.triangles) {
    lifted.mesh.faces.push_back({row[static_cast<std::size_t>(t[0])], row[static_cast<std::size_t>(t[2])],
                                 row[static_cast<std::size_t>(t[1])]});
  }
  RoofExtrusion out;
  // Each outline edge counts as one eave, added to the creases found between roof faces.
  out.crease_lines = lifted.creases.size() + edges;
  out.mesh = std::move(lifted.mesh);
  return out;
}

}  // namespace wexbay
