#pragma once
// The picked face unrolled into one flat outline, cut open along the seam, and the band just
// outside such an outline.
#include <optional>
#include <vector>

#include "engine/geometry/polygon.hpp"
#include "work/curved/surfaces.hpp"

namespace wexbay::curved {

// The outline of the face in the unrolled (x, y) of `surface` (its seam already placed):
// triangles (corners in threes) unrolled with the seam's tears mended, united with hair cracks
// closed, the piece nearest the pick with its holes filled, cut open by `gap` either side of the
// seam when `whole`, cleared round a cone's apex by the disc of radius `clear` when it comes
// within clear / 2, opened by 0.0001 against slivers, the largest piece kept. One valid polygon.
// Problem when nothing of the face is left to unroll; GeometryError for non-finite numbers, a
// corner count not a multiple of three, a negative gap or clear.
Polygon outline(const Surface& surface, const Points& triangles, bool whole, double gap, const Vec3& pick,
                double clear = 0.0);

// Flat corners `t` moved about (0, 0) to the angles `a` (one per corner), keeping their distance
// from (0, 0) and their height.
Flat turned(const Flat& t, const std::vector<double>& a);

// The band of width `reach` just outside `face`, kept within the unrolled strip or sector (within
// the face's own extent when `whole`) and, on a cone, out of the disc of half the face's smallest
// distance from the apex. Nothing when no area is left (a reach of 0 or less among them).
// GeometryError for a non-finite reach or a cone face that is not one polygon.
std::optional<Polygon> edge_band(const Surface& surface, const Polygon& face, bool whole, double reach);

inline constexpr const char* NOT_UNROLLED_TEXT =
    "That face couldn't be unrolled into the flat, so nothing was changed.";

}  // namespace wexbay::curved
