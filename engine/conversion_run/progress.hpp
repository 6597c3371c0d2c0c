#pragma once
// Progress lines of a conversion: one line each on standard output, flushed at once, so a worker's
// job log shows them as they happen.
#include <string>

namespace wexbay::conversion_run {

void progress(const std::string& line);

}  // namespace wexbay::conversion_run
