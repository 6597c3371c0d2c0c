/*
 * Turns exceptions and conversion reports into sentences for the user. An error is tried against a
 * fixed order of tests: kinds of system failure first, then known phrases in its text, then the
 * error's own wording if its module is listed as plain, and last a general sentence for the action
 * that failed. A separate function gives the technical form with the type name, and another
 * collects the notes that go with a successful result.
 */
#include "work/picking_jobs/messages.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <typeinfo>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"

namespace wexbay::messages {

// Modules whose user errors are shown word for word. The names are compared with the last part of
// an error's module, so they carry no dots.
const std::vector<std::string> PLAIN = {"curved", "shell", "server", "conversion_run", "worker", "orientation",
                                        "model_files"};

// Defined above the tables because they copy it while being built, and constants in one source
// file are initialised from top to bottom.
const std::string CONVERT =
    std::string("This conversion couldn't produce a clean, printable model, so nothing was changed. Try a slightly "
                "different side angle, a different selection, or Outline: Base. If it keeps happening, send the "
                "model to ") +
    SUPPORT + " and we'll look at it.";

const std::string NOT_CLOSED =
    "This model isn't a closed solid, and the base under the features couldn't be rebuilt safely, so nothing was "
    "changed. Repair the model (most slicers and Fusion can) and try again.";

const std::string NO_FEATURES =
    "No raised features with flat tops were found on this face, so nothing was changed. Click the flat face the "
    "features stand on, the floor around them, then try again.";

// The entry without an action is the answer for everything not listed, and `fallback` counts on it
// being there.
const std::vector<FallbackEntry> FALLBACK = {
    {"open",
     "This file couldn't be read. Check that it is an STL or 3MF that opens in your slicer; if it does, re-export it "
     "and try again."},
    {"convert", CONVERT},
    {"save",
     "The model couldn't be saved, so the file on disk is unchanged. Try another folder or file name, and check that "
     "the file isn't open in another program."},
    {std::nullopt, "Something went wrong, and nothing was changed."},
};

// Rows are tried from the top and the first phrase found anywhere in the error text wins. The
// match is exact, case included, so rewording an error elsewhere means changing its phrase here
// too.
const std::vector<KnownRow> KNOWN = {
    {{"Cannot infer backing surface", "No raised horizontal top faces", "No raised feature outline at the base",
      "Invalid raised top-face footprint"},
     NO_FEATURES},
    {{"Non-watertight source has neither", "Backing repair would change"}, NOT_CLOSED},
    {{"Near-vertical wall edges chain beyond the snap limit"},
     "The features' walls aren't square to the face you picked, so nothing was changed. Pick the face the features "
     "stand on; for drafted (sloped) walls, use Outline: Base."},
    {{"do not reassemble into the converted solid", "cannot divide it among the parts",
      "cannot take its share of the conversion", "would be removed entirely by the conversion"},
     "The conversion worked, but it couldn't be divided back among this object's parts, so nothing was changed. "
     "Joining the parts into one in your slicer usually solves this."},
    {{"did not read back from the saved 3MF", "does not read back with the same parts"},
     std::string("The saved file didn't check out when read back, so it wasn't kept. Try saving as STL, or send the "
                 "model to ") +
         SUPPORT + "."},
};

namespace {

const std::string MEMORY =
    "The computer ran out of memory for this model, so nothing was changed. Close other programs, or convert fewer "
    "features at a time.";
const std::string ACCESS =
    "Windows didn't allow access to that file. Check that it isn't open in another program, or choose another "
    "folder.";
const std::string GONE = "That file or folder no longer exists.";

// The system's error code of a standard-library file or system error, if it is one.
const std::error_code* system_code(const std::exception& error) {
  // File system errors derive from system errors, so this one cast covers both.
  if (const auto* e = dynamic_cast<const std::system_error*>(&error)) return &e->code();
  return nullptr;
}

bool refused_access(const std::exception& error) {
  if (dynamic_cast<const PermissionError*>(&error)) return true;
  const std::error_code* code = system_code(error);
  // Comparing with std::errc goes through the portable error conditions, so a platform's own codes
  // match as well.
  return code && (*code == std::errc::permission_denied || *code == std::errc::operation_not_permitted);
}

// A missing file or folder, or a folder where a file was expected: the name it concerns, possibly
// empty; none when the error is of another kind.
std::optional<std::string> missing_path(const std::exception& error) {
  if (const auto* e = dynamic_cast<const MissingPathError*>(&error)) return e->path();
  const std::error_code* code = system_code(error);
  if (!code || (*code != std::errc::no_such_file_or_directory && *code != std::errc::is_a_directory)) {
    return std::nullopt;
  }
  // The path may be empty here, as it is for a plain system error below; `explain` then uses the
  // sentence that names no file.
  if (const auto* e = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) return e->path1().string();
  return std::string();
}

// Remembers the general entry while looking for the action, and uses it when the action is absent
// or unknown.
const std::string& fallback(std::optional<std::string_view> action) {
  const FallbackEntry* general = nullptr;
  for (const FallbackEntry& entry : FALLBACK) {
    if (!entry.action) general = &entry;
    if (action && entry.action && *entry.action == *action) return entry.sentence;
  }
  return general->sentence;
}

// Gives null for a missing key and also for a value that isn't an object, so callers can look into
// optional parts of a report without checking their type first.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> raised_in(const std::exception& error) {
  const auto* own = dynamic_cast<const Error*>(&error);
  if (!own) return std::nullopt;
  const std::string& module = own->module();
  const std::size_t dot = module.rfind('.');
  // For a module "a.curved" this gives "curved"; a name without a dot is returned whole.
  return dot == std::string::npos ? module : module.substr(dot + 1);
}

// The order matters. A known phrase is looked for before the error's own text is considered, so a
// user error that contains one gets the row's sentence even if its module is listed as plain.
std::string explain(const std::exception& error, std::optional<std::string_view> action) {
  if (dynamic_cast<const std::bad_alloc*>(&error)) return MEMORY;
  if (refused_access(error)) return ACCESS;
  if (std::optional<std::string> name = missing_path(error)) {
    return name->empty() ? GONE : "File not found: " + *name;
  }
  const std::string text = error.what();
  for (const KnownRow& row : KNOWN) {
    for (const std::string& phrase : row.phrases) {
      if (text.find(phrase) != std::string::npos) return row.message;
    }
  }
  // An empty text or an unlisted module falls through to the sentence for the action.
  if (dynamic_cast<const UserError*>(&error) && !text.empty()) {
    const std::optional<std::string> module = raised_in(error);
    if (module && std::find(PLAIN.begin(), PLAIN.end(), *module) != PLAIN.end()) return text;
  }
  return fallback(action);
}

std::string detail(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangler allocates its result with malloc, so it has to be released with free, not
  // delete. If it fails, the mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  constexpr std::string_view own = "wexbay::";
  // Only the leading namespace is removed: wexbay::server::UnknownJobError becomes
  // server::UnknownJobError.
  if (name.rfind(own, 0) == 0) name.erase(0, own.size());
  return name + ": " + error.what();
}

std::vector<std::string> result_notes(const nlohmann::ordered_json& report) {
  std::vector<std::string> notes;
  if (const auto* simplified = member(report, "outline_simplified"); simplified && truthy(*simplified)) {
    const auto* note = member(*simplified, "note");
    // A note that isn't a string is shown as its JSON text, because reading it as a string would
    // throw.
    if (note && truthy(*note)) notes.push_back(note->is_string() ? note->get<std::string>() : dumps(*note));
  }
  const nlohmann::ordered_json* n = member(report, "overhanging_left_as_is");
  // A count that is missing or zero at the top level is looked for again in the "curved" block.
  if (!n || !truthy(*n)) {
    n = nullptr;
    if (const auto* curved = member(report, "curved"); curved && truthy(*curved)) {
      n = member(*curved, "overhanging_left_as_is");
    }
  }
  if (n && truthy(*n) && n->is_number()) {
    // The count decides the wording: 1 gives "1 feature hangs past the edge of the face it stands
    // on and is left as it is.", while 3 gives "3 features hang past the edge of the face they
    // stand on and are left as they are."
    const bool many = n->get<double>() > 1.0;
    notes.push_back(dumps(*n) + " feature" + (many ? "s hang" : " hangs") + " past the edge of the face " +
                    (many ? "they stand" : "it stands") + " on and " + (many ? "are" : "is") + " left as " +
                    (many ? "they are" : "it is") + ".");
  }
  return notes;
}

}  // namespace wexbay::messages
