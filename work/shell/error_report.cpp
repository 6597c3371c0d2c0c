/*
 * Builds an error's trace by recursing through its nested causes and placing each cause's text
 * before the error it led to.
 */
#include "work/shell/error_report.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "engine/base/errors.hpp"

namespace wexbay::shell {
namespace {

std::string kind_of(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangler allocates with malloc, so std::free must release its result.
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? readable.get() : mangled;
}

}  // namespace

std::string error_trace(const std::exception& error) {
  std::string cause;
  try {
    // Does nothing when no error is nested, which ends the recursion.
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    cause = error_trace(inner) + "\nThe error above led to this one:\n";
  }
  std::string text = cause;
  if (const auto* own = dynamic_cast<const Error*>(&error)) text += "Raised in " + own->module() + "\n";
  text += kind_of(error) + ": " + error.what() + "\n";
  return text;
}

}  // namespace wexbay::shell
