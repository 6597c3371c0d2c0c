#pragma once
// The inner walls of a border: the side walls the user clicks to show where the border's inner
// edge is, checked and turned into points.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "work/curved/surfaces.hpp"
#include "work/picking_jobs/curved_pick.hpp"

namespace wexbay::server {

struct SessionState;

// The centre of each clicked face, in click order. Each click is [part, face]. UserError "No such
// face", "That face is on another object", or the top-or-floor sentence when the face turns less
// than 60 degrees from the reference direction: the plane normal, or with a surface its normal at
// the face's centre. The first bad click fails the whole call. Null or empty walls give none.
std::vector<Vec3> wall_points(const SessionState& state, std::int64_t g, const Vec3& normal,
                              const nlohmann::ordered_json& walls, const curved::SurfacePtr& surface = nullptr);

// The clicks as [part, face] integer pairs, in order; empty for null.
nlohmann::ordered_json wall_clicks(const nlohmann::ordered_json& walls);

// {"features": the pick's feature preview redone with the wall points, "walls": the clicks}. On a
// face picked as curved in the current version the curved pick is redone; when it then finds the
// face flat the request fails with a UserError.
nlohmann::ordered_json set_walls(const std::string& sid, std::int64_t part, std::int64_t face,
                                 const nlohmann::ordered_json& walls,
                                 const CurvedPreviewer& preview = curved_preview());

}  // namespace wexbay::server
