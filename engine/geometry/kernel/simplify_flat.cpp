// Why the merge keeps a valid surface valid: a region is a connected set of faces in one plane,
// facing one way, and its boundary sides are the edges where the surface leaves that plane (or
// turns to face the other way). A vertex inside a region, or on a straight side run that only two
// regions share, is no corner of either region's polygon, so dropping it from the sides leaves
// every region the same polygon. The constrained triangulation fills exactly that polygon with
// the remaining sides as its edges (delaunay_cap checks that it closes up with them and adds no
// point), so the new surface is the same set of points as the old one: it crosses nothing the old
// one did not, and the two regions along a shortened side still share that side. A new inner edge
// lies inside its region, where a valid input has no other edge, so every edge keeps exactly two
// faces. Nothing moves: the faces' distance bounds stay zero.
#include "engine/geometry/kernel/simplify_flat.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/geometry/kernel/delaunay_cap.hpp"
#include "engine/geometry/kernel/predicates.hpp"

namespace wexbay::kernel {
namespace {

class FlatMerge {
public:
  explicit FlatMerge(const Mesh& mesh) : m_(mesh), nv_(mesh.vertices.size()), nf_(mesh.faces.size()) {}

  Mesh run(std::size_t* removed) {
    if (removed) *removed = 0;
    if (!twin_half_edges()) return m_;
    find_regions();
    find_creases();
    // A region whose triangulation fails keeps its faces, and with them every vertex on its
    // boundary: the neighbours that lost one of those are filled again without the loss.
    std::vector<char> failed(regions_, 0);
    for (int round = 0; round < 4; ++round) {
      choose_drops(failed);
      bool again = false;
      new_faces_.clear();
      filled_.assign(regions_, 0);
      for (int r : touched_regions()) {
        if (fill(r)) {
          filled_[r] = 1;
        } else {
          failed[r] = 1;
          again = true;
        }
      }
      if (!again) return assemble(removed);
    }
    return m_;
  }

private:
  int from(int h) const { return static_cast<int>(m_.faces[h / 3][h % 3]); }
  int to(int h) const { return static_cast<int>(m_.faces[h / 3][(h % 3 + 1) % 3]); }

  // Each half-edge's opposite, through each vertex's outgoing half-edges sorted by their ends;
  // false when some edge does not have exactly one half-edge each way.
  bool twin_half_edges() {
    const int nh = static_cast<int>(3 * nf_);
    first_.assign(nv_ + 1, 0);
    for (int h = 0; h < nh; ++h) ++first_[from(h) + 1];
    for (std::size_t v = 0; v < nv_; ++v) first_[v + 1] += first_[v];
    out_.assign(nh, 0);
    std::vector<int> fill(first_.begin(), first_.end() - 1);
    for (int h = 0; h < nh; ++h) out_[fill[from(h)]++] = h;
    for (std::size_t v = 0; v < nv_; ++v)
      std::sort(out_.begin() + first_[v], out_.begin() + first_[v + 1], [&](int a, int b) { return to(a) < to(b); });
    twin_.assign(nh, -1);
    for (std::size_t v = 0; v < nv_; ++v)
      for (int i = first_[v]; i + 1 < first_[v + 1]; ++i)
        if (to(out_[i]) == to(out_[i + 1])) return false;
    for (int h = 0; h < nh; ++h) {
      const int b = to(h), a = from(h);
      auto lo = out_.begin() + first_[b], hi = out_.begin() + first_[b + 1];
      auto it = std::lower_bound(lo, hi, a, [&](int g, int x) { return to(g) < x; });
      if (it == hi || to(*it) != a) return false;
      twin_[h] = *it;
    }
    return true;
  }

  // The exact sign of face f's normal along axis k.
  int normal_sign(int f, int k) const {
    const auto& t = m_.faces[f];
    const Vec3 &p = m_.vertices[t[0]], &q = m_.vertices[t[1]], &r = m_.vertices[t[2]];
    return pred::cross_sign(p, q, p, r, (k + 1) % 3, (k + 2) % 3);
  }

