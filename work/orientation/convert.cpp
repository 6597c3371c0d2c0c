/*
 * Runs a conversion for a picked face or normal and returns its report. Paths and numbers are
 * checked first, then the mesh is loaded and the picked direction yields a snap limit and a
 * rotation. If no turning, format change or flattening is called for, the run works on the source
 * file directly and its report is extended in place. Otherwise a turned STL is written to a work
 * folder, the run converts that, and restore_result receives everything needed to finish. The run
 * passes its results on through files, so each report is read back after it.
 */
#include "work/orientation/convert.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/conversion_run/entry.hpp"
#include "engine/conversion_run/output_files.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/orientation/formats.hpp"
#include "work/orientation/mesh_facts.hpp"
#include "work/orientation/picked_plane.hpp"
#include "work/orientation/processed_frame.hpp"
#include "work/orientation/registration.hpp"
#include "work/orientation/restore.hpp"
#include "work/orientation/tolerances.hpp"

namespace wexbay::orientation {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using detail::MODULE;

constexpr double UNEVEN_FACTOR = 1.5;
const Matrix3 IDENTITY = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};

ordered_json point_json(const Vec3& p) { return ordered_json::array({p[0], p[1], p[2]}); }

void check_point(const Vec3& p, const char* what) {
  for (double c : p) {
    if (!std::isfinite(c)) throw UserError(MODULE, std::string("The ") + what + " holds a number that is not finite");
  }
}

// The paths refused before anything is read: the same file as the source (by path, link or hard
// link), and a missing output folder; then every other check the run makes of its targets.
void check_paths(const fs::path& source, const fs::path& output, const std::optional<fs::path>& roofs_output) {
  std::error_code error;
  // The error_code overloads keep a file system failure from throwing here. An output that does
  // not exist yet stops the chain before equivalent, and the plain path comparison below still
  // catches equal names.
  const bool same_file = fs::exists(output, error) && fs::exists(source, error) && fs::equivalent(source, output, error);
  if (output == source || same_file) throw UserError(MODULE, "Output must not overwrite the source");
  const fs::path folder = output.parent_path();
  if (!fs::is_directory(folder, error)) {
    throw MissingPathError(MODULE, "Output directory does not exist: " + folder.string(), folder.string());
  }
  conversion_run::checked_targets(source.string(), output.string(),
                                  roofs_output ? std::optional<std::string>(roofs_output->string()) : std::nullopt);
}

// Picked points arrive in source coordinates, so they take the same rotation and pivot as the
// mesh; then z is dropped.
std::vector<Point2> processed_xy(const std::vector<Vec3>& points, const Matrix3& R, const Vec3& pivot) {
  for (const Vec3& p : points) check_point(p, "picked point");
  std::vector<Point2> out;
  for (const auto& xy : to_processed(points, R, pivot)) out.push_back({xy[0], xy[1]});
  return out;
}

// The run's options, under the conditions of each.
conversion_run::ConvertOptions run_options(const OrientationOptions& o, std::optional<double> base_z, const Matrix3& R,
                                           const Vec3& pivot, const std::optional<fs::path>& processed_roofs) {
  conversion_run::ConvertOptions run;
  run.base_z = base_z;
  run.slope_degrees = o.slope_degrees;
  run.height_cap = o.height_cap;
  run.height_offset = o.height_offset;
  run.cap_height = o.cap_height;
  // An empty list is still passed on here, whereas empty inner walls below are treated as not
  // given.
  if (o.include_points) run.include_points = processed_xy(*o.include_points, R, pivot);
  run.exclude_border = o.exclude_border;
  run.preserve_unselected = o.preserve_unselected;
  if (o.include_attached) run.include_attached = true;
  if (o.inner_walls && !o.inner_walls->empty()) run.inner_walls = processed_xy(*o.inner_walls, R, pivot);
  if (o.stop_on_doubts) run.stop_on_doubts = true;
  // A layer height of 0 means none, and the line width is then dropped with it.
  if (o.fdm_layer_height && *o.fdm_layer_height != 0.0) {
    run.fdm_layer_height = o.fdm_layer_height;
    run.fdm_line_width = o.fdm_line_width;
  }
  run.fast_junctions = o.fast_junctions;
  // From here on a field is assigned just when the option departs from the value tested; otherwise
  // the run keeps its own initial value.
  if (o.outline != "top") run.outline = o.outline;
  if (o.chamfer != "up") run.chamfer = o.chamfer;
  if (o.emboss) run.emboss = true;
  if (o.pedestal != 0.0) run.pedestal = o.pedestal;
  if (o.exact_export) run.exact_export = true;
  if (!o.lost_check) run.lost_check = false;
  // The run gets the intermediate roofs path, not the one the caller asked for, since its roofs
  // are still in the frame it worked in.
  if (processed_roofs) run.roofs_output = processed_roofs->string();
  return run;
}

