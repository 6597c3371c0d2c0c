// The Solid's surface building blocks: half-edge surfaces from indexed triangles (bodies that
// touch split into one vertex per fan), back to meshes, and the finishing of bodies.
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>

#include "engine/geometry/solid_impl.hpp"

namespace wexbay {
using namespace solid_impl;

namespace {

// Coordinates beyond this are refused: volumes and the products of the predicates' filters
// overflow long before the doubles end (a cube at 1e155 once sent the containment test of
// from_mesh round for ever).
constexpr double MAX_COORDINATE = 1e50;


// The faces around an edge a -> b in angular order must alternate between running a -> b and
// b -> a. Where a rounding folded a sliver thinner than itself, two neighbours in the order
// only a rounding apart come out swapped: the pair at the smallest angle whose swap restores
// the alternation is swapped back (the sliver is then inverted by that rounding, which the
// validity check judges). `around` holds corners (3 * face + k).
void unfold_around_edge(const std::vector<Vec3>& pts, const std::vector<Face>& faces, std::int64_t a, std::int64_t b,
                        std::vector<std::uint32_t>& around) {
  const std::size_t s = around.size();
  auto runs_forward = [&](std::uint32_t c) { return faces[c / 3][c % 3] == a; };
  auto alternates = [&] {
    for (std::size_t t = 0; t < s; ++t)
      if (runs_forward(around[t]) == runs_forward(around[(t + 1) % s])) return false;
    return true;
  };
  if (alternates()) return;
  const Vec3 axis = sub3(pts[b], pts[a]);
  auto normal = [&](std::uint32_t c) {
    Vec3 n = cross3(axis, sub3(pts[faces[c / 3][(c % 3 + 2) % 3]], pts[a]));
    const double len = std::sqrt(dot3(n, n));
    for (double& x : n) x /= len;
    return n;
  };
  constexpr double kFold = 1e-9;  // radians: far below any angle a model shows
  std::size_t best = s;
  double best_gap = kFold;
  for (std::size_t t = 0; t < s; ++t) {
    const std::size_t u = (t + 1) % s;
    if (runs_forward(around[t]) == runs_forward(around[u])) continue;
    const Vec3 n1 = normal(around[t]), n2 = normal(around[u]), x = cross3(n1, n2);
    const double gap = std::atan2(std::sqrt(dot3(x, x)), dot3(n1, n2));
    if (!(gap < best_gap)) continue;
    std::swap(around[t], around[u]);
    if (alternates()) best = t, best_gap = gap;
    std::swap(around[t], around[u]);
  }
  if (best < s) std::swap(around[best], around[(best + 1) % s]);
}

// The corners `around` (3 * face + k) of the faces at the edge a -> b, put in counter-clockwise
// order about a -> b. Decided on exact predicates: faces a rounding left nearly in one plane
// keep their order, which angles computed in doubles may swap. Kept out of line: the pairing
// loop it serves runs over every edge, and only edges of four or more faces come here.
[[gnu::noinline]] void order_around_edge(const std::vector<Vec3>& pts, const std::vector<Face>& faces, std::int64_t a, std::int64_t b,
                                         std::vector<std::uint32_t>& around) {
  const Point pa(pts[a][0], pts[a][1], pts[a][2]), pb(pts[b][0], pts[b][1], pts[b][2]);
  auto third = [&](std::uint32_t c) {
    const Vec3& p = pts[faces[c / 3][(c % 3 + 2) % 3]];
    return Point(p[0], p[1], p[2]);
  };
  // Angles from the first face's half-plane: half 0 holds [0, pi), half 1 [pi, 2 pi).
  const Point ref = third(around[0]);
  auto half = [&](const Point& c) {
    const CGAL::Orientation o = CGAL::orientation(pa, pb, ref, c);
    if (o != CGAL::COPLANAR) return o == CGAL::POSITIVE ? 0 : 1;
    return CGAL::coplanar_orientation(pa, pb, ref, c) == CGAL::POSITIVE ? 0 : 1;
  };
  std::vector<std::pair<int, std::uint32_t>> keyed;
  for (std::uint32_t c : around) keyed.push_back({half(third(c)), c});
  std::sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    const CGAL::Orientation o = CGAL::orientation(pa, pb, third(x.second), third(y.second));
    if (o != CGAL::COPLANAR) return o == CGAL::POSITIVE;
    return x.second < y.second;
  });
  around.clear();
  for (const auto& [h, c] : keyed) around.push_back(c);
  unfold_around_edge(pts, faces, a, b, around);
}

