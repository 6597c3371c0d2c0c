#pragma once
// The answer to a click on a face: the gap question when parts of the object nearly touch and are
// undecided, the curved pick when the face lies on (or stands on) a smooth curved wall, and
// otherwise the flat pick with its plane, regions, levels, nearly-level faces and feature preview.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "work/orientation/level_faces.hpp"
#include "work/picking_jobs/curved_pick.hpp"

namespace wexbay::server {

struct Session;
struct SessionState;

// The faces next to the taken ones that lie nearly, but not quite, in the plane (unit normal,
// offset), and their largest distance from it. `taken` and `among` are per-face masks.
using NearlyLevel = std::function<std::pair<std::vector<std::int64_t>, double>(
    const Mesh& mesh, const Vec3& normal, double offset, const std::vector<bool>& taken, double limit,
    const std::optional<std::vector<bool>>& among)>;

struct PickServices {
  CurvedPreviewer preview = curved_preview();
  NearlyLevel nearly_level = orientation::nearly_level;
};

// A click: by part and face, or, with no part, by a plane (normal and offset) or a point.
struct PickRequest {
  std::optional<std::int64_t> part;
  std::optional<std::int64_t> face;
  std::optional<Vec3> normal;
  std::optional<double> offset;
  std::optional<Vec3> point;
};

// The angle between a unit normal and +Z in degrees, 0 to 180; a dot product that rounding has
// carried past 1 still gives 0.
double tilt_degrees(const Vec3& normal);

// The gap question, the curved answer or the flat answer (27 keys). UnknownSessionError for an id
// not open; the lookups' and resolve's refusals; a curved refusal when nothing else answers.
nlohmann::ordered_json pick(const std::string& sid, const PickRequest& request,
                            const PickServices& services = PickServices());
// The same on a session and the one snapshot the whole pick works on.
nlohmann::ordered_json pick(Session& s, const SessionState& state, const PickRequest& request,
                            const PickServices& services = PickServices());

}  // namespace wexbay::server
