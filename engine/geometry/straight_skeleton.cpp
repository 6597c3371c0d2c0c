#include "engine/geometry/straight_skeleton.hpp"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_2.h>
#include <CGAL/Straight_skeleton_builder_2.h>

#include <Eigen/Dense>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/triangulate.hpp"
#include "engine/geometry/wavefront_skeleton.hpp"

namespace wexbay {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using CgalPolygon = CGAL::Polygon_2<K>;
using Skeleton = CGAL::Straight_skeleton_2<K>;

constexpr const char* MODULE = "geometry.straight_skeleton";

CgalPolygon to_cgal(const Ring2& ring) {
  CgalPolygon out;
  for (const Point2& p : ring) out.push_back(K::Point_2(p[0], p[1]));
  return out;
}

double signed_area(const Ring2& ring) {
  double twice = 0.0;
  for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
    const Point2& a = ring[i];
    const Point2& b = ring[(i + 1) % n];
    twice += a[0] * b[1] - a[1] * b[0];
  }
  return twice / 2.0;
}

void check_ring(const Ring2& ring, bool exterior) {
  if (ring.size() < 3) {
    throw GeometryError(MODULE, "Straight skeleton ring has fewer than 3 points");
  }
  for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
    const Point2& p = ring[i];
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
      throw GeometryError(MODULE, "Straight skeleton ring has a non-finite point");
    }
    if (p == ring[(i + 1) % n]) {
      throw GeometryError(MODULE, "Straight skeleton ring repeats a point");
    }
  }
  // CGAL takes the orientation as given and silently builds the outer skeleton of a wrong ring.
  const double area = signed_area(ring);
  if (exterior ? !(area > 0.0) : !(area < 0.0)) {
    throw GeometryError(MODULE, exterior ? "Straight skeleton exterior is not counter-clockwise"
                                         : "Straight skeleton hole is not clockwise");
  }
}

// CGAL's inexact constructions give an event shared by several wavefront vertices as a cluster
// of nodes a few ulps apart, and faces through such a cluster zigzag between its nodes. Nodes
// closer than NODE_MERGE times the outline's diagonal (the caller's `tol`, floored far from the
// origin) become one: the lowest-numbered node of the cluster, so an outline node always survives
// with its exact point and time 0. Two outline nodes are never joined.
constexpr double NODE_MERGE = 1e-9;

void merge_node_clusters(StraightSkeleton& s, std::int64_t outline_count, double tol) {
  const auto n = static_cast<std::int64_t>(s.nodes.size());

  std::vector<std::int64_t> parent(n);
  std::vector<bool> has_outline(n);
  for (std::int64_t i = 0; i < n; ++i) {
    parent[i] = i;
    has_outline[i] = i < outline_count;
  }
  auto find = [&](std::int64_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::vector<std::int64_t> by_x(n);
  for (std::int64_t i = 0; i < n; ++i) by_x[i] = i;
  std::sort(by_x.begin(), by_x.end(), [&](std::int64_t a, std::int64_t b) {
    return s.nodes[a].position[0] < s.nodes[b].position[0];
  });
  bool merged = false;
  for (std::int64_t a = 0; a < n; ++a) {
    const Point2& p = s.nodes[by_x[a]].position;
    for (std::int64_t b = a + 1; b < n && s.nodes[by_x[b]].position[0] - p[0] <= tol; ++b) {
      if (std::abs(s.nodes[by_x[b]].position[1] - p[1]) > tol) continue;
      std::int64_t ra = find(by_x[a]), rb = find(by_x[b]);
      if (ra == rb || (has_outline[ra] && has_outline[rb])) continue;
      if (rb < ra) std::swap(ra, rb);
      parent[rb] = ra;  // the lower index leads
      has_outline[ra] = has_outline[ra] || has_outline[rb];
      merged = true;
    }
  }
  if (!merged) return;

  std::vector<std::int64_t> renumber(n, -1);
  std::vector<SkeletonNode> nodes;
  for (std::int64_t i = 0; i < n; ++i) {
    if (find(i) == i) {
      renumber[i] = static_cast<std::int64_t>(nodes.size());
      nodes.push_back(s.nodes[i]);
    }
  }
  for (std::int64_t i = 0; i < n; ++i) renumber[i] = renumber[find(i)];
  s.nodes = std::move(nodes);
  for (SkeletonFace& face : s.faces) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id : face.nodes) {
      const std::int64_t r = renumber[id];
      if (ids.empty() || ids.back() != r) ids.push_back(r);
    }
    while (ids.size() > 1 && ids.back() == ids.front()) ids.pop_back();
    face.nodes = std::move(ids);
  }
  std::vector<std::array<std::int64_t, 2>> arcs;
  std::vector<std::array<int, 2>> arc_faces;
  for (std::size_t k = 0; k < s.arcs.size(); ++k) {
    const std::int64_t a = renumber[s.arcs[k][0]], b = renumber[s.arcs[k][1]];
    if (a == b) continue;
    arcs.push_back({a, b});
    arc_faces.push_back(s.arc_faces[k]);
  }
  s.arcs = std::move(arcs);
  s.arc_faces = std::move(arc_faces);
}

