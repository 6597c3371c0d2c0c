// Collapse of the slivers and short edges the perturbation leaves where faces coincided: a
// face whose height over its longest side is at most `length` loses its shortest side when
// that is short (edge collapse, only where the two ends share no neighbour but the two
// opposite corners, so the surface stays closed with one fan per vertex), else its longest
// side is flipped (a vertex lying on the opposite side).
#include <algorithm>
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/geometry/kernel/halfedge_mesh.hpp"
#include "engine/geometry/kernel/kernel.hpp"

namespace wexbay::kernel {
namespace {

double dist2(const Vec3& a, const Vec3& b) {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return x * x + y * y + z * z;
}

Vec3 normal(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Height over the longest side at most sqrt(l2).
bool flat(const Vec3& n, const Vec3& a, const Vec3& b, const Vec3& c, double l2) {
  return dot(n, n) <= l2 * std::max({dist2(a, b), dist2(b, c), dist2(c, a)});
}

bool any_flat(const Mesh& mesh, double l2) {
  for (const Face& f : mesh.faces) {
    const Vec3 &a = mesh.vertices[f[0]], &b = mesh.vertices[f[1]], &c = mesh.vertices[f[2]];
    if (flat(normal(a, b, c), a, b, c, l2)) return true;
  }
  return false;
}

// One pass; returns the number of changes. Faces set to {-1,-1,-1} are deleted.
std::size_t pass(Mesh& mesh, double length) {
  HalfedgeMesh m;
  try {
    m = build_halfedges(mesh);
  } catch (const GeometryError&) {
    return 0;  // not closed (should not happen): leave as is
  }
  const int nv = static_cast<int>(m.pos.size());
  const int nh = static_cast<int>(m.tri.size() * 3);
  std::vector<int> first(nv + 1, 0), out_h(nh);
  for (int h = 0; h < nh; ++h) ++first[m.from(h) + 1];
  for (int v = 0; v < nv; ++v) first[v + 1] += first[v];
  {
    std::vector<int> fill(first.begin(), first.end() - 1);
    for (int h = 0; h < nh; ++h) out_h[fill[m.from(h)]++] = h;
  }
  std::vector<char> dirty(nv, 0), gone(m.tri.size(), 0);
  std::vector<int> replace(nv);
  for (int v = 0; v < nv; ++v) replace[v] = v;
  std::size_t changes = 0;
  const double l2 = length * length;
  auto neighbours = [&](int v, std::vector<int>& out) {
    out.clear();
    for (int k = first[v]; k < first[v + 1]; ++k) out.push_back(m.to(out_h[k]));
    std::sort(out.begin(), out.end());
  };
  std::vector<int> nu, nw, common;
  auto touch_ring = [&](int v) {
    dirty[v] = 1;
    for (int k = first[v]; k < first[v + 1]; ++k) dirty[m.to(out_h[k])] = 1;
  };
  for (int f = 0; f < static_cast<int>(m.tri.size()); ++f) {
    const Tri& t = m.tri[f];
    if (gone[f] || dirty[t[0]] || dirty[t[1]] || dirty[t[2]]) continue;
    const Vec3 &a = m.pos[t[0]], &b = m.pos[t[1]], &c = m.pos[t[2]];
    const double s[3] = {dist2(a, b), dist2(b, c), dist2(c, a)};
    const int lo = static_cast<int>(std::min_element(s, s + 3) - s), hi = static_cast<int>(std::max_element(s, s + 3) - s);
    const Vec3 n = normal(a, b, c);
    // height^2 = (2 area)^2 / longest^2
    if (dot(n, n) > l2 * s[hi]) continue;
    if (s[lo] <= l2) {
      const int h = 3 * f + lo, u = m.from(h), w = m.to(h);
      const int o1 = m.tri[f][(lo + 2) % 3], o2 = m.tri[m.twin[h] / 3][(m.twin[h] % 3 + 2) % 3];
      if (o1 == o2 || dirty[o1] || dirty[o2]) continue;
      neighbours(u, nu);
      neighbours(w, nw);
      common.clear();
      std::set_intersection(nu.begin(), nu.end(), nw.begin(), nw.end(), std::back_inserter(common));
      if (common.size() != 2) continue;
      touch_ring(u);
      touch_ring(w);
      replace[w] = u;
      gone[f] = gone[m.twin[h] / 3] = 1;
      ++changes;
    } else {
      const int h = 3 * f + hi, g = m.twin[h], fg = g / 3;
      if (gone[fg]) continue;
      const int p = m.from(h), q = m.to(h), r = m.tri[f][(hi + 2) % 3], d = m.tri[fg][(g % 3 + 2) % 3];
      if (r == d || dirty[d]) continue;
      neighbours(r, nu);
      if (std::binary_search(nu.begin(), nu.end(), d)) continue;
      // New faces (p, d, r) and (d, q, r) must face the way the pair did and neither be flat
      // (so every flip takes one flat face away and the passes end).
      const Vec3 ref = normal(m.pos[q], m.pos[p], m.pos[d]);
      const Vec3 n1 = normal(m.pos[p], m.pos[d], m.pos[r]), n2 = normal(m.pos[d], m.pos[q], m.pos[r]);
      if (dot(n1, ref) <= 0 || dot(n2, ref) <= 0 || flat(n1, m.pos[p], m.pos[d], m.pos[r], l2) || flat(n2, m.pos[d], m.pos[q], m.pos[r], l2)) continue;
      touch_ring(p);
      touch_ring(q);
      touch_ring(r);
      touch_ring(d);
      m.tri[f] = {p, d, r};
      m.tri[fg] = {d, q, r};
      ++changes;
    }
  }
  if (!changes) return 0;
  std::vector<Face> faces;
  faces.reserve(m.tri.size());
  for (std::size_t f = 0; f < m.tri.size(); ++f) {
    if (gone[f]) continue;
    Face o;
    for (int k = 0; k < 3; ++k) o[k] = replace[m.tri[f][k]];
    faces.push_back(o);
  }
  mesh.faces = std::move(faces);
  return changes;
}

}  // namespace

std::size_t collapse_degenerate(Mesh& mesh, double length) {
  std::size_t total = 0;
  for (int round = 0; round < 64 && any_flat(mesh, length * length); ++round) {
    const std::size_t n = pass(mesh, length);
    total += n;
    if (!n) break;
  }
  if (total) {
    // Drop vertices no face uses, keeping order.
    std::vector<std::int64_t> remap(mesh.vertices.size(), -1);
    std::vector<Vec3> kept;
    for (Face& f : mesh.faces)
      for (std::int64_t& v : f) {
        if (remap[v] < 0) {
          remap[v] = static_cast<std::int64_t>(kept.size());
          kept.push_back(mesh.vertices[v]);
        }
        v = remap[v];
      }
    mesh.vertices = std::move(kept);
  }
  return total;
}

}  // namespace wexbay::kernel