// Whether the corners at each vertex form one cycle (next corner at a vertex: the one after the
// twin of the last), by walking one cycle per vertex and comparing its length with the vertex's
// number of corners.
bool one_fan_each(const std::vector<std::uint32_t>& twin, const std::vector<std::uint32_t>& degree,
                  const std::vector<std::uint32_t>& first_corner) {
  for (std::size_t v = 0; v < degree.size(); ++v) {
    if (degree[v] == 0) continue;
    const std::uint32_t c0 = first_corner[v];
    std::uint32_t c = c0, length = 0;
    do {
      const std::uint32_t t = twin[c];
      c = t % 3 == 2 ? t - 2 : t + 1;
      ++length;
    } while (c != c0 && length <= degree[v]);
    if (c != c0 || length != degree[v]) return false;
  }
  return true;
}

}  // namespace

namespace solid_impl {

void check_range(const std::vector<Vec3>& pts) {
  for (const Vec3& p : pts)
    for (double x : p) {
      if (!std::isfinite(x)) throw SolidStatusError(SolidStatus::NonFiniteVertex);
      if (std::fabs(x) > MAX_COORDINATE) throw SolidStatusError(SolidStatus::NonFiniteVertex, "A coordinate lies beyond 1e50 and is out of range");
    }
}

SolidStatus build_surface(const std::vector<Vec3>& pts, const std::vector<Face>& faces, bool split, SM& out, bool* fans_split) {
  out.clear();
  if (fans_split) *fans_split = false;
  const std::size_t n = pts.size();
  for (const Vec3& p : pts)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return SolidStatus::NonFiniteVertex;
  for (const Face& f : faces) {
    for (auto v : f)
      if (v < 0 || static_cast<std::size_t>(v) >= n) return SolidStatus::VertexOutOfBounds;
    if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) return SolidStatus::DegenerateInput;
  }
  if (faces.empty()) return SolidStatus::NoError;
  if (n >= (std::size_t{1} << 32) || 3 * faces.size() >= (std::size_t{1} << 31)) return SolidStatus::InvalidConstruction;

  const std::size_t m = faces.size();
  // Corner c = 3*f + k is the directed edge faces[f][k] -> faces[f][(k+1)%3].
  auto from = [&](std::size_t c) { return static_cast<std::uint64_t>(faces[c / 3][c % 3]); };
  auto to = [&](std::size_t c) { return static_cast<std::uint64_t>(faces[c / 3][(c % 3 + 1) % 3]); };
  // Corners bucketed by their edge's lower end, each as (upper end, corner, runs down), sorted
  // within the bucket: an edge's corners both ways end up side by side, in corner order, so
  // pairing is one pass with no search. Sorted by two stable distributions (by upper end, then
  // by lower end), which leave every bucket in order without comparing.
  std::vector<std::uint32_t> start(n + 1, 0), by_upper(n + 1, 0);
  std::vector<std::uint32_t> degree(n, 0), first_corner(n, UINT32_MAX);
  for (std::size_t f = 0, c = 0; f < m; ++f)
    for (int k = 0; k < 3; ++k, ++c) {
      const auto a = static_cast<std::size_t>(faces[f][k]), b = static_cast<std::size_t>(faces[f][k == 2 ? 0 : k + 1]);
      ++start[std::min(a, b) + 1];
      ++by_upper[std::max(a, b) + 1];
      if (degree[a]++ == 0) first_corner[a] = static_cast<std::uint32_t>(c);
    }
  for (std::size_t v = 0; v < n; ++v) {
    start[v + 1] += start[v];
    by_upper[v + 1] += by_upper[v];
  }
  std::vector<std::uint64_t> slots(3 * m);
  {
    // First by upper end, in corner order, with each corner's lower end beside it.
    std::vector<std::uint64_t> keyed(3 * m);
    std::vector<std::uint32_t> lower(3 * m);
    for (std::size_t f = 0, c = 0; f < m; ++f)
      for (int k = 0; k < 3; ++k, ++c) {
        const auto a = static_cast<std::uint64_t>(faces[f][k]), b = static_cast<std::uint64_t>(faces[f][k == 2 ? 0 : k + 1]);
        const std::uint32_t at = by_upper[std::max(a, b)]++;
        keyed[at] = (std::max(a, b) << 32) | (c << 1) | (a > b ? 1u : 0u);
        lower[at] = static_cast<std::uint32_t>(std::min(a, b));
      }
    std::vector<std::uint32_t>& fill = by_upper;
    std::copy(start.begin(), start.end() - 1, fill.begin());
    for (std::size_t i = 0; i < 3 * m; ++i) slots[fill[lower[i]]++] = keyed[i];
  }

