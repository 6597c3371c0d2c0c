/*
 * Checks the retry rules with a stub in place of the conversion. Each table row scripts what the
 * successive attempts do, and the stub records the two options that the retries change. The test
 * then compares those options, the printed notes and the final error with the row. Error texts
 * carry the attempt number, which shows whose error reached the caller.
 */
#include "engine/conversion_run/entry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"

namespace wexbay::conversion_run {
namespace {

using nlohmann::ordered_json;

// What one attempt of the stub conversion does: succeed, or raise one of these.
enum class Outcome {
  Pass,
  // Features touch holes and the kept-outside key is absent, so only the hole retry answers this
  // one.
  ExportFailure,
  // Its count of touching features is 0, so a rebuild that failed this way again would not lead on
  // to the hole retry.
  KeptOutsideFailure,
  // Carries the keys of both retries, which makes the longest chain of attempts possible.
  BothFailure,
  // Matches the hole retry in every key but body_counts, and that key alone must stop it.
  BodyCountFailure,
  // Features touch holes, but without export_trials the failure must not start the hole retry.
  DictWithoutTrials,
  // A GeometryError without details, whose payload is therefore an empty record.
  PlainMessage,
  // Raised as a UserError, which lets a row check the class name printed for a failed retry.
  Value
};

[[noreturn]] void raise(Outcome outcome, int attempt) {
  const std::string text = "attempt " + std::to_string(attempt);
  // The entry only asks whether export_trials is present, so one short trial is enough.
  const ordered_json trials = ordered_json::array({ordered_json{{"export_precision", "native_float32"}}});
  switch (outcome) {
    case Outcome::ExportFailure:
      throw GeometryError("test", text, ordered_json{{"export_trials", trials}, {"features_touching_holes", 2}});
    case Outcome::KeptOutsideFailure:
      throw GeometryError("test", text,
                          ordered_json{{"export_trials", trials}, {"features_touching_holes", 0},
                                       {"kept_outside_inner_face", true}});
    case Outcome::BothFailure:
      throw GeometryError("test", text,
                          ordered_json{{"export_trials", trials}, {"features_touching_holes", 1},
                                       {"kept_outside_inner_face", true}});
    case Outcome::BodyCountFailure:
      throw GeometryError("test", text,
                          ordered_json{{"export_trials", trials}, {"features_touching_holes", 1},
                                       {"body_counts", {{"result", 2}, {"source", 2}}}});
    case Outcome::DictWithoutTrials:
      throw GeometryError("test", text, ordered_json{{"kept_outside_inner_face", true}, {"features_touching_holes", 1}});
    case Outcome::PlainMessage:
      throw GeometryError("test", text);
    case Outcome::Value:
      throw UserError("test", text);
    case Outcome::Pass:
      break;
  }
  // Reached only for Pass, which the stubs do not hand over; the throw keeps the noreturn promise.
  throw std::logic_error("unreachable");
}

struct Case {
  const char* name;
  ConvertOptions options;
  // One outcome for each expected call, in order. A call beyond the list fails the test.
  std::vector<Outcome> attempts;
  // (keep_outside, hole_contact) of each call made.
  std::vector<std::pair<bool, bool>> calls;
  std::string printed;
  std::optional<std::string> error;  // the text of the error the caller sees
};

// The default options have hole_contact off and keep_outside on, as the first calls in the table
// show, so one row needs it switched on beforehand.
ConvertOptions with_hole_contact() {
  ConvertOptions o;
  o.hole_contact = true;
  return o;
}

const std::string NOTE =
    "Note: the model outside the border could not be kept exactly; rebuilding the border from its flat tops\n";
const std::string RESOLVING = "Complex geometry near a hole in the base: resolving\n";
const std::string RESOLVED = "Complex geometry near a hole in the base: resolved\n";
const std::string DID_NOT_HELP = "Separating features from holes in the base did not help: ";

TEST(ConversionEntry, RetriesAnswerTheirFailuresOnly) {
  using O = Outcome;
  // In the last row attempts 1 and 2 are the first round, with keep_outside on and then off.
  // Attempts 3 and 4 repeat that with hole_contact on, starting again from keep_outside on. The
  // caller sees "attempt 2" because that error ended the first round, while "attempt 4" appears
  // only in the printed line.
  const std::vector<Case> cases = {
      {"success", {}, {O::Pass}, {{true, false}}, "", std::nullopt},
      {"kept outside rebuilt", {}, {O::KeptOutsideFailure, O::Pass}, {{true, false}, {false, false}}, NOTE,
       std::nullopt},
      {"hole retry resolves", {}, {O::ExportFailure, O::Pass}, {{true, false}, {true, true}}, RESOLVING + RESOLVED,
       std::nullopt},
      {"hole retry fails", {}, {O::ExportFailure, O::Value}, {{true, false}, {true, true}},
       RESOLVING + DID_NOT_HELP + "UserError: attempt 2\n", "attempt 1"},
      {"hole contact already on", with_hole_contact(), {O::ExportFailure}, {{true, true}}, "", "attempt 1"},
      {"only the body count failed", {}, {O::BodyCountFailure}, {{true, false}}, "", "attempt 1"},
      {"plain message", {}, {O::PlainMessage}, {{true, false}}, "", "attempt 1"},
      {"value error", {}, {O::Value}, {{true, false}}, "", "attempt 1"},
      {"record without export trials", {}, {O::DictWithoutTrials, O::DictWithoutTrials},
       {{true, false}, {false, false}}, NOTE, "attempt 2"},
      {"at most four attempts", {}, {O::BothFailure, O::BothFailure, O::BothFailure, O::BothFailure},
       {{true, false}, {false, false}, {true, true}, {false, true}},
       NOTE + RESOLVING + NOTE + DID_NOT_HELP + "GeometryError: attempt 4\n", "attempt 2"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<bool, bool>> calls;
    const ConvertOnce stub = [&](const std::string& source, const std::string& output, const ConvertOptions& o) {
      EXPECT_EQ(source, "in.stl");
      EXPECT_EQ(output, "out.stl");
      calls.emplace_back(o.keep_outside, o.hole_contact);
      // Guards the index below. In a lambda this assertion returns from the stub only, so the
      // entry would take the surplus call as a success and the failure is still recorded.
      ASSERT_LE(calls.size(), c.attempts.size()) << c.name;
      const Outcome outcome = c.attempts[calls.size() - 1];
      if (outcome != Outcome::Pass) raise(outcome, static_cast<int>(calls.size()));
    };
    std::optional<std::string> error;
    // The catch below sits between the start and the end of the capture, so the output is
    // collected for rows that end in an Error as well.
    testing::internal::CaptureStdout();
    try {
      main("in.stl", "out.stl", c.options, stub);
    } catch (const Error& e) {
      error = e.what();
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(printed, c.printed) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(ConversionEntry, FailedHoleRetryRaisesTheFirstErrorWithItsPayload) {
  int attempt = 0;
  // The two attempts fail with different types, so catching a GeometryError with a count of 2
  // proves that the first error came back whole.
  const ConvertOnce stub = [&](const std::string&, const std::string&, const ConvertOptions&) {
    ++attempt;
    raise(attempt == 1 ? Outcome::ExportFailure : Outcome::Value, attempt);
  };
  testing::internal::CaptureStdout();
  try {
    main("in.stl", "out.stl", {}, stub);
    ADD_FAILURE() << "no error";
  } catch (const GeometryError& e) {
    EXPECT_EQ(failure_payload(e).at("features_touching_holes"), 2);
  }
  testing::internal::GetCapturedStdout();
}

TEST(ConversionEntry, PayloadIsTheErrorsRecordOrAnEmptyOne) {
  EXPECT_EQ(failure_payload(GeometryError("t", "m")), ordered_json::object());
  // Details that are an array, not a record, must also give the empty record.
  EXPECT_EQ(failure_payload(GeometryError("t", "m", ordered_json::array({1}))), ordered_json::object());
  EXPECT_EQ(failure_payload(GeometryError("t", "m", ordered_json{{"a", 1}})), (ordered_json{{"a", 1}}));
}

}  // namespace
}  // namespace wexbay::conversion_run
