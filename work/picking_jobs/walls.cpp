/*
 * Turns the side walls clicked for a border into points and redoes the pick's feature preview with
 * them. The JSON clicks are read twice: once as integer pairs for the answer, once as face centres
 * checked against the meshes, the object grouping and a reference direction. set_walls resolves
 * the pick and then takes the curved path, whose surface comes from the session's latest curved
 * pick, or the flat path, which uses the joined object and the picked plane. On both paths an
 * empty list of points is passed on as an absent one.
 */
#include "work/picking_jobs/walls.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "work/picking_jobs/curved_records.hpp"
#include "work/picking_jobs/pick_region.hpp"
#include "work/picking_jobs/preview.hpp"
#include "work/sessions/flat_choices.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/server_state.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

namespace {

constexpr const char* MODULE = "server";
constexpr const char* BAD_CLICK = "Each inner wall must be a part and a face index";

// Takes an integer, a float or a string holding nothing but a number. Floats are cut toward zero,
// so 1.0 gives 1 and 2.9 gives 2; null, booleans and nested values fall through to the error.
std::int64_t whole(const nlohmann::ordered_json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double x = value.get<double>();
    // The range check comes before the cast because converting a double that does not fit into
    // int64 is undefined. 9e15 lies just below 2^53, up to which doubles hold whole numbers
    // exactly.
    if (!std::isfinite(x) || std::abs(x) > 9e15) throw UserError(MODULE, BAD_CLICK);
    return static_cast<std::int64_t>(std::trunc(x));
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::int64_t out = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars stops at the first character it cannot use, so the end position is checked too:
    // "2" gives 2, while "2x" and " 2" are refused.
    if (error == std::errc() && end == text.data() + text.size() && !text.empty()) return out;
  }
  throw UserError(MODULE, BAD_CLICK);
}

std::pair<std::int64_t, std::int64_t> click_of(const nlohmann::ordered_json& click) {
  if (!click.is_array() || click.size() != 2) throw UserError(MODULE, BAD_CLICK);
  return {whole(click[0]), whole(click[1])};
}

void check_walls(const nlohmann::ordered_json& walls) {
  if (!walls.is_null() && !walls.is_array()) throw UserError(MODULE, BAD_CLICK);
}

}  // namespace

nlohmann::ordered_json wall_clicks(const nlohmann::ordered_json& walls) {
  check_walls(walls);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  if (walls.is_null()) return out;
  for (const auto& click : walls) {
    const auto [part, face] = click_of(click);
    // Two integers in braces become a JSON array such as [0,1]; nlohmann builds an object only
    // from pairs that start with a string.
    out.push_back({part, face});
  }
  return out;
}

