#pragma once
// The page's conversion request turned into the converter's options: the profile (how features
// are rebuilt) and the selection (which features), checked in a fixed order, the first failing
// check refusing the request with a sentence the user can act on.
#include <nlohmann/json.hpp>

namespace wexbay::server {

// The page's "profile": "slope_degrees", "cap_from", "cap_distance", "outline", "chamfer",
// "emboss", "pedestal", "fdm" {"line_width", "layer_height"}; every field may be missing.
using PageProfile = nlohmann::ordered_json;
// The page's "selection": "exclude_border", "include_attached", "select_all", "points", "walls".
using PageSelection = nlohmann::ordered_json;
// Converter option name -> value, only the keys that apply, in their fixed order.
using JobOptions = nlohmann::ordered_json;

// Pure: reads its arguments and changes nothing. `watertight` tells whether the object's joined
// mesh is closed. UserError with the check's sentence; a number field that cannot be read as a
// finite number, or a field that should be a record or a list and is not, fails with a sentence
// naming the field.
JobOptions conversion_options(const PageProfile& profile, const PageSelection& selection, bool watertight = true);

}  // namespace wexbay::server
