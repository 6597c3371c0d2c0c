// The validity check's test of all faces around one vertex at once, in place of a pair test for
// each two of them.
//
// Why it holds. Let faces f_1 .. f_k, each (v, a_i, b_i) as wound, be all the faces on vertex v,
// forming one cycle by index (b_i is a_{i+1}, and a_{k+1} is a_1). Project along a direction d
// onto a plane across it. Suppose every face projects to a triangle of positive orientation, and
// the directions from v' to a_1', .., a_k' turn once around v', no more. Each projected face
// then fills the angle at v' from a_i' to a_{i+1}' (less than a half turn), and these angles
// follow one another without overlap, so that two of them share only v' or, for neighbours in
// the cycle, the ray through their shared edge. The projection is one-to-one on each face (its
// image is not flat), so two faces not next to each other meet at most in v, and neighbours at
// most in the preimage of their shared edge's image, which is that edge. Both lie in the hull
// of the positions they share: no two faces of the fan cross, whatever their corners' other
// coincidences. Any direction d will do; the sum of the faces' normals is tried. With every step
// less than a half turn, the turn is counted exactly by how often the spokes pass one direction
// r (from just clockwise of it to just anticlockwise), where no spoke lies along r.
//
// Signs are taken only where the doubles certify them (Shewchuk's first filter on the
// determinant d . (x × y)); where a sign is unsure, or the faces do not make one cycle, the
// vertex is not settled and its pairs go to the pair test as before.
#include <algorithm>
#include <cmath>

#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/kernel/scratch.hpp"
#include "engine/geometry/solid_check_parts.hpp"

namespace wexbay::solid_detail {
namespace {

namespace pred = kernel::pred;

// How many times the directions from p to the corners `spokes` (k of them, in order around,
// each step less than a half turn by the caller's test) pass the direction r, seen along d:
// the number of steps from a spoke clockwise of r (within a half turn) to one anticlockwise of
// it. -1 when some spoke's side of r is unsure.
int passes_of(const Mesh& m, const Vec3& p, const std::int64_t* spokes, std::size_t k, const Vec3& d, const Vec3& r) {
  // det[u, d, r] = d . (r x u): positive where u lies anticlockwise of r, within a half turn.
  const pred::Minors dr = pred::minors(d, r);
  int first = 0, prev = 0, passes = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const int s = pred::certain_sign(pred::difference(m.vertices[static_cast<std::size_t>(spokes[i])], p), dr);
    if (s == 0) return -1;
    if (i == 0)
      first = s;
    else
      passes += prev < 0 && s > 0;
    prev = s;
  }
  return passes + (prev < 0 && first > 0);
}

// The unit vector along x, or zero.
Vec3 unit(const Vec3& x) {
  const double len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  if (!(len > 0) || !std::isfinite(len)) return {0, 0, 0};
  return {x[0] / len, x[1] / len, x[2] / len};
}

using Corner = FanCorner;

bool fan_settled(const Mesh& m, std::vector<pred::Minors>& planes, std::int64_t v, const FanEntry* faces, std::size_t k,
                 std::vector<Corner>& fan) {
  if (k < 3) return false;
  fan.resize(k);
  for (std::size_t i = 0; i < k; ++i) {
    const FanEntry& e = faces[i];
    const std::int64_t a = e.a, b = e.b;
    if (a == v || b == v || a == b) return false;
    fan[i] = {a, b, static_cast<int>(e.at)};
  }
  // One cycle by index, put in order: each face followed by one starting where it ends, back at
  // the first after all k. (A corner met twice would make the directions below turn more than
  // once.) Small fans by a search, large ones by a sorted copy.
  if (k <= 32) {
    for (std::size_t i = 1; i < k; ++i) {
      const std::int64_t next = fan[i - 1].b;
      std::size_t j = i;
      while (j < k && fan[j].a != next) ++j;
      if (j == k) return false;
      std::swap(fan[i], fan[j]);
    }
  } else {
    std::vector<Corner> by_a(fan);
    std::sort(by_a.begin(), by_a.end(), [](const Corner& x, const Corner& y) { return x.a < y.a; });
    for (std::size_t i = 1; i < k; ++i)
      if (by_a[i].a == by_a[i - 1].a) return false;
    for (std::size_t i = 1; i < k; ++i) {
      const std::int64_t next = fan[i - 1].b;
      const auto it = std::lower_bound(by_a.begin(), by_a.end(), next, [](const Corner& x, std::int64_t a) { return x.a < a; });
      if (it == by_a.end() || it->a != next || it->a == fan[0].a) return false;
      fan[i] = *it;
    }
  }
  if (fan[k - 1].b != fan[0].a) return false;
  const auto at = [&](std::int64_t i) -> const Vec3& { return m.vertices[static_cast<std::size_t>(i)]; };
  // Along the sum of the faces' normals, weighted by area. A face's normal and orientation do not
  // depend on the corner it is taken from.
  planes.resize(k);
  Vec3 d{0, 0, 0};
  for (std::size_t i = 0; i < k; ++i) {
    // The face's corners in its own order, from the first.
    std::int64_t f[3];
    f[fan[i].at] = v;
    f[(fan[i].at + 1) % 3] = fan[i].a;
    f[(fan[i].at + 2) % 3] = fan[i].b;
    const Vec3& a = at(f[0]);
    planes[i] = pred::minors(pred::difference(at(f[1]), a), pred::difference(at(f[2]), a));
    for (int j = 0; j < 3; ++j) d[j] += planes[i].m[j];
  }
  if (!std::isfinite(d[0] + d[1] + d[2])) return false;
  for (const pred::Minors& n : planes)
    if (pred::certain_sign(d, n) != 1) return false;
  // Turning once: the spokes pass a direction r once. r is taken inside a sector (any r would
  // do, but one near a spoke could leave its side unsure); failing that, inside the next one.
  const Vec3& p = at(v);
  std::int64_t spokes[32];
  std::vector<std::int64_t> many;
  std::int64_t* s = spokes;
  if (k > 32) {
    many.resize(k);
    s = many.data();
  }
  for (std::size_t i = 0; i < k; ++i) s[i] = fan[i].a;
  for (std::size_t t = 0; t < std::min<std::size_t>(k, 3); ++t) {
    const Vec3 x = unit(pred::difference(at(fan[t].a), p)), y = unit(pred::difference(at(fan[t].b), p));
    const int passes = passes_of(m, p, s, k, d, {x[0] + y[0], x[1] + y[1], x[2] + y[2]});
    if (passes >= 0) return passes == 1;
  }
  return false;
}

}  // namespace

