#pragma once
// Parts of the validity check (solid_check.cpp) that need no CGAL: the pair test of faces lying in
// a plane of constant coordinate, and the pairing of faces by the cells their shadows cover.
#include <cstdint>
#include <vector>

#include "engine/geometry/kernel/halfedge_mesh.hpp"
#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/mesh.hpp"

namespace wexbay::solid_detail {

// The positions faces p and q share: p[pi[k]] is q[qi[k]] for k < the count returned. P: the
// mesh's Vec3 or CGAL's point.
template <class P>
int shared_positions(const P* const* p, const P* const* q, int* pi, int* qi) {
  int shared = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (*p[i] == *q[j]) {
        pi[shared] = i;
        qi[shared] = j;
        ++shared;
      }
  return shared;
}

// Whether triangles p and q (three corners each) meet anywhere but in the hull of the positions
// they share, decided where one of them lies in a plane x_k = c and the other has no corner on
// the far side of that plane (then everything they share lies in the plane): 1 cross, 0 apart.
// -1 when neither is so, or a triangle is degenerate: the general test decides.
int flat_faces_cross(const Vec3* const* p, const Vec3* const* q);
// The same where both stand upright along a coordinate axis (shadows along it are segments) and
// the shadows are not parallel, meeting at an end of each: then the faces meet only on the line
// along the axis through that point, where their corners on it span two intervals.
int line_faces_cross(const Vec3* const* p, const Vec3* const* q);
// Whether triangles p and q, sharing no position or the one p[pi[0]] == q[qi[0]] (`shared` of
// them, from shared_positions), are proven to meet at most there by a plane along an edge of
// each with p on one side and q on the other (solid_check_apart.cpp). False means unknown.
bool apart_by_edge_planes(const Vec3* const* p, const Vec3* const* q, int shared, const int* pi, const int* qi);

// Whether the faces on a vertex, as one fan, are proven to meet one another only at it and along
// the edges they share (solid_check_fan.cpp), so that no pair of them needs a test; each vertex
// judged when first asked, since most pairs of neighbours are settled more cheaply by their
// planes. With `listed` faces (all when null), only their vertices are judged (others: false).
struct FanCorner {
  std::int64_t a, b;  // a face's other corners, in its winding order after the vertex
  int at;             // the vertex's place among the face's corners
};
// A face on a vertex as the fans' table holds it, so that judging a fan reads no faces.
struct FanEntry {
  std::uint32_t a, b, at;
};
class FanCache {
public:
  FanCache(const Mesh& m, const std::vector<std::int64_t>* listed);
  ~FanCache();
  FanCache(const FanCache&) = delete;
  FanCache& operator=(const FanCache&) = delete;
  bool settled(std::int64_t v);
  // Whether v has been judged already and found settled.
  bool known_settled(std::int64_t v) const { return built_ && state_[static_cast<std::size_t>(v)] == 1; }

private:
  void build();
  const Mesh& m_;
  const std::vector<std::int64_t>* listed_;
  bool built_ = false;
  std::vector<char> state_;  // per vertex: 0 not yet judged, 1 settled, 2 not
  std::vector<std::uint32_t> start_;
  std::vector<FanEntry> items_;
  std::vector<FanCorner> fan_;
  std::vector<kernel::pred::Minors> planes_;  // per face of the fan
};
// FanCache's answer for every vertex.
std::vector<char> settled_fans(const Mesh& m);

// Regions of the faces `listed` (all when null) that lie in one plane of constant coordinate and
// face one way in it, proven to meet one another only where they share positions
// (solid_check_region.cpp): per face of the mesh the number of its region, 0 for none; empty when
// no region is proven. Pairs of faces with one number need no test.
std::vector<std::uint32_t> settled_regions(const Mesh& m, const std::vector<std::int64_t>* listed);

// Faces of a mesh in the cells of a uniform grid over the two axes along which they spread
// most: each face is entered into every cell its shadow on those axes may touch (a superset, by
// a margin far above the rounding of the computation), so two faces that share a point share a
// cell. A long sliver across the mesh enters the cells along it, not those of its whole box.
class FaceGrid {
public:
  // The faces `listed` (all when null) and, with a list, every other face whose box meets theirs.
  // With `regions` (settled_regions), faces of one region are never offered for each other.
  FaceGrid(const Mesh& m, const std::vector<std::int64_t>* listed, const std::vector<std::uint32_t>* regions = nullptr);
  ~FaceGrid();
  FaceGrid(const FaceGrid&) = delete;
  FaceGrid& operator=(const FaceGrid&) = delete;
  // False when the shadows crowd a few cells (many faces around one point, or faces seen
  // edge-on across the grid): pairing by cells would then be slower than by boxes.
  bool ok() const { return ok_; }
  // The faces j whose shadow shares a cell with that of listed face i and whose box meets its box,
  // each once, in no particular order: every face not listed, and of the listed ones those for
  // which i is the first of the two in the grid's order (each pair of listed faces comes once).
  void candidates(std::int64_t i, std::vector<std::int64_t>& out);
  const kernel::Box& box(std::int64_t i) const { return boxes_[static_cast<std::size_t>(i)]; }

private:
  // Calls visit(first, last) for each row of cells the shadow of face f may touch, the cells
  // first..last of the row (numbered across the rows).
  template <class Visit>
  void cells_of(std::size_t f, Visit&& visit) const;
  const Mesh& m_;
  const std::vector<std::uint32_t>* region_ = nullptr;
  bool ok_ = false;
  int a0_ = 0, a1_ = 1;
  double lo0_ = 0, lo1_ = 0, inv_ = 1, step_ = 1, margin_ = 0;
  long n0_ = 1, n1_ = 1;
  std::vector<kernel::Box> boxes_;
  // A height's level, floor((z - zlo_) * zinv_) clamped to the levels: monotone in z.
  std::uint32_t level(double z) const {
    const double s = (z - zlo_) * zinv_;
    return !(s >= 0) ? 0u : s >= static_cast<double>(zlevels_) ? static_cast<std::uint32_t>(zlevels_ - 1) : static_cast<std::uint32_t>(s);
  }
  double zlo_ = 0, zinv_ = 0;
  long zlevels_ = 1;
  std::vector<std::uint32_t> start_, items_;  // per cell its faces, items_[start_[c], start_[c + 1])
  // Per face the query that met it last and the level where its box starts, side by side: a run
  // reads both for each face it meets.
  struct Slot {
    std::uint32_t stamp, low;
  };
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> level_hi_;  // per face the level where its box ends
  std::vector<std::uint32_t> cell_list_;           // the cells of each face entered, in turn
  std::vector<std::uint32_t> first_cell_, ends_;  // per face its entries in `cell_list_`
  std::vector<std::uint32_t> pos_;                // per entry the face's place in items_
  std::vector<std::uint32_t> split_;              // per cell how many of its faces are not listed
  std::vector<std::uint32_t> hits_;  // candidates' scratch
};

}  // namespace wexbay::solid_detail
