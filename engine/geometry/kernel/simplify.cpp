#include "engine/geometry/kernel/simplify.hpp"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/kernel/simplify_bounds.hpp"
#include "engine/geometry/kernel/simplify_flat.hpp"
#include "engine/geometry/kernel/simplify_queue.hpp"
#include "engine/geometry/kernel/simplify_tree.hpp"
#include "engine/geometry/solid_detail.hpp"

namespace wexbay::kernel {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using P3 = K::Point_3;

P3 pt(const Vec3& p) { return P3(p[0], p[1], p[2]); }
using simplify_bounds::cross;
using simplify_bounds::dot;
using simplify_bounds::height_change;
using simplify_bounds::P2;
using simplify_bounds::sub;
using simplify_bounds::surely_negative;
using simplify_bounds::too_thin;
using simplify_queue::Candidate;
using simplify_queue::CandidateQueue;
using simplify_tree::Box;
using simplify_tree::FaceTree;
using simplify_tree::INF;
using simplify_tree::box_of;
using simplify_tree::join;
using simplify_tree::overlap;

// A collapse of vertex u onto its neighbour v. ring holds the neighbours of u counter-clockwise
// seen from outside, starting at v; faces[i] is the face (u, ring[i], ring[i+1]). Faces 0 and
// k-1 vanish, the others become (v, ring[i], ring[i+1]).
struct Plan {
  int u = -1, v = -1;
  std::vector<int> ring, faces;
  double bound = 0;    // the distance bound of the new faces
  bool exact = false;  // the surface stays where it is
};

// u's neighbours counter-clockwise seen from outside and the faces between them (face i between
// ring[i] and ring[i + 1]), valid while u's stamp is `stamp`; `whole` when they form one fan.
// Per neighbour, what u's faces alone decide about collapsing onto it: 0 not judged yet, -1
// refused, 1 allowed at `bound` (`exact` when the surface stays where it is).
struct Fan {
  std::uint32_t stamp = UINT32_MAX;
  bool whole = false;
  double worst = 0;
  std::vector<int> ring, faces;
  struct Verdict {
    double bound = 0;
    signed char state = 0;
    bool exact = false;
  };
  std::vector<Verdict> verdict;
  // Large fans only: each neighbour's place in the ring (an open-addressed table of
  // neighbour, place; empty slots hold -1), and whether the star is surely no height field
  // over its mean plane (-1 not known yet).
  std::vector<std::array<int, 2>> place;
  signed char steep = -1;