  // Edges of 2k faces are paired with each face's neighbour across the interior, except those in
  // `outward`, paired across the exterior. The first keeps bodies that touch along an edge
  // apart; but where both ends of such an edge are joined through other faces, the two copies
  // of the edge would still join the same two vertices, and only the second pairing gives one
  // fan per vertex with every edge once.
  std::vector<std::uint64_t> outward;
  std::vector<std::uint32_t> twin(3 * m, UINT32_MAX);
  std::vector<std::uint32_t> corner_vertex;  // output vertex of each corner where some vertex has several fans
  std::vector<std::uint32_t> first_use;
  std::vector<std::uint32_t> source;  // output vertex -> input vertex
  std::vector<std::uint32_t> forward, backward, around;
  bool single_fans = false;
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) std::fill(twin.begin(), twin.end(), UINT32_MAX);
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t i = start[a], e = start[a + 1]; i < e;) {
        const std::uint64_t b = slots[i] >> 32;
        std::size_t j = i + 1;
        while (j < e && slots[j] >> 32 == b) ++j;
        if (j - i == 2) {
          if (((slots[i] ^ slots[i + 1]) & 1u) == 0) return SolidStatus::NotManifold;  // both faces wound alike
          const auto c = static_cast<std::uint32_t>(slots[i]) >> 1, d = static_cast<std::uint32_t>(slots[i + 1]) >> 1;
          twin[c] = d;
          twin[d] = c;
        } else {
          forward.clear();
          backward.clear();
          for (std::size_t t = i; t < j; ++t) (slots[t] & 1u ? backward : forward).push_back(static_cast<std::uint32_t>(slots[t]) >> 1);
          if (forward.size() != backward.size()) return SolidStatus::NotManifold;
          if (!split) return SolidStatus::NotManifold;
          // The interior lies just before (clockwise of) a face that runs a -> b, so its partner
          // across the interior is its predecessor in the order around the axis.
          around = forward;
          around.insert(around.end(), backward.begin(), backward.end());
          order_around_edge(pts, faces, static_cast<std::int64_t>(a), static_cast<std::int64_t>(b), around);
          const std::size_t s = around.size();
          const bool out = std::binary_search(outward.begin(), outward.end(), (static_cast<std::uint64_t>(a) << 32) | b);
          for (std::size_t t = 0; t < s; ++t) {
            const std::uint32_t c = around[t];
            if (from(c) != a) continue;
            const std::uint32_t partner = around[out ? (t + 1) % s : (t + s - 1) % s];
            if (from(partner) != b) return SolidStatus::NotManifold;
            twin[c] = partner;
            twin[partner] = c;
          }
        }
        i = j;
      }
    }

    // One output vertex per fan of corners around each input vertex. Mostly every vertex has one
    // fan, which walking one fan per vertex shows without labelling the corners.
    single_fans = one_fan_each(twin, degree, first_corner);
    if (!single_fans) {
      corner_vertex.assign(3 * m, UINT32_MAX);
      first_use.assign(n, UINT32_MAX);
      source.clear();
      for (std::size_t c0 = 0; c0 < 3 * m; ++c0) {
        if (corner_vertex[c0] != UINT32_MAX) continue;
        const std::uint32_t v = static_cast<std::uint32_t>(from(c0));
        const std::uint32_t id = static_cast<std::uint32_t>(source.size());
        source.push_back(v);
        first_use[v] = std::min(first_use[v], id);
        std::size_t c = c0;
        do {
          corner_vertex[c] = id;
          // Next corner at v: the twin of c ends at v; the edge after it starts at v.
          const std::size_t t = twin[c];
          c = 3 * (t / 3) + (t % 3 + 1) % 3;
        } while (c != c0 && corner_vertex[c] == UINT32_MAX);
        if (c != c0) return SolidStatus::NotManifold;
      }
    }
    if (!split) break;
    // Edges whose copies still join the same two output vertices.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out_edges;  // (output key, input key)
    for (std::size_t c = 0; c < 3 * m; ++c) {
      const std::size_t d = 3 * (c / 3) + (c % 3 + 1) % 3;
      const std::uint64_t oa = single_fans ? from(c) : corner_vertex[c], ob = single_fans ? from(d) : corner_vertex[d];
      const std::uint64_t ia = from(c), ib = to(c);
      out_edges.push_back({(oa << 32) | ob, ia < ib ? (ia << 32) | ib : (ib << 32) | ia});
    }
    std::sort(out_edges.begin(), out_edges.end());
    std::vector<std::uint64_t> doubled;
    for (std::size_t t = 0; t + 1 < out_edges.size(); ++t)
      if (out_edges[t].first == out_edges[t + 1].first) doubled.push_back(out_edges[t].second);
    if (doubled.empty()) break;
    if (attempt > 0) return SolidStatus::NotManifold;
    outward = std::move(doubled);
    std::sort(outward.begin(), outward.end());
    outward.erase(std::unique(outward.begin(), outward.end()), outward.end());
  }

  // Output order: referenced input vertices in their order, then the extra copies of split ones.
  std::vector<std::uint32_t> rank(n, UINT32_MAX);
  std::uint32_t next_id = 0;
  for (std::size_t v = 0; v < n; ++v)
    if (degree[v] != 0) rank[v] = next_id++;
  const std::size_t referenced = next_id;
  std::vector<std::uint32_t> at;  // output vertex -> input vertex
  if (single_fans) {
    at.reserve(next_id);
    for (std::size_t v = 0; v < n; ++v)
      if (degree[v] != 0) at.push_back(static_cast<std::uint32_t>(v));
  } else {
    std::vector<std::uint32_t> renumber(source.size());
    at.resize(source.size());
    for (std::uint32_t id = 0; id < source.size(); ++id) {
      renumber[id] = first_use[source[id]] == id ? rank[source[id]] : next_id++;
      at[renumber[id]] = source[id];
    }
    for (auto& cv : corner_vertex) cv = renumber[cv];
  }
  if (fans_split) *fans_split = at.size() > referenced;
  // Sized once and filled in place: the same surface as adding its elements one by one.
  out.resize(at.size(), 3 * m / 2, m);
  for (std::size_t k = 0; k < at.size(); ++k) {
    const Vec3& p = pts[at[k]];
    out.point(VI(static_cast<SM::size_type>(k))) = Point(p[0], p[1], p[2]);
  }
  std::vector<HI> half(3 * m);
  for (std::size_t c = 0, e = 0; c < 3 * m; ++c) {
    if (twin[c] < c) continue;
    const HI h(static_cast<SM::size_type>(2 * e++));
    half[c] = h;
    half[twin[c]] = out.opposite(h);
  }
  for (std::size_t f = 0; f < m; ++f) {
    const FI face(static_cast<SM::size_type>(f));
    for (int k = 0; k < 3; ++k) {
      const int k1 = k == 2 ? 0 : k + 1;
      const std::size_t c = 3 * f + k, next = 3 * f + k1;
      HI h = half[c];
      VI target(single_fans ? rank[faces[f][k1]] : corner_vertex[next]);
      out.set_target(h, target);
      out.set_face(h, face);
      out.set_next(h, half[next]);
      out.set_halfedge(target, h);
    }
    out.set_halfedge(face, half[3 * f]);
  }
  return SolidStatus::NoError;
}

