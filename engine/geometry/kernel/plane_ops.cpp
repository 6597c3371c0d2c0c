// Operations against one plane: trim, slice and the split into connected bodies. Each vertex
// gets one side, decided once, and every cut follows from those sides, so the cut surface and
// its cap close up whatever the rounding of the cut points.
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <gmpxx.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

#include "engine/base/errors.hpp"
#include "engine/geometry/kernel/boolean_detail.hpp"
#include "engine/geometry/kernel/delaunay_cap.hpp"
#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/kernel/triangulate_loops.hpp"

namespace wexbay::kernel {
namespace {

// Within this share of the size of a vertex's coordinates (a few units in the last place) from a
// trim plane, the vertex is on it.
constexpr double ON_PLANE = 8 * 0x1p-52;
// Caps with at least this many loop points are triangulated by Delaunay first.
constexpr std::size_t LARGE_CAP = 256;

// The crossing of the segment p q with the plane dot(x, normal) = offset, each coordinate the
// double nearest to the exact one (rational arithmetic): the same point whichever way the edge
// runs, exactly in an axis plane, and never off the segment by more than half a unit.
Vec3 exact_cut(const Vec3& p, const Vec3& q, const Vec3& normal, double offset) {
  mpq_class num(offset), den(0);
  for (int k = 0; k < 3; ++k) {
    num -= mpq_class(normal[k]) * mpq_class(p[k]);
    den += mpq_class(normal[k]) * (mpq_class(q[k]) - mpq_class(p[k]));
  }
  const mpq_class t = num / den;
  Vec3 x;
  mpfr_t r;
  mpfr_init2(r, 53);
  for (int k = 0; k < 3; ++k) {
    const mpq_class c = mpq_class(p[k]) + t * (mpq_class(q[k]) - mpq_class(p[k]));
    mpfr_set_q(r, c.get_mpq_t(), MPFR_RNDN);
    x[k] = mpfr_get_d(r, MPFR_RNDN);
  }
  mpfr_clear(r);
  return x;
}

}  // namespace

// A large cap by a constrained Delaunay triangulation of its loops' points (ear clipping there
// leaves long slivers across it, each near many faces): the faces to the left of the loops' sides
// and those reached from them without crossing a side. False, leaving `out` alone, when the
// triangulation would need points of its own (sides that cross or points on one spot) or does
// not close up with exactly the loops' sides; ear clipping then does it.
bool delaunay_cap(const std::vector<std::vector<int>>& loops, const std::vector<Vec3>& pos, int i0, int i1,
                  std::vector<std::array<int, 3>>& out) {
  using K2 = CGAL::Exact_predicates_inexact_constructions_kernel;
  using Vb = CGAL::Triangulation_vertex_base_with_info_2<int, K2>;
  using Fb = CGAL::Constrained_triangulation_face_base_2<K2, CGAL::Triangulation_face_base_with_info_2<char, K2>>;
  using Cdt = CGAL::Constrained_Delaunay_triangulation_2<K2, CGAL::Triangulation_data_structure_2<Vb, Fb>, CGAL::Exact_predicates_tag>;
  std::vector<int> ids;
  std::vector<std::array<int, 2>> sides;
  for (const auto& loop : loops)
    for (std::size_t k = 0; k < loop.size(); ++k) {
      ids.push_back(loop[k]);
      sides.push_back({loop[k], loop[(k + 1) % loop.size()]});
    }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::sort(sides.begin(), sides.end());
  if (std::adjacent_find(sides.begin(), sides.end()) != sides.end()) return false;
  Cdt cdt;
  std::vector<Cdt::Vertex_handle> handle(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::size_t before = cdt.number_of_vertices();
    handle[k] = cdt.insert(Cdt::Point(pos[ids[k]][i0], pos[ids[k]][i1]));
    if (cdt.number_of_vertices() != before + 1) return false;
    handle[k]->info() = ids[k];
  }
  auto vertex = [&](int id) { return handle[std::lower_bound(ids.begin(), ids.end(), id) - ids.begin()]; };
  for (const auto& [a, b] : sides) {
    cdt.insert_constraint(vertex(a), vertex(b));
    if (cdt.number_of_vertices() != ids.size()) return false;
  }
  for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info() = 0;
  std::vector<Cdt::Face_handle> stack;
  for (const auto& [a, b] : sides) {
    Cdt::Face_handle f;
    int i;
    if (!cdt.is_edge(vertex(a), vertex(b), f, i)) return false;
    if (f->vertex(f->ccw(i)) != vertex(a)) f = f->neighbor(i);  // the face with a -> b counter-clockwise
    if (cdt.is_infinite(f)) return false;
    if (!f->info()) f->info() = 1, stack.push_back(f);
  }
  while (!stack.empty()) {
    const Cdt::Face_handle f = stack.back();
    stack.pop_back();
    for (int i = 0; i < 3; ++i) {
      if (cdt.is_constrained(Cdt::Edge(f, i))) continue;
      const Cdt::Face_handle g = f->neighbor(i);
      if (cdt.is_infinite(g)) return false;
      if (!g->info()) g->info() = 1, stack.push_back(g);
    }
  }
  std::vector<std::array<int, 3>> tris;
  std::vector<std::array<int, 2>> edges;
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    if (!f->info()) continue;
    const std::array<int, 3> t{f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()};
    tris.push_back(t);
    for (int k = 0; k < 3; ++k) edges.push_back({t[k], t[(k + 1) % 3]});
  }
  // Every side once as a triangle's edge, every other edge once each way.
  std::sort(edges.begin(), edges.end());
  if (std::adjacent_find(edges.begin(), edges.end()) != edges.end()) return false;
  for (const auto& e : edges) {
    const bool side = std::binary_search(sides.begin(), sides.end(), e);
    const bool back = std::binary_search(edges.begin(), edges.end(), std::array<int, 2>{e[1], e[0]});
    if (side == back && !(side && std::binary_search(sides.begin(), sides.end(), std::array<int, 2>{e[1], e[0]}))) return false;
  }
  for (const auto& e : sides)
    if (!std::binary_search(edges.begin(), edges.end(), e)) return false;
  out.insert(out.end(), tris.begin(), tris.end());
  return true;
}

