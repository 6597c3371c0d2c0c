#pragma once
// Conversion steps: their states worked out afresh from the versions' part files, the list the
// page shows, the geometry of one step, and undo and redo of a single step.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "work/sessions/current.hpp"
#include "work/sessions/payload.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

// Version indices of the "convert" versions, ascending.
std::vector<std::int64_t> conversion_steps(const SessionState& state);

// "active", "undone", "changed since" or "not reached" for the conversion step at version k.
// IndexError for a k outside the versions.
std::string conversion_state(const SessionState& state, std::int64_t k);

// Undone, with its inputs exactly the current files of its parts.
bool redo_ready(const SessionState& state, std::int64_t k);

// Step k, then the later active steps up to the current version that build on it, ascending.
std::vector<std::int64_t> dependants(const SessionState& state, std::int64_t k);

struct AlsoStep {
  std::int64_t step = 0;
  std::string label;
};

struct ConversionEntry {
  std::int64_t step = 0;
  std::string label;
  std::optional<std::string> object;
  std::string state;
  bool redo_ready = false;
  std::vector<std::string> parts;
  Vec3 center{};
  double radius = 0.0;
  std::vector<AlsoStep> also;
  std::optional<nlohmann::ordered_json> summary;
  nlohmann::ordered_json to_json() const;
};

struct ConversionList {
  std::vector<ConversionEntry> conversions;
  std::int64_t current = 0;
  nlohmann::ordered_json to_json() const;
};

ConversionList conversions(std::string_view sid);

// The geometry of the parts step k wrote, put into the model as opened. UserError "Not a
// conversion step" for another kind of version; IndexError outside the history.
VersionGeometry conversion_mesh(std::string_view sid, std::int64_t k);
VersionGeometry conversion_mesh(std::string_view sid, std::string_view step);

// Undoes (with its dependants) or redoes step k by appending a version made of files earlier
// versions hold, and answers the model.
ModelAnswer conversion_action(std::string_view sid, std::int64_t k, const std::optional<std::string>& action);
ModelAnswer conversion_action(std::string_view sid, std::string_view step, const std::optional<std::string>& action);

}  // namespace wexbay::server
