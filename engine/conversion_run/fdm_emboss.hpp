#pragma once
// Walls for filament printing and the emboss: the last changes made to the feature solids.
#include "engine/conversion_run/finish_state.hpp"
#include "engine/conversion_run/run_state.hpp"

namespace wexbay::conversion_run {

// With a layer height, joins every converted feature with its wall (following its flared foot
// when it has one), records each feature's rise as "fdm_raised_above_original" and keeps the
// rest of the walls' record as `fdm_report`. With emboss, then turns each converted feature into
// a carving solid mirrored below the floor, less a kept rim, which alone stays standing.
void fdm_walls_and_emboss(RunState& s, FinishState& f);

}  // namespace wexbay::conversion_run
