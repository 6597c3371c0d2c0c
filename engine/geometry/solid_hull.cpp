// Convex hulls with one triangulation per point set. CGAL's hull triangulates a facet that holds
// more than three points in whatever order its working sets come out, and that order follows
// memory addresses: two calls on the same points could give different faces. Here each facet
// (coplanar neighbours joined, decided exactly) is triangulated again from its least corner by
// halving its corner list, after dropping points that lie on a facet's side between two corners.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_hull_3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <optional>

#include "engine/geometry/solid_detail.hpp"

namespace wexbay::solid_detail {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;
using SM = CGAL::Surface_mesh<Point>;

Point point(const Vec3& p) { return {p[0], p[1], p[2]}; }

// Triangulates one facet: `loop` runs once around it, counter-clockwise seen from outside.
// Halved again and again rather than fanned: a fan from one corner of a facet with thousands of
// corners (a disc's bottom) is thousands of slivers meeting in one point, which later steps
// (simplify's checks above all) pay for near that point. Corners of a convex loop are never
// collinear, so every triangle here has area.
void triangulate_facet(const std::vector<Point>& cg, const std::vector<std::int64_t>& loop,
                       std::vector<std::int64_t>& corners, std::vector<std::array<std::int64_t, 3>>& faces) {
  const std::size_t n = loop.size();
  corners.clear();
  for (std::size_t k = 0; k < n; ++k)
    if (!CGAL::collinear(cg[loop[(k + n - 1) % n]], cg[loop[k]], cg[loop[(k + 1) % n]])) corners.push_back(loop[k]);
  if (corners.size() < 3) return;
  std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end()), corners.end());
  std::vector<std::pair<std::size_t, std::size_t>> split_stack{{0, corners.size() - 1}};
  while (!split_stack.empty()) {
    const auto [lo, hi] = split_stack.back();
    split_stack.pop_back();
    if (hi - lo < 2) continue;
    const std::size_t mid = lo + (hi - lo) / 2;
    faces.push_back({corners[lo], corners[mid], corners[hi]});
    split_stack.push_back({mid, hi});
    split_stack.push_back({lo, mid});
  }
}

// The points used, in rank order; faces from their least corner, sorted.
Mesh ranked_mesh(const std::vector<Vec3>& pts, const std::vector<std::array<std::int64_t, 3>>& faces) {
  std::vector<std::int64_t> remap(pts.size(), -1);
  for (const auto& f : faces)
    for (std::int64_t v : f) remap[v] = 0;
  Mesh out;
  for (std::size_t i = 0; i < pts.size(); ++i)
    if (remap[i] == 0) {
      remap[i] = static_cast<std::int64_t>(out.vertices.size());
      out.vertices.push_back(pts[i]);
    }
  out.faces.reserve(faces.size());
  for (auto f : faces) {
    for (std::int64_t& v : f) v = remap[v];
    std::rotate(f.begin(), std::min_element(f.begin(), f.end()), f.end());
    out.faces.push_back({f[0], f[1], f[2]});
  }
  std::sort(out.faces.begin(), out.faces.end());
  return out;
}

// A polygon's corners at two heights and one point above both (a roof's slab and apex): their
// hull is the prism over the polygon's convex hull with a cone on top whenever the point stands
// strictly inside that hull. CGAL's hull spends seconds on a disc of thousands of segments (all
// its points on the hull, thousands in one plane); here the facets are known. The facets and
// their triangulation are those of the general path, so the mesh is the same. Nothing when the
// points are not of this form (sorted, distinct `pts`).
std::optional<std::vector<std::array<std::int64_t, 3>>> prism_apex_faces(const std::vector<Vec3>& pts,
                                                                         const std::vector<Point>& cg) {
  const std::size_t n = pts.size();
  if (n < 7 || n % 2 == 0) return std::nullopt;
  std::size_t apex = 0;
  for (std::size_t i = 1; i < n; ++i)
    if (pts[i][2] > pts[apex][2]) apex = i;
  // Pairs of one position at the two heights; sorted points put each pair together, with the
  // apex after a pair below it.
  std::vector<std::int64_t> low, high;
  low.reserve(n / 2);
  high.reserve(n / 2);
  const double z0 = pts[apex == 0 ? 1 : 0][2];
  double z1 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == apex) continue;
    std::size_t j = i + 1;
    if (j == apex) ++j;
    if (j >= n || pts[i][0] != pts[j][0] || pts[i][1] != pts[j][1] || pts[i][2] != z0) return std::nullopt;
    if (low.empty()) z1 = pts[j][2];
    if (pts[j][2] != z1 || !(z1 < pts[apex][2])) return std::nullopt;
    low.push_back(static_cast<std::int64_t>(i));
    high.push_back(static_cast<std::int64_t>(j));
    i = j;
  }
  const std::size_t m = low.size();
  if (2 * m + 1 != n) return std::nullopt;
  // Convex hull of the positions (sorted by x, then y), counter-clockwise, without collinear
  // corners, decided exactly.
  using Flat = K::Point_2;
  auto xy = [&](std::size_t k) { return Flat(pts[low[k]][0], pts[low[k]][1]); };
  std::vector<std::size_t> hull;
  hull.reserve(m + 1);
  for (int pass = 0; pass < 2; ++pass) {
    const std::size_t floor = hull.size();
    for (std::size_t s = 0; s < m; ++s) {
      const std::size_t k = pass == 0 ? s : m - 1 - s;
      while (hull.size() >= floor + 2 &&
             CGAL::orientation(xy(hull[hull.size() - 2]), xy(hull.back()), xy(k)) != CGAL::LEFT_TURN)
        hull.pop_back();
      hull.push_back(k);
    }
    hull.pop_back();  // each chain's last point starts the other
  }
  const std::size_t h = hull.size();
  if (h < 3) return std::nullopt;
  const Flat top(pts[apex][0], pts[apex][1]);
  for (std::size_t k = 0; k < h; ++k)
    if (CGAL::orientation(xy(hull[k]), xy(hull[(k + 1) % h]), top) != CGAL::LEFT_TURN) return std::nullopt;

  std::vector<std::array<std::int64_t, 3>> faces;
  faces.reserve(4 * h);
  std::vector<std::int64_t> loop, corners;
  for (std::size_t k = h; k-- > 0;) loop.push_back(low[hull[k]]);  // the bottom, seen from below
  triangulate_facet(cg, loop, corners, faces);
  const std::int64_t a = static_cast<std::int64_t>(apex);
  for (std::size_t k = 0; k < h; ++k) {
    const std::size_t p = hull[k], q = hull[(k + 1) % h];
    loop = {low[p], low[q], high[q], high[p]};
    triangulate_facet(cg, loop, corners, faces);
    faces.push_back({high[p], high[q], a});
  }
  return faces;
}

}  // namespace

