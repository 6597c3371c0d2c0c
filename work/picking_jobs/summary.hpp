#pragma once
// The history label and the summary of a finished conversion, both read from its report.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "work/sessions/session.hpp"

namespace wexbay::server {

// The height cap of a variable profile in words.
std::string cap_text(const nlohmann::ordered_json& profile);

// The history label of a conversion; an empty name is left out. MissingKeyError without
// "variable_profile".
std::string step_label(const nlohmann::ordered_json& report, const std::string& name = "");

// The 28-key conversion summary. `s` turns part indices into part names; without it "changed"
// is empty and "paint" keeps the indices. MissingKeyError for a required key, IndexError for a
// part index outside the session.
nlohmann::ordered_json summary(const nlohmann::ordered_json& report, const Session* s = nullptr,
                               const std::vector<std::int64_t>& changed = {});

// Present and not none, false, zero, empty text, list or record.
bool filled(const nlohmann::ordered_json& record, const char* key);

}  // namespace wexbay::server
