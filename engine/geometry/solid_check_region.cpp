// Faces lying in one plane of constant coordinate (a shared floor, the side of a box), settled as
// regions instead of pair by pair.
//
// Why a region can be settled as a whole. Take faces R whose shadows along axis k are triangles
// of one orientation s (exact 2D orientation of the doubles as given), where corners with one
// shadow are one position (for faces in one plane x_k = c, the shadow is the face itself). Match their edges by the shadows of their ends: suppose each edge
// occurs at most twice, and twice only in opposite directions (its two faces on opposite sides of
// it); the edges occurring once form B. As chains the matched edges cancel, so for a point p on
// no edge, the number of shadows holding p is s times the winding number of B around p. Suppose
// further that
//   (a) the segments of B meet only in shared ends (none crosses, overlaps or touches another),
//   (b) around each position, edges of B leaving and entering it alternate; following each edge
//       entering by the one leaving that bounds the same sector the shadows cover there, B
//       falls into polygons that touch one another at most at positions, without crossing, and
//       each polygon is simple with a corner where B does not touch itself, and
//   (c) for each polygon L of B, with w its orientation and c_L the winding number of the other
//       polygons around that corner (constant along L, which crosses none of them), s * c_L is 0
//       where s * w = 1 and 1 where s * w = -1.
// Every open face of the plane cut by B borders some edge of B, or lies far out; by (c) its
// count is 0 or 1, so no two shadows overlap. Nor do two of them touch outside the positions they
// share: if a corner x of shadow f lay inside an edge e of shadow g, e would have no partner
// (the partner, beyond e, would overlap f), and turning around x from f across matched edges,
// through shadows that do not overlap g and so stay on f's side of e, ends at an edge of B
// leaving or entering x on that side or along e: it meets e at x, against (a). Meeting points
// that are corners of neither, or inside both, lie where interiors overlap or edges overlap (a
// corner of one inside an edge of the other). So two shadows meet only in the hull of the
// shadows they share; and since each face lies over its shadow one to one, two faces meet only
// in the hull of the positions they share. No pair of faces of R needs a test. Wherever a
// condition fails, the region is not settled and its pairs are tested one by one.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/geometry/kernel/halfedge_mesh.hpp"
#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/solid_check_parts.hpp"

