/*
 * Turns a click into one JSON answer by trying interpretations in a fixed order: the click becomes
 * a part and face, these resolve to an object, a region and a normal, and then the gap question,
 * the curved pick and the flat pick each get their turn. The flat pick first settles one plane on
 * the joined object, then tests the faces of the object's parts against it. Snap, angle limit and
 * plane offset must be final before that loop, since its masks depend on them. Work reads a single
 * session snapshot, which lets the preview run on another thread meanwhile.
 */
#include "work/picking_jobs/pick.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <numeric>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/orientation/plane_levels.hpp"
#include "work/orientation/processed_frame.hpp"
#include "work/orientation/tolerances.hpp"
#include "work/picking_jobs/curved_parts.hpp"
#include "work/picking_jobs/face_lookup.hpp"
#include "work/picking_jobs/pick_region.hpp"
#include "work/picking_jobs/preview.hpp"
#include "work/sessions/faults.hpp"
#include "work/sessions/flat_choices.hpp"
#include "work/sessions/gaps.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/payload.hpp"
#include "work/sessions/server_state.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

using nlohmann::ordered_json;

namespace {

constexpr const char* MODULE = "server";

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

std::vector<Vec3> centroids(const Mesh& mesh) {
  std::vector<Vec3> out(mesh.faces.size());
  for (std::size_t f = 0; f < mesh.faces.size(); ++f)
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) out[f][j] += mesh.vertices[static_cast<std::size_t>(mesh.faces[f][k])][j] / 3.0;
  return out;
}

// The largest distance of a face's corners from the plane.
std::vector<double> corner_distances(const Mesh& mesh, const Vec3& n, double offset) {
  // Distances are unsigned, so both sides of the plane count alike, and they are true lengths only
  // if n is a unit vector.
  std::vector<double> out(mesh.faces.size(), 0.0);
  for (std::size_t f = 0; f < mesh.faces.size(); ++f)
    for (const std::int64_t v : mesh.faces[f])
      out[f] = std::max(out[f], std::abs(dot(mesh.vertices[static_cast<std::size_t>(v)], n) - offset));
  return out;
}

// The result has exactly one entry per face, so callers can index it by face: a shorter group list
// leaves its tail at -1, a longer one is cut, and a missing grouping or part gives -1 throughout.
std::vector<std::int32_t> groups_of(const SessionState& state, std::int64_t part, std::size_t faces) {
  std::vector<std::int32_t> out(faces, -1);
  if (!state.current.grouping) return out;
  const auto& all = state.current.grouping->face_group;
  if (part < 0 || static_cast<std::size_t>(part) >= all.size()) return out;
  const auto& mine = all[static_cast<std::size_t>(part)];
  std::copy_n(mine.begin(), std::min(faces, mine.size()), out.begin());
  return out;
}

}  // namespace

double tilt_degrees(const Vec3& normal) {
  return std::acos(std::clamp(dot(normal, orientation::Z), -1.0, 1.0)) * 180.0 / PI;
}

