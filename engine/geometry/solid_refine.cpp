// Edge refinement. Each face is filled by rows that run from its edge AB to its edge AC (A the
// corner opposite the shortest edge, so rows stay short on slivers); consecutive rows are zipped
// into triangles. Two rows never cross and each advances at least one end along AB or AC, so every
// triangle keeps the face's orientation.
#include "engine/geometry/solid_refine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {
namespace {

double distance(const Vec3& a, const Vec3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

Vec3 between(const Vec3& a, const Vec3& b, double t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// Pieces of a segment of this length: 1 up to `step`, else ceil(length / step).
std::int64_t pieces(double length, double step) {
  if (!(length > step)) return 1;
  const double n = std::ceil(length / step);
  if (!(n < 1e9)) throw GeometryError("geometry", "Refinement would make more triangles than allowed.");
  return static_cast<std::int64_t>(n);
}

struct EdgeSplit {
  std::int64_t low = 0;     // the end the points are measured from
  std::int64_t high = 0;
  std::int64_t first = -1;  // index of the first inner point (from `low`); -1 until made
  std::int64_t count = 1;   // pieces
};

class Refiner {
public:
  Refiner(const Mesh& mesh, double step) : in_(mesh), step_(step) {}

  Mesh run() {
    splits_.reserve(in_.faces.size() * 2);
    for (const Face& f : in_.faces)
      for (int k = 0; k < 3; ++k) plan_edge(f[k], f[(k + 1) % 3]);
    // Count first, so that an impossible request fails before memory is taken.
    std::size_t total = 0;
    for (const Face& f : in_.faces) {
      total += count_face(f);
      if (total > MAX_REFINED_TRIANGLES)
        throw GeometryError("geometry", "Refinement would make more triangles than allowed.");
    }
    out_.vertices = in_.vertices;
    for (const Face& f : in_.faces)
      for (int k = 0; k < 3; ++k) make_edge(f[k], f[(k + 1) % 3]);
    out_.faces.reserve(total);
    for (const Face& f : in_.faces) fill_face(f);
    return std::move(out_);
  }

private:
  static std::uint64_t key(std::int64_t a, std::int64_t b) {
    if (a > b) std::swap(a, b);
    return (static_cast<std::uint64_t>(a) << 32) ^ static_cast<std::uint64_t>(b);
  }

  void plan_edge(std::int64_t a, std::int64_t b) {
    auto [it, fresh] = splits_.try_emplace(key(a, b));
    if (!fresh) return;
    const Vec3& pa = in_.vertices[a];
    const Vec3& pb = in_.vertices[b];
    const bool a_low = pa < pb || (pa == pb && a < b);
    it->second.low = a_low ? a : b;
    it->second.high = a_low ? b : a;
    it->second.count = pieces(distance(pa, pb), step_);
  }

  // Point j of n on the edge, counted from its low end: the same bits from either face.
  Vec3 edge_point(const EdgeSplit& s, std::int64_t j) const {
    if (j == 0) return in_.vertices[s.low];
    if (j == s.count) return in_.vertices[s.high];
    return between(in_.vertices[s.low], in_.vertices[s.high], static_cast<double>(j) / static_cast<double>(s.count));
  }

  void make_edge(std::int64_t a, std::int64_t b) {
    EdgeSplit& s = splits_.at(key(a, b));
    if (s.first >= 0) return;
    s.first = static_cast<std::int64_t>(out_.vertices.size());
    for (std::int64_t k = 1; k < s.count; ++k) out_.vertices.push_back(edge_point(s, k));
  }

  const EdgeSplit& split(std::int64_t a, std::int64_t b) const { return splits_.at(key(a, b)); }

  // Position of point j of edge a -> b counted from a.
  Vec3 point_from(std::int64_t a, std::int64_t b, std::int64_t j) const {
    const EdgeSplit& s = split(a, b);
    return edge_point(s, s.low == a ? j : s.count - j);
  }

  // The points of edge a -> b in that order, both ends included.
  void chain(std::int64_t a, std::int64_t b, std::vector<std::int64_t>& pts) const {
    const EdgeSplit& s = split(a, b);
    pts.clear();
    pts.push_back(a);
    if (s.low == a)
      for (std::int64_t k = 0; k + 1 < s.count; ++k) pts.push_back(s.first + k);
    else
      for (std::int64_t k = s.count - 2; k >= 0; --k) pts.push_back(s.first + k);
    pts.push_back(b);
  }

  // Corners (A, B, C) in the face's cyclic order with A opposite the shortest edge.
  std::array<std::int64_t, 3> corners(const Face& f) const {
    int apex = 0;
    double shortest = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double len = distance(in_.vertices[f[(k + 1) % 3]], in_.vertices[f[(k + 2) % 3]]);
      if (k == 0 || len < shortest) apex = k, shortest = len;
    }
    return {f[apex], f[(apex + 1) % 3], f[(apex + 2) % 3]};
  }

  // Row i of m ends at point along(i, n, m) of an edge of n pieces; every row but the first
  // leaves A, so no row lies on AB or AC.
  static std::int64_t along(std::int64_t i, std::int64_t n, std::int64_t m) {
    if (i == 0) return 0;
    return std::max<std::int64_t>(1, (2 * i * n + m) / (2 * m));
  }

  std::size_t count_face(const Face& f) const {
    const auto [a, b, c] = corners(f);
    const std::int64_t nc = split(a, b).count;
    const std::int64_t nb = split(a, c).count;
    const std::int64_t na = split(b, c).count;
    if (na == 1 && nb == 1 && nc == 1) return 1;
    const std::int64_t m = std::max(nb, nc);
    std::size_t total = 0;
    std::int64_t previous = 0;  // pieces of the previous row (0: the point A)
    for (std::int64_t i = 1; i <= m; ++i) {
      const std::int64_t j = along(i, nc, m), k = along(i, nb, m);
      const std::int64_t r = i == m ? na : pieces(distance(point_from(a, b, j), point_from(a, c, k)), step_);
      // A zip makes one triangle per piece of either row, less one where the rows share an end.
      const bool shared = i > 1 && (j == along(i - 1, nc, m) || k == along(i - 1, nb, m));
      total += static_cast<std::size_t>(previous + r - (shared ? 1 : 0));
      if (total > MAX_REFINED_TRIANGLES) return total;
      previous = r;
    }
    return total;
  }

  void fill_face(const Face& f) {
    const auto [a, b, c] = corners(f);
    const std::int64_t nc = split(a, b).count;
    const std::int64_t nb = split(a, c).count;
    const std::int64_t na = split(b, c).count;
    if (na == 1 && nb == 1 && nc == 1) {
      out_.faces.push_back(f);
      return;
    }
    chain(a, b, ab_);
    chain(a, c, ac_);
    const std::int64_t m = std::max(nb, nc);
    inner_.assign(1, a);
    for (std::int64_t i = 1; i <= m; ++i) {
      if (i == m) {
        chain(b, c, outer_);
      } else {
        const std::int64_t left = ab_[along(i, nc, m)];
        const std::int64_t right = ac_[along(i, nb, m)];
        const Vec3 pl = out_.vertices[left];
        const Vec3 pr = out_.vertices[right];
        const std::int64_t r = pieces(distance(pl, pr), step_);
        outer_.clear();
        outer_.push_back(left);
        for (std::int64_t q = 1; q < r; ++q) {
          outer_.push_back(static_cast<std::int64_t>(out_.vertices.size()));
          out_.vertices.push_back(between(pl, pr, static_cast<double>(q) / static_cast<double>(r)));
        }
        outer_.push_back(right);
      }
      zip(inner_, outer_);
      std::swap(inner_, outer_);
    }
  }

  // Triangles between two rows that run the same way, advancing on whichever row's next point
  // lies at the smaller fraction of its row. Rows that share their first or last point meet
  // there in one triangle, so no triangle has three points on one row.
  void zip(const std::vector<std::int64_t>& in, const std::vector<std::int64_t>& out) {
    const std::int64_t r1 = static_cast<std::int64_t>(in.size()) - 1;
    const std::int64_t r2 = static_cast<std::int64_t>(out.size()) - 1;
    std::int64_t p = 0, q = 0;
    if (in.front() == out.front()) {
      out_.faces.push_back({in[0], out[1], in[1]});
      p = q = 1;
    }
    const bool shared_end = in.back() == out.back();
    const std::int64_t p_end = shared_end ? r1 - 1 : r1;
    const std::int64_t q_end = shared_end ? r2 - 1 : r2;
    while (p < p_end || q < q_end) {
      const bool step_in = q == q_end || (p < p_end && (p + 1) * r2 < (q + 1) * r1);
      if (step_in) {
        out_.faces.push_back({in[p], out[q], in[p + 1]});
        ++p;
      } else {
        out_.faces.push_back({in[p], out[q], out[q + 1]});
        ++q;
      }
    }
    if (shared_end) out_.faces.push_back({in[p], out[q], in[p + 1]});
  }

  const Mesh& in_;
  double step_;
  Mesh out_;
  std::unordered_map<std::uint64_t, EdgeSplit> splits_;
  std::vector<std::int64_t> ab_, ac_, inner_, outer_;
};

}  // namespace

Mesh refine_mesh_to_length(const Mesh& mesh, double step) {
  if (!std::isfinite(step) || !(step > 0.0))
    throw GeometryError("geometry", "A refinement step must be a positive finite number.");
  const auto n = static_cast<std::int64_t>(mesh.vertices.size());
  if (n >= (std::int64_t{1} << 32)) throw GeometryError("geometry", "Too many vertices to refine.");
  for (const Face& f : mesh.faces)
    for (std::int64_t v : f)
      if (v < 0 || v >= n) throw IndexError("geometry", "A face refers to a vertex that does not exist.");
  return Refiner(mesh, step).run();
}

Solid Solid::refine_to_length(double step) const {
  if (!std::isfinite(step) || !(step > 0.0))
    throw GeometryError("geometry", "A refinement step must be a positive finite number.");
  if (is_empty()) return *this;
  return from_mesh(refine_mesh_to_length(to_mesh(), step));
}

}  // namespace wexbay
