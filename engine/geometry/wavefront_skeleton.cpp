#include "engine/geometry/wavefront_skeleton.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <tuple>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"

namespace wexbay {
namespace {

struct Line {
  Point2 d;  // unit direction of the outline edge
  Point2 n;  // unit inward normal (left of d)
  double c;  // n . x = c + t is the edge's offset line at time t
};

struct Vertex {
  Point2 p;       // position at time t0
  double t0;
  Point2 v;       // velocity
  int in, out;    // outline edges whose offset lines meet here
  int prev, next;
  std::int64_t node;  // where the vertex started
  bool active = true;
  // (time, line) of split events, the earliest ones in order; with `more`, further ones (all
  // later than these) are found by scanning the lines again once these are spent.
  std::vector<std::pair<double, int>> candidates;
  bool more = false;
};

enum Kind { EDGE = 0, SPLIT = 1 };

struct Event {
  double time;
  int kind;
  int a, b;  // EDGE: the edge's tail and head; SPLIT: the reflex vertex and its candidate index
  bool operator>(const Event& o) const {
    return std::tie(time, kind, a, b) > std::tie(o.time, o.kind, o.a, o.b);
  }
};

// Neighbouring offset lines this close to antiparallel (1 + cos) meet in a vertex whose speed
// would be beyond what doubles carry: the wavefront has folded onto itself there.
constexpr double ANTIPARALLEL = 1e-12;
// A loop whose vertices all lie this close (of the outline's diagonal) to one point is that
// point: the caller merges nodes this close anyway.
constexpr double POINT_LOOP = 1e-9;
// Offset lines that pass this close (of the diagonal) to one point at one time meet there: a
// tenth of what the caller's soundness check allows a node, far above the rounding of the lines.
// The input's own rounding sets the floor for outlines far from the origin.
constexpr double CONCURRENT = 1e-10;
constexpr double ROUNDING_ULPS = 4.0;
// Loops are only fitted when all their vertices are this close (of the diagonal) to the event.
constexpr double LOOP_REACH = 1e-4;
// Split candidates a reflex vertex keeps at first; each scan after that takes twice as many
// as it has.
constexpr std::size_t FIRST_TAKEN = 64;

double dot(const Point2& a, const Point2& b) { return a[0] * b[0] + a[1] * b[1]; }
double cross(const Point2& a, const Point2& b) { return a[0] * b[1] - a[1] * b[0]; }
Point2 sub(const Point2& a, const Point2& b) { return {a[0] - b[0], a[1] - b[1]}; }

class Propagation {
 public:
  explicit Propagation(const std::vector<const Ring2*>& rings) : rings_(rings) {}

  std::optional<StraightSkeleton> run() {
    if (!start()) return std::nullopt;
    // Each event ends at least one vertex and adds at most two; far more vertices than the
    // outline's own mean a cycle.
    const std::size_t limit = 16 * vertices_.size() + 1024;
    while (!queue_.empty()) {
      const Event e = queue_.top();
      queue_.pop();
      if (e.kind == EDGE) {
        if (!vertices_[e.a].active || !vertices_[e.b].active || vertices_[e.a].next != e.b) continue;
        now_ = std::max(now_, e.time);
        if (!collapse_concurrent_loop(e.a)) edge_event(e.a, e.b);
      } else {
        if (!vertices_[e.a].active) continue;
        now_ = std::max(now_, e.time);
        split_event(e.a, e.b);
      }
      if (vertices_.size() > limit) return std::nullopt;
    }
    for (int id = 0; id < static_cast<int>(vertices_.size()); ++id) {
      if (vertices_[id].active && !close_point_loop(id)) return std::nullopt;
    }
    return faces();
  }

