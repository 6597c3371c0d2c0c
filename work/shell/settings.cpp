/*
 * Defines the application's name and version and builds the record that carries them.
 */
#include "work/shell/settings.hpp"

namespace wexbay::shell {

const char* const NAME = "Tolvane Wexbay";
const char* const VERSION = WEXBAY_VERSION;

nlohmann::ordered_json make_app(const std::optional<std::filesystem::path>& open) {
  nlohmann::ordered_json app = nlohmann::ordered_json::object();
  app["name"] = NAME;
  app["desktop"] = true;
  app["version"] = VERSION;
  // The key stays, with null, when no model was named.
  app["open"] = open ? nlohmann::ordered_json(open->string()) : nlohmann::ordered_json(nullptr);
  return app;
}

}  // namespace wexbay::shell
