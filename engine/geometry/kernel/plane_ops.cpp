// Operations against one plane: trim, slice and the split into connected bodies. Each vertex
// gets one side, decided once, and every cut follows from those sides, so the cut surface and
// its cap close up whatever the rounding of the cut points.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "engine/base/errors.hpp"
#include "engine/geometry/kernel/boolean_detail.hpp"
#include "engine/geometry/kernel/triangulate_loops.hpp"

namespace wexbay::kernel {
namespace {

// Links half-edges (from, to) into closed loops of `from` ids; throws when one stays open.
std::vector<std::vector<int>> link_loops(std::vector<std::array<int, 2>> half) {
  std::sort(half.begin(), half.end());
  std::vector<std::vector<int>> loops;
  std::vector<char> used(half.size(), 0);
  for (std::size_t i = 0; i < half.size(); ++i) {
    if (used[i]) continue;
    std::vector<int> loop;
    std::size_t j = i;
    while (!used[j]) {
      used[j] = 1;
      loop.push_back(half[j][0]);
      auto it = std::lower_bound(half.begin(), half.end(), std::array<int, 2>{half[j][1], -1});
      if (it == half.end() || (*it)[0] != half[j][1]) throw GeometryError("kernel", "Plane cut left an open loop");
      j = static_cast<std::size_t>(it - half.begin());
    }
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

Mesh trim_by_plane(const Mesh& a, const Vec3& normal, double offset) {
  if (!std::isfinite(normal[0]) || !std::isfinite(normal[1]) || !std::isfinite(normal[2]) || !std::isfinite(offset))
    throw GeometryError("kernel", "Trim plane is not finite");
  const double len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  if (!(len > 0) || !std::isfinite(len)) throw GeometryError("kernel", "Trim plane has no normal");
  if (a.faces.empty()) return a;
  const HalfedgeMesh m = build_halfedges(a);
  std::vector<char> in(m.pos.size());
  std::vector<double> dist(m.pos.size());
  bool any_above = false, any_below = false;
  for (std::size_t v = 0; v < m.pos.size(); ++v) {
    const Vec3& p = m.pos[v];
    dist[v] = std::fma(normal[0], p[0], std::fma(normal[1], p[1], std::fma(normal[2], p[2], -offset)));
    in[v] = dist[v] >= 0;
    any_above |= dist[v] > 0;
    any_below |= dist[v] < 0;
  }
  if (!any_above) return {};
  if (!any_below) return a;
  Cut c = cut_by(m, in, dist, true);
  // The cap faces the way the normal does not: project along -normal.
  int ax = 0;
  for (int k = 1; k < 3; ++k)
    if (std::fabs(normal[k]) > std::fabs(normal[ax])) ax = k;
  int i0 = (ax + 1) % 3, i1 = (ax + 2) % 3;
  if (normal[ax] > 0) std::swap(i0, i1);
  std::vector<std::array<int, 2>> cap;
  for (const auto& e : c.cap) cap.push_back({e[0], e[1]});
  auto loops = link_loops(cap);
  std::vector<P2> pts;
  std::vector<int> local;
  for (auto& loop : loops)
    for (int& id : loop) {
      local.push_back(id);
      pts.push_back({c.pos[id][i0], c.pos[id][i1]});
      id = static_cast<int>(pts.size() - 1);
    }
  std::vector<std::array<int, 3>> cap_tris;
  if (!loops.empty()) triangulate_loops(pts, loops, cap_tris);
  for (const auto& t : cap_tris) c.tris.push_back({local[t[0]], local[t[1]], local[t[2]]});
  Mesh out = compact(c.pos, c.tris);
  double scale = 1;
  for (const Vec3& p : out.vertices)
    for (double x : p) scale = std::max(scale, std::fabs(x));
  collapse_degenerate(out, scale * 1e-14);
  return out;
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
  for (const auto& loop : link_loops(half)) {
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
