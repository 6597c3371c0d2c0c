/*
 * Turns a picked face into a running conversion job. start_job marks the session busy, takes a
 * snapshot of its state, asks the JobServices callbacks about the picked object, then writes
 * job.json into a new version folder, registers a job record and starts the thread. The order
 * matters: the file must exist before the worker command that names it is started, and the busy
 * mark is given up only once the thread has taken over. job_services supplies the callbacks, bound
 * to the session and picking functions, so a caller can pass others instead.
 */
#include "work/picking_jobs/job_start.hpp"
#include "work/picking_jobs/job_thread.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/conversion_run/output_files.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/picking_jobs/messages.hpp"
#include "work/picking_jobs/curved_records.hpp"
#include "work/picking_jobs/pick_region.hpp"
#include "work/picking_jobs/walls.hpp"
#include "work/sessions/gaps.hpp"
#include "work/sessions/ids.hpp"
#include "work/sessions/flat_choices.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/server_state.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* MODULE = "server";

template <typename Result, typename... Args>
std::function<Result(Args...)> not_built(const char* what) {
  return [what](Args...) -> Result { throw Error(MODULE, std::string(what) + " is not available in this build"); };
}

ordered_json point_json(const Vec3& p) { return ordered_json::array({p[0], p[1], p[2]}); }

// The unit normal of one face; zero for a face without area.
Vec3 face_normal(const Mesh& mesh, std::int64_t face) {
  const Face& f = mesh.faces[static_cast<std::size_t>(face)];
  const Vec3& a = mesh.vertices[static_cast<std::size_t>(f[0])];
  const Vec3& b = mesh.vertices[static_cast<std::size_t>(f[1])];
  const Vec3& c = mesh.vertices[static_cast<std::size_t>(f[2])];
  const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const Vec3 v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  // The cross product of two edges gives the direction by the winding of the corners, and its
  // length is zero when they lie on one line.
  const Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // The negated comparison also catches a NaN length, so the division below never sees one.
  if (!(length > 0.0)) return {0.0, 0.0, 0.0};
  return {n[0] / length, n[1] / length, n[2] / length};
}

const Mesh& current_mesh(const SessionState& state, std::int64_t part) {
  const auto& meshes = state.current.meshes;
  // An empty mesh pointer is refused like an index out of range, so the reference returned is
  // always to a real mesh.
  if (part < 0 || part >= static_cast<std::int64_t>(meshes.size()) || !meshes[static_cast<std::size_t>(part)]) {
    throw UserError(MODULE, "No such part");
  }
  return *meshes[static_cast<std::size_t>(part)];
}

// The first twelve hexadecimal digits of a random version-4 UUID.
std::string draw_job_id() { return random_uuid_hex().substr(0, 12); }

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Clears the session's busy mark on the way out unless the job thread took it over.
class BusyMark {
public:
  explicit BusyMark(Session& session) : session_(session) {}
  ~BusyMark() {
    if (armed_) session_.busy = false;
  }
  // Call this only after the thread has started; before that, an exception must still clear the
  // mark through the destructor.
  void hand_over() { armed_ = false; }

private:
  // Held by reference, so the session must outlive the mark. In start_job the shared pointer is
  // declared first and therefore destroyed last.
  Session& session_;
  bool armed_ = true;
};

}  // namespace

