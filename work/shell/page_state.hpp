#pragma once
// The page and the three entries it keeps between runs (its guides, settings and preferences),
// stored in one small JSON file and written into the page each time it is served.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "work/shell/settings.hpp"

namespace wexbay::server {

// The only keys of the page state, in this order.
inline constexpr std::array<const char*, 3> STATE_KEYS = {"guides", "settings", "preferences"};

// STATE_FILE when set, else SESSIONS_DIR/"wexbay-state.json". Creates nothing.
std::filesystem::path state_path(const Settings& settings);

// The stored entries (a missing, unreadable or damaged file reads as none), and "returning": true
// when no "guides" is stored and SESSIONS_DIR holds a folder whose name does not begin with "_".
// A SESSIONS_DIR that exists but cannot be listed is an error.
nlohmann::ordered_json ui_state(const Settings& settings);

// Stores one entry under the server's lock (read, merge, write a ".tmp" file, rename it over the
// state file) and answers {"ok": true}. UserError "Unknown setting" for any other key, before
// anything is locked, read or written.
nlohmann::ordered_json set_ui_state(const Settings& settings, const std::optional<std::string>& key,
                                    const nlohmann::ordered_json& value);

// The bytes of INDEX with the first "/*WEXBAY_STATE*/null" replaced by the page state ("</"
// written "<\/"); a page without the placeholder unchanged. Error when the page cannot be read
// or is not UTF-8.
std::string index_page(const Settings& settings);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool valid_utf8(std::string_view bytes);

}  // namespace wexbay::server
