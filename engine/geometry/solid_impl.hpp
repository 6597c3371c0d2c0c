#pragma once
// Internal seam between the Solid translation units on CGAL's surface mesh: the body type and
// the helpers the operations share. Not for use outside engine/geometry.
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/geometry/solid.hpp"
#include "engine/geometry/solid_detail.hpp"

namespace wexbay {
namespace solid_impl {
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;
using SM = CGAL::Surface_mesh<Point>;
using VI = SM::Vertex_index;
using FI = SM::Face_index;
using HI = SM::Halfedge_index;
using solid_detail::BoolOp;
// Edges of a winding-number cut shorter than this (relative, about a float32 unit in the last
// place) are collapsed: a later float32 rounding would fold them.
constexpr double CUT_SLIVER = 1e-7;
}  // namespace solid_impl

struct Solid::Impl {
  solid_impl::SM sm;
  // Known to be free of crossing and zero-area faces (checked, or built by code that cannot
  // make them): the kernel takes only such operands.
  bool clean = false;

  Impl() = default;
  Impl(const Impl& other) : sm(other.sm), clean(other.clean), touching_(other.touching_.load()) {}
  Impl(Impl&& other) noexcept : sm(std::move(other.sm)), clean(other.clean), touching_(other.touching_.load()) {}
  Impl& operator=(const Impl& other) {
    sm = other.sm;
    clean = other.clean;
    touching_ = other.touching_.load();
    return *this;
  }
  Impl& operator=(Impl&& other) noexcept {
    sm = std::move(other.sm);
    clean = other.clean;
    touching_ = other.touching_.load();
    return *this;
  }
  // Two of its vertices share a position (bodies touching at a point or along an edge). The
  // kernel takes such an operand as it is (one vertex per fan); corefinement cannot. A finished
  // body finds it on first asking: it costs a pass over every vertex, and only simplify and the
  // CGAL path ask.
  bool touching() const;
  void set_touching(bool touching) { touching_ = touching ? 1 : 0; }
  // Found from the surface when first asked.
  void touching_unknown() { touching_ = -1; }
  bool touching_known() const { return touching_.load() >= 0; }

 private:
  mutable std::atomic<signed char> touching_{0};  // 0 no, 1 yes, -1 not yet found
};
using Body = Solid::Impl;

namespace solid_impl {

inline double dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 sub3(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 cross3(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Refuses coordinates that are not finite or lie beyond the range the predicates can take.
void check_range(const std::vector<Vec3>& pts);

// Surfaces (solid_surface.cpp).
// Pairs every directed edge with its reverse and builds the half-edge structure directly.
// With `split` an edge used by 2k faces is paired by the order of its faces around it, each
// face with its neighbour across the solid's interior, so bodies that touch along an edge come
// apart; otherwise such an edge is refused. Vertices whose faces form several fans are split
// into one vertex per fan either way; `fans_split`, when given, tells whether any was.
SolidStatus build_surface(const std::vector<Vec3>& pts, const std::vector<Face>& faces, bool split, SM& out, bool* fans_split = nullptr);
Mesh surface_to_mesh(const SM& sm);
// A closed soup (a rounded result): shells of bodies that touch share positions but are paired up.
SM surface_from_soup(const Mesh& soup);
CGAL::Bbox_3 bbox_of(const SM& sm);
bool boxes_overlap(const CGAL::Bbox_3& a, const CGAL::Bbox_3& b);
bool has_coincident_vertices(const SM& sm);
void append(SM& into, const SM& from);
// Finishes a body whose surface is final: sets the touching flag.
Body finish_body(SM&& sm, bool clean);
// Flips the long edge of each face of zero area; false when some face could not be mended so.
bool flip_degenerate_faces(SM& sm);
bool has_zero_area_face(const SM& sm);
// The nearest float32.
double to_float32(double x);

// Measures (solid.cpp).
// Six times the volume of the tetrahedron (o, p, q, r).
double tetra6(const Point& o, const Point& p, const Point& q, const Point& r);
double signed_volume(const SM& sm);
// Whether a closed surface bounds a solid: positive volume, and every cavity inside a body.
bool holds_body(const SM& sm);

// Booleans (solid_boolean.cpp).
// A closed soup of triangles (shells that touch share positions) as a body, mended where
// rounding folded features thinner than it (solid_round.cpp), else GeometryError. With `input`,
// a mesh read from a file, mended with the coarser reach its float32 points call for.
Body mended_body(const Mesh& soup, bool input = false);
Body run_boolean(const Body& a, const Body& b, BoolOp op);
// A boolean of two valid surfaces that no direction of the kernel's perturbation decides, cut on
// exact constructions by the winding number of both together (solid_winding.cpp) and read as a
// surface crossing itself is read. Nothing when that gives no valid solid of the cut's volume.
std::optional<Body> boolean_by_winding(const Mesh& a, const Mesh& b, BoolOp op);
// The kernel's boolean of two valid surfaces (solid_kernel.cpp), mended where only zero-area
// faces spoil it: the first result that passes the check by position goes to `accept`, which
// judges it by index and tells whether it took it. False when none was taken.
bool kernel_mesh_boolean(const Mesh& a, const Mesh& b, BoolOp op, const std::function<bool(Mesh&&)>& accept);
// The CGAL path (engine/geometry/reference), which a test or benchmark can select to measure the
// kernel against: each entry takes over the whole operation. Null in the application.
struct CgalPath {
  Body (*boolean)(const Body& a, const Body& b, BoolOp op);
  Body (*trim)(const Body& a, const Vec3& normal, double offset);
  // `a` mapped by the row-major 3x4 affine matrix, where the rounded map folded the surface.
  Body (*transform)(const Body& a, const std::array<double, 12>& affine);
};
void set_cgal_path(const CgalPath* path);
const CgalPath* cgal_path();
std::shared_ptr<const Solid::Impl> wrap(SM&& sm, bool clean = false);
std::shared_ptr<const Solid::Impl> wrap(Body&& body);

// Planar triangulation for extrusion and for merging coplanar patches (solid_section.cpp).
struct FaceInfo {
  int nesting = -1;
  bool inside() const { return nesting % 2 == 1; }
};
using Vb2 = CGAL::Triangulation_vertex_base_with_info_2<std::int64_t, K>;
using Fb2 = CGAL::Constrained_triangulation_face_base_2<K, CGAL::Triangulation_face_base_with_info_2<FaceInfo, K>>;
using Tds2 = CGAL::Triangulation_data_structure_2<Vb2, Fb2>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, Tds2, CGAL::Exact_predicates_tag>;
// Nesting levels by flood fill from the infinite face, crossing constrained edges only to go
// one level deeper; odd levels are inside.
void mark_nesting(CDT& cdt);

}  // namespace solid_impl
}  // namespace wexbay
