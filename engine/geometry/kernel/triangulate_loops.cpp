// Ear clipping with holes bridged to their outer boundary, then edge flips: towards the
// constrained Delaunay triangulation in small polygons, beside slivers in large ones. The
// combinatorics never depend on the geometry being sound: when no proper ear exists the most
// convex corner is cut anyway, so every loop is closed off with exactly its own edges, and a
// flip only ever replaces an inner edge.
#include "engine/geometry/kernel/triangulate_loops.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstdint>
#include <utility>

#include "engine/geometry/kernel/edge_tables.hpp"
#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/kernel/triangulate_parts.hpp"

namespace wexbay::kernel {
namespace {

using detail::DenseTable;
using detail::EdgeTable;
using detail::SMALL_FACE;
using detail::Tables;
using tri::clip_small;
using tri::cross;
using tri::in_circle;
using tri::orient;
using tri::SMALL_POLYGON;

// Working storage of one thread's triangulations, kept from face to face: most faces are small,
// and allocating for each cost more than clipping it.
struct Scratch {
  Tables<EdgeTable> hashed;
  Tables<DenseTable> dense;
  std::vector<int> sorted, flip_sorted, prev, next, cell_start, cell_items, cell_of, fill, pending, reduced;
  std::vector<char> alive, gone, shared, quality_known, ear_known;
  std::vector<double> quality, area, right;
  std::vector<std::size_t> outers, holes, owner, hs;
  std::vector<int> poly, bridged;
  std::vector<std::pair<double, std::size_t>> order;
  std::vector<std::array<int, 2>> stack;
};
thread_local Scratch scratch;

double loop_area(const std::vector<P2>& pts, const std::vector<int>& loop) {
  double s = 0;
  const P2& o = pts[loop[0]];
  for (std::size_t i = 1; i + 1 < loop.size(); ++i) s += cross(o, pts[loop[i]], pts[loop[i + 1]]);
  return s;
}

bool inside_loop(const std::vector<P2>& pts, const std::vector<int>& loop, const P2& p) {
  bool in = false;
  for (std::size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
    const P2 &a = pts[loop[i]], &b = pts[loop[j]];
    if ((a[1] > p[1]) != (b[1] > p[1]) && p[0] < (b[0] - a[0]) * (p[1] - a[1]) / (b[1] - a[1]) + a[0]) in = !in;
  }
  return in;
}

// Whether p lies on the open segment ab, on exact signs.
bool inside_segment(const P2& a, const P2& b, const P2& p) {
  if (p == a || p == b || orient(a, b, p) != 0) return false;
  for (int k = 0; k < 2; ++k)
    if (p[k] < std::min(a[k], b[k]) || p[k] > std::max(a[k], b[k])) return false;
  return true;
}

bool segments_cross(const P2& a, const P2& b, const P2& c, const P2& d) {
  const double d1 = cross(a, b, c), d2 = cross(a, b, d), d3 = cross(c, d, a), d4 = cross(c, d, b);
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// Splices `hole` into `poly` through a bridge from the hole's rightmost vertex to a vertex of
// poly it can see (the nearest one whose bridge crosses no edge, else the nearest one).
void bridge(const std::vector<P2>& pts, const std::vector<unsigned char>& edges, std::vector<int>& poly, const std::vector<int>& hole) {
  std::size_t m = 0;
  for (std::size_t i = 1; i < hole.size(); ++i)
    if (pts[hole[i]][0] > pts[hole[m]][0] || (pts[hole[i]][0] == pts[hole[m]][0] && pts[hole[i]][1] < pts[hole[m]][1])) m = i;
  const P2& M = pts[hole[m]];
  std::vector<std::pair<double, std::size_t>>& order = scratch.order;
  order.clear();
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const P2& v = pts[poly[i]];
    const double dx = v[0] - M[0], dy = v[1] - M[1];
    order.push_back({(dx < 0 ? 4.0 : 1.0) * (dx * dx + dy * dy), i});
  }
  std::sort(order.begin(), order.end());
  std::size_t pick = order.front().second;
  for (const auto& [d, i] : order) {
    const P2& v = pts[poly[i]];
    bool clear = edges.empty() || !(edges[poly[i]] & edges[hole[m]]);
    for (std::size_t k = 0; k < poly.size() && clear; ++k) {
      const P2 &a = pts[poly[k]], &b = pts[poly[(k + 1) % poly.size()]];
      if (segments_cross(M, v, a, b)) clear = false;
    }
    for (std::size_t k = 0; k < hole.size() && clear; ++k)
      if (segments_cross(M, v, pts[hole[k]], pts[hole[(k + 1) % hole.size()]])) clear = false;
    // A bridge through a corner of either loop splits the polygon there.
    for (std::size_t k = 0; k < poly.size() && clear; ++k)
      if (inside_segment(M, v, pts[poly[k]])) clear = false;
    for (std::size_t k = 0; k < hole.size() && clear; ++k)
      if (inside_segment(M, v, pts[hole[k]])) clear = false;
    if (clear) {
      pick = i;
      break;
    }
  }
  std::vector<int>& out = scratch.bridged;
  out.assign(poly.begin(), poly.begin() + pick + 1);
  for (std::size_t k = 0; k <= hole.size(); ++k) out.push_back(hole[(m + k) % hole.size()]);
  out.insert(out.end(), poly.begin() + pick, poly.end());
  poly.swap(out);
}

// Polygons of more corners than this are clipped and flipped for their size: the first ear
// found is cut, and only edges beside slivers are flipped. Flipping towards Delaunay across
// thousands of corners (the foot of a fine disc's roof) left far more faces for the roof's
// simplification.
constexpr int LARGE_POLYGON = 48;

// Twice the area over the sum of the squared sides: 0 for a sliver, 1/(2 sqrt 3) at best.
double shape(const P2& a, const P2& b, const P2& c) {
  auto d2 = [](const P2& x, const P2& y) { return (x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]); };
  const double s = d2(a, b) + d2(b, c) + d2(c, a);
  return s > 0 ? cross(a, b, c) / s : 0.0;
}

// Below this shape a triangle is a sliver worth an edge flip.
constexpr double SLIVER = 1e-3;

// Ear clipping leaves fans of slivers where many points lie nearly on one line (the foot of a
// body standing on the face). Inner edges are flipped: in a small polygon towards the
// constrained Delaunay triangulation, in a large one (`shared` given) only beside a sliver, where
// that makes the worse of its two triangles better. The loops' edges stay, both new triangles
// must be strictly counter-clockwise on exact signs, and points whose place another point shares
// (coincident ids, bridge copies; in a large polygon, other than along their own run of the
// loop), or two points of one side of the face, are never joined anew, so the triangles still
// close up with the neighbouring faces exactly as before.
template <class Table>
void flip_slivers(Tables<Table>& tables, const std::vector<P2>& pts, const std::vector<int>& loop, std::vector<std::array<int, 3>>& out,
                  std::size_t first, const std::vector<unsigned char>& edges, const std::vector<char>* shared, bool distinct_places) {
  const std::size_t nt = out.size() - first;
  if (nt < 2) return;
  auto key = [](int x, int y) { return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y); };
  Table& fixed = tables.fixed;
  fixed.clear(loop.size());
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const int a = loop[i], b = loop[(i + 1) % loop.size()];
    fixed.insert(key(std::min(a, b), std::max(a, b)), 0);
  }
  Table& pinned = tables.pinned;
  pinned.clear(8);
  if (shared) {
    // Points that occur twice (bridges) or share their place with a point beyond their own run.
    std::vector<int>& sorted = scratch.flip_sorted;
    sorted.assign(loop.begin(), loop.end());
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i)
      if ((i > 0 && sorted[i] == sorted[i - 1]) || (*shared)[sorted[i]]) pinned.insert(static_cast<std::uint32_t>(sorted[i]), 0);
  } else if (!distinct_places) {
    // Points that occur twice (bridges) or share their place with another point.
    std::vector<int>& by_place = scratch.flip_sorted;
    by_place.assign(loop.begin(), loop.end());
    std::sort(by_place.begin(), by_place.end(), [&](int x, int y) { return pts[x] < pts[y] || (pts[x] == pts[y] && x < y); });
    for (std::size_t i = 1; i < by_place.size(); ++i)
      if (pts[by_place[i]] == pts[by_place[i - 1]]) pinned.insert(static_cast<std::uint32_t>(by_place[i]), 0), pinned.insert(static_cast<std::uint32_t>(by_place[i - 1]), 0);
  }
  Table& half = tables.half;  // directed edge -> triangle
  half.clear(3 * nt);
  for (std::size_t t = first; t < out.size(); ++t)
    for (int k = 0; k < 3; ++k)
      if (!half.insert(key(out[t][k], out[t][(k + 1) % 3]), static_cast<int>(t))) return;  // a repeated edge: leave as it is
  std::vector<std::array<int, 2>>& stack = scratch.stack;
  stack.clear();
  for (std::size_t t = first; t < out.size(); ++t)
    for (int k = 0; k < 3; ++k) {
      const int u = out[t][k], v = out[t][(k + 1) % 3];
      if (u < v && half.contains(key(v, u)) && !fixed.contains(key(u, v))) stack.push_back({u, v});
    }
  std::size_t budget = 8 * nt + 64;
  auto third = [&](int t, int u, int v) {
    for (int k = 0; k < 3; ++k)
      if (out[t][k] != u && out[t][k] != v) return out[t][k];
    return -1;
  };
  while (!stack.empty() && budget > 0) {
    const auto [u, v] = stack.back();
    stack.pop_back();
    const int *i1 = half.find(key(u, v)), *i2 = half.find(key(v, u));
    if (!i1 || !i2) continue;
    const int t1 = *i1, t2 = *i2;
    const int c = third(t1, u, v), d = third(t2, u, v);
    auto is_pinned = [&](int x) { return pinned.contains(static_cast<std::uint32_t>(x)); };
    if (c < 0 || d < 0 || c == d || is_pinned(u) || is_pinned(v) || is_pinned(c) || is_pinned(d)) continue;
    if (!edges.empty() && (edges[c] & edges[d])) continue;
    if (half.contains(key(c, d)) || half.contains(key(d, c))) continue;
    const P2 &pu = pts[u], &pv = pts[v], &pc = pts[c], &pd = pts[d];
    if (orient(pc, pu, pd) <= 0 || orient(pd, pv, pc) <= 0) continue;
    if (shared) {
      const double before = std::min(shape(pu, pv, pc), shape(pv, pu, pd));
      if (!(before < SLIVER) || !(std::min(shape(pc, pu, pd), shape(pd, pv, pc)) > before)) continue;
    } else if (orient(pu, pv, pc) > 0 && !in_circle(pu, pv, pc, pd)) {
      continue;
    }
    --budget;
    half.erase(key(u, v));
    half.erase(key(v, u));
    out[t1] = {c, u, d};
    out[t2] = {d, v, c};
    half.assign(key(c, u), t1);
    half.assign(key(u, d), t1);
    half.assign(key(d, c), t1);
    half.assign(key(d, v), t2);
    half.assign(key(v, c), t2);
    half.assign(key(c, d), t2);
    for (const auto& e : {std::array<int, 2>{u, d}, std::array<int, 2>{d, v}, std::array<int, 2>{v, c}, std::array<int, 2>{c, u}})
      if (!fixed.contains(key(std::min(e[0], e[1]), std::max(e[0], e[1])))) stack.push_back({std::min(e[0], e[1]), std::max(e[0], e[1])});
  }
}