// CGAL constructs event nodes in doubles from nearly parallel offset lines, so on near-circular
// outlines a node's time can miss its faces' edge lines by 1e-8 of the outline's size and the
// lifted faces stop being planar. Each event node is re-solved as the point and time that best
// meet all its faces' offset lines, n . p - t = n . a (n the inward unit normal of the face's
// edge from a). A solve that would move the node by more than NODE_POLISH of the diagonal (a
// nearly singular system) keeps CGAL's node.
constexpr double NODE_POLISH = 0.1;

void polish_nodes(StraightSkeleton& s, std::int64_t outline_count, double diagonal) {
  const auto n = static_cast<std::int64_t>(s.nodes.size());
  std::vector<std::vector<int>> faces_at(n);
  for (std::size_t f = 0; f < s.faces.size(); ++f) {
    for (std::int64_t id : s.faces[f].nodes) {
      if (id >= outline_count) faces_at[id].push_back(static_cast<int>(f));
    }
  }
  std::vector<Point2> normal(s.faces.size());
  for (std::size_t f = 0; f < s.faces.size(); ++f) {
    const Point2& a = s.nodes[s.faces[f].nodes[0]].position;
    const Point2& b = s.nodes[s.faces[f].nodes[1]].position;
    const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
    normal[f] = {-(b[1] - a[1]) / len, (b[0] - a[0]) / len};
  }
  Eigen::MatrixXd m;
  Eigen::VectorXd r;
  for (std::int64_t id = outline_count; id < n; ++id) {
    const std::vector<int>& fs = faces_at[id];
    if (fs.size() < 3) continue;
    SkeletonNode& node = s.nodes[id];
    // Solved for the correction (dx, dy, dt) to keep the numbers small.
    m.resize(static_cast<Eigen::Index>(fs.size()), 3);
    r.resize(static_cast<Eigen::Index>(fs.size()));
    for (std::size_t k = 0; k < fs.size(); ++k) {
      const Point2& nk = normal[fs[k]];
      const Point2& a = s.nodes[s.faces[fs[k]].nodes[0]].position;
      const auto row = static_cast<Eigen::Index>(k);
      m(row, 0) = nk[0];
      m(row, 1) = nk[1];
      m(row, 2) = -1.0;
      r(row) = node.time - (nk[0] * (node.position[0] - a[0]) + nk[1] * (node.position[1] - a[1]));
    }
    const Eigen::Vector3d d = m.completeOrthogonalDecomposition().solve(r);
    if (!d.allFinite() || d.norm() > NODE_POLISH * diagonal) continue;
    node.position = {node.position[0] + d(0), node.position[1] + d(1)};
    node.time += d(2);
  }
}

// A skeleton is accepted when each node stands within SOUND_TIME of the diagonal from its faces'
// edge lines and the faces cover the outline's area to SOUND_AREA of it.
constexpr double SOUND_TIME = 1e-9;
constexpr double SOUND_AREA = 1e-9;

// CGAL's inexact constructions turn near-degenerate outlines (rotated glyphs, near-circles) into
// faces with spurs, and exact ties (symmetric outlines) into very slow runs. The outline is
// therefore given to CGAL on a grid of 2^-bits of its extent, finest first: on a grid, near
// degeneracies become exact ones that its exact predicates decide, or clear non-degeneracies.
// The outline nodes take their input points back and the event nodes are re-solved against the
// input's lines afterwards. 0 gives the input unsnapped.
constexpr int SNAP_BITS[] = {0, 36, 28, 22, 16};
// Before that ladder, an outline of JITTER_MIN_VERTICES or more goes to CGAL once on the finest
// grid (a symmetric one on SYMMETRIC_SNAP_BITS) with every vertex moved by -1, 0 or +1 steps in x
// and y (a fixed hash of its index). Near-ties between events (equal holes, parallel strokes,
// regular polygons) stop needing CGAL's exact arithmetic: rotated glyphs build about five times,
// regular polygons and grids of equal holes about fifteen times faster.
constexpr int JITTER_BITS = 36;
constexpr std::int64_t JITTER_MIN_VERTICES = 32;
// Large outlines made of repeated edges (regular polygons and stars, grids of equal holes) tie
// their events exactly, which costs CGAL minutes unsnapped; they start on this grid.
constexpr int SYMMETRIC_SNAP_BITS = 22;
constexpr std::size_t SYMMETRIC_MIN_VERTICES = 256;

bool repeats_its_edges(const std::vector<const Ring2*>& rings) {
  std::vector<double> lengths;
  for (const Ring2* ring : rings) {
    for (std::size_t i = 0; i < ring->size(); ++i) {
      const Point2& a = (*ring)[i];
      const Point2& b = (*ring)[(i + 1) % ring->size()];
      lengths.push_back(std::hypot(b[0] - a[0], b[1] - a[1]));
    }
  }
  if (lengths.size() < SYMMETRIC_MIN_VERTICES) return false;
  std::sort(lengths.begin(), lengths.end());
  // Edges whose length is shared, to 1e-12 of it (equal up to rounding), by at least 8 edges.
  std::size_t repeated = 0;
  for (std::size_t i = 0, j = 0; i < lengths.size(); i = j) {
    while (j < lengths.size() && lengths[j] - lengths[i] <= 1e-12 * lengths[i]) ++j;
    if (j - i >= 8) repeated += j - i;
  }
  return 2 * repeated >= lengths.size();
}

