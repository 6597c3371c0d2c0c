// The pipeline's routes and finishing steps that rest on the stroke primitives, the slope and the
// fixed-height roofs: each hands the call's working values to its builder.
#include <optional>

#include "engine/roof_kernel/boundary_roof.hpp"
#include "engine/roof_kernel/finishing.hpp"
#include "engine/roof_kernel/fixed_boundary.hpp"
#include "engine/roof_kernel/fixed_reference.hpp"
#include "engine/roof_kernel/roof_pipeline.hpp"
#include "engine/roof_kernel/roof_routes.hpp"
#include "engine/roof_kernel/source_limits.hpp"

namespace wexbay {
namespace {

// The requested peak divided by the frame's unit, so a peak of 3 with a unit of 2 gives 1.5;
// nothing when the call has no fixed height.
std::optional<double> fixed_peak_in_width_units(const RoofCall& call) {
  if (!call.fixed_height()) return std::nullopt;
  return *call.request.fixed_peak_height / call.frame.unit;
}

}  // namespace

void apex_route(RoofCall& call) {
  // The apex model is dereferenced unchecked, so it must be set before this route is taken.
  call.roof = apex_pyramid(call.clean, *call.apex_model, fixed_peak_in_width_units(call), call.frame, call.stats);
}

void analytic_route(RoofCall& call) {
  const std::optional<double> peak = fixed_peak_in_width_units(call);
  // The presence of a peak picks the builder, and the same test is passed to the route below, so
  // the two cannot disagree.
  const EnvelopeBuilder build = peak ? fixed_envelope_builder(*peak) : stroke_envelope_builder(call.canonical);
  AnalyticRoute route = analytic_envelope_route(call.canonical, call.discovery.candidates, call.frame.unit,
                                                peak.has_value(), call.request.preserve_source_boundary, build,
                                                call.stats);
  // Later steps read these results: the continuity models and tangent rules use the records, and
  // the divot fill uses the stroke envelope.
  call.records = std::move(route.records);
  call.roof = std::move(route.roof);
  call.stroke_envelope = std::move(route.stroke_envelope);
}

void make_continuity_models(RoofCall& call) {
  // Cleared before the test, so a call that does not qualify ends with no models instead of
  // keeping earlier ones.
  call.continuity_models.clear();
  if (call.fixed_height() && call.request.use_primitives && !call.filled) {
    call.continuity_models =
        continuity_models(call.poly, call.canonical, call.records, call.discovery.data, call.frame.unit);
  }
}

void record_fixed_height_reference(RoofCall& call) {
  // The argument list selects the builder's overload, not this function again. The peak goes in as
  // requested, not divided by the unit as in the routes, and must be present.
  record_fixed_height_reference(call.stats, call.continuity_report, call.continuity_models, call.frame,
                                call.request.base_z, *call.request.fixed_peak_height);
}

void apply_tangent_rules_step(RoofCall& call) {
  // Without source height regions the rules get a default-constructed HeightAt.
  const HeightAt height_at = call.request.source_height_regions.empty()
                                 ? HeightAt{}
                                 : make_height_at(call.frame, call.request.source_height_regions);
  call.roof = tangent_rules_step(*call.roof, call.canonical, call.discovery.data, call.records, height_at, call.frame,
                                 call.stats);
}

void fill_divots_step(RoofCall& call) {
  // Needs both a roof and a stroke envelope, so it has to follow a step that sets them, as
  // analytic_route does.
  call.roof = divot_fill_step(*call.roof, *call.stroke_envelope, call.frame.unit, call.stats);
}

void change_slope_step(RoofCall& call) {
  const RoofRequest& r = call.request;
  call.roof = slope_step(*call.roof, r.slope_degrees, r.height_cap, r.height_offset, call.stats);
}

void float32_survival_step(RoofCall& call) {
  // Reads the fixed peak unchecked, so the request must carry one; it is passed undivided, next to
  // the frame.
  call.roof = float32_fallback(*call.roof, call.clean, call.frame, call.request.base_z, *call.request.fixed_peak_height,
                               call.request.preserve_source_boundary, call.stats);
}

}  // namespace wexbay