// A quadrilateral of four points at places of their own, as ear_clip and flip_slivers take it:
// the best ear (the first of the best) by the same quality and containment tests, else the most
// convex corner, then the one diagonal flipped where the flip test takes it.
void clip_quad(const std::vector<P2>& pts, const std::vector<unsigned char>& edges, const std::vector<int>& poly,
               std::vector<std::array<int, 3>>& out) {
  auto P = [&](int i) -> const P2& { return pts[poly[i & 3]]; };
  auto d2 = [](const P2& x, const P2& y) { return (x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]); };
  // The diagonal that cutting corner k makes does not run along a side of the face.
  auto may_cut = [&](int k) { return edges.empty() || !(edges[poly[(k + 3) & 3]] & edges[poly[(k + 1) & 3]]); };
  int best = -1;
  double best_q = -std::numeric_limits<double>::infinity();
  for (int k = 0; k < 4; ++k) {
    const P2 &a = P(k + 3), &p = P(k), &c = P(k + 1);
    const double s = d2(a, p) + d2(p, c) + d2(c, a);
    const double q = s > 0 ? cross(a, p, c) / s : 0.0;
    if (!(q > best_q) || !(cross(a, p, c) > 0) || !may_cut(k)) continue;
    // The fourth point in the ear, its sides included, blocks it.
    const P2& d = P(k + 2);
    if (cross(a, p, d) >= 0 && cross(p, c, d) >= 0 && cross(c, a, d) >= 0) continue;
    best_q = q;
    best = k;
  }
  if (best < 0)
    for (int k = 0; k < 4; ++k) {
      const double q = cross(P(k + 3), P(k), P(k + 1)) - (may_cut(k) ? 0.0 : std::numeric_limits<double>::max());
      if (q > best_q) best_q = q, best = k;
    }
  const std::size_t t1 = out.size();
  const int a = poly[(best + 3) & 3], b = poly[best], c = poly[(best + 1) & 3], d = poly[(best + 2) & 3];
  out.push_back({a, b, c});
  out.push_back({a, c, d});
  // The diagonal a-c, seen from its lower end: the triangle holding it that way, the other.
  const int u = std::min(a, c), v = std::max(a, c);
  const std::size_t f1 = u == c ? t1 : t1 + 1, f2 = u == c ? t1 + 1 : t1;
  const int x = u == c ? b : d, y = u == c ? d : b;  // across from u -> v, across from v -> u
  if (!edges.empty() && (edges[x] & edges[y])) return;
  const P2 &pu = pts[u], &pv = pts[v], &px = pts[x], &py = pts[y];
  if (orient(px, pu, py) <= 0 || orient(py, pv, px) <= 0) return;
  if (orient(pu, pv, px) > 0 && !in_circle(pu, pv, px, py)) return;
  out[f1] = {x, u, y};
  out[f2] = {y, v, x};
}

