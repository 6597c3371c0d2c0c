#pragma once
// Resolved feature roofs: the roof kernel's roof of a feature outline, retried on slightly moved
// outlines when the exact outline fails geometrically; and the process-wide choice of junction
// solver that every roof built afterwards uses.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine/footprint/extraction.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/roof_kernel/roof_report.hpp"
#include "engine/solids/junctions.hpp"

namespace wexbay::roof_build {

// Multipliers of the model tolerance tried in turn; a step's position seeds its jitter.
inline constexpr std::array<double, 3> NUDGE_STEPS{0.1, 1.0, 10.0};

// The keyword options of the roof kernel that the conversion run makes per feature; passed
// whole to every attempt.
struct RoofOptions {
  std::optional<footprint::HeightRegions> source_height_regions;
  bool preserve_source_boundary = false;
  bool height_cap = true;
  double height_offset = 0.0;
  std::optional<double> cap_height;
};

// The roof kernel's entry: (outline, base_z, slope_degrees, options) -> (roof, stats). A
// geometric failure is a GeometryError, a refused input a UserError.
using RoofBuilder =
    std::function<std::pair<Solid, RoofStats>(const Polygon&, double, double, const RoofOptions&)>;

// The roof kernel's build_roof with primitives allowed, a variable height and `options`.
std::pair<Solid, RoofStats> kernel_roof(const Polygon& poly, double base_z, double slope_degrees,
                                        const RoofOptions& options);

// The roof of feature `index` over `poly` standing on base_z at `slope` degrees. When `build`
// raises a GeometryError on the exact outline (other than the slope change's "cannot change
// slope exactly", raised again at once), the outline is nudged inward by
// max(step x tolerance, the float32 floor) for each of NUDGE_STEPS and built again; a success
// carries "complex_geometry" in its stats. When every step fails the exact outline's error
// comes back unchanged. Any other error passes at once. Progress lines go to standard output.
std::pair<Solid, RoofStats> resolved_roof(std::int64_t index, const Polygon& poly, double base_z, double slope,
                                          const RoofOptions& options, double tolerance,
                                          const RoofBuilder& build = kernel_roof);

// 8 float32 spacings at the largest absolute bound of `poly`: the least nudge that survives
// rounding to float32.
double nudge_floor(const Polygon& poly);

// `poly` offset inward by `distance` (mitred), every vertex jittered within distance / 2 by a
// generator seeded with `seed` (all angles of a ring drawn first, then all radii). Nothing when
// the offset splits or vanishes, or the jittered outline is invalid, empty or not within
// `poly`. UserError for a distance that is not a finite number above zero.
std::optional<Polygon> nudged(const Polygon& poly, double distance, std::uint64_t seed);

// The junction solver that jewel solids held when this module was loaded.
extern const JunctionSolver original_solve_junctions;

// The fast junction search for every roof built from now on, or the original solver.
void use_fast_junctions(bool enabled);

}  // namespace wexbay::roof_build
