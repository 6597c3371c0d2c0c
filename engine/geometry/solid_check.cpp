// The validity check of Solid: one definition, used by the boolean policy and by the tests.
// Topology is judged by vertex index, geometry on exact predicates over the double coordinates.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/box_intersection_d.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/geometry/solid.hpp"
#include "engine/geometry/solid_detail.hpp"
#include "engine/geometry/solid_round.hpp"

namespace wexbay {
namespace solid_detail {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;

Point point_of(const Mesh& m, std::int64_t v) {
  const Vec3& p = m.vertices[static_cast<std::size_t>(v)];
  return Point(p[0], p[1], p[2]);
}

// Whether two faces cross: they meet anywhere but in the hull of the positions they share.
// Shared positions count whether or not the faces share the vertex index, so bodies touching
// at a vertex or along an edge (one vertex per fan) are judged as if the vertex were one.
bool faces_cross(const Mesh& m, const Face& f, const Face& g) {
  Point p[3] = {point_of(m, f[0]), point_of(m, f[1]), point_of(m, f[2])};
  Point q[3] = {point_of(m, g[0]), point_of(m, g[1]), point_of(m, g[2])};
  int shared = 0, pi[3], qi[3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (p[i] == q[j]) {
        pi[shared] = i;
        qi[shared] = j;
        ++shared;
      }
  if (shared >= 3) return true;  // the same triangle twice
  if (shared == 2) {
    // A shared edge a-b: they cross only when coplanar with the third points on one side.
    const Point& a = p[pi[0]];
    const Point& b = p[pi[1]];
    const Point& r = p[3 - pi[0] - pi[1]];
    const Point& s = q[3 - qi[0] - qi[1]];
    return CGAL::coplanar(a, b, r, s) && CGAL::coplanar_orientation(a, b, r, s) == CGAL::POSITIVE;
  }
  const K::Triangle_3 t1(p[0], p[1], p[2]), t2(q[0], q[1], q[2]);
  if (shared == 1) {
    const int i = pi[0], j = qi[0];
    const K::Segment_3 s1(p[(i + 1) % 3], p[(i + 2) % 3]), s2(q[(j + 1) % 3], q[(j + 2) % 3]);
    return CGAL::do_intersect(t1, s2) || CGAL::do_intersect(t2, s1);
  }
  return CGAL::do_intersect(t1, t2);
}

}  // namespace

std::string topology_defect(const Mesh& m) {
  const std::size_t n = m.vertices.size(), nf = m.faces.size();
  for (const Vec3& p : m.vertices)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return "a coordinate is not finite";
  for (const Face& f : m.faces) {
    for (std::int64_t v : f)
      if (v < 0 || static_cast<std::size_t>(v) >= n) return "a face refers to a missing vertex";
    if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) return "a face repeats a vertex";
  }
  // Directed edges: each once, its reverse once.
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::uint32_t>> edges;
  edges.reserve(3 * nf);
  for (std::size_t i = 0; i < nf; ++i)
    for (int k = 0; k < 3; ++k) edges.push_back({{m.faces[i][k], m.faces[i][(k + 1) % 3]}, static_cast<std::uint32_t>(3 * i + k)});
  std::sort(edges.begin(), edges.end());
  for (std::size_t i = 0; i + 1 < edges.size(); ++i)
    if (edges[i].first == edges[i + 1].first) return "an edge has more than two faces or two faces wound alike";
  std::vector<std::uint32_t> twin(3 * nf);
  for (const auto& [e, c] : edges) {
    auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(std::make_pair(e.second, e.first), std::uint32_t{0}));
    if (it == edges.end() || it->first != std::make_pair(e.second, e.first)) return "an edge has only one face (open or inconsistently wound)";
    twin[c] = it->second;
  }
  // One fan per vertex: the corners around a vertex form one cycle.
  std::vector<char> seen_corner(3 * nf, 0), seen_vertex(n, 0);
  for (std::size_t c0 = 0; c0 < 3 * nf; ++c0) {
    if (seen_corner[c0]) continue;
    const std::int64_t v = m.faces[c0 / 3][c0 % 3];
    if (seen_vertex[v]) return "a vertex joins two separate fans of faces";
    seen_vertex[v] = 1;
    std::size_t c = c0;
    do {
      seen_corner[c] = 1;
      const std::size_t t = twin[c];  // ends at v; the corner after it starts at v
      c = 3 * (t / 3) + (t % 3 + 1) % 3;
    } while (c != c0);
  }
  return "";
}

