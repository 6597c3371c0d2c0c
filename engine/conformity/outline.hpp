#pragma once
// Plan outlines of a layered model: the section of a mesh at a height with hairline gaps closed,
// and the joint simplification of a stack of such outlines.
#include <optional>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::conformity {

// Bad input (a face naming no vertex, a number that is not finite) is refused as edge_uses.hpp
// states.

// The area the solid `m` occupies in the plane z = `z`, with every gap, slit or notch narrower
// than `hair` closed: a Polygon or MultiPolygon, possibly empty. Nothing when the plane meets no
// face or the section encloses no area.
std::optional<Polygon> outline(const Mesh& m, double z, double hair);

// Simplifies all regions within `detail` as one shared linework, so that walls repeated across
// layers or shared between regions simplify alike. One region per input region in order (empty
// ones passed through), or nothing when any rebuilt region is invalid or drifts in area by more
// than `detail` times its perimeter.
std::optional<std::vector<Polygon>> thin(const std::vector<Polygon>& regions, double detail);

}  // namespace wexbay::conformity
