#include "engine/conformity/collapses.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <tuple>
#include <unordered_map>

#include "engine/base/errors.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/input_checks.hpp"

namespace wexbay::conformity {
namespace {

constexpr int MAX_PASSES = 10;
constexpr const char* MODULE = "conformity";

void check_pinned(const Mesh& mesh, const std::vector<bool>& pinned) {
  checks::mesh(mesh, MODULE);
  if (pinned.size() != mesh.vertices.size())
    throw IndexError(MODULE, "The pinned flags must hold one value per vertex of the mesh.");
}

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void erase_value(std::vector<std::int64_t>& list, std::int64_t value) {
  auto it = std::find(list.begin(), list.end(), value);
  if (it != list.end()) list.erase(it);
}

struct ShortEdge {
  double length;
  std::int64_t a, b;
};

class Collapser {
public:
  Collapser(const Mesh& mesh, const std::vector<bool>& pinned, double distance)
      : V_(mesh.vertices), F_(mesh.faces), pinned_(pinned), distance_(distance),
        alive_(mesh.faces.size(), 1), first_(mesh.vertices.size() + 1, 0) {
    // Faces around each vertex as one flat table; vertices whose faces change get their own
    // list in `changed_`, so only the few vertices near short edges cost an allocation.
    for (const Face& f : F_)
      for (auto v : f) ++first_[v + 1];
    for (std::size_t v = 0; v < V_.size(); ++v) first_[v + 1] += first_[v];
    table_.resize(first_.back());
    std::vector<std::int64_t> fill(first_.begin(), first_.end() - 1);
    for (std::size_t f = 0; f < F_.size(); ++f)
      for (auto v : F_[f]) table_[fill[v]++] = static_cast<std::int64_t>(f);
  }

  std::int64_t run() {
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
      std::vector<ShortEdge> edges = short_edges();
      std::int64_t changed = 0;
      for (const auto& e : edges)
        if (try_collapse(e.a, e.b)) ++changed;
      collapsed_ += changed;
      if (changed == 0) break;
    }
    return collapsed_;
  }

  Mesh result() const {
    // Rebuild from the alive faces without merging, then drop vertices no face uses.
    std::vector<std::int64_t> remap(V_.size(), -1);
    Mesh out;
    for (std::size_t f = 0; f < F_.size(); ++f)
      if (alive_[f])
        for (auto v : F_[f]) remap[v] = 0;
    for (std::size_t v = 0; v < V_.size(); ++v)
      if (remap[v] == 0) {
        remap[v] = static_cast<std::int64_t>(out.vertices.size());
        out.vertices.push_back(V_[v]);
      }
    for (std::size_t f = 0; f < F_.size(); ++f)
      if (alive_[f]) out.faces.push_back({remap[F_[f][0]], remap[F_[f][1]], remap[F_[f][2]]});
    return out;
  }

private:
  // Distinct edges of the alive faces shorter than the distance, shortest first (ties in edge
  // order). Only short sides are gathered, so the cost is one length per side plus a small sort.
  // The alive faces that use v.
  std::span<const std::int64_t> around(std::int64_t v) const {
    auto it = changed_.find(v);
    if (it != changed_.end()) return it->second;
    return {table_.data() + first_[v], table_.data() + first_[v + 1]};
  }

  std::vector<std::int64_t>& own(std::int64_t v) {
    auto [it, inserted] = changed_.try_emplace(v);
    if (inserted) it->second.assign(table_.begin() + first_[v], table_.begin() + first_[v + 1]);
    return it->second;
  }

  std::vector<ShortEdge> short_edges() const {
    std::vector<ShortEdge> found;
    if (!(distance_ > 0.0)) return found;
    for (std::size_t f = 0; f < F_.size(); ++f) {
      if (!alive_[f]) continue;
      for (int s = 0; s < 3; ++s) {
        std::int64_t a = F_[f][s], b = F_[f][(s + 1) % 3];
        if (a > b) std::swap(a, b);
        Vec3 d = sub(V_[b], V_[a]);
        double length = std::sqrt(dot(d, d));
        if (length < distance_) found.push_back({length, a, b});
      }
    }
    std::sort(found.begin(), found.end(), [](const ShortEdge& x, const ShortEdge& y) {
      return std::tie(x.length, x.a, x.b) < std::tie(y.length, y.a, y.b);
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const ShortEdge& x, const ShortEdge& y) { return x.a == y.a && x.b == y.b; }),
                found.end());
    return found;
  }

