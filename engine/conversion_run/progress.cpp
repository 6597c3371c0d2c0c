/*
 * Writes through std::endl, whose flush keeps a line from waiting in the buffer.
 */
#include "engine/conversion_run/progress.hpp"

#include <iostream>

namespace wexbay::conversion_run {

void progress(const std::string& line) { std::cout << line << std::endl; }

}  // namespace wexbay::conversion_run
