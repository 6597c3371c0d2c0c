#pragma once
// Steps of the bent-chord roof, open to its tests.
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::bent_chord_detail {

// One edge of the chord polygon and the stretch of the outline it stands for (start to end).
struct Chord {
  Point2 start, end;
  std::vector<Point2> stretch;
};

// Moves every vertex sideways by the blend of the chords' shifts, weighted by one over the fourth
// power of its distance to each chord: a vertex on a chord at fraction t lands at fraction t of
// that chord's stretch. Heights never change.
void bend(std::vector<Vec3>& vertices, const std::vector<Chord>& chords);

// The faces off the lowest level all look strictly up, and their shadow differs from the
// outline's area by at most 1e-4 times its length.
bool roof_faces_up(const Mesh& mesh, const Polygon& outline);

}  // namespace wexbay::bent_chord_detail
