// Flat regions of a union's made faces filled again by constrained Delaunay. Where operands share
// a plane (a batch standing on one floor) the perturbation leaves strips of no width along the
// seams, whose collapse flips the faces beside them into fans of slivers; each level of a batch
// would cut those again, and slivers meet far more faces than their area does. A region here is
// a connected set of made faces exactly in one plane, facing one way; its boundary is where the
// surface leaves the plane or meets a face kept from an operand. Filled from its boundary alone
// (delaunay_cap checks that the fill closes up with exactly those sides and adds no point) it
// covers the same polygon of its plane, so the surface stays the same set of points: nothing
// moves, nothing can start crossing, and every boundary side keeps its two faces. Vertices inside
// a region (every face around them in it) are no corner of its polygon and go.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "engine/geometry/kernel/batch_steps.hpp"
#include "engine/geometry/kernel/delaunay_cap.hpp"
#include "engine/geometry/kernel/halfedge_mesh.hpp"
#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/kernel/scratch.hpp"

namespace wexbay::kernel {
namespace {

// Regions of fewer faces are left as they are: the fill could not make them much better.
constexpr std::size_t SMALLEST_REGION = 3;
// A fill is taken only where it makes the region's thinnest face at least this much thicker:
// elsewhere the old faces are as good, and keeping them keeps what the levels above see.
constexpr double GAIN = 1.5;
// Regions with a face standing this little (model units) over its longest side are left alone.
constexpr double THINNEST = 1e-8;

std::uint64_t edge_key(std::int64_t a, std::int64_t b) { return static_cast<std::uint64_t>(a) << 32 | static_cast<std::uint64_t>(b); }

// Height of a triangle over its longest side.
double height(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]}, w{c[0] - b[0], c[1] - b[1], c[2] - b[2]};
  const double nx = u[1] * v[2] - u[2] * v[1], ny = u[2] * v[0] - u[0] * v[2], nz = u[0] * v[1] - u[1] * v[0];
  auto len2 = [](const Vec3& x) { return x[0] * x[0] + x[1] * x[1] + x[2] * x[2]; };
  return std::sqrt((nx * nx + ny * ny + nz * nz) / std::max({len2(u), len2(v), len2(w)}));
}

bool in_axis_plane(const Mesh& m, const Face& f) {
  const Vec3 &a = m.vertices[f[0]], &b = m.vertices[f[1]], &c = m.vertices[f[2]];
  for (int k = 0; k < 3; ++k)
    if (a[k] == b[k] && b[k] == c[k]) return true;
  return false;
}

}  // namespace

std::size_t refill_flat_regions(Mesh& mesh, std::vector<char>& marks) {
  check_mesh(mesh);
  return refill_checked(mesh, marks);
}

