// Steps of the roof pipeline whose builders have not arrived yet. Each leaves the call as it
// found it (or refuses what it cannot do), so that the builder that arrives replaces one body
// here and the pipeline itself stays as it is.
#include "engine/base/errors.hpp"
#include "engine/roof_kernel/roof_pipeline.hpp"

namespace wexbay {
namespace {
constexpr const char* MODULE = "roof_kernel.pipeline";
}  // namespace

void apex_route(RoofCall&) {}

void analytic_route(RoofCall&) {}

void make_continuity_models(RoofCall&) {}

void record_fixed_height_reference(RoofCall&) {}

void apply_tangent_rules_step(RoofCall&) {}

void fill_divots_step(RoofCall&) {}

void change_slope_step(RoofCall& call) {
  const RoofRequest& r = call.request;
  if (r.slope_degrees != 45.0) throw GeometryError(MODULE, "Roof slopes other than 45 degrees are not available yet");
  call.stats.variable_profile = VariableProfile{r.slope_degrees, r.height_cap, r.height_offset};
}

void float32_survival_step(RoofCall&) {}

}  // namespace wexbay
