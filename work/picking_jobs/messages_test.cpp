/*
 * Checks the wording users get for an error and the notes beside a finished conversion. Errors are
 * built in place or caught from a real parse, kept as exception pointers, and rethrown by one
 * helper so that `explain` sees them as a caught exception with its full type. The expected
 * sentences are mostly written out here instead of being read from the tables, so a changed
 * sentence in the tables fails a test. No model is converted and no file is opened.
 */
#include "work/picking_jobs/messages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <system_error>

#include "engine/base/errors.hpp"
#include "work/model_files/split.hpp"

namespace wexbay::messages {
namespace {

using nlohmann::ordered_json;

// The expected answer when the text matches no known row and the action is absent or unknown.
const std::string GENERAL = "Something went wrong, and nothing was changed.";
const std::string OPEN =
    "This file couldn't be read. Check that it is an STL or 3MF that opens in your slicer; if it does, re-export it "
    "and try again.";
const std::string SAVE =
    "The model couldn't be saved, so the file on disk is unchanged. Try another folder or file name, and check that "
    "the file isn't open in another program.";

// Rethrowing the pointer restores the error's own type, and catching by reference keeps it, so
// `explain` can tell a missing path from a plain value error. Copying into a std::exception would
// lose the type.
std::string explained(std::exception_ptr error, std::optional<std::string_view> action) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return explain(e, action);
  }
}

// Gets a genuine library parse error by feeding the parser text that is not JSON. The catch-all
// stores whatever was thrown; null comes back only if the parse were to succeed.
std::exception_ptr json_parse_error() {
  try {
    const ordered_json parsed = ordered_json::parse("{not json");
    static_cast<void>(parsed);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Walks through the order in which `explain` decides. An error's kind can win over the action:
// running out of memory during "save" gives the memory sentence, not SAVE. A known phrase wins
// over showing the error's own text, and the action's sentence serves when neither applies.
TEST(Explain, KindsTableAndFallbacks) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::optional<std::string_view> action;
    std::string expected;
  };
  const std::string walls =
      "The features' walls aren't square to the face you picked, so nothing was changed. Pick the face the features "
      "stand on; for drafted (sloped) walls, use Outline: Base.";
  const std::string divided =
      "The conversion worked, but it couldn't be divided back among this object's parts, so nothing was changed. "
      "Joining the parts into one in your slicer usually solves this.";
  const std::string outline = "Feature outlines from the base need a closed (watertight) model";
  // Several rows come in pairs that differ in one thing. The same outline text gives itself under
  // "convert" and under "save", because its module is one of the plain ones. "No raised" matches a
  // phrase and "no raised" does not. A GeometryError from "server" gets the action's sentence
  // although a UserError from there would show its own text, so the module alone does not decide.
  const std::vector<Case> cases = {
      {"memory before the action", std::make_exception_ptr(std::bad_alloc()), "save",
       "The computer ran out of memory for this model, so nothing was changed. Close other programs, or convert "
       "fewer features at a time."},
      {"missing file with a name", std::make_exception_ptr(MissingPathError("model_files", "gone", "/tmp/a.stl")),
       "open", "File not found: /tmp/a.stl"},
      {"missing file without a name", std::make_exception_ptr(MissingPathError("model_files", "gone", "")), "open",
       "That file or folder no longer exists."},
      {"library missing file", std::make_exception_ptr(std::filesystem::filesystem_error(
                                   "x", "/tmp/b.3mf", std::make_error_code(std::errc::no_such_file_or_directory))),
       std::nullopt, "File not found: /tmp/b.3mf"},
      {"folder where a file was expected",
       std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::is_a_directory))), "save",
       "That file or folder no longer exists."},
      {"table before plain", std::make_exception_ptr(UserError("orientation",
                                 "Near-vertical wall edges chain beyond the snap limit (3 edges)")),
       std::nullopt, walls},
      {"not closed, convert", std::make_exception_ptr(GeometryError("conversion_run",
                                  "Non-watertight source has neither a flat backing nor a lower slice")),
       "convert", NOT_CLOSED},
      {"not closed, no action", std::make_exception_ptr(GeometryError("conversion_run",
                                    "Non-watertight source has neither a flat backing nor a lower slice")),
       std::nullopt, NOT_CLOSED},
      {"division of parts", std::make_exception_ptr(model_files::SplitError("model_files",
                                "Part 3 would be removed entirely by the conversion")),
       "convert", divided},
      {"plain value error, convert", std::make_exception_ptr(UserError("conversion_run", outline)), "convert",
       outline},
      {"plain value error, save", std::make_exception_ptr(UserError("conversion_run", outline)), "save", outline},
      {"plain value error, dotted module", std::make_exception_ptr(UserError("app.server", "Pick again.")),
       std::nullopt, "Pick again."},
      {"case-sensitive phrases", std::make_exception_ptr(GeometryError("footprint",
                                     "no raised horizontal top faces above the floor")),
       std::nullopt, GENERAL},
      {"no raised top", std::make_exception_ptr(GeometryError("footprint",
                            "No raised horizontal top faces above the floor")),
       std::nullopt, NO_FEATURES},
      {"empty value error", std::make_exception_ptr(UserError("server", "")), "convert", CONVERT},
      {"library value error", std::make_exception_ptr(UserError("stl", "The STL file is truncated.")), "open", OPEN},
      {"library parse error", json_parse_error(), "open", OPEN},
      {"runtime error shown by action", std::make_exception_ptr(GeometryError("server", "A sentence of its own.")),
       "save", SAVE},
      {"runtime error, no action", std::make_exception_ptr(GeometryError("server", "Step failed.")),
       std::nullopt, GENERAL},
      {"unknown action", std::make_exception_ptr(GeometryError("server", "Step failed.")), "reveal", GENERAL},
      {"missing key", std::make_exception_ptr(MissingKeyError("server", "'abc'")), "convert", CONVERT},
  };
  // The row's name is attached to the comparison, since all rows share this one line and a failure
  // would otherwise not say which case broke.
  for (const Case& c : cases) EXPECT_EQ(explained(c.error, c.action), c.expected) << c.name;
}

