// Mending a rounded soup. An exact result rounded to doubles can fold where it is thinner than
// the rounding: points a few units in the last place apart, a point that crosses a face or an
// edge it lay next to. Each pass here merges points closer than its tolerance and threads the
// points of defective faces into the faces and edges they lie on, then drops what collapsed and
// the pairs of faces that now cover each other both ways (a sheet of no thickness). Tolerances
// grow from pass to pass and stay far below anything a model shows; the number of passes and of
// rounds within a pass is fixed, so the work is bounded.
#include "engine/geometry/solid_round.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

namespace wexbay::solid_detail {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;

Point point_of(const Mesh& m, std::int64_t v) {
  const Vec3& p = m.vertices[static_cast<std::size_t>(v)];
  return Point(p[0], p[1], p[2]);
}

struct UnionFind {
  std::vector<std::size_t> parent;
  explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  std::size_t find(std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  // The lower index stays the representative: the soup is sorted, so the choice is canonical.
  void join(std::size_t a, std::size_t b) {
    a = find(a), b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

// Dropping faces that collapsed can leave a hole whose corners lie on one line (a face of zero
// area was all that was there): its edges running past corners of the hole are split there, in
// the face that holds them, so that the two sides of the hole pair up. Holes of any other
// shape stay open.
void close_flat_holes(Mesh& m) {
  std::map<std::pair<std::int64_t, std::int64_t>, int> open;
  for (const Face& f : m.faces)
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = f[k], b = f[(k + 1) % 3];
      auto it = open.find({b, a});
      if (it != open.end()) {
        if (--it->second == 0) open.erase(it);
      } else {
        ++open[{a, b}];
      }
    }
  if (open.empty()) return;
  std::map<std::int64_t, std::vector<std::int64_t>> next;
  for (const auto& [e, c] : open) {
    if (c != 1) return;
    next[e.first].push_back(e.second);
  }
  for (const auto& [v, outs] : next)
    if (outs.size() != 1) return;
  std::set<std::int64_t> done;
  std::vector<Face> extra;
  for (const auto& [start, outs] : next) {
    if (done.count(start)) continue;
    std::vector<std::int64_t> loop{start};
    for (std::int64_t v = outs[0]; v != start; v = next.at(v)[0]) {
      if (!next.count(v) || loop.size() > next.size()) return;
      loop.push_back(v);
    }
    for (std::int64_t v : loop) done.insert(v);
    if (loop.size() < 3) continue;
    bool flat = true;
    for (std::size_t i = 2; i < loop.size() && flat; ++i) flat = CGAL::collinear(point_of(m, loop[0]), point_of(m, loop[1]), point_of(m, loop[i]));
    if (!flat) continue;
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const std::int64_t a = loop[i], b = loop[(i + 1) % loop.size()];
      const Point pa = point_of(m, a), pb = point_of(m, b);
      std::vector<std::int64_t> inside;
      for (std::int64_t v : loop)
        if (v != a && v != b && CGAL::collinear_are_strictly_ordered_along_line(pa, point_of(m, v), pb)) inside.push_back(v);
      if (inside.empty()) continue;
      std::sort(inside.begin(), inside.end(), [&](std::int64_t x, std::int64_t y) { return CGAL::collinear_are_strictly_ordered_along_line(pa, point_of(m, x), point_of(m, y)); });
      for (Face& f : m.faces) {
        int k = 0;
        while (k < 3 && !(f[k] == a && f[(k + 1) % 3] == b)) ++k;
        if (k == 3) continue;
        const std::int64_t c = f[(k + 2) % 3];
        std::int64_t from = a;
        for (std::int64_t x : inside) {
          extra.push_back({from, x, c});
          from = x;
        }
        f = {from, b, c};
        break;
      }
    }
  }
  m.faces.insert(m.faces.end(), extra.begin(), extra.end());
}

// Faces rebuilt on merged vertices: collapsed ones dropped, and pairs on the same three points
// wound against each other dropped both. Unreferenced vertices stay (the caller merges positions).
Mesh rebuilt(const Mesh& soup, UnionFind& uf) {
  Mesh out;
  out.vertices = soup.vertices;
  std::vector<Face> faces;
  for (const Face& f : soup.faces) {
    Face g{static_cast<std::int64_t>(uf.find(f[0])), static_cast<std::int64_t>(uf.find(f[1])), static_cast<std::int64_t>(uf.find(f[2]))};
    if (g[0] == g[1] || g[1] == g[2] || g[0] == g[2]) continue;
    std::rotate(g.begin(), std::min_element(g.begin(), g.end()), g.end());
    faces.push_back(g);
  }
  std::map<std::array<std::int64_t, 3>, std::vector<std::size_t>> by_points;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    std::array<std::int64_t, 3> key = faces[i];
    std::sort(key.begin(), key.end());
    by_points[key].push_back(i);
  }
  std::vector<char> drop(faces.size(), 0);
  for (auto& [key, ids] : by_points)
    for (std::size_t x = 0; x < ids.size(); ++x)
      for (std::size_t y = x + 1; y < ids.size(); ++y)
        if (!drop[ids[x]] && !drop[ids[y]] && faces[ids[x]] != faces[ids[y]]) drop[ids[x]] = drop[ids[y]] = 1;
  for (std::size_t i = 0; i < faces.size(); ++i)
    if (!drop[i]) out.faces.push_back(faces[i]);
  return out;
}

// Points closer than eps in every coordinate merged; with `only`, just pairs of which one is
// marked.
Mesh snapped(const Mesh& soup, double eps, const std::vector<char>* only) {
  const std::size_t n = soup.vertices.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return soup.vertices[a][0] < soup.vertices[b][0]; });
  UnionFind uf(n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n && soup.vertices[order[j]][0] - soup.vertices[order[i]][0] <= eps; ++j) {
      if (only && !(*only)[order[i]] && !(*only)[order[j]]) continue;
      const Vec3& p = soup.vertices[order[i]];
      const Vec3& q = soup.vertices[order[j]];
      if (std::fabs(p[1] - q[1]) <= eps && std::fabs(p[2] - q[2]) <= eps) uf.join(order[i], order[j]);
    }
  return rebuilt(soup, uf);
}

