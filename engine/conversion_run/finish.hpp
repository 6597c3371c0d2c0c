#pragma once
// The steps after the roofs, in their order, up to the assembled result.
#include "engine/conversion_run/finish_state.hpp"
#include "engine/conversion_run/run_state.hpp"

namespace wexbay::conversion_run {

// Kept relief and selection report, FDM walls and emboss, base and face boundary, the model kept
// outside and the assembly (with the debug dump ROOF_DEBUG_DUMP asks for).
FinishState finish_through_assembly(RunState& s);

}  // namespace wexbay::conversion_run