// An outline vertex within this many grid steps of another ring (a hole touching the shell or
// another hole at a point) moves about this many steps out of the polygon for CGAL, which
// refuses touching rings; it is restored like every outline node.
constexpr double SEPARATION = 3.0;
// Rings closer than SEPARATION steps of a grid of 2^-TOUCH_BITS of the extent count as touching.
constexpr int TOUCH_BITS = 36;

// The outline as CGAL gets it: possibly on a grid, about `centre`.
struct CgalInput {
  std::vector<Ring2> rings;
  Point2 centre{0.0, 0.0};
};

double segment_distance(const Point2& p, const Point2& a, const Point2& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0.0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
}

// -1, 0 or +1 from a fixed mix of `key` and `salt` (splitmix64's finaliser).
int jitter_step(std::uint64_t key, std::uint64_t salt) {
  std::uint64_t z = key * 0x9e3779b97f4a7c15ull + salt;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return static_cast<int>(z % 3) - 1;
}

std::optional<CgalInput> grid_input(const std::vector<const Ring2*>& rings, int bits,
                                    bool jitter, const std::array<double, 4>& bounds) {
  CgalInput input;
  for (const Ring2* ring : rings) input.rings.push_back(*ring);
  const double span = std::max(bounds[2] - bounds[0], bounds[3] - bounds[1]);
  if (bits == 0) {
    // CGAL can loop forever on rings that touch: they only go to it separated on a grid.
    std::vector<Ring2> probe = input.rings;
    const double grid = std::ldexp(1.0, std::ilogb(span) + 1 - TOUCH_BITS);
    if (rings.size() > 1 && separate_touching_rings(probe, SEPARATION * grid, 0.0)) {
      return std::nullopt;
    }
    // Far from the origin CGAL's filtered predicates fail on nearly every test and it decides in
    // exact arithmetic (minutes on a 2,000-gon at 1e6): moved to about the origin they hold. The
    // move is kept only where it is exact, so the rings are the input's.
    const Point2 centre{(bounds[0] + bounds[2]) / 2.0, (bounds[1] + bounds[3]) / 2.0};
    for (Ring2& ring : probe) {
      for (Point2& p : ring) {
        const Point2 q{p[0] - centre[0], p[1] - centre[1]};
        if (q[0] + centre[0] != p[0] || q[1] + centre[1] != p[1]) return input;
        p = q;
      }
    }
    input.rings = std::move(probe);
    input.centre = centre;
    return input;
  }
  const double grid = std::ldexp(1.0, std::ilogb(span) + 1 - bits);
  const double magnitude = std::max({std::abs(bounds[0]), std::abs(bounds[1]),
                                     std::abs(bounds[2]), std::abs(bounds[3])});
  // A grid this close to the coordinates' own spacing would only round them again.
  if (!(grid >= 64.0 * (std::nextafter(magnitude, INFINITY) - magnitude))) return std::nullopt;
  input.centre = {grid * std::nearbyint((bounds[0] + bounds[2]) / 2.0 / grid),
                  grid * std::nearbyint((bounds[1] + bounds[3]) / 2.0 / grid)};
  for (Ring2& ring : input.rings) {
    for (Point2& p : ring) {
      p = Point2{grid * std::nearbyint((p[0] - input.centre[0]) / grid),
                 grid * std::nearbyint((p[1] - input.centre[1]) / grid)};
    }
  }
  if (jitter) {
    std::uint64_t index = 0;
    for (Ring2& ring : input.rings) {
      for (Point2& p : ring) {
        p = Point2{p[0] + grid * jitter_step(index, 1), p[1] + grid * jitter_step(index, 2)};
        ++index;
      }
    }
  }
  if (rings.size() > 1 && separate_touching_rings(input.rings, SEPARATION * grid, SEPARATION * grid)) {
    for (Ring2& ring : input.rings) {
      for (Point2& p : ring) p = Point2{grid * std::nearbyint(p[0] / grid), grid * std::nearbyint(p[1] / grid)};
    }
  }
  for (const Ring2& ring : input.rings) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      if (ring[i] == ring[(i + 1) % ring.size()]) return std::nullopt;
    }
    if (!to_cgal(ring).is_simple()) return std::nullopt;
  }
  return input;
}

// CGAL's builder can spend minutes on symmetric outlines, where every event ties with others and
// its filtered predicates fall back to exact arithmetic. It is stopped after a number of events
// that a sound run never needs (events created, counted deterministically, never wall time).
struct BudgetExceeded : std::exception {
  const char* what() const noexcept override { return "straight skeleton event budget exceeded"; }
};

struct BudgetVisitor : CGAL::Dummy_straight_skeleton_builder_2_visitor<Skeleton> {
  using Vertex = Skeleton::Vertex_const_handle;
  std::int64_t limit = 0;
  mutable std::int64_t events = 0;
  mutable bool exceeded = false;
  void count() const {
    if (++events > limit) {
      exceeded = true;
      throw BudgetExceeded();
    }
  }
  void on_edge_event_created(const Vertex&, const Vertex&) const { count(); }
  void on_split_event_created(const Vertex&) const { count(); }
  void on_pseudo_split_event_created(const Vertex&, const Vertex&) const { count(); }
};

