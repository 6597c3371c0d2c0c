#pragma once
// Handing a web link or a session file over to the desktop.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "work/platform/opener.hpp"

namespace wexbay::server {

// A link beginning exactly "https://" or "http://" goes to the browser and is answered
// {"opened": the link}; a session file link (query and fragment ignored) opens its file with the
// desktop's default application and is answered {"opened": the file's full path}. UserError
// "Nothing to open" for none or an empty text, "Unknown file" for every refusal of a file.
nlohmann::ordered_json reveal(const std::optional<std::string>& url, const platform::Opener& opener);

// The path component of a URL: query and fragment dropped, and a scheme with its authority.
std::string url_path(const std::string& url);

}  // namespace wexbay::server
