/*
 * Runs a conversion and, for two kinds of GeometryError recognised by keys in the error's details,
 * runs it again from the start with one option changed. The inner layer turns keep_outside off;
 * the outer layer turns hole_contact on and sends the new options through the inner layer again.
 * Options are changed on copies, and an error that no retry answers leaves with its own type and
 * details.
 */
#include "engine/conversion_run/entry.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "engine/conversion_run/convert.hpp"
#include "engine/conversion_run/progress.hpp"

namespace wexbay::conversion_run {

nlohmann::ordered_json failure_payload(const GeometryError& error) {
  if (error.details() && error.details()->is_object()) return *error.details();
  return nlohmann::ordered_json::object();
}

namespace {

// Present and not null, false, zero or empty.
bool truthy(const nlohmann::ordered_json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  // Counts are stored as numbers, so a features_touching_holes of 0 reads as false and 2 as true.
  if (it->is_number()) return it->get<double>() != 0.0;
  if (it->is_string()) return !it->get<std::string>().empty();
  return !it->empty();
}

// The error's own class name, without its namespace.
std::string class_name(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // __cxa_demangle allocates its text with malloc, hence free as the deleter. If it fails, the
  // mangled name is used instead.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  const std::size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

void kept_or_rebuilt(const std::string& source_path, const std::string& output, const ConvertOptions& options,
                     const ConvertOnce& convert) {
  try {
    convert(source_path, output, options);
    return;
  } catch (const GeometryError& error) {
    if (!truthy(failure_payload(error), "kept_outside_inner_face")) throw;
  }
  progress("Note: the model outside the border could not be kept exactly; rebuilding the border from its flat tops");
  // A failure of this second run is not caught here, so the caller sees its error and not the
  // first one.
  ConvertOptions rebuilt = options;
  rebuilt.keep_outside = false;
  convert(source_path, output, rebuilt);
}

void main(const std::string& source_path, const std::string& output, const ConvertOptions& options,
          const ConvertOnce& convert) {
  // Keeps the first failure alive beyond its catch block, so it can be raised again if the retry
  // fails too.
  std::exception_ptr first;
  try {
    kept_or_rebuilt(source_path, output, options, convert);
    return;
  } catch (const GeometryError& error) {
    const nlohmann::ordered_json payload = failure_payload(error);
    // A result refused only for its body count keeps that count whatever the extraction does.
    if (!payload.contains("export_trials") || options.hole_contact || !truthy(payload, "features_touching_holes") ||
        payload.contains("body_counts"))
      throw;
    first = std::current_exception();
  }
  progress("Complex geometry near a hole in the base: resolving");
  ConvertOptions separated = options;
  // The copy comes from the caller's options, so keep_outside is back at the caller's value even
  // if the first round had turned it off.
  separated.hole_contact = true;
  try {
    kept_or_rebuilt(source_path, output, separated, convert);
  } catch (const std::exception& retry) {
    progress("Separating features from holes in the base did not help: " + class_name(retry) + ": " + retry.what());
    std::rethrow_exception(first);
  }
  progress("Complex geometry near a hole in the base: resolved");
}

void main(const std::string& source_path, const std::string& output, const ConvertOptions& options) {
  main(source_path, output, options,
       [](const std::string& s, const std::string& o, const ConvertOptions& opts) { convert_once(s, o, opts); });
}

}  // namespace wexbay::conversion_run
