#pragma once
// The job file's converter options, read as the flat conversion's keyword options.
#include <nlohmann/json.hpp>

#include "work/orientation/convert.hpp"

namespace wexbay::worker {

// Each key of `options` sets the flat conversion's option of that name; "normal" is the plane's
// direction and goes to the conversion as its own argument, so it is skipped here. A key the flat
// conversion does not take (a curved job's "surface" among them), a value of the wrong form or a
// number that is not finite throws Error.
orientation::OrientationOptions flat_options(const nlohmann::ordered_json& options);

}  // namespace wexbay::worker