  // Regions by a flood over edges whose two faces are coplanar and face the same way (the same
  // sign of the normal along an axis the region's plane is not parallel to).
  void find_regions() {
    region_.assign(nf_, -1);
    axis_.clear();
    sign_.clear();
    std::vector<int> stack;
    for (std::size_t seed = 0; seed < nf_; ++seed) {
      if (region_[seed] >= 0) continue;
      const int r = static_cast<int>(axis_.size());
      const auto& t = m_.faces[seed];
      const Vec3 &p = m_.vertices[t[0]], &q = m_.vertices[t[1]], &s = m_.vertices[t[2]];
      const Vec3 a{q[0] - p[0], q[1] - p[1], q[2] - p[2]}, b{s[0] - p[0], s[1] - p[1], s[2] - p[2]};
      const Vec3 n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
      std::array<int, 3> order{0, 1, 2};
      std::sort(order.begin(), order.end(), [&](int i, int j) { return std::fabs(n[i]) > std::fabs(n[j]); });
      int axis = -1, sign = 0;
      for (int k : order)
        if ((sign = normal_sign(static_cast<int>(seed), k)) != 0) {
          axis = k;
          break;
        }
      axis_.push_back(axis);
      sign_.push_back(sign);
      region_[seed] = r;
      if (axis < 0) continue;  // no area: a region of its own, left alone
      stack.push_back(static_cast<int>(seed));
      while (!stack.empty()) {
        const int f = stack.back();
        stack.pop_back();
        for (int k = 0; k < 3; ++k) {
          const int h = 3 * f + k, g = twin_[h] / 3;
          if (region_[g] >= 0) continue;
          const Vec3& c = m_.vertices[m_.faces[f][(k + 2) % 3]];
          const Vec3& d = m_.vertices[m_.faces[g][(twin_[h] % 3 + 2) % 3]];
          if (pred::orient3d(m_.vertices[from(h)], m_.vertices[to(h)], c, d) != 0 || normal_sign(g, axis) != sign) continue;
          region_[g] = r;
          stack.push_back(g);
        }
      }
    }
    regions_ = static_cast<int>(axis_.size());
  }

  bool side(int h) const { return region_[h / 3] != region_[twin_[h] / 3]; }

  // Per vertex: how many region sides meet there, and the far ends of the first two.
  void find_creases() {
    creases_.assign(nv_, 0);
    ends_.assign(nv_, {-1, -1});
    for (int h = 0; h < static_cast<int>(3 * nf_); ++h) {
      if (!side(h) || h > twin_[h]) continue;
      const int a = from(h), b = to(h);
      if (creases_[a] < 2) ends_[a][creases_[a]] = b;
      if (creases_[b] < 2) ends_[b][creases_[b]] = a;
      ++creases_[a];
      ++creases_[b];
    }
  }

  // Whether p, v, q lie on one line with v strictly between p and q.
  bool straight(int p, int v, int q) const {
    const Vec3 &P = m_.vertices[p], &V = m_.vertices[v], &Q = m_.vertices[q];
    if (!pred::collinear(P, V, Q)) return false;
    for (int k = 0; k < 3; ++k)
      if (P[k] != Q[k]) return (P[k] < V[k]) == (V[k] < Q[k]) && V[k] != P[k] && V[k] != Q[k];
    return false;
  }

  // The vertices to drop: inside a region, or on a straight run of sides between two regions,
  // none of them failed.
  void choose_drops(const std::vector<char>& failed) {
    drop_.assign(nv_, 0);
    for (std::size_t v = 0; v < nv_; ++v) {
      if (first_[v] == first_[v + 1]) continue;
      const int f = out_[first_[v]] / 3;
      if (axis_[region_[f]] < 0 || failed[region_[f]]) continue;
      if (creases_[v] == 0) {
        drop_[v] = 1;
      } else if (creases_[v] == 2 && straight(ends_[v][0], static_cast<int>(v), ends_[v][1])) {
        // Two sides meet here, so two regions: those on either side of the first one.
        int other = -1;
        for (int i = first_[v]; i < first_[v + 1]; ++i)
          if (region_[out_[i] / 3] != region_[f]) other = region_[out_[i] / 3];
        if (other >= 0 && axis_[other] >= 0 && !failed[other]) drop_[v] = 1;
      }
    }
  }

