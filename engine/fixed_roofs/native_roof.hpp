#pragma once
// The natural 45-degree roof of an outline: the straight-skeleton extrusion cleaned, triangulated
// face by face, lifted onto BASE and closed, and the roof solid made from it.
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {

// The closed, consistently wound mesh of the roof (sloping faces up from z = BASE, the flat
// underside at BASE facing down) and the ready outline it was built on. `complete_faces` allows
// the stronger repairs: fin removal and the filling of planar open loops.
// GeometryError "Native boundary roof triangulation is not closed" when the mesh stays open; when
// ROOF_NATIVE_DEBUG names a path, the mesh is first written there as an NPZ archive (".npz"
// appended if missing); a write that fails is noted on stderr and the same error raised.
// GeometryError "Cannot interpolate an intersection in a nonplanar native face" when a face that
// is not planar needs a new point. The skeleton's own errors pass through.
std::pair<Mesh, Polygon> native_roof_mesh(const Polygon& poly, bool complete_faces = false);

// The roof above united with the slab of the ready outline from BASE - 0.05 to BASE.
Solid natural_skeleton(const Polygon& poly, bool complete_faces = false);

// The loop `ids` of one skeleton face without its spikes: vertices above the base where the loop
// runs out along a needle and straight back. Stops at 3 ids. IndexError for an id outside
// `vertices`.
std::vector<std::int64_t> without_spikes(const std::vector<Vec3>& vertices,
                                         const std::vector<std::int64_t>& ids);

}  // namespace wexbay
