#pragma once
// The roof of an outline whose curves are drawn as many short edges: the natural roof of its chord
// polygon, subdivided and bent sideways so that the chords lie back on the curves.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {

// Degrees: a vertex turning by less may be dropped from the chord polygon.
inline constexpr double CHORD_TURN = 1.5;

// Turning angle in degrees (0 straight on, 180 a reversal) at every vertex of a closed ring.
// GeometryError for a coordinate that is not finite (kept too).
std::vector<double> turns(const std::vector<Point2>& ring);

// Indices (increasing) of the vertices the chord polygon keeps: the vertex of smallest turn
// between its remaining neighbours (first in ring order on ties) is dropped while that turn is
// below CHORD_TURN and more than 3 remain.
std::vector<std::int64_t> kept(const std::vector<Point2>& ring);

// The bent roof standing on BASE with its slab down to BASE - 0.05 under the simplified outline,
// or nothing when the outline, the chord polygon or the bent roof fails a check (a dropped vertex
// farther than `max_shift` from its chord ring among them). GeometryError for a `max_shift` that
// is not finite or is negative, and "Roof subdivision left an edge longer than the size limit"
// when the chord roof has an edge that ten halvings leave longer than 2.0.
std::optional<Solid> bent_chord_roof(const Polygon& poly, double max_shift = 0.5);

}  // namespace wexbay
