// A closed, consistently wound surface whose faces cross, taken by its winding number: the
// boundary of the space it winds around at least once. Faces that meet others are cut against
// them on exact constructions (all mutually coplanar ones in one planar arrangement, so that a
// stack of coincident faces becomes one set of pieces); every piece and every connected patch of
// untouched faces is kept where the winding number is zero in front of it and at least one
// behind it, read by one exact axis ray from a point inside it. Only faces that meet others
// take part, so a surface with few crossings costs little beyond finding them. The ray tests
// are decided on intervals first, and the pieces probed at points of doubles inside their
// roundest triangles where those exist, since exact arithmetic on the cut's own constructions
// is what a dense fold costs. A surface far from the origin (in extents of its own) is cut
// beside it, moved there without rounding: the cut's new points are rounded to doubles, and far
// out a unit in the last place is wider than the slivers where faces of a fold cross near one
// another, so that clusters of cut points rounded onto one place folded the result beyond what
// mending resolves; beside the origin they stay apart, and the solid is moved back whole.
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/intersections.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <boost/variant/get.hpp>

#include "engine/geometry/kernel/halfedge_mesh.hpp"
#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/solid_detail.hpp"

namespace wexbay::solid_detail {
namespace {

using EK = CGAL::Exact_predicates_exact_constructions_kernel;
using FT = EK::FT;
using EP3 = EK::Point_3;
using EP2 = EK::Point_2;
using IA = CGAL::Interval_nt<true>;
// Faces carry the id of the piece of the arrangement they belong to.
using Fb = CGAL::Constrained_triangulation_face_base_2<EK, CGAL::Triangulation_face_base_with_info_2<int, EK>>;
using Tds = CGAL::Triangulation_data_structure_2<CGAL::Triangulation_vertex_base_2<EK>, Fb>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<EK, Tds, CGAL::Exact_intersections_tag>;

struct PointLess {
  bool operator()(const EP3& a, const EP3& b) const { return CGAL::compare_xyz(a, b) == CGAL::SMALLER; }
};

EP2 project(const EP3& p, int k) { return EP2(p[(k + 1) % 3], p[(k + 2) % 3]); }

int to_int(CGAL::Sign s) { return s == CGAL::POSITIVE ? 1 : s == CGAL::NEGATIVE ? -1 : 0; }

class Surface {
public:
  explicit Surface(const Mesh& m) : m_(m) {
    pts_.reserve(m.vertices.size());
    for (const Vec3& p : m.vertices) pts_.emplace_back(p[0], p[1], p[2]);
    std::vector<kernel::Box> boxes(m.faces.size());
    for (std::size_t f = 0; f < m.faces.size(); ++f)
      for (std::int64_t v : m.faces[f]) boxes[f].add(m.vertices[v]);
    tree_.emplace(std::move(boxes));
    wound_.assign(3 * m.faces.size(), 2);
  }
  const EP3& point(std::int64_t v) const { return pts_[static_cast<std::size_t>(v)]; }
  const EP3& corner(std::size_t f, int i) const { return point(m_.faces[f][i]); }

