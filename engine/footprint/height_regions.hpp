#pragma once
// Height regions that cover one feature outline taken at the floor: the source's raised-level
// regions clipped to the outline and grown, lowest level first, over the band between the tops
// and the outline.
#include <optional>

#include "engine/footprint/extraction.hpp"

namespace wexbay::footprint {

// Nothing when no region overlaps `poly` by more than tolerance^2: the caller's
// `source_height_regions` then stand as they are. Otherwise the single pair (poly, h) when every
// overlapping region has the height h, the clipped regions when they cover `poly` to within
// tolerance^2, or the clipped regions grown to cover it; pairs keep the order of the input.
std::optional<HeightRegions> outline_height_regions(const Polygon& poly,
                                                    const HeightRegions& source_height_regions,
                                                    double tolerance);

}  // namespace wexbay::footprint
