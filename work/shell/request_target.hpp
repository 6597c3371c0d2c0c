#pragma once
// Taking a request target apart: its path and query, percent and form decoding, and the session
// file links ("/files/" + session id + "/" + name) that the download route and reveal serve.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wexbay::server {

struct Target {
  std::string path;   // as it came, nothing decoded
  std::string query;  // the text after the first "?", fragment dropped
};

// Drops a fragment after "#", then splits at the first "?".
Target split_target(std::string_view target);

// "%" and two hexadecimal digits become that byte; anything else, an incomplete escape
// included, stays as it is. The result is bytes (UTF-8 when the escapes were).
std::string percent_decode(std::string_view text);

// The first value of `name` among the "&"-separated parameters of a query, form-decoded ("+" as
// a blank); a parameter with an empty value, or without "=", counts as absent.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// The text after the last "/" (empty when the path ends in "/").
std::string last_segment(std::string_view path);

// The whole of `path` as a session file link: "/files/", lower-case hexadecimal digits, "/",
// then a name without "/", possibly behind "versions/v" + digits + "/". The name stays encoded.
struct SessionFileLink {
  std::string session;
  std::string name;
};
std::optional<SessionFileLink> match_session_file(std::string_view path);

// A session file that may be served or opened.
struct SessionFile {
  std::filesystem::path joined;    // the session's folder joined with the decoded name
  std::filesystem::path resolved;  // the same with every link followed
};

// The file a link names: the session is open, the decoded name is relative, holds no ".."
// component and no NUL, and the joined path, links followed, is a regular file inside the
// session's folder. None otherwise.
std::optional<SessionFile> session_file(const SessionFileLink& link);

// True when `inner`, already resolved, lies below `folder` (resolved), at any depth; the folder
// itself does not count.
bool lies_below(const std::filesystem::path& inner, const std::filesystem::path& folder);

}  // namespace wexbay::server
