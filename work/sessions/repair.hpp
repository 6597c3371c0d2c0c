#pragma once
// Model repair: folded faces undone and the object checked again, kept as a new version.
#include <cstdint>
#include <string_view>

#include "work/sessions/current.hpp"

namespace wexbay::server {

// The advice added when repair cannot mend a model.
inline constexpr const char* FIX_ELSEWHERE =
    "Fix it in the program it was made in, or with a slicer's repair tool (Bambu Studio: right-click the part, Fix "
    "Model), then open it again.";

// Undoes the folded faces of object g's parts, presses parts that only touch into each other,
// checks the object again and, when no fault is left, appends a "repair" version with the changed
// parts and answers the model. Refused while a conversion runs, and with the faults left when it
// cannot mend them; nothing changes then.
ModelAnswer repair_model(std::string_view sid, std::int64_t g);

}  // namespace wexbay::server