// Coincident positions given one index, so that faces meeting there are seen to share it.
Mesh merged_positions(const Mesh& soup) {
  Mesh out;
  std::map<Vec3, std::int64_t> seen;
  std::vector<std::int64_t> remap(soup.vertices.size());
  for (std::size_t i = 0; i < soup.vertices.size(); ++i) {
    auto [it, fresh] = seen.emplace(soup.vertices[i], static_cast<std::int64_t>(out.vertices.size()));
    if (fresh) out.vertices.push_back(soup.vertices[i]);
    remap[i] = it->second;
  }
  for (const Face& f : soup.faces) {
    Face g{remap[f[0]], remap[f[1]], remap[f[2]]};
    if (g[0] != g[1] && g[1] != g[2] && g[0] != g[2]) out.faces.push_back(g);
  }
  close_flat_holes(out);
  return out;
}

double squared_distance(const Vec3& a, const Vec3& b) {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return x * x + y * y + z * z;
}

// Each edge of `split` (undirected, lower index first) split at its point, in every face that
// uses it.
Mesh split_edges(const Mesh& m, const std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t>& split) {
  Mesh out;
  out.vertices = m.vertices;
  // Every split edge of a face is split in it, in the same round as in its neighbours: a face
  // left with an edge its neighbour no longer has would open the surface.
  for (const Face& f : m.faces) {
    auto original = [&](std::int64_t a, std::int64_t b) {
      for (int k = 0; k < 3; ++k)
        if ((f[k] == a && f[(k + 1) % 3] == b) || (f[k] == b && f[(k + 1) % 3] == a)) return true;
      return false;
    };
    std::vector<Face> work{f};
    while (!work.empty()) {
      const Face t = work.back();
      work.pop_back();
      int k = 0;
      std::int64_t mid = -1;
      for (; k < 3; ++k) {
        const std::int64_t a = t[k], b = t[(k + 1) % 3];
        if (!original(a, b)) continue;
        auto found = split.find({std::min(a, b), std::max(a, b)});
        if (found != split.end()) {
          mid = found->second;
          break;
        }
      }
      if (mid < 0) {
        out.faces.push_back(t);
        continue;
      }
      const std::int64_t a = t[k], b = t[(k + 1) % 3], c = t[(k + 2) % 3];
      // Split at its own third corner, the face is a sliver along that edge: both
      // halves collapse, and its other two edges cancel against the halves elsewhere.
      if (mid == c) continue;
      work.push_back({mid, b, c});
      work.push_back({a, mid, c});
    }
  }
  return out;
}