using Builder = CGAL::Straight_skeleton_builder_2<CGAL::Straight_skeleton_builder_traits_2<K>,
                                                  Skeleton, BudgetVisitor>;

// The budget covers the whole ladder. Events created grow like the outline's vertices times its
// reflex ones (every reflex vertex gets split events against the edges it may hit): sound runs
// seen needed up to 90 per vertex (a 300-gon near-circle), while a jittered 2,000-gon near-circle
// created 1.2 million per attempt (25 s each) and failed on every one. A floor keeps small
// outlines, which finish in milliseconds whatever they need, clear of the budget.
constexpr std::int64_t EVENT_BUDGET_PER_VERTEX = 96;
constexpr std::int64_t EVENT_BUDGET_FLOOR = 32768;


std::optional<StraightSkeleton> build_with_cgal(const std::vector<const Ring2*>& rings,
                                                const CgalInput& input, std::int64_t& budget) {
  StraightSkeleton out;
  std::int64_t count = 0;
  for (const Ring2* ring : rings) {
    out.ring_start.push_back(count);
    count += static_cast<std::int64_t>(ring->size());
  }
  const std::int64_t outline_count = count;

  BudgetVisitor visitor;
  visitor.limit = budget;
  Builder builder(boost::none, Builder::Traits(), visitor);
  for (const Ring2& ring : input.rings) {
    std::vector<K::Point_2> points;
    points.reserve(ring.size());
    for (const Point2& p : ring) points.emplace_back(p[0], p[1]);
    builder.enter_contour(points.begin(), points.end());
  }
  // CGAL turns the visitor's exception into a missing skeleton.
  const boost::shared_ptr<Skeleton> skeleton = builder.construct_skeleton();
  budget = visitor.exceeded ? 0 : budget - visitor.events;
  if (!skeleton) return std::nullopt;

  // CGAL numbers the outline's vertices 0.. in the order the rings were entered, which is ours
  // because no ring repeats a point; the point check guards that assumption.
  std::unordered_map<const void*, std::int64_t> node_of;
  out.nodes.resize(outline_count);
  std::vector<bool> seen(outline_count, false);
  for (auto v = skeleton->vertices_begin(); v != skeleton->vertices_end(); ++v) {
    if (!v->is_contour()) continue;
    const std::int64_t id = v->id();
    if (id < 0 || id >= outline_count || seen[id]) {
      throw GeometryLibraryError(MODULE, "Straight skeleton outline vertices are out of order");
    }
    std::size_t r = 0;
    while (r + 1 < out.ring_start.size() && out.ring_start[r + 1] <= id) ++r;
    const Point2& entered = input.rings[r][id - out.ring_start[r]];
    if (v->point().x() != entered[0] || v->point().y() != entered[1]) {
      throw GeometryLibraryError(MODULE, "Straight skeleton outline vertices are out of order");
    }
    seen[id] = true;
    out.nodes[id] = SkeletonNode{(*rings[r])[id - out.ring_start[r]], 0.0};
    node_of[&*v] = id;
  }
  for (auto v = skeleton->vertices_begin(); v != skeleton->vertices_end(); ++v) {
    if (v->is_contour()) continue;
    if (v->has_infinite_time()) return std::nullopt;
    node_of[&*v] = static_cast<std::int64_t>(out.nodes.size());
    out.nodes.push_back(SkeletonNode{
        {v->point().x() + input.centre[0], v->point().y() + input.centre[1]}, v->time()});
  }
  for (std::int64_t id = 0; id < outline_count; ++id) {
    if (!seen[id]) return std::nullopt;
  }
  auto node = [&](const auto& vertex) { return node_of.at(&*vertex); };

  // Faces in outline order: the face of edge i of ring r is found through the contour halfedge
  // that ends at point (i + 1) mod n.
  std::vector<Skeleton::Face_const_handle> by_edge(outline_count);
  std::vector<bool> edge_seen(outline_count, false);
  for (auto f = skeleton->faces_begin(); f != skeleton->faces_end(); ++f) {
    const auto h = f->halfedge();
    const std::int64_t tail = node(h->opposite()->vertex());
    const std::int64_t head = node(h->vertex());
    if (tail >= outline_count || head >= outline_count || edge_seen[tail]) return std::nullopt;
    edge_seen[tail] = true;
    by_edge[tail] = f;
  }
  std::unordered_map<const void*, int> face_index;
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const int n = static_cast<int>(rings[r]->size());
    for (int i = 0; i < n; ++i) {
      const std::int64_t tail = out.ring_start[r] + i;
      const std::int64_t head = out.ring_start[r] + (i + 1) % n;
      if (!edge_seen[tail] || node(by_edge[tail]->halfedge()->vertex()) != head) return std::nullopt;
      const auto h = by_edge[tail]->halfedge();
      SkeletonFace face;
      face.ring = static_cast<int>(r);
      face.edge = i;
      face.nodes.push_back(tail);
      for (auto g = h; g->next() != h; g = g->next()) face.nodes.push_back(node(g->vertex()));
      face_index[&*by_edge[tail]] = static_cast<int>(out.faces.size());
      out.faces.push_back(std::move(face));
    }
  }

  for (auto h = skeleton->halfedges_begin(); h != skeleton->halfedges_end(); ++h) {
    if (!h->is_bisector() || h->is_border() || h->opposite()->is_border()) continue;
    if (h->id() > h->opposite()->id()) continue;  // each arc once
    out.arcs.push_back({node(h->opposite()->vertex()), node(h->vertex())});
    out.arc_faces.push_back({face_index.at(&*h->face()), face_index.at(&*h->opposite()->face())});
  }
  return out;
}

