#include "engine/conformity/folds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>

#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/input_checks.hpp"

namespace wexbay::conformity {
namespace {

constexpr const char* MODULE = "conformity";
using FaceList = std::vector<Face>;
constexpr double INF = std::numeric_limits<double>::infinity();

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Vec3 divide(const Vec3& a, double d) { return {a[0] / d, a[1] / d, a[2] / d}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Unit normal of one face, zero when its cross product is not above 1e-13 (as face_normals).
Vec3 unit_normal(const std::vector<Vec3>& V, const Face& f) {
  return face_normals(Mesh{{V[f[0]], V[f[1]], V[f[2]]}, {{0, 1, 2}}})[0];
}

// Distance from p to the closest point of triangle (a, b, c), by its Voronoi regions; a
// triangle without area is measured as its three sides.
double point_triangle_distance(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  auto dist = [&](const Vec3& q) { return std::sqrt(dot(sub(p, q), sub(p, q))); };
  auto segment = [&](const Vec3& s0, const Vec3& s1) {
    const Vec3 d = sub(s1, s0);
    const double len2 = dot(d, d);
    const double t = len2 > 0 ? std::clamp(dot(sub(p, s0), d) / len2, 0.0, 1.0) : 0.0;
    return dist(add(s0, scale(d, t)));
  };
  const Vec3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return dist(a);
  const Vec3 bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return dist(b);
  const Vec3 cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return dist(c);
  const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
  const double denom = va + vb + vc;
  if (!(std::abs(denom) > 0)) return std::min({segment(a, b), segment(b, c), segment(c, a)});
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return segment(a, b);
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return segment(a, c);
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return segment(b, c);
  // Inside: the distance to the plane, which is exactly 0 for a point lying in an axis plane.
  const Vec3 n{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
  return std::abs(dot(ap, n)) / std::sqrt(dot(n, n));
}

// Corners, centroids and edge midpoints (each corner with the previous one) of the triangles.
std::vector<Vec3> samples(const std::vector<Vec3>& V, const std::vector<Face>& triangles) {
  std::vector<Vec3> out;
  out.reserve(triangles.size() * 7);
  for (const Face& t : triangles)
    for (int k = 0; k < 3; ++k) out.push_back(V[t[k]]);
  for (const Face& t : triangles) out.push_back(divide(add(add(V[t[0]], V[t[1]]), V[t[2]]), 3.0));
  for (const Face& t : triangles)
    for (int k = 0; k < 3; ++k) out.push_back(divide(add(V[t[k]], V[t[(k + 2) % 3]]), 2.0));
  return out;
}

// Faces of one face list binned in a uniform grid, to find the faces within a distance of a point.
// A move beyond the limit rejects a change whatever its exact size, so only faces within the
// limit need measuring.
class FaceGrid {
public:
  FaceGrid(const std::vector<Vec3>& V, const FaceList& F) : V_(V), F_(F) {
    if (F.empty()) return;
    lo_ = hi_ = V[F[0][0]];
    double extent = 0.0;
    for (const Face& f : F)
      for (int k = 0; k < 3; ++k) {
        double fmin = std::min({V[f[0]][k], V[f[1]][k], V[f[2]][k]});
        double fmax = std::max({V[f[0]][k], V[f[1]][k], V[f[2]][k]});
        lo_[k] = std::min(lo_[k], fmin);
        hi_[k] = std::max(hi_[k], fmax);
        extent += fmax - fmin;
      }
    // Cells about the size of an average face, at most 64 a side, so that one large face
    // never fills too many cells.
    cell_ = extent / (3.0 * static_cast<double>(F.size()));
    for (int k = 0; k < 3; ++k) cell_ = std::max(cell_, (hi_[k] - lo_[k]) / 64.0);
    if (!(cell_ > 0)) cell_ = 1.0;
    for (std::size_t f = 0; f < F.size(); ++f) {
      std::array<std::int64_t, 6> r = range_of_face(F[f]);
      for (auto i = r[0]; i <= r[3]; ++i)
        for (auto j = r[1]; j <= r[4]; ++j)
          for (auto k = r[2]; k <= r[5]; ++k) cells_[key(i, j, k)].push_back(static_cast<std::int64_t>(f));
    }
  }

  // Smallest distance from p to a face of the list that `skip` does not exclude, among the faces
  // within `limit`; infinite when there is none.
  template <class Skip>
  double distance(const Vec3& p, double limit, const Skip& skip) const {
    double best = INF;
    if (F_.empty()) return best;
    std::array<std::int64_t, 6> r;
    for (int k = 0; k < 3; ++k) {
      r[k] = index(std::max(p[k] - limit, lo_[k]), k);
      r[k + 3] = index(std::min(p[k] + limit, hi_[k]), k);
      if (!(p[k] + limit >= lo_[k] && p[k] - limit <= hi_[k])) return best;
    }
    for (auto i = r[0]; i <= r[3]; ++i)
      for (auto j = r[1]; j <= r[4]; ++j)
        for (auto k = r[2]; k <= r[5]; ++k) {
          auto it = cells_.find(key(i, j, k));
          if (it == cells_.end()) continue;
          for (auto f : it->second) {
            if (skip(f)) continue;
            const Face& t = F_[f];
            best = std::min(best, point_triangle_distance(p, V_[t[0]], V_[t[1]], V_[t[2]]));
          }
        }
    return best;
  }

private:
  std::int64_t index(double x, int k) const {
    return static_cast<std::int64_t>(std::floor((x - lo_[k]) / cell_));
  }
  std::array<std::int64_t, 6> range_of_face(const Face& f) const {
    std::array<std::int64_t, 6> r;
    for (int k = 0; k < 3; ++k) {
      r[k] = index(std::min({V_[f[0]][k], V_[f[1]][k], V_[f[2]][k]}), k);
      r[k + 3] = index(std::max({V_[f[0]][k], V_[f[1]][k], V_[f[2]][k]}), k);
    }
    return r;
  }
  static std::uint64_t key(std::int64_t i, std::int64_t j, std::int64_t k) {
    return (static_cast<std::uint64_t>(i) << 42) ^ (static_cast<std::uint64_t>(j) << 21) ^ static_cast<std::uint64_t>(k);
  }

  const std::vector<Vec3>& V_;
  const FaceList& F_;
  Vec3 lo_{}, hi_{};
  double cell_ = 1.0;
  std::unordered_map<std::uint64_t, std::vector<std::int64_t>> cells_;
};

// A change: the faces of F it replaces (ascending) and the faces that take their place. The full
// face list is built only for the change that is finally applied.
struct Change {
  std::vector<std::int64_t> old_faces;
  // Every face of F that the change takes out, ascending: the old faces and, for a collapse, the
  // faces that already repeat a corner, which a collapse drops wherever they are.
  std::vector<std::int64_t> removed;
  std::vector<Face> new_faces;
  bool flip = false;
  std::int64_t A = -1, B = -1;      // flip: faces rewritten in place
  std::int64_t tip = -1, keep = -1;  // collapse: tip becomes keep
};

// Everything a pass needs to judge a change by looking only at the faces it touches.
class PassState {
public:
  PassState(const std::vector<Vec3>& V, const FaceList& F) : V_(V), F_(F), uses_(edge_uses(F)), grid_(V, F) {
    const std::size_t edges = uses_.count.size();
    forward_.assign(edges, 0);
    backward_.assign(edges, 0);
    first_.assign(edges + 1, 0);
    for (std::size_t f = 0; f < F.size(); ++f)
      for (int s = 0; s < 3; ++s) {
        const auto e = uses_.edges[f][s];
        (F[f][s] < F[f][(s + 1) % 3] ? forward_ : backward_)[e]++;
        ++first_[e + 1];
      }
    for (std::size_t e = 0; e < edges; ++e) first_[e + 1] += first_[e];
    on_edge_.resize(first_.back());
    std::vector<std::int64_t> fill(first_.begin(), first_.end() - 1);
    for (std::size_t f = 0; f < F.size(); ++f)
      for (int s = 0; s < 3; ++s) on_edge_[fill[uses_.edges[f][s]]++] = static_cast<std::int64_t>(f);
    for (std::size_t e = 0; e < edges; ++e) bad_ += !(forward_[e] == 1 && backward_[e] == 1);
    normals_ = face_normals(Mesh{V, F});
    const FaceAdjacency adjacency = face_adjacency(F);
    for (std::size_t i = 0; i < adjacency.pairs.size(); ++i)
      if (dot(normals_[adjacency.pairs[i][0]], normals_[adjacency.pairs[i][1]]) < FOLD) fold_pairs_.push_back(i);
    adjacency_ = adjacency;
  }

  const FaceAdjacency& adjacency() const { return adjacency_; }
  const std::vector<std::size_t>& folds() const { return fold_pairs_; }

  // Folds left after the change, or nothing when the change leaves an edge not used by exactly
  // two opposite face sides.
  std::optional<std::int64_t> folds_after(const Change& c) const {
    struct Touched {
      std::int64_t forward = 0, backward = 0;
      std::vector<std::pair<std::int64_t, Vec3>> new_sides;  // (new face number, its normal)
    };
    std::unordered_map<std::uint64_t, Touched> touched;
    auto visit = [&](const Face& t, int sign, std::int64_t new_face, const Vec3& normal) {
      for (int s = 0; s < 3; ++s) {
        const std::int64_t a = t[s], b = t[(s + 1) % 3];
        Touched& e = touched[edge_key(std::min(a, b), std::max(a, b))];
        (a < b ? e.forward : e.backward) += sign;
        if (sign > 0) e.new_sides.emplace_back(new_face, normal);
      }
    };
    for (auto f : c.removed) visit(F_[f], -1, -1, {});
    for (std::size_t n = 0; n < c.new_faces.size(); ++n)
      visit(c.new_faces[n], +1, static_cast<std::int64_t>(n), unit_normal(V_, c.new_faces[n]));

    std::int64_t bad_touched = 0, folds = static_cast<std::int64_t>(fold_pairs_.size());
    for (const auto& [k, t] : touched) {
      const auto e = find_edge(k);
      std::int64_t forward = t.forward, backward = t.backward;
      std::vector<std::pair<std::int64_t, Vec3>> sides;  // faces on the edge after the change
      if (e >= 0) {
        forward += forward_[e];
        backward += backward_[e];
        bad_touched += !(forward_[e] == 1 && backward_[e] == 1);
        folds -= is_fold(old_sides(e));
        for (auto f : sides_of(e))
          if (!std::binary_search(c.removed.begin(), c.removed.end(), f)) sides.emplace_back(f, normals_[f]);
      }
      if (!((forward == 1 && backward == 1) || (forward == 0 && backward == 0))) return std::nullopt;
      // New faces are numbered after every face of F so that the two kinds never compare equal.
      for (const auto& [n, normal] : t.new_sides)
        sides.emplace_back(static_cast<std::int64_t>(F_.size()) + n, normal);
      folds += is_fold(sides);
    }
    if (bad_touched != bad_) return std::nullopt;
    return folds;
  }

  // The change's surface move, or infinity when it exceeds `limit`.
  double move(const Change& c, double limit) const {
    double worst = 0.0;
    for (const Vec3& p : samples(V_, c.new_faces)) {
      worst = std::max(worst, grid_.distance(p, limit, [](std::int64_t) { return false; }));
      if (worst > limit) return INF;
    }
    auto replaced = [&](std::int64_t f) { return std::binary_search(c.removed.begin(), c.removed.end(), f); };
    std::vector<Face> old_triangles;
    for (auto f : c.old_faces) old_triangles.push_back(F_[f]);
    for (const Vec3& p : samples(V_, old_triangles)) {
      double d = grid_.distance(p, limit, replaced);
      for (const Face& t : c.new_faces) d = std::min(d, point_triangle_distance(p, V_[t[0]], V_[t[1]], V_[t[2]]));
      worst = std::max(worst, d);
      if (worst > limit) return INF;
    }
    return worst;
  }

private:
  static std::uint64_t edge_key(std::int64_t a, std::int64_t b) {
    return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
  }
  std::int64_t find_edge(std::uint64_t k) const {
    const Edge e{static_cast<std::int64_t>(k >> 32), static_cast<std::int64_t>(k & 0xffffffffu)};
    auto it = std::lower_bound(uses_.unique.begin(), uses_.unique.end(), e);
    return it != uses_.unique.end() && *it == e ? it - uses_.unique.begin() : -1;
  }
  std::span<const std::int64_t> sides_of(std::int64_t e) const {
    return {on_edge_.data() + first_[e], on_edge_.data() + first_[e + 1]};
  }
  std::vector<std::pair<std::int64_t, Vec3>> old_sides(std::int64_t e) const {
    std::vector<std::pair<std::int64_t, Vec3>> out;
    for (auto f : sides_of(e)) out.emplace_back(f, normals_[f]);
    return out;
  }
  // An edge with exactly two sides of two different faces is an adjacency pair; it is a fold
  // when their normals point against each other.
  static int is_fold(const std::vector<std::pair<std::int64_t, Vec3>>& sides) {
    return sides.size() == 2 && sides[0].first != sides[1].first && dot(sides[0].second, sides[1].second) < FOLD;
  }

  const std::vector<Vec3>& V_;
  const FaceList& F_;
  EdgeUses uses_;
  FaceGrid grid_;
  std::vector<std::int64_t> forward_, backward_, first_, on_edge_;
  std::int64_t bad_ = 0;
  std::vector<Vec3> normals_;
  FaceAdjacency adjacency_;
  std::vector<std::size_t> fold_pairs_;
};

Change flip_change(std::int64_t A, std::int64_t B, std::int64_t u, std::int64_t v, std::int64_t pa, std::int64_t pb) {
  Change c;
  c.flip = true;
  c.A = A;
  c.B = B;
  c.old_faces = {std::min(A, B), std::max(A, B)};
  c.removed = c.old_faces;
  c.new_faces = {{pa, u, pb}, {v, pa, pb}};
  return c;
}

Change collapse_change(const FaceList& F, std::int64_t tip, std::int64_t keep) {
  Change c;
  c.tip = tip;
  c.keep = keep;
  for (std::size_t f = 0; f < F.size(); ++f) {
    Face t = F[f];
    if (t[0] != tip && t[1] != tip && t[2] != tip) {
      if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) c.removed.push_back(static_cast<std::int64_t>(f));
      continue;
    }
    c.old_faces.push_back(static_cast<std::int64_t>(f));
    c.removed.push_back(static_cast<std::int64_t>(f));
    for (auto& w : t)
      if (w == tip) w = keep;
    if (t[0] != t[1] && t[1] != t[2] && t[2] != t[0]) c.new_faces.push_back(t);
  }
  return c;
}

// Applies a change to F and to `origin`.
void apply(const Change& c, FaceList& F, std::vector<std::int64_t>& origin) {
  if (c.flip) {
    F[c.A] = c.new_faces[0];
    F[c.B] = c.new_faces[1];
    return;
  }
  FaceList G;
  std::vector<std::int64_t> kept_origin;
  for (std::size_t f = 0; f < F.size(); ++f) {
    Face t = F[f];
    for (auto& w : t)
      if (w == c.tip) w = c.keep;
    if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) continue;
    G.push_back(t);
    kept_origin.push_back(origin[f]);
  }
  F = std::move(G);
  origin = std::move(kept_origin);
}

}  // namespace

std::int64_t fold_count(const Mesh& mesh) {
  checks::mesh(mesh, MODULE);
  const auto adjacency = face_adjacency(mesh.faces);
  if (adjacency.pairs.empty()) return 0;
  const std::vector<Vec3> normals = face_normals(mesh);
  std::int64_t folds = 0;
  for (const auto& pair : adjacency.pairs) folds += dot(normals[pair[0]], normals[pair[1]]) < FOLD;
  return folds;
}

FoldsUndone folds_undone(const Mesh& mesh, double limit, int rounds) {
  const std::vector<Vec3>& V = mesh.vertices;
  checks::mesh(mesh, MODULE);
  // An infinite limit would send the face grid's cell indices past the integer range.
  checks::finite(limit, MODULE, "The fold repair's move limit");
  FaceList F = mesh.faces;
  FoldsUndone result;
  result.origin.resize(F.size());
  for (std::size_t f = 0; f < F.size(); ++f) result.origin[f] = static_cast<std::int64_t>(f);

  for (int pass = 0; pass < rounds; ++pass) {
    const PassState state(V, F);
    const auto start = static_cast<std::int64_t>(state.folds().size());
    if (start == 0) break;

    struct Best {
      Change change;
      std::int64_t left;
      double s;
    };
    std::optional<Best> best;
    for (auto e : state.folds()) {
      const auto& adjacency = state.adjacency();
      const std::int64_t A = adjacency.pairs[e][0], B = adjacency.pairs[e][1];
      std::int64_t u = adjacency.edges[e][0], v = adjacency.edges[e][1];
      const Face fa = F[A];
      auto position = [&](std::int64_t w) { return static_cast<int>(std::find(fa.begin(), fa.end(), w) - fa.begin()); };
      int k = position(u);
      if (fa[(k + 1) % 3] != v) {
        std::swap(u, v);
        k = position(u);
      }
      const std::int64_t pa = fa[(k + 2) % 3];
      std::int64_t pb = -1;
      for (auto w : F[B])
        if (w != u && w != v) {
          pb = w;
          break;
        }
      if (pb < 0) continue;

      std::vector<Change> tries{flip_change(A, B, u, v, pa, pb)};
      for (auto [tip, keep] : {std::pair{pb, u}, std::pair{pb, v}, std::pair{pa, u}, std::pair{pa, v}})
        tries.push_back(collapse_change(F, tip, keep));

      for (auto& c : tries) {
        const auto left = state.folds_after(c);
        if (!left || *left >= start) continue;
        const double s = state.move(c, limit);
        if (!(s <= limit)) continue;
        if (!best || std::tie(*left, s) < std::tie(best->left, best->s)) best = Best{std::move(c), *left, s};
      }
      if (best && best->s == 0.0) break;
    }
    if (!best) break;

    result.undone += start - best->left;
    result.worst = std::max(result.worst, best->s);
    apply(best->change, F, result.origin);
  }

  result.out = remove_unreferenced_vertices(Mesh{V, F});
  result.left = fold_count(result.out);
  return result;
}

}  // namespace wexbay::conformity