namespace {

// Links the cap's sides (from, to) into closed loops. Where several sides leave one point (two
// parts of the cap meet there), the one turning most clockwise (in the projection by (i0, i1),
// loops counter-clockwise around the cap) follows, so each part closes by itself.
std::vector<std::vector<int>> link_cap_loops(const std::vector<std::array<int, 2>>& sides, const std::vector<Vec3>& pos, int i0, int i1) {
  std::vector<std::array<int, 2>> half = sides;
  std::sort(half.begin(), half.end());
  std::vector<std::vector<int>> loops;
  std::vector<char> used(half.size(), 0);
  auto angle = [&](int from, int to) { return std::atan2(pos[to][i1] - pos[from][i1], pos[to][i0] - pos[from][i0]); };
  for (std::size_t i = 0; i < half.size(); ++i) {
    if (used[i]) continue;
    std::vector<int> loop;
    std::size_t j = i;
    while (!used[j]) {
      used[j] = 1;
      loop.push_back(half[j][0]);
      const int v = half[j][1];
      auto it = std::lower_bound(half.begin(), half.end(), std::array<int, 2>{v, -1});
      if (it == half.end() || (*it)[0] != v) throw GeometryError("kernel", "Plane cut left an open loop");
      std::size_t pick = static_cast<std::size_t>(it - half.begin()), best = half.size();
      if (pick + 1 < half.size() && half[pick + 1][0] == v) {
        // Clockwise from the way back.
        const double back = angle(v, half[j][0]);
        double best_turn = 0;
        for (std::size_t k = pick; k < half.size() && half[k][0] == v; ++k) {
          if (used[k] && k != i) continue;
          double turn = back - angle(v, half[k][1]);
          while (turn <= 0) turn += 2 * M_PI;
          while (turn > 2 * M_PI) turn -= 2 * M_PI;
          if (best == half.size() || turn < best_turn) best = k, best_turn = turn;
        }
        if (best != half.size()) pick = best;
      }
      j = pick;
    }
    if (j != i) throw GeometryError("kernel", "Plane cut left an open loop");
    loops.push_back(std::move(loop));
  }
  return loops;
}

// Cut of `m` by the sides `in` (per vertex); the kept faces (those of `in` vertices, cut where
// an edge changes side) go to `tris`, and the cut's boundary to `cap` as (entry, exit) pairs,
// which run counter-clockwise around the cap seen from the kept side's outside.
struct Cut {
  std::vector<Vec3> pos;
  std::vector<std::array<int, 3>> tris;
  std::vector<std::array<int, 2>> cap;
};

Cut cut_by(const HalfedgeMesh& m, const std::vector<char>& in, const std::vector<double>& dist, bool keep_faces) {
  Cut c;
  c.pos = m.pos;
  std::vector<int> point(m.num_edges(), -1);
  for (std::size_t e = 0; e < m.num_edges(); ++e) {
    const int h = m.edge_half[e], u = m.from(h), v = m.to(h);
    if (in[u] == in[v]) continue;
    double t = dist[u] / (dist[u] - dist[v]);
    if (!(t >= 0 && t <= 1)) t = std::fabs(dist[u]) <= std::fabs(dist[v]) ? 0.0 : 1.0;
    const Vec3 &p = m.pos[u], &q = m.pos[v];
    Vec3 x;
    for (int k = 0; k < 3; ++k) x[k] = t <= 0.5 ? p[k] + t * (q[k] - p[k]) : q[k] + (1 - t) * (p[k] - q[k]);
    point[e] = static_cast<int>(c.pos.size());
    c.pos.push_back(x);
  }
  for (std::size_t f = 0; f < m.tri.size(); ++f) {
    const Tri& t = m.tri[f];
    const int n_in = in[t[0]] + in[t[1]] + in[t[2]];
    if (n_in == 0) continue;
    if (n_in == 3) {
      if (keep_faces) c.tris.push_back(t);
      continue;
    }
    std::vector<int> poly;
    int entry = -1, exit = -1;
    for (int i = 0; i < 3; ++i) {
      const int h = 3 * static_cast<int>(f) + i, u = m.from(h), v = m.to(h);
      if (in[u]) poly.push_back(u);
      if (in[u] != in[v]) {
        const int x = point[m.edge_of[h]];
        poly.push_back(x);
        (in[u] ? exit : entry) = x;
      }
    }
    c.cap.push_back({entry, exit});
    if (!keep_faces) continue;
    if (poly.size() == 3) {
      c.tris.push_back({poly[0], poly[1], poly[2]});
    } else {
      // A quad: split along the shorter diagonal.
      auto d2 = [&](int a, int b) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += (c.pos[a][k] - c.pos[b][k]) * (c.pos[a][k] - c.pos[b][k]);
        return s;
      };
      if (d2(poly[0], poly[2]) <= d2(poly[1], poly[3])) {
        c.tris.push_back({poly[0], poly[1], poly[2]});
        c.tris.push_back({poly[0], poly[2], poly[3]});
      } else {
        c.tris.push_back({poly[1], poly[2], poly[3]});
        c.tris.push_back({poly[1], poly[3], poly[0]});
      }
    }
  }
  return c;
}

