#pragma once
// The second half of a turned conversion: the run's result turned back into the source frame,
// proved closed after a 32-bit STL round trip (as it is, then cleaned), checked against the
// source's backing and, for a 3MF output, read back; then the roofs, the output and the report
// written together, or a failure file left in the work folder.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/geometry/mesh.hpp"
#include "work/orientation/conditioning.hpp"
#include "work/orientation/processed_frame.hpp"

namespace wexbay::orientation {

inline constexpr const char* TOPOLOGY_PROBLEM =
    "restored STL failed topology checks after float32 serialization, with and without cleanup";
inline constexpr const char* BACKING_PROBLEM = "restored backing does not coincide with the source backing";
inline constexpr const char* THREEMF_PROBLEM = "3MF output did not reproduce the validated geometry";
inline constexpr const char* FAILURE_FILE = "orientation_failure.json";

struct RestoreInputs {
  Mesh result;                    // the run's output, processed frame
  nlohmann::ordered_json report;  // the run's report
  const Mesh* source = nullptr;   // source frame
  Matrix3 rotation{};
  Vec3 pivot{};
  double tolerance = 0.0;
  double snap_limit = 0.0;
  std::optional<PlaneConditioning> conditioning;
  std::filesystem::path work_folder, processed_source, processed_output;
  std::filesystem::path source_path, output;
  std::string output_kind;             // "stl" or "3mf"
  nlohmann::ordered_json orientation;  // keys up to coordinate_note
  nlohmann::ordered_json files;
  std::optional<std::filesystem::path> roofs_output;
  std::filesystem::path processed_roofs;
  // Reads a written 3MF back for its check; none: the formats' reader (tests alter the result).
  std::function<Mesh(const std::string&)> read_back_3mf;
};

// The registration tolerance: max(2 snap limit, tolerance) + 1e-5.
double registration_tolerance(double snap_limit, double tolerance);

// Returns the completed report after writing roofs, output and report; GeometryError with the
// problems joined by "; " when a check fails (nothing written at or beside the output).
nlohmann::ordered_json restore_result(RestoreInputs inputs);

}  // namespace wexbay::orientation
