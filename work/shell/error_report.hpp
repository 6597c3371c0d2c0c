#pragma once
// The trace of an error for the log. C++ errors carry no stack, so the trace is what the error
// knows: where it was raised, its kind and text, and the errors nested inside it.
#include <exception>
#include <string>

namespace wexbay::shell {

// Lines ending in line feeds: the innermost cause first, each as "<kind>: <text>", preceded by
// "Raised in <module>" for the project's own errors.
std::string error_trace(const std::exception& error);

}  // namespace wexbay::shell