void write_text(const fs::path& path, std::string bytes) {
  conversion_run::write_all_or_nothing({{path.string(), std::move(bytes)}});
}

}  // namespace

// convert takes the run as a parameter, so another callable can stand in. It must leave a report
// at report_path of its output, and the roofs file when one is requested, because convert looks at
// the files and not at a result.
RunConversion engine_run() {
  return [](const std::string& source, const std::string& output, const conversion_run::ConvertOptions& options) {
    conversion_run::main(source, output, options);
  };
}

ordered_json read_report(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MissingPathError(MODULE, "The report " + path.string() + " cannot be read", path.string());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    // Parsed as ordered_json so that the keys keep their order when the report is extended and
    // written again.
    return ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw Error(MODULE, "The report " + path.string() + " is not valid JSON: " + e.what());
  }
}

ordered_json convert(const fs::path& source_path, const fs::path& output_path, std::optional<std::int64_t> face,
                     std::optional<Vec3> normal, std::optional<double> base_z, const OrientationOptions& options,
                     const RunConversion& run) {
  // Made absolute and resolved through links so that check_paths compares like with like and the
  // output has a parent folder; weakly_canonical accepts an output that does not exist yet.
  const fs::path source = fs::weakly_canonical(fs::absolute(source_path));
  const fs::path output = fs::weakly_canonical(fs::absolute(output_path));
  const std::optional<fs::path> roofs_output =
      options.roofs_output ? std::optional<fs::path>(fs::weakly_canonical(fs::absolute(*options.roofs_output)))
                           : std::nullopt;
  const std::string source_kind = file_format(source);
  const std::string output_kind = file_format(output);
  check_paths(source, output, roofs_output);
  if (base_z && !std::isfinite(*base_z)) throw UserError(MODULE, "The floor height is not a finite number");
  if (options.floor_point) check_point(*options.floor_point, "floor point");
  if (options.snap) detail::check_distance(*options.snap, "The snap distance");

  const LoadedMesh loaded = load(source);
  const Mesh& mesh = loaded.mesh;
  const auto [tolerance, snapping] = tolerances(mesh);
  const std::optional<std::string> source_unit =
      source_kind == "3mf" ? std::optional<std::string>(threemf_unit(source)) : std::nullopt;

  ordered_json files;
  files["source_format"] = source_kind;
  files["output_format"] = output_kind;
  files["source_unit"] = source_unit ? *source_unit : "none (STL)";
  // A 3MF output takes over the source's unit. From an STL, which carries none, it becomes
  // millimeter and is flagged as assumed below; an STL output reports null.
  files["output_unit"] = output_kind == "3mf" ? ordered_json(source_unit.value_or("millimeter")) : ordered_json(nullptr);
  files["source_objects"] = loaded.objects.value_or(1);
  if (output_kind == "3mf" && source_kind == "stl") files["output_unit_assumed"] = true;

  std::optional<std::int64_t> region_faces;
  Vec3 picked{};
  double snap_limit = 0.0;
  // A normal wins over a face when both are given: the face index is then just reported, and
  // region_faces stays null.
  if (!normal) {
    if (!face) throw UserError(MODULE, "Specify a face index or a normal");
    const PickedPlane plane = picked_plane(mesh, *face);
    region_faces = static_cast<std::int64_t>(plane.region.size());
    picked = plane.normal;
    snap_limit = plane.snap_limit;
  } else {
    picked = *normal;
    snap_limit = plane_snap(mesh, picked);
  }
  // The option can raise the limit but not lower it: against a computed 0.02, an option of 0.01
  // changes nothing and 0.05 gives 0.05. Raising it can also make the face uneven and so rule out
  // the direct route below.
  if (options.snap && *options.snap != 0.0) snap_limit = std::max(snap_limit, *options.snap);
  const bool uneven = snap_limit > UNEVEN_FACTOR * snapping;
  const Vec3 snapped = axis_snapped(picked);
  const Alignment turn = alignment(snapped);
  const Vec3 pivot = frame_pivot(mesh, turn.method);

  // Built on a copy, as replace_extension changes the path it is called on. An output part.stl
  // gives part.roofs.processed.json in the same folder.
  const std::optional<fs::path> processed_roofs =
      roofs_output ? std::optional<fs::path>(fs::path(output).replace_extension(".roofs.processed.json")) : std::nullopt;

  ordered_json orientation;
  orientation["method"] = turn.method;
  orientation["picked_face"] = face ? ordered_json(*face) : ordered_json(nullptr);
  orientation["region_faces"] = region_faces ? ordered_json(*region_faces) : ordered_json(nullptr);
  orientation["normal"] = point_json(snapped);
  // The clamp guards against a component rounded just past 1, for which acos would return NaN. A
  // normal of +Z gives 0 degrees, -Z gives 180.
  orientation["tilt_from_z_degrees"] = std::acos(std::clamp(snapped[2], -1.0, 1.0)) * 180.0 / std::numbers::pi;
  ordered_json rotation = ordered_json::array();
  for (const Vec3& row : turn.rotation) rotation.push_back(point_json(row));
  orientation["rotation"] = rotation;
  orientation["coordinate_note"] = COORDINATE_NOTE;

  // A floor point overrides the given base_z. Without rotation its own z serves; the other route
  // computes the height again in the processed frame.
  if (options.floor_point && turn.method == "identity") base_z = (*options.floor_point)[2];

  // All conditions must hold, because this route hands the run the untouched source file: nothing
  // is turned, flattened or changed in format.
  if (turn.method == "identity" && source_kind == "stl" && output_kind == "stl" && !uneven) {
    run(source.string(), output.string(), run_options(options, base_z, turn.rotation, pivot, processed_roofs));
    if (roofs_output) restore_roofs(*processed_roofs, *roofs_output, IDENTITY, {0.0, 0.0, 0.0});
    const fs::path report_file = conversion_run::report_path(output.string());
    ordered_json report = read_report(report_file);
    orientation["pivot"] = point_json({0.0, 0.0, 0.0});
    orientation["processed_frame"] = "source";
    report["orientation"] = std::move(orientation);
    report["files"] = std::move(files);
    write_text(report_file, dumps(report, {.indent = 2}));
    return report;
  }

  // For an output part.3mf this is the folder part_processed_frame beside it. A folder left from
  // an earlier run is reused, as create_directories accepts an existing one.
  const fs::path work = output.parent_path() / (output.stem().string() + "_processed_frame");
  fs::create_directories(work);
  ProcessedModel processed = processed_frame(mesh, snapped, snap_limit);
  if (options.floor_point) base_z = processed_z(*options.floor_point, processed.rotation, processed.pivot);
  const fs::path processed_source = work / (source.stem().string() + "_processed.stl");
  // The run's output is STL whatever the final format, so part.3mf becomes part.stl inside the
  // work folder.
  const fs::path processed_output = work / (output.stem().string() + ".stl");
  write_text(processed_source, serialize(processed.mesh, "stl"));
  // Rotation and pivot come from the processed model, so the picked points land in the same frame
  // as the mesh just written.
  run(processed_source.string(), processed_output.string(),
      run_options(options, base_z, processed.rotation, processed.pivot, processed_roofs));

  RestoreInputs inputs;
  inputs.report = read_report(conversion_run::report_path(processed_output.string()));
  inputs.result = load_stl(processed_output.string(), true);
  // Points into loaded, a local of this function, so it is valid for the restore_result call below
  // but must not be kept beyond it.
  inputs.source = &mesh;
  inputs.rotation = processed.rotation;
  inputs.pivot = processed.pivot;
  inputs.tolerance = tolerance;
  inputs.snap_limit = snap_limit;
  inputs.conditioning = processed.conditioning;
  inputs.work_folder = work;
  inputs.processed_source = processed_source;
  inputs.processed_output = processed_output;
  inputs.source_path = source;
  inputs.output = output;
  inputs.output_kind = output_kind;
  inputs.orientation = std::move(orientation);
  inputs.files = std::move(files);
  inputs.roofs_output = roofs_output;
  if (processed_roofs) inputs.processed_roofs = *processed_roofs;
  return restore_result(std::move(inputs));
}

}  // namespace wexbay::orientation
