#pragma once
// The server's route tables: GET (the page, its scripts, the JSON reads and session files) and
// POST (uploads, opening, picks, conversions, session edits, saving, the page state, reveal).
// What the routes call is handed in, so that tests can put recorders in its place.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "work/picking_jobs/pick.hpp"
#include "work/platform/opener.hpp"
#include "work/shell/frame.hpp"

namespace wexbay::server {

using nlohmann::ordered_json;

struct RouteServices {
  // The JSON reads of GET.
  std::function<ordered_json(const std::string& job)> job_status;
  std::function<ordered_json(const std::string& sid, const std::optional<std::string>& version)> model;
  std::function<ordered_json(const std::string& sid)> conversions;
  std::function<ordered_json(const std::string& sid, const std::string& step)> conversion_mesh;
  // The handlers of POST, their arguments read from the body as the routes say.
  std::function<ordered_json(const std::filesystem::path& source, const std::string& name, bool move)> open_session;
  std::function<ordered_json(const std::string& sid, const PickRequest& request)> pick;
  std::function<ordered_json(const std::string& sid, std::int64_t part, std::int64_t face, const ordered_json& walls)>
      set_walls;
  std::function<ordered_json(const std::string& sid, std::int64_t part, std::int64_t face, const ordered_json& profile,
                             const ordered_json& selection)>
      start_job;
  std::function<ordered_json(const std::string& job)> cancel_job;
  std::function<ordered_json(const std::string& sid, const std::string& job)> accept_rebuild;
  std::function<ordered_json(const std::string& sid, std::int64_t object)> repair_model;
  std::function<ordered_json(const std::string& sid, std::int64_t object, const std::optional<std::string>& choice)>
      set_gap;
  // The normal, offset and distance as they came in the body; the handler reads them.
  std::function<ordered_json(const std::string& sid, std::int64_t object, const ordered_json& normal,
                             const ordered_json& offset, const ordered_json& distance,
                             const std::optional<std::string>& choice)>
      set_flat;
  std::function<ordered_json(const std::string& sid, std::int64_t to)> move;
  // The step as it came in the body; the handler checks it.
  std::function<ordered_json(const std::string& sid, const ordered_json& step, const std::optional<std::string>& action)>
      conversion_action;
  std::function<ordered_json(const std::string& sid, const std::string& format,
                             const std::optional<std::string>& target)>
      save;
  // What reveal hands files and links to.
  platform::Opener opener;
};

// The session, pick and job operations, and the desktop's opener.
RouteServices default_services();

Routes application_routes(RouteServices services = default_services());

// The two tables, each answering one request.
void do_GET(Handler& handler, const RouteServices& services);
void do_POST(Handler& handler, const RouteServices& services);

}  // namespace wexbay::server
