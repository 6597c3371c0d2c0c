#include "engine/geometry/skeleton_mesh.hpp"

#include "engine/geometry/triangulate.hpp"

namespace wexbay {

SkeletonExtrusion extrude_straight_skeleton(const Ring2& exterior, const std::vector<Ring2>& holes) {
  const StraightSkeleton skeleton = interior_straight_skeleton(exterior, holes);

  SkeletonExtrusion out;
  out.vertices.reserve(skeleton.nodes.size());
  for (const SkeletonNode& node : skeleton.nodes)
    out.vertices.push_back({node.position[0], node.position[1], node.time});

  // The adapter may have solved on a snapped copy of the rings; the outline rows are the caller's
  // own coordinates, so neighbouring builders meet them exactly.
  std::vector<const Ring2*> rings{&exterior};
  for (const Ring2& hole : holes) rings.push_back(&hole);
  for (std::size_t r = 0; r < rings.size(); ++r) {
    for (std::size_t i = 0; i < rings[r]->size(); ++i) {
      const Point2& p = (*rings[r])[i];
      out.vertices[static_cast<std::size_t>(skeleton.outline_node(static_cast<int>(r), static_cast<int>(i)))] =
          {p[0], p[1], 0.0};
    }
  }

  out.faces.reserve(skeleton.faces.size());
  for (const SkeletonFace& face : skeleton.faces) out.faces.push_back(face.nodes);
  out.roof_faces = out.faces.size();

  // The floor: one ring could not hold the holes, so it comes as triangles of the outline.
  const PlanarTriangulation floor = triangulate_polygon(exterior, holes);
  std::vector<std::int64_t> row(floor.vertices.size());
  {
    std::size_t k = 0;
    for (std::size_t r = 0; r < rings.size(); ++r)
      for (std::size_t i = 0; i < rings[r]->size(); ++i, ++k)
        row[k] = skeleton.outline_node(static_cast<int>(r), static_cast<int>(i));
    for (; k < floor.vertices.size(); ++k) {
      row[k] = static_cast<std::int64_t>(out.vertices.size());
      out.vertices.push_back({floor.vertices[k][0], floor.vertices[k][1], 0.0});
    }
  }
  for (const auto& t : floor.triangles)
    out.faces.push_back({row[static_cast<std::size_t>(t[0])], row[static_cast<std::size_t>(t[1])],
                         row[static_cast<std::size_t>(t[2])]});
  return out;
}

}  // namespace wexbay
