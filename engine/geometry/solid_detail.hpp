#pragma once
// Internal seam between the Solid translation units: plain meshes only, so that the kernel's code
// and the CGAL path of engine/geometry/reference need not see CGAL's surface mesh. Not for use
// outside engine/geometry.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::solid_detail {

enum class BoolOp { Union, Difference, Intersection };

// The validity check (solid_check.cpp), in two halves. Each returns an empty string when the
// mesh passes, else the first defect found.
// By index: finite coordinates, faces of three distinct existing vertices, every directed edge
// once and its reverse once (closed, consistently wound), one fan of faces per vertex.
std::string topology_defect(const Mesh& mesh);
// By position, on exact predicates: no zero-area face among `faces` (all when null) and none of
// them crossing any face of the mesh. Faces may meet only in the hull of the positions they
// share, whether or not they share the vertex index.
std::string geometry_defect(const Mesh& mesh, const std::vector<std::int64_t>* faces);
// geometry_defect on a result of the kernel's boolean of valid operands, by the marks of its
// faces (kernel::FaceMark): faces made by the boolean are judged against every face, faces kept
// near the other operand against those kept near it from the other one, the rest not at all.
std::string marked_geometry_defect(const Mesh& mesh, const std::vector<char>& marks);
// Every pair of faces that cross (as geometry_defect judges them), each as (lower, higher), sorted.
std::vector<std::pair<std::int64_t, std::int64_t>> crossing_face_pairs(const Mesh& mesh);
// The surface a closed, consistently wound mesh whose faces cross (in `pairs`, as
// crossing_face_pairs gives them) winds around at least once (solid_winding.cpp): those faces
// cut against each other on exact constructions, the pieces kept where the winding number is
// zero in front and at least one behind, new points rounded to doubles. Faces with two corners at
// one position are left out. False when no faces cross, another face has zero area, or a ray
// cannot be cast cleanly; the result is closed by position
// but still to be judged by the validity check.
// With `threshold` t the boundary of where it winds t times or more.
bool winding_surface(const Mesh& mesh, const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs, Mesh& out, int threshold = 1);
// A boolean of two valid surfaces by the winding number of the two together (the second
// reversed for a difference; an intersection where it winds twice), cut as winding_surface
// cuts, with the crumbs of no volume and the slivers the cut leaves (thinner than `sliver`)
// dropped or collapsed: for what the kernel cannot decide under its perturbation. False where
// the surfaces do not meet or the cut cannot be made; the result is still to be judged.
bool winding_boolean(const Mesh& a, const Mesh& b, BoolOp op, double sliver, Mesh& out);
// Drops the closed pieces of a closed surface that hang on edges of more than two faces (joined
// by position) and are thinner than `thin` on average: slabs, fins and cavities that a rounding
// far out flattens onto the body they touch. Each piece is closed by itself, so the rest stays
// closed. True when any was dropped.
bool drop_flat_pieces(Mesh& mesh, double thin);
// How many booleans (and trims, as intersections) were cut so, since the process began.
std::uint64_t winding_boolean_count();
// For a surface standing far from the origin (by many times its extent along some axis): the
// shift that moves it next to the origin with every coordinate's difference exact (per axis its
// least or greatest coordinate, or 0 where the axis stays). False when no axis moves.
bool local_frame_shift(const Mesh& mesh, Vec3& shift);
// How deep the crossing faces of `pairs` reach through each other: over the pairs, the larger
// of the two distances by which one face's corners reach beyond the other's plane on its lesser
// side. Zero for coplanar overlaps.
double crossing_depth(const Mesh& mesh, const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs);
// The pair test of geometry_defect: whether two triangles meet anywhere but in the hull of the
// positions they share.
bool triangles_cross(const std::array<Vec3, 3>& a, const std::array<Vec3, 3>& b);

// The boolean on the project's kernel (solid_kernel.cpp) for valid operands, under the fixed
// list of perturbation directions: a result that passes the validity check by position (on the
// faces the boolean can have spoiled) goes to `accept`, which judges it by index. One whose only
// defect is faces of no area goes to `mend` with the marks of its faces (kernel::FaceMark),
// which then only merges coincident points. When no direction gave a body, the first such
// result, else the first closed one left with other defects, goes to `mend` without marks,
// which tries every way. Each returns whether it made a body; false when none did: the caller
// takes another path.
bool kernel_boolean(const Mesh& a, const Mesh& b, BoolOp op, const std::function<bool(Mesh&&)>& accept,
                    const std::function<bool(Mesh&&, std::vector<char>&&)>& mend);
// The same boolean under the first direction alone, with the marks of its faces
// (kernel::FaceMark), judged only by what is cheap and sure: false when the kernel refused it or
// a face it made has zero area. Faces crossing are not looked for, so the result is valid by
// index but not known valid by position: for a caller that judges the crossings later (a batch
// union's root) and takes the careful way when that fails. The operands are taken as checked
// (finite, indices in range: a body's mesh or such a result); one known to hold no face of zero
// area (`*_flat_free`) is not scanned for one.
bool kernel_boolean_unjudged(const Mesh& a, const Mesh& b, BoolOp op, Mesh& out, std::vector<char>& marks, bool a_flat_free = false,
                             bool b_flat_free = false);
// Where a body touches a face of another part in one point (a corner inside the face, in its
// plane), the face split there into three triangles about a new corner at that place, so that
// the parts meet only where they share a position; new faces marked made (kernel::FaceMark).
// False when no face holds a corner of a face it crosses in its interior.
bool split_at_touching_points(Mesh& mesh, std::vector<char>& marks);
// The validity check on a result of the kernel's boolean of valid operands: by index on the
// whole mesh (with `topology`), by position only on the faces the boolean can have spoiled.
std::string kernel_result_defect(const Mesh& a, const Mesh& b, BoolOp op, const Mesh& res, bool topology = true);
// Whether the Solid's booleans, trims and maps run on the kernel (always in the application).
// Off only where a test or benchmark selected the CGAL path (set_kernel_booleans of
// engine/geometry/reference/cgal_path.hpp) to measure the kernel against it. Process-wide.
bool kernel_booleans();
// Booleans tried on the kernel, those that passed and those passed after mending, since the
// process began (the rest took the CGAL path).
std::array<std::uint64_t, 3> kernel_boolean_counts();
// What the kernel could not decide, counted since the process began: booleans it refused (no
// direction gave a result that passes the check), booleans with an operand not known to be
// valid (the kernel is not tried), trims by a plane, and (Exact) maps whose rounding folded the
// surface beyond mending. In the application each is a GeometryError; where a test or benchmark
// selected the CGAL path, these count its uses, Exact every entry into its exact path (Nef). With
// the environment variable WEXBAY_LOG_CGAL set, each is also written to stderr with the sizes of
// the operands, to find which cases they are.
enum class CgalUse { KernelRefused, NotClean, Trim, Exact, Count };
void note_cgal_use(CgalUse use, std::size_t faces_a, std::size_t faces_b);
std::array<std::uint64_t, static_cast<std::size_t>(CgalUse::Count)> cgal_use_counts();

// The convex hull of `points` as a closed mesh wound outwards, the same for every order of the
// points and on every call: each facet split by halving its corner list from its least corner,
// points on a facet's sides or inside it left out (solid_hull.cpp). Empty when the points span
// no volume. A slab's corners with an apex above them skip CGAL's hull unless `known_forms` is
// false (the same mesh either way; tests compare the two).
Mesh convex_hull_mesh(const std::vector<Vec3>& points, bool known_forms = true);

}  // namespace wexbay::solid_detail
