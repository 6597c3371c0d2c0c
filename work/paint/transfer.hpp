#pragma once
// Carrying a part's per-triangle attributes (colour references and slicer paint) onto its
// converted mesh: kept faces copy their record, faces on the old surface sample the paint at
// their closest point, and new walls and tops sample the upward old face above them.
#include <optional>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "work/paint/attributes.hpp"
#include "work/paint/transfer_report.hpp"
#include "work/paint/up_direction.hpp"

namespace wexbay::paint {

// Degrees from up: an old face within TOP_DEGREES faces up; with a direction function, a crossed
// face within HIT_DEGREES may be sampled; FLOOR_DEGREES (one_colour.hpp) makes a face level.
inline constexpr double TOP_DEGREES = 1.0;
inline constexpr double HIT_DEGREES = 30.0;

struct PaintTransfer {
  // The faces of the new mesh in its order; a kept face is rotated to start at the corner that
  // matches the old face's first corner (unless the one-colour step repainted it).
  std::vector<Face> faces;
  // One record per face; absent when the old part carried no attribute.
  std::optional<AttributeList> attrs;
  PaintTransferReport report;
};

// Neither mesh nor the list is changed. With `height`, the floor and roofs are then evened out
// by one_colour_each (with `floor_tolerance`, or 10 x `tolerance` when it is absent).
// Throws GeometryError for a tolerance that is not a positive finite number, non-finite
// coordinates or a failed mesh query, IndexError when `old_attrs` holds fewer records than `old`
// has faces or a face index is out of range; failures of `normal` and `height` pass through.
PaintTransfer transfer(const Mesh& old, const std::optional<AttributeList>& old_attrs, const Mesh& new_mesh,
                       const UpDirection& normal, double tolerance,
                       std::optional<double> floor_tolerance = std::nullopt, const HeightFunction& height = {});

}  // namespace wexbay::paint
