#pragma once
// What the source relief tells the roof of one feature, in the feature's canonical frame (width
// units, solids standing on BASE): the relief height near a point, the clip of the roof back to
// the feature's outline, and the caps of the roof at the source relief heights.
#include <optional>
#include <vector>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/roof_kernel/roof_report.hpp"
#include "engine/tangent_roofs/parallel_flats.hpp"

namespace wexbay {

// Part of the feature's top that stood at `height` millimetres above the feature's base in the
// source; `region` in world millimetres.
struct SourceHeightRegion {
  Polygon region;
  double height = 0.0;
};

inline constexpr const char* HEIGHT_OFFSET_TOO_LOW =
    "Height offset lowers an original relief height to the floor or below";

// A canonical point's source relief height in width units: the height of the region nearest to
// the point's world position (0 inside a region; of equal distances the first region wins; an
// empty region is never nearest unless all are), divided by the unit. Raw heights: neither an
// offset nor a cap applies. An empty function for no regions. GeometryError for a frame whose
// unit is not finite and positive, or (when called) a point that is not finite.
HeightAt make_height_at(const CoordinateFrame& frame, std::vector<SourceHeightRegion> regions);

// Cuts away what the roof built beyond `canonical`: when the roof's outline seen from above
// exceeds it by more than max(1e-12, 1e-12 area(canonical)), the roof is intersected with the
// prism of `canonical` from BASE - 0.1 to 1.0 above the roof's top, and `stats` records
// "source_boundary_clip_area" (that excess times unit^2). Otherwise the roof comes back as it is.
Solid clip_to_source_boundary(const Solid& roof, const Polygon& canonical, double unit, RoofStats& stats);

// Caps the roof at the source relief heights, when `height_cap` holds and there are regions.
// Each region overlapping the world outline `poly` by more than max(1e-12, 1e-10 area(poly))
// caps at `cap_height` when given, else at its height plus `height_offset` (millimetres). One
// distinct cap height flattens the whole roof at it; several keep only the roof inside the
// overlaps, each no higher than its own cap. `stats` records "original_height_limit" when some
// region capped. UserError HEIGHT_OFFSET_TOO_LOW for a cap height that is not a finite positive
// number; GeometryError "Invalid reconstructed solid" when no roof is left.
Solid apply_source_height_limits(const Solid& roof, const Polygon& poly, const CoordinateFrame& frame,
                                 const std::vector<SourceHeightRegion>& regions, bool height_cap,
                                 double height_offset, std::optional<double> cap_height, RoofStats& stats);

}  // namespace wexbay