  // Winding number of the surface at c, by the ray from c along dir * e_k; faces in `skip`
  // (those through c) are left out. Empty when the ray grazes a face (meets its boundary or runs
  // in its plane), so that another point must be tried.
  std::optional<int> winding(const EP3& c, int k, int dir, const std::vector<char>& skip) const {
    kernel::Box q;
    Vec3 a{CGAL::to_double(c.x()), CGAL::to_double(c.y()), CGAL::to_double(c.z())};
    for (int j = 0; j < 3; ++j) {
      const double pad = 1e-7 * (1.0 + std::fabs(a[j]));
      q.lo[j] = a[j] - pad;
      q.hi[j] = a[j] + pad;
    }
    (dir > 0 ? q.hi[k] : q.lo[k]) = dir > 0 ? 1e300 : -1e300;
    int w = 0;
    bool grazed = false;
    const EP2 c2 = project(c, k);
    // The predicates are first decided on intervals about the doubles, and exactly only where
    // those cannot tell: exact arithmetic on the cut's constructions is what a cut costs.
    const IA ci[3] = {IA(CGAL::to_interval(c.x())), IA(CGAL::to_interval(c.y())), IA(CGAL::to_interval(c.z()))};
    const int u = (k + 1) % 3, v = (k + 2) % 3;
    auto side2 = [&](const Vec3& a, const Vec3& b, const EP3& pa, const EP3& pb) {
      const IA det = (IA(b[u]) - a[u]) * (ci[v] - a[v]) - (IA(b[v]) - a[v]) * (ci[u] - a[u]);
      const CGAL::Uncertain<CGAL::Sign> sg = CGAL::sign(det);
      if (CGAL::is_certain(sg)) return to_int(sg.make_certain());
      return to_int(CGAL::orientation(project(pa, k), project(pb, k), c2));
    };
    tree_->query(q, [&](int f) {
      if (grazed || skip[f]) return;
      const EP3 &p0 = corner(f, 0), &p1 = corner(f, 1), &p2 = corner(f, 2);
      const Vec3 &a0 = m_.vertices[m_.faces[f][0]], &a1 = m_.vertices[m_.faces[f][1]], &a2 = m_.vertices[m_.faces[f][2]];
      // Faces parallel to the ray project to a segment: decided once per face and axis.
      signed char& known = wound_[3 * static_cast<std::size_t>(f) + k];
      if (known == 2) known = static_cast<signed char>(to_int(CGAL::orientation(project(p0, k), project(p1, k), project(p2, k))));
      const int po = known;
      auto o3 = [&] {
        const IA e1[3] = {IA(a1[0]) - a0[0], IA(a1[1]) - a0[1], IA(a1[2]) - a0[2]};
        const IA e2[3] = {IA(a2[0]) - a0[0], IA(a2[1]) - a0[1], IA(a2[2]) - a0[2]};
        const IA e3[3] = {ci[0] - a0[0], ci[1] - a0[1], ci[2] - a0[2]};
        const IA det = e1[0] * (e2[1] * e3[2] - e2[2] * e3[1]) - e1[1] * (e2[0] * e3[2] - e2[2] * e3[0]) + e1[2] * (e2[0] * e3[1] - e2[1] * e3[0]);
        const CGAL::Uncertain<CGAL::Sign> sg = CGAL::sign(det);
        if (CGAL::is_certain(sg)) return to_int(sg.make_certain());
        return to_int(CGAL::orientation(p0, p1, p2, c));
      };
      if (po == 0) {
        // The ray runs in the face's plane: it touches the face where it passes its extent.
        bool apart = false;
        for (int j : {u, v}) {
          const double lo = std::min({a0[j], a1[j], a2[j]}), hi = std::max({a0[j], a1[j], a2[j]});
          apart = apart || ci[j].sup() < lo || ci[j].inf() > hi;
        }
        if (!apart && o3() == 0) grazed = true;
        return;
      }
      const int s0 = side2(a0, a1, p0, p1);
      if (s0 == -po) return;
      const int s1 = side2(a1, a2, p1, p2);
      if (s1 == -po) return;
      const int s2 = side2(a2, a0, p2, p0);
      if (s2 == -po) return;
      const int o = s0 == 0 || s1 == 0 || s2 == 0 ? 0 : o3();
      if (o == 0) {
        grazed = true;
        return;
      }
      // The face's normal has the sign po along e_k; the ray meets it when it lies ahead.
      if (o == -dir * po) w += dir * po;
    });
    if (grazed) return std::nullopt;
    return w;
  }

private:
  const Mesh& m_;
  std::vector<EP3> pts_;
  std::optional<kernel::BoxTree> tree_;
  // Orientation of each face projected along each axis; 2 until asked.
  mutable std::vector<signed char> wound_;
};

// Points inside a triangle tried in turn for a ray that grazes nothing.
const int WEIGHTS[][3] = {{3, 5, 7}, {7, 2, 4}, {2, 3, 4}, {5, 2, 3}, {1, 1, 1}};

template <class P>
P weighted(const P& a, const P& b, const P& c, const int* w);

template <>
EP3 weighted(const EP3& a, const EP3& b, const EP3& c, const int* w) {
  const FT s = w[0] + w[1] + w[2];
  return EP3((w[0] * a.x() + w[1] * b.x() + w[2] * c.x()) / s, (w[0] * a.y() + w[1] * b.y() + w[2] * c.y()) / s,
             (w[0] * a.z() + w[1] * b.z() + w[2] * c.z()) / s);
}

int dominant_axis(const Mesh& m, const Face& f) {
  const Vec3 &a = m.vertices[f[0]], &b = m.vertices[f[1]], &c = m.vertices[f[2]];
  const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double n[3] = {std::fabs(u[1] * v[2] - u[2] * v[1]), std::fabs(u[2] * v[0] - u[0] * v[2]), std::fabs(u[0] * v[1] - u[1] * v[0])};
  return n[0] >= n[1] && n[0] >= n[2] ? 0 : (n[1] >= n[2] ? 1 : 2);
}

struct Output {
  std::map<EP3, std::int64_t, PointLess> index;
  Mesh mesh;
  std::int64_t id(const EP3& p) {
    auto it = index.find(p);
    if (it != index.end()) return it->second;
    const std::int64_t i = static_cast<std::int64_t>(mesh.vertices.size());
    mesh.vertices.push_back({CGAL::to_double(p.x()), CGAL::to_double(p.y()), CGAL::to_double(p.z())});
    index.emplace(p, i);
    return i;
  }
};

// How far from the origin, in extents of the surface, a cut moves next to it first.
constexpr double LOCAL_FRAME_REACH = 16;

std::atomic<std::uint64_t> winding_booleans{0};

}  // namespace

double crossing_depth(const Mesh& m, const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs) {
  // How far the corners of face b (those it does not share with a) reach to the lesser side of
  // a's plane.
  auto reach = [&](std::int64_t a, std::int64_t b) {
    const Face& fa = m.faces[a];
    const Vec3 &p = m.vertices[fa[0]], &q = m.vertices[fa[1]], &r = m.vertices[fa[2]];
    const Vec3 u{q[0] - p[0], q[1] - p[1], q[2] - p[2]}, v{r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    const Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(len > 0)) return 0.0;
    double above = 0, below = 0;
    for (std::int64_t c : m.faces[b]) {
      if (c == fa[0] || c == fa[1] || c == fa[2]) continue;
      const Vec3& x = m.vertices[c];
      const double d = (n[0] * (x[0] - p[0]) + n[1] * (x[1] - p[1]) + n[2] * (x[2] - p[2])) / len;
      above = std::max(above, d);
      below = std::max(below, -d);
    }
    return std::min(above, below);
  };
  double deepest = 0;
  for (const auto& [f, g] : pairs) deepest = std::max(deepest, std::min(reach(f, g), reach(g, f)));
  return deepest;
}

bool local_frame_shift(const Mesh& m, Vec3& shift) {
  if (m.vertices.empty()) return false;
  Vec3 lo = m.vertices[0], hi = m.vertices[0];
  for (const Vec3& p : m.vertices)
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  const double extent = std::max({1.0, hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  bool any = false;
  for (int k = 0; k < 3; ++k) {
    // Within a factor two of the shift every difference is a double (Sterbenz).
    shift[k] = 0;
    if (lo[k] > LOCAL_FRAME_REACH * extent && hi[k] <= 2 * lo[k]) shift[k] = lo[k];
    else if (hi[k] < -LOCAL_FRAME_REACH * extent && lo[k] >= 2 * hi[k]) shift[k] = hi[k];
    any = any || shift[k] != 0;
  }
  if (!any) return false;
  for (const Vec3& p : m.vertices)
    for (int k = 0; k < 3; ++k)
      if ((p[k] - shift[k]) + shift[k] != p[k]) return false;
  return true;
}

bool winding_surface(const Mesh& m, const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs, Mesh& out, int threshold) {
  if (pairs.empty()) return false;
  const std::size_t nf = m.faces.size();
  Surface surface(m);
  // A face with two corners at one position (a cut's points rounded together) bounds nothing
  // and is left out: the points of the result are merged by position, so it closes up. Other
  // faces of zero area cannot be cut.
  std::vector<char> needle(nf, 0);
  for (std::size_t f = 0; f < nf; ++f) {
    const Vec3 &a = m.vertices[m.faces[f][0]], &b = m.vertices[m.faces[f][1]], &c = m.vertices[m.faces[f][2]];
    needle[f] = a == b || b == c || c == a;
    if (!needle[f] && CGAL::collinear(surface.corner(f, 0), surface.corner(f, 1), surface.corner(f, 2))) return false;
  }

  // Faces that meet others, grouped by plane where they meet coplanar ones.
  std::vector<std::vector<std::int64_t>> partners(nf);
  std::vector<std::int64_t> group(nf);
  std::iota(group.begin(), group.end(), 0);
  auto find = [&](std::int64_t x) {
    while (group[x] != x) x = group[x] = group[group[x]];
    return x;
  };
  for (const auto& [f, g] : pairs) {
    if (needle[f] || needle[g]) continue;
    partners[f].push_back(g);
    partners[g].push_back(f);
    bool coplanar = true;
    for (int i = 0; i < 3 && coplanar; ++i)
      coplanar = CGAL::orientation(surface.corner(f, 0), surface.corner(f, 1), surface.corner(f, 2), surface.corner(g, i)) == CGAL::COPLANAR;
    if (coplanar) {
      const std::int64_t a = find(f), b = find(g);
      if (a != b) group[std::max(a, b)] = std::min(a, b);
    }
  }
  std::map<std::int64_t, std::vector<std::int64_t>> groups;
  for (std::size_t f = 0; f < nf; ++f)
    if (!partners[f].empty()) groups[find(static_cast<std::int64_t>(f))].push_back(static_cast<std::int64_t>(f));

  Output res;
  std::vector<char> skip(needle);
  for (const auto& [root, faces] : groups) {
    const int k = dominant_axis(m, m.faces[faces[0]]);
    const EK::Plane_3 plane(surface.corner(faces[0], 0), surface.corner(faces[0], 1), surface.corner(faces[0], 2));
    const FT coef[3] = {plane.a(), plane.b(), plane.c()};
    auto lift = [&](const EP2& p) {
      FT x[3];
      x[(k + 1) % 3] = p.x();
      x[(k + 2) % 3] = p.y();
      x[k] = -(coef[(k + 1) % 3] * p.x() + coef[(k + 2) % 3] * p.y() + plane.d()) / coef[k];
      return EP3(x[0], x[1], x[2]);
    };
    CDT cdt;
    std::vector<char> in_group(nf, 0);
    for (std::int64_t f : faces) in_group[f] = 1;
    for (std::int64_t f : faces)
      for (int i = 0; i < 3; ++i) cdt.insert_constraint(project(surface.corner(f, i), k), project(surface.corner(f, (i + 1) % 3), k));
    for (std::int64_t f : faces) {
      const EK::Triangle_3 tf(surface.corner(f, 0), surface.corner(f, 1), surface.corner(f, 2));
      for (std::int64_t g : partners[f]) {
        if (in_group[g]) continue;
        const auto hit = CGAL::intersection(tf, EK::Triangle_3(surface.corner(g, 0), surface.corner(g, 1), surface.corner(g, 2)));
        if (!hit) continue;
        if (const EP3* p = boost::get<EP3>(&*hit)) {
          cdt.insert(project(*p, k));
        } else if (const EK::Segment_3* s = boost::get<EK::Segment_3>(&*hit)) {
          cdt.insert_constraint(project(s->source(), k), project(s->target(), k));
        } else {
          return false;  // a coplanar meeting outside the group: not expected
        }
      }
    }
    for (std::int64_t f : faces) skip[f] = 1;
    std::vector<std::array<EP2, 3>> tri2;
    std::vector<kernel::Box> box2;  // projected boxes, for a cheap test before the exact one
    std::vector<int> wound;
    for (std::int64_t f : faces) {
      tri2.push_back({project(surface.corner(f, 0), k), project(surface.corner(f, 1), k), project(surface.corner(f, 2), k)});
      wound.push_back(to_int(CGAL::orientation(tri2.back()[0], tri2.back()[1], tri2.back()[2])));
      kernel::Box b;
      for (std::int64_t v : m.faces[f]) b.add(Vec3{m.vertices[v][(k + 1) % 3], m.vertices[v][(k + 2) % 3], 0.0});
      box2.push_back(b);
    }
    // Pieces of the arrangement: triangles joined across edges that no face runs along, so
    // covered by the same faces and seeing the same winding. One decision per piece: kept as
    // projected (1), reversed (-1) or not at all (0).
    for (auto fh = cdt.finite_faces_begin(); fh != cdt.finite_faces_end(); ++fh) fh->info() = -1;
    std::vector<int> decision;
    for (auto fh = cdt.finite_faces_begin(); fh != cdt.finite_faces_end(); ++fh) {
      if (fh->info() >= 0) continue;
      const int piece = static_cast<int>(decision.size());
      std::vector<CDT::Face_handle> stack{fh};
      fh->info() = piece;
      // The piece is probed in its roundest triangles first: a sliver's inner points lie close
      // to its sides, where only exact arithmetic can tell them apart.
      std::vector<std::pair<double, CDT::Face_handle>> members;
      while (!stack.empty()) {
        const CDT::Face_handle g = stack.back();
        stack.pop_back();
        double x[3], y[3];
        for (int i = 0; i < 3; ++i) {
          const auto ix = CGAL::to_interval(g->vertex(i)->point().x()), iy = CGAL::to_interval(g->vertex(i)->point().y());
          x[i] = 0.5 * ix.first + 0.5 * ix.second, y[i] = 0.5 * iy.first + 0.5 * iy.second;
        }
        const double area = std::fabs((x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]));
        double longest = 0;
        for (int i = 0; i < 3; ++i) longest = std::max(longest, std::hypot(x[(i + 1) % 3] - x[i], y[(i + 1) % 3] - y[i]));
        members.push_back({longest > 0 ? area / (longest * longest) : 0, g});
        for (int i = 0; i < 3; ++i) {
          const CDT::Face_handle n = g->neighbor(i);
          if (g->is_constrained(i) || cdt.is_infinite(n) || n->info() >= 0) continue;
          n->info() = piece;
          stack.push_back(n);
        }
      }
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
      if (members.size() > 16) members.resize(16);
      decision.push_back(0);
      // Points inside a triangle, tried in turn: each rounded to doubles where that stays
      // inside, since a point built from the cut's constructions makes every later predicate
      // about it exact and slow.
      auto probes_in = [&](const CDT::Face_handle& t) {
        const EP2 v[3] = {t->vertex(0)->point(), t->vertex(1)->point(), t->vertex(2)->point()};
        // A piece a few units in the last place wide has its rounded points on the sides of the
        // faces around it: the exact points come after the rounded ones.
        std::vector<EP2> probes, exact;
        for (const int* wt : WEIGHTS) {
          const EP2 s2((wt[0] * v[0].x() + wt[1] * v[1].x() + wt[2] * v[2].x()) / (wt[0] + wt[1] + wt[2]),
                       (wt[0] * v[0].y() + wt[1] * v[1].y() + wt[2] * v[2].y()) / (wt[0] + wt[1] + wt[2]));
          const auto ix = CGAL::to_interval(s2.x()), iy = CGAL::to_interval(s2.y());  // no exact evaluation
          const EP2 d2(0.5 * ix.first + 0.5 * ix.second, 0.5 * iy.first + 0.5 * iy.second);
          const bool inside = CGAL::orientation(v[0], v[1], d2) == CGAL::LEFT_TURN && CGAL::orientation(v[1], v[2], d2) == CGAL::LEFT_TURN &&
                              CGAL::orientation(v[2], v[0], d2) == CGAL::LEFT_TURN;
          if (inside) probes.push_back(d2);
          exact.push_back(s2);
        }
        probes.insert(probes.end(), exact.begin(), exact.end());
        return probes;
      };
      const std::vector<EP2> probes = probes_in(members[0].second);
      const EP2& c2 = probes[0];
      const double cu = 0.5 * CGAL::to_interval(c2.x()).first + 0.5 * CGAL::to_interval(c2.x()).second,
                   cv = 0.5 * CGAL::to_interval(c2.y()).first + 0.5 * CGAL::to_interval(c2.y()).second;
      const double pad = 1e-7 * (1.0 + std::fabs(cu) + std::fabs(cv));
      // Faces of the group over this piece: wound like it (counter-clockwise in the
      // projection) or against it.
      int like = 0, against = 0;
      for (std::size_t i = 0; i < faces.size(); ++i) {
        if (cu < box2[i].lo[0] - pad || cu > box2[i].hi[0] + pad || cv < box2[i].lo[1] - pad || cv > box2[i].hi[1] + pad) continue;
        const auto& t = tri2[i];
        const int o = wound[i];
        if (to_int(CGAL::orientation(t[0], t[1], c2)) == o && to_int(CGAL::orientation(t[1], t[2], c2)) == o &&
            to_int(CGAL::orientation(t[2], t[0], c2)) == o)
          (o > 0 ? like : against) += 1;
      }
      if (like + against == 0) continue;
      std::optional<int> w;
      for (std::size_t t = 0; t < members.size() && !w; ++t)
        for (const EP2& s2 : t == 0 ? probes : probes_in(members[t].second))
          if ((w = surface.winding(lift(s2), k, 1, skip))) break;
      if (!w) return false;
      // In front of the piece (along +e_k, where its lifted normal points) and behind it.
      const int front = *w, back = *w + like - against;
      decision.back() = front < threshold && back >= threshold ? 1 : back < threshold && front >= threshold ? -1 : 0;
    }
    std::map<CDT::Vertex_handle, std::int64_t> ids;
    auto id = [&](const CDT::Vertex_handle& vh) {
      auto it = ids.find(vh);
      if (it == ids.end()) it = ids.emplace(vh, res.id(lift(vh->point()))).first;
      return it->second;
    };
    for (auto fh = cdt.finite_faces_begin(); fh != cdt.finite_faces_end(); ++fh) {
      const int d = decision[fh->info()];
      if (d == 0) continue;
      const std::int64_t a = id(fh->vertex(0)), b2 = id(fh->vertex(1)), c = id(fh->vertex(2));
      res.mesh.faces.push_back(d > 0 ? Face{a, b2, c} : Face{a, c, b2});
    }
    for (std::int64_t f : faces) skip[f] = 0;
  }

  // Patches of faces that meet nothing, joined across their edges: one winding each.
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::int64_t>> by_edge;
  for (std::size_t f = 0; f < nf; ++f)
    if (partners[f].empty() && !needle[f])
      for (int i = 0; i < 3; ++i) {
        const std::int64_t a = m.faces[f][i], b = m.faces[f][(i + 1) % 3];
        by_edge[{std::min(a, b), std::max(a, b)}].push_back(static_cast<std::int64_t>(f));
      }
  std::vector<int> patch(nf, -1);
  int patches = 0;
  for (std::size_t f0 = 0; f0 < nf; ++f0) {
    if (!partners[f0].empty() || patch[f0] >= 0 || needle[f0]) continue;
    std::vector<std::int64_t> members{static_cast<std::int64_t>(f0)};
    patch[f0] = patches;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Face& f = m.faces[members[i]];
      for (int e = 0; e < 3; ++e) {
        const std::int64_t a = f[e], b = f[(e + 1) % 3];
        for (std::int64_t g : by_edge[{std::min(a, b), std::max(a, b)}])
          if (patch[g] < 0) {
            patch[g] = patches;
            members.push_back(g);
          }
      }
    }
    ++patches;
    const Face& f = m.faces[f0];
    const int k = dominant_axis(m, f);
    const EP3 &p0 = surface.corner(f0, 0), &p1 = surface.corner(f0, 1), &p2 = surface.corner(f0, 2);
    const int dir = to_int(CGAL::orientation(project(p0, k), project(p1, k), project(p2, k)));
    skip[f0] = 1;
    std::optional<int> w;
    for (const int* wt : WEIGHTS)
      if ((w = surface.winding(weighted(p0, p1, p2, wt), k, dir, skip))) break;
    skip[f0] = 0;
    if (!w) return false;
    if (*w != threshold - 1) continue;  // not where the winding number reaches the threshold
    for (std::int64_t g : members) {
      const Face& h = m.faces[g];
      res.mesh.faces.push_back({res.id(surface.point(h[0])), res.id(surface.point(h[1])), res.id(surface.point(h[2]))});
    }
  }
  out = std::move(res.mesh);
  return true;
}

std::uint64_t winding_boolean_count() { return winding_booleans.load(); }

bool winding_boolean(const Mesh& a, const Mesh& b, BoolOp op, double sliver, Mesh& out) {
  winding_booleans.fetch_add(1);
  Mesh both = a;
  const std::int64_t base = static_cast<std::int64_t>(a.vertices.size());
  both.vertices.insert(both.vertices.end(), b.vertices.begin(), b.vertices.end());
  both.faces.reserve(a.faces.size() + b.faces.size());
  for (const Face& f : b.faces)
    both.faces.push_back(op == BoolOp::Difference ? Face{f[0] + base, f[2] + base, f[1] + base} : Face{f[0] + base, f[1] + base, f[2] + base});
  // Each operand winds once around its inside and nowhere else, so the sum reaches one where
  // either does (and where a lies outside the reversed b), two where both do.
  const auto pairs = crossing_face_pairs(both);
  Mesh w;
  if (!winding_surface(both, pairs, w, op == BoolOp::Intersection ? 2 : 1)) return false;
  kernel::drop_empty_shells(w, nullptr, sliver);
  kernel::collapse_degenerate(w, sliver);
  out = std::move(w);
  return true;
}

}  // namespace wexbay::solid_detail
