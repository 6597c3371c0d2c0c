#pragma once
// The project's own solid kernel: booleans of closed triangle surfaces on doubles.
//
// What the perturbation decides. The second operand B of a boolean is taken as moved by the
// infinitesimal vector (e, e^2, e^3), 0 < e << 1. Every predicate between the operands (a vertex
// against a face's plane, an edge against a triangle edge, a point against a face's shadow for
// the winding count) is the exact sign (filtered, with an exact rational fallback) of the moved
// configuration, read off the lowest power of e whose coefficient is not zero. In the moved
// configuration no vertex of one operand lies in a face plane of the other and no two edges
// meet, so the two surfaces cross only along segments whose ends are edge-face crossings, each
// decided once. Coplanar faces, touching edges and coincident vertices therefore resolve to one
// side, the same for every predicate: two cubes sharing a face are taken as overlapping by an
// infinitesimal slab or as apart by an infinitesimal gap, depending on the direction of the
// shift, never half of each.
//
// What a caller may rely on. For closed, consistently wound operands (no two faces of one
// operand crossing) the result is closed by vertex index and consistently wound by construction,
// with one fan of faces per vertex where the moved configuration is generic; its combinatorics
// follow from the signs alone, so rounding of the new points (computed in doubles) can tilt a
// face but never open the surface. With pred::set_exact_crossings, a crossing of an edge nearly
// parallel to the face's plane is placed at the double nearest the exact point, so that two
// crossings that are one point exactly are one point in doubles too. A face left with zero area by the perturbation (a sliver
// where faces coincided) is collapsed afterwards; positions are never moved by more than the
// rounding of the points that coincided. Output is the same bit for bit on every run and for
// every thread count. Inside means winding number at least one with respect to the operand.
//
// Not decided here: faces of one operand that cross each other are not cut against each other
// (a self-overlapping operand keeps its own crossings). Solid never passes one: it takes a
// closed, consistently wound surface whose faces cross by its winding number when it is read,
// cutting those faces against each other on exact constructions and keeping the boundary of
// what the surface winds around at least once (solid_winding.cpp). An
// operand face of zero area (corners on one line) has no side: no edge crosses it, its own
// edges cross the other operand as any edge does. The result is valid by index, not always by position: where the
// perturbation left two bodies an infinitesimal gap apart their faces coincide, and a cluster
// of coincident points whose collapse would pinch the surface keeps its zero-area faces.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::kernel {

enum class Op { Union, Difference, Intersection };

// Boolean of two closed, consistently wound surfaces (outward normals). Throws GeometryError
// for non-finite coordinates, and for open or inconsistently wound input where the operands
// meet (faces within the other's box); elsewhere they are taken as closed, as Solid's meshes and
// the kernel's own results are, and their faces are copied through untouched.
Mesh boolean(const Mesh& a, const Mesh& b, Op op);
// Where an output face comes from, for judging the result: a face kept as it was from a valid
// operand, away from the other operand, is as valid as the operand; one kept where the other
// operand came near it (an edge of one met the other's box) can only meet faces of the other
// operand kept near it, or made ones; faces the boolean made or cut, or the sliver collapse
// changed, can meet anything.
enum FaceMark : char { KEPT_A = 0, KEPT_B = 1, NEAR_A = 2, NEAR_B = 3, MADE = 4 };
// The same, with the mark of every output face in `marks`.
Mesh boolean(const Mesh& a, const Mesh& b, Op op, std::vector<char>& marks);

// Union of many surfaces: operands whose bounding boxes overlap or touch (transitively) form a
// group, united in a balanced tree of fixed shape; groups are concatenated without a boolean.
// `threads` (0: one per core) changes only how many unions run at once, never the result.
Mesh batch_union(const std::vector<Mesh>& parts, unsigned threads = 0);

// Keeps the points p with dot(p, normal) >= offset. A vertex within a few units in the last
// place of its coordinates from the plane counts as on it, and what lies on the plane counts as
// cut away: the cut closes with one cap, whose corners are the vertices on the plane and the
// crossings of edges, no two at one position. The result is closed and consistently wound by
// index whenever the input is; shells left with no volume are dropped.
Mesh trim_by_plane(const Mesh& a, const Vec3& normal, double offset);
// How an edge in the plane with kept faces on both sides is taken: as bounding nothing (a crease
// touching the plane from above), as the seam of two parts of the cap that touch along it (the
// plane along a concave crease; an edge of four faces then), or each by its own angle (seam
// where the crease is concave, nothing where it is convex).
enum class Creases { Touching, Apart, ByAngle };
// How the cap is triangulated: by constrained Delaunay where it has many points and that can be
// done, by ear clipping always, or by constrained Delaunay at any size where it can be done (ear
// clipping otherwise).
enum class CapTriangles { DelaunayWhenLarge, EarClipping, Delaunay };
// The same, with the mark of every output face in `marks` (FaceMark): KEPT_A for a face kept as
// it was, MADE for a face the cut changed and for the cap; creases in the plane as `creases`
// says, the cap triangulated as `caps` says.
Mesh trim_by_plane(const Mesh& a, const Vec3& normal, double offset, std::vector<char>& marks, Creases creases = Creases::Touching,
                   CapTriangles caps = CapTriangles::DelaunayWhenLarge);

// Fills the regions of made faces (marks MADE) that lie exactly in one plane and face one way
// again from their boundaries by constrained Delaunay triangulation, dropping the vertices
// inside them: the surface stays the same set of points, so a valid surface stays valid, but its
// faces come out compact where the perturbation's collapse left fans of slivers (operands on one
// floor). Other faces keep their places and marks; the new faces are MADE. Returns the number of
// regions filled. Throws GeometryError for a coordinate that is not finite or a face index out
// of range.
std::size_t refill_flat_regions(Mesh& mesh, std::vector<char>& marks);

// Connected bodies by vertex index (bodies touching at a point come apart), each with the
// cavities inside it, in order of their lowest face index.
std::vector<Mesh> decompose(const Mesh& a);

// Closed polylines of the section by z = const (as just above it), counter-clockwise around
// material seen from +z; {x, y} pairs.
std::vector<std::vector<std::array<double, 2>>> slice(const Mesh& a, double z);

// Drops the shells (components by vertex index) that enclose no volume: thinner on average than
// a few units in the last place of the coordinates, or than `thin` when that is given. With
// `marks` (one per face), the entries follow their faces. True when any was dropped.
bool drop_empty_shells(Mesh& mesh, std::vector<char>* marks = nullptr, double thin = 0);

// Volume, summed about the first vertex so that far offsets lose no digits.
double volume(const Mesh& a);

// Collapses edges no longer than `length` (and faces of zero area) where the surface stays
// closed and one fan per vertex; returns the number of collapses. With `flags` (one per face),
// the entries follow their faces, and every face a change gave other corners gets `changed`.
std::size_t collapse_degenerate(Mesh& mesh, double length, std::vector<char>* flags = nullptr, char changed = 1);

}  // namespace wexbay::kernel
