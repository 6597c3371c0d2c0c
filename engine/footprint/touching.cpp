/*
 * Separates parts of a triangle mesh that touch along an edge shared by four faces. split_touching
 * starts with every face corner as its own vertex and unites corners across edges: directly where
 * two faces meet, by angle in join_fan where four do. Each united set becomes one output vertex,
 * so touching parts end up with separate vertices at the same position. touching_as_source checks
 * that a mesh's four-face edges also occur in its source, and whole_solid splits a source only
 * after solid_mesh has refused it.
 */
#include "engine/footprint/touching.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/footprint/detail.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay::footprint {
namespace {

using Index = std::uint32_t;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 scaled(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }

// Sorting makes both directions of an edge share a key: (7, 3) and (3, 7) both put 3 in the upper
// half. Indices must be non-negative and below 2^32.
std::uint64_t edge_key(std::int64_t a, std::int64_t b) {
  const auto lo = static_cast<std::uint64_t>(std::min(a, b));
  const auto hi = static_cast<std::uint64_t>(std::max(a, b));
  return lo << 32 | hi;
}

// The half-edges (3 x face + k) of all faces grouped by their sorted vertex pair: keys ascending,
// each group's half-edges ascending. `start[g]` .. `start[g + 1]` index `order`.
struct EdgeGroups {
  std::vector<std::uint64_t> keys;  // per half-edge
  std::vector<Index> order;
  std::vector<std::size_t> start;
};

EdgeGroups group_edges(const std::vector<Face>& faces) {
  EdgeGroups g;
  g.keys.resize(3 * faces.size());
  for (std::size_t f = 0; f < faces.size(); ++f) {
    // Half-edge 3f + k runs from corner k to the next one, so half-edge 8 is face 2 from corner 2
    // back to corner 0.
    for (int k = 0; k < 3; ++k) g.keys[3 * f + k] = edge_key(faces[f][k], faces[f][(k + 1) % 3]);
  }
  g.order = radix_order(g.keys);
  for (std::size_t i = 0; i < g.order.size(); ++i) {
    if (i == 0 || g.keys[g.order[i]] != g.keys[g.order[i - 1]]) g.start.push_back(i);
  }
  // A closing entry, so that start[g + 1] exists for the last group; without faces it is the only
  // entry and callers' loops do not run.
  g.start.push_back(g.order.size());
  return g;
}

// Union-find over face corners, numbered 3 x face + position. It refers to the caller's faces,
// which must outlive it.
class CornerForest {
public:
  explicit CornerForest(const std::vector<Face>& faces) : faces_(faces), parent_(3 * faces.size()) {
    std::iota(parent_.begin(), parent_.end(), Index{0});
  }

  Index find(Index c) {
    while (parent_[c] != c) {
      // Shortens the path while walking it, so find() changes the forest but not which corners
      // belong together.
      parent_[c] = parent_[parent_[c]];
      c = parent_[c];
    }
    return c;
  }

  // Unites, at each end vertex in turn, the corners of faces a and b that refer to it.
  void join(std::size_t a, std::size_t b, std::int64_t p, std::int64_t q) {
    // Only corners naming the same vertex are united, so a set always has a single position.
    for (std::int64_t v : {p, q}) {
      const Index ra = find(corner(a, v));
      const Index rb = find(corner(b, v));
      if (ra != rb) parent_[ra] = rb;
    }
  }

private:
  Index corner(std::size_t f, std::int64_t v) const {
    int k = 0;
    while (k < 2 && faces_[f][k] != v) ++k;
    // The third corner is taken without a test, so v must be a vertex of face f.
    return static_cast<Index>(3 * f + k);
  }