 private:
  const std::vector<const Ring2*>& rings_;
  std::vector<Line> lines_;
  std::vector<double> normal_x_, normal_y_, offset_;  // the lines' n and c, side by side
  std::vector<Vertex> vertices_;
  std::vector<std::vector<int>> starting_;  // per line, the vertices whose out edge runs on it
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> queue_;
  std::vector<std::pair<double, int>> found_;  // a scan's earliest candidates, reused between scans
  StraightSkeleton out_;
  // Per face, the skeleton arcs as (from, to) in the face's counter-clockwise order.
  std::vector<std::vector<std::array<std::int64_t, 2>>> face_arcs_;
  double now_ = 0.0;
  std::int64_t outline_count_ = 0;
  double diagonal_ = 0.0;
  double tol_ = 0.0;    // a length far below any feature, far above rounding
  double concurrency_ = 0.0;  // lines passing this close to one point at one time meet there
  double t_max_ = 0.0;  // no event is later: half the bounding box's smaller side

  Point2 at(const Vertex& v, double t) const {
    return {v.p[0] + v.v[0] * (t - v.t0), v.p[1] + v.v[1] * (t - v.t0)};
  }

  std::int64_t add_node(const Point2& p, double t) {
    out_.nodes.push_back(SkeletonNode{p, t});
    return static_cast<std::int64_t>(out_.nodes.size()) - 1;
  }

  bool antiparallel(int in, int out) const {
    return 1.0 + dot(lines_[in].n, lines_[out].n) < ANTIPARALLEL;
  }

  // The vertex where the offset lines of `in` and `out` meet moves at (n1 + n2) / (1 + n1 . n2):
  // it stays on both lines, each moving at unit speed along its normal.
  int add_vertex(const Point2& p, int in, int out, std::int64_t node, int prev, int next) {
    Vertex v;
    v.p = p;
    v.t0 = now_;
    const Point2& n1 = lines_[in].n;
    const Point2& n2 = lines_[out].n;
    const double k = 1.0 + dot(n1, n2);
    v.v = k < ANTIPARALLEL ? Point2{0.0, 0.0} : Point2{(n1[0] + n2[0]) / k, (n1[1] + n2[1]) / k};
    v.in = in;
    v.out = out;
    v.prev = prev;
    v.next = next;
    v.node = node;
    vertices_.push_back(std::move(v));
    const int id = static_cast<int>(vertices_.size()) - 1;
    starting_[out].push_back(id);
    return id;
  }

  // The vertex's trace becomes an arc: the face of its in edge lies on the left, going up; the
  // face of its out edge on the right, so that face walks it downwards.
  void kill(int id, std::int64_t node) {
    Vertex& v = vertices_[id];
    v.active = false;
    if (node == v.node) return;
    out_.arcs.push_back({v.node, node});
    out_.arc_faces.push_back({v.in, v.out});
    face_arcs_[v.in].push_back({v.node, node});
    face_arcs_[v.out].push_back({node, v.node});
  }