std::atomic<bool> small_polygons_direct{true};  // off only in tests, to compare with ear_clip

template <class Table>
void ear_clip(Tables<Table>& tables, const std::vector<P2>& pts, const std::vector<unsigned char>& edges, const std::vector<char>& shared,
              const std::vector<int>& poly, std::vector<std::array<int, 3>>& out) {
  const int n = static_cast<int>(poly.size());
  if (n < 3) return;
  // A triangle is closed off from its first corner; a quadrilateral of four places has a way of
  // its own.
  if (n == 3) {
    out.push_back({poly[2], poly[0], poly[1]});
    return;
  }
  if (n == 4) {
    bool apart = true;
    for (int i = 0; i < 4 && apart; ++i)
      for (int j = i + 1; j < 4 && apart; ++j) apart = pts[poly[i]] != pts[poly[j]];
    if (apart) {
      clip_quad(pts, edges, poly, out);
      return;
    }
  }
  if (n <= SMALL_POLYGON && small_polygons_direct.load(std::memory_order_relaxed) && clip_small(pts, edges, poly, out)) return;
  std::vector<int>& prev = scratch.prev;
  std::vector<int>& next = scratch.next;
  prev.resize(n);
  next.resize(n);
  for (int i = 0; i < n; ++i) {
    prev[i] = i > 0 ? i - 1 : n - 1;
    next[i] = i + 1 < n ? i + 1 : 0;
  }
  auto P = [&](int i) -> const P2& { return pts[poly[i]]; };
  // A small polygon whose corners all stand at places of their own (no repeated id, no two
  // points at one place, nearly always) has no corner the same as another but itself.
  bool distinct_places = false;
  if (n <= 8) {
    distinct_places = true;
    for (int i = 0; i < n && distinct_places; ++i)
      for (int j = i + 1; j < n && distinct_places; ++j) distinct_places = pts[poly[i]] != pts[poly[j]];
  } else if (n <= LARGE_POLYGON) {
    std::vector<int>& by_place = scratch.flip_sorted;
    by_place.assign(poly.begin(), poly.end());
    std::sort(by_place.begin(), by_place.end(), [&](int x, int y) { return pts[x] < pts[y]; });
    distinct_places = true;
    for (int i = 1; i < n && distinct_places; ++i) distinct_places = pts[by_place[i]] != pts[by_place[i - 1]];
  }
  auto same = [&](int i, int j) {
    if (distinct_places) return i == j;
    return poly[i] == poly[j] || (P(i)[0] == P(j)[0] && P(i)[1] == P(j)[1]);
  };
  // Id pairs joined so far: a bridge repeats vertices, and where rounding folds the polygon a
  // second copy could be joined to the same vertex again, giving an edge three faces.
  // Without repeated ids no pair can be joined twice, and the set stays empty.
  bool repeats = false;
  if (!distinct_places) {
    std::vector<int>& sorted = scratch.sorted;
    sorted.assign(poly.begin(), poly.end());
    std::sort(sorted.begin(), sorted.end());
    repeats = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
  }
  Table& joined = tables.joined;
  if (repeats) joined.clear(static_cast<std::size_t>(n));
  auto pair_key = [](int x, int y) {
    const auto [u, v] = std::minmax(x, y);
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(u)) << 32) | static_cast<std::uint32_t>(v);
  };
  if (repeats)
    for (int i = 0; i < n; ++i) joined.insert(pair_key(poly[i], poly[(i + 1) % n]), 0);
  // Three distinct vertices, and a new diagonal that does not run along a side of the face.
  auto distinct = [&](int b) {
    const int a = poly[prev[b]], c = poly[next[b]];
    if (a == poly[b] || poly[b] == c || a == c) return false;
    if (next[next[b]] == prev[b]) return true;
    return (edges.empty() || !(edges[a] & edges[c])) && (!repeats || !joined.contains(pair_key(a, c)));
  };
  // Large polygons: the points that can lie in an ear are found through a grid of cells
  // (removed corners are skipped), instead of by walking the whole polygon.
  const bool use_grid = n > 64;
  std::vector<char>& alive = scratch.alive;
  alive.assign(use_grid ? n : 0, 1);
  std::vector<int>& cell_start = scratch.cell_start;
  std::vector<int>& cell_items = scratch.cell_items;
  double lo[2] = {0, 0}, inv[2] = {0, 0};
  int cells[2] = {1, 1};
  if (use_grid) {
    lo[0] = lo[1] = std::numeric_limits<double>::infinity();
    double hi[2] = {-lo[0], -lo[1]};
    for (int i = 0; i < n; ++i)
      for (int d = 0; d < 2; ++d) {
        lo[d] = std::min(lo[d], P(i)[d]);
        hi[d] = std::max(hi[d], P(i)[d]);
      }
    const int side = std::max(1, static_cast<int>(std::sqrt(n / 2.0)));
    for (int d = 0; d < 2; ++d) {
      const double w = hi[d] - lo[d];
      cells[d] = w > 0 ? side : 1;
      inv[d] = w > 0 ? cells[d] / w : 0.0;
    }
    cell_start.assign(cells[0] * cells[1] + 1, 0);
    std::vector<int>& cell_of = scratch.cell_of;
    cell_of.resize(n);
    for (int i = 0; i < n; ++i) {
      const int cx = std::min(cells[0] - 1, static_cast<int>((P(i)[0] - lo[0]) * inv[0]));
      const int cy = std::min(cells[1] - 1, static_cast<int>((P(i)[1] - lo[1]) * inv[1]));
      cell_of[i] = cy * cells[0] + cx;
      ++cell_start[cell_of[i] + 1];
    }
    for (std::size_t c = 1; c < cell_start.size(); ++c) cell_start[c] += cell_start[c - 1];
    cell_items.resize(n);
    std::vector<int>& fill = scratch.fill;
    fill.assign(cell_start.begin(), cell_start.end() - 1);
    for (int i = 0; i < n; ++i) cell_items[fill[cell_of[i]]++] = i;
  }
  auto blocks = [&](int k, int a, int b, int c) {
    if (k == a || k == b || k == c || same(k, a) || same(k, b) || same(k, c)) return false;
    const P2& p = P(k);
    return cross(P(a), P(b), p) >= 0 && cross(P(b), P(c), p) >= 0 && cross(P(c), P(a), p) >= 0;
  };
  auto ear_test = [&](int b) {
    const int a = prev[b], c = next[b];
    if (!(cross(P(a), P(b), P(c)) > 0) || !distinct(b)) return false;
    if (!use_grid) {
      for (int k = next[c]; k != a; k = next[k])
        if (blocks(k, a, b, c)) return false;
      return true;
    }
    // Cells of the ear's box, widened by a cell so that rounding at its edges loses nothing.
    int range[2][2];
    for (int d = 0; d < 2; ++d) {
      const double mn = std::min({P(a)[d], P(b)[d], P(c)[d]}), mx = std::max({P(a)[d], P(b)[d], P(c)[d]});
      range[d][0] = std::max(0, static_cast<int>((mn - lo[d]) * inv[d]) - 1);
      range[d][1] = std::min(cells[d] - 1, static_cast<int>((mx - lo[d]) * inv[d]) + 1);
    }
    for (int cy = range[1][0]; cy <= range[1][1]; ++cy)
      for (int cx = range[0][0]; cx <= range[0][1]; ++cx) {
        const int cell = cy * cells[0] + cx;
        for (int i = cell_start[cell]; i < cell_start[cell + 1]; ++i) {
          const int k = cell_items[i];
          if (alive[k] && blocks(k, a, b, c)) return false;
        }
      }
    return true;
  };
  // A corner found to be an ear stays one until a cut changes its neighbours: cuts only take
  // points away, and without repeated ids no pair is joined that could stop it. Kept per corner,
  // so the search for the best ear tests each corner's triangle once, not at every cut.
  std::vector<char>& ear_known = scratch.ear_known;
  ear_known.assign(n, 0);
  auto is_ear = [&](int b) {
    if (ear_known[b]) return true;
    if (!ear_test(b)) return false;
    if (!repeats) ear_known[b] = 1;
    return true;
  };
  // Quality of an ear: twice its area over the sum of its squared sides (0 for a sliver). Kept
  // per corner until a cut changes its neighbours.
  std::vector<double>& known_quality = scratch.quality;
  std::vector<char>& quality_known = scratch.quality_known;
  known_quality.resize(n);
  quality_known.assign(n, 0);
  auto quality = [&](int b) {
    if (quality_known[b]) return known_quality[b];
    const P2 &a = P(prev[b]), &p = P(b), &c = P(next[b]);
    auto d2 = [](const P2& x, const P2& y) { return (x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]); };
    const double s = d2(a, p) + d2(p, c) + d2(c, a);
    quality_known[b] = 1;
    return known_quality[b] = s > 0 ? cross(a, p, c) / s : 0.0;
  };
  int left = n, cur = 0;
  auto cut = [&](int best) {
    out.push_back({poly[prev[best]], poly[best], poly[next[best]]});
    if (repeats) joined.insert(pair_key(poly[prev[best]], poly[next[best]]), 0);
    quality_known[prev[best]] = quality_known[next[best]] = 0;
    ear_known[prev[best]] = ear_known[next[best]] = 0;
    next[prev[best]] = next[best];
    prev[next[best]] = prev[best];
    if (use_grid) alive[best] = 0;
    cur = next[best];
    --left;
  };
  const bool large = n > LARGE_POLYGON;
  // Where the seam meets the face in coincident points of distinct ids (at the corners of a
  // footprint of a body standing on the face), a corner at the same place as a neighbour is cut
  // first: its triangle has no area and the polygon keeps its shape. Left in, such corners have
  // no proper ear beside them, and a polygon of them could only be cut across its notches.
  if (!distinct_places) {
    std::vector<int>& pending = scratch.pending;
    std::vector<char>& gone = scratch.gone;
    pending.resize(n);
    gone.assign(n, 0);
    for (int i = 0; i < n; ++i) pending[i] = n - 1 - i;
    while (left > 3 && !pending.empty()) {
      const int b = pending.back();
      pending.pop_back();
      if (gone[b] || !(same(prev[b], b) || same(b, next[b])) || !distinct(b)) continue;
      gone[b] = 1;
      const int a = prev[b], c = next[b];
      cut(b);
      pending.push_back(c);
      pending.push_back(a);
    }
  }
  const std::size_t first = out.size();
  std::vector<int>& reduced = scratch.reduced;
  reduced.clear();
  for (int i = 0, k = cur; i < left; ++i, k = next[k]) reduced.push_back(poly[k]);
  while (left > 3) {
    int best = -1;
    double best_q = -std::numeric_limits<double>::infinity();
    int k = cur;
    for (int step = 0; step < left; ++step, k = next[k]) {
      if (left > LARGE_POLYGON) {
        if (!is_ear(k)) continue;
        best = k;  // large polygons: the first ear will do
        break;
      }
      // The best ear, the first of the best: a corner no better than the best so far cannot
      // take its place, so only better ones are tested for being ears.
      const double q = quality(k);
      if (q > best_q && is_ear(k)) {
        best_q = q;
        best = k;
      }
    }
    if (best < 0) {
      // No proper ear (rounding): cut the most convex corner of three distinct vertices.
      k = cur;
      for (int step = 0; step < left; ++step, k = next[k]) {
        const double q = cross(P(prev[k]), P(k), P(next[k])) - (distinct(k) ? 0.0 : std::numeric_limits<double>::max());
        if (q > best_q) {
          best_q = q;
          best = k;
        }
      }
      // Large polygons: that corner has area, so a point lies in its triangle: cut there, it
      // would run across a notch. A corner at the same place as a neighbour (coincident ids left
      // after the first cuts) is cut instead: its triangle has no area and the polygon keeps its
      // shape.
      if (large && best_q > 0)
        for (int step = 0; step < left; ++step, k = next[k])
          if ((same(prev[k], k) || same(k, next[k])) && distinct(k)) {
            best = k;
            break;
          }
    }
    cut(best);
  }
  out.push_back({poly[prev[cur]], poly[cur], poly[next[cur]]});
  flip_slivers(tables, pts, reduced, out, first, edges, large ? &shared : nullptr, distinct_places);
}

