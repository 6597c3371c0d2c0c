#pragma once
// The feature map of a flat pick: for each way of treating borders, which feature a conversion
// would change on every face of the object and of its parts, and where each feature and a
// border's inner face lie, in the source frame. Builds no geometry and writes no file; keeps no
// state, so several request threads may call it at once.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/feature_selection/borders.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "work/orientation/face_labels.hpp"
#include "work/orientation/processed_frame.hpp"

namespace wexbay::orientation {

struct FeatureMapPiece {
  Vec3 point{};  // the plan's representative point at base_z + height, source frame
  double area = 0.0;
  int component = 0;
  double height = 0.0;  // above the floor; 0.0 when no height region holds the point
  double width = 0.0;   // diameter of the largest circle inside the piece

  nlohmann::ordered_json to_json() const;
};

// A doubt about the inner face: a point and radius when it has a position, else `why` alone.
struct FeatureMapDoubt {
  std::optional<Vec3> point;
  std::optional<double> radius;
  std::string why;

  nlohmann::ordered_json to_json() const;
};

// Polylines of [x, y, z] source-frame points.
using Polylines = std::vector<std::vector<Vec3>>;

struct FeatureMapInner {
  Polylines lines;  // the rings of the inner face, at the frames' top height
  Polylines walls;  // the clicked inner-wall runs, at the same height
  std::vector<FeatureMapDoubt> doubts;

  nlohmann::ordered_json to_json() const;
};

struct FeatureMapMode {
  FaceLabels labels;                // of the source, face by face
  std::vector<FaceLabels> targets;  // one per target mesh
  std::int64_t locked = 0;          // already converted features; the same in every mode
  std::vector<FeatureMapPiece> pieces;
  double band_area = 0.0;
  std::vector<feature_selection::BorderRow> border_runs;  // the plan's rows with border true
  std::optional<FeatureMapInner> inner;  // only when the plan sought an inner face

  nlohmann::ordered_json to_json() const;
};

struct FeatureMap {
  double base_z = 0.0;  // processed frame
  std::vector<double> heights;
  std::optional<std::string> too_detailed;
  std::optional<std::string> simplified;
  FeatureMapMode all;
  FeatureMapMode border;
  FeatureMapMode attached;

  nlohmann::ordered_json to_json() const;
};

// Face corners, one triple per face.
using Triangles = std::vector<std::array<Vec3, 3>>;

struct FaceReading {
  std::vector<Vec3> centres;  // mean of the corners, processed frame
  std::vector<bool> raised;
};

// A face is raised when its centre stands more than 10 * tolerance above base_z and its lowest
// corner no more than 10 * tolerance below it (tolerance: the extraction's).
FaceReading faces_of(const Triangles& triangles, double base_z, double tolerance);

// The processed-frame point (xy, z) back in the source frame.
Vec3 lifted(const Point2& xy, double z, const Matrix3& rotation, const Vec3& pivot);

// Each ring of a polygonal geometry (exterior, then holes, part by part), or each line of any
// other geometry, lifted at height z; closing points stay. Absent or empty gives none.
Polylines lines_of(const std::optional<Polygon>& geometry, double z, const Matrix3& rotation,
                   const Vec3& pivot);

// Errors of the snap limit, the processed frame, the footprint reading and the plan pass through
// unchanged. A target with a coordinate that is not finite is refused with UserError, one with a
// face index outside its vertices with IndexError.
FeatureMap feature_map(const Mesh& source, const Vec3& normal, bool edit = false,
                       const std::vector<Mesh>& targets = {},
                       const std::optional<Vec3>& floor_point = std::nullopt,
                       const std::optional<std::vector<Vec3>>& inner_walls = std::nullopt,
                       std::optional<double> snap = std::nullopt);

}  // namespace wexbay::orientation
