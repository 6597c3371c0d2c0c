#pragma once
// A pick on a smooth cylindrical or conical face: the surface fitted and the features on it
// previewed by the curved-faces layer, the pick recorded in the session for the later steps, and
// the answer in the pick's own shape with a "curved" block.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"

namespace wexbay::server {

struct Session;
struct SessionState;

// (joined mesh, target meshes, picked point, edit, inner walls) -> the curved preview record:
// "surface", "normal", "regions", "features", "too_detailed", "simplified", "whole_turn", "ring",
// "top", "fit_error", "facets". Refuses with curved::Problem.
using CurvedPreviewer = std::function<nlohmann::ordered_json(
    const Mesh& joined, const std::vector<Mesh>& targets, const Vec3& point, bool edit,
    const std::optional<std::vector<Vec3>>& inner_walls)>;

// The curved-faces layer's preview.
CurvedPreviewer curved_preview();

// "cylinder, radius 12.5" or "cone, 22.5° half angle".
std::string surface_label(const nlohmann::ordered_json& description);
// The coarse-facet warning, or none when the facets are not coarse.
std::optional<std::string> coarse_warning(const nlohmann::ordered_json& facets, const std::string& kind);

// The curved answer (23 keys), or none when the preview finds the face flat. Any other refusal of
// the preview is raised again as a UserError with its text. The session's record of the face and
// its latest curved pick are written once the preview succeeded.
std::optional<nlohmann::ordered_json> curved_pick(Session& s, const SessionState& state, std::int64_t g,
                                                  std::int64_t part, std::int64_t face,
                                                  const std::optional<std::vector<Vec3>>& inner_walls = std::nullopt,
                                                  const CurvedPreviewer& preview = curved_preview());

}  // namespace wexbay::server