Mesh compact(const std::vector<Vec3>& pos, const std::vector<std::array<int, 3>>& tris) {
  Mesh out;
  std::vector<std::int64_t> remap(pos.size(), -1);
  for (const auto& t : tris) {
    Face f;
    for (int k = 0; k < 3; ++k) {
      if (remap[t[k]] < 0) {
        remap[t[k]] = static_cast<std::int64_t>(out.vertices.size());
        out.vertices.push_back(pos[t[k]]);
      }
      f[k] = remap[t[k]];
    }
    out.faces.push_back(f);
  }
  return out;
}

}  // namespace

Mesh trim_by_plane(const Mesh& a, const Vec3& normal, double offset, std::vector<char>& marks, Creases creases, CapTriangles caps) {
  marks.clear();
  if (!std::isfinite(normal[0]) || !std::isfinite(normal[1]) || !std::isfinite(normal[2]) || !std::isfinite(offset))
    throw GeometryError("kernel", "Trim plane is not finite");
  const double len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  if (!(len > 0) || !std::isfinite(len)) throw GeometryError("kernel", "Trim plane has no normal");
  if (a.faces.empty()) return a;
  const HalfedgeMesh m = build_halfedges(a);
  const std::size_t nv = m.pos.size();
  // Each vertex is above (+1), on (0) or below (-1). A vertex within a few rounding units of the
  // coordinates from the plane is on it, and everything on the plane counts as below it (the
  // plane taken as moved infinitesimally into the kept side): faces in the plane go, and the
  // cap alone closes the cut, so nothing on the plane is kept twice.
  std::vector<signed char> side(nv);
  std::vector<double> dist(nv);
  for (std::size_t v = 0; v < nv; ++v) {
    const Vec3& p = m.pos[v];
    const double d = std::fma(normal[0], p[0], std::fma(normal[1], p[1], std::fma(normal[2], p[2], -offset)));
    const double big = std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
    const double reach = ON_PLANE * ((std::fabs(normal[0]) + std::fabs(normal[1]) + std::fabs(normal[2])) * big + std::fabs(offset));
    side[v] = d > reach ? 1 : d < -reach ? -1 : 0;
    dist[v] = side[v] ? d : 0.0;
  }
  int ax = 0;  // the normal's largest component
  for (int k = 1; k < 3; ++k)
    if (std::fabs(normal[k]) > std::fabs(normal[ax])) ax = k;
  // The cut point of each edge from above to below. One that rounds onto an end of its edge
  // makes that end a vertex on the plane instead (so no two points share a position), which can
  // change other edges: repeated until nothing moves.
  std::vector<int> point(m.num_edges(), -1);
  std::vector<Vec3> cut_pos(m.num_edges());
  for (bool moved = true; moved;) {
    moved = false;
    for (std::size_t e = 0; e < m.num_edges(); ++e) {
      const int h = m.edge_half[e], u = m.from(h), v = m.to(h);
      if (side[u] * side[v] != -1) continue;
      const Vec3 &p = m.pos[u], &q = m.pos[v];
      const Vec3 x = exact_cut(p, q, normal, offset);
      const int snap = x == p ? u : x == q ? v : -1;
      if (snap >= 0) {
        side[snap] = 0;
        dist[snap] = 0.0;
        moved = true;
      }
      cut_pos[e] = x;
    }
  }
  bool any_above = false, any_below = false;
  for (std::size_t v = 0; v < nv; ++v) {
    any_above |= side[v] > 0;
    any_below |= side[v] < 0;
  }
  if (!any_above) return {};
  if (!any_below) {
    marks.assign(a.faces.size(), KEPT_A);
    return a;
  }
  std::vector<Vec3> pos = m.pos;
  for (std::size_t e = 0; e < m.num_edges(); ++e) {
    const int h = m.edge_half[e];
    if (side[m.from(h)] * side[m.to(h)] != -1) continue;
    point[e] = static_cast<int>(pos.size());
    pos.push_back(cut_pos[e]);
  }
  // Kept part of each face (the corners not below, and the cut points), and the cap's sides:
  // each side of a kept part that lies in the plane, reversed.
  std::vector<std::array<int, 3>> tris;
  std::vector<char> tri_marks;
  std::vector<std::array<int, 2>> cap;
  // For a side of a face kept whole, that face's third corner (the side (to, from) of its edge
  // from -> to), by which a crease in the plane is judged; -1 for sides of cut faces.
  std::vector<int> third;
  for (std::size_t f = 0; f < m.tri.size(); ++f) {
    const Tri& t = m.tri[f];
    if (side[t[0]] <= 0 && side[t[1]] <= 0 && side[t[2]] <= 0) continue;
    if (side[t[0]] >= 0 && side[t[1]] >= 0 && side[t[2]] >= 0) {
      tris.push_back(t);
      tri_marks.push_back(KEPT_A);
      if (side[t[0]] + side[t[1]] + side[t[2]] == 1)  // two corners on the plane: a side in it
        for (int i = 0; i < 3; ++i)
          if (side[t[i]] == 0 && side[t[(i + 1) % 3]] == 0) {
            cap.push_back({t[(i + 1) % 3], t[i]});
            third.push_back(t[(i + 2) % 3]);
          }
      continue;
    }
    int poly[4], n = 0;
    bool on[4];
    for (int i = 0; i < 3; ++i) {
      const int u = t[i], v = t[(i + 1) % 3];
      if (side[u] >= 0) on[n] = side[u] == 0, poly[n++] = u;
      if (side[u] * side[v] == -1) on[n] = true, poly[n++] = point[m.edge_of[3 * f + i]];
    }
    for (int i = 0; i < n; ++i)
      if (on[i] && on[(i + 1) % n]) {
        cap.push_back({poly[(i + 1) % n], poly[i]});
        third.push_back(-1);
      }
    if (n == 3) {
      tris.push_back({poly[0], poly[1], poly[2]});
      tri_marks.push_back(MADE);
    } else {
      // A quad (convex, as a triangle less a corner): split along the shorter diagonal.
      auto d2 = [&](int i, int j) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += (pos[poly[i]][k] - pos[poly[j]][k]) * (pos[poly[i]][k] - pos[poly[j]][k]);
        return s;
      };
      const int o = d2(0, 2) <= d2(1, 3) ? 0 : 1;
      tris.push_back({poly[o], poly[o + 1], poly[(o + 2) % 4]});
      tris.push_back({poly[o], poly[(o + 2) % 4], poly[(o + 3) % 4]});
      tri_marks.push_back(MADE);
      tri_marks.push_back(MADE);
    }
  }
  // Points of the cap at one position (bodies touching where the plane cuts them) become one:
  // the cap's parts then meet in that point and close separately, and the point's fans come
  // apart again when the surface is built.
  {
    std::vector<int> on;
    for (std::size_t v = 0; v < pos.size(); ++v)
      if (v >= nv || side[v] == 0) on.push_back(static_cast<int>(v));
    std::sort(on.begin(), on.end(), [&](int x, int y) { return pos[x] < pos[y] || (pos[x] == pos[y] && x < y); });
    std::vector<int> canon;
    for (std::size_t i = 1; i < on.size(); ++i)
      if (pos[on[i]] == pos[on[i - 1]]) {
        if (canon.empty()) {
          canon.resize(pos.size());
          std::iota(canon.begin(), canon.end(), 0);
        }
        canon[on[i]] = canon[on[i - 1]];
      }
    if (!canon.empty()) {
      std::size_t kept = 0;
      for (std::size_t f = 0; f < tris.size(); ++f) {
        std::array<int, 3> t{canon[tris[f][0]], canon[tris[f][1]], canon[tris[f][2]]};
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
        tris[kept] = t;
        tri_marks[kept++] = tri_marks[f];
      }
      tris.resize(kept);
      tri_marks.resize(kept);
      std::vector<std::array<int, 2>> sides;
      std::vector<int> thirds;
      for (std::size_t i = 0; i < cap.size(); ++i)
        if (canon[cap[i][0]] != canon[cap[i][1]]) {
          sides.push_back({canon[cap[i][0]], canon[cap[i][1]]});
          thirds.push_back(third[i] < 0 ? -1 : canon[third[i]]);
        }
      cap = std::move(sides);
      third = std::move(thirds);
    }
  }
  // A side in the plane with kept faces on both sides of it (a crease touching the plane from
  // above) bounds nothing: the two opposite sides cancel. Apart, they stay, as the seam of two
  // parts of the cap that touch along it (the plane along a concave crease). By angle, each
  // crease of two faces kept whole is judged by the side of one face's plane the other face's
  // third corner lies on: outside (concave), the plane cuts material on both sides of it.
  if (creases != Creases::Apart) {
    std::vector<std::array<int, 3>> order(cap.size());
    for (std::size_t i = 0; i < cap.size(); ++i) order[i] = {cap[i][0], cap[i][1], third[i]};
    std::sort(order.begin(), order.end());
    auto reverse_of = [&](const std::array<int, 3>& s) {
      const auto it = std::lower_bound(order.begin(), order.end(), std::array<int, 3>{s[1], s[0], std::numeric_limits<int>::min()});
      return it != order.end() && (*it)[0] == s[1] && (*it)[1] == s[0] ? it : order.end();
    };
    std::vector<std::array<int, 2>> kept_sides;
    for (const auto& s : order) {
      const auto r = reverse_of(s);
      if (r == order.end()) {
        kept_sides.push_back({s[0], s[1]});
        continue;
      }
      // The side (x, y) is that of the face (y, x, c); its reverse that of (x, y, d).
      const int c = s[2], d = (*r)[2];
      if (creases == Creases::ByAngle && c >= 0 && d >= 0 && pred::orient3d(pos[s[0]], pos[s[1]], pos[d], pos[c]) > 0)
        kept_sides.push_back({s[0], s[1]});
    }
    cap = std::move(kept_sides);
  }
  std::sort(cap.begin(), cap.end());
  // The cap faces the way the normal does not: project along -normal.
  int i0 = (ax + 1) % 3, i1 = (ax + 2) % 3;
  if (normal[ax] > 0) std::swap(i0, i1);
  auto loops = link_cap_loops(cap, pos, i0, i1);
  loops.erase(std::remove_if(loops.begin(), loops.end(), [](const std::vector<int>& l) { return l.size() < 3; }), loops.end());
  std::size_t cap_points = 0;
  for (const auto& loop : loops) cap_points += loop.size();
  std::vector<std::array<int, 3>> cap_tris;
  const bool by_delaunay = caps == CapTriangles::Delaunay || (caps == CapTriangles::DelaunayWhenLarge && cap_points >= LARGE_CAP);
  if (!by_delaunay || !delaunay_cap(loops, pos, i0, i1, cap_tris)) {
    std::vector<P2> pts;
    std::vector<int> local;
    for (auto& loop : loops)
      for (int& id : loop) {
        local.push_back(id);
        pts.push_back({pos[id][i0], pos[id][i1]});
        id = static_cast<int>(pts.size() - 1);
      }
    std::vector<std::array<int, 3>> local_tris;
    if (!loops.empty()) triangulate_loops(pts, loops, local_tris);
    for (const auto& t : local_tris) cap_tris.push_back({local[t[0]], local[t[1]], local[t[2]]});
  }
  for (const auto& t : cap_tris) {
    tris.push_back(t);
    tri_marks.push_back(MADE);
  }
  Mesh out = compact(pos, tris);
  marks = std::move(tri_marks);
  drop_empty_shells(out, &marks);
  return out;
}