  bool start() {
    std::int64_t count = 0;
    double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
    for (const Ring2* ring : rings_) {
      out_.ring_start.push_back(count);
      for (const Point2& p : *ring) {
        out_.nodes.push_back(SkeletonNode{p, 0.0});
        lo_x = std::min(lo_x, p[0]);
        hi_x = std::max(hi_x, p[0]);
        lo_y = std::min(lo_y, p[1]);
        hi_y = std::max(hi_y, p[1]);
      }
      count += static_cast<std::int64_t>(ring->size());
    }
    outline_count_ = count;
    const double diagonal = std::hypot(hi_x - lo_x, hi_y - lo_y);
    diagonal_ = diagonal;
    tol_ = 1e-12 * diagonal;
    const double magnitude = std::max({std::abs(lo_x), std::abs(hi_x), std::abs(lo_y), std::abs(hi_y)});
    concurrency_ = std::max(CONCURRENT * diagonal,
                            ROUNDING_ULPS * std::numeric_limits<double>::epsilon() * magnitude);
    t_max_ = 0.5 * std::min(hi_x - lo_x, hi_y - lo_y) * (1.0 + 1e-9) + tol_;
    for (std::size_t r = 0; r < rings_.size(); ++r) {
      const Ring2& ring = *rings_[r];
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point2& a = ring[i];
        const Point2& b = ring[(i + 1) % ring.size()];
        const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
        if (!(len > 0.0)) return false;
        Line line;
        line.d = {(b[0] - a[0]) / len, (b[1] - a[1]) / len};
        line.n = {-line.d[1], line.d[0]};
        line.c = dot(line.n, a);
        lines_.push_back(line);
      }
    }
    for (const Line& line : lines_) {
      normal_x_.push_back(line.n[0]);
      normal_y_.push_back(line.n[1]);
      offset_.push_back(line.c);
    }
    starting_.assign(lines_.size(), {});
    face_arcs_.assign(lines_.size(), {});
    for (std::size_t r = 0; r < rings_.size(); ++r) {
      const int n = static_cast<int>(rings_[r]->size());
      const int s = static_cast<int>(out_.ring_start[r]);
      for (int i = 0; i < n; ++i) {
        const int in = s + (i + n - 1) % n;
        if (antiparallel(in, s + i)) return false;
        add_vertex((*rings_[r])[i], in, s + i, s + i, s + (i + n - 1) % n, s + (i + 1) % n);
      }
    }
    for (int id = 0; id < static_cast<int>(vertices_.size()); ++id) schedule(id);
    return true;
  }

  // Edge events of the vertex's two edges and, for a reflex vertex, its split candidates.
  void schedule(int id) {
    edge_time(id);
    edge_time(vertices_[id].prev);
    Vertex& v = vertices_[id];
    if (!(cross(lines_[v.in].d, lines_[v.out].d) < 0.0)) return;
    take_candidates(v, FIRST_TAKEN);
    if (!v.candidates.empty()) queue_.push({v.candidates[0].first, SPLIT, id, 0});
  }

  // Appends to the vertex's candidates the next `count` of them in (time, line) order, after
  // those it has. Every line is tried for every reflex vertex, so a long outline spends its time
  // here; a vertex meets only the first few of its thousands of candidates before it ends, so
  // the rest are not kept but found again by another scan if it gets that far (the same values:
  // the vertex and the lines do not change). A loose test without branches over a block of
  // lines comes first (a superset of the lines the exact test below takes, and NaN passes it);
  // the exact test runs on what passes.
  void take_candidates(Vertex& v, std::size_t count) {
    const bool after = !v.candidates.empty();
    const std::pair<double, int> last = after ? v.candidates.back() : std::pair<double, int>{};
    found_.clear();
    v.more = false;
    const double vx = v.v[0], vy = v.v[1], px = v.p[0], py = v.p[1], t0 = v.t0;
    const double least_gap = v.node < outline_count_ ? -tol_ : tol_;
    const double slack = (t_max_ - t0) * (1.0 + 1e-9) + 1e-9 * std::abs(t_max_);
    const std::size_t lines = lines_.size();
    constexpr std::size_t BLOCK = 512;
    std::array<unsigned char, BLOCK> loose;
    for (std::size_t first = 0; first < lines; first += BLOCK) {
      const std::size_t size = std::min(BLOCK, lines - first);
      const double* nx = normal_x_.data() + first;
      const double* ny = normal_y_.data() + first;
      const double* nc = offset_.data() + first;
      for (std::size_t k = 0; k < size; ++k) {
        const double rate = 1.0 - (nx[k] * vx + ny[k] * vy);
        const double gap = (nx[k] * px + ny[k] * py) - nc[k] - t0;
        const double ahead = gap < 0.0 ? 0.0 : gap;
        loose[k] = static_cast<unsigned char>(rate > 1e-12) & static_cast<unsigned char>(!(gap < least_gap)) &
                   static_cast<unsigned char>(!(ahead > rate * slack));
      }
      for (std::size_t k = 0; k < size; ++k) {
        if (!loose[k]) continue;
        const int e = static_cast<int>(first + k);
        if (e == v.in || e == v.out) continue;
        const Line& line = lines_[e];
        const double rate = 1.0 - dot(line.n, v.v);  // how fast the vertex closes on the line
        if (!(rate > 1e-12)) continue;
        // A vertex born at an event on another wavefront edge is part of that event; the edge's
        // own neighbours settle it. Splitting it again at once would only add nodes at the same
        // point.
        const double gap = dot(line.n, v.p) - line.c - v.t0;
        if (gap < least_gap) continue;
        const double t = v.t0 + std::max(gap, 0.0) / rate;
        if (t > t_max_) continue;
        const std::pair<double, int> c{t, e};
        if (after && !(last < c)) continue;
        // The `count` earliest so far, the latest of them on top.
        if (found_.size() < count) {
          found_.push_back(c);
          std::push_heap(found_.begin(), found_.end());
        } else {
          v.more = true;
          if (!(c < found_.front())) continue;
          std::pop_heap(found_.begin(), found_.end());
          found_.back() = c;
          std::push_heap(found_.begin(), found_.end());
        }
      }
    }
    std::sort_heap(found_.begin(), found_.end());
    v.candidates.insert(v.candidates.end(), found_.begin(), found_.end());
  }

