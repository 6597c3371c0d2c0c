/*
 * Turns a conversion result back into the source frame, proves it sound and writes all outputs in
 * one go. Candidates are serialised, read back and validated until one is closed, and the mesh as
 * read back then feeds the backing check and any 3MF output. Problems are gathered instead of
 * thrown one by one, so a single failure file can describe them together. On success the roofs,
 * the output and the report go out in one write, and the processed roofs are deleted afterwards.
 */
#include "work/orientation/restore.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/conversion_run/output_files.hpp"
#include "work/orientation/formats.hpp"
#include "work/orientation/mesh_facts.hpp"
#include "work/orientation/registration.hpp"
#include "work/orientation/validation.hpp"

namespace wexbay::orientation {
namespace {

using nlohmann::ordered_json;
using detail::MODULE;

ordered_json point_json(const Vec3& p) { return ordered_json::array({p[0], p[1], p[2]}); }

// One restore candidate written as a 32-bit STL and read back.
struct Trial {
  // The very bytes that were validated; for an STL output they are written as they are.
  std::string bytes;
  // The mesh read back from `bytes`, so its coordinates already carry the 32-bit rounding.
  Mesh saved;
  MeshValidation validation;
  ordered_json final_validation;
};

// Works on a copy of `turned`, so the cleanup candidate starts from the unrounded mesh. Each call
// adds one summary row, whether or not the candidate is accepted.
Trial try_candidate(const Mesh& turned, const char* name, ordered_json& rows) {
  Mesh mesh = turned;
  std::optional<CleanupReport> cleanup;
  // Wrapped in a string_view to compare the text; `==` on the plain pointers would compare
  // addresses.
  if (std::string_view(name) == "float32_cleanup") {
    auto cleaned = float32_cleanup(mesh);
    mesh = std::move(cleaned.first);
    cleanup = cleaned.second;
  }
  Trial trial;
  trial.bytes = serialize(mesh, "stl");
  trial.saved = deserialize(trial.bytes, "stl");
  // Validates what a reader of the file would get, since rounding to 32 bits can make distinct
  // vertices coincide.
  trial.validation = mesh_validation(trial.saved);
  trial.final_validation = to_json(trial.validation);
  trial.final_validation["restore_candidate"] = name;
  if (cleanup) trial.final_validation["cleanup"] = to_json(*cleanup);
  ordered_json row;
  row["restore_candidate"] = name;
  row["watertight"] = trial.validation.watertight;
  row["winding_consistent"] = trial.validation.winding_consistent;
  row["body_count"] = trial.validation.body_count;
  row["faces"] = trial.validation.faces;
  rows.push_back(std::move(row));
  return trial;
}

// Distinct vertex rows, sorted.
std::vector<Vec3> distinct_rows(const Mesh& mesh) {
  std::vector<Vec3> rows = mesh.vertices;
  // Sorting has to come first, because std::unique drops only neighbouring duplicates.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

}  // namespace

double registration_tolerance(double snap_limit, double tolerance) {
  // The added 1e-5 keeps the result above zero even when both inputs are 0; a snap limit of 0.01
  // with a tolerance of 0.001 gives 0.02001.
  return std::max(2.0 * snap_limit, tolerance) + 1e-5;
}

ordered_json restore_result(RestoreInputs in) {
  Mesh turned = in.result;
  turned.vertices = map_to_source(in.result.vertices, in.rotation, in.pivot);

  ordered_json rows = ordered_json::array();
  Trial trial;
  // Cleanup runs only if the direct candidate is not closed. If both fail, `trial` holds the
  // cleaned one, and the later checks and the failure file describe that.
  for (const char* name : {"direct", "float32_cleanup"}) {
    trial = try_candidate(turned, name, rows);
    if (closed(trial.validation, &in.report)) break;
  }
  ordered_json final_validation = std::move(trial.final_validation);
  final_validation["restore_trials"] = rows;
  // Runs even for a mesh that is not closed, so a topology and a backing problem can be reported
  // together.
  const BackingRegistration registration = backing_registration(
      trial.saved, *in.source, in.rotation, in.pivot, in.report, registration_tolerance(in.snap_limit, in.tolerance));
  final_validation["backing_registration"] = to_json(registration);

  // A reference into the inputs: the fields set here serve both the failure file and the final
  // report.
  ordered_json& orientation = in.orientation;
  orientation["pivot"] = point_json(in.pivot);
  orientation["plane_conditioning"] = in.conditioning ? to_json(*in.conditioning) : ordered_json(nullptr);
  orientation["processed_frame"] = in.work_folder.string();
  orientation["processed_source"] = in.processed_source.string();
  orientation["processed_output"] = in.processed_output.string();
  orientation["final_validation"] = final_validation;

  std::vector<std::string> problems;
  if (!closed(trial.validation, &in.report)) problems.emplace_back(TOPOLOGY_PROBLEM);
  if (!registered(registration)) problems.emplace_back(BACKING_PROBLEM);
  std::string output_bytes = trial.bytes;
  if (problems.empty() && in.output_kind == "3mf") {
    // Built from the read-back mesh, so the 3MF carries the validated 32-bit coordinates and not
    // the turned doubles.
    output_bytes = serialize(trial.saved, "3mf", in.files["output_unit"].get<std::string>());
    const Mesh back = in.read_back_3mf ? in.read_back_3mf(output_bytes) : deserialize(output_bytes, "3mf");
    const MeshValidation back_validation = mesh_validation(back);
    // Compares the sets of coordinates exactly, ignoring vertex order and repeats; connectivity is
    // judged by the closed test below.
    const bool same = distinct_rows(back) == distinct_rows(trial.saved);
    in.files["output_validation"] = to_json(back_validation);
    in.files["output_matches_validated_geometry"] = same;
    if (!same || !closed(back_validation, &in.report)) problems.emplace_back(THREEMF_PROBLEM);
  }

  if (!problems.empty()) {
    ordered_json failure = orientation;
    failure["files"] = in.files;
    // Written before the throw and into the work folder, so the details outlast the exception
    // while the output path stays untouched.
    conversion_run::write_all_or_nothing(
        {{(in.work_folder / FAILURE_FILE).string(), dumps(failure, {.indent = 2})}});
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    throw GeometryError(MODULE, text + ". Processed-frame result kept in " + in.work_folder.string());
  }

  // The report can be moved from only now, as the `closed` calls above still read it.
  ordered_json report = std::move(in.report);
  report["source"] = in.source_path.string();
  report["output"] = in.output.string();
  report["orientation"] = std::move(orientation);
  report["files"] = std::move(in.files);

  std::vector<std::pair<std::string, std::string>> writes;
  if (in.roofs_output) {
    // Mapping the roofs may throw, and at this point nothing has been written yet.
    writes.emplace_back(in.roofs_output->string(),
                        dumps(restored_roofs(in.processed_roofs, in.rotation, in.pivot)));
  }
  writes.emplace_back(in.output.string(), std::move(output_bytes));
  writes.emplace_back(conversion_run::report_path(in.output.string()), dumps(report, {.indent = 2}));
  conversion_run::write_all_or_nothing(writes);
  // The processed roofs go only after their mapped copy has been written with the rest.
  if (in.roofs_output) std::filesystem::remove(in.processed_roofs);
  return report;
}

}  // namespace wexbay::orientation
