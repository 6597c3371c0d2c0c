/*
 * Splits and decodes request targets and turns a session file link into a checked file on disk.
 * match_session_file judges only the encoded text; session_file then looks up the session, decodes
 * the name once and checks the result. That order matters, because an encoded "/" or ".." looks
 * like plain name text until it is decoded. The last checks compare resolved paths, so links
 * inside a session's folder are followed before the location is judged.
 */
#include "work/shell/request_target.hpp"

#include <system_error>

#include "work/sessions/server_state.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// Consumes one or more characters accepted by `accept` from the front of `text`.
template <typename Accept>
bool take_run(std::string_view& text, Accept accept) {
  std::size_t n = 0;
  while (n < text.size() && accept(text[n])) ++n;
  if (n == 0) return false;
  text.remove_prefix(n);
  return true;
}

// Leaves text untouched when the prefix does not match; text shorter than the prefix simply fails.
bool take(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

Target split_target(std::string_view target) {
  // The fragment goes first, so a "?" behind it starts no query: "/a#b?c" gives the path "/a" and
  // an empty query.
  const std::size_t hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return Target{std::string(target), ""};
  return Target{std::string(target.substr(0, question)), std::string(target.substr(question + 1))};
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // Steps over both digits so that decoded bytes are not decoded again: "%2541" becomes
        // "%41", not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  // With "<=" an empty last item is visited too; start then moves past the end and the loop stops.
  while (start <= query.size()) {
    std::size_t stop = query.find('&', start);
    if (stop == std::string_view::npos) stop = query.size();
    const std::string_view item = query.substr(start, stop - start);
    start = stop + 1;
    const std::size_t equals = item.find('=');
    // Skipped rather than returned, so "name=&name=b" gives "b".
    if (equals == std::string_view::npos || equals + 1 == item.size()) continue;
    auto form_decode = [](std::string_view text) {
      std::string plus(text);
      for (char& c : plus) {
        // Done before percent decoding, so an encoded plus, "%2B", stays a plus.
        if (c == '+') c = ' ';
      }
      return percent_decode(plus);
    };
    if (form_decode(item.substr(0, equals)) != name) continue;
    return form_decode(item.substr(equals + 1));
  }
  return std::nullopt;
}

std::string last_segment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<SessionFileLink> match_session_file(std::string_view path) {
  std::string_view rest = path;
  if (!take(rest, "/files/")) return std::nullopt;
  const std::string_view after_files = rest;
  if (!take_run(rest, is_lower_hex)) return std::nullopt;
  SessionFileLink link;
  link.session = std::string(after_files.substr(0, after_files.size() - rest.size()));
  if (!take(rest, "/")) return std::nullopt;
  const std::string_view name = rest;
  // A trial copy: rest moves on only if the whole version prefix matches. For "versions/v12/a.stl"
  // it becomes "a.stl", while name keeps the full text. For "versions/vx/a.stl" it keeps its
  // slashes and is refused below.
  std::string_view folder = rest;
  if (take(folder, "versions/v") && take_run(folder, is_digit) && take(folder, "/")) rest = folder;
  if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
  link.name = std::string(name);
  return link;
}

bool lies_below(const fs::path& inner, const fs::path& folder) {
  // Compares whole path elements, so "/data/ab" does not lie below "/data/a" as a text prefix test
  // would have it.
  auto a = inner.begin();
  for (auto b = folder.begin(); b != folder.end(); ++b, ++a) {
    // A trailing separator of the folder shows as an empty last element.
    if (b->empty() && std::next(b) == folder.end()) break;
    if (a == inner.end() || *a != *b) return false;
  }
  return a != inner.end();
}

std::optional<SessionFile> session_file(const SessionFileLink& link) {
  const std::shared_ptr<Session> session = sessions.find(link.session);
  if (!session) return std::nullopt;
  const std::string name = percent_decode(link.name);
  // Joining with an absolute path would discard the session's folder, and a NUL would cut the name
  // short in system calls.
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return std::nullopt;
  const fs::path relative(name);
  for (const fs::path& part : relative) {
    if (part == "..") return std::nullopt;
  }
  SessionFile file;
  file.joined = session->dir / relative;
  std::error_code error;
  file.resolved = fs::canonical(file.joined, error);
  if (error) return std::nullopt;
  // The folder is resolved as well; otherwise a link in its own path would make every file seem to
  // lie outside.
  const fs::path folder = fs::canonical(session->dir, error);
  if (error || !lies_below(file.resolved, folder)) return std::nullopt;
  if (!fs::is_regular_file(file.resolved, error)) return std::nullopt;
  return file;
}

}  // namespace wexbay::server
