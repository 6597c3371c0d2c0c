/*
 * Moves mesh vertices onto exact heights and exact vertical lines, in two separate steps on the
 * caller's mesh. The height step takes flat groups of faces from detail::plane_levels, lets larger
 * ones claim vertices first, then pulls in nearby tilted faces; both passes share the Recorded
 * arrays and measure against the heights on entry. The wall step links near-vertical edges into
 * columns and averages each column's x and y. Both gather results aside and write the mesh last,
 * so neither measures against coordinates it has already moved.
 */
#include "work/orientation/conditioning.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_graph.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/orientation/mesh_facts.hpp"
#include "work/orientation/plane_levels_detail.hpp"

namespace wexbay::orientation {
namespace {

// Heights recorded by the level and sliver passes; unset until a level claims the vertex.
struct Recorded {
  std::vector<double> height;
  std::vector<char> set;
};

// Records `offset` for the vertices of V, raising the largest displacement from the entry heights.
void record(Recorded& recorded, const std::vector<std::int64_t>& vertices, double offset,
            const std::vector<double>& entry, LevelSnapping& out) {
  for (std::int64_t v : vertices) {
    out.maximum_displacement = std::max(out.maximum_displacement, std::abs(entry[v] - offset));
    recorded.height[v] = offset;
    recorded.set[v] = 1;
  }
  // Counts per call, so a vertex in two levels of equal height counts twice: a triangle present
  // both face up and face down gives 6, not 3.
  out.snapped_vertices += static_cast<std::int64_t>(vertices.size());
}

}  // namespace

nlohmann::ordered_json to_json(const PlaneConditioning& c) {
  nlohmann::ordered_json out;
  out["snapped_vertices"] = c.levels.snapped_vertices;
  out["maximum_displacement"] = c.levels.maximum_displacement;
  out["snap_limit"] = c.levels.snap_limit;
  out["conflicting_vertices"] = c.levels.conflicting_vertices;
  out["tilted_slivers"] = c.levels.tilted_slivers;
  out["wall_columns"] = c.walls.wall_columns;
  out["maximum_xy_displacement"] = c.walls.maximum_xy_displacement;
  out["narrow_walls_kept"] = c.walls.narrow_walls_kept;
  return out;
}

LevelSnapping flatten_levels(Mesh& mesh, double snap_limit) {
  detail::check_distance(snap_limit, "snap limit");
  const detail::MeshFacts facts = detail::mesh_facts(mesh);
  const std::size_t n = mesh.vertices.size();
  const std::size_t m = mesh.faces.size();
  std::vector<double> entry(n);
  for (std::size_t v = 0; v < n; ++v) entry[v] = mesh.vertices[v][2];

  std::vector<PlaneLevel> levels = detail::plane_levels(facts, {0.0, 0.0, 1.0}, snap_limit);
  std::stable_sort(levels.begin(), levels.end(),
                   [](const PlaneLevel& a, const PlaneLevel& b) { return a.area > b.area; });

  LevelSnapping out;
  out.snap_limit = snap_limit;
  Recorded recorded{std::vector<double>(n, 0.0), std::vector<char>(n, 0)};
  // Stamps mark the distinct vertices (and the own faces) of the level being handled.
  std::vector<std::size_t> vertex_stamp(n, 0), face_stamp(m, 0);
  // Raised before each level in both passes and never reset: the initial 0 matches no level, and
  // marks left by the first pass cannot match in the second.
  std::size_t stamp = 0;

  for (const PlaneLevel& level : levels) {
    ++stamp;
    std::vector<std::int64_t> kept;
    for (std::int64_t f : level.faces) {
      for (std::int64_t v : mesh.faces[f]) {
        if (vertex_stamp[v] == stamp) continue;
        vertex_stamp[v] = stamp;
        // The comparison is exact. A vertex claimed by a larger level at another height stays
        // there and counts as a conflict; one claimed at the same height is recorded again without
        // harm.
        if (recorded.set[v] && recorded.height[v] != level.offset) {
          ++out.conflicting_vertices;
        } else {
          kept.push_back(v);
        }
      }
    }
    record(recorded, kept, level.offset, entry, out);
  }

  // Sliver pass. A candidate's corners all lie within the snap limit of the level, so its lowest
  // entry corner does too: faces sorted by that corner narrow the search to a window.
  std::vector<double> lowest(m);
  for (std::size_t f = 0; f < m; ++f) {
    const Face& face = mesh.faces[f];
    lowest[f] = std::min({entry[face[0]], entry[face[1]], entry[face[2]]});
  }
  const std::vector<std::uint32_t> by_lowest = levels.empty() ? std::vector<std::uint32_t>{}
                                                              : detail::ascending_order(lowest);

  for (const PlaneLevel& level : levels) {
    ++stamp;
    for (std::int64_t f : level.faces) face_stamp[f] = stamp;
    // Widened a little so that rounding in the window never drops a face the exact test keeps.
    const double slack = snap_limit + 1e-9 * (std::abs(level.offset) + snap_limit + 1.0);
    const auto first = std::lower_bound(by_lowest.begin(), by_lowest.end(), level.offset - slack,
                                        [&](std::uint32_t f, double value) { return lowest[f] < value; });
    std::vector<std::int64_t> candidates;
    for (auto it = first; it != by_lowest.end() && lowest[*it] <= level.offset + slack; ++it) {
      const std::int64_t f = *it;
      if (face_stamp[f] == stamp) continue;
      // Written as a negated comparison so that a vertical face (product 0) and a NaN normal are
      // skipped along with faces pointing the other way.
      if (!(level.sign * facts.normals[f][2] > 0.0)) continue;
      bool near = true, touches = false;
      for (std::int64_t v : mesh.faces[f]) {
        near = near && std::abs(entry[v] - level.offset) <= snap_limit;
        // Needs a corner already recorded at exactly this height. Candidates are gathered before
        // any of their vertices are recorded, so slivers cannot chain outward from one another
        // within a level.
        touches = touches || (recorded.set[v] && recorded.height[v] == level.offset);
      }
      if (near && touches) candidates.push_back(f);
    }
    std::vector<std::int64_t> fresh;
    for (std::int64_t f : candidates) {
      for (std::int64_t v : mesh.faces[f]) {
        // Just unclaimed vertices move; a sliver corner held by another level keeps that level's
        // height.
        if (!recorded.set[v] && vertex_stamp[v] != stamp) {
          vertex_stamp[v] = stamp;
          fresh.push_back(v);
        }
      }
    }
    if (fresh.empty()) continue;
    record(recorded, fresh, level.offset, entry, out);
    out.tilted_slivers += static_cast<std::int64_t>(candidates.size());
  }

  for (std::size_t v = 0; v < n; ++v) {
    if (recorded.set[v]) mesh.vertices[v][2] = recorded.height[v];
  }
  return out;
}

WallStraightening straighten_walls(Mesh& mesh, double snap_limit) {
  detail::check_distance(snap_limit, "snap limit");
  detail::check_mesh(mesh);
  const std::vector<Vec3>& p = mesh.vertices;
  std::vector<std::array<std::int64_t, 2>> links;
  for (const Edge& e : unique_edges(mesh.faces)) {
    const double dx = p[e[1]][0] - p[e[0]][0];
    const double dy = p[e[1]][1] - p[e[0]][1];
    const double dz = p[e[1]][2] - p[e[0]][2];
    // With a snap limit of 0.5 an edge 0.5 wide and 5.5 tall is linked, one exactly 5 tall is not.
    // With a limit of 0 this leaves the exactly vertical edges of non-zero height.
    if (std::sqrt(dx * dx + dy * dy) <= snap_limit && std::abs(dz) > 10.0 * snap_limit) {
      links.push_back({e[0], e[1]});
    }
  }
  WallStraightening out;
  if (links.empty()) return out;

  // Columns: groups of at least two vertices, each listed in ascending vertex order.
  const std::vector<std::int64_t> labels = component_labels(p.size(), links);
  std::vector<char> in_column(p.size(), 0);
  for (const auto& link : links) in_column[link[0]] = in_column[link[1]] = 1;
  std::vector<std::int64_t> members;
  for (std::size_t v = 0; v < p.size(); ++v) {
    if (in_column[v]) members.push_back(static_cast<std::int64_t>(v));
  }
  std::stable_sort(members.begin(), members.end(),
                   [&](std::int64_t a, std::int64_t b) { return labels[a] < labels[b]; });

  // The new positions go into a copy because p refers to mesh.vertices: the means come from
  // unmoved points, and a throw below leaves the mesh as it was.
  std::vector<Vec3> moved = mesh.vertices;
  std::vector<double> heights;
  for (std::size_t begin = 0; begin < members.size();) {
    std::size_t end = begin + 1;
    while (end < members.size() && labels[members[end]] == labels[members[begin]]) ++end;
    const std::span<const std::int64_t> column(members.data() + begin, end - begin);
    // Advanced before the narrow check, whose continue would otherwise repeat the same column
    // forever.
    begin = end;

    double sx = 0.0, sy = 0.0;
    heights.clear();
    for (std::int64_t v : column) {
      sx += p[v][0];
      sy += p[v][1];
      heights.push_back(p[v][2]);
    }
    const double cx = sx / static_cast<double>(column.size());
    const double cy = sy / static_cast<double>(column.size());
    std::sort(heights.begin(), heights.end());
    bool narrow = false;
    // Two vertices at nearly one height mean the column spans both sides of a thin wall, and
    // averaging would collapse it. Sorted heights 0, 0, 10, 10 have a gap of 0, so that column is
    // kept.
    for (std::size_t i = 1; i < heights.size(); ++i) narrow = narrow || heights[i] - heights[i - 1] <= snap_limit;
    if (narrow) {
      ++out.narrow_walls_kept;
      continue;
    }
    for (std::int64_t v : column) {
      const double dx = p[v][0] - cx, dy = p[v][1] - cy;
      out.maximum_xy_displacement = std::max(out.maximum_xy_displacement, std::sqrt(dx * dx + dy * dy));
    }
    // The maximum runs over all columns so far, but earlier ones passed this test, so exceeding it
    // is due to the current column. For x of 0, 0.45, 0.9 and 1.35 the mean is 0.675, and the ends
    // lie 0.675 away, beyond a limit of 0.5.
    if (out.maximum_xy_displacement > snap_limit) {
      throw GeometryError(detail::MODULE, WALLS_CHAIN_BEYOND_SNAP_LIMIT);
    }
    for (std::int64_t v : column) {
      moved[v][0] = cx;
      moved[v][1] = cy;
    }
    ++out.wall_columns;
  }
  mesh.vertices = std::move(moved);
  return out;
}

}  // namespace wexbay::orientation