// Each callback forwards to a function of the sessions or picking code and, where needed, converts
// its result to the plain types of JobServices. start_job reaches this logic only through these
// members, so each of them must be set.
JobServices job_services() {
  JobServices s;
  s.resolve = [](Session& session, std::int64_t part, std::int64_t face) {
    ResolvedPick picked = resolve(session, part, face);
    return JobServices::Resolved{picked.object, picked.normal, std::move(picked.region)};
  };
  s.curved_options = [](Session& session, std::int64_t part, std::int64_t face) {
    std::optional<JobServices::CurvedPick> out;
    if (const std::optional<CurvedPickRecord> record = curved_options(session, part, face))
      out = JobServices::CurvedPick{record->point, record->normal};
    return out;
  };
  s.last_curved_surface = [](Session& session) {
    // A missing pick is a user error here, since a surface cannot be described without one.
    const std::optional<LastCurved> last = last_curved(session);
    if (!last) throw UserError(MODULE, "No face has been picked as curved yet");
    return last->surface;
  };
  s.wall_points = [](Session& session, std::int64_t object, const Vec3& normal, const ordered_json& walls,
                     curved::SurfacePtr surface) {
    ordered_json out = ordered_json::array();
    for (const Vec3& point : wall_points(*session.state(), object, normal, walls, surface)) out.push_back(point);
    return out;
  };
  s.picked_floor = [](const Mesh& mesh, const std::vector<std::int64_t>& region, const Vec3& normal) {
    return picked_floor(mesh, region, normal);
  };
  s.region_offset = [](const Mesh& mesh, const std::vector<std::int64_t>& region, const Vec3& normal) {
    return region_offset(mesh, region, normal);
  };
  // Only the number of open gaps is passed on; start_job needs to know no more than whether it is
  // zero.
  s.unresolved = [](Session& session, std::int64_t object) { return server::unresolved(session, object).size(); };
  s.joined_for = [](Session& session, std::int64_t object, const Vec3& normal) {
    const JoinedObject joined = server::joined_for(session, object, normal);
    return JobServices::Joined{joined.path, joined.joined, joined.base};
  };
  s.members_of = [](Session& session, std::int64_t object) { return server::members_of(session, object); };
  s.edited = [](Session& session, const std::vector<std::int64_t>& parts) { return server::edited(session, parts); };
  s.flat_choice = [](Session& session, std::int64_t object, const Vec3& normal, double offset) {
    return server::flat_choice(session, object, normal, offset);
  };
  s.closing = [](Session& session, std::int64_t object) { return server::closing(session, object); };
  s.attrs_at = [](Session& session, const fs::path& path) { return server::attrs_at(session, path); };
  s.object_name = [](Session& session, const std::vector<std::int64_t>& parts) {
    return server::object_name(session, parts);
  };
  s.start_thread = start_job_thread;
  return s;
}

fs::path version_folder(const fs::path& session_dir, std::int64_t serial) {
  char name[32];
  // Pads to three digits without cutting longer numbers: 7 gives v007 and 1234 gives v1234. The
  // buffer has room for any 64-bit value.
  std::snprintf(name, sizeof name, "v%03lld", static_cast<long long>(serial));
  return session_dir / "versions" / name;
}

