#pragma once
// The flat conversion of a whole model file on any flat face: the model turned so that the face
// looks up, the conversion run on the turned copy, the result turned back, proved closed and on the
// source's backing, and written with its report (and roofs file). Prints nothing of its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/conversion_run/options.hpp"
#include "engine/geometry/mesh.hpp"

namespace wexbay::orientation {

// The options of convert after base_z. Points are in the source frame.
struct OrientationOptions {
  double slope_degrees = 45.0;
  bool height_cap = true;
  double height_offset = 0.0;
  std::optional<double> cap_height;
  bool exclude_border = false;
  std::optional<std::vector<Vec3>> include_points;
  bool preserve_unselected = false;
  std::optional<std::filesystem::path> roofs_output;
  bool fast_junctions = true;
  std::string outline = "top";
  bool include_attached = false;
  std::optional<double> fdm_layer_height;
  std::optional<double> fdm_line_width;
  std::string chamfer = "up";
  bool emboss = false;
  double pedestal = 0.0;
  std::optional<Vec3> floor_point;
  std::optional<std::vector<Vec3>> inner_walls;
  bool stop_on_doubts = false;
  std::optional<double> snap;  // a lower bound for the snap limit
  bool exact_export = false;
  bool lost_check = true;
};

// One conversion run: (source STL facing up, output, options with base_z). Writes the output STL,
// the report beside it and, when asked, the roofs file.
using RunConversion = std::function<void(const std::string&, const std::string&, const conversion_run::ConvertOptions&)>;

// The conversion run of the engine.
RunConversion engine_run();

// The COORDINATE_NOTE of the orientation block.
inline constexpr const char* COORDINATE_NOTE = "base_z, levels and validation are in the processed (+Z) frame";

// Converts `source_path` into `output` (STL or 3MF each) on the plane of `normal` (source frame,
// any length) or, without one, of the picked `face`. Returns the report written beside the
// output. UserError for bad names, paths or options; MissingPathError "Output directory does not
// exist: <dir>"; GeometryError when the restored result fails its checks (the work folder kept);
// the run's errors pass unchanged.
nlohmann::ordered_json convert(const std::filesystem::path& source_path, const std::filesystem::path& output,
                               std::optional<std::int64_t> face, std::optional<Vec3> normal,
                               std::optional<double> base_z = std::nullopt, const OrientationOptions& options = {},
                               const RunConversion& run = engine_run());

// The run's report at `path`, keys in their order.
nlohmann::ordered_json read_report(const std::filesystem::path& path);

}  // namespace wexbay::orientation