namespace wexbay::solid_detail {
namespace {

// Regions of fewer faces are cheaper to pair than to prove.
constexpr std::size_t MIN_REGION = 16;
// Rounds of leaving out faces that break the conditions.
constexpr int MAX_ROUNDS = 4;

using P2 = std::array<double, 2>;

int orient(const P2& a, const P2& b, const P2& c) {
  const Vec3 a3{a[0], a[1], 0}, b3{b[0], b[1], 0}, c3{c[0], c[1], 0};
  return kernel::pred::cross_sign(a3, b3, a3, c3, 0, 1);
}

int sgn(double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

// Whether x, collinear with segment (a, b), lies on it.
bool on_segment(const P2& a, const P2& b, const P2& x) {
  return std::min(a[0], b[0]) <= x[0] && x[0] <= std::max(a[0], b[0]) && std::min(a[1], b[1]) <= x[1] && x[1] <= std::max(a[1], b[1]);
}

// Whether closed segments (a, b) and (p, q), no end shared, meet.
bool segments_meet(const P2& a, const P2& b, const P2& p, const P2& q) {
  const int o1 = orient(a, b, p), o2 = orient(a, b, q), o3 = orient(p, q, a), o4 = orient(p, q, b);
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  return (o1 == 0 && on_segment(a, b, p)) || (o2 == 0 && on_segment(a, b, q)) || (o3 == 0 && on_segment(p, q, a)) ||
         (o4 == 0 && on_segment(p, q, b));
}

// Whether the faces `faces` (all with shadows of orientation `sign` along axis k) meet one
// another only where they share positions, by the conditions above; false when that is not shown,
// having marked in `drop` (one per face) faces whose edges of B break (a) or (b) where they are
// found, so that the region without them may be settled.
bool region_settled(const Mesh& m, const std::vector<std::uint32_t>& faces, int k, int sign, std::vector<char>& drop) {
  // Shadows of negative orientation are taken mirrored, so that all turn counterclockwise.
  const int u = sign > 0 ? (k + 1) % 3 : (k + 2) % 3, w = sign > 0 ? (k + 2) % 3 : (k + 1) % 3;
  const std::size_t n = faces.size();
  // Positions by their shadows, and the coordinate along k to see that one shadow is one position.
  struct Corner {
    P2 at;
    double along;
    std::uint32_t slot;
    bool operator<(const Corner& o) const { return at < o.at || (at == o.at && slot < o.slot); }
  };
  std::vector<Corner> corners(3 * n);
  for (std::size_t t = 0; t < n; ++t)
    for (int c = 0; c < 3; ++c) {
      const Vec3& p = m.vertices[static_cast<std::size_t>(m.faces[faces[t]][c])];
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
      corners[3 * t + c] = {P2{p[u], p[w]}, p[k], static_cast<std::uint32_t>(3 * t + c)};
    }
  std::sort(corners.begin(), corners.end());
  std::vector<std::uint32_t> id(3 * n);
  std::vector<P2> pos;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    if (i == 0 || corners[i].at != corners[i - 1].at)
      pos.push_back(corners[i].at);
    else if (corners[i].along != corners[i - 1].along)
      return false;  // two positions over one point of the plane
    id[corners[i].slot] = static_cast<std::uint32_t>(pos.size() - 1);
  }
  // Edges by their ends' positions, lower first; the low bit says whether it runs downwards.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> edges;
  edges.reserve(3 * n);
  for (std::size_t t = 0; t < n; ++t)
    for (int c = 0; c < 3; ++c) {
      const std::uint64_t a = id[3 * t + c], b = id[3 * t + (c + 1) % 3];
      if (a == b) return false;
      edges.push_back({a < b ? (a << 33 | b << 1) : (b << 33 | a << 1 | 1), static_cast<std::uint32_t>(t)});
    }
  std::sort(edges.begin(), edges.end());
  // Edges of B, as (from, to).
  std::vector<std::array<std::uint32_t, 2>> open;
  std::vector<std::uint32_t> open_face;  // the face each came from
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    while (j < edges.size() && edges[j].first >> 1 == edges[i].first >> 1) ++j;
    if (j - i > 2) return false;
    const auto lo = static_cast<std::uint32_t>(edges[i].first >> 33), hi = static_cast<std::uint32_t>((edges[i].first >> 1) & 0xffffffffu);
    if (j - i == 2) {
      if ((edges[i].first & 1) == (edges[i + 1].first & 1)) return false;  // two faces on one side
    } else {
      open_face.push_back(edges[i].second);
      open.push_back((edges[i].first & 1) ? std::array<std::uint32_t, 2>{hi, lo} : std::array<std::uint32_t, 2>{lo, hi});
    }
    i = j;
  }
  if (open.empty()) return false;
  // (a): a sweep along the first axis over the boxes of B's segments.
  std::vector<std::uint32_t> order(open.size());
  for (std::size_t e = 0; e < open.size(); ++e) order[e] = static_cast<std::uint32_t>(e);
  auto lo0 = [&](std::uint32_t e) { return std::min(pos[open[e][0]][0], pos[open[e][1]][0]); };
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return lo0(a) < lo0(b) || (lo0(a) == lo0(b) && a < b); });
  std::size_t budget = 64 * open.size() + 4096;
  bool met = false;
  for (std::size_t x = 0; x < order.size(); ++x) {
    const auto& e = open[order[x]];
    const P2 &a = pos[e[0]], &b = pos[e[1]];
    const double hi0 = std::max(a[0], b[0]), lo1 = std::min(a[1], b[1]), hi1 = std::max(a[1], b[1]);
    for (std::size_t y = x + 1; y < order.size() && lo0(order[y]) <= hi0; ++y) {
      if (--budget == 0) return false;
      const auto& f = open[order[y]];
      const P2 &p = pos[f[0]], &q = pos[f[1]];
      if (std::max(p[1], q[1]) < lo1 || std::min(p[1], q[1]) > hi1) continue;
      // Segments of B share at most one end (the same two ends would be one edge).
      if (e[0] == f[0] || e[0] == f[1] || e[1] == f[0] || e[1] == f[1]) {
        const std::uint32_t at = e[0] == f[0] || e[0] == f[1] ? e[0] : e[1];
        const P2& s = pos[at];
        const P2& r = pos[e[0] == at ? e[1] : e[0]];
        const P2& t = pos[f[0] == at ? f[1] : f[0]];
        // Collinear and the same way from the shared end: they overlap.
        if (orient(s, r, t) == 0 && sgn(r[0] - s[0]) == sgn(t[0] - s[0]) && sgn(r[1] - s[1]) == sgn(t[1] - s[1])) {
          met = true;
          drop[open_face[order[x]]] = drop[open_face[order[y]]] = 1;
        }
        continue;
      }
      if (segments_meet(a, b, p, q)) {
        met = true;
        drop[open_face[order[x]]] = drop[open_face[order[y]]] = 1;
      }
    }
  }
  if (met) return false;
  // (b): each edge of B entering a position followed by one leaving it. The shadows turn
  // counterclockwise, so an edge of B has the region on its left: around a position, from an
  // edge leaving it counterclockwise to the next edge, which must enter it, lies a sector the
  // region covers, then one it does not up to the next edge leaving. An edge entering is followed
  // by the edge leaving that bounds the same covered sector, so that where B touches itself at a
  // position, the polygons traced touch there without crossing.
  constexpr std::uint32_t NONE = 0xffffffffu;
  // Per position the edges of B leaving it and those entering it (as many), by a count and a fill.
  std::vector<std::uint32_t> out_start(pos.size() + 1, 0), in_start(pos.size() + 1, 0);
  for (const auto& e : open) {
    ++out_start[e[0] + 1];
    ++in_start[e[1] + 1];
  }
  for (std::size_t v = 0; v < pos.size(); ++v) {
    if (out_start[v + 1] != in_start[v + 1]) return false;
    out_start[v + 1] += out_start[v];
    in_start[v + 1] += in_start[v];
  }
  std::vector<std::uint32_t> out_edges(open.size()), in_edges(open.size());
  {
    std::vector<std::uint32_t> fill_out(out_start.begin(), out_start.end() - 1), fill_in(in_start.begin(), in_start.end() - 1);
    for (std::size_t e = 0; e < open.size(); ++e) {
      out_edges[fill_out[open[e][0]]++] = static_cast<std::uint32_t>(e);
      in_edges[fill_in[open[e][1]]++] = static_cast<std::uint32_t>(e);
    }
  }
  std::vector<std::uint32_t> next(open.size(), NONE);
  std::vector<char> touching(pos.size(), 0);
  for (std::size_t e = 0; e < open.size(); ++e) {
    const std::uint32_t v = open[e][1];
    const std::uint32_t outs = out_start[v + 1] - out_start[v];
    if (outs == 1) next[e] = out_edges[out_start[v]];
  }
  struct Spoke {
    std::uint32_t edge, other;
    bool leaving;
  };
  std::vector<Spoke> spokes;
  for (std::size_t v = 0; v < pos.size(); ++v) {
    if (out_start[v + 1] - out_start[v] < 2) continue;
    touching[v] = 1;
    spokes.clear();
    for (std::uint32_t x = out_start[v]; x < out_start[v + 1]; ++x) spokes.push_back({out_edges[x], open[out_edges[x]][1], true});
    for (std::uint32_t x = in_start[v]; x < in_start[v + 1]; ++x) spokes.push_back({in_edges[x], open[in_edges[x]][0], false});
    const P2& c = pos[v];
    // Counterclockwise from the direction of the first axis, exactly.
    auto half = [&](const P2& p) { return p[1] > c[1] || (p[1] == c[1] && p[0] > c[0]) ? 0 : 1; };
    std::sort(spokes.begin(), spokes.end(), [&](const Spoke& x, const Spoke& y) {
      const P2 &p = pos[x.other], &q = pos[y.other];
      const int hp = half(p), hq = half(q);
      if (hp != hq) return hp < hq;
      const int o = orient(c, p, q);
      return o != 0 ? o > 0 : x.edge < y.edge;
    });
    const std::size_t n_spokes = spokes.size();
    std::size_t first = 0;
    while (!spokes[first].leaving) ++first;
    for (std::size_t t = 0; t < n_spokes; t += 2) {
      const Spoke& leave = spokes[(first + t) % n_spokes];
      const Spoke& enter = spokes[(first + t + 1) % n_spokes];
      if (!leave.leaving || enter.leaving) return false;
      next[enter.edge] = leave.edge;
    }
  }
  // The polygons of B, each simple: its edges in turn, its lowest position (positions are
  // numbered in the order of their coordinates) with the orientation there, its lowest position
  // where B does not touch itself, and its box.
  struct Polygon {
    std::uint32_t first, count, low, free;
    int turn;
    P2 lo, hi;
  };
  std::vector<Polygon> polygons;
  std::vector<std::uint32_t> ring, visited(pos.size(), NONE);
  std::vector<char> seen(open.size(), 0);
  for (std::size_t s = 0; s < open.size(); ++s) {
    if (seen[s]) continue;
    const auto id_of = static_cast<std::uint32_t>(polygons.size());
    Polygon poly{static_cast<std::uint32_t>(ring.size()), 0, NONE, NONE, 0, pos[open[s][0]], pos[open[s][0]]};
    std::uint32_t low_at = 0;
    for (std::uint32_t e = static_cast<std::uint32_t>(s); !seen[e]; e = next[e]) {
      if (next[e] == NONE) return false;
      const std::uint32_t v = open[e][0];
      if (visited[v] == id_of) {
        // The polygon touches itself: without the faces at v it may not.
        for (std::uint32_t x = out_start[v]; x < out_start[v + 1]; ++x) drop[open_face[out_edges[x]]] = 1;
        for (std::uint32_t x = in_start[v]; x < in_start[v + 1]; ++x) drop[open_face[in_edges[x]]] = 1;
        return false;
      }
      visited[v] = id_of;
      seen[e] = 1;
      if (v < poly.low) {
        poly.low = v;
        low_at = static_cast<std::uint32_t>(ring.size());
      }
      if (!touching[v]) poly.free = std::min(poly.free, v);
      ring.push_back(e);
      ++poly.count;
      for (int j = 0; j < 2; ++j) {
        poly.lo[j] = std::min(poly.lo[j], pos[v][j]);
        poly.hi[j] = std::max(poly.hi[j], pos[v][j]);
      }
    }
    if (open[ring.back()][1] != open[s][0] || poly.count < 3 || poly.free == NONE) return false;
    const std::uint32_t before = ring[poly.first + (low_at - poly.first + poly.count - 1) % poly.count];
    poly.turn = orient(pos[open[before][0]], pos[poly.low], pos[open[ring[low_at]][1]]);
    if (poly.turn == 0) return false;
    polygons.push_back(poly);
  }
  // (c), by exact winding numbers of the polygons whose boxes hold the corner.
  std::size_t work = 64 * open.size() + 65536;
  for (const Polygon& l : polygons) {
    const P2& v = pos[l.free];
    int around = 0;
    for (const Polygon& o : polygons) {
      if (&o == &l || v[0] < o.lo[0] || v[0] > o.hi[0] || v[1] < o.lo[1] || v[1] > o.hi[1]) continue;
      if (work < o.count) return false;
      work -= o.count;
      for (std::uint32_t k = o.first; k < o.first + o.count; ++k) {
        const P2 &a = pos[open[ring[k]][0]], &b = pos[open[ring[k]][1]];
        if (a[1] <= v[1]) {
          if (b[1] > v[1] && orient(a, b, v) > 0) ++around;
        } else if (b[1] <= v[1] && orient(a, b, v) < 0) {
          --around;
        }
      }
    }
    if (work < polygons.size()) return false;
    work -= polygons.size();
    if (around != (l.turn == 1 ? 0 : 1)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint32_t> settled_regions(const Mesh& m, const std::vector<std::int64_t>* listed) {
  std::vector<std::uint32_t> region;
  const std::size_t count = listed ? listed->size() : m.faces.size();
  if (count < MIN_REGION || m.faces.size() >= (std::size_t{1} << 32)) return region;
  // The faces lying in a plane of constant coordinate, by that plane and their orientation in it.
  struct Flat {
    int axis;
    double at;
    int sign;
    std::uint32_t face;
  };
  std::vector<Flat> flat;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t f = listed ? static_cast<std::size_t>((*listed)[i]) : i;
    const Vec3& a = m.vertices[static_cast<std::size_t>(m.faces[f][0])];
    const Vec3& b = m.vertices[static_cast<std::size_t>(m.faces[f][1])];
    const Vec3& c = m.vertices[static_cast<std::size_t>(m.faces[f][2])];
    for (int k = 0; k < 3; ++k)
      if (a[k] == b[k] && a[k] == c[k]) {
        const int s = std::isfinite(a[k]) ? kernel::pred::cross_sign(a, b, a, c, (k + 1) % 3, (k + 2) % 3) : 0;
        // -0 and 0 are one plane.
        if (s != 0) flat.push_back({k, a[k] + 0.0, s, static_cast<std::uint32_t>(f)});
        break;
      }
  }
  if (flat.size() < MIN_REGION) return region;
  std::sort(flat.begin(), flat.end(), [](const Flat& x, const Flat& y) {
    if (x.axis != y.axis) return x.axis < y.axis;
    if (x.at != y.at) return x.at < y.at;
    if (x.sign != y.sign) return x.sign < y.sign;
    return x.face < y.face;
  });
  std::uint32_t next = 0;
  std::vector<std::uint32_t> group;
  std::vector<char> drop;
  for (std::size_t i = 0; i < flat.size();) {
    std::size_t j = i + 1;
    while (j < flat.size() && flat[j].axis == flat[i].axis && flat[j].at == flat[i].at && flat[j].sign == flat[i].sign) ++j;
    group.clear();
    for (std::size_t x = i; x < j; ++x) group.push_back(flat[x].face);
    // Faces that break the conditions where they are found are left out, a few times.
    for (int round = 0; round < MAX_ROUNDS && group.size() >= MIN_REGION; ++round) {
      drop.assign(group.size(), 0);
      if (region_settled(m, group, flat[i].axis, flat[i].sign, drop)) {
        if (region.empty()) region.assign(m.faces.size(), 0);
        ++next;
        for (std::uint32_t f : group) region[f] = next;
        break;
      }
      std::size_t kept = 0;
      for (std::size_t x = 0; x < group.size(); ++x)
        if (!drop[x]) group[kept++] = group[x];
      if (kept == group.size()) break;
      group.resize(kept);
    }
    i = j;
  }
  return region;
}

}  // namespace wexbay::solid_detail