  void edge_time(int tail) {
    const Vertex& p = vertices_[tail];
    const Vertex& q = vertices_[p.next];
    const Point2& d = lines_[p.out].d;
    const double length = dot(sub(at(q, now_), at(p, now_)), d);
    const double rate = dot(sub(q.v, p.v), d);
    double t;
    // An edge of no length ends at once even if its ends would part: it is what is left of an
    // edge that met others at one point (a vertex event), and no new edge grows from nothing.
    if (length <= tol_) {
      t = now_;
    } else if (rate < 0.0) {
      t = now_ + length / -rate;
    } else {
      return;
    }
    queue_.push({t, EDGE, tail, p.next});
  }

  // Makes the new vertex's surroundings valid: a loop of one or two vertices has no area left
  // and ends; a vertex between antiparallel lines is where the wavefront folded onto itself, and
  // it slides at once to the nearer neighbour along the fold.
  void settle(int id) {
    while (vertices_[id].active) {
      Vertex& v = vertices_[id];
      if (v.next == id || vertices_[v.next].next == id) {
        finish_loop(id);
        return;
      }
      if (!antiparallel(v.in, v.out)) break;
      const int u = v.prev, w = v.next;
      const Point2 pv = at(v, now_), pu = at(vertices_[u], now_), pw = at(vertices_[w], now_);
      const double to_u = std::hypot(pu[0] - pv[0], pu[1] - pv[1]);
      const double to_w = std::hypot(pw[0] - pv[0], pw[1] - pv[1]);
      const std::int64_t node = add_node(to_w <= to_u ? pw : pu, now_);
      kill(id, node);
      if (to_w <= to_u) {
        kill(w, node);
        join(u, vertices_[w].next, vertices_[id].in, vertices_[w].out, pw, node);
      } else {
        kill(u, node);
        join(vertices_[u].prev, w, vertices_[u].in, vertices_[id].out, pu, node);
      }
      return;
    }
    if (vertices_[id].active) schedule(id);
  }

  // A loop of one or two vertices: each ends where it stands, and two of them are joined by the
  // fold their edges now share (the last stretch of a ridge).
  void finish_loop(int id) {
    const int other = vertices_[id].next;
    const Point2 pa = at(vertices_[id], now_);
    // A vertex born at this moment ends on its own node.
    const std::int64_t a = vertices_[id].t0 == now_ ? vertices_[id].node : add_node(pa, now_);
    kill(id, a);
    if (other == id) return;
    const Point2 pb = at(vertices_[other], now_);
    std::int64_t b = a;
    if (std::hypot(pb[0] - pa[0], pb[1] - pa[1]) > tol_) {
      b = vertices_[other].t0 == now_ ? vertices_[other].node : add_node(pb, now_);
    }
    kill(other, b);
    if (a == b) return;
    // Edge id -> other walks the fold from b to a on its face, edge other -> id from a to b.
    face_arcs_[vertices_[id].out].push_back({b, a});
    face_arcs_[vertices_[other].out].push_back({a, b});
    out_.arcs.push_back({a, b});
    out_.arc_faces.push_back({vertices_[other].out, vertices_[id].out});
  }

