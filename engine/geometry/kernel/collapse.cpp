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
#include "engine/geometry/kernel/scratch.hpp"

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
inline bool flat(const Vec3& n, const Vec3& a, const Vec3& b, const Vec3& c, double l2) {
  return dot(n, n) <= l2 * std::max({dist2(a, b), dist2(b, c), dist2(c, a)});
}

// Faces at each vertex: a list per vertex built once, and a list of its own for a vertex once a
// change touched it (kept exact, so the faces at a vertex are always its fan). The lists of their
// own share one pool, a list moving to its end when it outgrows its room.
class Fans {
 public:
  explicit Fans(const Mesh& mesh)
      : first_(borrow_vector<int>()), faces_(borrow_vector<int>()), slot_(borrow_vector<int>()), pool_(borrow_vector<int>()), own_(borrow_vector<Own>()) {
    const std::size_t nv = mesh.vertices.size();
    slot_.assign(nv, -1);
    first_.assign(nv + 1, 0);
    for (const Face& f : mesh.faces)
      if (f[0] >= 0)
        for (std::int64_t v : f) ++first_[v + 1];
    for (std::size_t v = 0; v < nv; ++v) first_[v + 1] += first_[v];
    faces_.resize(first_[nv]);
    // Each vertex's start moves on as its faces are placed, ending at the next one's start; the
    // starts are then taken back by one.
    for (std::size_t i = 0; i < mesh.faces.size(); ++i)
      if (mesh.faces[i][0] >= 0)
        for (std::int64_t v : mesh.faces[i]) faces_[first_[v]++] = static_cast<int>(i);
    for (std::size_t v = nv; v > 0; --v) first_[v] = first_[v - 1];
    first_[0] = 0;
  }
  const int* begin(int v) const { return slot_[v] < 0 ? faces_.data() + first_[v] : pool_.data() + own_[slot_[v]].start; }
  const int* end(int v) const { return slot_[v] < 0 ? faces_.data() + first_[v + 1] : pool_.data() + own_[slot_[v]].start + own_[slot_[v]].size; }
  int size(int v) const { return slot_[v] < 0 ? first_[v + 1] - first_[v] : own_[slot_[v]].size; }
  // Adding or removing may move lists of the pool: pointers into a fan last until the next change.
  void add(int v, int f) {
    Own& l = mine(v);
    if (l.size == l.room) {
      const int start = static_cast<int>(pool_.size());
      pool_.resize(pool_.size() + 2 * static_cast<std::size_t>(l.room));
      std::copy(pool_.begin() + l.start, pool_.begin() + l.start + l.size, pool_.begin() + start);
      l.start = start;
      l.room *= 2;
    }
    pool_[l.start + l.size++] = f;
  }
  void remove(int v, int f) {
    Own& l = mine(v);
    int *const at = pool_.data() + l.start, *const gone = std::find(at, at + l.size, f);
    std::copy(gone + 1, at + l.size, gone);
    --l.size;
  }
  void clear(int v) { mine(v).size = 0; }
  Fans(const Fans&) = delete;
  Fans& operator=(const Fans&) = delete;
  ~Fans() { hand_back_all(first_, faces_, slot_, pool_, own_); }

 private:
  struct Own {
    int start, size, room;
  };
  Own& mine(int v) {
    if (slot_[v] < 0) {
      const int n = first_[v + 1] - first_[v], room = std::max(4, 2 * n);
      slot_[v] = static_cast<int>(own_.size());
      own_.push_back({static_cast<int>(pool_.size()), n, room});
      pool_.resize(pool_.size() + room);
      std::copy(faces_.begin() + first_[v], faces_.begin() + first_[v + 1], pool_.end() - room);
    }
    return own_[slot_[v]];
  }
  std::vector<int> first_, faces_, slot_, pool_;
  std::vector<Own> own_;
};

