/*
 * Connects the HTTP layer to the session and job code. default_services wraps the real operations
 * in callables that return JSON, converting with to_json where an operation returns its own type,
 * and adds the desktop's opener. application_routes ties one such set to the GET and POST tables,
 * so a caller can swap single operations before the tables are built.
 */
#include "work/shell/routes.hpp"

#include <cmath>

#include "engine/base/errors.hpp"
#include "work/picking_jobs/job_start.hpp"
#include "work/picking_jobs/job_status.hpp"
#include "work/picking_jobs/rebuild_offer.hpp"
#include "work/picking_jobs/walls.hpp"
#include "work/sessions/conversions.hpp"
#include "work/sessions/current.hpp"
#include "work/sessions/flat_choices.hpp"
#include "work/sessions/gaps.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/repair.hpp"
#include "work/sessions/save.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {

RouteServices default_services() {
  RouteServices s;
  s.job_status = [](const std::string& job) { return server::job_status(job); };
  s.model = [](const std::string& sid, const std::optional<std::string>& version) {
    return server::model(sid, version);
  };
  s.conversions = [](const std::string& sid) { return server::conversions(sid).to_json(); };
  s.conversion_mesh = [](const std::string& sid, const std::string& step) {
    return server::conversion_mesh(sid, std::string_view(step)).to_json();
  };
  s.open_session = [](const std::filesystem::path& source, const std::string& name, bool move) {
    return server::open_session(source, name, move).to_json();
  };
  s.pick = [](const std::string& sid, const PickRequest& request) { return server::pick(sid, request); };
  s.set_walls = [](const std::string& sid, std::int64_t part, std::int64_t face, const ordered_json& walls) {
    return server::set_walls(sid, part, face, walls);
  };
  s.start_job = [](const std::string& sid, std::int64_t part, std::int64_t face, const ordered_json& profile,
                   const ordered_json& selection) { return server::start_job(sid, part, face, profile, selection); };
  s.cancel_job = [](const std::string& job) { return server::cancel_job(job); };
  s.accept_rebuild = [](const std::string& sid, const std::string& job) { return server::accept_rebuild(sid, job); };
  s.repair_model = [](const std::string& sid, std::int64_t object) {
    return server::repair_model(sid, object).to_json();
  };
  s.set_gap = [](const std::string& sid, std::int64_t object, const std::optional<std::string>& choice) {
    return server::set_gap(sid, object, choice).to_json();
  };
  s.set_flat = [](const std::string& sid, std::int64_t object, const ordered_json& normal, const ordered_json& offset,
                   const ordered_json& distance, const std::optional<std::string>& choice) {
    return server::set_flat(sid, object, normal, offset, distance, choice);
  };
  s.move = [](const std::string& sid, std::int64_t to) { return server::move(sid, to).to_json(); };
  // A text step and a numeric one go to different overloads of conversion_action; other JSON
  // kinds, such as null or true, fall through to the error.
  s.conversion_action = [](const std::string& sid, const ordered_json& step,
                           const std::optional<std::string>& action) {
    // The text made by get lives until the whole return expression ends, so the view into it stays
    // valid through the call and to_json.
    if (step.is_string()) return server::conversion_action(sid, std::string_view(step.get<std::string>()), action).to_json();
    if (step.is_number_integer()) return server::conversion_action(sid, step.get<std::int64_t>(), action).to_json();
    if (step.is_number_float()) {
      const double k = step.get<double>();
      // A float passes when it stands for a whole number: 3.0 becomes step 3, 2.5 is refused. The
      // bound lies just under 2^53, about 9.007e15, so the cast is exact and cannot overflow.
      if (std::isfinite(k) && k == std::trunc(k) && std::fabs(k) < 9.0e15)
        return server::conversion_action(sid, static_cast<std::int64_t>(k), action).to_json();
    }
    (void)sessions.at(sid);
    // Reached only after the session lookup above, whose result is dropped: if that lookup throws,
    // its error is reported ahead of this one.
    throw UserError("server", "The step must be a whole number");
  };
  s.save = [](const std::string& sid, const std::string& format, const std::optional<std::string>& target) {
    return server::save(sid, format, target).to_json();
  };
  s.opener = platform::desktop_opener();
  return s;
}

Routes application_routes(RouteServices services) {
  // Both tables share one read-only set, which lives as long as either handler or a copy of it
  // does, since the lambdas hold it by shared pointer.
  auto shared = std::make_shared<const RouteServices>(std::move(services));
  return Routes{[shared](Handler& handler) { do_GET(handler, *shared); },
                [shared](Handler& handler) { do_POST(handler, *shared); }};
}

}  // namespace wexbay::server
