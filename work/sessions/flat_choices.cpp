#include "work/sessions/flat_choices.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/base/errors.hpp"
#include "work/orientation/tolerances.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {

namespace {

constexpr const char* MODULE = "server";
// Normals of one plane: less than about a quarter of a degree apart.
constexpr double SAME_NORMAL = 0.99999;
// The least offset allowance, for choices about tiny distances.
constexpr double LEAST_ALLOWANCE = 0.0001;

}  // namespace

nlohmann::ordered_json FlatChoice::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["object"] = object;
  out["normal"] = nlohmann::ordered_json::array({normal[0], normal[1], normal[2]});
  out["offset"] = offset;
  out["distance"] = distance;
  out["snap"] = snap;
  return out;
}

std::optional<double> flat_choice(const Session& s, std::int64_t g, const Vec3& normal, double offset) {
  const Vec3 n = orientation::unit(normal);
  std::lock_guard guard(s.flat_mutex);
  for (auto it = s.flat_choices.rbegin(); it != s.flat_choices.rend(); ++it) {
    if (it->object != g) continue;
    const double along = it->normal[0] * n[0] + it->normal[1] * n[1] + it->normal[2] * n[2];
    if (!(along > SAME_NORMAL)) continue;
    if (std::abs(it->offset - offset) <= std::max(4.0 * it->distance, LEAST_ALLOWANCE)) return it->snap;
  }
  return std::nullopt;
}

nlohmann::ordered_json set_flat(std::string_view sid, std::int64_t g, const Vec3& normal, double offset,
                                double distance, const std::optional<std::string>& choice) {
  if (!choice || (*choice != "include" && *choice != "leave"))
    throw UserError(MODULE, "Choice must be 'include' or 'leave'");
  // An infinite distance would become an infinite snap for the preview and the job.
  if (!(distance > 0.0) || !std::isfinite(distance)) throw UserError(MODULE, "No distance given");
  if (!std::isfinite(normal[0]) || !std::isfinite(normal[1]) || !std::isfinite(normal[2]) || !std::isfinite(offset))
    throw UserError(MODULE, "The plane's normal and offset must be finite numbers");
  const SessionPtr s = sessions.at(sid);
  FlatChoice entry;
  entry.object = g;
  entry.normal = orientation::unit(normal);
  entry.offset = offset;
  entry.distance = distance;
  entry.snap = *choice == "include" ? 2.0 * distance : 0.0;
  {
    std::lock_guard guard(s->flat_mutex);
    s->flat_choices.push_back(entry);
  }
  return {{"ok", true}};
}

}  // namespace wexbay::server
