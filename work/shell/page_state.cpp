/*
 * Keeps a small JSON object of page settings on disk and writes it into the page as the page is
 * served. Reading and saving both go through stored_entries, which filters the file down to the
 * known keys, so a save also drops foreign entries from disk. ui_state adds the "returning" mark
 * to its answer without storing it, and index_page puts that answer in place of the placeholder.
 * Saves hold the shared lock; the readers here take none and count on the rename, which swaps in a
 * finished file.
 */
#include "work/shell/page_state.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* MODULE = "server";
constexpr std::string_view PLACEHOLDER = "/*WEXBAY_STATE*/null";

bool is_state_key(std::string_view key) {
  return std::any_of(STATE_KEYS.begin(), STATE_KEYS.end(), [&](const char* k) { return key == k; });
}

// The whole file, or none when it cannot be read (missing, a folder, no permission).
std::optional<std::string> read_bytes(const fs::path& path) {
  std::error_code error;
  // On Linux a folder can be opened for reading and fails only at the first read, so folders are
  // turned away beforehand.
  if (fs::is_directory(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The stored entries of STATE_KEYS, in file order; an empty object for anything unusable.
ordered_json stored_entries(const Settings& settings) {
  ordered_json kept = ordered_json::object();
  const std::optional<std::string> bytes = read_bytes(state_path(settings));
  if (!bytes || !valid_utf8(*bytes)) return kept;
  // With exceptions off, bad JSON comes back as a discarded value, which the next line treats like
  // any other unusable file.
  const ordered_json parsed = ordered_json::parse(*bytes, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return kept;
  for (const auto& [key, value] : parsed.items()) {
    if (is_state_key(key)) kept[key] = value;
  }
  return kept;
}

// A folder directly inside SESSIONS_DIR whose name does not begin with "_": a model was opened
// here before. Listing failures of an existing folder pass on.
bool returning_user(const fs::path& sessions_dir) {
  std::error_code error;
  // The error code makes a missing folder a plain false; the iterator below has none and throws.
  if (sessions_dir.empty() || !fs::is_directory(sessions_dir, error)) return false;
  for (const fs::directory_entry& entry : fs::directory_iterator(sessions_dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name.front() != '_' && entry.is_directory()) return true;
  }
  return false;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned min;
    unsigned code;
    if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The bytes C0 AF decode to 0x2F, below the two-byte minimum 0x80, so they are refused as an
    // overlong "/"; ED A0 80 decodes to 0xD800, a surrogate.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

fs::path state_path(const Settings& settings) {
  if (!settings.STATE_FILE.empty()) return settings.STATE_FILE;
  return settings.SESSIONS_DIR / "wexbay-state.json";
}

ordered_json ui_state(const Settings& settings) {
  ordered_json state = stored_entries(settings);
  // A stored null still counts as guides, since only the key's presence is tested.
  if (!state.contains("guides") && returning_user(settings.SESSIONS_DIR)) state["returning"] = true;
  return state;
}

ordered_json set_ui_state(const Settings& settings, const std::optional<std::string>& key, const ordered_json& value) {
  if (!key || !is_state_key(*key)) throw UserError(MODULE, "Unknown setting");
  {
    // The lock spans reading to renaming: two saves interleaved would lose one entry and write the
    // same ".tmp" file.
    std::lock_guard hold(lock);
    ordered_json state = stored_entries(settings);
    // An existing key keeps its place in the file; a new one is added at the end.
    state[*key] = value;
    const fs::path path = state_path(settings);
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    fs::path temporary = path;
    temporary += ".tmp";
    const std::string text = dumps(state);
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      // Closing flushes the buffer, so a full disk shows up in the test below, before the old file
      // is replaced.
      out.close();
      if (!out) throw FileError(MODULE, "The page state could not be written to " + temporary.string(), temporary.string());
    }
    fs::rename(temporary, path);
  }
  return ordered_json{{"ok", true}};
}

std::string index_page(const Settings& settings) {
  const std::optional<std::string> page = read_bytes(settings.INDEX);
  if (!page) throw MissingPathError(MODULE, "The page " + settings.INDEX.string() + " cannot be read", settings.INDEX.string());
  if (!valid_utf8(*page)) throw Error(MODULE, "The page " + settings.INDEX.string() + " is not UTF-8 text");
  const std::string state = dumps(ui_state(settings));
  const std::size_t at = page->find(PLACEHOLDER);
  if (at == std::string::npos) return *page;
  std::string safe;
  safe.reserve(state.size());
  for (std::size_t i = 0; i < state.size(); ++i) {
    safe.push_back(state[i]);
    // A "</script>" inside a stored text would end the page's script element early; "\/" is a
    // valid JSON escape for the same slash, so the value does not change.
    if (state[i] == '<' && i + 1 < state.size() && state[i + 1] == '/') safe.push_back('\\');
  }
  std::string out = *page;
  out.replace(at, PLACEHOLDER.size(), safe);
  return out;
}

}  // namespace wexbay::server
