#pragma once
// Solids between plain arrays and the unrolled plane: building them from vertex and face arrays,
// reading them back, and rolling a flat solid onto its curved face.
#include <functional>
#include <utility>
#include <vector>

#include "engine/geometry/solid.hpp"
#include "work/curved/levels.hpp"
#include "work/curved/surfaces.hpp"

namespace wexbay::curved {

// The mesh with every coordinate rounded to a 32-bit float, as a solid; like solid64 it never
// throws for a bad mesh: its status says whether it formed one.
Solid64 solid(const std::vector<Vec3>& vertices, const std::vector<Face>& faces);

// The solid's own vertices and triangles, unprocessed: vertex i and face j are the solid's.
Mesh to_mesh(const Solid& m);
std::pair<std::vector<Vec3>, std::vector<Face>> _vf(const Solid& m);

// Moves unrolled points' heights onto the model's facets (a faceted floor's settle).
using Settle = std::function<Flat(const Flat&)>;

// The flat solid on the curved face: its surface refined so that no edge is longer than `step`
// (refine_mesh_to_length: the arrays of Solid::refine_to_length, without building that solid),
// the heights settled when `settle` is given, every vertex mapped by to_3d (vertex i stays
// vertex i) and every triangle's corners reversed where the surface's handedness is not
// positive, built by solid64. GeometryError for a step that is not a positive finite number.
Solid64 roll(const FlatMap& surface, const Solid& flat_solid, double step, const Settle& settle = {});

}  // namespace wexbay::curved
