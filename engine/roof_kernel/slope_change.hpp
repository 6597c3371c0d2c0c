#pragma once
// Turning a 45-degree roof into a roof of another slope: every height above BASE is scaled by
// the tangent of the slope, so sloped faces take the new slope while horizontal and vertical
// faces keep their direction and nothing at or below BASE moves.
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {

// Callers look for this phrase to tell the slope refusal from other failures; keep it verbatim.
inline constexpr const char* SLOPE_CROSSES_FLOOR =
    "Roof triangles cross the floor plane; cannot change slope exactly";

// tan(slope_degrees * pi / 180) in 64-bit arithmetic (45 degrees gives the float just below 1).
double slope_factor(double slope_degrees);

// The positions with every z above BASE (strictly) moved to BASE + (z - BASE) * k.
std::vector<Vec3> steepen_warp(const std::vector<Vec3>& v, double k);

// The roof with its heights scaled by slope_factor(slope_degrees). GeometryError
// SLOPE_CROSSES_FLOOR when a triangle reaches from below BASE - 1e-12 to above BASE + 1e-12
// (such a face would bend); the roof given is never changed. The range of the slope is the
// caller's to check.
Solid steepen(const Solid& roof, double slope_degrees);

}  // namespace wexbay
