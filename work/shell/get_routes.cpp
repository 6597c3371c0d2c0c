// GET: the page with its token cookie, the application record, the page's scripts, the JSON reads
// of jobs, models and conversions, and session files for download.
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include "engine/base/errors.hpp"
#include "work/shell/page_state.hpp"
#include "work/shell/request_target.hpp"
#include "work/shell/routes.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;

constexpr const char* MODULE = "server";

void not_found(Handler& handler) { handler.send(404, ordered_json{{"error", "Not found"}}); }
void forbidden(Handler& handler) { handler.send(403, ordered_json{{"error", "Forbidden"}}); }

// Equal texts, in a time that depends on the lengths only.
bool same_secret(std::string_view given, std::string_view expected) {
  // A wrong length is recorded instead of returned at once, so the loop still runs in full. It
  // also refuses a longer text that begins with the whole secret, where each compared byte
  // matches.
  unsigned difference = given.size() == expected.size() ? 0U : 1U;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0U;
    // Differences are gathered with OR, so a later match cannot clear an earlier mismatch.
    difference |= a ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

// Loads the whole file into memory. Callers do this before sending, so a file that cannot be
// opened throws before any byte of the answer is written.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError(MODULE, "The file " + path.string() + " cannot be read", path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FileError(MODULE, "The file " + path.string() + " cannot be read", path.string());
  return bytes;
}

bool has_control(std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Catches the codes below 0x20 and DEL (0x7F); bytes from 0x80 up pass, so UTF-8 names are
    // accepted.
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// "attachment; filename=" and the name quoted, "\" and '"' escaped; a name outside ASCII gets
// "_" for each such character there and its exact form as "filename*=UTF-8''" after it.
std::string content_disposition(std::string_view name) {
  std::string quoted;
  bool ascii = true;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      ascii = false;
      // Continuation bytes (binary 10xxxxxx) add nothing, so a character of several bytes gives
      // one "_": C3 A9 becomes a single mark.
      if ((byte & 0xC0) != 0x80) quoted.push_back('_');
      continue;
    }
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  std::string value = "attachment; filename=\"" + quoted + "\"";
  // For "é.stl" the result is filename="_.stl" followed by filename*=UTF-8''%C3%A9.stl. A pure
  // ASCII name gets the first form only.
  if (!ascii) {
    static constexpr const char* HEX = "0123456789ABCDEF";
    value += "; filename*=UTF-8''";
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (std::isalnum(byte) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
        value.push_back(c);
      } else {
        value += '%';
        // The high half of the byte comes first, then the low half: 0xC3 gives "C3".
        value += HEX[byte >> 4];
        value += HEX[byte & 0xF];
      }
    }
  }
  return value;
}

// The one route that do_GET reaches before its cookie check, so it makes its own: either the token
// in the query's "t" or the cookie is enough. The answer sets the cookie, with which the page's
// later requests pass the check.
void page(Handler& handler, const Target& target) {
  const Settings& settings = handler.settings();
  const std::optional<std::string> t = query_value(target.query, "t");
  const bool token_given = t && same_secret(*t, settings.TOKEN);
  if (!token_given && !handler.allowed()) return forbidden(handler);
  // Path=/ makes the browser send the cookie to the script and API routes too, HttpOnly hides it
  // from page scripts, and SameSite=Strict keeps it off requests that start on other sites.
  const std::string cookie = "tw_token=" + settings.TOKEN + "; Path=/; HttpOnly; SameSite=Strict";
  handler.send(200, Bytes{index_page(settings)}, "text/html; charset=utf-8", {{"Set-Cookie", cookie}});
}