// Points of defective faces threaded into the edges they lie within eps of: each edge that
// passes that close to such a point (away from its ends) is split there, in every face that
// uses it, so the surface stays closed. One round splits each edge at most once.
Mesh threaded(const Mesh& m, const std::vector<char>& marked, double eps) {
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> split;  // undirected edge -> point
  const double eps2 = eps * eps;
  // Candidate edges: those of faces near a marked point (by boxes grown by eps).
  std::vector<std::int64_t> points;
  for (std::size_t v = 0; v < marked.size(); ++v)
    if (marked[v]) points.push_back(static_cast<std::int64_t>(v));
  if (points.empty()) return m;
  std::sort(points.begin(), points.end(), [&](std::int64_t a, std::int64_t b) { return m.vertices[a][0] < m.vertices[b][0]; });
  for (const Face& f : m.faces)
    for (int k = 0; k < 3; ++k) {
      std::int64_t a = f[k], b = f[(k + 1) % 3];
      if (a > b) std::swap(a, b);
      const Vec3& p = m.vertices[a];
      const Vec3& q = m.vertices[b];
      const double lo = std::min(p[0], q[0]) - eps, hi = std::max(p[0], q[0]) + eps;
      auto it = std::lower_bound(points.begin(), points.end(), lo, [&](std::int64_t v, double x) { return m.vertices[v][0] < x; });
      const Vec3 d{q[0] - p[0], q[1] - p[1], q[2] - p[2]};
      const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      if (!(len2 > 0)) continue;
      std::int64_t best = -1;
      double best_t = 0;
      for (; it != points.end() && m.vertices[*it][0] <= hi; ++it) {
        const std::int64_t v = *it;
        if (v == a || v == b) continue;
        const Vec3& c = m.vertices[v];
        const double t = ((c[0] - p[0]) * d[0] + (c[1] - p[1]) * d[1] + (c[2] - p[2]) * d[2]) / len2;
        if (!(t > 0 && t < 1)) continue;
        const Vec3 foot{p[0] + t * d[0], p[1] + t * d[1], p[2] + t * d[2]};
        if (squared_distance(foot, c) > eps2 || squared_distance(c, p) <= eps2 || squared_distance(c, q) <= eps2) continue;
        if (best < 0 || t < best_t || (t == best_t && v < best)) best = v, best_t = t;
      }
      if (best >= 0) split[{a, b}] = best;
    }
  if (split.empty()) return m;
  return split_edges(m, split);
}

// Edges of defective faces that pass within eps of each other away from their ends, where a
// rounding took apart two edges that meet in the exact result (a corner of one body against
// the face of another that should be flush with it): each such pair is split at one new point
// between them, so that the sheets around them can be told apart in their plane. One round
// splits each edge at most once, pairs taken in the order of their indices.
Mesh met_edges(const Mesh& m, const std::vector<std::int64_t>& bad, double eps) {
  // Only creases count: edges inside a flat sheet cross the other sheet's edges everywhere.
  auto unit_normal = [&](const Face& f) {
    const Vec3 &p = m.vertices[f[0]], &q = m.vertices[f[1]], &r = m.vertices[f[2]];
    const Vec3 u{q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w{r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    Vec3 n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0)
      for (double& x : n) x /= len;
    return n;
  };
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> faces_of;
  for (std::size_t i = 0; i < m.faces.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = m.faces[i][k], b = m.faces[i][(k + 1) % 3];
      faces_of[{std::min(a, b), std::max(a, b)}].push_back(i);
    }
  std::vector<std::pair<std::int64_t, std::int64_t>> edges;
  for (std::int64_t f : bad)
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = m.faces[f][k], b = m.faces[f][(k + 1) % 3];
      const auto& around = faces_of[{std::min(a, b), std::max(a, b)}];
      if (around.size() == 2) {
        const Vec3 n0 = unit_normal(m.faces[around[0]]), n1 = unit_normal(m.faces[around[1]]);
        if (n0[0] * n1[0] + n0[1] * n1[1] + n0[2] * n1[2] > 1 - 1e-9) continue;
      }
      edges.push_back({std::min(a, b), std::max(a, b)});
    }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  const double eps2 = eps * eps;
  Mesh grown;
  grown.vertices = m.vertices;
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> split;
  for (std::size_t i = 0; i < edges.size(); ++i)
    for (std::size_t j = i + 1; j < edges.size(); ++j) {
      const auto [a, b] = edges[i];
      const auto [c, d] = edges[j];
      if (a == c || a == d || b == c || b == d || split.count(edges[i]) || split.count(edges[j])) continue;
      const Vec3 &p = m.vertices[a], &q = m.vertices[b], &r = m.vertices[c], &t = m.vertices[d];
      const Vec3 u{q[0] - p[0], q[1] - p[1], q[2] - p[2]}, v{t[0] - r[0], t[1] - r[1], t[2] - r[2]};
      const Vec3 w{p[0] - r[0], p[1] - r[1], p[2] - r[2]};
      const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2], vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
      const double uv = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
      const double uw = u[0] * w[0] + u[1] * w[1] + u[2] * w[2], vw = v[0] * w[0] + v[1] * w[1] + v[2] * w[2];
      const double den = uu * vv - uv * uv;
      if (!(den > 1e-12 * uu * vv)) continue;  // parallel: threading points handles those
      const double s = (uv * vw - vv * uw) / den, tt = (uu * vw - uv * uw) / den;
      if (!(s > 0 && s < 1 && tt > 0 && tt < 1)) continue;
      const Vec3 x{p[0] + s * u[0], p[1] + s * u[1], p[2] + s * u[2]};
      const Vec3 y{r[0] + tt * v[0], r[1] + tt * v[1], r[2] + tt * v[2]};
      if (squared_distance(x, y) > eps2) continue;
      const Vec3 mid{(x[0] + y[0]) / 2, (x[1] + y[1]) / 2, (x[2] + y[2]) / 2};
      if (squared_distance(mid, p) <= eps2 || squared_distance(mid, q) <= eps2 || squared_distance(mid, r) <= eps2 ||
          squared_distance(mid, t) <= eps2)
        continue;  // near an end: threading that end handles it
      split[edges[i]] = split[edges[j]] = static_cast<std::int64_t>(grown.vertices.size());
      grown.vertices.push_back(mid);
    }
  if (split.empty()) return m;
  grown.faces = m.faces;
  return split_edges(grown, split);
}