ordered_json pick(Session& s, const SessionState& state, const PickRequest& request, const PickServices& services) {
  std::int64_t part = 0;
  std::int64_t face = 0;
  // A part takes precedence and then requires a face; a face alone means part 0, so face 12 by
  // itself is part 0, face 12. Only when both are absent is the plane looked up.
  if (request.part) {
    if (!request.face) throw MissingKeyError(MODULE, "face");
    part = *request.part;
    face = *request.face;
  } else if (request.face) {
    face = *request.face;
  } else {
    if (!request.normal) throw MissingKeyError(MODULE, "normal");
    std::tie(part, face) = find_face(s, state, *request.normal, request.offset, request.point);
  }

  const ResolvedPick picked = resolve(s, state, part, face);
  const std::int64_t g = picked.object;
  const Vec3 normal = picked.normal;
  const std::shared_ptr<const Mesh>& mesh_ptr = state.current.meshes[static_cast<std::size_t>(part)];
  const Mesh& mesh = *mesh_ptr;
  const std::optional<Vec3> floor_point = picked_floor(mesh, picked.region, normal);

  if (!unresolved(state, g).empty()) return gap_question(s, state, g, part, face).to_json();

  // A refusal from the clicked face is held back, because an anchor face found below may still
  // give a curved answer. Exceptions other than UserError pass straight through.
  std::exception_ptr refused;
  if (curved_candidate(mesh, face, picked.region)) {
    try {
      if (auto answer = curved_pick(s, state, g, part, face, std::nullopt, services.preview)) return *answer;
    } catch (const UserError&) {
      refused = std::current_exception();
    }
  }
  // Finding an anchor discards the held refusal, even if the anchor then yields no answer and the
  // flat pick follows. Without an anchor the refusal is rethrown.
  if (const std::optional<std::int64_t> anchor = curved_anchor(s, part, mesh_ptr, face)) {
    if (auto answer = curved_pick(s, state, g, part, *anchor, std::nullopt, services.preview)) return *answer;
  } else if (refused) {
    std::rethrow_exception(refused);
  }

  const std::string method = orientation::alignment(normal).method;
  const JoinedObject joined = joined_for(s, state, g, normal);
  const Mesh& whole = *joined.joined;
  double snap = orientation::plane_snap(whole, normal);
  const Vec3 center = area_centroid(mesh, picked.region);
  const double height = dot(center, normal);
  // The user's answer to the nearly-level question for this plane, found by the region's height.
  const std::optional<double> choice = flat_choice(s, g, normal, height);
  // No choice means unanswered, 0 means the faces were left alone, and any other value is a snap
  // that may widen the measured one but not narrow it: 0.02 with a choice of 0.06 becomes 0.06.
  // The angle limit and levels below must use the widened value.
  if (choice && *choice != 0.0) snap = std::max(snap, *choice);
  const double cos_limit = orientation::parallel_cos(whole, snap);
  std::optional<double> floor_offset;
  if (floor_point) floor_offset = dot(*floor_point, normal);
  orientation::LevelTable levels = orientation::describe_levels(whole, normal, snap, floor_offset);
  // The first matching level wins, not the nearest. With a slab top at 3 and a picked pad three
  // snaps higher, the slab's level comes first and lies within four snaps, so the offset becomes
  // 3. Without a match the region's own height stands.
  double plane_offset = height;
  for (const orientation::PlaneLevel& level : orientation::plane_levels(whole, normal, snap))
    if (level.sign > 0 && std::abs(level.offset - height) <= 4.0 * snap) {
      plane_offset = level.offset;
      break;
    }

  std::vector<std::int64_t> parts;
  for (const auto& [index, faces] : members_of(state, g)) parts.push_back(index);
  std::sort(parts.begin(), parts.end());
  // The preview only reads the snapshot, so it is made while the regions are found; its failure
  // still comes after theirs.
  std::future<PreviewResult> preview;
  if (levels.warnings.empty()) {
    std::optional<double> preview_snap;
    if (choice && *choice != 0.0) preview_snap = *choice;
    // preview_snap is copied because it goes out of scope before the task ends. The locals
    // captured by reference are declared before the future, whose destructor waits for the task,
    // so they outlive it even if the loop below throws.
    preview = std::async(std::launch::async, [&, preview_snap] {
      return features_of(s, state, g, normal, parts, whole, floor_point, std::nullopt, preview_snap);
    });
  }
  ordered_json regions = ordered_json::object();
  ordered_json nearly = ordered_json::object();
  std::int64_t region_faces = 0;
  std::int64_t nearly_faces = 0;
  double region_area = 0.0;
  double farthest = 0.0;
  for (const std::int64_t i : parts) {
    const Mesh& m = *state.current.meshes.at(static_cast<std::size_t>(i));
    // The larger tolerance decides: a snap of 0.01 and a part tolerance of 0.02 give a limit of
    // 0.08.
    const double limit = 4.0 * std::max(snap, orientation::tolerances(m).second);
    const std::vector<std::int32_t> groups = groups_of(state, i, m.faces.size());
    const std::vector<Vec3> normals = face_normals(m);
    const std::vector<Vec3> centres = centroids(m);
    const std::vector<double> distance = corner_distances(m, normal, plane_offset);
    const std::vector<double> areas = face_areas(m);
    std::vector<bool> mine(m.faces.size()), ok(m.faces.size());
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
      mine[f] = groups[f] == g;
      const double along = dot(normals[f], normal);
      // A face enters in two ways: nearly parallel with its centre within the limit, or merely
      // facing the same side with all corners within it. The second admits small facets whose
      // normals are noisy: at a limit of 0.08, one tilted 30 degrees with corners at most 0.03 off
      // still counts.
      ok[f] = mine[f] && ((along > cos_limit && std::abs(dot(centres[f], normal) - plane_offset) <= limit) ||
                          (along > 0.0 && distance[f] <= limit));
    }
    // The picked region always belongs, even where the plane moved to a neighbouring level and its
    // faces would fail the test.
    if (i == part)
      for (const std::int64_t f : picked.region) ok[static_cast<std::size_t>(f)] = true;
    std::vector<std::uint32_t> in_plane;
    for (std::size_t f = 0; f < ok.size(); ++f)
      if (ok[f]) {
        in_plane.push_back(static_cast<std::uint32_t>(f));
        region_area += areas[f];
      }
    region_faces += static_cast<std::int64_t>(in_plane.size());
    // Each part gets a key here, even with no face in the plane, while nearly lists only parts
    // where something was found.
    regions[std::to_string(i)] = b64<std::uint32_t>(in_plane);
    // Any answer, 0 included, skips the search, so the question is not raised again.
    if (!choice) {
      const auto [found, far] = services.nearly_level(m, normal, plane_offset, ok, limit, mine);
      if (!found.empty()) {
        nearly[std::to_string(i)] = b64<std::uint32_t>(found);
        nearly_faces += static_cast<std::int64_t>(found.size());
        farthest = std::max(farthest, far);
      }
    }
  }

  // The fault check also runs beside the preview; a failure of the preview still comes first.
  std::shared_ptr<const FaultNotice> fault;
  // Held rather than thrown, so that an exception from preview.get() surfaces first.
  std::exception_ptr fault_failed;
  try {
    fault = fault_of(s, state, g, whole);
  } catch (...) {
    fault_failed = std::current_exception();
  }
  ordered_json features = nullptr;
  ordered_json notes = ordered_json::array();
  // The future is valid only if a preview was started; otherwise features stays null. get() waits
  // for the task and rethrows its exception.
  if (preview.valid()) {
    const PreviewResult made = preview.get();
    features = made.features.to_json();
    if (made.simplified) notes.push_back(*made.simplified);
    // Must happen before levels is turned into JSON below, or the warning would be lost.
    if (made.too_detailed) levels.warnings.push_back(*made.too_detailed + ".");
  }
  if (fault_failed) std::rethrow_exception(fault_failed);

  ordered_json out = ordered_json::object();
  out["features"] = std::move(features);
  out["part"] = part;
  out["face"] = face;
  out["object"] = g;
  out["parts"] = parts;
  add_object_keys(out, s, state, g, parts, joined.base);
  out["fault"] = fault ? fault->to_json() : ordered_json(nullptr);
  out["notes"] = std::move(notes);
  out["regions"] = std::move(regions);
  out["region_faces"] = region_faces;
  out["region_area"] = region_area;
  out["normal"] = normal;
  out["center"] = center;
  out["plane_offset"] = plane_offset;
  out["watertight"] = is_watertight(whole);
  out["tilt_degrees"] = tilt_degrees(normal);
  out["method"] = method;
  out["nearly"] = std::move(nearly);
  out["nearly_faces"] = nearly_faces;
  out["nearly_distance"] = farthest;
  // Null covers both an unanswered question and a choice of 0.
  out["flattened"] = choice && *choice != 0.0 ? ordered_json(*choice) : ordered_json(nullptr);
  const ordered_json table = orientation::to_json(levels);
  out["levels"] = table.at("levels");
  out["floor_offset"] = table.at("floor_offset");
  out["warnings"] = table.at("warnings");
  return out;
}

ordered_json pick(const std::string& sid, const PickRequest& request, const PickServices& services) {
  const SessionPtr s = sessions.at(sid);
  // Taken once and held for the whole call, so every step sees the same state even if the session
  // moves on.
  const StatePtr state = s->state();
  return pick(*s, *state, request, services);
}

}  // namespace wexbay::server