// Per point: whether another point at its place lies beyond the run of coincident points it
// stands in along its loop (the face touches itself there, or a loop is bridged through it).
std::vector<char> shared_places(const std::vector<P2>& pts, const std::vector<std::vector<int>>& loops) {
  std::vector<char> shared(pts.size(), 0);
  std::vector<std::array<int, 3>> at;  // point, loop, place in the loop
  for (std::size_t l = 0; l < loops.size(); ++l)
    for (std::size_t i = 0; i < loops[l].size(); ++i) at.push_back({loops[l][i], static_cast<int>(l), static_cast<int>(i)});
  std::sort(at.begin(), at.end(), [&](const auto& x, const auto& y) { return pts[x[0]] < pts[y[0]] || (pts[x[0]] == pts[y[0]] && x < y); });
  for (std::size_t i = 0; i < at.size();) {
    std::size_t e = i + 1;
    while (e < at.size() && pts[at[e][0]] == pts[at[i][0]]) ++e;
    if (e - i > 1) {
      // One run along one loop: every member but one is followed by another member.
      bool run = true;
      std::size_t followed = 0;
      for (std::size_t j = i; j < e && run; ++j) {
        run = at[j][1] == at[i][1];
        const int n = static_cast<int>(loops[at[j][1]].size());
        for (std::size_t k = i; k < e; ++k)
          if (at[k][1] == at[j][1] && at[k][2] == (at[j][2] + 1) % n) ++followed;
      }
      if (!run || followed + 1 != e - i)
        for (std::size_t j = i; j < e; ++j) shared[at[j][0]] = 1;
    }
    i = e;
  }
  return shared;
}

