/*
 * Opens a web address or a session's file through the platform's opener and answers with what was
 * opened. Web addresses go to the opener unchanged; anything else is reduced to its path and must
 * match an existing session file.
 */
#include "work/shell/reveal.hpp"

#include <cctype>

#include "engine/base/errors.hpp"
#include "work/shell/request_target.hpp"

namespace wexbay::server {
namespace {

constexpr const char* MODULE = "server";

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string url_path(const std::string& url) {
  std::string rest = split_target(url).path;
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  std::size_t i = 0;
  if (!rest.empty() && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    while (i < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[i])) || rest[i] == '+' ||
                               rest[i] == '-' || rest[i] == '.'))
      ++i;
    // Without the colon the letters belonged to a plain path, and nothing is removed.
    if (i < rest.size() && rest[i] == ':') {
      rest.erase(0, i + 1);
    }
  }
  if (rest.rfind("//", 0) == 0) {
    // Drops the host: "//host/files/ab/x.stl" gives "/files/ab/x.stl", and a host with nothing
    // behind it gives an empty path.
    const std::size_t slash = rest.find('/', 2);
    rest = slash == std::string::npos ? "" : rest.substr(slash);
  }
  return rest;
}

nlohmann::ordered_json reveal(const std::optional<std::string>& url, const platform::Opener& opener) {
  if (!url || url->empty()) throw UserError(MODULE, "Nothing to open");
  if (starts_with(*url, "https://") || starts_with(*url, "http://")) {
    opener.open_url(*url);
    return nlohmann::ordered_json{{"opened", *url}};
  }
  const std::optional<SessionFileLink> link = match_session_file(url_path(*url));
  const std::optional<SessionFile> file = link ? session_file(*link) : std::nullopt;
  if (!file) throw UserError(MODULE, "Unknown file");
  // The resolved path: the file that was checked, not whatever a link might name by then.
  opener.open_file(file->resolved);
  return nlohmann::ordered_json{{"opened", file->joined.string()}};
}

}  // namespace wexbay::server
