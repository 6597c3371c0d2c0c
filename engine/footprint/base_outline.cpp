/*
 * Cuts a mesh with horizontal planes, turns the cuts into polygons with holes, and uses two such
 * cuts around the floor to find how far raised features spread at their base. section_polygons
 * builds the polygons, section merges them and turns a missed plane into an error, and
 * base_outline compares the feet it derives from two sections with the given top outlines. Each
 * top ends up in the result, either as it was or joined with the foot that reaches beyond it.
 */
#include "engine/footprint/base_outline.hpp"

#include <algorithm>
#include <numeric>

#include "engine/base/errors.hpp"
#include "engine/footprint/detail.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::footprint {
namespace {

using detail::MODULE;

// The filled region of one closed loop; a loop that crosses itself is repaired into the area it
// encloses.
Polygon filled_loop(const std::vector<Vec3>& points) {
  Contour ring;
  ring.reserve(points.size());
  for (const Vec3& p : points) ring.push_back({p[0], p[1]});
  Polygon filled = Polygon::from_rings(ring);
  // Only an invalid ring goes through the repair, which may return several pieces; the union makes
  // them one region again.
  if (!filled.is_valid()) filled = Polygon::unary_union(polygon_parts(filled.make_valid()));
  return filled;
}

// Largest distance from `to` to any vertex of `piece` (0.0 for a piece without vertices).
double farthest_vertex(const Polygon& piece, const Polygon& to) {
  double farthest = 0.0;
  // A vertex inside or on `to` has distance 0, so only vertices outside it raise the result.
  for (const Point2& p : piece.coords()) farthest = std::max(farthest, Polygon::point(p).distance(to));
  return farthest;
}

}  // namespace