template <class Table>
void clip_loops(Tables<Table>& tables, const std::vector<P2>& pts, const std::vector<std::vector<int>>& loops,
                std::vector<std::array<int, 3>>& out, const std::vector<unsigned char>& edges) {
  // Only large polygons look at which points share a place beyond their run; no polygon of
  // these loops, bridged or not, has more corners than `total`, so below that nothing reads it.
  std::size_t total = 2 * loops.size();
  for (const auto& loop : loops) total += loop.size();
  std::vector<char>& shared = scratch.shared;
  if (total > LARGE_POLYGON)
    shared = shared_places(pts, loops);
  else
    shared.clear();
  if (loops.size() == 1) {
    if (loops[0].size() == 3) {
      out.push_back({loops[0][0], loops[0][1], loops[0][2]});
      return;
    }
    ear_clip(tables, pts, edges, shared, loops[0], out);
    return;
  }
  std::vector<double>& area = scratch.area;
  std::vector<std::size_t>& outers = scratch.outers;
  std::vector<std::size_t>& holes = scratch.holes;
  area.resize(loops.size());
  outers.clear();
  holes.clear();
  for (std::size_t i = 0; i < loops.size(); ++i) {
    area[i] = loop_area(pts, loops[i]);
    if (area[i] > 0)
      outers.push_back(i);
    else if (area[i] < 0)
      holes.push_back(i);
    else
      ear_clip(tables, pts, edges, shared, loops[i], out);  // no area: where faces met in a point; closed off alone
  }
  // The outer boundary of each hole (its place among the loops), or none.
  std::vector<std::size_t>& owner = scratch.owner;
  owner.assign(loops.size(), loops.size());
  for (std::size_t h : holes) {
    std::size_t best = loops.size();
    for (std::size_t o : outers)
      if (inside_loop(pts, loops[o], pts[loops[h][0]]) && (best == loops.size() || area[o] < area[best])) best = o;
    if (best == loops.size()) {
      ear_clip(tables, pts, edges, shared, loops[h], out);  // outside every boundary: a rounding artefact, closed off alone
      continue;
    }
    owner[h] = best;
  }
  std::vector<std::size_t>& hs = scratch.hs;
  std::vector<double>& right = scratch.right;
  for (std::size_t o : outers) {
    std::vector<int>& poly = scratch.poly;
    poly.assign(loops[o].begin(), loops[o].end());
    // Rightmost holes first, so that later bridges see the earlier ones as part of the boundary.
    hs.clear();
    for (std::size_t h : holes)
      if (owner[h] == o) hs.push_back(h);
    right.assign(loops.size(), -std::numeric_limits<double>::infinity());
    for (std::size_t h : hs)
      for (int v : loops[h]) right[h] = std::max(right[h], pts[v][0]);
    std::sort(hs.begin(), hs.end(), [&](std::size_t x, std::size_t y) { return right[x] > right[y] || (right[x] == right[y] && x < y); });
    for (std::size_t h : hs) bridge(pts, edges, poly, loops[h]);
    ear_clip(tables, pts, edges, shared, poly, out);
  }
}