// A face that passes a node twice, or two consecutive nodes at one point, after merging: the
// repeated stretch is cut out, keeping the face's own outline edge.
void drop_coincident_face_nodes(StraightSkeleton& s) {
  for (SkeletonFace& face : s.faces) {
    std::vector<std::int64_t> ids;
    for (std::size_t k = 0; k < face.nodes.size(); ++k) {
      const std::int64_t id = face.nodes[k];
      if (k >= 2 && s.nodes[id].position == s.nodes[ids.back()].position) continue;
      ids.push_back(id);
    }
    while (ids.size() > 2 && s.nodes[ids.back()].position == s.nodes[ids.front()].position) {
      ids.pop_back();
    }
    face.nodes = std::move(ids);
  }
  std::vector<std::array<std::int64_t, 2>> arcs;
  std::vector<std::array<int, 2>> arc_faces;
  for (std::size_t k = 0; k < s.arcs.size(); ++k) {
    if (s.nodes[s.arcs[k][0]].position == s.nodes[s.arcs[k][1]].position) continue;
    arcs.push_back(s.arcs[k]);
    arc_faces.push_back(s.arc_faces[k]);
  }
  s.arcs = std::move(arcs);
  s.arc_faces = std::move(arc_faces);
}

// CGAL sometimes runs a face out along a bisector and back (A -> B -> C on one line, B the far
// end): a spur of no area, when near-simultaneous events are decided one way for one face and
// the other way for its neighbour. The tip B leaves the face, and the near end of the spur joins
// the neighbouring face across the overlap so that the faces still meet edge to edge. The three
// count as on one line within SPUR_COLLINEAR of the diagonal.
constexpr double SPUR_COLLINEAR = 1e-12;
// No tolerance goes below this many spacings of the outline's largest coordinate.
constexpr double FLOOR_SPACINGS = 32.0;

void insert_between(StraightSkeleton& s, std::int64_t from, std::int64_t to, std::int64_t id) {
  for (SkeletonFace& face : s.faces) {
    const std::size_t n = face.nodes.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (face.nodes[k] == from && face.nodes[(k + 1) % n] == to) {
        face.nodes.insert(face.nodes.begin() + static_cast<std::ptrdiff_t>(k + 1), id);
        return;
      }
    }
  }
}

void remove_spurs(StraightSkeleton& s, std::int64_t outline_count, double tol) {
  for (std::size_t f = 0; f < s.faces.size(); ++f) {
    for (std::size_t guard = 0; guard < 4 * s.faces[f].nodes.size() + 4; ++guard) {
      std::vector<std::int64_t>& ids = s.faces[f].nodes;
      const std::size_t n = ids.size();
      if (n < 4) break;
      bool changed = false;
      for (std::size_t k = 2; k < n + 1 && !changed; ++k) {
        const std::int64_t a = ids[k - 1], b = ids[k % n], c = ids[(k + 1) % n];
        if (b < outline_count) continue;
        const Point2& pa = s.nodes[a].position;
        const Point2& pb = s.nodes[b].position;
        const Point2& pc = s.nodes[c].position;
        const double abx = pb[0] - pa[0], aby = pb[1] - pa[1];
        const double bcx = pc[0] - pb[0], bcy = pc[1] - pb[1];
        const double ab = std::hypot(abx, aby), bc = std::hypot(bcx, bcy);
        if (!(ab > 0.0 && bc > 0.0) || abx * bcx + aby * bcy >= 0.0) continue;
        if (std::abs(abx * bcy - aby * bcx) > tol * std::max(ab, bc)) continue;
        ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(k % n));
        if (bc < ab) {
          insert_between(s, b, a, c);
        } else if (ab < bc) {
          insert_between(s, c, b, a);
        }
        changed = true;
      }
      if (!changed) break;
    }
  }
}

double edge_length(const StraightSkeleton& s, const SkeletonFace& face) {
  const Point2& a = s.nodes[face.nodes[0]].position;
  const Point2& b = s.nodes[face.nodes[1]].position;
  return std::hypot(b[0] - a[0], b[1] - a[1]);
}

