/*
 * Divides a converted solid among the parts it was joined from, using boolean operations on closed
 * solids. For several parts, split snaps the converted mesh onto the joined one, then takes the
 * difference both ways: lost material is cut from the parts that held it, and each gained piece
 * goes to one owner. The parts are then united again, and a division that misses the converted
 * solid by too much is refused. Only changed parts get a new mesh. replace_shells is a separate
 * step that swaps chosen faces of a part for a new mesh.
 */
#include "work/model_files/split.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/base/general_format.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_query.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/geometry/vertex_tree.hpp"
#include "work/model_files/solids.hpp"

namespace wexbay::model_files {

namespace {

const char* const MODULE = "model_files";
// Snapping and collapse distances, in 32-bit float steps at the model's size.
constexpr double SNAP_STEPS = 4.0;
// Added bodies thinner on average than this many tolerances are films left by rounding.
constexpr double FILM_TOLERANCES = 10.0;

// Length of the bounding box diagonal, the scale for split's tolerance: a 3 by 4 by 12 box gives
// 13.
double diagonal(const Mesh& mesh) {
  const auto box = mesh_bounds(mesh);
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) sum += (box[1][k] - box[0][k]) * (box[1][k] - box[0][k]);
  return std::sqrt(sum);
}

void check_finite(const Mesh& mesh, const char* what) {
  check_faces(mesh.faces, mesh.vertices.size());
  for (const Vec3& v : mesh.vertices)
    for (double c : v)
      if (!std::isfinite(c)) throw UserError(MODULE, std::string("The ") + what + " mesh has a coordinate that is not finite.");
}

// Plain mean over the points, without weighting by area. `points` must not be empty: the division
// 0 / 0 would give NaN, which loses every `<` comparison.
double mean_distance(const MeshQuery& query, const std::vector<Vec3>& points) {
  double sum = 0.0;
  for (const ClosestPoint& c : query.closest_points(points)) sum += c.distance;
  return sum / static_cast<double>(points.size());
}

}  // namespace

nlohmann::ordered_json SplitReport::to_json() const {
  nlohmann::ordered_json out;
  out["method"] = method;
  if (method == "single_part") return out;
  out["snapped_vertices"] = snapped_vertices;
  out["removed_volume"] = removed_volume;
  out["added_volume"] = added_volume;
  out["added_pieces"] = added_pieces;
  out["reassembly_mismatch_volume"] = reassembly_mismatch_volume;
  out["changed_parts"] = changed_parts;
  return out;
}

std::pair<MeshResult, std::int64_t> snap(const Mesh& mesh, const std::vector<Vec3>& reference, double tolerance) {
  // Zero is allowed and moves nothing, since no squared distance is below 0.
  if (!std::isfinite(tolerance) || tolerance < 0.0)
    throw UserError(MODULE, "The snapping tolerance must be a finite length, not negative.");
  check_finite(mesh, "snapped");
  for (const Vec3& p : reference)
    for (double c : p)
      if (!std::isfinite(c)) throw UserError(MODULE, "A reference point has a coordinate that is not finite.");
  // MeshResult::same refers to the caller's mesh rather than a copy, so that mesh has to outlive
  // the result.
  if (reference.empty() || mesh.vertices.empty()) return {MeshResult::same(mesh), 0};
  // The subset lists every reference vertex in order, so an index found by the tree is an index
  // into `reference`. Both vectors must outlive the tree, which reads them through pointers.
  std::vector<std::int64_t> ids(reference.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i);
  const VertexSubset points{&reference, &ids};
  VertexTree tree(3, points, nanoflann::KDTreeSingleIndexAdaptorParams(16));
  const double bound2 = tolerance * tolerance;
  // Two passes are needed: the first finds what each vertex wants and counts the claims, the
  // second moves it. A reference vertex claimed twice goes to neither claimant, so snapping cannot
  // pull two separate vertices onto one point.
  std::vector<std::int64_t> hit(mesh.vertices.size(), -1);
  std::vector<int> takers(reference.size(), 0);
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
    std::size_t index = 0;
    double d2 = 0.0;
    // A bounded nearest query: a reference vertex exactly `tolerance` away is no hit.
    if (tree.knnSearch(mesh.vertices[v].data(), 1, &index, &d2) == 1 && d2 < bound2) {
      hit[v] = static_cast<std::int64_t>(index);
      ++takers[index];
    }
  }
  std::vector<Vec3> vertices = mesh.vertices;
  std::int64_t count = 0;
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    if (hit[v] < 0 || takers[static_cast<std::size_t>(hit[v])] != 1) continue;
    vertices[v] = reference[static_cast<std::size_t>(hit[v])];
    ++count;
  }
  if (count == 0) return {MeshResult::same(mesh), 0};
  return {MeshResult::made(make_mesh(std::move(vertices), mesh.faces, true)), count};
}