void clip_loops(const std::vector<P2>& pts, const std::vector<std::vector<int>>& loops, std::vector<std::array<int, 3>>& out,
                const std::vector<unsigned char>& edges) {
  if (pts.size() <= static_cast<std::size_t>(SMALL_FACE)) {
    Tables<DenseTable>& dense = scratch.dense;
    for (DenseTable* t : {&dense.fixed, &dense.pinned, &dense.half, &dense.joined}) t->size_for(static_cast<int>(pts.size()));
    clip_loops(dense, pts, loops, out, edges);
  } else {
    clip_loops(scratch.hashed, pts, loops, out, edges);
  }
}

// Where rounding closed a corridor of the face to no width (two bodies whose sides meet the face
// less than a rounding apart), the loops run along it twice, once each way, through points a few
// units in the last place apart or at one place. Ear clipping finds no proper ear along such a
// corridor and cuts across the face, folding triangles over each other. Each loop edge u -> v
// with a partner v' -> u' within `reach` of the same two places is zipped instead: the quad
// u, v, v', u' goes as two triangles of next to no area (the sliver collapse merges their close
// corners), and the loops are relinked through u -> u' and v' -> v, which splits a loop in two
// or joins two. Loops left with two points are their own twins and go. The loops after zipping go
// to `zipped`; false when nothing was zipped.
bool zip_corridors(const std::vector<P2>& pts, const std::vector<std::vector<int>>& loops, std::vector<std::vector<int>>& zipped,
                   std::vector<std::array<int, 3>>& out, const std::vector<unsigned char>& edges) {
  std::size_t n = 0;
  double scale = 1.0;
  for (const auto& loop : loops) {
    n += loop.size();
    for (int a : loop) scale = std::max({scale, std::fabs(pts[a][0]), std::fabs(pts[a][1])});
  }
  if (n < 4) return false;
  // Within the sliver collapse's reach (1e-14 of the largest coordinate) in space, whatever the
  // projection.
  const double reach = 0.5e-14 * scale;
  auto close = [&](int a, int b) { return std::fabs(pts[a][0] - pts[b][0]) <= reach && std::fabs(pts[a][1] - pts[b][1]) <= reach; };
  // Pairs of points within the reach: every pair of a small face, else through a grid of cells
  // the reach wide (each pair once, from the point first in the grid's order). Most faces have
  // none, and cost no more than this.
  std::vector<std::array<int, 2>> pairs;
  if (n <= 64) {
    std::array<int, 64> all;
    std::size_t k = 0;
    for (const auto& loop : loops)
      for (int a : loop) all[k++] = a;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j)
        if (close(all[i], all[j])) pairs.push_back({all[i], all[j]});
  } else {
    struct Cell {
      std::int64_t x, y;
      int id;
      bool operator<(const Cell& o) const { return x < o.x || (x == o.x && (y < o.y || (y == o.y && id < o.id))); }
    };
    std::vector<Cell> grid;
    grid.reserve(n);
    for (const auto& loop : loops)
      for (int a : loop)
        grid.push_back({static_cast<std::int64_t>(std::floor(pts[a][0] / reach)), static_cast<std::int64_t>(std::floor(pts[a][1] / reach)), a});
    std::sort(grid.begin(), grid.end());
    for (std::size_t i = 0; i < grid.size(); ++i)
      for (std::int64_t dx = -1; dx <= 1; ++dx)
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
          const Cell key{grid[i].x + dx, grid[i].y + dy, -1};
          for (auto it = std::lower_bound(grid.begin(), grid.end(), key); it != grid.end() && it->x == key.x && it->y == key.y; ++it)
            if (grid[i] < *it && close(grid[i].id, it->id)) pairs.push_back({grid[i].id, it->id});
        }
  }
  if (pairs.empty()) return false;
  std::vector<int> next(pts.size(), -1), prev(pts.size(), -1), order;
  order.reserve(n);
  for (const auto& loop : loops)
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const int a = loop[k], b = loop[(k + 1) % loop.size()];
      if (next[a] >= 0) return false;  // a point in two places of the loops: not the loops of one face
      next[a] = b;
      prev[b] = a;
      order.push_back(a);
    }
  auto apart = [&](int a, int b) { return !(std::fabs(pts[a][0] - pts[b][0]) <= 2 * reach && std::fabs(pts[a][1] - pts[b][1]) <= 2 * reach); };
  auto may_join = [&](int a, int b) { return edges.empty() || !(edges[a] & edges[b]); };
  std::vector<char> zipped_at(pts.size(), 0);
  bool any = false;
  // Each step takes away two loop edges longer than the reach, or one edge: a bound, not a limit.
  std::size_t budget = 2 * order.size();
  for (bool changed = true; changed && budget > 0;) {
    changed = false;
    for (const auto& [a, b] : pairs)
      for (const auto& [u, uu] : {std::array<int, 2>{a, b}, std::array<int, 2>{b, a}}) {
        if (budget == 0) break;
        if (next[u] < 0 || next[uu] < 0) continue;  // cut off as a spike's tip
        const int v = next[u], vv = prev[uu];
        if (v == vv && v != uu) {
          // The corridor's dead end, or what a zip left of it: a spike u -> v -> u'. Points all at
          // one place are left to the ear clipping, which cuts them first.
          if (!apart(u, v) && !zipped_at[u] && !zipped_at[uu]) continue;
          if ((pts[u] == pts[v] && pts[v] == pts[uu]) || (prev[u] != uu && !may_join(u, uu))) continue;
          out.push_back({u, v, uu});
          next[u] = uu;
          prev[uu] = u;
          next[v] = prev[v] = -1;
          changed = any = true;
          --budget;
          continue;
        }
        if (v == uu || vv == u || v == vv || !apart(u, v) || !close(v, vv)) continue;
        // v -> v' or u' -> u may be loop edges already (the corridor's end); the others are new.
        if ((prev[u] != uu && !may_join(u, uu)) || (next[v] != vv && !may_join(v, vv)) || !may_join(u, vv)) continue;
        out.push_back({u, v, vv});
        out.push_back({u, vv, uu});
        next[u] = uu;
        prev[uu] = u;
        next[vv] = v;
        prev[v] = vv;
        zipped_at[u] = zipped_at[uu] = zipped_at[v] = zipped_at[vv] = 1;
        changed = any = true;
        --budget;
      }
  }
  if (!any) return false;
  std::vector<char> seen(pts.size(), 0);
  zipped.clear();
  for (int start : order) {
    if (seen[start] || next[start] < 0) continue;
    std::vector<int> loop;
    for (int x = start; !seen[x]; x = next[x]) {
      seen[x] = 1;
      loop.push_back(x);
    }
    if (loop.size() > 2) zipped.push_back(std::move(loop));
  }
  return true;
}

}  // namespace

namespace detail {
void set_small_polygons_direct(bool on) { small_polygons_direct.store(on); }
}  // namespace detail

void triangulate_loops(const std::vector<P2>& pts, const std::vector<std::vector<int>>& loops, std::vector<std::array<int, 3>>& out,
                       const std::vector<unsigned char>& edges, bool zip) {
  const std::size_t first = out.size();
  clip_loops(pts, loops, out, edges);
  if (!zip) return;
  // Only a face whose triangles came out folded (some wound backwards) is done again with its
  // corridors zipped; any other keeps the triangulation it had.
  bool folded = false;
  for (std::size_t t = first; t < out.size() && !folded; ++t) folded = orient(pts[out[t][0]], pts[out[t][1]], pts[out[t][2]]) < 0;
  if (!folded) return;
  std::vector<std::array<int, 3>> redone;
  std::vector<std::vector<int>> zipped;
  if (!zip_corridors(pts, loops, zipped, redone, edges)) return;
  clip_loops(pts, zipped, redone, edges);
  out.resize(first);
  out.insert(out.end(), redone.begin(), redone.end());
}

}  // namespace wexbay::kernel