Mesh surface_to_mesh(const SM& sm) {
  Mesh mesh;
  std::vector<std::int64_t> index(sm.num_vertices(), -1);
  mesh.vertices.reserve(sm.number_of_vertices());
  for (VI v : sm.vertices()) {
    index[v] = static_cast<std::int64_t>(mesh.vertices.size());
    const Point& p = sm.point(v);
    mesh.vertices.push_back({p.x(), p.y(), p.z()});
  }
  mesh.faces.reserve(sm.number_of_faces());
  for (FI f : sm.faces()) {
    HI h = sm.halfedge(f);
    mesh.faces.push_back({index[sm.source(h)], index[sm.target(h)], index[sm.target(sm.next(h))]});
  }
  return mesh;
}

// A closed soup (a rounded result): shells of bodies that touch share positions but are paired up.
SM surface_from_soup(const Mesh& soup) {
  SM sm;
  // Merge coincident points first so that touching bodies are seen and split consistently.
  std::vector<Vec3> pts;
  std::vector<std::int64_t> remap(soup.vertices.size());
  std::map<Vec3, std::int64_t> seen;
  for (std::size_t i = 0; i < soup.vertices.size(); ++i) {
    auto [it, fresh] = seen.emplace(soup.vertices[i], static_cast<std::int64_t>(pts.size()));
    if (fresh) pts.push_back(soup.vertices[i]);
    remap[i] = it->second;
  }
  std::vector<Face> faces;
  faces.reserve(soup.faces.size());
  for (const Face& f : soup.faces) {
    Face g{remap[f[0]], remap[f[1]], remap[f[2]]};
    if (g[0] != g[1] && g[1] != g[2] && g[0] != g[2]) faces.push_back(g);
  }
  SolidStatus status = build_surface(pts, faces, true, sm);
  if (status != SolidStatus::NoError)
    throw GeometryLibraryError("solid", std::string("Rounded soup gave an invalid solid: ") + status_name(status));
  return sm;
}

