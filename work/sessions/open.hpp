#pragma once
// Opening a model into a new session, and the readers of a session's part files.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "work/sessions/current.hpp"
#include "work/sessions/payload.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

// The answer of open_session: the session's description followed by its model payload.
struct OpenedSession {
  std::string session;  // twelve lowercase hexadecimal digits
  std::string name;     // as given
  std::string source;
  std::string folder;
  std::string format;
  HistoryRecord history;
  std::optional<std::string> unit;
  ModelPayload payload;
  nlohmann::ordered_json to_json() const;
};

// The stem of a file name made safe for a folder name: the final component without its last
// extension, every run of characters other than ASCII letters, digits, "_", "." and "-" turned
// into one "_", cut to 60 characters, "model" when nothing is left.
std::string clean_stem(std::string_view name);

// The name of a session folder opened at `when` (local time) for `stem`, with four hexadecimal
// digits of a fresh random UUID.
std::string session_folder_name(std::time_t when, const std::string& stem);

// Reads the model file into a new session folder inside SESSIONS_DIR, writes the part files of
// version 0, registers the session and answers it. With `move` the file is moved into the
// session folder first. A failure while moving, reading or writing the parts removes the
// session folder; a later failure leaves it.
OpenedSession open_session(const std::filesystem::path& source, const std::string& name, bool move = false);

// The sentences for the parts, in the given order, whose points were moved apart at opening.
std::vector<std::string> repair_notes(const Session& s, const std::vector<std::int64_t>& parts);

// "mm", "in", "cm", "m", "µm" or "ft" for the session's unit (an STL counts as millimetres);
// "units" for any other name.
std::string unit_abbreviation(const Session& s);

// A positive distance with one significant digit in positional notation: 3.8e-06 gives
// "0.000004", 1.0 gives "1.", 250.0 gives "200.".
std::string one_digit_positional(double x);

// The ".attrs.json" sidecar path of a part file.
std::filesystem::path sidecar_path(const std::filesystem::path& part_file);

// The attributes of the part file's sidecar, nullptr when there is none; read once per session
// and path text. UserError when the sidecar does not parse (nothing cached).
std::shared_ptr<const AttributeList> attrs_at(Session& s, const std::filesystem::path& path);

// The mesh of a part file, read once per session and path text; a failed read caches nothing.
std::shared_ptr<const Mesh> mesh_at(Session& s, const std::filesystem::path& path);

}  // namespace wexbay::server