Mesh trim_by_plane(const Mesh& a, const Vec3& normal, double offset) {
  std::vector<char> marks;
  return trim_by_plane(a, normal, offset, marks, Creases::Touching, CapTriangles::DelaunayWhenLarge);
}

std::vector<std::vector<std::array<double, 2>>> slice(const Mesh& a, double z) {
  if (!std::isfinite(z)) throw GeometryError("kernel", "Slice level is not finite");
  std::vector<std::vector<std::array<double, 2>>> out;
  if (a.faces.empty()) return out;
  const HalfedgeMesh m = build_halfedges(a);
  const double tol = 1e-12 * std::max(1.0, std::fabs(z));
  std::vector<char> in(m.pos.size());
  std::vector<double> dist(m.pos.size());
  for (std::size_t v = 0; v < m.pos.size(); ++v) {
    dist[v] = m.pos[v][2] - z;
    in[v] = dist[v] > tol;
  }
  const Cut c = cut_by(m, in, dist, false);
  // Counter-clockwise around material seen from +z: the reverse of the upper part's cap.
  std::vector<std::array<int, 2>> half;
  for (const auto& e : c.cap) half.push_back({e[1], e[0]});
  for (const auto& loop : link_cap_loops(half, c.pos, 0, 1)) {
    std::vector<std::array<double, 2>> ring;
    for (int id : loop) ring.push_back({c.pos[id][0], c.pos[id][1]});
    out.push_back(std::move(ring));
  }
  return out;
}