// The collapse runs in rounds. A round looks at flat faces in index order and changes one only
// where no change of the same round reached its corners' fans (the "dirty" vertices), so every
// decision reads a neighbourhood as it was when the round began; the structure is updated as each
// change happens. A face is looked at again only when a change reached its corners (or a dirty
// vertex held it back): any other face would decide as it did, so each round costs what its
// changes touch rather than the size of the region of flat faces.
class Collapser {
 public:
  Collapser(Mesh& mesh, double length, std::vector<char>* flags, char changed)
      : mesh_(mesh), l2_(length * length), flags_(flags), changed_(changed), fans_(mesh), dirty_(borrow_vector<int>()),
        state_(borrow_vector<signed char>()), edges_(borrow_vector<signed char>()), queued_(borrow_vector<char>()), flat_(borrow_vector<signed char>()) {
    dirty_.assign(mesh.vertices.size(), 0);
    state_.assign(mesh.vertices.size(), 0);
    edges_.assign(mesh.vertices.size(), UNKNOWN);
    queued_.assign(mesh.faces.size(), 0);
    flat_.assign(mesh.faces.size(), -1);
    mean_fan_ = std::max<std::size_t>(1, 3 * mesh.faces.size() / std::max<std::size_t>(1, mesh.vertices.size()));
  }
  Collapser(const Collapser&) = delete;
  Collapser& operator=(const Collapser&) = delete;
  ~Collapser() { hand_back_all(dirty_, state_, edges_, queued_, flat_, seen_, flat_known_, unjudged_); }

  // `work`: the flat faces, ascending (every other face is not).
  std::size_t run(std::vector<int> work) {
    for (int f : work) flat_[f] = 1;
    flat_known_ = borrow_vector<int>();
    unjudged_ = borrow_vector<int>();
    flat_known_.assign(work.begin(), work.end());
    std::size_t total = 0;
    // A cluster of slivers around one point can lose one per round; the budget bounds the work
    // by a multiple of the mesh, not the number of rounds.
    std::size_t budget = 64 * mesh_.faces.size() + 4096;
    std::vector<int> next;
    while (!work.empty() && budget > work.size()) {
      budget -= work.size();
      ++round_;
      touched_.clear();
      next.clear();
      for (int f : work) {
        const Decision d = look(f);
        if (d == Decision::Changed) ++total;
        if (d == Decision::Held) queue(f, next);
      }
      queue_reached(next);
      for (int f : next) queued_[f] = 0;
      std::sort(next.begin(), next.end());
      work.swap(next);
    }
    return total;
  }

 private:
  enum class Decision { Kept, Held, Changed };