std::string geometry_defect(const Mesh& m, const std::vector<std::int64_t>* subset) {
  std::vector<std::int64_t> all;
  if (!subset) {
    all.resize(m.faces.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int64_t>(i);
    subset = &all;
  }
  for (std::int64_t i : *subset) {
    const Face& f = m.faces[i];
    if (CGAL::collinear(point_of(m, f[0]), point_of(m, f[1]), point_of(m, f[2]))) return "a face has zero area";
  }
  using Box = CGAL::Box_intersection_d::Box_with_info_d<double, 3, std::int64_t>;
  auto box_of = [&](std::int64_t i) {
    const Face& f = m.faces[i];
    CGAL::Bbox_3 b = point_of(m, f[0]).bbox() + point_of(m, f[1]).bbox() + point_of(m, f[2]).bbox();
    return Box(b, i);
  };
  std::vector<Box> sub;
  sub.reserve(subset->size());
  for (std::int64_t i : *subset) sub.push_back(box_of(i));
  bool crossing = false;
  auto report = [&](const Box& a, const Box& b) {
    if (crossing || a.info() == b.info()) return;
    if (faces_cross(m, m.faces[a.info()], m.faces[b.info()])) crossing = true;
  };
  if (subset == &all) {
    CGAL::box_self_intersection_d(sub.begin(), sub.end(), report);
  } else {
    // Faces of the subset against every face: a face near a cut can cross one far from it.
    std::vector<Box> every;
    every.reserve(m.faces.size());
    for (std::size_t i = 0; i < m.faces.size(); ++i) every.push_back(box_of(static_cast<std::int64_t>(i)));
    CGAL::box_intersection_d(sub.begin(), sub.end(), every.begin(), every.end(), report);
  }
  return crossing ? "two faces cross" : "";
}

std::vector<std::int64_t> defective_faces(const Mesh& m) {
  std::vector<char> bad(m.faces.size(), 0);
  using Box = CGAL::Box_intersection_d::Box_with_info_d<double, 3, std::int64_t>;
  std::vector<Box> boxes;
  boxes.reserve(m.faces.size());
  for (std::size_t i = 0; i < m.faces.size(); ++i) {
    const Face& f = m.faces[i];
    if (CGAL::collinear(point_of(m, f[0]), point_of(m, f[1]), point_of(m, f[2]))) bad[i] = 1;
    boxes.emplace_back(point_of(m, f[0]).bbox() + point_of(m, f[1]).bbox() + point_of(m, f[2]).bbox(), static_cast<std::int64_t>(i));
  }
  auto report = [&](const Box& a, const Box& b) {
    if (a.info() == b.info() || (bad[a.info()] && bad[b.info()])) return;
    if (faces_cross(m, m.faces[a.info()], m.faces[b.info()])) bad[a.info()] = bad[b.info()] = 1;
  };
  CGAL::box_self_intersection_d(boxes.begin(), boxes.end(), report);
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < bad.size(); ++i)
    if (bad[i]) out.push_back(static_cast<std::int64_t>(i));
  return out;
}

}  // namespace solid_detail

std::string solid_mesh_defect(const Mesh& mesh) {
  std::string t = solid_detail::topology_defect(mesh);
  if (!t.empty()) return t;
  return solid_detail::geometry_defect(mesh, nullptr);
}

}  // namespace wexbay
