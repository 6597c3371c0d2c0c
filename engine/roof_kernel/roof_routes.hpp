#pragma once
// The two cheap roofs tried before the straight-skeleton boundary roof of one feature: the
// single-apex pyramid of a filled convex region and the analytic envelope of the feature's
// strokes. Canonical frame: width units, solids standing on BASE.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/roof_kernel/envelope.hpp"
#include "engine/roof_kernel/roof_report.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/solids/records.hpp"
#include "engine/tangent_roofs/region_classification.hpp"

namespace wexbay {

inline constexpr const char* NO_PRIMITIVE_FOOTPRINT = "No complete supported primitive footprint";
inline constexpr const char* INSUFFICIENT_AGREEMENT =
    "Insufficient outline agreement; preserved complete boundary roof";

// Outline agreement an envelope needs to become the roof.
struct EnvelopeLimits {
  double missing;
  double extra;
  double boundary;  // width units
};
inline constexpr EnvelopeLimits PRESERVED_OUTLINE_LIMITS{5e-07, 5e-07, 2e-06};
inline constexpr EnvelopeLimits CLEANED_OUTLINE_LIMITS{0.005, 0.005, 0.08};
// A rejected variable-height envelope this close is kept for divot filling.
inline constexpr double NEAR_MISS_FRACTION = 0.02;

// The hull of the outline corners of `clean` at BASE - 0.05 and BASE and the apex at BASE + peak,
// where peak is the apex model's radius, or `fixed_peak` (width units) when given. Records
// "method", "roof_planes" and "filled_apex_reference" in `stats`. Not guarded: errors pass on.
Solid apex_pyramid(const Polygon& clean, const ApexModel& apex, std::optional<double> fixed_peak,
                   const CoordinateFrame& frame, RoofStats& stats);

// The envelope of the records and its cap records (heights in width units).
using EnvelopeBuilder =
    std::function<std::pair<Solid, std::vector<SecondaryCapRecord>>(const std::vector<PrimitiveRecord>&)>;

// The variable-height builder: envelope() over `canonical`.
EnvelopeBuilder stroke_envelope_builder(const Polygon& canonical);
// The fixed-height builder: fixed_primitives() at `peak` width units, without cap records.
EnvelopeBuilder fixed_envelope_builder(double peak);

struct AnalyticRoute {
  std::optional<Solid> roof;              // the envelope, when accepted
  std::vector<PrimitiveRecord> records;   // kept even when a later step failed
  std::optional<Solid> stroke_envelope;   // a near miss kept for divot filling
};

// Builds the records of the candidates and their envelope with `build`, compares its shadow with
// `canonical` and accepts it within the limits chosen by `preserve_source_boundary`. Records
// "primitive_fit", and then either the acceptance ("primitive_envelope_accepted", "method",
// "secondary_height_limits" in millimetres) or "primitive_fit_rejected". A geometric failure, a
// refused value or a failed linear solve anywhere on the route is recorded as the rejection's text
// and leaves no roof; other errors pass on.
AnalyticRoute analytic_envelope_route(const Polygon& canonical, const std::vector<OutlineCandidate>& candidates,
                                      double unit, bool fixed_height, bool preserve_source_boundary,
                                      const EnvelopeBuilder& build, RoofStats& stats);

}  // namespace wexbay