  // The flat faces with a corner a change of this round touched (besides those held) go to the
  // next round: found by walking the touched vertices' fans or, where those hold more faces, from
  // the faces known flat and those changed since they were last judged (the same faces either way).
  void queue_reached(std::vector<int>& next) {
    if (touched_.size() * mean_fan_ <= flat_known_.size() + unjudged_.size()) {
      for (int v : touched_)
        for (const int* g = fans_.begin(v); g != fans_.end(v); ++g)
          if (!queued_[*g] && is_flat(*g)) queue(*g, next);
      return;
    }
    std::size_t kept = 0;
    for (int f : unjudged_) {
      if (flat_[f] != 0 || mesh_.faces[f][0] < 0) continue;  // judged since, or taken away
      if (!queued_[f] && reached(f)) {
        if (is_flat(f)) queue(f, next);
        continue;
      }
      unjudged_[kept++] = f;
    }
    unjudged_.resize(kept);
    kept = 0;
    for (int f : flat_known_) {
      if (flat_[f] != 1) continue;  // changed since
      if (!queued_[f] && reached(f)) queue(f, next);
      flat_known_[kept++] = f;
    }
    flat_known_.resize(kept);
  }
  bool reached(int fi) const {
    const Face& f = mesh_.faces[fi];
    return is_dirty(f[0]) || is_dirty(f[1]) || is_dirty(f[2]);
  }
  // Points never move, so a face is flat or not until its corners change (then set_face).
  bool is_flat(int fi) {
    // Known either way (a face taken away is never known: set_face forgets it).
    if (flat_[fi] != 0) return flat_[fi] > 0;
    const Face& f = mesh_.faces[fi];
    if (f[0] < 0) return false;
    {
      const Vec3 &a = mesh_.vertices[f[0]], &b = mesh_.vertices[f[1]], &c = mesh_.vertices[f[2]];
      flat_[fi] = flat(normal(a, b, c), a, b, c, l2_) ? 1 : -1;
    }
    if (flat_[fi] > 0) flat_known_.push_back(fi);
    return flat_[fi] > 0;
  }
  // A face's corners change: what was known of it and of the edges at its corners is forgotten.
  void set_face(int fi, const Face& f) {
    forget_corners(fi);
    mesh_.faces[fi] = f;
    forget_corners(fi);
    forget_flat(fi);
  }
  void forget_flat(int fi) {
    flat_[fi] = 0;
    unjudged_.push_back(fi);
  }
  void forget_corners(int fi) {
    for (std::int64_t v : mesh_.faces[fi])
      if (v >= 0) edges_[v] = UNKNOWN;
  }
  void queue(int f, std::vector<int>& list) {
    if (queued_[f]) return;
    queued_[f] = 1;
    list.push_back(f);
  }
  bool is_dirty(std::int64_t v) const { return dirty_[v] == round_; }
  void touch(int v) {
    if (dirty_[v] == round_) return;
    dirty_[v] = round_;
    touched_.push_back(v);
  }
  // A vertex, its out-neighbours (every neighbour where the surface is closed around it).
  void touch_ring(int v) {
    touch(v);
    for (const int* g = fans_.begin(v); g != fans_.end(v); ++g) touch(static_cast<int>(next_of(*g, v)));
  }
  bool holds(int fi, std::int64_t v) const {
    const Face& f = mesh_.faces[fi];
    return f[0] == v || f[1] == v || f[2] == v;
  }
  // The corner after `v`, a corner of the face.
  std::int64_t next_of(int fi, std::int64_t v) const {
    const Face& f = mesh_.faces[fi];
    return f[0] == v ? f[1] : f[1] == v ? f[2] : f[0];
  }
  void neighbours(int v, std::vector<std::int64_t>& out) const {
    out.clear();
    for (const int* g = fans_.begin(v); g != fans_.end(v); ++g) out.push_back(next_of(*g, v));
    std::sort(out.begin(), out.end());
  }
  // The smaller fan of two vertices (a hub of a fan of many faces is not scanned for each edge).
  std::int64_t lesser(std::int64_t a, std::int64_t b) const {
    return fans_.end(static_cast<int>(a)) - fans_.begin(static_cast<int>(a)) <= fans_.end(static_cast<int>(b)) - fans_.begin(static_cast<int>(b)) ? a : b;
  }
  // How many out-neighbours u and w share (each fan around a manifold vertex lists each once):
  // those of the smaller fan marked, those of the other counted, no sort.
  int common_neighbours(std::int64_t u, std::int64_t w) {
    if (seen_.empty()) {
      seen_ = borrow_vector<int>();
      seen_.assign(mesh_.vertices.size(), 0);
    }
    ++stamp_;
    const std::int64_t a = lesser(u, w), b = a == u ? w : u;
    for (const int* g = fans_.begin(static_cast<int>(a)); g != fans_.end(static_cast<int>(a)); ++g) seen_[next_of(*g, a)] = stamp_;
    int count = 0;
    for (const int* g = fans_.begin(static_cast<int>(b)); g != fans_.end(static_cast<int>(b)); ++g) count += seen_[next_of(*g, b)] == stamp_;
    return count;
  }
  // Whether some face runs from u to w (w is an out-neighbour of u), from the smaller fan.
  bool linked(std::int64_t u, std::int64_t w) const {
    const int x = static_cast<int>(lesser(u, w));
    for (const int* g = fans_.begin(x); g != fans_.end(x); ++g)
      if (holds(*g, u) && holds(*g, w) && next_of(*g, u) == w) return true;
    return false;
  }
  // The face other than `fi` holding the edge w -> u, or -1 (an open edge).
  int twin(int fi, std::int64_t u, std::int64_t w) const {
    const int x = static_cast<int>(lesser(u, w));
    for (const int* g = fans_.begin(x); g != fans_.end(x); ++g)
      if (*g != fi && holds(*g, w) && holds(*g, u) && next_of(*g, w) == u) return *g;
    return -1;
  }
  // How the edges at `v` stand, from its fan alone: each edge at v has at most one face each way
  // exactly when the corners after v in its faces all differ, and so do those before it.
  enum Edges : signed char { UNKNOWN = 0, SINGLE = 1, SHARED = 2, REPEATS = 3 };  // REPEATS: a face at v has a corner twice
  Edges edges_at(std::int64_t v) {
    if (edges_[v] != UNKNOWN) return static_cast<Edges>(edges_[v]);
    const int vi = static_cast<int>(v);
    const std::size_t n = static_cast<std::size_t>(fans_.size(vi));
    constexpr std::size_t SMALL = 16;
    std::int64_t small[2][SMALL];
    std::int64_t *after = small[0], *before = small[1];
    if (n > SMALL) {
      after_.resize(n);
      before_.resize(n);
      after = after_.data();
      before = before_.data();
    }
    bool repeats = false;
    std::size_t i = 0;
    for (const int* g = fans_.begin(vi); g != fans_.end(vi); ++g, ++i) {
      const std::int64_t w = next_of(*g, v), u = next_of(*g, w);
      repeats |= (w == v) | (u == v) | (w == u);
      after[i] = w;
      before[i] = u;
    }
    bool twice = false;
    if (repeats) {
    } else if (n <= SMALL) {
      // Every pair compared: cheaper than sorting a fan this small.
      for (std::size_t j = 1; j < n; ++j)
        for (std::size_t k = 0; k < j; ++k) twice |= (after[j] == after[k]) | (before[j] == before[k]);
    } else {
      std::sort(after, after + n);
      std::sort(before, before + n);
      twice = std::adjacent_find(after, after + n) != after + n || std::adjacent_find(before, before + n) != before + n;
    }
    const Edges e = repeats ? REPEATS : twice ? SHARED : SINGLE;
    edges_[v] = e;
    return e;
  }
  // At most one face each way along the edge a -> b of a face. Where no face at a (or at b) has a
  // corner twice and every edge there is single, so is this one (the faces holding both are among
  // them); otherwise the faces holding both are counted.
  bool single_edge(std::int64_t a, std::int64_t b) {
    // What is known first; of two ends not known, the far one (its next edge in the fan around
    // the vertex being judged starts there, so about every other end is looked at).
    if (edges_[a] == SINGLE || edges_[b] == SINGLE) return true;
    if (edges_[b] == UNKNOWN && edges_at(b) == SINGLE) return true;
    if (edges_[a] == UNKNOWN && edges_at(a) == SINGLE) return true;
    int same = 0, other = 0;
    const int x = static_cast<int>(lesser(a, b));
    for (const int* e = fans_.begin(x); e != fans_.end(x); ++e) {
      if (!holds(*e, a) || !holds(*e, b)) continue;
      if (next_of(*e, a) == b) ++same;
      else ++other;
    }
    return same == 1 && other <= 1;
  }
  // Every edge of every face at `v` has at most one face each way, the other way at most one: the
  // closed surface (or an open edge) the changes need. Changes keep this, so it is found once.
  bool manifold_at(std::int64_t v) {
    if (state_[v]) return state_[v] > 0;
    const Edges own = edges_at(v);
    bool ok = own != SHARED;
    // The edge of each face across from v (every edge of every face where a face at v has a
    // corner twice).
    for (const int* g = fans_.begin(static_cast<int>(v)); ok && g != fans_.end(static_cast<int>(v)); ++g)
      for (int k = 0; ok && k < 3; ++k) {
        const std::int64_t a = mesh_.faces[*g][k], b = mesh_.faces[*g][(k + 1) % 3];
        if (own == SINGLE && (a == v || b == v)) continue;
        ok = single_edge(a, b);
      }
    state_[v] = ok ? 1 : -1;
    return ok;
  }
  void mark(int f) {
    if (flags_) (*flags_)[f] = changed_;
  }