std::vector<Mesh> decompose(const Mesh& a) {
  std::vector<Mesh> out;
  if (a.faces.empty()) return out;
  const HalfedgeMesh m = build_halfedges(a);
  const int nf = static_cast<int>(m.tri.size());
  // Faces joined across edges, and around each vertex by index.
  std::vector<int> parent(nf);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  auto join = [&](int x, int y) {
    x = find(x);
    y = find(y);
    if (x != y) parent[std::max(x, y)] = std::min(x, y);
  };
  std::vector<int> face_of_vertex(m.pos.size(), -1);
  for (int f = 0; f < nf; ++f)
    for (int v : m.tri[f]) {
      if (face_of_vertex[v] >= 0) join(face_of_vertex[v], f);
      face_of_vertex[v] = f;
    }
  std::vector<int> comp_of(nf, -1);
  std::vector<std::vector<std::array<int, 3>>> shells;
  for (int f = 0; f < nf; ++f) {
    const int r = find(f);
    if (comp_of[r] < 0) {
      comp_of[r] = static_cast<int>(shells.size());
      shells.emplace_back();
    }
    shells[comp_of[r]].push_back(m.tri[f]);
  }
  std::vector<Mesh> parts;
  std::vector<double> vol;
  for (const auto& s : shells) {
    parts.push_back(compact(m.pos, s));
    vol.push_back(volume(parts.back()));
  }
  // A cavity (inward shell) goes with the smallest outward shell around it.
  std::vector<int> owner(parts.size(), -1);
  std::vector<HalfedgeMesh> hm(parts.size());
  std::vector<std::unique_ptr<BoxTree>> trees(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (vol[i] >= 0) continue;
    const Vec3 p = parts[i].vertices[0];
    int best = -1;
    for (std::size_t j = 0; j < parts.size(); ++j) {
      if (vol[j] < 0 || (best >= 0 && vol[j] >= vol[best])) continue;
      if (!trees[j]) {
        hm[j] = build_halfedges(parts[j]);
        std::vector<Box> boxes(hm[j].tri.size());
        for (std::size_t f = 0; f < boxes.size(); ++f) boxes[f] = tri_box(hm[j], static_cast<int>(f));
        trees[j] = std::make_unique<BoxTree>(std::move(boxes));
      }
      if (detail::point_winding(p, hm[j], *trees[j], true) > 0) best = static_cast<int>(j);
    }
    owner[i] = best;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (owner[i] >= 0) continue;
    std::vector<std::array<int, 3>> tris;
    for (const auto& t : shells[i]) tris.push_back(t);
    for (std::size_t j = 0; j < parts.size(); ++j)
      if (owner[j] == static_cast<int>(i))
        for (const auto& t : shells[j]) tris.push_back(t);
    out.push_back(compact(m.pos, tris));
  }
  return out;
}

}  // namespace wexbay::kernel
