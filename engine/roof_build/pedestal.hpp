#pragma once
// Pedestal walls: a finished roof lifted onto a block whose walls run straight down from the
// roof's foot to a little below the floor.
#include "engine/geometry/solid.hpp"

namespace wexbay::roof_build {

// `roof` cut at z = base_z (the part above kept), raised by `lift`, its foot on the floor
// extended down by vertical walls to base_z - `sink`. Floor vertices within 8 float32 spacings
// of each other are welded first (the smallest index of a cluster survives). A roof with no
// downward face on the floor is only lifted. UserError for a non-finite base_z or a lift or
// sink that is not a finite number above zero; a mesh that cannot become a solid raises
// "Manifold conversion: ..." from solid_mesh.
Solid on_walls(const Solid& roof, double base_z, double lift, double sink);

}  // namespace wexbay::roof_build
