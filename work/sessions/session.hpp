#pragma once
// The record of one opened model and of its versions.
//
// A session is read by request threads without the server's lock while other threads change it,
// so its changing part is kept as one immutable `SessionState` that writers (holding `lock`)
// replace whole; a reader takes the state once and works on that snapshot throughout. The caches
// that grow on reads (meshes, attribute sidecars, paint views) are guarded by the session's own
// mutex, which is never held while `lock` is taken.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "work/model_files/part.hpp"
#include "work/model_files/physical.hpp"
#include "work/sessions/once_cache.hpp"

namespace wexbay::server {

using model_files::AttributeList;
using model_files::Part;

// Points moved apart at opening so that a 32-bit file keeps the part closed.
struct OpeningRepair {
  std::int64_t points = 0;  // at least 1
  double by = 0.0;          // model units
  nlohmann::ordered_json to_json() const;
};

// A version's grouping of its physical parts into objects: groups, face_group and near.
using ObjectGrouping = model_files::PhysicalObjects;

// An object's parts joined into one closed solid, in the file a conversion reads.
struct JoinedObject {
  std::filesystem::path path;
  std::shared_ptr<const Mesh> joined;
  std::int64_t base = 0;  // the part carrying the object's floor
};

// (object index, picked normal rounded to 6 decimals)
using JoinedKey = std::pair<std::int64_t, std::array<double, 3>>;

// A version's joined object meshes, in the order they were made; touched only while the
// session's `joined_mutex` is held.
struct JoinedCache {
  std::vector<std::pair<JoinedKey, JoinedObject>> entries;
};

// An unordered pair of part indices, held lower index first.
using PartPair = std::pair<std::int64_t, std::int64_t>;
PartPair part_pair(std::int64_t a, std::int64_t b);

// One version of the model: one part file per part.
struct VersionRecord {
  std::vector<std::filesystem::path> paths;
  std::filesystem::path dir;
  std::string label;
  nlohmann::ordered_json params;             // null when the step has none
  std::optional<std::string> kind;           // absent on the version made at opening
  std::optional<nlohmann::ordered_json> summary;
  std::vector<std::int64_t> changed;
  std::map<std::int64_t, std::filesystem::path> inputs;
  std::map<std::int64_t, std::filesystem::path> outputs;
  // A number the session gives each version it appends, never reused, so caches keyed by it
  // cannot answer for a later version that took a dropped version's index.
  std::uint64_t id = 0;

  // Caches made by set_current and dropped by a gap choice; touched only under `lock`.
  std::shared_ptr<const ObjectGrouping> groups;
  std::shared_ptr<JoinedCache> joined;