  void index_places() {
    std::size_t size = 16;
    while (size < 2 * ring.size()) size *= 2;
    place.assign(size, {-1, -1});
    for (std::size_t i = 0; i < ring.size(); ++i) {
      std::size_t at = slot(ring[i]);
      while (place[at][0] >= 0) at = (at + 1) & (place.size() - 1);
      place[at] = {ring[i], static_cast<int>(i)};
    }
  }
  std::size_t slot(int v) const { return (static_cast<std::uint32_t>(v) * 2654435761u) & (place.size() - 1); }
  // v's place in the ring, or -1.
  int place_of(int v) const {
    if (place.empty()) {
      for (std::size_t i = 0; i < ring.size(); ++i)
        if (ring[i] == v) return static_cast<int>(i);
      return -1;
    }
    for (std::size_t at = slot(v);; at = (at + 1) & (place.size() - 1))
      if (place[at][0] == v || place[at][0] < 0) return place[at][1];
  }
};

// Stars of more faces than this (a fan's apex, a disc's centre) are judged with the shortcuts
// below, which keep the work of each change around them linear in their size.
constexpr std::size_t LARGE_STAR = 32;



// A face (u, a, b) of u's star that collapsing u onto v surely turns over: the rounded test
// turns it down by a margin beyond rounding, so the collapse cannot leave the surface where it
// is either (that keeps every face's turn). While the face keeps its corners, the collapse is
// refused as judge() would refuse it, however the rest of u's star changes: stars of corners
// that stay are judged again after every change beside them, and most of those judgements
// end on a face that did not change.
struct Flip {
  int v, face, a, b;
};

class Collapser {
public:
  Collapser(const Mesh& mesh, double tolerance, bool stepped)
      : tol_(tolerance), stepped_(stepped), pts_(mesh.vertices), alive_face_(mesh.faces.size(), 1), error_(mesh.faces.size(), 0.0),
        star_(mesh.vertices.size()), stamp_(mesh.vertices.size(), 0), creases_(mesh.vertices.size()), fans_(mesh.vertices.size()), flips_(mesh.vertices.size()), mark_(mesh.vertices.size(), 0), seen_(mesh.vertices.size(), 0),
        walk_mark_(mesh.vertices.size(), 0), slot_tag_(mesh.vertices.size(), 0), slot_next_(mesh.vertices.size(), 0), slot_face_(mesh.vertices.size(), 0),
        face_mark_(mesh.faces.size(), 0), tree_(initial_boxes(mesh)), queue_(mesh.vertices.size()) {
    faces_.reserve(mesh.faces.size());
    for (const Face& f : mesh.faces) faces_.push_back({static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2])});
    for (std::size_t f = 0; f < faces_.size(); ++f)
      for (int v : faces_[f]) star_[v].push_back(static_cast<int>(f));
  }

  void run() {
    Plan plan;
    // Every vertex starts fresh, held by its shortest edge.
    std::vector<Candidate> least(pts_.size(), Candidate{INF, INF, -1, -1, 0, 0, false});
    for (const auto& f : faces_)
      for (int k = 0; k < 3; ++k) {
        const int u = f[k], v = f[(k + 1) % 3];
        const Candidate c{0.0, dot(sub(pts_[u], pts_[v]), sub(pts_[u], pts_[v])), u, v, 0, 0, false};
        if (least[u].u < 0 || least[u] < c) least[u] = c;  // the order is reversed, for the heap
      }
    for (Candidate& c : least)
      if (c.u >= 0) {
        c.length2 = length_step(c.length2);
        queue_.make_fresh(c);
      }
    while (!queue_.empty()) {
      const Candidate c = queue_.top();
      if (queue_.fresh(c.u)) {
        list_candidates(c.u);
        queue_.settle();
        continue;
      }
      queue_.pop();
      if (star_[c.u].empty() || star_[c.v].empty() || stamp_[c.u] != c.stamp_u || stamp_[c.v] != c.stamp_v) continue;
      if (!evaluate(c.u, c.v, plan)) continue;
      if (!c.evaluated && rank(plan.bound) > c.bound) {
        queue_.push({rank(plan.bound), c.length2, c.u, c.v, c.stamp_u, c.stamp_v, true});
        queue_.settle();
        continue;
      }
      if (!plan.exact && !crossing_free(plan)) continue;
      apply(plan);
      ++work_.collapses;
      // Every edge at a vertex whose faces changed may now cost something else: both ways
      // along each edge at those vertices, once (the order of pushes does not matter).
      ++tick_;
      const std::uint32_t changed = tick_;
      mark_[plan.v] = changed;
      for (int w : plan.ring) mark_[w] = changed;
      auto around = [&](int w) {
        if (star_[w].size() > LARGE_STAR && fan(w).whole) {
          // A large star's neighbours are its ring's members; its candidates are listed at
          // once, since most of them are turned down by its fan alone.
          for (int x : fans_[w].ring) {
            push(w, x);
            if (mark_[x] != changed && !queue_.fresh(x)) push(x, w);
          }
          return;
        }
        // The edges from w wait as a fresh vertex; the edges into it are pushed to neighbours
        // whose candidates are listed (a fresh neighbour holds them all already).
        Candidate shortest{worst_of(w), INF, w, -1, stamp_[w], 0, false};
        const std::uint32_t seen = ++tick_;
        for (int f : star_[w])
          for (int x : faces_[f]) {
            if (x == w || seen_[x] == seen) continue;
            seen_[x] = seen;
            if (mark_[x] != changed && !queue_.fresh(x)) push(x, w);
            const double length2 = dot(sub(pts_[w], pts_[x]), sub(pts_[w], pts_[x]));
            if (length2 < shortest.length2 || (length2 == shortest.length2 && x < shortest.v)) {
              shortest.length2 = length2;
              shortest.v = x;
            }
          }
        if (shortest.v >= 0 && shortest.bound <= tol_) {
          shortest.bound = rank(shortest.bound);
          shortest.length2 = length_step(shortest.length2);
          queue_.make_fresh(shortest);
        }
      };
      around(plan.v);
      for (int w : plan.ring) around(w);
      queue_.settle();
    }
  }

  const SimplifyWork& work() const { return work_; }

  // The surviving vertices and faces in the order of their indices before the space order.
  Mesh result(const std::vector<std::size_t>& original, const std::vector<std::size_t>& face_was) const {
    Mesh out;
    std::vector<std::pair<std::size_t, int>> kept;
    for (std::size_t v = 0; v < pts_.size(); ++v)
      if (!star_[v].empty()) kept.push_back({original[v], static_cast<int>(v)});
    std::sort(kept.begin(), kept.end());
    std::vector<std::int64_t> index(pts_.size(), -1);
    for (const auto& [old, v] : kept) {
      index[v] = static_cast<std::int64_t>(out.vertices.size());
      out.vertices.push_back(pts_[v]);
    }
    std::vector<std::pair<std::size_t, int>> alive;
    for (std::size_t f = 0; f < faces_.size(); ++f)
      if (alive_face_[f]) alive.push_back({face_was[f], static_cast<int>(f)});
    std::sort(alive.begin(), alive.end());
    for (const auto& [old, f] : alive) out.faces.push_back({index[faces_[f][0]], index[faces_[f][1]], index[faces_[f][2]]});
    return out;
  }

