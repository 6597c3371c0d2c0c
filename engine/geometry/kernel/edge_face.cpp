// Edge-face crossings and winding numbers, every sign under the kernel's perturbation.
#include <gmpxx.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/base/errors.hpp"
#include "engine/geometry/kernel/boolean_detail.hpp"
#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/kernel/scratch.hpp"

namespace wexbay::kernel::detail {
namespace {

double signed_volume(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  const double bx = b[0] - a[0], by = b[1] - a[1], bz = b[2] - a[2];
  const double cx = c[0] - a[0], cy = c[1] - a[1], cz = c[2] - a[2];
  const double dx = d[0] - a[0], dy = d[1] - a[1], dz = d[2] - a[2];
  return bx * (cy * dz - cz * dy) - by * (cx * dz - cz * dx) + bz * (cx * dy - cy * dx);
}

// Whether signed_volume(a, b, c, d) is within a few units in its last place of the exact value
// (Shewchuk's bound of the orientation's error, against the permanent).
bool volume_accurate(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, double v) {
  const double bx = b[0] - a[0], by = b[1] - a[1], bz = b[2] - a[2];
  const double cx = c[0] - a[0], cy = c[1] - a[1], cz = c[2] - a[2];
  const double dx = d[0] - a[0], dy = d[1] - a[1], dz = d[2] - a[2];
  const double perm = std::fabs(bx) * (std::fabs(cy * dz) + std::fabs(cz * dy)) + std::fabs(by) * (std::fabs(cx * dz) + std::fabs(cz * dx)) +
                      std::fabs(bz) * (std::fabs(cx * dy) + std::fabs(cy * dx));
  return perm <= 32 * std::fabs(v);
}

mpq_class exact_volume(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  mpq_class u[3][3];
  for (int k = 0; k < 3; ++k) {
    u[0][k] = mpq_class(b[k]) - mpq_class(a[k]);
    u[1][k] = mpq_class(c[k]) - mpq_class(a[k]);
    u[2][k] = mpq_class(d[k]) - mpq_class(a[k]);
  }
  return u[0][0] * (u[1][1] * u[2][2] - u[1][2] * u[2][1]) - u[0][1] * (u[1][0] * u[2][2] - u[1][2] * u[2][0]) +
         u[0][2] * (u[1][0] * u[2][1] - u[1][1] * u[2][0]);
}

double nearest(const mpq_class& q, mpfr_t r) {
  mpfr_set_q(r, q.get_mpq_t(), MPFR_RNDN);
  return mpfr_get_d(r, MPFR_RNDN);
}

// The crossing of the segment p0 p1 with the plane of t, for an edge nearly parallel to that
// plane, where the doubles lose the position along the edge: each coordinate the double nearest
// the exact crossing, and its parameter the double nearest the exact one. Two crossings that are
// one point exactly (the edge of one operand through a face of the other, and an edge of the
// other nearly along it through a face beside the first edge) then are one point in doubles too,
// which the collapse of coincident points merges.
double exact_crossing(const Vec3& t0, const Vec3& t1, const Vec3& t2, const Vec3& p0, const Vec3& p1, Vec3& at) {
  const mpq_class v0 = exact_volume(t0, t1, t2, p0), v1 = exact_volume(t0, t1, t2, p1);
  const mpq_class t = v0 / (v0 - v1);
  mpfr_t r;
  mpfr_init2(r, 53);
  for (int k = 0; k < 3; ++k) at[k] = nearest(mpq_class(p0[k]) + t * (mpq_class(p1[k]) - mpq_class(p0[k])), r);
  const double tt = nearest(t, r);
  mpfr_clear(r);
  return tt;
}

}  // namespace

FaceSet::FaceSet(const HalfedgeMesh& m, const Box& reach, const Box& all)
    : m_(&m), all_(all), inside_(borrow_vector<int>()), boxes_(borrow_vector<Box>()), planes_(borrow_vector<Plane>()),
      diagonals_(borrow_vector<std::array<double, 4>>()), ready_(borrow_vector<char>()) {
  const int nf = static_cast<int>(m.tri.size());
  bool some = nf > 0;
  for (int k = 0; k < 3; ++k) {
    region_.lo[k] = std::max(all_.lo[k], reach.lo[k]);
    region_.hi[k] = std::min(all_.hi[k], reach.hi[k]);
    some = some && region_.lo[k] <= region_.hi[k];
  }
  // Faces within the region, by their boxes clipped to it.
  if (some) {
    for (int f = 0; f < nf; ++f) {
      const Box b = tri_box(m, f);
      if (!b.overlaps(region_)) continue;
      inside_.push_back(f);
      boxes_.push_back(b);
      double s = 0;
      for (int k = 0; k < 3; ++k) s = std::max(s, std::min(b.hi[k], region_.hi[k]) - std::max(b.lo[k], region_.lo[k]));
      size_ += s;
    }
  }
  const std::size_t n = inside_.size();
  if (n == 0) {
    region_ = Box();  // nothing an edge can meet
    return;
  }
  // Planes are made at a face's first pair: many faces within the region meet no face at all.
  planes_.resize(n);
  diagonals_.resize(n);
  ready_.assign(n, 0);
}

void FaceSet::make_plane(int place) const {
  ready_[place] = 1;
  const Tri& t = m_->tri[inside_[place]];
  Plane& pl = planes_[place];
  pl.t0 = m_->pos[t[0]];
  pl.t1 = m_->pos[t[1]];
  pl.t2 = m_->pos[t[2]];
  pl.axis = -1;
  for (int k = 0; k < 3 && pl.axis < 0; ++k)
    if (pl.t0[k] == pl.t1[k] && pl.t1[k] == pl.t2[k]) pl.axis = k;
  if (pl.axis >= 0) {
    pl.turn = pred::cross_sign(pl.t0, pl.t1, pl.t0, pl.t2, (pl.axis + 1) % 3, (pl.axis + 2) % 3);
  } else {
    pl.turn = 0;
    pl.minors = pred::minors(pred::difference(pl.t1, pl.t0), pred::difference(pl.t2, pl.t0));
  }
  const double s[3] = {pl.t0[0] + pl.t0[1], pl.t1[0] + pl.t1[1], pl.t2[0] + pl.t2[1]};
  const double d[3] = {pl.t0[0] - pl.t0[1], pl.t1[0] - pl.t1[1], pl.t2[0] - pl.t2[1]};
  diagonals_[place] = {std::min({s[0], s[1], s[2]}), std::max({s[0], s[1], s[2]}), std::min({d[0], d[1], d[2]}), std::max({d[0], d[1], d[2]})};
}

FaceSet::~FaceSet() { hand_back_all(inside_, boxes_, planes_, diagonals_, ready_, cell_start_, cell_faces_, occupied_, stamp_); }

void FaceSet::build_grid() const {
  grid_ = true;
  const std::size_t n = inside_.size();
  if (n == 0) return;
  stamp_ = borrow_vector<int>();
  cell_start_ = borrow_vector<int>();
  cell_faces_ = borrow_vector<int>();
  occupied_ = borrow_vector<std::uint64_t>();
  stamp_.assign(n, -1);
  // Cells half as wide as a face on average, but no more of them than a few per face; where
  // faces span many cells (long thin ones), coarser until each lies in a few on average.
  Vec3 ext;
  for (int k = 0; k < 3; ++k) ext[k] = region_.hi[k] - region_.lo[k];
  double h = 0.5 * size_ / static_cast<double>(n);
  if (!(h > 0)) h = std::max({ext[0], ext[1], ext[2]}) / std::cbrt(static_cast<double>(n));
  std::array<int, 3> lo, hi;
  // Each face's cells as the count found them, for the fill.
  Scratch<std::array<int, 6>> ranges_storage;
  std::vector<std::array<int, 6>>& ranges = *ranges_storage;
  ranges.resize(n);
  std::size_t total = 1;
  for (;;) {
    total = 1;
    for (int k = 0; k < 3; ++k) {
      const double c = h > 0 && std::isfinite(ext[k]) ? std::floor(ext[k] / h) + 1 : 1;
      cells_[k] = c < 1 ? 1 : c > (1 << 20) ? (1 << 20) : static_cast<int>(c);
      inv_[k] = ext[k] > 0 && std::isfinite(ext[k]) ? cells_[k] / ext[k] : 0.0;
      total *= static_cast<std::size_t>(cells_[k]);
    }
    if (total > 4 * n + 64) {
      h *= 1.25;
      continue;
    }
    // Counted per cell as long as the entries stay within bounds (else coarser at once).
    cell_start_.assign(total + 1, 0);
    const std::size_t most = total > 1 ? 8 * n + 64 : SIZE_MAX;
    std::size_t entries = 0;
    for (std::size_t i = 0; i < n && entries <= most; ++i) {
      cell_range(boxes_[i], lo, hi);
      ranges[i] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
      entries += static_cast<std::size_t>(hi[0] - lo[0] + 1) * static_cast<std::size_t>(hi[1] - lo[1] + 1) * static_cast<std::size_t>(hi[2] - lo[2] + 1);
      if (entries <= most)
        for (int z = lo[2]; z <= hi[2]; ++z)
          for (int y = lo[1]; y <= hi[1]; ++y) {
            const std::size_t row = (static_cast<std::size_t>(z) * cells_[1] + y) * cells_[0];
            for (int x = lo[0]; x <= hi[0]; ++x) ++cell_start_[row + x + 1];
          }
    }
    if (entries > most) {
      h *= 1.4;
      continue;
    }
    break;
  }
  occupied_.assign(total / 64 + 1, 0);
  for (std::size_t c = 0; c < total; ++c) {
    if (cell_start_[c + 1]) occupied_[c / 64] |= std::uint64_t{1} << (c % 64);
    cell_start_[c + 1] += cell_start_[c];
  }
  cell_faces_.resize(cell_start_[total]);
  Scratch<int> fill_storage;
  std::vector<int>& fill = *fill_storage;
  fill.assign(cell_start_.begin(), cell_start_.end() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::array<int, 6>& r = ranges[i];
    for (int z = r[2]; z <= r[5]; ++z)
      for (int y = r[1]; y <= r[4]; ++y) {
        const std::size_t row = (static_cast<std::size_t>(z) * cells_[1] + y) * cells_[0];
        for (int x = r[0]; x <= r[3]; ++x) cell_faces_[fill[row + x]++] = static_cast<int>(i);
      }
  }
}

// Cells of q clipped to the region; false when it misses the region. The map from a coordinate
// to its cell is monotone, so boxes that meet (touching included) share a cell.
bool FaceSet::cell_range(const Box& q, std::array<int, 3>& lo, std::array<int, 3>& hi) const {
  for (int k = 0; k < 3; ++k) {
    const double a = std::max(q.lo[k], region_.lo[k]), b = std::min(q.hi[k], region_.hi[k]);
    if (!(a <= b)) return false;
    const double ta = inv_[k] > 0 ? (a - region_.lo[k]) * inv_[k] : 0, tb = inv_[k] > 0 ? (b - region_.lo[k]) * inv_[k] : 0;
    lo[k] = ta < cells_[k] ? static_cast<int>(ta) : cells_[k] - 1;
    hi[k] = tb < cells_[k] ? static_cast<int>(tb) : cells_[k] - 1;
  }
  return true;
}

int FaceSet::faces_meeting(const Box& q, std::vector<int>& out) const {
  if (!grid_) build_grid();
  std::array<int, 3> lo, hi;
  if (cell_start_.empty() || !cell_range(q, lo, hi)) return 0;
  // Room for every place, so that the loop below stores through a plain pointer.
  if (out.size() < inside_.size()) out.resize(inside_.size());
  int* const found = out.data();
  int count = 0;
  const int id = query_id_++;
  const int* const faces = cell_faces_.data();
  const int* const start = cell_start_.data();
  const std::uint64_t* const occupied = occupied_.data();
  int* const stamp = stamp_.data();
  const Box* const boxes = boxes_.data();
  const Box b = q;
  for (int z = lo[2]; z <= hi[2]; ++z)
    for (int y = lo[1]; y <= hi[1]; ++y) {
      const std::size_t row = (static_cast<std::size_t>(z) * cells_[1] + y) * cells_[0];
      bool any = false;
      for (std::size_t c = row + lo[0]; c <= row + hi[0] && !any; ++c) any = occupied[c / 64] >> (c % 64) & 1;
      if (!any) continue;
      for (int i = start[row + lo[0]], e = start[row + hi[0] + 1]; i < e; ++i) {
        const int f = faces[i];
        if (stamp[f] == id) continue;
        stamp[f] = id;
        // Height first: cells are as tall as they are wide, and faces of models on a floor are
        // low, so many boxes that miss here are apart in height.
        const Box& g = boxes[f];
        if (g.lo[2] > b.hi[2] || g.hi[2] < b.lo[2] || g.lo[0] > b.hi[0] || g.hi[0] < b.lo[0] || g.lo[1] > b.hi[1] || g.hi[1] < b.lo[1]) continue;
        found[count++] = f;
      }
    }
  return count;
}

namespace {

// A candidate crossing: an edge against the face at a place in the other operand's FaceSet, with
// the exact sides of the edge's ends against that face's plane (different from each other).
struct Candidate {
  int edge, place;
  int o0, o1;
  bool known;  // the pair's corners settled that the edge passes through the face
};

// One operand as the pair search sees it.
struct PairSide {
  const HalfedgeMesh* m;
  const FaceSet* faces;
  std::vector<char>* near;
  std::vector<Candidate> candidates;  // its edges against the other's faces
};

// Side of p against a face's plane by doubles alone: in an axis plane the sign of the coordinate
// difference along that axis (exact, not yet times the face's turn), else the filter's certain
// sign, or 2 where the filter cannot tell.
inline int quick_side(const FaceSet::Plane& pl, const Vec3& p) {
  if (pl.axis >= 0) {
    const double a = p[pl.axis], b = pl.t0[pl.axis];
    return a > b ? 1 : a < b ? -1 : 0;
  }
  const int s = pred::certain_sign(pred::difference(p, pl.t0), pl.minors);
  return s ? s : 2;
}

// Whether quick sides of a face's three corners put it wholly on one side of the plane (or, in
// an axis plane, wholly in it too): then no edge of the face crosses the plane's face, and no
// edge of that face crosses this one, which lies in its own plane.
inline bool one_side(const FaceSet::Plane& pl, const int (&q)[3]) {
  if (q[0] != q[1] || q[1] != q[2]) return false;
  return pl.axis >= 0 || q[0] != 2;
}

// Oriented side of a corner from its quick side, 0 where the doubles did not settle it or it
// lies in the plane.
inline int certain_side(const FaceSet::Plane& pl, int q) { return pl.axis >= 0 ? q * pl.turn : q == 2 ? 0 : q; }

// How two faces, each with corners certainly on both sides of the other's plane and none in
// it, lie along the line L where their planes meet: each meets L in a segment. With p1 the
// corner of u alone on its side of v's plane and q1 the one of v alone on its side of u's plane,
// both turned (by the order of the other corners) to the positive side, u's segment runs on L
// from its crossing with p1 p3 to the one with p1 p2 and v's from q1 q2 to q1 q3, and the sign
// of det[p1, pa, q1, qb] (a, b in {2, 3}) is the order along L of the crossings on p1 pa and
// q1 qb. So the segments miss each other where det[p1, p2, q1, q2] > 0 or det[p1, p3, q1, q3] < 0;
// else the overlap starts at q1 q2's crossing where det[p1, p3, q1, q2] > 0 (at p1 p3's where it
// is negative) and ends at p1 p2's crossing where det[p1, p2, q1, q3] > 0 (at q1 q3's where it is
// negative). Where the doubles certify these signs the configuration is generic, the
// perturbation changes none of it, and these two edges are the pair's crossings.
enum class OnLine { Unsure, Apart, Crossing };
// An edge of one of the faces through the other: whether it is u's, the corner its half-edge in
// that face starts from, and the sides of its ends against the other face's plane.
struct LineCrossing {
  bool of_u;
  int corner, o0, o1;
};
OnLine along_line(const Vec3* const (&cu)[3], const int (&qu)[3], const FaceSet::Plane& plv, const Vec3* const (&cv)[3], const int (&qv)[3],
                  const FaceSet::Plane& plu, LineCrossing (&ends)[2]) {
  int su[3], sv[3];
  for (int k = 0; k < 3; ++k) {
    su[k] = certain_side(plv, qu[k]);
    sv[k] = certain_side(plu, qv[k]);
    if (su[k] == 0 || sv[k] == 0) return OnLine::Unsure;
  }
  // The lone corner of each: the one whose side differs from both others (one_side was false).
  const int i = su[1] == su[2] ? 0 : su[0] == su[2] ? 1 : 2;
  const int j = sv[1] == sv[2] ? 0 : sv[0] == sv[2] ? 1 : 2;
  int a2 = (i + 1) % 3, a3 = (i + 2) % 3, b2 = (j + 1) % 3, b3 = (j + 2) % 3;
  // Reversing v turns p1 to the other side of its plane, and reversing u does so for q1.
  if (su[i] < 0) std::swap(b2, b3);
  if (sv[j] < 0) std::swap(a2, a3);
  const Vec3 &p1 = *cu[i], &q1 = *cv[j];
  const Vec3 d1 = pred::difference(q1, p1), e2 = pred::difference(*cu[a2], p1), e3 = pred::difference(*cu[a3], p1);
  const pred::Minors m2 = pred::minors(e2, d1), m3 = pred::minors(e3, d1);
  const Vec3 f2 = pred::difference(*cv[b2], p1), f3 = pred::difference(*cv[b3], p1);
  const int first = pred::certain_sign(f2, m2);
  if (first > 0) return OnLine::Apart;
  const int last = pred::certain_sign(f3, m3);
  if (last < 0) return OnLine::Apart;
  if (first == 0 || last == 0) return OnLine::Unsure;
  const int start = pred::certain_sign(f2, m3), end = pred::certain_sign(f3, m2);
  if (start == 0 || end == 0) return OnLine::Unsure;
  // The edge from corner `lone` to corner `other` of a face, by the half-edge it holds.
  auto edge = [](bool of_u, int lone, int other, const int (&sides)[3]) {
    const int from = other == (lone + 1) % 3 ? lone : other;
    const int to = from == lone ? other : lone;
    return LineCrossing{of_u, from, sides[from], sides[to]};
  };
  ends[0] = start > 0 ? edge(false, j, b2, sv) : edge(true, i, a3, su);
  ends[1] = end > 0 ? edge(true, i, a2, su) : edge(false, j, b3, sv);
  return OnLine::Crossing;
}

inline bool edge_meets(const Vec3& p0, const Vec3& p1, const Box& b) {
  for (int k = 0; k < 3; ++k) {
    const double lo = p0[k] < p1[k] ? p0[k] : p1[k], hi = p0[k] < p1[k] ? p1[k] : p0[k];
    if (lo > b.hi[k] || hi < b.lo[k]) return false;
  }
  return true;
}

// Quick sides of the corners of v's faces against the plane of one face of u at a time, kept
// per vertex of v: the faces of v one face of u meets share most of their corners.
struct CornerSides {
  std::vector<std::array<int, 2>> of;  // per vertex of v: the place in u it was taken against, its side
  int face = -1;                       // the place in u now
};

// The pair of faces at places pu of u and pv of v, whose boxes meet. The faces are marked near
// when an edge of either meets the other's box, as an edge's search of the other's faces by box
// would have found it. Unless the faces' extents along a diagonal of the xy plane keep them
// apart, a plane test puts one face wholly on one side of the other's plane or their segments on
// the planes' common line miss each other, and unless those segments settle which two edges pass
// through the other face (candidates known to cross), the edges of u's face that it holds (its
// lower half-edges) and whose boxes meet v's face's box become candidates against v's face, when
// their ends lie on different sides of its plane; and alike for v's edges against u's face.
void face_pair(PairSide& u, int pu, PairSide& v, int pv, CornerSides& v_sides) {
  // The corners as the planes hold them, in the faces' order: no look-up through the meshes.
  const FaceSet::Plane& plu = u.faces->plane(pu);
  const FaceSet::Plane& plv = v.faces->plane(pv);
  const Vec3* cu[3] = {&plu.t0, &plu.t1, &plu.t2};
  const Vec3* cv[3] = {&plv.t0, &plv.t1, &plv.t2};
  const Box& bu = u.faces->box_at(pu);
  const Box& bv = v.faces->box_at(pv);
  const int fu = u.faces->face_at(pu), fv = v.faces->face_at(pv);
  char& near_u = (*u.near)[fu];
  char& near_v = (*v.near)[fv];
  if (!near_u || !near_v) {
    bool meet = false;
    for (int i = 0; i < 3 && !meet; ++i) meet = edge_meets(*cu[i], *cu[(i + 1) % 3], bv) || edge_meets(*cv[i], *cv[(i + 1) % 3], bu);
    if (!meet) return;
    near_u = near_v = 1;
  }
  // Apart along a diagonal of the xy plane (boxes of slanted slivers meet far more often than
  // the slivers): a plane between them, so nothing crosses.
  const std::array<double, 4>& du = u.faces->diagonals_at(pu);
  const std::array<double, 4>& dv = v.faces->diagonals_at(pv);
  if ((du[1] < dv[0]) | (dv[1] < du[0]) | (du[3] < dv[2]) | (dv[3] < du[2])) return;
  int qu[3], qv[3];
  const Tri& tv = v.m->tri[fv];
  for (int k = 0; k < 3; ++k) {
    const int c = tv[k];
    std::array<int, 2>& known = v_sides.of[c];
    if (known[0] != v_sides.face) known = {v_sides.face, quick_side(plu, *cv[k])};
    qv[k] = known[1];
  }
  if (one_side(plu, qv)) return;
  for (int k = 0; k < 3; ++k) qu[k] = quick_side(plv, *cu[k]);
  if (one_side(plv, qu)) return;
  LineCrossing ends[2];
  const OnLine line = along_line(cu, qu, plv, cv, qv, plu, ends);
  if (line == OnLine::Apart) return;
  if (line == OnLine::Crossing) {
    for (const LineCrossing& c : ends) {
      PairSide& x = c.of_u ? u : v;
      const int h = 3 * (c.of_u ? fu : fv) + c.corner, e = x.m->edge_of[h];
      // Held by the face on its other side, which finds it in its own pair with this face.
      if (x.m->edge_half[e] == h) x.candidates.push_back({e, c.of_u ? pv : pu, c.o0, c.o1, true});
    }
    return;
  }
  // Candidates of one side's edges against the other's face; q: the quick sides of the edges'
  // face's corners against the other face's plane, completed by the exact predicate on demand.
  auto add = [](PairSide& x, int fx, const Vec3* const (&c)[3], int (&q)[3], const FaceSet::Plane& pl, int place, const Box& box) {
    const HalfedgeMesh& X = *x.m;
    bool exact_done[3] = {false, false, false};
    auto exact_side = [&](int k) {
      if (!exact_done[k]) {
        exact_done[k] = true;
        if (pl.axis >= 0)
          q[k] *= pl.turn;
        else if (q[k] == 2)
          q[k] = pred::orient3d(pl.t0, pl.t1, pl.t2, *c[k]);
      }
      return q[k];
    };
    for (int i = 0; i < 3; ++i) {
      const int j = (i + 1) % 3;
      // Ends surely on one side (or, in an axis plane, both in it): no crossing.
      if (q[i] == q[j] && (pl.axis >= 0 || q[i] != 2) && !exact_done[i] && !exact_done[j]) continue;
      const int h = 3 * fx + i, e = X.edge_of[h];
      if (X.edge_half[e] != h) continue;
      if (!edge_meets(*c[i], *c[j], box)) continue;
      const int o0 = exact_side(i), o1 = exact_side(j);
      if (o0 == o1) continue;
      x.candidates.push_back({e, place, o0, o1, false});
    }
  };
  add(u, fu, cu, qu, plv, pv, bv);
  add(v, fv, cv, qv, plu, pu, bu);
}

// Crossings of x's edges with y's faces from x's candidates, grouped by edge (ascending) and
// ordered along each edge.
std::vector<Crossing> crossings_of(const Operand& x, const Operand& y, const FaceSet& y_faces, std::vector<Candidate>& candidates, int base,
                                   std::vector<Vec3>& points) {
  const HalfedgeMesh& X = *x.m;
  const HalfedgeMesh& Y = *y.m;
  std::vector<Crossing> out = borrow_vector<Crossing>();
  if (candidates.empty()) return out;
  // By edge: a counting sort (the order within an edge is settled by the sort along it below).
  const int ne = static_cast<int>(X.num_edges());
  Scratch<int> start_storage, fill_storage;
  Scratch<Candidate> by_edge_storage;
  std::vector<int>& start = *start_storage;
  start.assign(ne + 1, 0);
  for (const Candidate& c : candidates) ++start[c.edge + 1];
  for (int e = 0; e < ne; ++e) start[e + 1] += start[e];
  std::vector<Candidate>& by_edge = *by_edge_storage;
  by_edge.resize(candidates.size());
  {
    std::vector<int>& fill = *fill_storage;
    fill.assign(start.begin(), start.end() - 1);
    for (const Candidate& c : candidates) by_edge[fill[c.edge]++] = c;
  }
  // Crossings placed exactly (by their index in `out`), for the points below.
  std::vector<std::pair<std::size_t, Vec3>> placed;
  const bool exact = pred::exact_crossings();
  for (int e = 0; e < ne; ++e) {
    if (start[e] == start[e + 1]) continue;
    const int h = X.edge_half[e];
    const Vec3& p0 = X.pos[X.from(h)];
    const Vec3& p1 = X.pos[X.to(h)];
    const std::size_t first = out.size();
    const Vec3 d = pred::difference(p1, p0);
    for (int i = start[e]; i < start[e + 1]; ++i) {
      const Candidate& cand = by_edge[i];
      const FaceSet::Plane& pl = y_faces.plane_at(cand.place);
      const Vec3 &t0 = pl.t0, &t1 = pl.t1, &t2 = pl.t2;
      const int o0 = cand.o0, o1 = cand.o1;
      const int s0 = o0 ? o0 : pred::side(t0, t1, t2, p0, x.moved);
      const int s1 = o1 ? o1 : pred::side(t0, t1, t2, p1, x.moved);
      if (!cand.known) {
        // A face of no area (all three corners on a line) has no side; no line passes through
        // it under the perturbation either, since the signs against its three sides sum to zero.
        if (s0 == s1 || s0 == 0 || s1 == 0) continue;
        // Sides of the edge's line against the face's sides (the exact predicates alone record
        // the perturbation's axes).
        const Vec3 a0 = pred::difference(t0, p0), a1 = pred::difference(t1, p0), a2 = pred::difference(t2, p0);
        auto beside = [&](const Vec3& ai, const Vec3& aj, const Vec3& ti, const Vec3& tj) {
          const int s = pred::certain_sign(d, pred::minors(ai, aj));
          return s ? s : pred::orient_edges(p0, p1, ti, tj, y.moved);
        };
        const int a = beside(a0, a1, t0, t1);
        if (a == 0) continue;
        if (beside(a1, a2, t1, t2) != a || beside(a2, a0, t2, t0) != a) continue;
      }
      double t;
      if (o0 == 0) {
        t = 0;
      } else if (o1 == 0) {
        t = 1;
      } else {
        const double v0 = signed_volume(t0, t1, t2, p0), v1 = signed_volume(t0, t1, t2, p1);
        if (!exact || (volume_accurate(t0, t1, t2, p0, v0) && volume_accurate(t0, t1, t2, p1, v1))) {
          t = v0 / (v0 - v1);
          if (!(t >= 0 && t <= 1)) t = std::fabs(v0) <= std::fabs(v1) ? 0.0 : 1.0;
        } else {
          Vec3 at;
          t = exact_crossing(t0, t1, t2, p0, p1, at);
          placed.push_back({out.size(), at});
        }
      }
      Crossing c;
      c.edge = e;
      c.face = y_faces.face_at(cand.place);
      c.sign = s0 > 0 ? 1 : -1;
      c.t = t;
      out.push_back(c);
    }
    // Exactly placed crossings keep their points through the sort (vid holds their slot).
    for (std::size_t k = 0; k < placed.size(); ++k) out[placed[k].first].vid = -2 - static_cast<int>(k);
    std::sort(out.begin() + first, out.end(), [](const Crossing& l, const Crossing& r) { return l.t < r.t || (l.t == r.t && l.face < r.face); });
    for (std::size_t i = first; i < out.size(); ++i) {
      const double t = out[i].t;
      Vec3 p;
      if (out[i].vid <= -2) {
        p = placed[static_cast<std::size_t>(-2 - out[i].vid)].second;
      } else {
        // Measured from the nearer end, so that a crossing near an end stays next to it.
        for (int k = 0; k < 3; ++k) p[k] = t <= 0.5 ? p0[k] + t * (p1[k] - p0[k]) : p1[k] + (1 - t) * (p0[k] - p1[k]);
        // A face in an axis plane holds its crossings exactly in that plane: rounded along the
        // edge they could land a unit off it, tilting the pieces of the face.
        const Tri& tf = Y.tri[out[i].face];
        for (int k = 0; k < 3; ++k)
          if (Y.pos[tf[0]][k] == Y.pos[tf[1]][k] && Y.pos[tf[1]][k] == Y.pos[tf[2]][k]) p[k] = Y.pos[tf[0]][k];
      }
      out[i].vid = base + static_cast<int>(points.size());
      points.push_back(p);
    }
    placed.clear();
  }
  return out;
}

}  // namespace

void edge_face_crossings(const Operand& a, const Operand& b, const FaceSet& a_faces, const FaceSet& b_faces, int base, std::vector<Vec3>& points,
                         std::vector<char>& near_a, std::vector<char>& near_b, std::vector<Crossing>& xa, std::vector<Crossing>& xb) {
  PairSide sa{a.m, &a_faces, &near_a, borrow_vector<Candidate>()}, sb{b.m, &b_faces, &near_b, borrow_vector<Candidate>()};
  // Pairs of faces whose boxes meet, each once: the faces of the larger set look up the
  // smaller set's grid (cheaper to build, and no dearer to ask).
  const bool a_asks = a_faces.size() > b_faces.size();
  PairSide& ask = a_asks ? sa : sb;
  PairSide& grid = a_asks ? sb : sa;
  std::vector<int> hits;
  CornerSides sides{borrow_vector<std::array<int, 2>>()};
  sides.of.assign(grid.m->pos.size(), {-1, 0});
  for (int p = 0; p < ask.faces->size(); ++p) {
    const int met = grid.faces->faces_meeting(ask.faces->box_at(p), hits);
    sides.face = p;
    for (int k = 0; k < met; ++k) face_pair(ask, p, grid, hits[k], sides);
  }
  hand_back(sides.of);
  xa = crossings_of(a, b, b_faces, sa.candidates, base, points);
  xb = crossings_of(b, a, a_faces, sb.candidates, base, points);
  hand_back_all(sa.candidates, sb.candidates);
}

std::vector<int> edge_starts(const HalfedgeMesh& m, const std::vector<Crossing>& crossings) {
  std::vector<int> start = borrow_vector<int>();
  start.assign(m.num_edges() + 1, 0);
  for (const Crossing& c : crossings) ++start[c.edge + 1];
  for (std::size_t e = 0; e < m.num_edges(); ++e) start[e + 1] += start[e];
  return start;
}

void order_crossings(const HalfedgeMesh& m, std::vector<Crossing>& crossings, const std::vector<int>& start, const std::vector<int>& wind) {
  for (std::size_t e = 0; e < m.num_edges(); ++e) {
    if (start[e + 1] - start[e] < 2) continue;
    int w = wind[m.from(m.edge_half[e])];
    if (w != 0 && w != 1) continue;
    for (int i = start[e]; i < start[e + 1]; ++i) {
      int j = i;
      while (j < start[e + 1] && w + crossings[j].sign != 0 && w + crossings[j].sign != 1) ++j;
      if (j == start[e + 1]) break;
      std::rotate(crossings.begin() + i, crossings.begin() + j, crossings.begin() + j + 1);
      w += crossings[i].sign;
    }
  }
}

namespace {

template <class Faces>
int ray_winding(const Vec3& p, const HalfedgeMesh& Y, const Faces& y_faces, bool p_moved) {
  Box ray;
  ray.add(p);
  ray.hi[2] = 1e300;
  int w = 0;
  y_faces.query(ray, [&](int f) {
    const Tri& t = Y.any_tri(f);
    const Vec3 &t0 = Y.pos[t[0]], &t1 = Y.pos[t[1]], &t2 = Y.pos[t[2]];
    const int nz = pred::orient2d(t0, t1, t2);
    if (nz == 0) return;  // vertical: the ray runs beside it
    if (pred::orient2d_moved(t0, t1, p, !p_moved) != nz || pred::orient2d_moved(t1, t2, p, !p_moved) != nz ||
        pred::orient2d_moved(t2, t0, p, !p_moved) != nz)
      return;
    const int s = pred::side(t0, t1, t2, p, p_moved);
    if (s * nz < 0) w += nz;
  });
  return w;
}

}  // namespace

int point_winding(const Vec3& p, const HalfedgeMesh& Y, const BoxTree& y_faces, bool p_moved) { return ray_winding(p, Y, y_faces, p_moved); }

int point_winding(const Vec3& p, const HalfedgeMesh& Y, const FaceSet& y_faces, bool p_moved) {
  // Strictly outside every face's box, a point stays outside whatever the perturbation.
  const Box& b = y_faces.box();
  for (int k = 0; k < 3; ++k)
    if (p[k] < b.lo[k] || p[k] > b.hi[k]) return 0;
  return ray_winding(p, Y, y_faces, p_moved);
}

std::vector<int> vertex_windings(const Operand& x, const Operand& y, const FaceSet& y_faces, const std::vector<Crossing>& crossings) {
  const HalfedgeMesh& X = *x.m;
  const int nv = static_cast<int>(X.pos.size()), nf = static_cast<int>(X.tri.size());
  // The change of winding along each edge, run in its own direction.
  Scratch<int> step_storage;
  std::vector<int>& step = *step_storage;
  step.assign(X.num_edges(), 0);
  for (const Crossing& c : crossings) step[c.edge] += c.sign;
  auto along = [&](int h) {
    const int e = X.edge_of[h];
    return X.edge_half[e] == h ? step[e] : -step[e];
  };
  // Faces walked across their edges: a face is reached from a neighbour whose corners are all
  // known, so only the first face of each connected part needs a ray.
  // Strictly outside every face's box, a vertex is outside whatever the perturbation: only
  // faces with a corner within that box are walked, from those with a corner beyond it first.
  const int unset = -(1 << 30);
  std::vector<int> w = borrow_vector<int>();
  w.assign(nv, unset);
  const Box& yb = y_faces.box();
  for (int v = 0; v < nv; ++v) {
    const Vec3& p = X.pos[v];
    for (int k = 0; k < 3; ++k)
      if (p[k] < yb.lo[k] || p[k] > yb.hi[k]) {
        w[v] = 0;
        break;
      }
  }
  auto open = [&](int f) { return w[X.tri[f][0]] == unset || w[X.tri[f][1]] == unset || w[X.tri[f][2]] == unset; };
  auto known = [&](int f) { return w[X.tri[f][0]] != unset || w[X.tri[f][1]] != unset || w[X.tri[f][2]] != unset; };
  Scratch<char> seen_storage;
  std::vector<char>& seen = *seen_storage;
  seen.assign(nf, 0);
  std::vector<int> stack;
  for (int sweep = 0; sweep < 2; ++sweep)
  for (int f0 = 0; f0 < nf; ++f0) {
    if (seen[f0] || !open(f0) || (sweep == 0 && !known(f0))) continue;
    seen[f0] = 1;
    stack.assign(1, f0);
    while (!stack.empty()) {
      const int f = stack.back();
      stack.pop_back();
      const Tri& t = X.tri[f];
      int k = 0;
      while (k < 3 && w[t[k]] == unset) ++k;
      if (k == 3) {
        k = 0;
        w[t[0]] = point_winding(X.pos[t[0]], *y.m, y_faces, x.moved);
      }
      for (int i = 0; i < 2; ++i) {
        const int h = 3 * f + (k + i) % 3;
        int& wv = w[X.to(h)];
        if (wv == unset) wv = w[X.from(h)] + along(h);
      }
      for (int i = 0; i < 3; ++i) {
        if (X.twin[3 * f + i] < 0) continue;  // beyond: a face left out, every corner known
        const int g = X.twin[3 * f + i] / 3;
        if (!seen[g] && open(g)) {
          seen[g] = 1;
          stack.push_back(g);
        }
      }
    }
  }
  return w;
}

}  // namespace wexbay::kernel::detail