// Why the skeleton breaks its contract, or nullptr when it keeps it: every face a simple
// counter-clockwise polygon whose nodes stand at their time from its edge line, and the faces
// together covering the outline's area once.
const char* unsound(const StraightSkeleton& s, const std::vector<const Ring2*>& rings, double tol,
                    double merge_tol) {
  double outline_area = 0.0;
  for (std::size_t r = 0; r < rings.size(); ++r) outline_area += signed_area(*rings[r]);
  double face_area = 0.0;
  for (const SkeletonFace& face : s.faces) {
    if (face.nodes.size() < 3) {
      // An outline edge shorter than the merge distance (two points a few ulps apart, as polygon
      // unions leave where strokes meet) sweeps a sliver whose event node merges into one of its
      // ends: its face is the edge alone, of no area, and its neighbours close the roof over it.
      if (face.nodes.size() == 2 && edge_length(s, face) <= merge_tol) continue;
      return "a face has fewer than 3 nodes";
    }
    const Point2& a = s.nodes[face.nodes[0]].position;
    const Point2& b = s.nodes[face.nodes[1]].position;
    const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
    const Point2 n{-(b[1] - a[1]) / len, (b[0] - a[0]) / len};
    CgalPolygon poly;
    Ring2 ring;
    for (std::int64_t id : face.nodes) {
      const SkeletonNode& node = s.nodes[id];
      if (!std::isfinite(node.time) || node.time < -tol) return "a node has a negative time";
      const double d = n[0] * (node.position[0] - a[0]) + n[1] * (node.position[1] - a[1]);
      if (!(std::abs(d - node.time) <= tol)) return "a node is off its face's offset line";
      poly.push_back(K::Point_2(node.position[0], node.position[1]));
      ring.push_back(node.position);
    }
    if (!poly.is_simple()) return "a face is not simple";
    if (poly.orientation() != CGAL::COUNTERCLOCKWISE) return "a face is not counter-clockwise";
    face_area += signed_area(ring);
  }
  if (!(std::abs(face_area - outline_area) <= SOUND_AREA * std::abs(outline_area))) {
    return "the faces do not cover the outline once";
  }
  return nullptr;
}

}  // namespace

// Runs of TOUCH_CHUNK consecutive edges share a box, so a vertex far from a stretch of a ring
// skips it in one test: a 2,000-gon shell around an 8 x 8 grid of 32-gon holes costs about a
// millisecond instead of 150.
constexpr std::size_t TOUCH_CHUNK = 16;

bool separate_touching_rings(std::vector<Ring2>& rings, double reach, double distance) {
  using Box = std::array<double, 4>;
  auto grown = [](Box b, const Point2& p) {
    return Box{std::min(b[0], p[0]), std::min(b[1], p[1]), std::max(b[2], p[0]), std::max(b[3], p[1])};
  };
  auto outside = [reach](const Box& b, const Point2& p) {
    return p[0] < b[0] - reach || p[0] > b[2] + reach || p[1] < b[1] - reach || p[1] > b[3] + reach;
  };
  std::vector<Box> ring_box(rings.size());
  std::vector<std::vector<Box>> chunk_box(rings.size());
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const Ring2& ring = rings[r];
    ring_box[r] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (std::size_t first = 0; first < ring.size(); first += TOUCH_CHUNK) {
      Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
      const std::size_t last = std::min(first + TOUCH_CHUNK, ring.size());
      for (std::size_t k = first; k <= last; ++k) b = grown(b, ring[k % ring.size()]);
      chunk_box[r].push_back(b);
      ring_box[r] = grown(grown(ring_box[r], {b[0], b[1]}), {b[2], b[3]});
    }
  }
  const std::vector<Ring2> before = rings;
  bool moved = false;
  for (std::size_t h = 0; h < rings.size(); ++h) {
    const std::size_t n = rings[h].size();
    for (std::size_t i = 0; i < n; ++i) {
      const Point2& p = before[h][i];
      bool touching = false;
      for (std::size_t r = 0; r < rings.size() && !touching; ++r) {
        if (r == h || outside(ring_box[r], p)) continue;
        const Ring2& other = before[r];
        for (std::size_t c = 0; c < chunk_box[r].size() && !touching; ++c) {
          if (outside(chunk_box[r][c], p)) continue;
          const std::size_t last = std::min((c + 1) * TOUCH_CHUNK, other.size());
          for (std::size_t k = c * TOUCH_CHUNK; k < last && !touching; ++k) {
            touching = segment_distance(p, other[k], other[(k + 1) % other.size()]) <= reach;
          }
        }
      }
      if (!touching) continue;
      moved = true;
      const Point2& a = before[h][(i + n - 1) % n];
      const Point2& b = before[h][(i + 1) % n];
      const double l1 = std::hypot(p[0] - a[0], p[1] - a[1]);
      const double l2 = std::hypot(b[0] - p[0], b[1] - p[1]);
      double dx = (p[1] - a[1]) / l1 + (b[1] - p[1]) / l2;
      double dy = -(p[0] - a[0]) / l1 - (b[0] - p[0]) / l2;
      double len = std::hypot(dx, dy);
      if (!(len > 1e-3)) {
        dx = (p[1] - a[1]) / l1;
        dy = -(p[0] - a[0]) / l1;
        len = 1.0;
      }
      rings[h][i] = Point2{p[0] + distance * dx / len, p[1] + distance * dy / len};
    }
  }
  return moved;
}

bool separate_touching_rings(std::vector<Ring2>& rings) {
  for (const Ring2& ring : rings) {
    for (const Point2& p : ring) {
      if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
        throw GeometryError(MODULE, "Touching rings cannot be separated: a point is not finite");
      }
    }
  }
  if (rings.size() < 2 || rings[0].empty()) return false;
  double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
  for (const Point2& p : rings[0]) {
    lo_x = std::min(lo_x, p[0]);
    hi_x = std::max(hi_x, p[0]);
    lo_y = std::min(lo_y, p[1]);
    hi_y = std::max(hi_y, p[1]);
  }
  return separate_touching_rings(rings, TOUCH_REACH * std::hypot(hi_x - lo_x, hi_y - lo_y), TOUCH_SHIFT);
}