// Faces with an edge that the faces running back along it do not match in number: where the
// rounding folded a sliver away, its points lie on the long edge of what is left, and threading
// them into it closes the surface again.
std::vector<std::int64_t> unpaired_faces(const Mesh& m) {
  // Undirected edges with +1 for a use from the lower index, -1 for one from the higher.
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, int>> uses;
  uses.reserve(3 * m.faces.size());
  for (const Face& f : m.faces)
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = f[k], b = f[(k + 1) % 3];
      uses.push_back({{std::min(a, b), std::max(a, b)}, a < b ? 1 : -1});
    }
  std::sort(uses.begin(), uses.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> open;
  for (std::size_t i = 0; i < uses.size();) {
    std::size_t j = i;
    int net = 0;
    for (; j < uses.size() && uses[j].first == uses[i].first; ++j) net += uses[j].second;
    if (net != 0) open.push_back(uses[i].first);
    i = j;
  }
  std::vector<std::int64_t> out;
  if (open.empty()) return out;
  for (std::size_t i = 0; i < m.faces.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = m.faces[i][k], b = m.faces[i][(k + 1) % 3];
      if (std::binary_search(open.begin(), open.end(), std::make_pair(std::min(a, b), std::max(a, b)))) {
        out.push_back(static_cast<std::int64_t>(i));
        break;
      }
    }
  return out;
}

// The faces of `now` whose soundness is not known from `before` and the defective faces
// `before_bad` found there: crossing and zero area depend only on the positions of a face, so
// a face on the same three positions as a sound face of `before` is sound against every other
// such face. Faces new by position, faces left from defective ones and positions held by more
// than one face are the suspects.
std::vector<std::int64_t> changed_faces(const Mesh& before, const std::vector<std::int64_t>& before_bad, const Mesh& now) {
  using Key = std::array<Vec3, 3>;
  auto key_of = [](const Mesh& m, const Face& f) {
    Key k{m.vertices[f[0]], m.vertices[f[1]], m.vertices[f[2]]};
    std::sort(k.begin(), k.end());
    return k;
  };
  std::vector<char> was_bad(before.faces.size(), 0);
  for (std::int64_t f : before_bad) was_bad[f] = 1;
  // Keys of `before`, with whether each is sound and held by one face only.
  std::vector<std::pair<Key, char>> old_keys;
  old_keys.reserve(before.faces.size());
  for (std::size_t i = 0; i < before.faces.size(); ++i) old_keys.push_back({key_of(before, before.faces[i]), static_cast<char>(!was_bad[i])});
  std::sort(old_keys.begin(), old_keys.end());
  std::vector<std::pair<Key, std::int64_t>> new_keys;
  new_keys.reserve(now.faces.size());
  for (std::size_t i = 0; i < now.faces.size(); ++i) new_keys.push_back({key_of(now, now.faces[i]), static_cast<std::int64_t>(i)});
  std::sort(new_keys.begin(), new_keys.end());
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < new_keys.size();) {
    std::size_t j = i;
    while (j < new_keys.size() && new_keys[j].first == new_keys[i].first) ++j;
    bool known = j == i + 1;
    if (known) {
      auto lo = std::lower_bound(old_keys.begin(), old_keys.end(), std::make_pair(new_keys[i].first, char{0}));
      known = lo != old_keys.end() && lo->first == new_keys[i].first && lo->second && (lo + 1 == old_keys.end() || (lo + 1)->first != lo->first);
    }
    if (!known)
      for (std::size_t k = i; k < j; ++k) out.push_back(new_keys[k].second);
    i = j;
  }
  std::sort(out.begin(), out.end());
  return out;
}

using Vb = CGAL::Triangulation_vertex_base_with_info_2<std::int64_t, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, CGAL::Triangulation_face_base_with_info_2<int, K>>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Triangulation_data_structure_2<Vb, Fb>, CGAL::Exact_predicates_tag>;