CGAL::Bbox_3 bbox_of(const SM& sm) {
  CGAL::Bbox_3 box;
  for (VI v : sm.vertices()) box += sm.point(v).bbox();
  return box;
}

bool boxes_overlap(const CGAL::Bbox_3& a, const CGAL::Bbox_3& b) { return CGAL::do_overlap(a, b); }

bool has_coincident_vertices(const SM& sm) {
  // Open addressing on the coordinates' bits (-0.0 taken as 0.0, which compares equal to it).
  // Each slot holds the high half of its point's hash beside its index, so that probing
  // compares points only where the hashes agree.
  const std::size_t n = sm.number_of_vertices();
  std::size_t cap = 16;
  while (cap < 2 * n) cap <<= 1;
  constexpr std::uint64_t EMPTY = UINT64_MAX;
  std::vector<std::uint64_t> slot(cap, EMPTY);
  std::vector<const Point*> pts;
  pts.reserve(n);
  for (VI v : sm.vertices()) {
    const Point& p = sm.point(v);
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (double x : {p.x(), p.y(), p.z()}) {
      std::uint64_t bits;
      const double y = x + 0.0;
      std::memcpy(&bits, &y, sizeof bits);
      h = (h ^ bits) * 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    const std::uint64_t tag = h & 0xffffffff00000000ull;
    for (std::size_t i = h & (cap - 1);; i = (i + 1) & (cap - 1)) {
      if (slot[i] == EMPTY) {
        slot[i] = tag | pts.size();
        pts.push_back(&p);
        break;
      }
      if ((slot[i] & 0xffffffff00000000ull) == tag && *pts[slot[i] & 0xffffffffu] == p) return true;
    }
  }
  return false;
}

void append(SM& into, const SM& from) {
  if (into.is_empty()) {
    into = from;
    return;
  }
  into.join(from);
}

Body finish_body(SM&& sm, bool clean) {
  Body out;
  out.sm = std::move(sm);
  out.clean = clean;
  out.touching_unknown();
  return out;
}

// Rounding exact points (or mapping them) can leave a point exactly on the segment between two
// others, making a face of zero area. Flipping the long edge of such a face with its neighbour
// across it covers the same surface with faces of positive area, whether or not the neighbour
// is in the same plane, because the middle point lies on that edge. False when some face could
// not be mended this way (coincident points, or the flip is blocked).
bool flip_degenerate_faces(SM& sm) {
  for (int round = 0; round < 8; ++round) {
    bool any = false, stuck = false;
    for (FI f : sm.faces()) {
      HI h = sm.halfedge(f);
      const Point& p0 = sm.point(sm.source(h));
      const Point& p1 = sm.point(sm.target(h));
      const Point& p2 = sm.point(sm.target(sm.next(h)));
      if (!CGAL::collinear(p0, p1, p2)) continue;
      any = true;
      // The long edge: the one whose opposite vertex lies strictly between its ends.
      HI e = SM::null_halfedge();
      for (HI g : CGAL::halfedges_around_face(h, sm)) {
        const Point& a = sm.point(sm.source(g));
        const Point& b = sm.point(sm.target(g));
        const Point& c = sm.point(sm.target(sm.next(g)));
        if (CGAL::collinear_are_strictly_ordered_along_line(a, c, b)) e = g;
      }
      if (e == SM::null_halfedge()) {
        stuck = true;
        continue;
      }
      const VI c = sm.target(sm.next(e)), d = sm.target(sm.next(sm.opposite(e)));
      if (c == d || CGAL::halfedge(c, d, sm).second) {
        stuck = true;
        continue;
      }
      CGAL::Euler::flip_edge(e, sm);
    }
    if (!any) return true;
    if (stuck && round > 2) return false;
  }
  return false;
}

bool has_zero_area_face(const SM& sm) {
  for (FI f : sm.faces()) {
    HI h = sm.halfedge(f);
    if (CGAL::collinear(sm.point(sm.source(h)), sm.point(sm.target(h)), sm.point(sm.target(sm.next(h))))) return true;
  }
  return false;
}

double to_float32(double x) {
  volatile float f = static_cast<float>(x);
  return static_cast<double>(f);
}

}  // namespace solid_impl

bool Solid::Impl::touching() const {
  signed char known = touching_.load();
  if (known < 0) {
    // Threads sharing the body may each find it; they find the same.
    known = solid_impl::has_coincident_vertices(sm) ? 1 : 0;
    touching_ = known;
  }
  return known == 1;
}

}  // namespace wexbay
