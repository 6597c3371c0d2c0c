// Collapse of the slivers and short edges the perturbation leaves where faces coincided: a
// face whose height over its longest side is at most `length` loses its shortest side when
// that is short (edge collapse, only where the two ends share no neighbour but the two
// opposite corners, so the surface stays closed with one fan per vertex), else its longest
// side is flipped (a vertex lying on the opposite side).
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/base/errors.hpp"
#include "engine/geometry/kernel/halfedge_mesh.hpp"
#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/kernel/pair_sort.hpp"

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

// One pass over the faces around flat ones (the rest of the surface is not touched, so only
// that region's half-edges are built); returns the number of changes.
// `candidates`: the faces that may be flat (deleted faces hold -1); on return, the faces
// of the region worked on, which hold every face a change can have made flat.
// `local` (one entry per vertex, all -1) is scratch, left all -1 again.
// Faces at each vertex, built once for a run of passes: the faces first at a vertex, plus those
// a change brought there since (a list may hold faces that have left; they are checked).
struct Incidence {
  std::vector<int> first, faces;
  std::unordered_map<int, std::vector<int>> gained;
  std::vector<int> stamp;  // per face: the pass that last listed it
  int tick = 0;
  bool built = false;
  void build(const Mesh& mesh) {
    const std::size_t nv = mesh.vertices.size(), nf = mesh.faces.size();
    first.assign(nv + 1, 0);
    for (const Face& f : mesh.faces)
      if (f[0] >= 0)
        for (std::int64_t v : f) ++first[v + 1];
    for (std::size_t v = 0; v < nv; ++v) first[v + 1] += first[v];
    faces.resize(first[nv]);
    std::vector<int> fill(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < nf; ++i)
      if (mesh.faces[i][0] >= 0)
        for (std::int64_t v : mesh.faces[i]) faces[fill[v]++] = static_cast<int>(i);
    stamp.assign(nf, -1);
    built = true;
  }
};

