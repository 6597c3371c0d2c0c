#pragma once
// The limits on the selected features: the shortest feature and the lowest capped roof, the
// refusal of a cap or pedestal that would leave no feature standing, the pedestal of filament
// printing, and the outline point limit with its simplified outlines.
#include <string>

#include "engine/conversion_run/run_state.hpp"

namespace wexbay::conversion_run {

// Heights in user messages: four significant digits, whatever the locale.
std::string height_text(double mm);

// Sets shortest, lowest, the pedestal in force and simplified; UserError for a cap that takes the
// shortest feature to the floor, a pedestal not lower than the lowest roof, or an outline too
// detailed to roof.
void feature_limits(RunState& state);

}  // namespace wexbay::conversion_run