Mesh convex_hull_mesh(const std::vector<Vec3>& input, bool known_forms) {
  // Distinct points in sorted order: their index is their rank, the same for every input order.
  std::vector<Vec3> pts(input);
  std::sort(pts.begin(), pts.end());
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() < 4) return {};
  std::vector<Point> cg;
  cg.reserve(pts.size());
  for (const Vec3& p : pts) cg.push_back(point(p));
  if (known_forms)
    if (const auto faces = prism_apex_faces(pts, cg)) return ranked_mesh(pts, *faces);
  SM sm;
  CGAL::convex_hull_3(cg.begin(), cg.end(), sm);
  if (sm.number_of_faces() < 4) return {};

  // Triangles in ranks.
  auto rank = [&](const Point& p) {
    const Vec3 v{p.x(), p.y(), p.z()};
    return static_cast<std::int64_t>(std::lower_bound(pts.begin(), pts.end(), v) - pts.begin());
  };
  std::vector<std::array<std::int64_t, 3>> tri;
  tri.reserve(sm.number_of_faces());
  for (SM::Face_index f : sm.faces()) {
    std::array<std::int64_t, 3> t{};
    int k = 0;
    for (SM::Vertex_index v : CGAL::vertices_around_face(sm.halfedge(f), sm)) t[k++] = rank(sm.point(v));
    tri.push_back(t);
  }
  const std::size_t nf = tri.size();
  // Directed edges, sorted, to find the face across each edge.
  struct Half {
    std::int64_t from, to;
    std::size_t face;
    int corner;
    bool operator<(const Half& o) const { return from != o.from ? from < o.from : to < o.to; }
  };
  std::vector<Half> halves;
  halves.reserve(3 * nf);
  for (std::size_t f = 0; f < nf; ++f)
    for (int i = 0; i < 3; ++i) halves.push_back({tri[f][i], tri[f][(i + 1) % 3], f, i});
  std::sort(halves.begin(), halves.end());
  auto across = [&](std::int64_t from, std::int64_t to) -> const Half& {
    return *std::lower_bound(halves.begin(), halves.end(), Half{to, from, 0, 0});
  };
  // Facets: neighbours whose far corner lies in the face's plane.
  std::vector<std::size_t> parent(nf);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (std::size_t f = 0; f < nf; ++f)
    for (int i = 0; i < 3; ++i) {
      const Half& g = across(tri[f][i], tri[f][(i + 1) % 3]);
      if (g.face < f) continue;
      const std::int64_t far = tri[g.face][(g.corner + 2) % 3];
      if (CGAL::orientation(cg[tri[f][0]], cg[tri[f][1]], cg[tri[f][2]], cg[far]) == CGAL::COPLANAR) {
        const std::size_t a = find(f), b = find(g.face);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  // Each facet's boundary: one convex loop, followed by its outgoing sides.
  std::vector<std::vector<std::size_t>> facets(nf);
  for (std::size_t f = 0; f < nf; ++f) facets[find(f)].push_back(f);
  std::vector<std::array<std::int64_t, 3>> faces;
  std::vector<std::pair<std::int64_t, std::int64_t>> sides;
  std::vector<std::int64_t> loop, corners;
  for (const auto& facet : facets) {
    if (facet.empty()) continue;
    if (facet.size() == 1) {
      faces.push_back(tri[facet[0]]);
      continue;
    }
    sides.clear();
    const std::size_t id = find(facet[0]);
    for (std::size_t f : facet)
      for (int i = 0; i < 3; ++i) {
        const std::int64_t u = tri[f][i], v = tri[f][(i + 1) % 3];
        if (find(across(u, v).face) != id) sides.push_back({u, v});
      }
    std::sort(sides.begin(), sides.end());
    loop.clear();
    std::int64_t v = sides.front().first;
    do {
      loop.push_back(v);
      v = std::lower_bound(sides.begin(), sides.end(), std::make_pair(v, std::int64_t{-1}))->second;
    } while (v != loop.front() && loop.size() <= sides.size());
    triangulate_facet(cg, loop, corners, faces);
  }
  return ranked_mesh(pts, faces);
}

}  // namespace wexbay::solid_detail
