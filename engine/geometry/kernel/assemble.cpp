// The boolean: crossings, windings, then each face rebuilt from the pieces of its edges that
// are kept and the crossing segments through it, linked into loops and triangulated.
#include <algorithm>
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/geometry/kernel/boolean_detail.hpp"
#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/kernel/scratch.hpp"
#include "engine/geometry/kernel/triangulate_loops.hpp"

namespace wexbay::kernel {
namespace {

using detail::Crossing;
using detail::Operand;

struct Seg {
  int face;  // face of the operand it lies in
  int from, to;  // output ids, in the direction that has the other operand's outside on the left
};

struct Side {
  const HalfedgeMesh* m;
  const std::vector<Crossing>* crossings;
  std::vector<int> start;  // per edge
  std::vector<int> wind;   // winding of the other operand around each vertex
  int base;                // output id of vertex 0
  bool keep_inside;        // keep what lies inside the other operand
  bool reverse;            // output faces reversed (the subtrahend)
  const std::vector<char>* near;  // per face: the other operand comes near it
  char kept, kept_near;           // marks of its faces kept as they were
  // The operand's faces in order, those of m (its faces within the other operand's box) at the
  // ascending places `within`; the others lie beyond the other operand, every corner outside it.
  const Mesh* all;
  const std::vector<int>* within;
  // Of the others, those that touch the other operand's box (ascending): apart only by the
  // perturbation, so marked as near it.
  const std::vector<int>* touching;
};

// Segments of the faces of a (A) and b (B). Each face pair that crosses has two ends: a
// crossing of an edge of one with the other face. The direction is the one that has the
// outside of B on the left within a, which is the outside of A on the right within b. Ends go to
// buckets by their face of A, each bucket sorted by (face of B, vertex): the segments come out
// by face pair, as a sort of all ends by pair would give them.
void crossing_segments(const HalfedgeMesh& A, const HalfedgeMesh& B, const std::vector<Crossing>& xa, const std::vector<Crossing>& xb,
                       std::vector<Seg>& seg_a, std::vector<Seg>& seg_b) {
  struct End {
    int fb;
    int vid;
    bool start;
  };
  Scratch<End> ends_storage;
  Scratch<int> first_storage, fill_storage;
  std::vector<End>& ends = *ends_storage;
  std::vector<int>& first = *first_storage;
  std::vector<int>& fill = *fill_storage;
  const std::size_t na = A.tri.size();
  first.assign(na + 1, 0);
  for (const Crossing& c : xa) {
    const int h0 = A.edge_half[c.edge];
    first[h0 / 3 + 1] += 1;
    first[A.twin[h0] / 3 + 1] += 1;
  }
  for (const Crossing& c : xb) first[c.face + 1] += 2;
  for (std::size_t f = 0; f < na; ++f) first[f + 1] += first[f];
  ends.resize(first[na]);
  fill.assign(first.begin(), first.end() - 1);
  for (const Crossing& c : xa) {
    const int h0 = A.edge_half[c.edge];
    for (int h : {h0, A.twin[h0]}) {
      const bool entering = (h == h0) ? c.sign > 0 : c.sign < 0;
      ends[fill[h / 3]++] = {c.face, c.vid, entering};
    }
  }
  for (const Crossing& c : xb) {
    const int h0 = B.edge_half[c.edge];
    for (int h : {h0, B.twin[h0]}) {
      const bool entering = (h == h0) ? c.sign > 0 : c.sign < 0;
      ends[fill[c.face]++] = {h / 3, c.vid, !entering};
    }
  }
  auto by_pair = [](const End& l, const End& r) { return l.fb < r.fb || (l.fb == r.fb && l.vid < r.vid); };
  for (std::size_t fa = 0; fa < na; ++fa) {
    const int lo = first[fa], hi = first[fa + 1];
    if (lo == hi) continue;
    if (hi - lo == 2) {  // one face of the other operand: the common case
      if (by_pair(ends[lo + 1], ends[lo])) std::swap(ends[lo], ends[lo + 1]);
    } else {
      std::sort(ends.begin() + lo, ends.begin() + hi, by_pair);
    }
    for (int i = lo; i < hi; i += 2) {
      if (i + 1 >= hi || ends[i + 1].fb != ends[i].fb || (i + 2 < hi && ends[i + 2].fb == ends[i].fb) || ends[i].start == ends[i + 1].start)
        throw GeometryError("kernel", "Boolean found an inconsistent crossing of two faces");
      const End& s = ends[i].start ? ends[i] : ends[i + 1];
      const End& t = ends[i].start ? ends[i + 1] : ends[i];
      seg_a.push_back({static_cast<int>(fa), s.vid, t.vid});
      seg_b.push_back({ends[i].fb, t.vid, s.vid});
    }
  }
}

// Rebuilds the faces of one operand; appends triangles in output ids.
void assemble_side(const Side& s, const std::vector<Seg>& segs, const std::vector<Vec3>& out_pos, std::vector<std::array<int, 3>>& tris,
                   std::vector<char>& marks) {
  const HalfedgeMesh& M = *s.m;
  const std::vector<Crossing>& X = *s.crossings;
  auto keep = [&](int w) { return s.keep_inside ? w >= 1 : w <= 0; };
  // Segments by face.
  Scratch<int> seg_start_storage, seg_order_storage, fill_storage;
  std::vector<int>& seg_start = *seg_start_storage;
  seg_start.assign(M.tri.size() + 1, 0);
  for (const Seg& g : segs) ++seg_start[g.face + 1];
  for (std::size_t f = 0; f < M.tri.size(); ++f) seg_start[f + 1] += seg_start[f];
  std::vector<int>& seg_order = *seg_order_storage;
  std::vector<int>& fill = *fill_storage;
  seg_order.resize(segs.size());
  fill.assign(seg_start.begin(), seg_start.end() - 1);
  for (std::size_t i = 0; i < segs.size(); ++i) seg_order[fill[segs[i].face]++] = static_cast<int>(i);

  // Pieces of one face, from << 32 | to: sorted, in (from, to) order.
  std::vector<std::uint64_t> half;
  auto piece = [](int from, int to) { return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(from)) << 32) | static_cast<std::uint32_t>(to); };
  std::vector<P2> pts;
  std::vector<int> local;
  std::vector<unsigned char> on_side;
  std::vector<std::vector<int>> loops, spare;
  std::vector<char> used;
  std::vector<std::array<int, 3>> local_tris;
  Scratch<unsigned char> side_bits_storage;
  std::vector<unsigned char>& side_bits = *side_bits_storage;  // per output id, zero between faces
  side_bits.assign(out_pos.size(), 0);
  const int nf = static_cast<int>(M.tri.size());
  // Faces beyond the other operand are kept or dropped whole, in their place among the others.
  const bool keep_beyond = keep(0);
  std::size_t next_all = 0, next_touching = 0;
  auto beyond_until = [&](std::size_t end) {
    for (; next_all < end; ++next_all) {
      if (!keep_beyond) continue;
      const std::vector<int>& t = *s.touching;
      while (next_touching < t.size() && static_cast<std::size_t>(t[next_touching]) < next_all) ++next_touching;
      const bool near = next_touching < t.size() && static_cast<std::size_t>(t[next_touching]) == next_all;
      const Face& g = s.all->faces[next_all];
      std::array<int, 3> o{s.base + static_cast<int>(g[0]), s.base + static_cast<int>(g[1]), s.base + static_cast<int>(g[2])};
      if (s.reverse) std::swap(o[1], o[2]);
      tris.push_back(o);
      marks.push_back(near ? s.kept_near : s.kept);
    }
  };
  for (int f = 0; f < nf; ++f) {
    beyond_until(static_cast<std::size_t>((*s.within)[f]));
    ++next_all;
    const Tri& t = M.tri[f];
    bool cut = seg_start[f] != seg_start[f + 1];
    for (int i = 0; i < 3 && !cut; ++i) {
      const int e = M.edge_of[3 * f + i];
      cut = s.start[e] != s.start[e + 1];
    }
    if (!cut) {
      if (keep(s.wind[t[0]])) {
        std::array<int, 3> o{s.base + t[0], s.base + t[1], s.base + t[2]};
        if (s.reverse) std::swap(o[1], o[2]);
        tris.push_back(o);
        marks.push_back((*s.near)[f] ? s.kept_near : s.kept);
      }
      continue;
    }
    half.clear();
    for (int i = 0; i < 3; ++i) {
      const int h = 3 * f + i, e = M.edge_of[h];
      const bool forward = M.edge_half[e] == h;
      int w = s.wind[M.from(h)];
      int prev = s.base + M.from(h);
      const int n = s.start[e + 1] - s.start[e];
      for (int k = 0; k < n; ++k) {
        const Crossing& c = X[forward ? s.start[e] + k : s.start[e + 1] - 1 - k];
        if (keep(w)) half.push_back(piece(prev, c.vid));
        w += forward ? c.sign : -c.sign;
        prev = c.vid;
      }
      if (keep(w)) half.push_back(piece(prev, s.base + M.to(h)));
    }
    for (int k = seg_start[f]; k < seg_start[f + 1]; ++k) {
      const Seg& g = segs[seg_order[k]];
      // Stored with the other operand's outside on the left: kept as is when this side keeps
      // what lies outside.
      half.push_back(s.keep_inside ? piece(g.to, g.from) : piece(g.from, g.to));
    }
    if (half.empty()) continue;
    std::sort(half.begin(), half.end());
    for (std::size_t i = 1; i < half.size(); ++i)
      if ((half[i] >> 32) == (half[i - 1] >> 32)) throw GeometryError("kernel", "Boolean found a vertex with two outgoing edges in one face");
    // Link into loops (their storage kept from face to face).
    used.assign(half.size(), 0);
    std::size_t n_loops = 0;
    for (std::size_t i = 0; i < half.size(); ++i) {
      if (used[i]) continue;
      if (loops.size() == n_loops) {
        loops.emplace_back();
        if (!spare.empty()) {
          loops.back().swap(spare.back());
          spare.pop_back();
        }
      }
      std::vector<int>& loop = loops[n_loops++];
      loop.clear();
      std::size_t j = i;
      while (!used[j]) {
        used[j] = 1;
        loop.push_back(static_cast<int>(half[j] >> 32));
        const std::uint64_t to = half[j] & 0xffffffffu;
        // The first piece from `to`: counted without branches in a small face (the search's
        // turns are not predictable), else searched.
        std::size_t next = 0;
        if (half.size() <= 16)
          for (const std::uint64_t x : half) next += x < (to << 32);
        else
          next = static_cast<std::size_t>(std::lower_bound(half.begin(), half.end(), to << 32) - half.begin());
        if (next == half.size() || (half[next] >> 32) != to) throw GeometryError("kernel", "Boolean left a face boundary open");
        j = next;
      }
      if (j != i) throw GeometryError("kernel", "Boolean left a face boundary open");
    }
    // Loops beyond this face's keep their storage for the next faces.
    while (loops.size() > n_loops) {
      spare.push_back(std::move(loops.back()));
      loops.pop_back();
    }
    // A single triangle is its own triangulation, from its lowest id (as triangulate_loops
    // closes it off): no projection needed.
    if (n_loops == 1 && loops[0].size() == 3) {
      std::array<int, 3> o{loops[0][0], loops[0][1], loops[0][2]};
      if (s.reverse) std::swap(o[1], o[2]);
      tris.push_back(o);
      marks.push_back(MADE);
      continue;
    }
    // Project to the face's plane, counter-clockwise seen along its normal.
    const Vec3 &a = M.pos[t[0]], &b = M.pos[t[1]], &c = M.pos[t[2]];
    const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Vec3 nrm{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    int ax = 0;
    for (int k = 1; k < 3; ++k)
      if (std::fabs(nrm[k]) > std::fabs(nrm[ax])) ax = k;
    int i0 = (ax + 1) % 3, i1 = (ax + 2) % 3;
    if (nrm[ax] < 0) std::swap(i0, i1);
    // Every piece starts one loop point.
    local.resize(half.size());
    pts.resize(half.size());
    on_side.resize(half.size());
    // The sides of the face each point lies on: its corners lie on the two sides they end, the
    // crossings of an edge on that side.
    for (int i = 0; i < 3; ++i) {
      side_bits[s.base + t[i]] |= static_cast<unsigned char>((1 << i) | (1 << ((i + 2) % 3)));
      const int e = M.edge_of[3 * f + i];
      for (int k = s.start[e]; k < s.start[e + 1]; ++k) side_bits[X[k].vid] |= static_cast<unsigned char>(1 << i);
    }
    int n_pts = 0;
    for (std::size_t l = 0; l < n_loops; ++l)
      for (int& id : loops[l]) {
        local[n_pts] = id;
        pts[n_pts] = {out_pos[id][i0], out_pos[id][i1]};
        on_side[n_pts] = side_bits[id];
        id = n_pts++;
      }
    for (int i = 0; i < 3; ++i) {
      side_bits[s.base + t[i]] = 0;
      const int e = M.edge_of[3 * f + i];
      for (int k = s.start[e]; k < s.start[e + 1]; ++k) side_bits[X[k].vid] = 0;
    }
    local_tris.clear();
    triangulate_loops(pts, loops, local_tris, on_side, true);
    for (const auto& lt : local_tris) {
      std::array<int, 3> o{local[lt[0]], local[lt[1]], local[lt[2]]};
      if (s.reverse) std::swap(o[1], o[2]);
      tris.push_back(o);
      marks.push_back(MADE);
    }
  }
  beyond_until(s.all->faces.size());
}

Box mesh_box(const Mesh& m) {
  Box b;
  for (const Face& f : m.faces)
    for (std::int64_t v : f) b.add(m.vertices[v]);
  return b;
}

// The faces of m whose boxes meet the other operand's box `other` once the perturbation has
// moved the second operand (`moved`: m is the second): along an axis it moves up, a box of the
// first operand that only touches the low side of `other` lies strictly apart, as does a box of
// the second operand that only touches the high side (the other way round where it moves down).
// Operands standing on one plane (a batch on a common floor) so leave one operand's floor out of
// the other's reach. An answer that an axis's sign decided is noted as its use; the faces so
// apart whose closed boxes meet `other` go to `touching`.
void within(const Mesh& m, const Box& other, bool moved, std::vector<int>& out, std::vector<int>& touching) {
  out.clear();
  touching.clear();
  const pred::Direction& d = pred::current_direction();
  // Which side the shift opens along each axis: the box's high side against the other's low
  // one, or its low side against the other's high one.
  bool up[3];
  for (int k = 0; k < 3; ++k) up[k] = (d.sign[k] > 0) != moved;
  // A face's box an axis at a time: most faces lie apart along the first.
  for (std::size_t f = 0; f < m.faces.size(); ++f) {
    const Vec3 &p0 = m.vertices[m.faces[f][0]], &p1 = m.vertices[m.faces[f][1]], &p2 = m.vertices[m.faces[f][2]];
    auto lo = [&](int k) { return std::min(p0[k], std::min(p1[k], p2[k])); };
    auto hi = [&](int k) { return std::max(p0[k], std::max(p1[k], p2[k])); };
    int k = 0;
    bool moved_apart = false;
    for (; k < 3; ++k) {
      const double l = lo(k), h = hi(k);
      if (l > other.hi[k] || h < other.lo[k]) break;
      if (up[k] ? h == other.lo[k] : l == other.hi[k]) {
        pred::note_sign_used(k);
        moved_apart = true;
        break;
      }
    }
    if (k == 3) {
      out.push_back(static_cast<int>(f));
      continue;
    }
    if (!moved_apart) continue;  // apart along axis k
    // Apart only by the perturbation along axis k: touching the box unless apart along a later one.
    bool overlaps = true;
    for (++k; k < 3 && overlaps; ++k) overlaps = !(lo(k) > other.hi[k] || hi(k) < other.lo[k]);
    if (overlaps) touching.push_back(static_cast<int>(f));
  }
}

// Marks the faces of m (its half-edge faces) that reach a side of its own box `own` which the
// perturbation moves away from the other operand's faces touching it: for the moved operand its
// low side along an axis it moves up (high where it moves down), for the other its high side
// along such an axis (low where the other moves down).
void mark_on_own_side(const HalfedgeMesh& m, const Box& own, bool moved, std::vector<char>& near) {
  const pred::Direction& d = pred::current_direction();
  for (int f = 0; f < static_cast<int>(m.tri.size()); ++f) {
    const Box b = tri_box(m, f);
    for (int k = 0; k < 3; ++k) {
      const bool low = (d.sign[k] > 0) == moved;
      if (low ? b.lo[k] == own.lo[k] : b.hi[k] == own.hi[k]) {
        near[f] = 1;
        break;
      }
    }
  }
}

Mesh concat(const Mesh& a, const Mesh& b) {
  Mesh out = a;
  const std::int64_t off = static_cast<std::int64_t>(a.vertices.size());
  out.vertices.insert(out.vertices.end(), b.vertices.begin(), b.vertices.end());
  for (const Face& f : b.faces) out.faces.push_back({f[0] + off, f[1] + off, f[2] + off});
  return out;
}

}  // namespace