  Decision look(int fi) {
    const Face t = mesh_.faces[fi];
    if (t[0] < 0) return Decision::Kept;
    if (is_dirty(t[0]) || is_dirty(t[1]) || is_dirty(t[2])) return Decision::Held;
    const Vec3 &a = mesh_.vertices[t[0]], &b = mesh_.vertices[t[1]], &c = mesh_.vertices[t[2]];
    const double s[3] = {dist2(a, b), dist2(b, c), dist2(c, a)};
    const int lo = static_cast<int>(std::min_element(s, s + 3) - s), hi = static_cast<int>(std::max_element(s, s + 3) - s);
    const Vec3 n = normal(a, b, c);
    // height^2 = (2 area)^2 / longest^2
    if (dot(n, n) > l2_ * s[hi]) return Decision::Kept;
    if (!manifold_at(t[0]) || !manifold_at(t[1]) || !manifold_at(t[2])) return Decision::Kept;
    if (s[lo] <= l2_) {
      const std::int64_t u = t[lo], w = t[(lo + 1) % 3], o1 = t[(lo + 2) % 3];
      const int g = twin(fi, u, w);
      if (g < 0) return Decision::Kept;
      const std::int64_t o2 = next_of(g, u);
      if (o1 == o2) return Decision::Kept;
      if (is_dirty(o1) || is_dirty(o2)) return Decision::Held;
      if (common_neighbours(u, w) != 2) return Decision::Kept;
      touch_ring(static_cast<int>(u));
      touch_ring(static_cast<int>(w));
      drop_pair_and_merge(fi, g, u, w);
      return Decision::Changed;
    }
    const std::int64_t p = t[hi], q = t[(hi + 1) % 3], r = t[(hi + 2) % 3];
    const int g = twin(fi, p, q);
    if (g < 0) return Decision::Kept;
    const std::int64_t d = next_of(g, p);
    if (r == d) return Decision::Kept;
    if (is_dirty(d)) return Decision::Held;
    if (linked(r, d)) return Decision::Kept;
    // New faces (p, d, r) and (d, q, r) must face the way the pair did and neither be flat
    // (so every flip takes one flat face away and the rounds end).
    const Vec3 &pp = mesh_.vertices[p], &pq = mesh_.vertices[q], &pr = mesh_.vertices[r], &pd = mesh_.vertices[d];
    const Vec3 ref = normal(pq, pp, pd);
    const Vec3 n1 = normal(pp, pd, pr), n2 = normal(pd, pq, pr);
    if (dot(n1, ref) <= 0 || dot(n2, ref) <= 0 || flat(n1, pp, pd, pr, l2_) || flat(n2, pd, pq, pr, l2_)) {
      // Two slivers back to back whose far corners lie within the length of each other (one
      // point of the exact configuration placed twice by rounding): no flip helps, the pair goes
      // and the two corners become one.
      if (dist2(pr, pd) <= l2_ && flat(ref, pq, pp, pd, l2_)) return merge_apexes(fi, g, p, q, r, d);
      return Decision::Kept;
    }
    touch_ring(static_cast<int>(p));
    touch_ring(static_cast<int>(q));
    touch_ring(static_cast<int>(r));
    touch(static_cast<int>(d));
    set_face(fi, Face{p, d, r});
    set_face(g, Face{d, q, r});
    fans_.remove(static_cast<int>(q), fi);
    fans_.add(static_cast<int>(d), fi);
    fans_.remove(static_cast<int>(p), g);
    fans_.add(static_cast<int>(r), g);
    mark(fi);
    mark(g);
    return Decision::Changed;
  }

