#pragma once
// Conforming midpoint subdivision of a roof mesh, so that a later sideways bend of its vertices
// follows a curve closely. Internal to the fixed-roof builders.
#include <cstddef>
#include <limits>

#include "engine/geometry/mesh.hpp"

namespace wexbay {

inline constexpr int SUBDIVISION_PASSES = 10;

// Splits every edge longer than `max_edge` at its midpoint (all three coordinates) in every face
// that shares it, pass after pass, until no edge is longer. The old vertices keep their indices;
// new ones follow in the order the faces first meet their edges, so the result never depends on
// hashing. A closed, consistently wound mesh stays so: no edge is split on one side only.
//
// GeometryError "Roof subdivision left an edge longer than the size limit" when edges are still
// too long after `max_passes` passes. Once the mesh holds more than `face_limit` faces it is
// returned as it stands, since a caller with that limit refuses it anyway and the next pass could
// quadruple it. GeometryError for non-finite coordinates, a `max_edge` that is not finite and
// positive, or negative `max_passes`; IndexError for a face index outside the vertices.
//
// With `whole_faces`, a face with a long edge has all three edges split (1 to 4), and each of
// those edges is split in its other face too, so short edges next to long ones get refined as
// well: a bent roof's eaves then follow its curve.
Mesh subdivide_to_size(const Mesh& mesh, double max_edge, int max_passes = SUBDIVISION_PASSES,
                       std::size_t face_limit = std::numeric_limits<std::size_t>::max(),
                       bool whole_faces = false);

}  // namespace wexbay