  // The regions with a dropped vertex, in increasing order.
  std::vector<int> touched_regions() const {
    std::vector<char> mark(regions_, 0);
    for (std::size_t v = 0; v < nv_; ++v)
      if (drop_[v])
        for (int i = first_[v]; i < first_[v + 1]; ++i) mark[region_[out_[i] / 3]] = 1;
    std::vector<int> out;
    for (int r = 0; r < regions_; ++r)
      if (mark[r]) out.push_back(r);
    return out;
  }

  // Triangulates region r from its sides, dropped vertices skipped; false when that fails.
  bool fill(int r) {
    if (region_faces_.empty()) {
      region_first_.assign(regions_ + 1, 0);
      for (std::size_t f = 0; f < nf_; ++f) ++region_first_[region_[f] + 1];
      for (int i = 0; i < regions_; ++i) region_first_[i + 1] += region_first_[i];
      region_faces_.assign(nf_, 0);
      std::vector<int> at(region_first_.begin(), region_first_.end() - 1);
      for (std::size_t f = 0; f < nf_; ++f) region_faces_[at[region_[f]]++] = static_cast<int>(f);
    }
    // The region's sides, sorted by their start; each vertex starts as many as it ends.
    sides_.clear();
    for (int i = region_first_[r]; i < region_first_[r + 1]; ++i)
      for (int k = 0; k < 3; ++k) {
        const int h = 3 * region_faces_[i] + k;
        if (side(h)) sides_.push_back({from(h), to(h)});
      }
    std::sort(sides_.begin(), sides_.end());
    std::vector<char> used(sides_.size(), 0);
    std::vector<std::vector<int>> loops;
    for (std::size_t s = 0; s < sides_.size(); ++s) {
      if (used[s]) continue;
      // Start each loop at a kept vertex; a loop of dropped vertices only cannot be a polygon.
      if (drop_[sides_[s][0]]) continue;
      std::vector<int> loop;
      std::size_t at = s;
      for (;;) {
        used[at] = 1;
        const int a = sides_[at][0];
        if (!drop_[a]) loop.push_back(a);
        const int b = sides_[at][1];
        auto it = std::lower_bound(sides_.begin(), sides_.end(), std::array<int, 2>{b, INT_MIN});
        while (it != sides_.end() && (*it)[0] == b && used[it - sides_.begin()]) ++it;
        if (it == sides_.end() || (*it)[0] != b) {
          if (b != sides_[s][0]) return false;
          break;
        }
        at = static_cast<std::size_t>(it - sides_.begin());
      }
      if (loop.size() < 3) return false;
      loops.push_back(std::move(loop));
    }
    if (std::find(used.begin(), used.end(), 0) != used.end()) return false;
    const int k = axis_[r];
    int i0 = (k + 1) % 3, i1 = (k + 2) % 3;
    if (sign_[r] < 0) std::swap(i0, i1);
    const std::size_t before = new_faces_.size();
    if (!delaunay_cap(loops, m_.vertices, i0, i1, new_faces_)) {
      new_faces_.resize(before);
      return false;
    }
    return true;
  }

