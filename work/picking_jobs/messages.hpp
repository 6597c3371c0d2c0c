#pragma once
// The one place where an error becomes the sentence the user reads: a fixed table of sentences
// and phrases, and four pure functions over it. The request guard, the worker's last output line
// and the job thread's log all go through `explain`.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/support.hpp"

namespace wexbay::messages {

using wexbay::SUPPORT;

// Modules whose value errors carry sentences written for the user, by the names their errors
// record: curved faces, the entry point ("shell"), the server's sessions, picks, jobs and HTTP
// frame ("server"), the conversion run, the conversion worker ("worker"), orientation and model
// files.
extern const std::vector<std::string> PLAIN;

extern const std::string CONVERT;
extern const std::string NOT_CLOSED;
extern const std::string NO_FEATURES;

// Action to sentence; an absent action is the general sentence.
struct FallbackEntry {
  std::optional<std::string> action;
  std::string sentence;
};
extern const std::vector<FallbackEntry> FALLBACK;

// A row matches a text holding any of its phrases, compared character by character.
struct KnownRow {
  std::vector<std::string> phrases;
  std::string message;
};
extern const std::vector<KnownRow> KNOWN;

// The last dot-separated segment of the module that raised the error; none for an error that
// records no module (the standard library's and other libraries' errors).
std::optional<std::string> raised_in(const std::exception& error);

// The user's sentence for the error; an action outside FALLBACK counts as none.
std::string explain(const std::exception& error, std::optional<std::string_view> action = std::nullopt);

// "<type name>: <text>", for the log.
std::string detail(const std::exception& error);

// The notes shown beside a finished conversion: the outline simplification, then the features
// left hanging past the face's edge; possibly none.
std::vector<std::string> result_notes(const nlohmann::ordered_json& report);

}  // namespace wexbay::messages
