#pragma once
// Saving the current version of a session as STL or 3MF, with the record of its steps.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "work/model_files/write_3mf.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

// The check of a save into the source package, as read back.
struct ReadBackCheck {
  std::int64_t parts = 0;
  std::vector<std::string> changed_parts;
  std::int64_t faces = 0;
  bool watertight = true;
  nlohmann::ordered_json to_json() const;
};

struct SaveStep {
  std::int64_t index = 0;
  std::string label;
  std::vector<std::string> files;
  nlohmann::ordered_json params;
  std::optional<nlohmann::ordered_json> summary;
  nlohmann::ordered_json to_json() const;
};

struct SaveRecord {
  std::string saved;
  std::string format;
  std::optional<std::string> unit;
  nlohmann::ordered_json validation;
  std::vector<SaveStep> steps;
  nlohmann::ordered_json to_json() const;
};

struct SaveResult {
  std::string path;
  std::optional<std::string> url;
  std::string record_url;
  nlohmann::ordered_json validation;
  std::int64_t steps = 0;
  nlohmann::ordered_json to_json() const;
};

// Letters, digits, "_", ".", "-", "~" and "/" kept; every other byte as "%" and two upper-case
// hexadecimal digits.
std::string percent_encode(std::string_view text);

// True when `read` holds `meant` as written: the same triangle count and, when `meant` is
// watertight, a watertight, consistently wound mesh whose volume is within 1e-06 of `meant`'s
// times the larger of that volume's size and 1.
bool reads_back_as_written(const Mesh& meant, const Mesh& read);

// The new meshes of the file parts holding changed session parts (file part index ascending),
// and their triangle attributes where any piece has some.
struct FileMeshes {
  model_files::ChangedMeshes meshes;
  model_files::ChangedAttributes attributes;
};

// `changed`: session part index to its current mesh, ascending.
FileMeshes file_meshes(Session& s, const SessionState& state,
                       const std::vector<std::pair<std::int64_t, std::shared_ptr<const Mesh>>>& changed);

// Writes the current version as `kind` ("stl" or "3mf") to `target`, or to the next free
// default name in the session folder, after checking that the changed parts are closed solids
// (and, for a save into the source package, that it reads back as written); then writes the
// record of its steps into the session folder. The target is replaced only by a complete file.
SaveResult save(std::string_view sid, const std::string& kind, const std::optional<std::string>& target = std::nullopt);

}  // namespace wexbay::server