  // A loop left when the events have run out: many vertices met at one point at once and the
  // last of them were ordered by rounding, leaving a loop of no area that grows inside out. It
  // ends at that point, at the latest of its vertices' births.
  bool close_point_loop(int id) {
    std::vector<int> loop{id};
    for (int v = vertices_[id].next; v != id; v = vertices_[v].next) {
      if (loop.size() > vertices_.size()) return false;
      loop.push_back(v);
    }
    // Judged where its vertices were born: some of them race off at great speed.
    double t = 0.0;
    Point2 sum{0.0, 0.0};
    for (const int v : loop) {
      t = std::max(t, vertices_[v].t0);
      sum = {sum[0] + vertices_[v].p[0], sum[1] + vertices_[v].p[1]};
    }
    const Point2 centre{sum[0] / static_cast<double>(loop.size()),
                        sum[1] / static_cast<double>(loop.size())};
    for (const int v : loop) {
      const Point2& p = vertices_[v].p;
      if (std::hypot(p[0] - centre[0], p[1] - centre[1]) > POINT_LOOP * diagonal_) return false;
    }
    const std::int64_t node = add_node(centre, t);
    for (const int v : loop) kill(v, node);
    return true;
  }

  // The point and time where the loop's offset lines meet best (least squares over
  // n . x - t = c), if every line passes within `bound` of it: then the whole loop vanishes there
  // at once. Solved about `origin` and `now_` to keep the numbers small.
  std::optional<std::pair<Point2, double>> concurrent(const std::vector<int>& loop,
                                                      const Point2& origin, double bound) const {
    double m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    double rhs[3] = {0, 0, 0};
    std::vector<double> r(loop.size());
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const Line& line = lines_[vertices_[loop[k]].out];
      const double row[3] = {line.n[0], line.n[1], -1.0};
      r[k] = line.c + now_ - dot(line.n, origin);
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] += row[i] * row[j];
        rhs[i] += row[i] * r[k];
      }
    }
    // Cramer's rule; lines whose normals do not span the plane meet nowhere in particular.
    auto det3 = [](const double a[3][3]) {
      return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
             a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
             a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double det = det3(m);
    const double scale = static_cast<double>(loop.size());
    if (!(std::abs(det) > 1e-9 * scale * scale * scale)) return std::nullopt;
    double x[3];
    for (int c = 0; c < 3; ++c) {
      double a[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i][j] = j == c ? rhs[i] : m[i][j];
      x[c] = det3(a) / det;
    }
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const Line& line = lines_[vertices_[loop[k]].out];
      if (!(std::abs(line.n[0] * x[0] + line.n[1] * x[1] - x[2] - r[k]) <= bound)) return std::nullopt;
    }
    return std::pair{Point2{origin[0] + x[0], origin[1] + x[1]}, now_ + x[2]};
  }

  // A loop whose offset lines all meet at one point and time, to well within what the caller
  // accepts of a node, vanishes there as one node. Handled as separate events, its edges would be
  // ordered by rounding and leave a tangle of crossing faces about the point: the centre of a
  // regular polygon, or of a near-circle whose points wobble by 1e-12 of its size, where the
  // events of nearly parallel lines spread over 1e-8 of the size. The walk stops at the first
  // vertex far from the event, so a loop that is not about to vanish costs a step or two.
  bool collapse_concurrent_loop(int id) {
    const Point2 origin = at(vertices_[id], now_);
    const double reach = LOOP_REACH * diagonal_;
    std::vector<int> loop{id};
    for (int v = vertices_[id].next; v != id; v = vertices_[v].next) {
      const Point2 p = at(vertices_[v], now_);
      if (std::hypot(p[0] - origin[0], p[1] - origin[1]) > reach) return false;
      loop.push_back(v);
    }
    if (loop.size() < 4) return false;  // the edge event ends it as well
    std::optional<std::pair<Point2, double>> meet = concurrent(loop, origin, concurrency_);
    if (!meet) {
      // Vertices that all stand at one point are that point, whatever their lines.
      for (const int v : loop) {
        const Point2 p = at(vertices_[v], now_);
        if (std::hypot(p[0] - origin[0], p[1] - origin[1]) > 1e-12 * diagonal_) return false;
      }
      meet = std::pair{origin, now_};
    }
    // Each face of the loop must still turn left at the new node, between the nodes where its two
    // vertices started: else the lines are concurrent only to within a wobble that the faces
    // already resolved, and the node would fold a face over its own earlier arcs.
    const Point2& x = meet->first;
    for (const int v : loop) {
      const Point2& from = out_.nodes[vertices_[vertices_[v].next].node].position;
      const Point2& to = out_.nodes[vertices_[v].node].position;
      if (from == to) continue;
      if (!(cross(sub(x, from), sub(to, x)) > 0.0)) return false;
    }
    const std::int64_t node = add_node(meet->first, std::max(meet->second, now_));
    for (const int v : loop) kill(v, node);
    return true;
  }

  void edge_event(int p, int q) {
    const Point2 pp = at(vertices_[p], now_), pq = at(vertices_[q], now_);
    const Point2 mid{(pp[0] + pq[0]) / 2.0, (pp[1] + pq[1]) / 2.0};
    const std::int64_t node = add_node(mid, now_);
    kill(p, node);
    kill(q, node);
    const int prev = vertices_[p].prev, next = vertices_[q].next;
    if (prev == q) return;  // the loop was these two alone
    join(prev, next, vertices_[p].in, vertices_[q].out, mid, node);
  }

  // A new vertex between `prev` and `next` on lines `in` and `out`. Two pieces of one line that
  // meet are one wavefront edge again: no vertex, whose trace would cut its own face.
  void join(int prev, int next, int in, int out, const Point2& p, std::int64_t node) {
    if (in == out) {
      vertices_[prev].next = next;
      vertices_[next].prev = prev;
      if (vertices_[prev].next == prev || vertices_[next].next == prev) {
        finish_loop(prev);
      } else {
        edge_time(prev);
      }
      return;
    }
    const int id = add_vertex(p, in, out, node, prev, next);
    vertices_[prev].next = id;
    vertices_[next].prev = id;
    settle(id);
  }

  // The reflex vertex's next candidate line: a split when the vertex then stands on a wavefront
  // edge of that line, else the candidate is spent (a vertex crosses a line once).
  void split_event(int r, int k) {
    const int line = vertices_[r].candidates[k].second;
    const Point2 x = at(vertices_[r], now_);
    const Point2& d = lines_[line].d;
    std::vector<int>& starts = starting_[line];
    starts.erase(std::remove_if(starts.begin(), starts.end(),
                                [&](int id) { return !vertices_[id].active; }),
                 starts.end());
    int best = -1;
    double best_margin = -tol_;
    for (const int p : starts) {
      const int q = vertices_[p].next;
      if (p == r || q == r || vertices_[q].in != line) continue;
      const double from_p = dot(sub(x, at(vertices_[p], now_)), d);
      const double to_q = dot(sub(at(vertices_[q], now_), x), d);
      const double margin = std::min(from_p, to_q);
      if (margin >= best_margin) {
        if (margin == best_margin && best >= 0 && p > best) continue;
        best = p;
        best_margin = margin;
      }
    }
    if (best < 0) {
      Vertex& v = vertices_[r];
      const std::size_t after = static_cast<std::size_t>(k + 1);
      if (after == v.candidates.size() && v.more) take_candidates(v, 2 * v.candidates.size());
      if (after < v.candidates.size()) {
        queue_.push({v.candidates[after].first, SPLIT, r, k + 1});
      }
      return;
    }
    const int p = best, q = vertices_[p].next;
    const std::int64_t node = add_node(x, now_);
    kill(r, node);
    const int prev = vertices_[r].prev, next = vertices_[r].next;
    const int in = vertices_[r].in, out = vertices_[r].out;
    const int v1 = add_vertex(x, in, line, node, prev, q);
    vertices_[prev].next = v1;
    vertices_[q].prev = v1;
    const int v2 = add_vertex(x, line, out, node, p, next);
    vertices_[p].next = v2;
    vertices_[next].prev = v2;
    settle(v1);
    settle(v2);
  }

  // Each face walks from its edge's head along its arcs back to the tail.
  std::optional<StraightSkeleton> faces() {
    for (std::size_t r = 0; r < rings_.size(); ++r) {
      const std::int64_t n = static_cast<std::int64_t>(rings_[r]->size());
      for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t e = out_.ring_start[r] + i;
        const std::int64_t tail = e, head = out_.ring_start[r] + (i + 1) % n;
        std::vector<std::array<std::int64_t, 2>>& arcs = face_arcs_[e];
        SkeletonFace face;
        face.ring = static_cast<int>(r);
        face.edge = static_cast<int>(i);
        face.nodes = {tail, head};
        std::vector<bool> used(arcs.size(), false);
        std::int64_t at_node = head;
        std::int64_t from = tail;
        for (std::size_t step = 0; step <= arcs.size(); ++step) {
          // Where the face touches itself at a node, it leaves by the first arc clockwise from
          // the one it came in by, so that its walk never crosses itself.
          std::size_t found = arcs.size();
          double best = INFINITY;
          const Point2& here = out_.nodes[at_node].position;
          const Point2& there = out_.nodes[from].position;
          const double back = std::atan2(there[1] - here[1], there[0] - here[0]);
          for (std::size_t k = 0; k < arcs.size(); ++k) {
            if (used[k] || arcs[k][0] != at_node) continue;
            const Point2& to = out_.nodes[arcs[k][1]].position;
            double turn = back - std::atan2(to[1] - here[1], to[0] - here[0]);
            while (turn <= 0.0) turn += 2.0 * PI;
            while (turn > 2.0 * PI) turn -= 2.0 * PI;
            if (turn < best) {
              best = turn;
              found = k;
            }
          }
          if (found == arcs.size()) return std::nullopt;
          used[found] = true;
          from = at_node;
          at_node = arcs[found][1];
          if (at_node == tail) break;
          face.nodes.push_back(at_node);
        }
        if (at_node != tail) return std::nullopt;
        // Arcs left over form loops of no size where many events met at one point; the caller's
        // merging of near nodes takes them up.
        for (std::size_t k = 0; k < arcs.size(); ++k) {
          const Point2& a = out_.nodes[arcs[k][0]].position;
          const Point2& b = out_.nodes[arcs[k][1]].position;
          if (!used[k] && std::hypot(b[0] - a[0], b[1] - a[1]) > POINT_LOOP * diagonal_) {
            return std::nullopt;
          }
        }
        out_.faces.push_back(std::move(face));
      }
    }
    return std::move(out_);
  }
};

}  // namespace

std::optional<StraightSkeleton> wavefront_straight_skeleton(const std::vector<const Ring2*>& rings) {
  // A NaN event time would never leave the queue; refuse such rings before propagating.
  for (const Ring2* ring : rings) {
    if (ring == nullptr || ring->size() < 3)
      throw GeometryError("geometry.straight_skeleton", "Straight skeleton ring has fewer than 3 points");
    for (const Point2& p : *ring)
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
        throw GeometryError("geometry.straight_skeleton", "Straight skeleton ring has a non-finite point");
  }
  return Propagation(rings).run();
}

}  // namespace wexbay
