#pragma once
// Mesh operations whose rules match the reference mesh library (trimesh) exactly: vertex merge
// keys, face order, adjacency order, winding repair. All functions are pure; none changes its
// argument. Face indices outside [0, vertex count) raise IndexError.
#include <cstdint>
#include <vector>

#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh.hpp"

namespace wexbay {

// Decimal digits of the vertex merge done by processing on construction (keys rint(x * 1e8)).
inline constexpr int MERGE_DIGITS = 8;

// ---- construction -------------------------------------------------------------------------

// With `process`, vertices whose rint(x * 10^8) keys agree on all three axes merge into the first
// of them (-0.0 equals 0.0), vertices no face uses are dropped, survivors keep their input order;
// faces stay as they are (renumbered), even when they become degenerate or duplicated. A mesh
// with no faces keeps its (merged) vertices. Without `process` the arrays are taken as given.
Mesh make_mesh(std::vector<Vec3> vertices, std::vector<Face> faces, bool process = true);

// Vertex merge with keys rint(x * 10^digits); only vertices used by a face take part (all of them
// when there is no face). The first vertex of each key survives with its own coordinates.
Mesh merge_vertices(const Mesh& mesh, int digits = MERGE_DIGITS);

// Drops the vertices no face uses; the rest keep their order.
Mesh remove_unreferenced_vertices(const Mesh& mesh);

// Keeps the faces where mask is true, in order; vertices are left alone.
Mesh select_faces(const Mesh& mesh, const std::vector<bool>& mask);

// True for the first face of every sorted vertex triple (a face and its reversal are duplicates).
std::vector<bool> unique_faces(const std::vector<Face>& faces);
Mesh remove_duplicate_faces(const Mesh& mesh);

// True for faces whose heights over the edges v0-v1 and v0-v2 (2 * area / edge length) both
// exceed `height`, each of those edges being longer than 1e-8 (trimesh's rule).
std::vector<bool> nondegenerate_faces(const Mesh& mesh, double height = 1e-8);
Mesh remove_degenerate_faces(const Mesh& mesh, double height = 1e-8);

// ---- topology -----------------------------------------------------------------------------

// Every face side (i, j), (j, k), (k, i), face-major, and the same sides with ascending indices.
std::vector<Edge> mesh_edges(const std::vector<Face>& faces);
std::vector<Edge> mesh_edges_sorted(const std::vector<Face>& faces);

// Every undirected edge is used by exactly two face sides (false for a mesh without faces).
bool is_watertight(const Mesh& mesh);
// The two sides on every edge used exactly twice run in opposite directions (false without faces).
bool is_winding_consistent(const Mesh& mesh);

// Both tests above from one sort of the face sides.
struct EdgeTests {
  bool watertight = false;
  bool winding_consistent = false;
};
EdgeTests edge_tests(const Mesh& mesh);

// One pair per undirected edge used by exactly two face sides of different faces; the pair holds
// the lower face index first. Pairs are ordered by the shared edge's higher vertex index, then its
// lower one, both ascending. `edges[i]` is the shared edge of `pairs[i]` (lower index first).
struct FaceAdjacency {
  std::vector<std::array<std::int64_t, 2>> pairs;
  std::vector<Edge> edges;
};
FaceAdjacency face_adjacency(const std::vector<Face>& faces);

// Connected groups of faces over face adjacency (so bodies touching along an edge used four times,
// or at a vertex, are separate). Every face is in one group, isolated faces alone; groups are
// ordered by their lowest face, faces within a group ascending.
std::vector<std::vector<std::int64_t>> face_components(const Mesh& mesh);
// One unprocessed submesh per face component (the reference's split, all components kept).
std::vector<Mesh> split_bodies(const Mesh& mesh);
// The reference library's body count: groups of vertices joined by face edges, a vertex that no
// face uses counting as a group of its own. Two solids sharing an edge or a vertex are one body
// here, though face_components parts them.
std::size_t body_count(const Mesh& mesh);

// ---- winding ------------------------------------------------------------------------------

// Every face reversed: (a, b, c) becomes (c, b, a).
Mesh inverted(const Mesh& mesh);
// Breadth-first walk over face adjacency per component; a face whose shared edge runs the same
// way as its parent's is reversed. A consistently wound mesh is returned unchanged.
Mesh fix_winding(const Mesh& mesh);
// Turns the mesh inside out when its volume is negative; with `multibody`, each connected group
// of adjacent faces separately (faces without any adjacent face are left as they are).
Mesh fix_inversion(const Mesh& mesh, bool multibody = false);
// fix_winding, then fix_inversion: the reference library's normal repair.
Mesh fix_normals(const Mesh& mesh, bool multibody = false);

// ---- measures -----------------------------------------------------------------------------

// Unit normals (v1 - v0) x (v2 - v0); zero for faces whose cross product is not above 1e-13.
std::vector<Vec3> face_normals(const Mesh& mesh);
std::vector<double> face_areas(const Mesh& mesh);
double surface_area(const Mesh& mesh);
// Corner angles of every face; all three are zero when any is below 1e-8 (a degenerate face).
std::vector<Vec3> face_angles(const Mesh& mesh);
// Sum of unit face normals weighted by the corner angle, scaled to unit length (zero if unused).
std::vector<Vec3> vertex_normals(const Mesh& mesh);
// Sum over faces of a . (b x c) / 6; defined for any mesh, closed or not.
double signed_volume(const Mesh& mesh);
// Axis-aligned bounds {min, max} of the vertices; throws on a mesh without vertices.
std::array<Vec3, 2> mesh_bounds(const Mesh& mesh);

// ---- assembly and transforms --------------------------------------------------------------

// The given faces in the given order, with the vertices they use in ascending original index.
Mesh submesh(const Mesh& mesh, const std::vector<std::int64_t>& face_indices);
// Vertices and faces appended in order, indices offset; no merge.
Mesh concatenate(const std::vector<Mesh>& meshes);
Mesh concatenate(const Mesh& a, const Mesh& b);

Vec3 transform_point(const Matrix4& matrix, const Vec3& point);
// Applies a rigid (or any affine) transform; a negative determinant reverses every face so that
// the normals keep pointing outward.
Mesh transformed(const Mesh& mesh, const Matrix4& matrix);
Mesh translated(const Mesh& mesh, const Vec3& offset);

// ---- plane sections -----------------------------------------------------------------------

using Segment3 = std::array<Vec3, 2>;

// One segment per face the plane crosses, in the reference library's order: first the faces with
// vertices strictly on both sides, then those with one vertex on the plane and the other two on
// opposite sides, then those with exactly one edge in the plane; each group in face order.
// A vertex within 1e-8 of the plane counts as on it; faces lying in the plane give nothing.
struct PlaneSection {
  std::vector<Segment3> segments;
  std::vector<std::int64_t> faces;  // the face of each segment
};
PlaneSection section_segments(const Mesh& mesh, const Vec3& plane_origin, const Vec3& plane_normal);

// Chains segments into polylines by ends whose rint(x * 10^digits) keys agree. A closed loop
// repeats no point (its last point joins its first). Chains run in the order of their first
// segment; branching ends are cut into separate open polylines.
struct SectionPath {
  std::vector<Vec3> points;
  bool closed = false;
};
std::vector<SectionPath> section_paths(const std::vector<Segment3>& segments,
                                       int digits = MERGE_DIGITS);

// ---- building blocks ----------------------------------------------------------------------

// Stable ascending order of 64-bit keys (LSD radix sort), as indices into `keys`.
std::vector<std::uint32_t> radix_order(const std::vector<std::uint64_t>& keys);

// Throws IndexError unless every face index lies in [0, vertex_count) and vertex_count < 2^32.
void check_faces(const std::vector<Face>& faces, std::size_t vertex_count);

}  // namespace wexbay