FanCache::FanCache(const Mesh& m, const std::vector<std::int64_t>* listed) : m_(m), listed_(listed) {}

FanCache::~FanCache() { kernel::hand_back_all(state_, start_, items_); }

void FanCache::build() {
  built_ = true;
  const std::size_t nv = m_.vertices.size();
  // Tables from the thread's shelf, as the grid's: fresh pages cost more than filling them.
  state_ = kernel::borrow_vector<char>();
  start_ = kernel::borrow_vector<std::uint32_t>();
  items_ = kernel::borrow_vector<FanEntry>();
  // 0 not yet judged, 2 never to be (a vertex of no listed face, or a mesh too large for the
  // 32-bit vertex ids and counts below).
  state_.assign(nv, listed_ ? 2 : 0);
  if (m_.faces.size() >= (std::size_t{1} << 30) || nv >= (std::size_t{1} << 32)) {
    std::fill(state_.begin(), state_.end(), 2);
    return;
  }
  if (listed_)
    for (std::int64_t i : *listed_)
      for (std::int64_t v : m_.faces[static_cast<std::size_t>(i)]) state_[static_cast<std::size_t>(v)] = 0;
  // The faces on each vertex still to be judged, by a count and a fill.
  start_.assign(nv + 1, 0);
  for (const Face& f : m_.faces)
    for (std::int64_t v : f)
      if (v >= 0 && static_cast<std::size_t>(v) < nv && state_[static_cast<std::size_t>(v)] == 0) ++start_[static_cast<std::size_t>(v) + 1];
  for (std::size_t v = 0; v < nv; ++v) start_[v + 1] += start_[v];
  items_.resize(start_[nv]);
  kernel::Scratch<std::uint32_t> fill_store;
  std::vector<std::uint32_t>& fill = *fill_store;
  fill.assign(start_.begin(), start_.end() - 1);
  for (std::size_t i = 0; i < m_.faces.size(); ++i) {
    const Face& f = m_.faces[i];
    for (int c = 0; c < 3; ++c) {
      const std::int64_t v = f[c];
      if (v >= 0 && static_cast<std::size_t>(v) < nv && state_[static_cast<std::size_t>(v)] == 0)
        items_[fill[static_cast<std::size_t>(v)]++] = {static_cast<std::uint32_t>(f[(c + 1) % 3]), static_cast<std::uint32_t>(f[(c + 2) % 3]),
                                                      static_cast<std::uint32_t>(c)};
    }
  }
}

bool FanCache::settled(std::int64_t v) {
  if (!built_) build();
  char& s = state_[static_cast<std::size_t>(v)];
  if (s == 0) {
    const std::size_t k = start_[v + 1] - start_[v];
    s = fan_settled(m_, planes_, v, items_.data() + start_[v], k, fan_) ? 1 : 2;
  }
  return s == 1;
}

std::vector<char> settled_fans(const Mesh& m) {
  FanCache fans(m, nullptr);
  std::vector<char> out(m.vertices.size(), 0);
  for (std::size_t v = 0; v < out.size(); ++v) out[v] = fans.settled(static_cast<std::int64_t>(v));
  return out;
}

}  // namespace wexbay::solid_detail