void vendor_file(Handler& handler, const std::string& path) {
  const Settings& settings = handler.settings();
  // Drops the eight characters of "/vendor/", which the caller has already matched. Decoding comes
  // before the folder check, so an encoded ".." is judged as the path it really names.
  const std::string name = percent_decode(std::string_view(path).substr(8));
  // System calls end a path at a zero byte, so the name opened would not be the name checked.
  if (name.find('\0') != std::string::npos) return not_found(handler);
  // An absolute name takes the folder's place, as joining does; the check below refuses it.
  const fs::path joined = settings.VENDOR / fs::path(name);
  std::error_code error;
  // Resolves ".." and symbolic links and fails for a path that does not exist, so the comparison
  // below works on real locations.
  const fs::path resolved = fs::canonical(joined, error);
  if (error) return not_found(handler);
  // The folder is resolved as well; otherwise a VENDOR reached through a link would not match its
  // own files.
  const fs::path folder = fs::canonical(settings.VENDOR, error);
  if (error || !lies_below(resolved, folder) || !fs::is_regular_file(resolved, error)) return not_found(handler);
  const std::string kind = resolved.extension() == ".js" ? "text/javascript" : "text/plain";
  handler.send(200, Bytes{file_bytes(resolved)}, kind, {{"Cache-Control", "max-age=86400"}});
}

void session_file_download(Handler& handler, const SessionFileLink& link) {
  const std::optional<SessionFile> file = session_file(link);
  if (!file) return not_found(handler);
  // The name offered to the browser comes from the joined path, while the bytes are read from the
  // resolved one.
  const std::string name = file->joined.filename().string();
  // A line break or other control character would break the header; such a name is not served.
  if (name.empty() || has_control(name)) return not_found(handler);
  handler.send(200, Bytes{file_bytes(file->resolved)}, "application/octet-stream",
               {{"Content-Disposition", content_disposition(name)}});
}

// "/api/conversion-mesh/" + lower-case hexadecimal digits + "/" + decimal digits, as a whole.
bool conversion_mesh_path(std::string_view path, std::string& sid, std::string& step) {
  constexpr std::string_view PREFIX = "/api/conversion-mesh/";
  if (path.substr(0, PREFIX.size()) != PREFIX) return false;
  path.remove_prefix(PREFIX.size());
  const std::size_t slash = path.find('/');
  // Refuses a missing slash, an empty id and empty digits.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == path.size()) return false;
  const std::string_view id = path.substr(0, slash);
  const std::string_view digits = path.substr(slash + 1);
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // A further slash fails here as a non-digit, so nothing can follow the number.
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // Written only after the whole path has matched: "/api/conversion-mesh/0a1f/3" gives "0a1f" and
  // "3". The digits stay text, so their length cannot overflow anything here.
  sid = std::string(id);
  step = std::string(digits);
  return true;
}

// Searching backwards from position 0 can only match at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Routes on the path without its query. The page comes first because it does its own access check;
// everything after it needs the cookie, so even an unknown path is answered 403 without one and
// 404 with it. The JSON reads run inside guard, which turns their errors into answers.
void do_GET(Handler& handler, const RouteServices& services) {
  const Target target = split_target(handler.path());
  const std::string& path = target.path;
  if (path == "/") return page(handler, target);
  if (!handler.allowed()) return forbidden(handler);
  if (path == "/api/env") return handler.send(200, handler.settings().APP);
  if (starts_with(path, "/vendor/")) return vendor_file(handler, path);
  if (starts_with(path, "/api/job/")) {
    const std::string job = last_segment(path);
    return handler.guard([&] { return services.job_status(job); });
  }
  if (starts_with(path, "/api/model/")) {
    const std::string sid = last_segment(path);
    // Stays empty when the query has no version, and the service is handed that absence as it is.
    const std::optional<std::string> version = query_value(target.query, "version");
    return handler.guard([&] { return services.model(sid, version); });
  }
  if (starts_with(path, "/api/conversions/")) {
    const std::string sid = last_segment(path);
    return handler.guard([&] { return services.conversions(sid); });
  }
  std::string sid;
  std::string step;
  if (conversion_mesh_path(path, sid, step)) {
    return handler.guard([&] { return services.conversion_mesh(sid, step); });
  }
  if (const std::optional<SessionFileLink> link = match_session_file(path)) return session_file_download(handler, *link);
  not_found(handler);
}

}  // namespace wexbay::server