// Where the net boundary of a group of sheets crosses itself in their plane (a figure eight:
// two lobes wound opposite ways, as a rounding leaves the walls of two bodies that should be
// flush), the triangulation has a corner of its own at each crossing. Each becomes a point of
// the mesh, on the first edge through it, and both boundary edges through it are split there
// (in `net`, and in `splits` for the faces outside the group); the new points go to `made`, their
// indices following the mesh's points and `made_before` earlier ones. False when a new corner of
// the triangulation is not where exactly two boundary edges cross.
bool corners_at_crossings(const Mesh& m, CDT& cdt, const std::map<std::int64_t, CDT::Vertex_handle>& handle, int ax, int ay, double eps,
                          std::map<std::pair<std::int64_t, std::int64_t>, int>& net, std::vector<std::vector<std::int64_t>>& splits,
                          std::size_t made_before, std::vector<Vec3>& made) {
  std::set<CDT::Vertex_handle> known;
  for (const auto& [v, h] : handle) known.insert(h);
  const std::int64_t base = static_cast<std::int64_t>(m.vertices.size());
  std::map<std::pair<std::int64_t, std::int64_t>, int> pieces = net;
  std::vector<std::vector<std::int64_t>> lists = splits;
  // Pieces of edges split here end at points made here, which the mesh does not hold yet.
  auto point = [&](std::int64_t v) -> const Vec3& {
    return v < base ? m.vertices[static_cast<std::size_t>(v)] : made[static_cast<std::size_t>(v - base) - made_before];
  };
  for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
    if (known.count(v)) continue;
    const double px = v->point().x(), py = v->point().y();
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, double>> through;
    for (const auto& [e, c] : pieces) {
      if (c == 0) continue;
      const Vec3 &a = point(e.first), &b = point(e.second);
      const double dx = b[ax] - a[ax], dy = b[ay] - a[ay], len2 = dx * dx + dy * dy;
      if (!(len2 > 0)) continue;
      const double t = ((px - a[ax]) * dx + (py - a[ay]) * dy) / len2;
      const double ex = a[ax] + t * dx - px, ey = a[ay] + t * dy - py;
      if (t > 0 && t < 1 && ex * ex + ey * ey <= eps * eps) through.push_back({e, t});
    }
    if (through.size() != 2) return false;
    const std::int64_t id = base + static_cast<std::int64_t>(made_before + made.size());
    const auto [e0, t0] = through[0];
    const Vec3 a = point(e0.first), b = point(e0.second);
    made.push_back({a[0] + t0 * (b[0] - a[0]), a[1] + t0 * (b[1] - a[1]), a[2] + t0 * (b[2] - a[2])});
    v->info() = id + 1;
    for (const auto& [e, t] : through) {
      const int c = pieces[e];
      pieces.erase(e);
      pieces[{std::min(e.first, id), std::max(e.first, id)}] += e.first < id ? c : -c;
      pieces[{std::min(id, e.second), std::max(id, e.second)}] += id < e.second ? c : -c;
      // The edge may itself be a piece of an edge split at corners on it: the new point goes
      // between its ends there, else the edge is split anew.
      bool placed = false;
      for (std::vector<std::int64_t>& on : lists)
        for (std::size_t i = 0; i + 1 < on.size() && !placed; ++i)
          if ((on[i] == e.first && on[i + 1] == e.second) || (on[i] == e.second && on[i + 1] == e.first)) {
            on.insert(on.begin() + static_cast<std::ptrdiff_t>(i) + 1, id);
            placed = true;
          }
      if (!placed) lists.push_back({e.first, id, e.second});
    }
  }
  net = std::move(pieces);
  splits = std::move(lists);
  return true;
}

