#pragma once
// Tying a finished flat conversion back to the source frame: the check that the restored result's
// backing lies on the source's backing, and the roofs file rewritten into the source frame.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/geometry/mesh.hpp"
#include "work/orientation/processed_frame.hpp"

namespace wexbay::orientation {

// Only `checked_vertices` is present when no vertex lay below the threshold.
struct BackingRegistration {
  std::int64_t checked_vertices = 0;
  std::optional<std::int64_t> matched_vertices;
  std::optional<std::int64_t> unmatched_vertices;
  std::optional<double> maximum_deviation;
  std::optional<double> tolerance;
};
nlohmann::ordered_json to_json(const BackingRegistration& r);

// Whether the check holds: nothing checked, or something matched within `tolerance`.
bool registered(const BackingRegistration& r);

// The vertices of `saved` (source frame) lying well below the report's `base_z` in the processed
// frame, measured against the nearest vertex of `source`; within 10 tolerances counts as matched.
// UserError for a non-finite or negative tolerance, a bad frame, or a report without `base_z` or
// feature heights.
BackingRegistration backing_registration(const Mesh& saved, const Mesh& source, const Matrix3& R, const Vec3& pivot,
                                         const nlohmann::ordered_json& report, double tolerance);

// The roofs file parsed and mapped back into the source frame, marked `frame` "source" with the
// source-frame `normal`. Throws the reader's error for a missing or malformed file.
nlohmann::ordered_json restored_roofs(const std::filesystem::path& processed_path, const Matrix3& R,
                                      const Vec3& pivot);

// Writes restored_roofs as compact JSON at `target` (replacing a file there), then deletes
// `processed_path`; a failure before the write leaves the processed file in place.
void restore_roofs(const std::filesystem::path& processed_path, const std::filesystem::path& target,
                   const Matrix3& R, const Vec3& pivot);

}  // namespace wexbay::orientation
