#pragma once
// The one hand-over to the curved conversion and its preview: from a pick on a curved face, the
// fitted surface, the features standing on it, the seam and the rings, the unrolled outline, the
// feature heights and their levels, and the sag of the mesh's facets.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "work/curved/fitting.hpp"
#include "work/curved/levels.hpp"

namespace wexbay::curved {

// The sag of the mesh's facets under the features.
struct FacetsRecord {
  double sag = 0.0;              // mm; 0.0 without standing triangles
  double share_of_height = 0.0;  // sag / max(top, 1e-09)
  bool followed = false;         // sag > SAG_FOLLOW
  bool coarse = false;           // sag > SAG_WARN top
  // {"sag", "share_of_height", "followed", "coarse"}
  nlohmann::ordered_json to_json() const;
};

// Fields in the order of KEYS. Lengths in mm, angles in radians, model coordinates; flat values
// are those of the surface's to_flat.
struct FaceSetup {
  static constexpr std::array<std::string_view, 24> KEYS = {
      "surf", "faces",  "error", "lift",  "original", "ceiling", "on",   "region", "pick",  "facets", "seam",   "whole",
      "ring", "rings", "in_ring", "s0",   "face0",    "clear",   "top",  "depth",  "step",  "reach",  "level", "levels"};

  SurfacePtr surf;                   // the fitted surface, seam 0
  Region faces;                      // the picked smooth region
  double error = 0.0;                // the fit error
  double lift = 0.0;                 // a triangle whose centre stands higher counts as raised
  Solid64 original;                  // the whole mesh as a solid, with its status
  double ceiling = 0.0;              // features whose top is not below this belong to no face
  std::vector<std::int64_t> on;      // faces on the surface
  Points region;                     // triangles of `on`, then those of the standing faces
  Vec3 pick{};                       // the request's "point"
  FacetsRecord facets;
  double seam = 0.0;                 // absolute angle of the cut
  bool whole = false;                // the face runs all the way round
  bool ring = false;                 // `rings` is not empty
  std::vector<std::vector<std::int64_t>> rings;  // faces of each ring, in the order found
  std::vector<bool> in_ring;         // per mesh face
  SurfacePtr s0;                     // `surf` cut at `seam`
  Polygon face0;                     // the unrolled outline of the face on `s0`
  double clear = 0.0;                // on a cone, the radius kept clear round the apex
  double top = 0.0;                  // the tallest feature
  double depth = 0.0;
  double step = 0.0;                 // chord whose sag on radius `reach` is CHORD
  double reach = 0.0;                // the face's smallest radius of curvature
  double level = 0.0;                // the tolerance `levels` was formed with
  HeightLevels levels;               // levels of the feature heights between `lift` and `ceiling`
};

// The face set-up of a pick (`surface_request` holds at least "point"). `normal` goes to
// find_surface; `emboss` changes only "depth". Problem when no feature stands on the face, when
// the face cannot be unrolled, and the refusals of find_surface and plan_cuts.
FaceSetup face_setup(const Mesh& mesh, const SurfaceRequest& surface_request, std::optional<Vec3> normal = std::nullopt,
                     bool emboss = false);

inline constexpr const char* NO_FEATURES_TEXT = "No raised features were found on that face.";
inline constexpr const char* NEAR_POINT_TEXT =
    "Features stand too close to the cone's point for its face to be unrolled, so nothing was changed. Trim the "
    "point off the model, or chamfer the features near it on a flat face.";

}  // namespace wexbay::curved