// Refused access reaches `explain` in two forms, the program's own error and the file system
// library's, and both must lead to the same sentence. The paths are only text inside the errors;
// nothing tries to open them.
TEST(Explain, RefusedAccessOnEveryPlatform) {
  const std::vector<std::exception_ptr> errors = {
      std::make_exception_ptr(PermissionError("model_files", "denied", "/tmp/a.stl")),
      std::make_exception_ptr(std::filesystem::filesystem_error(
          "x", "/root/a", std::make_error_code(std::errc::permission_denied))),
  };
  for (const auto& error : errors) {
    // Searching backwards from position 0 can only match at the very start, so this tests a prefix
    // and leaves the rest of the sentence free.
    EXPECT_EQ(explained(error, "save").rfind("Windows didn't allow access to that file.", 0), 0u);
  }
}

// The address is taken from SUPPORT, so the test follows a change of address but fails if a
// sentence stops using it.
TEST(Explain, SupportAddressInTheSentences) {
  EXPECT_NE(CONVERT.find(std::string(" ") + SUPPORT + " and we'll look at it."), std::string::npos);
  EXPECT_EQ(KNOWN.size(), 5u);
  // The cut starts one character more than the address's length from the end, which leaves the
  // address and its full stop.
  EXPECT_EQ(KNOWN[4].message.substr(KNOWN[4].message.size() - std::string(SUPPORT).size() - 1),
            std::string(SUPPORT) + ".");
}

// An empty module name is still a recorded module and gives an empty text; none is kept for errors
// that have no module at all. Code that treats the two alike would fail here.
TEST(RaisedIn, LastSegmentOrNone) {
  EXPECT_EQ(raised_in(Error("roof_kernel.pipeline", "x")), "pipeline");
  EXPECT_EQ(raised_in(Error("", "x")), "");
  EXPECT_EQ(raised_in(std::runtime_error("x")), std::nullopt);
}

// The program's own types appear without their namespace, while a standard library type keeps its
// "std::" prefix.
TEST(Detail, TypeNameAndText) {
  EXPECT_EQ(detail(UserError("conversion_run", "The pedestal cannot be negative")),
            "UserError: The pedestal cannot be negative");
  EXPECT_EQ(detail(std::runtime_error("boom")), "std::runtime_error: boom");
}

// The hanging count is read from the top level or from the "curved" block, never added up: 1 and 5
// give the sentence for one feature, while 0 and 2 fall through to the curved count and give two.
// An empty "outline_simplified" yields no note, and the simplification comes first when both notes
// apply.
TEST(ResultNotes, SimplificationThenOverhangs) {
  struct Case {
    const char* report;
    std::vector<std::string> expected;
  };
  const std::string one = "1 feature hangs past the edge of the face it stands on and is left as it is.";
  const std::string two = "2 features hang past the edge of the face they stand on and are left as they are.";
  const std::vector<Case> cases = {
      {R"({"height_mode": "variable"})", {}},
      {R"({"overhanging_left_as_is": 0, "curved": {"overhanging_left_as_is": 2}})", {two}},
      {R"({"overhanging_left_as_is": 1, "curved": {"overhanging_left_as_is": 5}})", {one}},
      {R"({"outline_simplified": {}, "curved": {}})", {}},
      {R"({"outline_simplified": {"note": "Outlines were simplified.", "features": [1]},
           "overhanging_left_as_is": 2})",
       {"Outlines were simplified.", two}},
  };
  for (const Case& c : cases) EXPECT_EQ(result_notes(ordered_json::parse(c.report)), c.expected) << c.report;
}

}  // namespace
}  // namespace wexbay::messages