private:
  static std::vector<Box> initial_boxes(const Mesh& m) {
    std::vector<Box> boxes;
    boxes.reserve(m.faces.size());
    for (const Face& f : m.faces) boxes.push_back(box_of(m.vertices[f[0]], m.vertices[f[1]], m.vertices[f[2]]));
    return boxes;
  }

  // Where a collapse waits: bounds within a factor of two of each other, and all those below a
  // billionth of the tolerance, wait as one and go shortest edge first. A judged bound that
  // stays in its step is made at once instead of waiting again (most would wait past changes
  // beside them and be judged once more for nothing).
  double rank(double bound) const {
    if (!stepped_) return bound;
    if (!(tol_ > 0) || !(bound > tol_ * 0x1p-30)) return tol_ > 0 ? 0.0 : bound;
    int step = 0;
    std::frexp(bound / tol_, &step);
    return std::ldexp(tol_, step);
  }

  // Within a step of bounds, edges within a factor of two in length wait as one, in the order of
  // their vertex, which is the space order: collapses one after another then lie close
  // together, as does the data they touch.
  double length_step(double length2) const {
    if (!stepped_ || !(length2 > 0) || !std::isfinite(length2)) return length2;
    int step = 0;
    std::frexp(length2, &step);
    return std::ldexp(1.0, step + (step & 1));
  }

  Box face_box(int f) const { return box_of(pts_[faces_[f][0]], pts_[faces_[f][1]], pts_[faces_[f][2]]); }

  // The largest bound of u's faces.
  double worst_of(int u) const {
    if (fans_[u].stamp == stamp_[u]) return fans_[u].worst;
    double worst = 0;
    for (int g : star_[u]) worst = std::max(worst, error_[g]);
    return worst;
  }

  // Pushes every edge from u, the candidates a fresh vertex held back.
  void list_candidates(int u) {
    queue_.list(u);
    if (star_[u].size() > LARGE_STAR && fan(u).whole) {
      for (int x : fans_[u].ring) push(u, x);
      return;
    }
    const std::uint32_t seen = ++tick_;
    for (int f : star_[u])
      for (int x : faces_[f]) {
        if (x == u || seen_[x] == seen) continue;
        seen_[x] = seen;
        push(u, x);
      }
  }

  void push(int u, int v) {
    double worst = 0;
    // A large star's fan is rebuilt at once: the changes around it push a collapse onto every
    // neighbour, and most of those are turned down without a look at the whole star.
    if (star_[u].size() > LARGE_STAR) fan(u);
    Fan& f = fans_[u];
    if (f.stamp == stamp_[u]) {
      // A collapse already turned down by u's unchanged faces is not queued again.
      if (f.whole) {
        const int at = f.place_of(v);
        if (at >= 0 && f.verdict[at].state < 0) return;
        if (at >= 0 && f.verdict[at].state == 0 && f.ring.size() > LARGE_STAR && surely_refused(u, f, at)) {
          f.verdict[at].state = -1;
          return;
        }
      }
      worst = f.worst;
    } else {
      for (int g : star_[u]) worst = std::max(worst, error_[g]);
    }
    if (worst > tol_ || flips(u, v)) return;
    queue_.push({rank(worst), length_step(dot(sub(pts_[u], pts_[v]), sub(pts_[u], pts_[v]))), u, v, stamp_[u], stamp_[v], false});
  }

  // For each face of u: the next and previous corner after u, and the face; sorted.
  void sorted_links(int u) {
    links_.clear();
    for (int f : star_[u]) {
      const auto& t = faces_[f];
      const int at = t[0] == u ? 0 : t[1] == u ? 1 : 2;
      links_.push_back({t[(at + 1) % 3], t[(at + 2) % 3], f});
    }
    std::sort(links_.begin(), links_.end());
  }

  // The neighbours of u in order from v, and the faces between them; false when u's faces do
  // not form one fan through v (never for a valid surface).
  bool build_ring(int u, int v, Plan& plan) {
    const std::size_t k = star_[u].size();
    sorted_links(u);
    plan.ring.clear();
    plan.faces.clear();
    int a = v;
    for (std::size_t i = 0; i < k; ++i) {
      auto it = std::lower_bound(links_.begin(), links_.end(), std::array<int, 3>{a, INT_MIN, INT_MIN});
      if (it == links_.end() || (*it)[0] != a) return false;
      plan.ring.push_back(a);
      plan.faces.push_back((*it)[2]);
      a = (*it)[1];
    }
    return a == v;
  }

  // Where the faces around u change plane: the neighbours w whose two faces along (u, w) are
  // not coplanar (only the first two are kept). With none the star is flat; with two it is two
  // flat fans on a straight crease, since both crease edges lie on the line the planes share.
  // Kept until u's faces change: exact coplanarity costs exact arithmetic on tilted planes.
  struct Creases {
    std::uint32_t stamp = UINT32_MAX;
    int count = 0;
    std::array<int, 2> at{-1, -1};
  };

  const Creases& creases(int u, const std::vector<int>& ring) {
    Creases& c = creases_[u];
    if (c.stamp == stamp_[u]) return c;
    c = Creases();
    c.stamp = stamp_[u];
    const int k = static_cast<int>(ring.size());
    for (int i = 0; i < k; ++i) {
      // Exact, and at once for faces in one axis plane (the flats of plates and bases).
      if (pred::orient3d(pts_[u], pts_[ring[(i + k - 1) % k]], pts_[ring[i]], pts_[ring[(i + 1) % k]]) == 0) continue;
      if (c.count < 2) c.at[c.count] = ring[i];
      ++c.count;
    }
    return c;
  }

  // u's faces as one fan, kept until they change: most collapses judged at u share them.
  const Fan& fan(int u) {
    Fan& f = fans_[u];
    if (f.stamp == stamp_[u]) return f;
    f.stamp = stamp_[u];
    f.whole = false;
    f.ring.clear();
    f.faces.clear();
    f.verdict.clear();
    f.place.clear();
    f.steep = -1;
    f.worst = 0;
    const std::vector<int>& star = star_[u];
    for (int g : star) f.worst = std::max(f.worst, error_[g]);
    if (star.empty()) return f;
    if (star.size() > LARGE_STAR ? !walk_large(u, f) : !walk_sorted(u, f)) return f;
    f.whole = true;
    if (star.size() > LARGE_STAR) f.index_places();
    f.verdict.assign(f.ring.size(), Fan::Verdict{});
    return f;
  }

  // Walks u's faces from its least neighbour: they form one fan when the walk comes back after
  // exactly k steps and meets k different neighbours on the way.
  bool walk_sorted(int u, Fan& f) {
    const std::size_t k = star_[u].size();
    sorted_links(u);
    const std::uint32_t seen = ++tick_;
    int a = links_[0][0];
    for (std::size_t i = 0; i < k; ++i) {
      auto it = std::lower_bound(links_.begin(), links_.end(), std::array<int, 3>{a, INT_MIN, INT_MIN});
      if (it == links_.end() || (*it)[0] != a || walk_mark_[a] == seen) return false;
      walk_mark_[a] = seen;
      f.ring.push_back(a);
      f.faces.push_back((*it)[2]);
      a = (*it)[1];
    }
    return a == f.ring[0];
  }

  // The same walk without sorting: each neighbour's next face found through per-vertex slots.
  // A neighbour that follows u in two faces takes the sorted walk, which decides as before.
  bool walk_large(int u, Fan& f) {
    const std::uint32_t slot = ++tick_;
    int first = INT_MAX;
    for (int g : star_[u]) {
      const auto& t = faces_[g];
      const int at = t[0] == u ? 0 : t[1] == u ? 1 : 2;
      const int a = t[(at + 1) % 3];
      if (slot_tag_[a] == slot) {
        f.ring.clear();
        f.faces.clear();
        return walk_sorted(u, f);
      }
      slot_tag_[a] = slot;
      slot_next_[a] = t[(at + 2) % 3];
      slot_face_[a] = g;
      first = std::min(first, a);
    }
    const std::uint32_t seen = ++tick_;
    int a = first;
    for (std::size_t i = 0; i < star_[u].size(); ++i) {
      if (slot_tag_[a] != slot || walk_mark_[a] == seen) return false;
      walk_mark_[a] = seen;
      f.ring.push_back(a);
      f.faces.push_back(slot_face_[a]);
      a = slot_next_[a];
    }
    return a == f.ring[0];
  }

  // What judge() decides from facts of u's star alone and the edge's length (kept per fan, so
  // cheap for every star after the first): true when it turns the collapse onto ring[at] down. Such a collapse cannot leave the surface
  // where it is (the star has creases that do not run through v), its edge is longer than the
  // budget, and the star has a face nearly upright over its mean plane, so the height bound
  // is infinite.
  bool surely_refused(int u, Fan& f, int at) {
    const int v = f.ring[at];
    const Creases& cr = creases(u, f.ring);
    if (cr.count == 0 || (cr.count == 2 && (cr.at[0] == v || cr.at[1] == v))) return false;
    const double budget = tol_ - f.worst;
    if (!(budget > 0)) return true;
    const Vec3& U = pts_[u];
    const Vec3& V = pts_[v];
    if (!(std::sqrt(dot(sub(U, V), sub(U, V))) > budget)) return false;
    if (f.steep < 0) f.steep = simplify_bounds::steep(pts_, u, f.ring) ? 1 : 0;
    return f.steep > 0;
  }

  void remember_flip(int u, const Flip& flip) {
    std::vector<Flip>& list = flips_[u];
    for (Flip& f : list)
      if (f.v == flip.v) {
        f = flip;
        return;
      }
    list.push_back(flip);
  }

  // Whether a remembered face of u's star still turns over when u goes onto v.
  bool flips(int u, int v) const {
    for (const Flip& f : flips_[u]) {
      if (f.v != v) continue;
      if (!alive_face_[f.face]) return false;
      const auto& t = faces_[f.face];
      const int at = t[0] == u ? 0 : t[1] == u ? 1 : t[2] == u ? 2 : -1;
      return at >= 0 && t[(at + 1) % 3] == f.a && t[(at + 2) % 3] == f.b;
    }
    return false;
  }

  // Whether u may collapse onto v, and at what bound.
  bool evaluate(int u, int v, Plan& plan) {
    plan.u = u;
    plan.v = v;
    Fan& f = fans_[u];
    fan(u);
    if (!f.whole) {
      if (!build_ring(u, v, plan) || !linked(plan.ring, v)) return false;
      double worst = 0;
      for (int g : plan.faces) worst = std::max(worst, error_[g]);
      return judge(plan, worst);
    }
    const int at = f.place_of(v);
    // Every test turns the collapse down alone, so a verdict already known goes first.
    if (at < 0 || f.verdict[at].state < 0) return false;
    if (f.verdict[at].state == 0 && (surely_refused(u, f, at) || flips(u, v))) {
      f.verdict[at].state = -1;
      return false;
    }
    if (!linked(f.ring, v, at)) return false;
    plan.ring.assign(f.ring.begin() + at, f.ring.end());
    plan.ring.insert(plan.ring.end(), f.ring.begin(), f.ring.begin() + at);
    plan.faces.assign(f.faces.begin() + at, f.faces.end());
    plan.faces.insert(plan.faces.end(), f.faces.begin(), f.faces.begin() + at);
    // The rest depends on u's faces and v alone.
    Fan::Verdict& known = f.verdict[at];
    if (known.state == 0) {
      known.state = judge(plan, f.worst) ? 1 : -1;
      known.bound = plan.bound;
      known.exact = plan.exact;
    }
    plan.bound = known.bound;
    plan.exact = known.exact;
    return known.state > 0;
  }

  // Whether u (with neighbours `ring` in order, v at ring[at]) may go onto v as far as the
  // surface's combinatorics go: at least three neighbours, the two that lose a face keep at
  // least three, and u and v share no neighbour but those two (the link condition).
  bool linked(const std::vector<int>& ring, int v, int at = 0) {
    const int k = static_cast<int>(ring.size());
    if (k < 3) return false;
    const int a = ring[(at + 1) % k], b = ring[(at + k - 1) % k];
    if (star_[a].size() <= 3 || star_[b].size() <= 3) return false;
    if (star_[v].size() > LARGE_STAR && 4 * static_cast<std::size_t>(k) < star_[v].size()) {
      // v is a large star: look for v from u's neighbours instead.
      for (int w : ring) {
        if (w == v || w == a || w == b) continue;
        for (int g : star_[w])
          for (int x : faces_[g])
            if (x == v) return false;
      }
      return true;
    }
    ++tick_;
    for (int w : ring) mark_[w] = tick_;
    const Fan& fv = fans_[v];
    if (fv.stamp == stamp_[v] && fv.whole) {
      // v's neighbours in one row, when its fan is at hand.
      for (int w : fv.ring)
        if (w != a && w != b && mark_[w] == tick_) return false;
      return true;
    }
    for (int g : star_[v])
      for (int w : faces_[g])
        if (w != v && w != a && w != b && mark_[w] == tick_) return false;
    return true;
  }

  // Whether u may collapse onto v as far as u's faces and v decide (the plan's ring and faces
  // set), and at what bound; worst is the largest bound of u's faces.
  bool judge(Plan& plan, double worst) {
    const int u = plan.u, v = plan.v;
    const std::vector<int>& ring = plan.ring;
    const int k = static_cast<int>(ring.size());
    work_.judged_corners += static_cast<std::size_t>(k);
    // Faces that keep their plane and their turn in it cover what they covered: the star is a
    // flat fan, or two flat fans on either side of a straight crease through u and v.
    const P3 pu = pt(pts_[u]), pv = pt(pts_[v]);
    const Creases& cr = creases(u, plan.ring);
    plan.exact = cr.count == 0 || (cr.count == 2 && (cr.at[0] == v || cr.at[1] == v));
    for (int i = 1; i + 1 < k && plan.exact; ++i)
      plan.exact = CGAL::coplanar_orientation(pt(pts_[ring[i]]), pt(pts_[ring[i + 1]]), pu, pv) == CGAL::POSITIVE;
    if (plan.exact) {
      plan.bound = worst;
      return true;
    }
    const double budget = tol_ - worst;
    if (!(budget > 0)) return false;
    const Vec3& U = pts_[u];
    const Vec3& V = pts_[v];
    // The tests below only turn the collapse down, so the cheapest go first. No face turns over.
    for (int i = 1; i + 1 < k; ++i) {
      const Vec3& A = pts_[ring[i]];
      const Vec3& B = pts_[ring[i + 1]];
      const Vec3 a = sub(A, U), b = sub(B, U), c = sub(A, V), d = sub(B, V);
      const double turn = dot(cross(a, b), cross(c, d));
      if (!(turn > 0)) {
        if (surely_negative(turn, a, b, c, d)) remember_flip(u, {v, plan.faces[i], ring[i], ring[i + 1]});
        return false;
      }
    }
    const double edge = std::sqrt(dot(sub(U, V), sub(U, V)));
    if (edge > budget) {
      // u lies no nearer to the new faces than to the nearest of their planes: a cheap way to
      // turn down most collapses at corners before the full bound.
      double nearest = INF;
      for (int i = 1; i + 1 < k; ++i) {
        const Vec3 n = cross(sub(pts_[ring[i]], V), sub(pts_[ring[i + 1]], V));
        const double len = std::sqrt(dot(n, n));
        if (len > 0) nearest = std::min(nearest, std::fabs(dot(sub(U, V), n)) / len);
      }
      if (!(nearest <= budget)) return false;
    }
    for (int i = 1; i + 1 < k; ++i) {
      if (CGAL::collinear(pv, pt(pts_[ring[i]]), pt(pts_[ring[i + 1]]))) return false;
      if (too_thin(V, pts_[ring[i]], pts_[ring[i + 1]])) return false;
    }
    // Every point moves at most the length of the edge; a surface that stays a height field
    // over the star's mean plane moves at most its largest change in height.
    double step = edge;
    if (step > budget) step = std::min(step, height_change(pts_, plan.u, plan.ring, q_, h_));
    if (!(step <= budget)) return false;
    plan.bound = worst + step;
    return true;
  }

  // Whether the new faces of the plan meet no face, and one another, only where they share
  // positions.
  bool crossing_free(const Plan& plan) {
    const std::vector<int>& ring = plan.ring;
    const int k = static_cast<int>(ring.size());
    ++face_tick_;
    for (int f : plan.faces) face_mark_[f] = face_tick_;
    fresh_.clear();
    fresh_box_.clear();
    Box reach;
    for (int i = 1; i + 1 < k; ++i) {
      fresh_.push_back({pts_[plan.v], pts_[ring[i]], pts_[ring[i + 1]]});
      fresh_box_.push_back(box_of(pts_[plan.v], pts_[ring[i]], pts_[ring[i + 1]]));
      reach = join(reach, fresh_box_.back());
    }
    for (std::size_t i = 0; i < fresh_.size(); ++i)
      for (std::size_t j = i + 1; j < fresh_.size(); ++j)
        if (solid_detail::triangles_cross(fresh_[i], fresh_[j])) return false;
    // One walk of the tree for all the new faces: they lie close together. It hands over only
    // faces whose held box meets some new face's box, with those new faces marked.
    return !tree_.query(reach, fresh_box_, stack_, [&](int g, std::uint64_t near) {
      if (face_mark_[g] == face_tick_ || !alive_face_[g]) return false;
      const auto& f = faces_[g];
      const std::array<Vec3, 3> old{pts_[f[0]], pts_[f[1]], pts_[f[2]]};
      const Box b = box_of(old[0], old[1], old[2]);
      for (std::size_t i = 0; i < fresh_.size(); ++i)
        if ((i >= 64 || (near >> i & 1)) && overlap(b, fresh_box_[i]) && solid_detail::triangles_cross(fresh_[i], old))
          return true;
      return false;
    });
  }

  void apply(const Plan& plan) {
    const std::vector<int>& ring = plan.ring;
    const int k = static_cast<int>(ring.size());
    const int u = plan.u, v = plan.v;
    for (int f : {plan.faces[0], plan.faces[k - 1]}) {
      alive_face_[f] = 0;
      tree_.set(f, Box());
      for (int w : faces_[f])
        if (w != u) {
          std::vector<int>& s = star_[w];
          s.erase(std::find(s.begin(), s.end(), f));
        }
    }
    for (int i = 1; i + 1 < k; ++i) {
      const int f = plan.faces[i];
      for (int& w : faces_[f])
        if (w == u) w = v;
      error_[f] = plan.bound;
      star_[v].push_back(f);
      tree_.set(f, face_box(f));
    }
    star_[u].clear();
    flips_[u].clear();
    ++stamp_[u];
    ++stamp_[v];
    for (int w : ring) ++stamp_[w];
    queue_.clear(u);
    queue_.clear(v);
    for (int w : ring) queue_.clear(w);
  }

  const double tol_;
  const bool stepped_;  // bounds wait in steps (see rank)
  SimplifyWork work_;
  const std::vector<Vec3> pts_;
  std::vector<std::array<int, 3>> faces_;
  std::vector<char> alive_face_;
  std::vector<double> error_;
  std::vector<std::vector<int>> star_;
  std::vector<std::uint32_t> stamp_;
  std::vector<Creases> creases_;
  std::vector<Fan> fans_;
  std::vector<std::vector<Flip>> flips_;
  std::vector<std::uint32_t> mark_, seen_, walk_mark_, slot_tag_;
  std::vector<int> slot_next_, slot_face_;
  std::uint32_t tick_ = 0;
  std::vector<std::uint32_t> face_mark_;
  std::uint32_t face_tick_ = 0;
  FaceTree tree_;
  CandidateQueue queue_;
  // Scratch space.
  std::vector<std::array<int, 3>> links_;
  std::vector<std::array<Vec3, 3>> fresh_;
  std::vector<Box> fresh_box_;
  std::vector<int> stack_;
  std::vector<P2> q_;
  std::vector<double> h_;
};

}  // namespace