std::size_t refill_checked(Mesh& mesh, std::vector<char>& marks) {
  const std::size_t nf = mesh.faces.size(), nv = mesh.vertices.size();
  if (marks.size() != nf || nv >= static_cast<std::size_t>(INT_MAX) || nf >= static_cast<std::size_t>(INT_MAX / 3)) return 0;
  Scratch<int> made_storage, twin_storage, uses_storage, in_region_storage, slot_storage;
  Scratch<char> gone_storage;
  std::vector<int>& made = *made_storage;
  for (std::size_t f = 0; f < nf; ++f)
    if (marks[f] == MADE && in_axis_plane(mesh, mesh.faces[f])) made.push_back(static_cast<int>(f));
  const int nm = static_cast<int>(made.size());
  if (nm < static_cast<int>(SMALLEST_REGION)) return 0;
  auto corner = [&](int i, int k) { return mesh.faces[made[i]][k % 3]; };
  // Half-edges of the made faces (3 i + k from corner k to k + 1) by their edge: the two halves
  // of an edge both of whose faces are made stand next to each other, one each way. An edge
  // whose other face is kept has no twin here.
  Scratch<std::pair<std::uint64_t, int>> halves_storage;
  std::vector<std::pair<std::uint64_t, int>>& halves = *halves_storage;
  halves.resize(3 * static_cast<std::size_t>(nm));
  for (int i = 0; i < nm; ++i)
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = corner(i, k), b = corner(i, k + 1);
      halves[3 * i + k] = {edge_key(std::min(a, b), std::max(a, b)), 3 * i + k};
    }
  std::sort(halves.begin(), halves.end());
  std::vector<int>& twin = *twin_storage;
  twin.assign(halves.size(), -1);
  for (std::size_t i = 0; i < halves.size();) {
    std::size_t j = i + 1;
    while (j < halves.size() && halves[j].first == halves[i].first) ++j;
    if (j - i > 2) return 0;  // not a closed surface here
    if (j - i == 2) {
      const int h = halves[i].second, g = halves[i + 1].second;
      if (corner(h / 3, h % 3) == corner(g / 3, g % 3)) return 0;  // both halves one way
      twin[h] = g;
      twin[g] = h;
    }
    i = j;
  }
  const auto& P = mesh.vertices;
  auto normal_sign = [&](int i, int k) {
    const Vec3 &p = P[corner(i, 0)], &q = P[corner(i, 1)], &r = P[corner(i, 2)];
    return pred::cross_sign(p, q, p, r, (k + 1) % 3, (k + 2) % 3);
  };
  // Regions by a flood over edges whose two faces lie in one plane and face the same way (one
  // sign of the normal along an axis the plane is not parallel to).
  std::vector<int> region(nm, -1), axis, sign, first_face{0}, faces;
  std::vector<int> stack;
  for (int seed = 0; seed < nm; ++seed) {
    if (region[seed] >= 0) continue;
    const int r = static_cast<int>(axis.size());
    const Vec3 &p = P[corner(seed, 0)], &q = P[corner(seed, 1)], &s = P[corner(seed, 2)];
    const Vec3 a{q[0] - p[0], q[1] - p[1], q[2] - p[2]}, b{s[0] - p[0], s[1] - p[1], s[2] - p[2]};
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::array<int, 3> order{0, 1, 2};
    std::sort(order.begin(), order.end(), [&](int x, int y) { return std::fabs(n[x]) > std::fabs(n[y]); });
    int ax = -1, sg = 0;
    for (int k : order)
      if ((sg = normal_sign(seed, k)) != 0) {
        ax = k;
        break;
      }
    axis.push_back(ax);
    sign.push_back(sg);
    region[seed] = r;
    faces.push_back(seed);
    if (ax >= 0) {
      stack.assign(1, seed);
      while (!stack.empty()) {
        const int f = stack.back();
        stack.pop_back();
        for (int k = 0; k < 3; ++k) {
          const int g = twin[3 * f + k];
          if (g < 0 || region[g / 3] >= 0) continue;
          const Vec3& c = P[corner(f, k + 2)];
          const Vec3& d = P[corner(g / 3, g % 3 + 2)];
          if (pred::orient3d(P[corner(f, k)], P[corner(f, k + 1)], c, d) != 0 || normal_sign(g / 3, ax) != sg) continue;
          region[g / 3] = r;
          faces.push_back(g / 3);
          stack.push_back(g / 3);
        }
      }
    }
    first_face.push_back(static_cast<int>(faces.size()));
  }
  const int regions = static_cast<int>(axis.size());
  // Faces at each vertex in the whole mesh: a vertex all of whose faces lie in one region is
  // inside it.
  std::vector<int>& uses = *uses_storage;
  uses.assign(nv, 0);
  for (const Face& f : mesh.faces)
    for (std::int64_t v : f) ++uses[v];
  std::vector<int>& in_region = *in_region_storage;
  in_region.assign(nv, 0);
  std::vector<std::vector<std::array<int, 3>>> fill(regions);
  std::vector<char> filled(regions, 0);
  std::vector<char>& gone = *gone_storage;
  gone.assign(nv, 0);
  std::vector<std::array<int, 2>> sides;
  std::vector<std::vector<int>> loops;
  std::vector<char> used;
  std::size_t count = 0;
  for (int r = 0; r < regions; ++r) {
    const int lo = first_face[r], hi = first_face[r + 1];
    if (axis[r] < 0 || static_cast<std::size_t>(hi - lo) < SMALLEST_REGION) continue;
    sides.clear();
    for (int j = lo; j < hi; ++j) {
      const int i = faces[j];
      for (int k = 0; k < 3; ++k) {
        ++in_region[corner(i, k)];
        const int g = twin[3 * i + k];
        if (g < 0 || region[g / 3] != r) sides.push_back({static_cast<int>(corner(i, k)), static_cast<int>(corner(i, k + 1))});
      }
    }
    std::sort(sides.begin(), sides.end());
    auto starts_side = [&](int v) {
      auto it = std::lower_bound(sides.begin(), sides.end(), std::array<int, 2>{v, INT_MIN});
      return it != sides.end() && (*it)[0] == v;
    };
    bool ok = !sides.empty();
    // One side out of each boundary vertex (a region pinched at a vertex is left alone).
    for (std::size_t s = 1; s < sides.size() && ok; ++s) ok = sides[s][0] != sides[s - 1][0];
    // A vertex on no side must have all its faces here, else the region is not what it seems.
    for (int j = lo; j < hi && ok; ++j)
      for (int k = 0; k < 3 && ok; ++k) {
        const int v = static_cast<int>(corner(faces[j], k));
        if (in_region[v] != uses[v]) ok = starts_side(v);
      }
    loops.clear();
    used.assign(sides.size(), 0);
    for (std::size_t s = 0; s < sides.size() && ok; ++s) {
      if (used[s]) continue;
      std::vector<int> loop;
      std::size_t at = s;
      do {
        used[at] = 1;
        loop.push_back(sides[at][0]);
        auto it = std::lower_bound(sides.begin(), sides.end(), std::array<int, 2>{sides[at][1], INT_MIN});
        ok = it != sides.end() && (*it)[0] == sides[at][1];
        at = ok ? static_cast<std::size_t>(it - sides.begin()) : s;
      } while (ok && !used[at]);
      // Closed where it started, with at least three corners.
      ok = ok && at == s && loop.size() >= 3;
      loops.push_back(std::move(loop));
    }
    ok = ok && std::find(used.begin(), used.end(), 0) == used.end();
    if (ok) {
      int i0 = (axis[r] + 1) % 3, i1 = (axis[r] + 2) % 3;
      if (sign[r] < 0) std::swap(i0, i1);
      ok = delaunay_cap(loops, P, i0, i1, fill[r]);
    }
    if (ok) {
      // Only a fill no thinner than the faces it replaces (with the inner points gone, a boundary
      // nearly straight through a point can force a sliver the old faces did not have), and none
      // of a region holding a face as thin as those readers take as degenerate: where points of
      // touching bodies stand a rounding apart, their faces are left as the collapse left them.
      double old_least = INFINITY, new_least = INFINITY;
      for (int j = lo; j < hi; ++j) old_least = std::min(old_least, height(P[corner(faces[j], 0)], P[corner(faces[j], 1)], P[corner(faces[j], 2)]));
      for (auto& t : fill[r]) {
        new_least = std::min(new_least, height(P[t[0]], P[t[1]], P[t[2]]));
        // Each new face starts at the corner across its shortest side, so that its first two
        // sides are its longest (readers judge a face by the heights over those).
        double side[3];
        for (int k = 0; k < 3; ++k) {
          const Vec3 &a = P[t[(k + 1) % 3]], &b = P[t[(k + 2) % 3]];
          side[k] = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
        }
        const int first = static_cast<int>(std::min_element(side, side + 3) - side);
        std::rotate(t.begin(), t.begin() + first, t.end());
      }
      ok = old_least > THINNEST && new_least >= GAIN * old_least;
    }
    if (ok) {
      filled[r] = 1;
      ++count;
      // A corner of the polygon stays even when every face at it is here (an open surface
      // has no face beyond a side): the fill uses it.
      for (int j = lo; j < hi; ++j)
        for (int k = 0; k < 3; ++k) {
          const int v = static_cast<int>(corner(faces[j], k));
          if (in_region[v] == uses[v] && !starts_side(v)) gone[v] = 1;
        }
    } else {
      fill[r].clear();
    }
    for (int j = lo; j < hi; ++j)
      for (int k = 0; k < 3; ++k) in_region[corner(faces[j], k)] = 0;
  }
  if (!count) return 0;
  // Each filled region's new faces take the places of its old ones in order (a fill has no more
  // faces than the region had); the other faces stay where they were.
  std::vector<int>& slot = *slot_storage;
  slot.assign(nf, -1);
  std::vector<int> next(regions, 0);
  // Faces before the first face of a filled region stay as they are, in their places.
  std::size_t first_changed = nf;
  for (int i = 0; i < nm; ++i) {
    slot[made[i]] = region[i];
    if (filled[region[i]]) first_changed = std::min(first_changed, static_cast<std::size_t>(made[i]));
  }
  // In place where no fill outgrows its region (the rule): no face is then written past the
  // one being read.
  bool fits = true;
  for (int r = 0; r < regions && fits; ++r) fits = !filled[r] || fill[r].size() <= static_cast<std::size_t>(first_face[r + 1] - first_face[r]);
  std::vector<Face> out;
  std::vector<char> out_marks;
  std::size_t w = fits ? first_changed : 0;
  auto emit = [&](const Face& face, char mark) {
    if (fits) {
      mesh.faces[w] = face;
      marks[w++] = mark;
    } else {
      out.push_back(face);
      out_marks.push_back(mark);
    }
  };
  if (!fits) {
    out.reserve(nf);
    out_marks.reserve(nf);
  }
  for (std::size_t f = fits ? first_changed : 0; f < nf; ++f) {
    const int r = slot[f];
    if (r < 0 || !filled[r]) {
      emit(mesh.faces[f], marks[f]);
      continue;
    }
    const std::size_t k = static_cast<std::size_t>(next[r]++);
    if (k < fill[r].size()) emit({fill[r][k][0], fill[r][k][1], fill[r][k][2]}, MADE);
    // A fill larger than its region puts the rest after the region's last face.
    if (next[r] == first_face[r + 1] - first_face[r])
      for (std::size_t e = k + 1; e < fill[r].size(); ++e) emit({fill[r][e][0], fill[r][e][1], fill[r][e][2]}, MADE);
  }
  if (fits) {
    mesh.faces.resize(w);
    marks.resize(w);
  } else {
    mesh.faces = std::move(out);
    marks = std::move(out_marks);
  }
  const std::size_t first_gone = static_cast<std::size_t>(std::find(gone.begin(), gone.end(), 1) - gone.begin());
  if (first_gone < nv) {
    // The vertices left keep their order, so they move down in place and only corners from the
    // first one gone on are numbered anew.
    std::vector<int>& index = *slot_storage;  // the slots are no longer needed
    index.resize(nv);
    std::iota(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(first_gone), 0);
    std::size_t kept = first_gone;
    // A vertex gone is numbered -1, as no face may use it: not a stale slot.
    for (std::size_t v = first_gone; v < nv; ++v)
      if (!gone[v]) {
        index[v] = static_cast<int>(kept);
        mesh.vertices[kept++] = mesh.vertices[v];
      } else {
        index[v] = -1;
      }
    for (Face& f : mesh.faces)
      for (std::int64_t& v : f) v = index[v];
    mesh.vertices.resize(kept);
  }
  return count;
}

}  // namespace wexbay::kernel
