// Until the page, API and file routes arrive: every request with the token cookie gets
// "Not found", every other one "Forbidden".
#include "work/shell/routes.hpp"

namespace wexbay::server {
namespace {

void not_yet_routed(Handler& handler) {
  if (!handler.allowed()) {
    handler.send(403, nlohmann::ordered_json{{"error", "Forbidden"}});
    return;
  }
  handler.send(404, nlohmann::ordered_json{{"error", "Not found"}});
}

}  // namespace

Routes application_routes() { return Routes{not_yet_routed, not_yet_routed}; }

}  // namespace wexbay::server