// Faces within `eps` of one plane are one sheet, whichever way they face; where a rounding
// left two sheets crossing (a body and its neighbour that should meet along a face, or a sliver
// thinner than the rounding), the faces of each group of such sheets around a defect are
// replaced by a triangulation of what they cover net, counted with their winding: opposite
// sheets cancel. The group's boundary edges stay, so the surface stays closed; points inside it
// are dropped (they lay within eps of the plane). A group whose boundary crosses itself in the
// plane, or that covers anything twice, is left as it is.
Mesh flattened(const Mesh& m, const std::vector<std::int64_t>& bad, double eps) {
  const std::size_t nf = m.faces.size();
  std::vector<std::vector<std::int64_t>> faces_at(m.vertices.size());
  for (std::size_t i = 0; i < nf; ++i)
    for (std::int64_t v : m.faces[i]) faces_at[v].push_back(static_cast<std::int64_t>(i));
  std::vector<char> taken(nf, 0), is_bad(nf, 0);
  for (std::int64_t f : bad) is_bad[f] = 1;
  std::vector<Face> added;
  std::vector<char> drop(nf, 0);
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::int64_t>> splits;
  std::vector<std::vector<std::int64_t>> group_splits;
  std::vector<Vec3> fresh;  // corners made where a group's boundary crosses itself
  bool changed = false;
  for (std::int64_t seed : bad) {
    if (taken[seed]) continue;
    const Face& sf = m.faces[seed];
    const Vec3& p0 = m.vertices[sf[0]];
    const Vec3& p1 = m.vertices[sf[1]];
    const Vec3& p2 = m.vertices[sf[2]];
    const Vec3 u{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]}, w{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    Vec3 n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(len > 0)) continue;
    for (double& x : n) x /= len;
    auto near_plane = [&](std::int64_t f) {
      for (std::int64_t v : m.faces[f]) {
        const Vec3& q = m.vertices[v];
        if (std::fabs((q[0] - p0[0]) * n[0] + (q[1] - p0[1]) * n[1] + (q[2] - p0[2]) * n[2]) > eps) return false;
      }
      return true;
    };
    // The group: faces near the plane reachable through shared points.
    std::vector<std::int64_t> group{seed};
    std::set<std::int64_t> in_group{seed};
    for (std::size_t i = 0; i < group.size(); ++i)
      for (std::int64_t v : m.faces[group[i]])
        for (std::int64_t g : faces_at[v])
          if (!taken[g] && !in_group.count(g) && near_plane(g)) {
            in_group.insert(g);
            group.push_back(g);
          }
    for (std::int64_t g : group) taken[g] = 1;
    bool has_bad = false;
    for (std::int64_t g : group) has_bad = has_bad || is_bad[g];
    if (group.size() < 2 || !has_bad) continue;
    // Net boundary: directed edges that no edge of the group runs back along.
    std::map<std::pair<std::int64_t, std::int64_t>, int> net;
    for (std::int64_t g : group)
      for (int k = 0; k < 3; ++k) {
        const std::int64_t a = m.faces[g][k], b = m.faces[g][(k + 1) % 3];
        if (a < b) ++net[{a, b}];
        else --net[{b, a}];
      }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (std::fabs(n[k]) > std::fabs(n[axis])) axis = k;
    const int ax = (axis + 1) % 3, ay = (axis + 2) % 3;  // counter-clockwise seen from +axis
    CDT cdt;
    std::map<std::int64_t, CDT::Vertex_handle> handle;
    bool ok = true;
    std::vector<std::int64_t> corners;
    for (const auto& [e, c] : net) {
      if (c == 0) continue;
      if (c < -2 || c > 2) ok = false;  // 2: bodies touching along an edge of the plane
      corners.push_back(e.first);
      corners.push_back(e.second);
    }
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    for (std::int64_t v : corners) {
      const Vec3& q = m.vertices[v];
      const std::size_t before = cdt.number_of_vertices();
      CDT::Vertex_handle h = cdt.insert(K::Point_2(q[ax], q[ay]));
      if (cdt.number_of_vertices() == before) ok = false;  // two points on one spot in the plane
      h->info() = v + 1;
      handle[v] = h;
    }
    if (!ok || cdt.number_of_vertices() != corners.size()) continue;
    if (corners.empty()) {  // the group cancels out entirely
      for (std::int64_t g : group) drop[g] = 1;
      changed = true;
      continue;
    }
    // Boundary edges through another corner (in the plane) count on their pieces, as the
    // triangulation splits them there.
    {
      auto point2 = [&](std::int64_t v) { return K::Point_2(m.vertices[v][ax], m.vertices[v][ay]); };
      std::map<std::pair<std::int64_t, std::int64_t>, int> pieces;
      group_splits.clear();
      std::vector<std::int64_t> by_x = corners;
      std::sort(by_x.begin(), by_x.end(), [&](std::int64_t x, std::int64_t y) { return m.vertices[x][ax] < m.vertices[y][ax]; });
      for (const auto& [e, c] : net) {
        if (c == 0) continue;
        const K::Point_2 a = point2(e.first), b = point2(e.second);
        std::vector<std::int64_t> on{e.first};
        // Only corners inside the edge's box can lie on it: the exact tests run on those.
        const double x_lo = std::min(a.x(), b.x()), x_hi = std::max(a.x(), b.x());
        const double y_lo = std::min(a.y(), b.y()), y_hi = std::max(a.y(), b.y());
        auto it = std::lower_bound(by_x.begin(), by_x.end(), x_lo, [&](std::int64_t v, double x) { return m.vertices[v][ax] < x; });
        for (; it != by_x.end() && m.vertices[*it][ax] <= x_hi; ++it) {
          const std::int64_t v = *it;
          const double y = m.vertices[v][ay];
          if (y < y_lo || y > y_hi || v == e.first || v == e.second) continue;
          if (CGAL::collinear(a, b, point2(v)) && CGAL::collinear_are_strictly_ordered_along_line(a, point2(v), b)) on.push_back(v);
        }
        std::sort(on.begin() + 1, on.end(), [&](std::int64_t x, std::int64_t y) { return CGAL::collinear_are_strictly_ordered_along_line(a, point2(x), point2(y)); });
        on.push_back(e.second);
        if (on.size() > 2) group_splits.push_back(on);
        for (std::size_t i = 0; i + 1 < on.size(); ++i) {
          const std::int64_t x = on[i], y = on[i + 1];
          if (x < y) pieces[{x, y}] += c;
          else pieces[{y, x}] -= c;
        }
      }
      net = std::move(pieces);
    }
    // Sheets that cancel once their boundary is split at the corners on it (the two walls of a
    // crack that close at a line, its points a rounding off it) cover nothing: they go, and the
    // faces outside them take the same splits, so the surface stays closed.
    if (std::all_of(net.begin(), net.end(), [](const auto& e) { return e.second == 0; })) {
      for (std::int64_t g : group) drop[g] = 1;
      for (const auto& on : group_splits) splits[{on.front(), on.back()}] = on;
      changed = true;
      continue;
    }
    try {
      for (const auto& [e, c] : net) {
        if (c < -2 || c > 2) ok = false;
        if (c == 0) continue;
        // A constraint from a point to itself (its ends projected onto one spot, or an end no
        // corner holds) breaks the triangulation: such a sheet is left alone.
        const auto from = handle.find(e.first), to = handle.find(e.second);
        if (from == handle.end() || to == handle.end() || from->second == to->second) {
          ok = false;
          break;
        }
        cdt.insert_constraint(from->second, to->second);
      }
    } catch (const std::exception&) {
      continue;
    }
    if (!ok || cdt.dimension() != 2) continue;
    std::vector<Vec3> made;
    if (cdt.number_of_vertices() != corners.size() && !corners_at_crossings(m, cdt, handle, ax, ay, eps, net, group_splits, fresh.size(), made)) continue;
    // Winding by flood fill from outside: crossing p -> q (the face on its left) to the right
    // subtracts the net count of boundary edges running p -> q.
    auto count = [&](std::int64_t p, std::int64_t q) {
      auto it = net.find({std::min(p, q), std::max(p, q)});
      if (it == net.end()) return 0;
      return p < q ? it->second : -it->second;
    };
    for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info() = INT32_MIN;
    std::vector<CDT::Face_handle> stack{cdt.infinite_face()};
    cdt.infinite_face()->info() = 0;
    while (!stack.empty()) {
      CDT::Face_handle f = stack.back();
      stack.pop_back();
      for (int i = 0; i < 3; ++i) {
        CDT::Face_handle g = f->neighbor(i);
        const CDT::Vertex_handle p = f->vertex(CDT::ccw(i)), q = f->vertex(CDT::cw(i));
        const int step = (cdt.is_infinite(p) || cdt.is_infinite(q)) ? 0 : count(p->info() - 1, q->info() - 1);
        const int wind = f->info() - step;
        if (g->info() == INT32_MIN) {
          g->info() = wind;
          stack.push_back(g);
        } else if (g->info() != wind) {
          ok = false;
        }
      }
    }
    std::vector<Face> tris;
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end() && ok; ++f) {
      const int wind = f->info();
      if (wind == 0) continue;
      if (wind != 1 && wind != -1) {
        ok = false;
        break;
      }
      Face t{f->vertex(0)->info() - 1, f->vertex(1)->info() - 1, f->vertex(2)->info() - 1};
      if (wind < 0) std::swap(t[1], t[2]);
      tris.push_back(t);
    }
    if (!ok) continue;
    for (std::int64_t g : group) drop[g] = 1;
    added.insert(added.end(), tris.begin(), tris.end());
    for (const auto& on : group_splits) splits[{on.front(), on.back()}] = on;
    fresh.insert(fresh.end(), made.begin(), made.end());
    changed = true;
  }
  if (!changed) return m;
  Mesh out;
  out.vertices = m.vertices;
  out.vertices.insert(out.vertices.end(), fresh.begin(), fresh.end());
  std::vector<Face> work;
  for (std::size_t i = 0; i < nf; ++i)
    if (!drop[i]) work.push_back(m.faces[i]);
  work.insert(work.end(), added.begin(), added.end());
  // A boundary edge that the new faces follow through points on it is split there in the faces
  // outside the group too (a fan from the opposite corner), so no edge is left unmatched.
  // Splits that overlap one another (two groups splitting one edge at different points) can
  // split their pieces again without end: past a bound on the faces made, nothing is flattened.
  std::size_t budget = 16 * (work.size() + 64);
  while (!work.empty()) {
    if (budget-- == 0) return m;
    const Face f = work.back();
    work.pop_back();
    bool split = false;
    for (int k = 0; k < 3 && !split; ++k) {
      const std::int64_t a = f[k], b = f[(k + 1) % 3], c = f[(k + 2) % 3];
      std::vector<std::int64_t> on;
      if (auto it = splits.find({a, b}); it != splits.end()) on = it->second;
      else if (auto jt = splits.find({b, a}); jt != splits.end()) on.assign(jt->second.rbegin(), jt->second.rend());
      if (on.empty()) continue;
      split = true;
      for (std::size_t i = 0; i + 1 < on.size(); ++i)
        if (on[i] != c && on[i + 1] != c) work.push_back({on[i], on[i + 1], c});
    }
    if (!split) out.faces.push_back(f);
  }
  std::sort(out.faces.begin(), out.faces.end());
  return out;
}