std::optional<std::vector<Polygon>> section_polygons(const Mesh& mesh, double z) {
  detail::check_mesh(mesh);
  detail::check_finite(z, "section height");
  const PlaneSection cut = section_segments(mesh, {0.0, 0.0, z}, {0.0, 0.0, 1.0});
  if (cut.segments.empty()) return std::nullopt;

  std::vector<Polygon> loops;
  for (const SectionPath& path : section_paths(cut.segments)) {
    // Fewer than three points enclose no area, and an open path has no inside to fill.
    if (!path.closed || path.points.size() < 3) continue;
    Polygon filled = filled_loop(path.points);
    if (filled.area() > 0.0) loops.push_back(std::move(filled));
  }
  // An empty list differs from nullopt: the plane did meet the mesh, but no closed loop with area
  // came of it.
  if (loops.empty()) return std::vector<Polygon>{};

  // Outer loops first: a loop's container is the innermost earlier loop that covers it, and
  // loops at odd depth are holes of their container.
  std::vector<double> areas(loops.size());
  for (std::size_t i = 0; i < loops.size(); ++i) areas[i] = loops[i].area();
  std::vector<std::size_t> order(loops.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Largest first means that a container gets its depth before the loops inside it. The stable
  // sort keeps loops of equal area in path order, so the result is repeatable.
  std::stable_sort(order.begin(), order.end(),
                   [&areas](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });
  std::vector<std::size_t> rank(loops.size());
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;

  // Query results are positions in `loops`, so they index rank, depth and parent directly.
  const StrTree tree(loops);
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::vector<std::size_t> parent(loops.size(), none);
  std::vector<int> depth(loops.size(), 0);
  for (std::size_t i : order) {
    std::size_t best = none;
    // Only larger loops can hold it: those whose boxes meet its box, tried from the smallest,
    // so that the first that covers it is its container.
    std::vector<std::size_t> larger = tree.query(loops[i]);
    // This also removes the loop itself, which its own box always finds.
    std::erase_if(larger, [&](std::size_t j) { return rank[j] >= rank[i]; });
    std::sort(larger.begin(), larger.end(), [&rank](std::size_t a, std::size_t b) { return rank[a] > rank[b]; });
    for (std::size_t j : larger) {
      if (loops[i].covered_by(loops[j])) {
        best = j;
        break;
      }
    }
    parent[i] = best;
    // A wall of outer area 100 with an opening of 36 and a block of 4 inside gets depths 0, 1 and
    // 2. The opening becomes a hole, leaving 64, and the block is solid again.
    depth[i] = best == none ? 0 : depth[best] + 1;
  }

  std::vector<std::vector<Polygon>> holes(loops.size());
  for (std::size_t i = 0; i < loops.size(); ++i) {
    // An odd depth is at least 1, so parent[i] is a real index here.
    if (depth[i] % 2 == 1) holes[parent[i]].push_back(loops[i]);
  }
  std::vector<Polygon> pieces;
  for (std::size_t i = 0; i < loops.size(); ++i) {
    if (depth[i] % 2 == 1) continue;
    const Polygon piece = holes[i].empty() ? loops[i] : loops[i].difference(Polygon::unary_union(holes[i]));
    // Taking the holes out can split a loop, so each part becomes a piece of its own.
    for (Polygon& p : polygon_parts(piece)) {
      if (!p.is_empty()) pieces.push_back(std::move(p));
    }
  }
  return pieces;
}

Polygon section(const Mesh& mesh, double z) {
  std::optional<std::vector<Polygon>> pieces = section_polygons(mesh, z);
  // Only nullopt throws; an empty list goes on to the union.
  if (!pieces) throw GeometryError(MODULE, "No cross section at the requested feature elevation");
  return Polygon::unary_union(*pieces);
}

std::optional<Polygon> base_outline(const Mesh& source, const Polygon& source_floor,
                                    const Polygon& top_outline, double base_z, double step,
                                    double tolerance) {
  detail::check_mesh(source);
  detail::check_finite(base_z, "floor height");
  detail::check_finite(step, "height step");
  detail::check_finite(tolerance, "tolerance");
  // section_polygons skips open paths, so a gap in the mesh could silently lose an outline without
  // this check.
  if (!is_watertight(source))
    throw UserError(MODULE, "Feature outlines from the base need a closed (watertight) model");

  const Polygon above = section(source, base_z + step);
  const Polygon below = section(source, base_z - step);
  // The section above the floor has already lost a little width on a sloping side. Growing it wins
  // that back, the floor is then cut away, and the section below keeps the result within the
  // model.
  const Polygon grown =
      above.buffer(20.0 * step, detail::mitre_joins()).difference(source_floor).intersection(below);

  const StrTree tops(polygon_parts(top_outline));
  std::vector<Polygon> outlines;
  std::vector<bool> used(tops.size(), false);
  std::size_t unchanged = 0;
  // With a step of 0.002 this is 0.05: a foot 1 beyond its top counts, one 0.01 beyond does not.
  const double reach = 25.0 * step;
  for (const Polygon& foot : polygon_parts(grown)) {
    const std::vector<std::size_t> hits = tops.query(foot, TreePredicate::Intersects);
    // Skipping comes before the tops are marked as used, so a top under a sliver of a foot is
    // still added by the last loop.
    if (hits.empty() || foot.area() <= tolerance * tolerance) continue;
    std::vector<Polygon> hit_tops;
    for (std::size_t i : hits) {
      used[i] = true;
      hit_tops.push_back(tops.geometry(i));
    }
    Polygon top = Polygon::unary_union(hit_tops);
    std::vector<Polygon> extras;
    // Each leftover piece is judged alone, so a wide one is kept while a narrow one beside it is
    // dropped.
    for (Polygon& piece : polygon_parts(foot.difference(top))) {
      if (farthest_vertex(piece, top) > reach) extras.push_back(std::move(piece));
    }
    if (extras.empty()) {
      outlines.push_back(std::move(top));
      unchanged += hits.size();
    } else {
      extras.insert(extras.begin(), std::move(top));
      outlines.push_back(Polygon::unary_union(extras));
    }
  }
  for (std::size_t i = 0; i < tops.size(); ++i) {
    if (used[i]) continue;
    outlines.push_back(tops.geometry(i));
    ++unchanged;
  }
  // Every top yields or joins an outline, so this happens only when top_outline has no parts.
  if (outlines.empty()) throw GeometryError(MODULE, "No raised feature outline at the base");
  // Both counts matter. Two tops joined by one foot without extras give unchanged = 2 but a single
  // outline, so the merged result must be returned.
  if (unchanged == tops.size() && outlines.size() == tops.size()) return std::nullopt;
  return Polygon::unary_union(outlines);
}

}  // namespace wexbay::footprint
