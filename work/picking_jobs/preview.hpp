#pragma once
// The feature preview of a pick: for each selection mode, one label buffer per part of the
// object, the pieces, the border band and its runs, the locked features and the inner edge. The
// flat pick, the curved pick and the inner-walls answer send it in this one shape.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"

namespace wexbay::server {

struct Session;
struct SessionState;

struct ModePreview {
  std::vector<std::pair<std::int64_t, std::string>> labels;  // part -> base64 int32 per face
  nlohmann::ordered_json pieces = nlohmann::ordered_json::array();
  double band_area = 0.0;
  std::int64_t border_runs = 0;
  std::int64_t locked = 0;
  nlohmann::ordered_json inner;  // null when the mode sought no inner face
  nlohmann::ordered_json to_json() const;
};

struct FeaturePreview {
  ModePreview all;
  ModePreview border;
  ModePreview attached;
  nlohmann::ordered_json to_json() const;
};

struct PreviewResult {
  FeaturePreview features;
  std::optional<std::string> too_detailed;
  std::optional<std::string> simplified;
};

// The mode's labels of each part's faces, -1 wherever the face is not of object g; `targets` holds
// one label list per part of `parts`, in that order.
std::vector<std::pair<std::int64_t, std::string>> part_labels(const SessionState& state, std::int64_t g,
                                                              const std::vector<std::int64_t>& parts,
                                                              const std::vector<std::vector<std::int32_t>>& targets);

// The faces of part i that belong to object g, in the given order, as base64 uint32.
std::string object_faces(const SessionState& state, std::int64_t g, std::int64_t part,
                         const std::vector<std::int64_t>& faces);

// The feature map of the joined object along the normal, labelled on each part's current mesh.
PreviewResult features_of(const Session& s, const SessionState& state, std::int64_t g, const Vec3& normal,
                          const std::vector<std::int64_t>& parts, const Mesh& joined,
                          const std::optional<Vec3>& floor_point,
                          const std::optional<std::vector<Vec3>>& inner_walls = std::nullopt,
                          std::optional<double> snap = std::nullopt);

// The keys every pick answer gives about object g, in order: "name", "base_part", "gaps_closed"
// (the part names of each closed gap) and "repaired".
void add_object_keys(nlohmann::ordered_json& out, const Session& s, const SessionState& state, std::int64_t g,
                     const std::vector<std::int64_t>& parts, std::int64_t base_part);

}  // namespace wexbay::server