// Tolerances relative to the soup's size: none, two global snaps far below the region layer's
// grid, then local mending with growing reach.
constexpr double GLOBAL_SNAPS[] = {0.0, 1e-11, 1e-9};
constexpr double LOCAL_REACH[] = {1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5};
// Passes with the last reaches are for input meshes only.
constexpr int INPUT_ONLY_PASSES = 2;
// The local passes are repeated, after all others, with threading tried before flattening: where
// a point lies on an edge of a face that a sliver wound the other way covers in part (a rounding
// put the sliver's corner onto the edge), the net boundary of that sheet runs back along itself,
// and flattening it can only trade one fold for another, round after round; threading the point
// into the edge lets the sliver cancel. Then once more from the soup as it is, without the global
// snap: where a cut holds points about 1e-11 of its size apart (corners of thin features, not
// roundings), that snap merges them into edges and fans no pairing can take apart.
constexpr int ROUNDS = 12;

}  // namespace

bool mended_soup(const Mesh& soup, int pass, Mesh& out, bool input) {
  constexpr int globals = static_cast<int>(std::size(GLOBAL_SNAPS));
  const int locals = static_cast<int>(std::size(LOCAL_REACH)) - (input ? 0 : INPUT_ONLY_PASSES);
  if (pass < 0 || pass >= globals + 3 * locals) return false;
  const bool unsnapped = pass >= globals + 2 * locals;
  const bool thread_first = !unsnapped && pass >= globals + locals;
  pass -= (unsnapped ? 2 : thread_first ? 1 : 0) * locals;
  // Tolerances follow the soup's extent, so that a solid far from the origin is mended as it
  // is at the origin; but never below what the rounding of its coordinates can reach there
  // (a unit in the last place of 1e6 is 1e-10).
  double size = 1.0, far = 0.0;
  Vec3 lo{0, 0, 0}, hi{0, 0, 0};
  for (std::size_t i = 0; i < soup.vertices.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const double x = soup.vertices[i][k];
      lo[k] = i == 0 ? x : std::min(lo[k], x);
      hi[k] = i == 0 ? x : std::max(hi[k], x);
      far = std::max(far, std::fabs(x));
    }
  for (int k = 0; k < 3; ++k) size = std::max(size, hi[k] - lo[k]);
  size = std::max(size, 1e-4 * far);
  if (pass == 0) {
    out = soup;
    return true;
  }
  if (pass < globals) {
    out = merged_positions(snapped(soup, GLOBAL_SNAPS[pass] * size, nullptr));
    return true;
  }
  const double reach = LOCAL_REACH[pass - globals] * size;
  Mesh cur = unsnapped ? merged_positions(soup) : merged_positions(snapped(soup, GLOBAL_SNAPS[globals - 1] * size, nullptr));
  // After the first round only the faces a round changed need judging again.
  Mesh before;
  std::vector<std::int64_t> before_bad;
  // Flattening can undo what a round of threading did, and the rounds would then go round a
  // cycle to the end: a flattening that leads back to a state of this pass is not taken.
  std::vector<Mesh> earlier;
  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<std::int64_t> bad;
    if (round == 0) {
      bad = defective_faces(cur, nullptr);
    } else {
      const std::vector<std::int64_t> suspects = changed_faces(before, before_bad, cur);
      bad = defective_faces(cur, &suspects);
    }
    const std::vector<std::int64_t> open = unpaired_faces(cur);
    if (bad.empty() && open.empty()) break;
    std::vector<char> marked(cur.vertices.size(), 0);
    const std::vector<std::int64_t>* lists[] = {&bad, &open};
    for (const std::vector<std::int64_t>* list : lists)
      for (std::int64_t f : *list)
        for (std::int64_t v : cur.faces[f]) marked[v] = 1;
    before = cur;
    before_bad = bad;
    earlier.push_back(cur);
    if (thread_first) {
      Mesh t = merged_positions(threaded(snapped(cur, reach, &marked), marked, reach));
      if (t.faces != cur.faces || t.vertices != cur.vertices) {
        cur = std::move(t);
        continue;
      }
    }
    Mesh flat = flattened(cur, bad, reach);
    const bool seen = std::any_of(earlier.begin(), earlier.end(), [&](const Mesh& e) { return e.faces == flat.faces && e.vertices == flat.vertices; });
    if (flat.faces != cur.faces && !seen) {
      cur = std::move(flat);
      continue;
    }
    Mesh met = met_edges(cur, bad, reach);
    if (met.faces != cur.faces) {
      cur = merged_positions(met);
      continue;
    }
    cur = merged_positions(threaded(snapped(cur, reach, &marked), marked, reach));
  }
  out = std::move(cur);
  return true;
}

}  // namespace wexbay::solid_detail
