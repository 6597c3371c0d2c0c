// Ear clipping and flips of a small polygon on fixed arrays of its own corners.
#include <array>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "engine/geometry/kernel/triangulate_parts.hpp"

namespace wexbay::kernel::tri {

namespace {
// The flips' stack of edges, kept from face to face on each thread.
thread_local std::vector<std::array<int, 2>> flip_stack;
}  // namespace

// As ear_clip for a polygon without repeated ids: corners at the place of a neighbour cut first
// (where some share a place), then the best ear (the first of the best) until a triangle is left,
// else the most convex corner of a new diagonal off the face's sides, then inner edges flipped
// towards the constrained Delaunay triangulation, never at a point whose place another shares.
// False, with nothing appended, when an id repeats (a bridged hole).
bool clip_small(const std::vector<P2>& pts, const std::vector<unsigned char>& edges, const std::vector<int>& poly,
                std::vector<std::array<int, 3>>& out) {
  const int n = static_cast<int>(poly.size());
  std::array<P2, SMALL_POLYGON> p;
  std::array<int, SMALL_POLYGON> id{};
  std::array<unsigned char, SMALL_POLYGON> side;
  for (int i = 0; i < n; ++i) {
    id[i] = poly[i];
    p[i] = pts[id[i]];
    side[i] = edges.empty() ? 0 : edges[id[i]];
  }
  // Per corner, the corners at its place (itself included), as bits.
  using Bits = std::uint32_t;
  static_assert(SMALL_POLYGON <= 32);
  std::array<Bits, SMALL_POLYGON> at_place;
  for (int i = 0; i < n; ++i) at_place[i] = Bits{1} << i;
  // Places compared without branches: nearly always all apart.
  Bits any_shared = 0;
  for (int i = 0; i < n; ++i) {
    Bits row = 0;
    for (int j = i + 1; j < n; ++j) row |= static_cast<Bits>((p[i][0] == p[j][0]) & (p[i][1] == p[j][1])) << j;
    any_shared |= row;
    at_place[i] |= row;
  }
  const bool distinct_places = any_shared == 0;
  if (!distinct_places)
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j)
        if ((at_place[i] >> j) & 1) {
          if (id[i] == id[j]) return false;
          at_place[j] |= Bits{1} << i;
        }
  std::array<signed char, SMALL_POLYGON> prev{}, next{};
  for (int i = 0; i < n; ++i) {
    prev[i] = static_cast<signed char>(i > 0 ? i - 1 : n - 1);
    next[i] = static_cast<signed char>(i + 1 < n ? i + 1 : 0);
  }
  auto same = [&](int i, int j) { return (at_place[i] >> j) & 1; };
  // A new diagonal must not run along a side of the face (distinct ids: distinct corners).
  auto distinct = [&](int b) { return next[next[b]] == prev[b] || !(side[prev[b]] & side[next[b]]); };
  // Known ears stay ears until a cut changes their neighbours (as in ear_clip).
  std::array<bool, SMALL_POLYGON> ear_known{};
  auto is_ear = [&](int b) {
    if (ear_known[b]) return true;
    const int a = prev[b], c = next[b];
    if (!(cross(p[a], p[b], p[c]) > 0) || !distinct(b)) return false;
    const Bits corners = at_place[a] | at_place[b] | at_place[c];
    for (int k = next[c]; k != a; k = next[k])
      if (!((corners >> k) & 1) && cross(p[a], p[b], p[k]) >= 0 && cross(p[b], p[c], p[k]) >= 0 && cross(p[c], p[a], p[k]) >= 0) return false;
    return ear_known[b] = true;
  };
  std::array<double, SMALL_POLYGON> quality;
  std::array<bool, SMALL_POLYGON> quality_known{};
  auto quality_of = [&](int b) {
    if (quality_known[b]) return quality[b];
    const P2 &a = p[prev[b]], &q = p[b], &c = p[next[b]];
    auto d2 = [](const P2& x, const P2& y) { return (x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]); };
    const double s = d2(a, q) + d2(q, c) + d2(c, a);
    quality_known[b] = true;
    return quality[b] = s > 0 ? cross(a, q, c) / s : 0.0;
  };
  // Triangles as local corners; those the flips see come after the first cuts.
  std::array<std::array<signed char, 3>, SMALL_POLYGON - 2> tri;
  int made = 0, left = n, cur = 0;
  auto cut = [&](int best) {
    out.push_back({id[prev[best]], id[best], id[next[best]]});
    tri[made++] = {prev[best], static_cast<signed char>(best), next[best]};
    quality_known[prev[best]] = quality_known[next[best]] = false;
    ear_known[prev[best]] = ear_known[next[best]] = false;
    next[prev[best]] = next[best];
    prev[next[best]] = prev[best];
    cur = next[best];
    --left;
  };
  if (!distinct_places) {
    std::array<signed char, 3 * SMALL_POLYGON> pending;
    std::array<bool, SMALL_POLYGON> gone{};
    int np = 0;
    for (int i = n - 1; i >= 0; --i) pending[np++] = static_cast<signed char>(i);
    while (left > 3 && np > 0) {
      const int b = pending[--np];
      if (gone[b] || !(same(prev[b], b) || same(b, next[b])) || !distinct(b)) continue;
      gone[b] = true;
      const int a = prev[b], c = next[b];
      cut(b);
      pending[np++] = static_cast<signed char>(c);
      pending[np++] = static_cast<signed char>(a);
    }
  }
  const std::size_t first = out.size();
  const int first_made = made;
  // The polygon left, as the flips see it: its sides stay, and its points sharing a place stay
  // where they are.
  std::array<signed char, SMALL_POLYGON> reduced;
  const int m = left;
  for (int i = 0, k = cur; i < m; ++i, k = next[k]) reduced[i] = static_cast<signed char>(k);
  while (left > 3) {
    int best = -1;
    double best_q = -std::numeric_limits<double>::infinity();
    int k = cur;
    for (int step = 0; step < left; ++step, k = next[k]) {
      const double q = quality_of(k);
      if (q > best_q && is_ear(k)) {
        best_q = q;
        best = k;
      }
    }
    if (best < 0) {
      k = cur;
      for (int step = 0; step < left; ++step, k = next[k]) {
        const double q = cross(p[prev[k]], p[k], p[next[k]]) - (distinct(k) ? 0.0 : std::numeric_limits<double>::max());
        if (q > best_q) {
          best_q = q;
          best = k;
        }
      }
    }
    cut(best);
  }
  out.push_back({id[prev[cur]], id[cur], id[next[cur]]});
  tri[made++] = {prev[cur], static_cast<signed char>(cur), next[cur]};
  const int nt = made - first_made;
  if (nt < 2) return true;
  // Flips: each inner edge held by the triangles on either side (directed edge -> triangle),
  // taken from a stack in the order flip_slivers takes them, seen from their lower id.
  std::array<signed char, 3>* const ft = tri.data() + first_made;
  // Directed edges u -> v present (bit v of has[u]) and the triangle holding each; the loop's
  // sides, either way.
  std::array<Bits, SMALL_POLYGON> has{}, fixed{};
  std::array<signed char, SMALL_POLYGON * SMALL_POLYGON> at;
  for (int i = 0; i < m; ++i) {
    const int a = reduced[i], b = reduced[(i + 1) % m];
    fixed[a] |= Bits{1} << b;
    fixed[b] |= Bits{1} << a;
  }
  Bits in_reduced = 0;
  for (int i = 0; i < m; ++i) in_reduced |= Bits{1} << reduced[i];
  std::array<bool, SMALL_POLYGON> pinned{};
  if (!distinct_places)
    for (int i = 0; i < m; ++i) pinned[reduced[i]] = (at_place[reduced[i]] & in_reduced) != (Bits{1} << reduced[i]);
  auto present = [&](int u, int v) { return (has[u] >> v) & 1; };
  for (int t = 0; t < nt; ++t)
    for (int k = 0; k < 3; ++k) {
      const int u = ft[t][k], v = ft[t][(k + 1) % 3];
      if (present(u, v)) return true;  // a directed edge twice: left as it is
      has[u] |= Bits{1} << v;
      at[u * n + v] = static_cast<signed char>(t);
    }
  auto set_edge = [&](int u, int v, int t) {
    has[u] |= Bits{1} << v;
    at[u * n + v] = static_cast<signed char>(t);
  };
  auto lower_first = [&](int x, int y) { return id[x] < id[y] ? std::array<int, 2>{x, y} : std::array<int, 2>{y, x}; };
  std::vector<std::array<int, 2>>& stack = flip_stack;
  stack.clear();
  for (int t = 0; t < nt; ++t)
    for (int k = 0; k < 3; ++k) {
      const int u = ft[t][k], v = ft[t][(k + 1) % 3];
      if (id[u] < id[v] && present(v, u) && !((fixed[u] >> v) & 1)) stack.push_back({u, v});
    }
  std::size_t budget = 8 * static_cast<std::size_t>(nt) + 64;
  auto third = [&](int t, int u, int v) {
    for (int k = 0; k < 3; ++k)
      if (ft[t][k] != u && ft[t][k] != v) return static_cast<int>(ft[t][k]);
    return -1;
  };
  while (!stack.empty() && budget > 0) {
    const auto [u, v] = stack.back();
    stack.pop_back();
    if (!present(u, v) || !present(v, u)) continue;
    const int t1 = at[u * n + v], t2 = at[v * n + u];
    const int c = third(t1, u, v), d = third(t2, u, v);
    if (c < 0 || d < 0 || c == d || pinned[u] || pinned[v] || pinned[c] || pinned[d]) continue;
    if (side[c] & side[d]) continue;
    if (present(c, d) || present(d, c)) continue;
    const P2 &pu = p[u], &pv = p[v], &pc = p[c], &pd = p[d];
    if (orient(pc, pu, pd) <= 0 || orient(pd, pv, pc) <= 0) continue;
    if (orient(pu, pv, pc) > 0 && !in_circle(pu, pv, pc, pd)) continue;
    --budget;
    has[u] &= ~(Bits{1} << v);
    has[v] &= ~(Bits{1} << u);
    ft[t1] = {static_cast<signed char>(c), static_cast<signed char>(u), static_cast<signed char>(d)};
    ft[t2] = {static_cast<signed char>(d), static_cast<signed char>(v), static_cast<signed char>(c)};
    set_edge(c, u, t1);
    set_edge(u, d, t1);
    set_edge(d, c, t1);
    set_edge(d, v, t2);
    set_edge(v, c, t2);
    set_edge(c, d, t2);
    for (const auto& e : {std::array<int, 2>{u, d}, std::array<int, 2>{d, v}, std::array<int, 2>{v, c}, std::array<int, 2>{c, u}})
      if (!((fixed[e[0]] >> e[1]) & 1)) stack.push_back(lower_first(e[0], e[1]));
  }
  for (int t = 0; t < nt; ++t) out[first + t] = {id[ft[t][0]], id[ft[t][1]], id[ft[t][2]]};
  return true;
}

}  // namespace wexbay::kernel::tri
