#pragma once
// Straight strokes as explicit strip meshes, and strips welded along their mitred corners into
// one closed solid per chain of mitre-linked strokes.
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/solids/records.hpp"

namespace wexbay {

// The strip of one line record: 10 vertices, a section of 5 at `start` and one at `end` (left
// foot, ridge, right foot at BASE, BASE + width/2, BASE; then the right and left feet lowered to
// BASE - 0.05). A mitred end follows its mitre line and stays open; a joined end is cut
// vertically at its point; any other end is hipped. The start cap is wound against the mantle
// (build_joined_lines repairs the winding).
// Throws GeometryError for a record without an axis (ends closer than 1e-7 or not finite): such a
// strip would carry NaN coordinates.
Mesh line_strip_mesh(const PrimitiveRecord& q);

// One closed solid per group of line records linked by mitre partners, groups in ascending order
// of their smallest index. Other record kinds are ignored. A record standing alone whose ends
// are closer than 1e-7 has no volume and gives no solid.
// Throws GeometryError "Unclosed paired corner strips: {i, j, ...}" when a group's welded mesh is
// not watertight, and the solid conversion's error when the mesh is refused; before any of that,
// GeometryError for a record number that is not finite and IndexError for a mitre partner that
// names no record.
std::vector<Solid> build_joined_lines(const std::vector<PrimitiveRecord>& records);

}  // namespace wexbay