std::size_t pass(Mesh& mesh, double length, std::vector<int>& candidates, std::vector<int>& local, std::vector<char>* flags, char changed,
                 Incidence& inc) {
  const double l2 = length * length;
  std::vector<int> near_list;
  for (int fi : candidates) {
    const Face& f = mesh.faces[fi];
    if (f[0] < 0) continue;
    const Vec3 &a = mesh.vertices[f[0]], &b = mesh.vertices[f[1]], &c = mesh.vertices[f[2]];
    if (!flat(normal(a, b, c), a, b, c, l2)) continue;
    for (std::int64_t v : f)
      if (local[v] < 0) {
        local[v] = -2;  // marked near, numbered below
        near_list.push_back(static_cast<int>(v));
      }
  }
  candidates.clear();
  if (near_list.empty()) return 0;
  // Faces with a corner at a flat face: complete fans around every corner of a flat face.
  // Vertices get local numbers in order of first use, so work is in the region's size.
  if (!inc.built) inc.build(mesh);
  ++inc.tick;
  std::vector<int>& region = candidates;
  auto gather = [&](int f) {
    const Face& g = mesh.faces[f];
    if (inc.stamp[f] == inc.tick || g[0] < 0 || !(local[g[0]] == -2 || local[g[1]] == -2 || local[g[2]] == -2)) return;
    inc.stamp[f] = inc.tick;
    region.push_back(f);
  };
  for (int v : near_list) {
    for (int k = inc.first[v]; k < inc.first[v + 1]; ++k) gather(inc.faces[k]);
    auto it = inc.gained.find(v);
    if (it != inc.gained.end())
      for (int f : it->second) gather(f);
  }
  std::sort(region.begin(), region.end());
  for (int v : near_list) local[v] = -1;
  std::vector<Tri> tri;
  std::vector<int> verts;
  for (int f : region) {
    Tri t;
    for (int k = 0; k < 3; ++k) {
      const std::int64_t g = mesh.faces[f][k];
      int& id = local[g];
      if (id < 0) {
        id = static_cast<int>(verts.size());
        verts.push_back(static_cast<int>(g));
      }
      t[k] = id;
    }
    tri.push_back(t);
  }
  for (int v : verts) local[v] = -1;
  const int nv = static_cast<int>(verts.size());
  auto from = [&](int h) { return tri[h / 3][h % 3]; };
  auto to = [&](int h) { return tri[h / 3][(h + 1) % 3]; };
  const int nh = static_cast<int>(tri.size() * 3);
  std::vector<std::pair<std::uint64_t, int>> keys(nh);
  for (int h = 0; h < nh; ++h) {
    const std::uint64_t a = static_cast<std::uint32_t>(from(h)), b = static_cast<std::uint32_t>(to(h));
    keys[h] = {(std::min(a, b) << 32) | std::max(a, b), h};
  }
  sort_vertex_pairs(keys, static_cast<std::size_t>(nv));
  std::vector<int> twin(nh, -1);  // -1: the other half lies outside the region
  for (int i = 0; i < nh;) {
    int j = i;
    while (j < nh && keys[j].first == keys[i].first) ++j;
    if (j - i > 2 || (j - i == 2 && from(keys[i].second) == from(keys[i + 1].second))) return 0;  // not a closed surface
    if (j - i == 2) {
      twin[keys[i].second] = keys[i + 1].second;
      twin[keys[i + 1].second] = keys[i].second;
    }
    i = j;
  }
  std::vector<int> first(nv + 1, 0), out_h(nh);
  for (int h = 0; h < nh; ++h) ++first[from(h) + 1];
  for (int v = 0; v < nv; ++v) first[v + 1] += first[v];
  {
    std::vector<int> fill(first.begin(), first.end() - 1);
    for (int h = 0; h < nh; ++h) out_h[fill[from(h)]++] = h;
  }
  std::vector<Vec3> pos(nv);
  for (int v = 0; v < nv; ++v) pos[v] = mesh.vertices[verts[v]];
  std::vector<char> dirty(nv, 0), gone(tri.size(), 0);
  std::vector<int> replace(nv);
  for (int v = 0; v < nv; ++v) replace[v] = v;
  std::size_t changes = 0;
  // Complete for the corners of flat faces (their fans lie in the region).
  auto neighbours = [&](int v, std::vector<int>& out) {
    out.clear();
    for (int k = first[v]; k < first[v + 1]; ++k) out.push_back(to(out_h[k]));
    std::sort(out.begin(), out.end());
  };
  std::vector<int> nu, nw, common;
  auto touch_ring = [&](int v) {
    dirty[v] = 1;
    for (int k = first[v]; k < first[v + 1]; ++k) dirty[to(out_h[k])] = 1;
  };
  for (int f = 0; f < static_cast<int>(tri.size()); ++f) {
    const Tri& t = tri[f];
    if (gone[f] || dirty[t[0]] || dirty[t[1]] || dirty[t[2]]) continue;
    const Vec3 &a = pos[t[0]], &b = pos[t[1]], &c = pos[t[2]];
    const double s[3] = {dist2(a, b), dist2(b, c), dist2(c, a)};
    const int lo = static_cast<int>(std::min_element(s, s + 3) - s), hi = static_cast<int>(std::max_element(s, s + 3) - s);
    const Vec3 n = normal(a, b, c);
    // height^2 = (2 area)^2 / longest^2
    if (dot(n, n) > l2 * s[hi]) continue;
    if (s[lo] <= l2) {
      const int h = 3 * f + lo, u = from(h), w = to(h);
      if (twin[h] < 0) continue;
      const int o1 = tri[f][(lo + 2) % 3], o2 = tri[twin[h] / 3][(twin[h] % 3 + 2) % 3];
      if (o1 == o2 || dirty[o1] || dirty[o2]) continue;
      neighbours(u, nu);
      neighbours(w, nw);
      common.clear();
      std::set_intersection(nu.begin(), nu.end(), nw.begin(), nw.end(), std::back_inserter(common));
      if (common.size() != 2) continue;
      touch_ring(u);
      touch_ring(w);
      replace[w] = u;
      gone[f] = gone[twin[h] / 3] = 1;
      ++changes;
    } else {
      const int h = 3 * f + hi, g = twin[h];
      if (g < 0) continue;
      const int fg = g / 3;
      if (gone[fg]) continue;
      const int p = from(h), q = to(h), r = tri[f][(hi + 2) % 3], d = tri[fg][(g % 3 + 2) % 3];
      if (r == d || dirty[d]) continue;
      neighbours(r, nu);
      if (std::binary_search(nu.begin(), nu.end(), d)) continue;
      // New faces (p, d, r) and (d, q, r) must face the way the pair did and neither be flat
      // (so every flip takes one flat face away and the passes end).
      const Vec3 ref = normal(pos[q], pos[p], pos[d]);
      const Vec3 n1 = normal(pos[p], pos[d], pos[r]), n2 = normal(pos[d], pos[q], pos[r]);
      if (dot(n1, ref) <= 0 || dot(n2, ref) <= 0 || flat(n1, pos[p], pos[d], pos[r], l2) || flat(n2, pos[d], pos[q], pos[r], l2)) continue;
      touch_ring(p);
      touch_ring(q);
      touch_ring(r);
      dirty[d] = 1;
      tri[f] = {p, d, r};
      tri[fg] = {d, q, r};
      ++changes;
    }
  }
  if (!changes) return 0;
  // Every face at a replaced vertex lies in the region (the vertex is a flat face's corner).
  for (std::size_t k = 0; k < region.size(); ++k) {
    Face& face = mesh.faces[region[k]];
    const Face now = gone[k] ? Face{-1, -1, -1} : Face{verts[replace[tri[k][0]]], verts[replace[tri[k][1]]], verts[replace[tri[k][2]]]};
    for (std::int64_t v : now)
      if (v >= 0 && v != face[0] && v != face[1] && v != face[2]) inc.gained[static_cast<int>(v)].push_back(region[k]);
    // A face whose corners stayed where they were keeps its entry: only positions decide
    // whether faces cross.
    if (flags && now != face) (*flags)[region[k]] = changed;
    face = now;
  }
  return changes;
}

}  // namespace

std::size_t collapse_degenerate(Mesh& mesh, double length, std::vector<char>* flags, char changed) {
  std::size_t total = 0;
  std::vector<int> candidates(mesh.faces.size());
  for (std::size_t f = 0; f < candidates.size(); ++f) candidates[f] = static_cast<int>(f);
  std::vector<int> local(mesh.vertices.size(), -1);
  Incidence inc;
  // A pass costs the size of its region, and a cluster of slivers around one point loses one
  // per pass; the budget bounds the work by a multiple of the mesh, not the number of passes.
  std::size_t budget = 64 * mesh.faces.size() + 4096;
  while (budget > candidates.size()) {
    budget -= candidates.size();
    const std::size_t n = pass(mesh, length, candidates, local, flags, changed, inc);
    total += n;
    if (!n) break;
  }
  if (total) {
    // Drop deleted faces, then vertices no face uses, keeping order.
    if (flags) {
      std::size_t kept_faces = 0;
      for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        if (mesh.faces[f][0] >= 0) (*flags)[kept_faces++] = (*flags)[f];
      flags->resize(kept_faces);
    }
    mesh.faces.erase(std::remove_if(mesh.faces.begin(), mesh.faces.end(), [](const Face& f) { return f[0] < 0; }), mesh.faces.end());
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