MeshResult replace_shells(const Mesh& part_mesh, const std::vector<std::int64_t>& members_faces, const Mesh& new_mesh) {
  // A mask makes the order of the given indices irrelevant and repeated ones harmless.
  std::vector<bool> member(part_mesh.faces.size(), false);
  for (std::int64_t f : members_faces) {
    if (f < 0 || static_cast<std::size_t>(f) >= member.size())
      throw IndexError(MODULE, "A member face index lies outside the part's mesh.");
    member[static_cast<std::size_t>(f)] = true;
  }
  std::vector<std::int64_t> kept;
  for (std::size_t f = 0; f < member.size(); ++f)
    if (!member[f]) kept.push_back(static_cast<std::int64_t>(f));
  if (kept.empty()) return MeshResult::same(new_mesh);
  return MeshResult::made(concatenate(submesh(part_mesh, kept), new_mesh));
}

std::pair<ShareMap, SplitReport> split(const MemberMap& members, const Mesh& joined, const Mesh& converted,
                                       std::optional<std::int64_t> base) {
  for (const auto& [index, mesh] : members)
    if (!mesh) throw UserError(MODULE, "A member of the object has no mesh.");
  // A lone part takes the converted mesh as it is, before any check that the meshes are finite or
  // closed.
  if (members.size() == 1) return {ShareMap{{members.front().first, converted}}, SplitReport{}};
  check_finite(joined, "joined");
  check_finite(converted, "converted");
  if (joined.faces.empty() || converted.faces.empty())
    throw SplitError(MODULE, "The joined or converted solid is not closed; cannot divide it among the parts");

  const double ulp = float32_step(joined.vertices);
  // A plate and block spanning 10 by 10 by 3 have a diagonal of about 14.46, so tol is about
  // 1.4e-5. The floor of 1e-8 takes over for diagonals below 0.01.
  const double tol = std::max(1e-6 * diagonal(joined), 1e-8);
  SplitReport report;
  report.method = "per_part";
  // Snapping comes before the booleans: surfaces that differ only by rounding would otherwise
  // leave slivers in both differences.
  auto [snapped_result, snapped_count] = snap(converted, joined.vertices, SNAP_STEPS * ulp);
  const Mesh& snapped = snapped_result.mesh();
  report.snapped_vertices = snapped_count;

  const std::optional<Solid> J = manifold(joined);
  const std::optional<Solid> O = manifold(snapped);
  if (!J || !O) throw SplitError(MODULE, "The joined or converted solid is not closed; cannot divide it among the parts");
  // Volumes up to eps count as nothing. A joined volume of 108 gives 1.08e-7; the cube of tol is
  // the floor for solids with very little volume.
  const double eps = std::max(1e-9 * J->volume(), tol * tol * tol);
  const Solid removed = J->difference(*O);
  const Solid added = O->difference(*J);
  const double removed_volume = removed.volume();
  report.removed_volume = removed_volume;
  report.added_volume = added.volume();

  std::vector<Solid> solids;
  std::vector<bool> changed(members.size(), false);
  for (std::size_t k = 0; k < members.size(); ++k) {
    // Each member is converted even when nothing was removed, so an open part is reported in
    // either case.
    std::optional<Solid> S = solid(*members[k].second);
    if (!S)
      throw SplitError(MODULE, "Part " + std::to_string(members[k].first) +
                                   " is not a closed solid; cannot take its share of the conversion");
    // The test is made per part: one that only touches the removed region, or shares no more than
    // eps with it, stays unchanged. Where parts overlap, the lost material comes off each of them.
    if (removed_volume > eps && S->intersection(removed).volume() > eps) {
      S = S->intersection(*O);
      changed[k] = true;
    }
    solids.push_back(std::move(*S));
  }

  const double film = FILM_TOLERANCES * tol;
  std::vector<Solid> extra;
  if (report.added_volume > eps) {
    for (Solid& piece : added.decompose()) {
      const double volume = piece.volume();
      // Volume over half the surface area estimates the mean thickness of a flat piece. A 2 by 2
      // sheet 1/65536 thick gives about 1.5e-5, below a film limit of 1.4e-4, and is dropped.
      if (volume > eps && volume > film * piece.surface_area() / 2.0) extra.push_back(std::move(piece));
    }
  }
  std::optional<std::size_t> base_slot;
  // A base that is not among the members leaves the slot empty, and the owner is then chosen by
  // distance.
  if (base)
    for (std::size_t k = 0; k < members.size(); ++k)
      if (members[k].first == *base) {
        base_slot = k;
        break;
      }
  std::vector<std::unique_ptr<MeshQuery>> queries(members.size());
  for (const Solid& piece : extra) {
    std::size_t owner = 0;
    if (base_slot) {
      owner = *base_slot;
    } else {
      const std::vector<Vec3> points = from_manifold(piece).vertices;
      double nearest = std::numeric_limits<double>::infinity();
      for (std::size_t k = 0; k < members.size(); ++k) {
        // Queries are built when first needed and use the original member meshes, so pieces given
        // out earlier do not affect the choice. On a tie the earlier member wins.
        if (!queries[k]) queries[k] = std::make_unique<MeshQuery>(*members[k].second);
        const double d = mean_distance(*queries[k], points);
        if (d < nearest) {
          nearest = d;
          owner = k;
        }
      }
    }
    solids[owner] = solids[owner].union_with(piece);
    changed[owner] = true;
  }
  report.added_pieces = static_cast<std::int64_t>(extra.size());

  const Solid reassembled = Solid::batch_union(solids);
  // Adds what the parts have too much and what they lack, so dropped films and ignored removals
  // show up here.
  const double mismatch = reassembled.difference(*O).volume() + O->difference(reassembled).volume();
  report.reassembly_mismatch_volume = mismatch;
  for (std::size_t k = 0; k < members.size(); ++k)
    if (changed[k]) report.changed_parts.push_back(members[k].first);
  std::sort(report.changed_parts.begin(), report.changed_parts.end());
  // For a volume of 108 the limit is 1.08e-4: a dropped film of 6.1e-5 passes, one of 7.6e-4 does
  // not.
  if (mismatch > std::max(1e-6 * O->volume(), 10.0 * eps))
    throw SplitError(MODULE, "The parts do not reassemble into the converted solid (difference " +
                                 general_format(mismatch, 3) + "); not dividing it");

  // A share can have corners from the old surface and from the new one, so both vertex sets serve
  // as reference.
  std::vector<Vec3> reference = joined.vertices;
  reference.insert(reference.end(), snapped.vertices.begin(), snapped.vertices.end());
  ShareMap shares;
  for (std::size_t k = 0; k < members.size(); ++k) {
    std::optional<Mesh> share;
    if (changed[k]) {
      share = share_mesh(solids[k], reference, SNAP_STEPS * ulp);
      if (!share || share->faces.empty())
        throw SplitError(MODULE, "Part " + std::to_string(members[k].first) + " would be removed entirely by the conversion");
    }
    shares.emplace_back(members[k].first, std::move(share));
  }
  return {std::move(shares), std::move(report)};
}

}  // namespace wexbay::model_files