  // Removes the faces fi = (p, q, r) and g = (q, p, d) and moves d's faces to r; where r and d
  // share neighbours besides p and q this would pinch the surface, and nothing changes.
  Decision merge_apexes(int fi, int g, std::int64_t p, std::int64_t q, std::int64_t r, std::int64_t d) {
    if (!manifold_at(d)) return Decision::Kept;
    neighbours(static_cast<int>(r), nu_);
    neighbours(static_cast<int>(d), nw_);
    common_.clear();
    std::set_intersection(nu_.begin(), nu_.end(), nw_.begin(), nw_.end(), std::back_inserter(common_));
    if (common_.size() != 2 || !std::binary_search(common_.begin(), common_.end(), p) || !std::binary_search(common_.begin(), common_.end(), q))
      return Decision::Kept;
    for (std::int64_t v : {p, q, r, d}) touch_ring(static_cast<int>(v));
    drop_pair_and_merge(fi, g, r, d);
    return Decision::Changed;
  }

  // Faces fi and g go, and the faces of `gone` move to `keep`.
  void drop_pair_and_merge(int fi, int g, std::int64_t keep, std::int64_t gone) {
    for (int dead : {fi, g}) {
      for (std::int64_t v : mesh_.faces[dead]) fans_.remove(static_cast<int>(v), dead);
      set_face(dead, Face{-1, -1, -1});
    }
    moved_.assign(fans_.begin(static_cast<int>(gone)), fans_.end(static_cast<int>(gone)));
    for (int e : moved_) {
      forget_corners(e);
      for (std::int64_t& v : mesh_.faces[e])
        if (v == gone) v = keep;
      forget_flat(e);
      fans_.add(static_cast<int>(keep), e);
      mark(e);
    }
    edges_[keep] = UNKNOWN;
    fans_.clear(static_cast<int>(gone));
  }

