#pragma once
// The last step of a paint transfer: the floor around the new features, and the new roofs, each
// take the one colour that covers most of their area.
#include <cstdint>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "work/paint/attributes.hpp"
#include "work/paint/transfer_report.hpp"
#include "work/paint/up_direction.hpp"

namespace wexbay::paint {

// Degrees from up within which a face counts as level.
inline constexpr double FLOOR_DEGREES = 20.0;

// `faces` and `attrs` hold one entry per face of `new_mesh` (rows of kept faces may be rotated);
// `rest` lists the faces that were not kept, ascending, and `on` flags those of them found on the
// old surface. Repaints the floor faces, then the roof faces, and adds "floor_recoloured" and
// "roofs_recoloured" to `report`. `old` and `source` are part of the transfer's hand-over and not
// read. Failures of `normal` and `height` pass through; mismatched sizes throw IndexError, a
// non-finite vertex or a missing height function GeometryError.
void one_colour_each(const Mesh& old, const Mesh& new_mesh, std::vector<Face>& faces, AttributeList& attrs,
                     const std::vector<std::int64_t>& source, const std::vector<std::int64_t>& rest,
                     const std::vector<bool>& on, const UpDirection& normal, const HeightFunction& height,
                     double floor_tolerance, PaintTransferReport& report);

}  // namespace wexbay::paint