namespace {

std::atomic<std::int64_t> fallbacks{0};

// With WEXBAY_SKELETON_LOG set, every rejected attempt and every fallback goes to stderr as one
// line, for sweeps over corpora by hand; unset, it costs one test of a flag read once.
void log_attempt(std::int64_t vertices, const char* attempt, const char* variant, const char* what) {
  static const bool enabled = [] {
    const char* v = std::getenv("WEXBAY_SKELETON_LOG");
    return v != nullptr && *v != '\0';
  }();
  if (!enabled) return;
  std::fprintf(stderr, "straight skeleton (%lld vertices): %s%s%s: %s\n",
               static_cast<long long>(vertices), attempt, *variant ? ", " : "", variant, what);
}

// The wavefront builder decides in doubles, with tolerances relative to the outline's size: far
// from the origin (a 5 mm letter at x = 1000) the coordinates' own rounding would swamp them. It
// runs on the rings moved to about the origin; the outline nodes take their input points back
// and the event nodes move back (and are re-solved against the input's lines afterwards).
std::optional<StraightSkeleton> centred_wavefront(const std::vector<const Ring2*>& rings,
                                                  const std::array<double, 4>& bounds) {
  const Point2 centre{(bounds[0] + bounds[2]) / 2.0, (bounds[1] + bounds[3]) / 2.0};
  std::vector<Ring2> moved;
  moved.reserve(rings.size());
  for (const Ring2* ring : rings) {
    Ring2& r = moved.emplace_back();
    r.reserve(ring->size());
    for (const Point2& p : *ring) r.push_back({p[0] - centre[0], p[1] - centre[1]});
    for (std::size_t i = 0; i < r.size(); ++i) {
      // Two points a few ulps apart may round to one: those rings go as given.
      if (r[i] == r[(i + 1) % r.size()]) return wavefront_straight_skeleton(rings);
    }
  }
  std::vector<const Ring2*> pointers;
  for (const Ring2& r : moved) pointers.push_back(&r);
  std::optional<StraightSkeleton> built = wavefront_straight_skeleton(pointers);
  if (!built) return std::nullopt;
  std::int64_t id = 0;
  for (const Ring2* ring : rings) {
    for (const Point2& p : *ring) built->nodes[id++] = SkeletonNode{p, 0.0};
  }
  for (; id < static_cast<std::int64_t>(built->nodes.size()); ++id) {
    Point2& p = built->nodes[id].position;
    p = {p[0] + centre[0], p[1] + centre[1]};
  }
  return built;
}

StraightSkeleton build_skeleton(const Ring2& exterior, const std::vector<Ring2>& holes,
                                bool own_builder) {
  check_ring(exterior, true);
  for (const Ring2& hole : holes) check_ring(hole, false);
  std::vector<const Ring2*> rings{&exterior};
  for (const Ring2& hole : holes) rings.push_back(&hole);

  std::int64_t outline_count = 0;
  double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
  for (const Ring2* ring : rings) {
    outline_count += static_cast<std::int64_t>(ring->size());
    for (const Point2& p : *ring) {
      lo_x = std::min(lo_x, p[0]);
      hi_x = std::max(hi_x, p[0]);
      lo_y = std::min(lo_y, p[1]);
      hi_y = std::max(hi_y, p[1]);
    }
  }
  const double diagonal = std::hypot(hi_x - lo_x, hi_y - lo_y);
  // Tolerances relative to the size, but never below a few spacings of the coordinates: far from
  // the origin (a 1 mm letter at 1e6) the coordinates' own rounding is larger.
  const double magnitude = std::max({std::abs(lo_x), std::abs(lo_y), std::abs(hi_x), std::abs(hi_y)});
  const double spacing = std::nextafter(magnitude, INFINITY) - magnitude;
  const double merge_tol = std::max(NODE_MERGE * diagonal, FLOOR_SPACINGS * spacing);
  const double sound_tol = std::max(SOUND_TIME * diagonal, FLOOR_SPACINGS * spacing);
  const double spur_tol = std::max(SPUR_COLLINEAR * diagonal, FLOOR_SPACINGS * spacing);
  std::int64_t budget = std::max(EVENT_BUDGET_FLOOR, EVENT_BUDGET_PER_VERTEX * outline_count);
  std::vector<int> ladder(std::begin(SNAP_BITS), std::end(SNAP_BITS));
  const bool symmetric = repeats_its_edges(rings);
  if (symmetric) {
    ladder.erase(std::find(ladder.begin(), ladder.end(), SYMMETRIC_SNAP_BITS));
    ladder.insert(ladder.begin(), SYMMETRIC_SNAP_BITS);
  }
  // Small outlines build fast either way and keep CGAL's exact resolution of their ties.
  if (outline_count >= JITTER_MIN_VERTICES) {
    ladder.insert(ladder.begin(), symmetric ? -SYMMETRIC_SNAP_BITS : -JITTER_BITS);  // negative: jittered
  }
  // Merging clusters first mends split simultaneous events; on near-circles, where genuine arcs
  // can be shorter than the merge distance, the unmerged skeleton is the sound one.
  auto finished = [&](const StraightSkeleton& built, const char* attempt) -> std::optional<StraightSkeleton> {
    for (const bool merge : {true, false}) {
      StraightSkeleton s = built;
      if (merge) merge_node_clusters(s, outline_count, merge_tol);
      remove_spurs(s, outline_count, spur_tol);
      polish_nodes(s, outline_count, diagonal);
      if (merge) merge_node_clusters(s, outline_count, merge_tol);
      // Re-solving can bring a spur's ends onto one line only now.
      remove_spurs(s, outline_count, spur_tol);
      drop_coincident_face_nodes(s);
      const char* why = unsound(s, rings, sound_tol, merge_tol);
      if (why == nullptr) return s;
      log_attempt(outline_count, attempt, merge ? "merged" : "unmerged", why);
    }
    return std::nullopt;
  };
  if (own_builder) {
    if (std::optional<StraightSkeleton> built = centred_wavefront(rings, {lo_x, lo_y, hi_x, hi_y})) {
      if (std::optional<StraightSkeleton> s = finished(*built, "wavefront")) return std::move(*s);
    } else {
      log_attempt(outline_count, "wavefront", "", "the propagation stopped");
    }
  }
  for (const int rung : ladder) {
    if (budget <= 0) {
      log_attempt(outline_count, "CGAL", "", "event budget spent");
      break;
    }
    const int bits = std::abs(rung);
    const std::string attempt = "CGAL on " + std::to_string(bits) + " bits" + (rung < 0 ? " jittered" : "");
    std::optional<CgalInput> input = grid_input(rings, bits, rung < 0, {lo_x, lo_y, hi_x, hi_y});
    if (!input) continue;
    const std::int64_t before = budget;
    const std::optional<StraightSkeleton> built = build_with_cgal(rings, *input, budget);
    log_attempt(outline_count, attempt.c_str(), "events", std::to_string(before - budget).c_str());
    if (!built) {
      log_attempt(outline_count, attempt.c_str(), "", "no skeleton");
      continue;
    }
    if (std::optional<StraightSkeleton> s = finished(*built, attempt.c_str())) {
      if (own_builder) {
        fallbacks.fetch_add(1, std::memory_order_relaxed);
        log_attempt(outline_count, attempt.c_str(), "", "fallback used");
      }
      return std::move(*s);
    }
  }
  log_attempt(outline_count, "every attempt", "", "failed");
  throw GeometryError(MODULE, "Straight skeleton could not be built");
}

}  // namespace