  Mesh& mesh_;
  const double l2_;
  std::vector<char>* flags_;
  const char changed_;
  Fans fans_;
  std::vector<int> dirty_;  // the round that last touched the vertex
  std::vector<signed char> state_;  // 1: manifold around the vertex, -1: not, 0: not yet known
  std::vector<signed char> edges_;  // Edges per vertex, UNKNOWN once a face at it changed
  std::vector<char> queued_;
  std::vector<signed char> flat_;  // per face: 1 flat, -1 not, 0 not known since it changed
  std::vector<int> touched_;
  std::size_t mean_fan_ = 1;  // faces at a vertex on average, for guessing the cost of walking fans
  std::vector<int> flat_known_;    // every face with flat_ 1 (and some that no longer have it)
  std::vector<int> unjudged_;      // every face with flat_ 0 (and some judged since)
  std::vector<int> moved_;
  std::vector<std::int64_t> after_, before_;
  std::vector<std::int64_t> nu_, nw_, common_;
  std::vector<int> seen_;  // per vertex: the last count of common neighbours that marked it
  int stamp_ = 0;
  int round_ = 0;
};

}  // namespace

std::size_t collapse_degenerate(Mesh& mesh, double length, std::vector<char>* flags, char changed) {
  // Most meshes have no flat face: nothing is built for them.
  std::vector<int> work;
  const double l2 = length * length;
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const Face& f = mesh.faces[i];
    const Vec3 &a = mesh.vertices[f[0]], &b = mesh.vertices[f[1]], &c = mesh.vertices[f[2]];
    if (flat(normal(a, b, c), a, b, c, l2)) work.push_back(static_cast<int>(i));
  }
  if (work.empty()) return 0;
  const std::size_t total = Collapser(mesh, length, flags, changed).run(std::move(work));
  if (total) {
    // Deleted faces dropped, then vertices no face uses, keeping order (the others numbered in
    // the order the faces first use them), in place: one pass over the faces numbers the
    // corners and lists the vertices in their new order, then the positions follow.
    const std::size_t nv = mesh.vertices.size();
    Scratch<int> remap_storage, order_storage;
    std::vector<int>& remap = *remap_storage;
    std::vector<int>& order = *order_storage;  // old index by new one
    remap.assign(nv, -1);
    order.resize(nv + 1);
    int used = 0;
    std::size_t kept = 0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
      if (mesh.faces[f][0] < 0) continue;
      if (flags) (*flags)[kept] = (*flags)[f];
      Face& out = mesh.faces[kept++];
      out = mesh.faces[f];
      // Without a branch on the vertex: it is listed at the next free place either way and
      // only stays listed when it is new.
      for (std::int64_t& v : out) {
        const int was = remap[v];
        const bool fresh = was < 0;
        const int now = fresh ? used : was;
        order[used] = static_cast<int>(v);
        remap[v] = now;
        v = now;
        used += fresh;
      }
    }
    mesh.faces.resize(kept);
    if (flags) flags->resize(kept);
    Scratch<Vec3> old_storage;
    std::vector<Vec3>& old = *old_storage;
    old.assign(mesh.vertices.begin(), mesh.vertices.end());
    mesh.vertices.resize(static_cast<std::size_t>(used));
    for (int i = 0; i < used; ++i) mesh.vertices[i] = old[order[i]];
  }
  return total;
}

}  // namespace wexbay::kernel