  std::vector<std::int64_t> ring(std::int64_t v) const {
    std::vector<std::int64_t> out;
    for (auto f : around(v))
      for (auto w : F_[f])
        if (w != v) out.push_back(w);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  Vec3 normal(const Face& t) const { return cross(sub(V_[t[1]], V_[t[0]]), sub(V_[t[2]], V_[t[0]])); }

  bool try_collapse(std::int64_t a, std::int64_t b) {
    if (pinned_[a] && pinned_[b]) return false;
    const std::int64_t gone = pinned_[a] ? b : a;
    const std::int64_t kept = pinned_[a] ? a : b;

    std::vector<std::int64_t> both;
    for (auto f : around(gone)) {
      const Face& t = F_[f];
      if (t[0] == kept || t[1] == kept || t[2] == kept) both.push_back(f);
    }
    if (both.size() != 2) return false;

    // The ends may share no neighbour besides the two opposite corners.
    std::vector<std::int64_t> opposite;
    for (auto f : both)
      for (auto w : F_[f])
        if (w != gone && w != kept) opposite.push_back(w);
    std::sort(opposite.begin(), opposite.end());
    opposite.erase(std::unique(opposite.begin(), opposite.end()), opposite.end());
    std::vector<std::int64_t> ring_gone = ring(gone), ring_kept = ring(kept), common;
    std::set_intersection(ring_gone.begin(), ring_gone.end(), ring_kept.begin(), ring_kept.end(),
                          std::back_inserter(common));
    if (common != opposite) return false;

    const double limit = distance_ * distance_;
    for (auto f : around(gone)) {
      if (f == both[0] || f == both[1]) continue;
      Face moved = F_[f];
      for (auto& w : moved)
        if (w == gone) w = kept;
      Vec3 before = normal(F_[f]), after = normal(moved);
      if (dot(before, after) <= 0.0 && std::sqrt(dot(after, after)) > limit) return false;
    }

    for (auto f : both) {
      alive_[f] = 0;
      for (auto w : F_[f]) erase_value(own(w), f);
    }
    std::vector<std::int64_t>& moving = own(gone);
    std::vector<std::int64_t>& keeping = own(kept);
    for (auto f : moving) {
      for (auto& w : F_[f])
        if (w == gone) w = kept;
      keeping.push_back(f);
    }
    moving.clear();
    return true;
  }

  const std::vector<Vec3>& V_;
  std::vector<Face> F_;
  const std::vector<bool>& pinned_;
  double distance_;
  std::vector<char> alive_;
  std::vector<std::int64_t> first_, table_;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> changed_;
  std::int64_t collapsed_ = 0;
};

}  // namespace

std::pair<Mesh, std::int64_t> collapse_short_edges(const Mesh& mesh, const std::vector<bool>& pinned,
                                                   double distance) {
  check_pinned(mesh, pinned);
  checks::finite(distance, MODULE, "The collapse distance");
  Collapser collapser(mesh, pinned, distance);
  std::int64_t count = collapser.run();
  return {collapser.result(), count};
}

Float32Collapses::Float32Collapses(Mesh mesh, std::vector<bool> pinned, std::optional<double> step,
                                   std::vector<int> reach)
    : mesh_(std::move(mesh)), pinned_(std::move(pinned)), step_(step), reach_(std::move(reach)) {}

double Float32Collapses::step() {
  if (!step_) step_ = float32_step(mesh_.vertices);
  return *step_;
}

std::optional<Float32Collapse> Float32Collapses::next() {
  while (position_ < reach_.size()) {
    const int r = reach_[position_++];
    auto [collapsed, count] = collapse_short_edges(mesh_, pinned_, r * step());
    if (last_count_ && *last_count_ == count) continue;
    last_count_ = count;
    return Float32Collapse{r, std::move(collapsed), count};
  }
  return std::nullopt;
}

Float32Collapses float32_collapses(const Mesh& mesh, std::vector<bool> pinned, std::optional<double> step,
                                   std::optional<std::vector<int>> reach) {
  check_pinned(mesh, pinned);
  if (step) checks::finite(*step, MODULE, "The collapse step");
  std::vector<int> multiples =
      reach ? std::move(*reach) : std::vector<int>(FLOAT32_REACH.begin(), FLOAT32_REACH.end());
  return Float32Collapses(mesh, std::move(pinned), step, std::move(multiples));
}

}  // namespace wexbay::conformity
