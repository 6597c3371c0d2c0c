#pragma once
// Filling of planar boundary loops of a roof mesh that lie inside its footprint, using only the
// loop's own vertices.
#include "engine/geometry/mesh.hpp"

namespace wexbay {
class Polygon;
}

namespace wexbay::conformity {

// Bad input (a face naming no vertex, a number that is not finite) is refused as edge_uses.hpp
// states.

// Every loop of edges used once that is planar within `tolerance`, valid in plan and covered by
// the footprint grown by `tolerance` is triangulated and wound to continue the surface.
Mesh close_planar_native_faces(const Mesh& mesh, const Polygon& footprint, double tolerance = 1e-6);

}  // namespace wexbay::conformity