  Mesh assemble(std::size_t* removed) {
    if (new_faces_.empty() && std::find(drop_.begin(), drop_.end(), 1) == drop_.end()) return m_;
    Mesh out;
    std::vector<std::int64_t> index(nv_, -1);
    for (std::size_t v = 0; v < nv_; ++v)
      if (!drop_[v] && first_[v] != first_[v + 1]) {
        index[v] = static_cast<std::int64_t>(out.vertices.size());
        out.vertices.push_back(m_.vertices[v]);
      }
    for (std::size_t f = 0; f < nf_; ++f)
      if (!filled_[region_[f]]) out.faces.push_back({index[m_.faces[f][0]], index[m_.faces[f][1]], index[m_.faces[f][2]]});
    for (const auto& t : new_faces_) out.faces.push_back({index[t[0]], index[t[1]], index[t[2]]});
    if (removed) *removed = nv_ - out.vertices.size();
    return out;
  }

  const Mesh& m_;
  const std::size_t nv_, nf_;
  std::vector<int> first_, out_, twin_, region_, axis_, sign_, creases_;
  std::vector<std::array<int, 2>> ends_, sides_;
  std::vector<char> drop_, filled_;
  std::vector<int> region_first_, region_faces_;
  std::vector<std::array<int, 3>> new_faces_;
  int regions_ = 0;
};

// Spreads the low 21 bits of x to every third bit.
std::uint64_t spread(std::uint64_t x) {
  x &= 0x1fffff;
  x = (x | x << 32) & 0x1f00000000ffffull;
  x = (x | x << 16) & 0x1f0000ff0000ffull;
  x = (x | x << 8) & 0x100f00f00f00f00full;
  x = (x | x << 4) & 0x10c30c30c30c30c3ull;
  x = (x | x << 2) & 0x1249249249249249ull;
  return x;
}

}  // namespace

Mesh in_space_order(const Mesh& mesh, std::vector<std::size_t>& original, std::vector<std::size_t>& face_was) {
  const std::size_t n = mesh.vertices.size();
  Vec3 lo = mesh.vertices.empty() ? Vec3{0, 0, 0} : mesh.vertices[0], hi = lo;
  for (const Vec3& p : mesh.vertices)
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  std::array<double, 3> scale{};
  for (int k = 0; k < 3; ++k) {
    const double s = 2097151.0 / (hi[k] - lo[k]);
    scale[k] = std::isfinite(s) && s > 0 ? s : 0.0;
  }
  std::vector<std::pair<std::uint64_t, std::size_t>> key(n);
  for (std::size_t v = 0; v < n; ++v) {
    std::uint64_t code = 0;
    for (int k = 0; k < 3; ++k) {
      const double q = std::min(2097151.0, std::max(0.0, (mesh.vertices[v][k] - lo[k]) * scale[k]));
      code |= spread(static_cast<std::uint64_t>(q)) << k;
    }
    key[v] = {code, v};
  }
  std::sort(key.begin(), key.end());
  original.resize(n);
  std::vector<std::int64_t> index(n);
  Mesh out;
  out.vertices.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    original[i] = key[i].second;
    index[key[i].second] = static_cast<std::int64_t>(i);
    out.vertices[i] = mesh.vertices[key[i].second];
  }
  std::vector<std::pair<std::int64_t, std::size_t>> faces(mesh.faces.size());
  for (std::size_t f = 0; f < mesh.faces.size(); ++f)
    faces[f] = {std::min({index[mesh.faces[f][0]], index[mesh.faces[f][1]], index[mesh.faces[f][2]]}), f};
  std::sort(faces.begin(), faces.end());
  out.faces.reserve(faces.size());
  face_was.clear();
  for (const auto& [least, f] : faces) {
    out.faces.push_back({index[mesh.faces[f][0]], index[mesh.faces[f][1]], index[mesh.faces[f][2]]});
    face_was.push_back(f);
  }
  return out;
}

Mesh merge_coplanar_faces(const Mesh& mesh, std::size_t* removed) {
  if (mesh.faces.empty() || mesh.vertices.size() >= static_cast<std::size_t>(INT_MAX) ||
      mesh.faces.size() >= static_cast<std::size_t>(INT_MAX / 3))
    return mesh;
  return FlatMerge(mesh).run(removed);
}

}  // namespace wexbay::kernel
