#pragma once
// Feature outlines taken where the features stand on the floor, from horizontal sections of the
// model, and the section-to-polygons step they rest on.
#include <optional>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::footprint {

// The filled polygons of the closed loops in which the plane z = `z` cuts `mesh`, in world XY:
// loops nested by containment, each outer loop with the loops directly inside it as holes
// (open pieces ignored). Nothing when the plane meets no face.
std::optional<std::vector<Polygon>> section_polygons(const Mesh& mesh, double z);

// The union of section_polygons; GeometryError "No cross section at the requested feature
// elevation" when the plane misses the mesh.
Polygon section(const Mesh& mesh, double z);

// The feature footprint at the floor. Nothing when every top outline stands as it is: the caller
// then keeps its own `top_outline` object. Otherwise the union of the tops with the feet that
// reach more than 25 x `step` beyond them (or that join several tops). Refuses an open mesh
// with UserError "Feature outlines from the base need a closed (watertight) model"; GeometryError
// "No raised feature outline at the base" when nothing is found.
std::optional<Polygon> base_outline(const Mesh& source, const Polygon& source_floor,
                                    const Polygon& top_outline, double base_z, double step,
                                    double tolerance);

}  // namespace wexbay::footprint
