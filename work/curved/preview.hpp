#pragma once
// The preview of a pick on a curved face: the face set up and unrolled, its features stood on a
// slab in the flat, the flat feature map read there, and its markers and face labels carried back
// onto the user's meshes. Writes nothing and keeps no state.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "work/curved/face_setup.hpp"
#include "work/orientation/feature_map.hpp"

namespace wexbay::curved {

struct CurvedPreview {
  static constexpr std::array<std::string_view, 11> KEYS = {
      "surface", "normal", "regions", "features", "too_detailed", "simplified",
      "whole_turn", "ring", "top", "fit_error", "facets"};

  SurfaceDescription surface;
  Vec3 normal{};
  std::vector<std::vector<std::int64_t>> regions;  // per target: its faces on the surface
  // "features": one record per selection mode, points on the curved model, labels of the targets.
  orientation::FeatureMapMode all;
  orientation::FeatureMapMode border;
  orientation::FeatureMapMode attached;
  std::optional<std::string> too_detailed;
  std::optional<std::string> simplified;
  bool whole_turn = false;
  bool ring = false;
  double top = 0.0;
  double fit_error = 0.0;
  FacetsRecord facets;

  nlohmann::ordered_json to_json() const;
};

inline constexpr const char* ALL_OVERHANG_PREVIEW_TEXT =
    "Every feature on that face overhangs its edge, and those are left as they are.";

// `joined`: the picked object's mesh; `targets`: the meshes whose faces get labels; `point`: the
// pick on the curved face; `inner_walls`: clicked inner-wall points (empty counts as none).
// Problem for a face without features to show, and every refusal of the set-up and unrolling.
CurvedPreview preview(const Mesh& joined, const std::vector<Mesh>& targets, const Vec3& point, bool edit = false,
                      const std::optional<std::vector<Vec3>>& inner_walls = std::nullopt);

// The target's faces each as one tiny triangle in the unrolled frame of `s0`: at the plan place of
// the face's centre, its centre at the centre's height and its lowest corner at the face's lowest.
Mesh stand_in(const FlatMap& s0, const Mesh& target);

// An unrolled polyline split so no piece is longer in plan than max(step, 0.001), mapped onto the
// curved model.
std::vector<Vec3> rolled_line(const FlatMap& s0, const std::vector<Vec3>& line, double step);

// Labels of the faces off the surface (`region` holds those on it) made one per connected group:
// a group with a BORDER face or without any feature label stays; otherwise its feature and
// NOT_RAISED faces take the group's most frequent feature (the smallest on a tie), LOCKED stays.
orientation::FaceLabels unified(const Mesh& target, const std::vector<std::int64_t>& region,
                                const orientation::FaceLabels& labels);

}  // namespace wexbay::curved
