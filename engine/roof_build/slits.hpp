#pragma once
// Small operations around the roof build of the features: hair-line slits closed in an outline,
// a roofed solid mirrored below the floor for embossing, and the part of a finished mesh that
// was rebuilt (outside the region carried over from the source).
#include <optional>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::roof_build {

// The least mean width (2 x area / perimeter) a gap piece needs to be filled; not the width of
// the closing, which the caller passes.
inline constexpr double SLIT_WIDTH = 1e-08;
// Mitre limit of the closing: high enough that corners stay sharp through it.
inline constexpr double SLIT_MITRE_LIMIT = 1e6;

// `poly` with its gaps narrower than `width` filled (grown by width / 2, shrunk back, both with
// mitred joins): the outline plus the filled pieces. Nothing when no gap is filled or the
// filled outline is not one valid polygon; `poly` then stands as it is. UserError for a width
// that is not a finite number at least 0.
std::optional<Polygon> closed_slits(const Polygon& poly, double width);

// Every point (x, y, z) moved to (x, y, 2 base_z - z); the result is again outward facing.
// UserError for a base_z that is not finite.
Solid below_floor(const Solid& solid, double base_z);

// The faces of `mesh` whose centre (mean of the corners) `kept_mask` does not strictly contain,
// in order, with the vertices they use in ascending old index; nothing merged or repaired.
Mesh roofed_view(const Mesh& mesh, const Polygon& kept_mask);

}  // namespace wexbay::roof_build