Mesh boolean_raw(const Mesh& a_in, const Mesh& b_in, Op op, std::vector<char>& marks) {
  // Operands apart: what is kept is as valid as they were.
  auto unchanged = [&](Mesh m, std::size_t from_a) {
    marks.assign(m.faces.size(), KEPT_B);
    std::fill(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(std::min(from_a, marks.size())), KEPT_A);
    return m;
  };
  if (a_in.faces.empty() || b_in.faces.empty()) {
    if (op == Op::Intersection) return unchanged({}, 0);
    if (op == Op::Difference) return unchanged(a_in, a_in.faces.size());
    return a_in.faces.empty() ? unchanged(b_in, 0) : unchanged(a_in, a_in.faces.size());
  }
  const Box box_a = mesh_box(a_in), box_b = mesh_box(b_in);
  if (!box_a.overlaps(box_b)) {
    if (op == Op::Intersection) return unchanged({}, 0);
    if (op == Op::Difference) return unchanged(a_in, a_in.faces.size());
    return unchanged(concat(a_in, b_in), a_in.faces.size());
  }
  // A face whose box misses the other operand's moved box lies beyond it, every corner strictly
  // outside it: no edge crosses it and its fate is known. Only the faces within
  // the other's box are built into half-edges, tested and assembled (a union costs its seam).
  Scratch<int> within_a_storage, within_b_storage, touching_a_storage, touching_b_storage;
  std::vector<int>&within_a = *within_a_storage, &within_b = *within_b_storage, &touching_a = *touching_a_storage, &touching_b = *touching_b_storage;
  within(a_in, box_b, false, within_a, touching_a);
  within(b_in, box_a, true, within_b, touching_b);
  const HalfedgeMesh A = build_halfedges(a_in, within_a), B = build_halfedges(b_in, within_b);
  const detail::FaceSet tree_a(A, box_b, box_a), tree_b(B, box_a, box_b);
  const Operand oa{&A, false}, ob{&B, true};

  Scratch<Vec3> pos_storage, points_storage;
  std::vector<Vec3>& pos = *pos_storage;
  pos.assign(A.pos.begin(), A.pos.end());
  pos.insert(pos.end(), B.pos.begin(), B.pos.end());
  const int base_x = static_cast<int>(pos.size());
  std::vector<Vec3>& points = *points_storage;
  Scratch<char> near_a_storage, near_b_storage;
  std::vector<char>&near_a = *near_a_storage, &near_b = *near_b_storage;
  near_a.assign(A.tri.size(), 0);
  near_b.assign(B.tri.size(), 0);
  // A face that only touches the other operand's box meets the other operand, if at all, in the
  // plane of that box's side, where only faces on the other's own side of that plane can be: no
  // edge test finds those, so they are marked near here.
  if (!touching_a.empty()) mark_on_own_side(B, box_b, true, near_b);
  if (!touching_b.empty()) mark_on_own_side(A, box_a, false, near_a);
  std::vector<Crossing> xa, xb;
  detail::edge_face_crossings(oa, ob, tree_a, tree_b, base_x, points, near_a, near_b, xa, xb);
  pos.insert(pos.end(), points.begin(), points.end());

  Scratch<Seg> seg_a_storage, seg_b_storage;
  std::vector<Seg>&seg_a = *seg_a_storage, &seg_b = *seg_b_storage;
  crossing_segments(A, B, xa, xb, seg_a, seg_b);

  Side sa{&A, &xa, detail::edge_starts(A, xa), detail::vertex_windings(oa, ob, tree_b, xa), 0, op == Op::Intersection, false, &near_a, KEPT_A, NEAR_A,
          &a_in, &within_a, &touching_a};
  Side sb{&B, &xb, detail::edge_starts(B, xb), detail::vertex_windings(ob, oa, tree_a, xb), static_cast<int>(A.pos.size()),
          op != Op::Union, op == Op::Difference, &near_b, KEPT_B, NEAR_B, &b_in, &within_b, &touching_b};
  detail::order_crossings(A, xa, sa.start, sa.wind);
  detail::order_crossings(B, xb, sb.start, sb.wind);
  Scratch<std::array<int, 3>> tris_storage;
  std::vector<std::array<int, 3>>& tris = *tris_storage;
  marks.clear();
  // Every face kept whole, and a few pieces per crossing.
  const std::size_t expected = a_in.faces.size() + b_in.faces.size() + 4 * (xa.size() + xb.size());
  tris.reserve(expected);
  marks.reserve(expected);
  assemble_side(sa, seg_a, pos, tris, marks);
  assemble_side(sb, seg_b, pos, tris, marks);

  // Compact: only referenced vertices, in order of first use.
  Mesh out;
  Scratch<int> remap_storage;
  std::vector<int>& remap = *remap_storage;
  remap.assign(pos.size(), -1);
  out.faces.resize(tris.size());
  out.vertices.resize(pos.size());
  int used = 0;
  for (std::size_t i = 0; i < tris.size(); ++i) {
    Face& f = out.faces[i];
    for (int k = 0; k < 3; ++k) {
      const int v = tris[i][k];
      int r = remap[v];
      if (r < 0) {
        r = remap[v] = used;
        out.vertices[used++] = pos[v];
      }
      f[k] = r;
    }
  }
  out.vertices.resize(static_cast<std::size_t>(used));
  hand_back_all(sa.start, sa.wind, sb.start, sb.wind, xa, xb);
  return out;
}

}  // namespace wexbay::kernel
