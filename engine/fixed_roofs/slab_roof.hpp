#pragma once
// A roof mesh standing on the thin slab under its own outline, made one solid. The slab is a
// prism under the roof's floor, so the walls can be run straight down and the floor dropped to
// the slab's bottom: one closed mesh, no boolean on coplanar faces.
#include <optional>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {

// `roof` (closed, consistently wound, its downward floor at z = BASE) united with the prism of
// `footprint` from BASE - 0.05 to BASE. Built directly when the roof's floor covers exactly the
// footprint and the result passes the Solid's check; otherwise by the boolean union, whose
// errors (and those of solid_mesh) pass through.
Solid roof_on_slab(const Mesh& roof, const Polygon& footprint);

namespace slab_roof_detail {

// The roof with its floor moved down to `bottom` and walls under the floor's rim, or nothing when
// the floor (the downward triangles at `top`) does not match `footprint` in area and bounds.
std::optional<Mesh> dropped_floor(const Mesh& roof, const Polygon& footprint, double top, double bottom);

}  // namespace slab_roof_detail
}  // namespace wexbay