namespace {
// Read by simplify on any thread, set by benches and tests.
std::atomic<bool> as_before{false};
}  // namespace

void set_simplify_as_before(bool on) { as_before.store(on); }

Mesh simplify_mesh(const Mesh& mesh, double tolerance, SimplifyWork* work) {
  if (!(tolerance >= 0) || !std::isfinite(tolerance)) throw UserError("solid", "Tolerance must be finite and not negative");
  if (mesh.vertices.size() >= static_cast<std::size_t>(INT_MAX) || mesh.faces.size() >= static_cast<std::size_t>(INT_MAX / 2))
    throw GeometryError("solid", "Mesh too large to simplify");
  if (mesh.faces.empty()) return mesh;
  // Flat regions first, where collapses would move nothing either: one triangulation per region
  // costs far less than judging every collapse inside it. Then space order: collapses jump
  // across the whole surface, but each touches only its neighbourhood, whose data then lie close
  // together in memory.
  std::size_t merged = 0;
  std::vector<std::size_t> original(mesh.vertices.size()), face_was(mesh.faces.size());
  std::iota(original.begin(), original.end(), std::size_t{0});
  std::iota(face_was.begin(), face_was.end(), std::size_t{0});
  const bool before = as_before.load();
  Mesh ordered;
  if (!before) ordered = in_space_order(merge_coplanar_faces(mesh, &merged), original, face_was);
  Collapser c(before ? mesh : ordered, tolerance, !before);
  c.run();
  if (work) {
    *work = c.work();
    work->merged = merged;
  }
  return c.result(original, face_was);
}

}  // namespace wexbay::kernel
