#pragma once
// Starting a conversion job: the busy check and a new serial, the pick resolved again, the
// converter's options completed, the job file written into a new version folder, the job stored
// and its thread started. The answer does not wait for the conversion.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "work/curved/surfaces.hpp"
#include "work/model_files/triangle_attributes.hpp"
#include "work/picking_jobs/conversion_options.hpp"
#include "work/picking_jobs/jobs.hpp"
#include "work/sessions/objects.hpp"

namespace wexbay::server {

// What the job start asks of the picks, the session store and the job thread. Each is called on
// the request thread without `lock`; the session is the one looked up, its current version held
// still by its busy flag.
struct JobServices {
  struct Resolved {
    std::int64_t object = 0;
    Vec3 normal{};                     // unit normal of the picked plane
    std::vector<std::int64_t> region;  // the plane's flat region, ascending
  };
  struct CurvedPick {
    Vec3 point{};
    Vec3 normal{};
  };
  struct Joined {
    std::filesystem::path path;
    std::shared_ptr<const Mesh> mesh;
    std::optional<std::int64_t> base_part;
  };
  // Part index -> the part's face indices that belong to the object, ascending.
  using Members = server::Members;

  // Everything the job thread receives.
  struct Start {
    std::shared_ptr<Session> session;
    JobPtr job;
    std::string job_id;
    std::int64_t base = 0;
    std::optional<CurvedPick> curved;
    std::vector<std::string> command;
    std::int64_t part = 0;
    std::int64_t face = 0;
    Members members;
    std::string name;
    Vec3 normal{};
    std::filesystem::path folder;
    std::vector<std::filesystem::path> paths;
    PageProfile profile;
    PageSelection selection;
  };

  // The picks.
  std::function<Resolved(Session&, std::int64_t part, std::int64_t face)> resolve;
  std::function<std::optional<CurvedPick>(Session&, std::int64_t part, std::int64_t face)> curved_options;
  // The surface description of the session's latest curved pick.
  std::function<nlohmann::ordered_json(Session&)> last_curved_surface;
  std::function<nlohmann::ordered_json(Session&, std::int64_t object, const Vec3& normal,
                                       const nlohmann::ordered_json& walls, curved::SurfacePtr surface)>
      wall_points;
  std::function<std::optional<Vec3>(const Mesh&, const std::vector<std::int64_t>& region, const Vec3& normal)>
      picked_floor;
  std::function<double(const Mesh&, const std::vector<std::int64_t>& region, const Vec3& normal)> region_offset;
  // The session store.
  std::function<std::size_t(Session&, std::int64_t object)> unresolved;  // undecided near pairs
  std::function<Joined(Session&, std::int64_t object, const Vec3& normal)> joined_for;
  std::function<Members(Session&, std::int64_t object)> members_of;
  std::function<bool(Session&, const std::vector<std::int64_t>& parts)> edited;
  std::function<std::optional<double>(Session&, std::int64_t object, const Vec3& normal, double offset)>
      flat_choice;
  std::function<std::vector<std::pair<std::int64_t, std::int64_t>>(Session&, std::int64_t object)> closing;
  // The attribute list of a part file's sidecar, nullptr when it has none.
  std::function<std::shared_ptr<const model_files::AttributeList>(Session&, const std::filesystem::path&)> attrs_at;
  std::function<std::string(Session&, const std::vector<std::int64_t>& parts)> object_name;
  // The job thread, started as a background thread that does not keep the program alive.
  std::function<void(Start)> start_thread;
};

// The services built so far: the session store's own; the picks and the job thread, whose code
// has not arrived, refuse with a runtime error; no nearly-level plane choice is found.
JobServices job_services();

// The version folder of a serial: "versions/v" and the serial with at least three digits.
std::filesystem::path version_folder(const std::filesystem::path& session_dir, std::int64_t serial);

// {"job": id}. UnknownSessionError for an id not open; UserError "A conversion is already
// running" (nothing changed), "Some parts of this object nearly touch; choose to close the gap or
// keep them separate first", the option refusals; every other error of the steps passes
// unchanged. Any failure after the busy mark clears it; a job already stored then ends "failed"
// with a "Problem: " line in its log.
nlohmann::ordered_json start_job(const std::string& sid, std::int64_t part, std::int64_t face,
                                 const PageProfile& profile, const PageSelection& selection,
                                 const JobServices& services = job_services());

}  // namespace wexbay::server