StraightSkeleton interior_straight_skeleton(const Ring2& exterior, const std::vector<Ring2>& holes) {
  return build_skeleton(exterior, holes, true);
}

std::int64_t straight_skeleton_fallbacks() { return fallbacks.load(std::memory_order_relaxed); }

StraightSkeleton cgal_straight_skeleton(const Ring2& exterior, const std::vector<Ring2>& holes) {
  return build_skeleton(exterior, holes, false);
}

LiftedSkeleton lift_skeleton(const StraightSkeleton& skeleton, double base) {
  LiftedSkeleton out;
  out.mesh.vertices.reserve(skeleton.nodes.size());
  for (const SkeletonNode& n : skeleton.nodes) {
    out.mesh.vertices.push_back({n.position[0], n.position[1], base + n.time});
  }
  for (std::size_t f = 0; f < skeleton.faces.size(); ++f) {
    const std::vector<std::int64_t>& ids = skeleton.faces[f].nodes;
    if (ids.size() < 3) continue;  // an edge shorter than the merge distance: no area to lift
    Contour ring;
    ring.reserve(ids.size());
    for (std::int64_t id : ids) ring.push_back(skeleton.nodes[id].position);
    const PlanarTriangulation tri = triangulate_polygon(ring, {});
    if (tri.vertices.size() != ring.size()) {
      throw GeometryError(MODULE, "Straight skeleton face crosses itself");
    }
    for (const auto& t : tri.triangles) {
      out.mesh.faces.push_back({ids[t[0]], ids[t[1]], ids[t[2]]});
      out.triangle_face.push_back(static_cast<int>(f));
    }
  }

  // Every lifted face rises at 45 degrees away from its outline edge, so its upward normal is
  // (-inward, 1) with the edge's unit inward normal; two faces meet at the angle between those.
  auto slope_normal = [&](const SkeletonFace& face) {
    const Point2& a = skeleton.nodes[face.nodes[0]].position;
    const Point2& b = skeleton.nodes[face.nodes[1]].position;
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double len = std::hypot(dx, dy);
    return Point2{dy / len, -dx / len};  // minus the inward (left) normal
  };
  const double crease_cos = std::cos(CREASE_DEGREES * PI / 180.0);
  for (std::size_t k = 0; k < skeleton.arcs.size(); ++k) {
    const Point2 na = slope_normal(skeleton.faces[skeleton.arc_faces[k][0]]);
    const Point2 nb = slope_normal(skeleton.faces[skeleton.arc_faces[k][1]]);
    const double cos_angle = (na[0] * nb[0] + na[1] * nb[1] + 1.0) / 2.0;
    if (cos_angle < crease_cos) out.creases.push_back(skeleton.arcs[k]);
  }
  return out;
}

}  // namespace wexbay