  // "kind" as readers take it: "original" when absent.
  std::string kind_or_original() const { return kind.value_or("original"); }
  // The record's keys in the order its builder writes them.
  nlohmann::ordered_json to_json() const;
};

using VersionPtr = std::shared_ptr<VersionRecord>;

// The current version as one view: its index, its part meshes, its grouping and its joined-mesh
// cache (the very cache held by the version).
struct CurrentVersion {
  std::int64_t index = 0;
  VersionPtr version;
  std::vector<std::shared_ptr<const Mesh>> meshes;
  std::shared_ptr<const ObjectGrouping> grouping;
  std::shared_ptr<JoinedCache> joined;
};

// What a session's changes replace: the versions, the current version and the choices made.
struct SessionState {
  std::vector<VersionPtr> versions;
  CurrentVersion current;
  // Unordered part pair -> "close" or "separate", in the order the choices were made.
  std::vector<std::pair<PartPair, std::string>> gap_choices;
  // Texts of part file paths written by a layered rebuild or a model repair.
  std::set<std::string> rebuilt;
};

using StatePtr = std::shared_ptr<const SessionState>;

// A painted part file's sub-triangles for the page.
struct PaintView {
  std::string positions;  // base64 float32, 9 per sub-triangle
  std::string face;       // base64 int32, 1 per sub-triangle
  std::string colors;     // base64 uint8, 3 per sub-triangle
  std::int64_t triangles = 0;
  nlohmann::ordered_json to_json() const;
};

// Why an object cannot be converted, as the pick answer tells it.
struct FaultNotice {
  std::int64_t object = 0;
  std::string message;
  nlohmann::ordered_json to_json() const;
};

// Where a face picked as curved was clicked, and the fitted surface's unit normal there.
struct CurvedPickRecord {
  Vec3 point{};
  Vec3 normal{};
  nlohmann::ordered_json to_json() const;
};

// The surface of the session's latest curved pick and its fit error.
struct LastCurved {
  nlohmann::ordered_json surface;  // a surface description
  double error = 0.0;
};

// (version identity, part, face): the identity rather than the index, since an index is given
// again to a later version once the versions past it are dropped.
using CurvedPickKey = std::array<std::uint64_t, 3>;

// A part's smooth curved pieces and their fits; defined with the anchor search.
struct CurvedPartsEntry;

// The user's answer to the nearly-level question for one plane of one object.
struct FlatChoice {
  std::int64_t object = 0;
  Vec3 normal{};          // unit length (not a number when sent as zero)
  double offset = 0.0;    // along the normal
  double distance = 0.0;  // of the nearly-level faces, as the question gave it
  double snap = 0.0;      // 2 x distance to include them, 0.0 to leave them
  nlohmann::ordered_json to_json() const;
};

struct Session {
  // Fixed at opening.
  std::filesystem::path dir;
  std::string stem;
  std::optional<std::string> unit;  // a 3MF's unit; none for an STL
  std::string format;               // "stl" or "3mf"
  std::filesystem::path source;
  std::vector<Part> parts;
  std::vector<Part> file_parts;
  std::vector<model_files::Origin> origin;
  std::map<std::int64_t, OpeningRepair> repaired;

  // Changed under `lock` only.
  std::atomic<std::int64_t> serial{0};
  std::atomic<bool> busy{false};

  // Read caches, each entry made once per path text; a failed read caches nothing.
  OnceCache<std::shared_ptr<const Mesh>> cache;
  OnceCache<std::shared_ptr<const AttributeList>> attrs;  // nullptr: no sidecar
  OnceCache<std::shared_ptr<const PaintView>> paint;      // nullptr: the file is not painted
  // Holds calls that make joined meshes apart, since they number their files by the cache size.
  std::mutex joined_mutex;

  // The fault check of an object in a version: (object index, version identity) -> notice, or
  // nullptr for no faults. Keyed by the identity, never the index, since an index is given again
  // after the versions past it are dropped; emptied when a gap choice renumbers the objects.
  std::mutex faults_mutex;
  std::map<std::pair<std::int64_t, std::uint64_t>, std::shared_ptr<const FaultNotice>> faults;
  void forget_faults() {
    std::lock_guard guard(faults_mutex);
    faults.clear();
  }

  // What picks remember. Picks write these without `lock`, so each single read or update happens
  // under `picks_mutex`, which is never held while `lock` is taken.
  mutable std::mutex picks_mutex;
  std::map<CurvedPickKey, CurvedPickRecord> curved_picks;
  std::optional<LastCurved> last_curved;
  std::map<std::int64_t, std::shared_ptr<CurvedPartsEntry>> curved_parts;

  // Nearly-level plane choices, oldest first, for every version; appended without `lock`, so
  // read and written under `flat_mutex`, which is never held while `lock` is taken.
  mutable std::mutex flat_mutex;
  std::vector<FlatChoice> flat_choices;

  // The snapshot a reader works on.
  StatePtr state() const;
  // Replaces the snapshot; the caller holds `lock` (or the session is not yet registered).
  void publish(StatePtr next);
  // A fresh version identity.
  std::uint64_t next_version_id() { return version_ids_.fetch_add(1) + 1; }

private:
  mutable std::mutex state_mutex_;
  StatePtr state_ = std::make_shared<SessionState>();
  std::atomic<std::uint64_t> version_ids_{0};
};

using SessionPtr = std::shared_ptr<Session>;

}  // namespace wexbay::server