std::vector<Vec3> wall_points(const SessionState& state, std::int64_t g, const Vec3& normal,
                              const nlohmann::ordered_json& walls, const curved::SurfacePtr& surface) {
  check_walls(walls);
  std::vector<Vec3> out;
  if (walls.is_null()) return out;
  // A NaN here would make the angle comparison below false and let a top face through as a wall.
  // Null walls have already returned, so they succeed whatever the normal is.
  for (const double x : normal)
    if (!std::isfinite(x)) throw UserError(MODULE, "The picked plane's normal is not a finite direction");
  const auto& meshes = state.current.meshes;
  for (const auto& click : walls) {
    const auto [part, face] = click_of(click);
    // The test is done on signed values before the cast, since -1 cast to size_t would become a
    // huge index.
    if (part < 0 || part >= static_cast<std::int64_t>(meshes.size())) throw UserError(MODULE, "No such face");
    const Mesh& mesh = *meshes[static_cast<std::size_t>(part)];
    if (face < 0 || face >= static_cast<std::int64_t>(mesh.faces.size())) throw UserError(MODULE, "No such face");
    // Stays -1 when there is no grouping or its tables do not reach this face, so such a face
    // matches no object numbered 0 or higher.
    std::int64_t object = -1;
    if (state.current.grouping) {
      const auto& groups = state.current.grouping->face_group;
      if (static_cast<std::size_t>(part) < groups.size() &&
          static_cast<std::size_t>(face) < groups[static_cast<std::size_t>(part)].size())
        object = groups[static_cast<std::size_t>(part)][static_cast<std::size_t>(face)];
    }
    if (object != g) throw UserError(MODULE, "That face is on another object");
    const Face& t = mesh.faces[static_cast<std::size_t>(face)];
    Vec3 centre{};
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) centre[j] += mesh.vertices[static_cast<std::size_t>(t[k])][j] / 3.0;
    // On a curved surface the reference direction changes from place to place, so it is taken anew
    // at this face's centre.
    const Vec3 n = surface ? curved::normal_at(*surface, centre) : normal;
    const Vec3& a = mesh.vertices[static_cast<std::size_t>(t[0])];
    const Vec3& b = mesh.vertices[static_cast<std::size_t>(t[1])];
    const Vec3& d = mesh.vertices[static_cast<std::size_t>(t[2])];
    const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3 v{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    // The cross product of two edges is perpendicular to the face. Its sign depends on the corner
    // order, which does not matter because only the size of c is compared.
    Vec3 own{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(own[0] * own[0] + own[1] * own[1] + own[2] * own[2]);
    // A face with almost no area has no usable direction. The zero vector avoids dividing by
    // nearly nothing and makes c 0, so the face counts as a wall.
    if (length > 1e-13)
      for (double& x : own) x /= length;
    else
      own = {0.0, 0.0, 0.0};
    const double c = own[0] * n[0] + own[1] * n[1] + own[2] * n[2];
    // For a unit n, c is the cosine of the angle between the directions. Exactly 60 degrees gives
    // 0.5 and passes; 59 degrees gives about 0.515 and is refused, as is a face turned the
    // opposite way.
    if (std::abs(c) > 0.5)
      throw UserError(MODULE,
                      "That's a top or floor face. To show where the border's inner edge is, click a side wall.");
    out.push_back(centre);
  }
  return out;
}

nlohmann::ordered_json set_walls(const std::string& sid, std::int64_t part, std::int64_t face,
                                 const nlohmann::ordered_json& walls, const CurvedPreviewer& preview) {
  const SessionPtr s = sessions.at(sid);
  const StatePtr state = s->state();
  // Malformed clicks fail here, before the pick is resolved and the geometry work starts.
  const nlohmann::ordered_json clicks = wall_clicks(walls);
  const ResolvedPick picked = resolve(*s, *state, part, face);
  nlohmann::ordered_json features;
  if (curved_options(*s, *state, part, face)) {
    const std::optional<LastCurved> last = last_curved(*s);
    if (!last) throw Error(MODULE, "The latest curved pick is missing");
    const curved::SurfacePtr surface = curved::from_description(last->surface);
    const std::vector<Vec3> points = wall_points(*state, picked.object, picked.normal, walls, surface);
    std::optional<std::vector<Vec3>> inner;
    if (!points.empty()) inner = points;
    const std::optional<nlohmann::ordered_json> view = curved_pick(*s, *state, picked.object, part, face, inner, preview);
    if (!view)
      throw UserError(MODULE, "That face is no longer curved in this version of the model. Pick it again.");
    features = view->at("features");
  } else {
    const JoinedObject joined = joined_for(*s, *state, picked.object, picked.normal);
    std::vector<std::int64_t> parts;
    for (const auto& [index, faces] : members_of(*state, picked.object)) parts.push_back(index);
    // Sorting makes the order of the parts independent of the order in which members_of lists
    // them.
    std::sort(parts.begin(), parts.end());
    const std::vector<Vec3> points = wall_points(*state, picked.object, picked.normal, walls);
    const Mesh& mesh = *state->current.meshes.at(static_cast<std::size_t>(part));
    const std::optional<Vec3> floor = picked_floor(mesh, picked.region, picked.normal);
    // The same snap as the pick's preview: a stored "include" for this plane, none for "leave".
    std::optional<double> snap =
        flat_choice(*s, picked.object, picked.normal, region_offset(mesh, picked.region, picked.normal));
    // A stored choice of exactly 0.0 becomes an empty optional, so features_of sees the same as
    // when nothing is stored.
    if (snap && *snap == 0.0) snap.reset();
    std::optional<std::vector<Vec3>> inner;
    if (!points.empty()) inner = points;
    features =
        features_of(*s, *state, picked.object, picked.normal, parts, *joined.joined, floor, inner, snap).features.to_json();
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["features"] = std::move(features);
  // These are the converted pairs, not the request's own values: ["2", 3.0] comes back as [2,3].
  out["walls"] = clicks;
  return out;
}

}  // namespace wexbay::server
