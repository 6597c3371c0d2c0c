#pragma once
// Roof solid over an outline's straight skeleton: every cleaned outline edge carries one planar
// 45-degree face rising from BASE, over a slab whose walls and bottom reach BASE - 0.05.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/geometry/straight_skeleton.hpp"

namespace wexbay {

struct SkeletonRoofStats {
  std::int64_t boundary_roof_faces = 0;  // skeleton faces, one per cleaned outline edge
  std::int64_t skeleton_nodes = 0;       // outline vertices plus event nodes

  nlohmann::ordered_json to_json() const;
};

inline constexpr double ROOF_SLAB_DEPTH = 0.05;
inline constexpr double SKELETON_FACE_PLANARITY = 1e-5;   // largest residual from a face's plane
inline constexpr double SKELETON_FACE_MIN_AREA = 1e-10;
inline constexpr double SKELETON_VERTEX_MATCH = 1e-8;

inline constexpr const char* INVALID_SKELETON_FACE =
    "Invalid straight-skeleton face; no automatic repair";
inline constexpr const char* NONPLANAR_SKELETON_FACE = "Nonplanar skeleton face";
inline constexpr const char* INSERTED_SKELETON_VERTEX = "Unexpected inserted skeleton face vertex";
inline constexpr const char* ROOF_NOT_CLOSED = "Boundary-plane roof is not closed";
inline constexpr const char* NON_FINITE_SKELETON_NODE = "Skeleton node is not finite";

// Cleans `poly` (clean_boundary), moves each vertex where its rings touch TOUCH_SHIFT out of the
// polygon, builds its straight skeleton and the closed roof solid.
// Every failure raises GeometryError with one of the texts above, the cleaning's text or
// "Manifold conversion: <status>".
std::pair<Solid, SkeletonRoofStats> skeleton_roof(const Polygon& poly);

// The mesh under assembly: pieces are appended without sharing vertices.
struct RoofAssembly {
  std::vector<Vec3> vertices;
  std::vector<Face> faces;
  // Appends `v` and `f`, shifting f's indices past the vertices already present. IndexError for
  // an index of `f` outside `v`.
  void add(const std::vector<Vec3>& v, const std::vector<Face>& f);
};

namespace skeleton_roof_detail {

// Node positions and times and the faces as node-id lists; a face may repeat its first id at
// its end. Lets a skeleton other than CGAL's be roofed.
struct SkeletonInput {
  std::vector<Point2> positions;
  std::vector<double> times;
  std::vector<std::vector<std::int64_t>> faces;
};

// Steps after the skeleton: roofs the given skeleton over the cleaned, oriented `outline`.
// GeometryError NON_FINITE_SKELETON_NODE or NON_FINITE_OUTLINE for NaN or infinite input.
std::pair<Solid, SkeletonRoofStats> roof_from_skeleton(const Polygon& outline,
                                                       const SkeletonInput& skeleton);

// Largest absolute residual of the least-squares plane through (xy, heights).
double plane_residual(const std::vector<Point2>& xy, const std::vector<double>& heights);

// For each point of `vv`, the index of the nearest of `xy` (first on ties); GeometryError
// INSERTED_SKELETON_VERTEX when one lies farther than SKELETON_VERTEX_MATCH.
std::vector<std::size_t> match_vertices(const std::vector<Point2>& vv,
                                        const std::vector<Point2>& xy);

}  // namespace skeleton_roof_detail
}  // namespace wexbay