  const std::vector<Face>& faces_;
  std::vector<Index> parent_;
};

struct FanRow {
  double angle = 0.0;
  std::size_t face = 0;
  Vec3 normal{};
};

// Pairs the four faces of a touching edge (p, q), p < q, so that each pair bounds one wedge.
void join_fan(CornerForest& forest, const std::vector<Vec3>& v, const std::vector<Face>& faces,
              const Index* half_edges, std::int64_t p, std::int64_t q) {
  const Vec3& vp = v[static_cast<std::size_t>(p)];
  Vec3 axis = sub(v[static_cast<std::size_t>(q)], vp);
  const double axis_length = std::sqrt(dot(axis, axis));
  // The negated comparison also sends a NaN length to the degenerate branch.
  bool degenerate = !(axis_length > 0.0);
  if (!degenerate) axis = scaled(axis, 1.0 / axis_length);

  std::array<FanRow, 4> rows;
  Vec3 ref{};
  for (int i = 0; i < 4 && !degenerate; ++i) {
    const std::size_t f = half_edges[i] / 3;
    const Face& face = faces[f];
    // Finds the face's corner off the edge, which shows the side of the edge the face lies on.
    int k = 0;
    while (k < 2 && (face[k] == p || face[k] == q)) ++k;
    Vec3 d = sub(v[static_cast<std::size_t>(face[k])], vp);
    // Removes the part along the edge, leaving the direction in which the face leaves it at a
    // right angle.
    d = sub(d, scaled(axis, dot(d, axis)));
    const double length = std::sqrt(dot(d, d));
    if (!(length > 0.0)) {
      degenerate = true;
      break;
    }
    d = scaled(d, 1.0 / length);
    if (i == 0) ref = d;
    double angle = std::atan2(dot(cross(ref, d), axis), dot(ref, d));
    // atan2 gives -pi to pi; moving negatives up by a full turn, as -pi/2 to 3pi/2, lets the faces
    // be sorted once round the edge.
    if (angle < 0.0) angle += 2.0 * PI;
    const Vec3& a = v[static_cast<std::size_t>(face[0])];
    rows[i] = {angle, f,
               cross(sub(v[static_cast<std::size_t>(face[1])], a), sub(v[static_cast<std::size_t>(face[2])], a))};
  }

  if (degenerate) {
    // No angle to go by: each face running p to q is paired with one running q to p.
    std::vector<std::size_t> forward, backward;
    for (int i = 0; i < 4; ++i) {
      const Index h = half_edges[i];
      const Face& face = faces[h / 3];
      (face[h % 3] == p ? forward : backward).push_back(h / 3);
    }
    // Without two faces each way there is no pairing, and the corners stay apart along this edge.
    if (forward.size() != 2) return;
    for (int i = 0; i < 2; ++i) forest.join(forward[i], backward[i], p, q);
    return;
  }

  // Faces at equal angles keep their half-edge order, so the result is repeatable.
  std::stable_sort(rows.begin(), rows.end(), [](const FanRow& a, const FanRow& b) { return a.angle < b.angle; });
  const Vec3 side = cross(axis, ref);
  // Whether the wedge from face i to the next is filled: its middle direction must lie behind both
  // faces, judged by the normals their vertex order gives.
  const auto material = [&](int i) {
    const FanRow& a = rows[i];
    const FanRow& b = rows[(i + 1) % 4];
    // fmod carries the last wedge past the full turn: from 3pi/2 to 0 the width is pi/2 and the
    // middle 7pi/4.
    const double middle = a.angle + std::fmod(b.angle - a.angle + 2.0 * PI, 2.0 * PI) / 2.0;
    const Vec3 m = {std::cos(middle) * ref[0] + std::sin(middle) * side[0],
                    std::cos(middle) * ref[1] + std::sin(middle) * side[1],
                    std::cos(middle) * ref[2] + std::sin(middle) * side[2]};
    return dot(m, a.normal) < 0.0 && dot(m, b.normal) < 0.0;
  };
  // Filled and empty wedges alternate around the edge, so testing the first settles all four. With
  // start 1 the pairs are rows 1 and 2, then 3 and 0.
  const int start = material(0) ? 0 : 1;
  forest.join(rows[start].face, rows[start + 1].face, p, q);
  forest.join(rows[start + 2].face, rows[(start + 3) % 4].face, p, q);
}

// Distinct undirected edges of `faces`, each as its key with the number of faces using it.
std::vector<std::pair<std::uint64_t, std::size_t>> edge_census(const std::vector<Face>& faces) {
  const EdgeGroups g = group_edges(faces);
  std::vector<std::pair<std::uint64_t, std::size_t>> census;
  census.reserve(g.start.size());
  for (std::size_t e = 0; e + 1 < g.start.size(); ++e) {
    census.emplace_back(g.keys[g.order[g.start[e]]], g.start[e + 1] - g.start[e]);
  }
  return census;
}

using PointKey = std::array<float, 3>;
using EdgePointKey = std::array<PointKey, 2>;

// The four-face edges of `m` by their end points rounded to 32-bit floats, sorted.
std::vector<EdgePointKey> touching_keys(const Mesh& m,
                                        const std::vector<std::pair<std::uint64_t, std::size_t>>& census) {
  const auto point = [&m](std::uint64_t i) {
    const Vec3& p = m.vertices[static_cast<std::size_t>(i)];
    return PointKey{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
  };
  std::vector<EdgePointKey> keys;
  for (const auto& [key, count] : census) {
    if (count != 4) continue;
    PointKey a = point(key >> 32), b = point(key & 0xffffffffu);
    // Ends are ordered by position because vertex numbers differ between meshes.
    if (b < a) std::swap(a, b);
    keys.push_back({a, b});
  }
  std::sort(keys.begin(), keys.end());
  // Repeats are dropped because std::includes counts them, and only the presence of an edge
  // matters.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace

std::pair<std::vector<Vec3>, std::vector<Face>> split_touching(const std::vector<Vec3>& vertices,
                                                               const std::vector<Face>& faces) {
  detail::check_mesh(Mesh{vertices, {}});
  check_faces(faces, vertices.size());

  CornerForest forest(faces);
  const EdgeGroups g = group_edges(faces);
  for (std::size_t e = 0; e + 1 < g.start.size(); ++e) {
    const Index* half = g.order.data() + g.start[e];
    const std::size_t count = g.start[e + 1] - g.start[e];
    // Edges with any other number of faces unite nothing.
    if (count == 2) {
      const Face& fa = faces[half[0] / 3];
      const int k = static_cast<int>(half[0] % 3);
      forest.join(half[0] / 3, half[1] / 3, fa[k], fa[(k + 1) % 3]);
    } else if (count == 4) {
      const std::uint64_t key = g.keys[half[0]];
      join_fan(forest, vertices, faces, half, static_cast<std::int64_t>(key >> 32),
               static_cast<std::int64_t>(key & 0xffffffffu));
    }
  }

  const std::size_t corners = 3 * faces.size();
  std::vector<Index> root(corners);
  std::vector<Index> number(corners, 0);
  for (std::size_t c = 0; c < corners; ++c) {
    root[c] = forest.find(static_cast<Index>(c));
    // number first marks the roots with 1; the next loop replaces each mark with the output index.
    number[root[c]] = 1;
  }
  std::vector<Vec3> out_vertices;
  for (std::size_t c = 0; c < corners; ++c) {
    // Only roots produce a vertex, so input vertices that no face uses disappear.
    if (!number[c]) continue;
    number[c] = static_cast<Index>(out_vertices.size());
    out_vertices.push_back(vertices[static_cast<std::size_t>(faces[c / 3][c % 3])]);
  }
  std::vector<Face> out_faces(faces.size());
  for (std::size_t c = 0; c < corners; ++c) out_faces[c / 3][c % 3] = number[root[c]];
  return {std::move(out_vertices), std::move(out_faces)};
}

bool touching_as_source(const Mesh& mesh, const Mesh& source) {
  detail::check_mesh(mesh);
  detail::check_mesh(source);
  const auto census = edge_census(mesh.faces);
  bool any_four = false;
  for (const auto& entry : census) {
    // An edge with one, three or more than four faces rules the mesh out whatever the source has.
    if (entry.second != 2 && entry.second != 4) return false;
    any_four |= entry.second == 4;
  }
  if (!any_four) return true;
  const std::vector<EdgePointKey> ours = touching_keys(mesh, census);
  const std::vector<EdgePointKey> theirs = touching_keys(source, edge_census(source.faces));
  // One way only: the source may have touching edges that the mesh lacks. Both lists must be
  // sorted for this.
  return std::includes(theirs.begin(), theirs.end(), ours.begin(), ours.end());
}

Solid whole_solid(const Mesh& source) {
  try {
    return solid_mesh(source);
  } catch (const GeometryError&) {
    // If the split mesh is refused too, that error goes to the caller.
    auto [vertices, faces] = split_touching(source.vertices, source.faces);
    return solid_mesh(Mesh{std::move(vertices), std::move(faces)});
  }
}

}  // namespace wexbay::footprint
