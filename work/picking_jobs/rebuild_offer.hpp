#pragma once
// The offer made after a failed flat conversion of a model whose inner walls touch back to back:
// every seamed body of the object is rebuilt as stacked layers, the rebuilt parts are written
// into the failed job's folder at once, and the user is told in one sentence what the rebuild
// would do. Accepting the offer adopts those files as a new version of kind "rebuild".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

struct RebuildOffer {
  std::string message;
  std::string object;
  // Part index -> rebuilt file, in the order the parts were handled.
  std::vector<std::pair<std::int64_t, std::filesystem::path>> files;
  std::vector<std::string> parts;
  std::int64_t bodies = 0;
  double moved = 0.0;
  double volume_change = 0.0;
  bool painted = false;
  nlohmann::ordered_json to_json() const;
};

// What the offer's sentence is made of: the largest move, the area of walls that leaned, the
// summed volume change of the rebuilt bodies, the volume the rebuilt parts had before, and
// whether paint was carried over.
struct RebuildFigures {
  double moved = 0.0;
  double leaning = 0.0;
  double volume = 0.0;
  double total = 0.0;
  bool painted = false;
};

// The sentence for the user. A zero `total` leaves the volume out: no share of it can be given.
std::string rebuild_message(const RebuildFigures& figures, const std::string& unit);

// "rebuilt_" + the part index with at least three digits + ".stl".
std::string rebuilt_file_name(std::int64_t part);

// The offer for the object whose faces `members` lists, or nothing when no member part has a
// seamed body, a seamed body is not layered along `normal`, or a rebuilt body keeps seams (files
// written for parts handled before stay). Runs while the session is busy, so its current version
// stays still; takes no lock. Errors of the mesh steps and of writing pass to the caller;
// IndexError for a part outside the current version.
std::optional<RebuildOffer> rebuild_offer(Session& s, const Members& members, const Vec3& normal,
                                          const std::filesystem::path& out, const std::string& name);

// Adopts the offer of job `jid` as a "rebuild" version after the current one (the versions after
// it are dropped) and answers the model. UnknownSessionError for a session not open; UserError
// "There is no rebuild to make for that chamfer" (no such job, another session's job, no offer or
// one already taken), "Wait for the running conversion to finish", and "The model has changed
// since that chamfer; chamfer it again to check it"; nothing changes when it refuses.
nlohmann::ordered_json accept_rebuild(std::string_view sid, std::string_view jid);

inline constexpr const char* NO_REBUILD = "There is no rebuild to make for that chamfer";
inline constexpr const char* MODEL_CHANGED = "The model has changed since that chamfer; chamfer it again to check it";

}  // namespace wexbay::server