ordered_json start_job(const std::string& sid, std::int64_t part, std::int64_t face, const PageProfile& profile,
                       const PageSelection& selection, const JobServices& services) {
  const std::shared_ptr<Session> session = sessions.at(sid);
  std::int64_t base = 0;
  std::int64_t serial = 0;
  StatePtr state;
  {
    // Testing and setting the mark under one lock keeps two requests from both starting a job. The
    // serial is taken in the same step and is not given back on failure, so a later job does not
    // reuse the folder name of a failed one. The state and the base index come from one snapshot
    // and so describe the same version.
    std::lock_guard guard(lock);
    if (session->busy) throw UserError(MODULE, "A conversion is already running");
    session->busy = true;
    serial = ++session->serial;
    state = session->state();
    base = state->current.index;
  }
  // Created outside the try block, directly after the mark is set, so that each way out, by return
  // or by exception, passes its destructor.
  BusyMark busy(*session);
  // Stays empty until the record is registered, which tells the handler below whether there is a
  // job to mark as failed.
  JobPtr job;
  try {
    const JobServices::Resolved picked = services.resolve(*session, part, face);
    const std::int64_t object = picked.object;
    Vec3 normal = picked.normal;
    // Open gaps are refused before any folder or file is created.
    if (services.unresolved(*session, object) != 0) {
      throw UserError(MODULE, "Some parts of this object nearly touch; choose to close the gap or keep them separate first");
    }
    const std::optional<JobServices::CurvedPick> curved = services.curved_options(*session, part, face);
    if (curved) normal = curved->normal;

    const Mesh& picked_mesh = current_mesh(*state, part);
    // This check must come before face_normal, which indexes the mesh without checking.
    if (face < 0 || face >= static_cast<std::int64_t>(picked_mesh.faces.size())) {
      throw UserError(MODULE, "Face index " + std::to_string(face) + " is outside the part");
    }
    // On a curved pick, normal now holds the recorded pick's normal, while joining the object uses
    // the direction of the picked triangle itself. On a flat pick the two are the same.
    const Vec3 direction = curved ? face_normal(picked_mesh, face) : normal;
    const JobServices::Joined joined = services.joined_for(*session, object, direction);
    if (!joined.mesh) throw Error(MODULE, "The joined object has no mesh");

    JobServices::Members members = services.members_of(*session, object);
    // Sorting by part index makes the parts list, and with it the edited check and the object's
    // name, independent of the order in which the members arrive.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::int64_t> parts;
    for (const auto& [index, faces] : members) parts.push_back(index);

    JobOptions options = conversion_options(profile, selection, is_watertight(*joined.mesh));

    // The walls may be missing, and the selection need not be an object, so a null pointer stands
    // for no walls.
    const ordered_json* walls = selection.is_object() && selection.contains("walls") ? &selection["walls"] : nullptr;
    // Walls count only when the border is excluded and the list is not empty; otherwise
    // inner_walls is not set here.
    if (options["exclude_border"].get<bool>() && walls && truthy(*walls)) {
      curved::SurfacePtr surface;
      if (curved) surface = curved::from_description(services.last_curved_surface(*session));
      options["inner_walls"] = services.wall_points(*session, object, normal, *walls, surface);
    }
    options["preserve_unselected"] = services.edited(*session, parts);

    // A curved job carries the picked point as its surface and drops the two FDM options. Floor
    // point and snap are worked out for flat jobs only. The flat option reader refuses a "surface"
    // key, so the branches must stay apart.
    if (curved) {
      options["surface"] = {{"point", point_json(curved->point)}};
      options.erase("fdm_layer_height");
      options.erase("fdm_line_width");
    } else {
      if (const std::optional<Vec3> floor = services.picked_floor(picked_mesh, picked.region, normal)) {
        options["floor_point"] = point_json(*floor);
      }
      const double offset = services.region_offset(picked_mesh, picked.region, normal);
      const std::optional<double> snap = services.flat_choice(*session, object, normal, offset);
      // A snap of zero is left out, just like no choice at all.
      if (snap && *snap != 0.0) options["snap"] = *snap;
    }

    const fs::path folder = version_folder(session->dir, serial);
    fs::create_directories(folder);
    // The paths come from the base version of the snapshot, so the job file keeps naming the files
    // it was planned on.
    const std::vector<fs::path>& paths = state->versions.at(static_cast<std::size_t>(base))->paths;
    ordered_json close_gaps = ordered_json::array();
    for (const auto& [a, b] : services.closing(*session, object)) close_gaps.push_back({a, b});
    ordered_json part_entries = ordered_json::object();
    for (const auto& [index, faces] : members) {
      // Guards the unchecked indexing below against a member whose index has no path.
      if (index < 0 || index >= static_cast<std::int64_t>(paths.size())) {
        throw IndexError(MODULE, "Part " + std::to_string(index) + " has no file in the base version");
      }
      const fs::path& path = paths[static_cast<std::size_t>(index)];
      const std::shared_ptr<const model_files::AttributeList> attrs = services.attrs_at(*session, path);
      ordered_json entry = ordered_json::object();
      entry["path"] = path.string();
      entry["faces"] = faces;
      // The attributes file sits beside the mesh under the same stem: part.stl gives
      // part.attrs.json. Null is written when there are no attributes.
      entry["attrs"] = attrs && !attrs->empty() ? ordered_json(fs::path(path).replace_extension(".attrs.json").string())
                                                 : ordered_json(nullptr);
      // JSON object keys are texts, so the part index is stored in decimal form.
      part_entries[std::to_string(index)] = std::move(entry);
    }
    ordered_json job_file = ordered_json::object();
    job_file["joined"] = joined.path.string();
    job_file["output_dir"] = folder.string();
    job_file["normal"] = point_json(normal);
    job_file["options"] = options;
    job_file["base_part"] = joined.base_part ? ordered_json(*joined.base_part) : ordered_json(nullptr);
    job_file["close_gaps"] = std::move(close_gaps);
    job_file["parts"] = std::move(part_entries);
    const fs::path job_path = folder / "job.json";
    conversion_run::write_all_or_nothing({{job_path.string(), dumps(job_file)}});

    // A copy, so that adding this job's path does not change the shared worker command.
    std::vector<std::string> command = WORKER;
    command.push_back(job_path.string());
    const std::string name = services.object_name(*session, parts);

    std::string job_id;
    auto record = std::make_shared<JobRecord>(sid, folder, seconds_now(), command, base);
    {
      std::lock_guard guard(lock);
      // The insert fails when the drawn id is already taken, so another is drawn until one is
      // free; the check and the insertion happen under the same lock.
      do {
        job_id = draw_job_id();
      } while (!jobs.insert(job_id, record));
    }
    // Set only after registration, so a failure from here on is recorded on a job that can be
    // looked up by its id.
    job = record;

    // The members are moved out here, after their last use in this function.
    JobServices::Start start{session, record, job_id, base,  curved, command, part, face, std::move(members),
                             name,    normal, folder, paths, profile, selection};
    services.start_thread(std::move(start));
    // If starting the thread throws, this line is not reached: the handler marks the job as failed
    // and the destructor clears the busy mark.
    busy.hand_over();
    return {{"job", job_id}};
  } catch (const std::exception& error) {
    // Earlier failures have no record to write to and reach the caller through the rethrown
    // exception alone.
    if (job) {
      job->append_log("Problem: " + messages::explain(error, "convert"));
      job->set_state("failed");
    }
    throw;
  }
}

}  // namespace wexbay::server
