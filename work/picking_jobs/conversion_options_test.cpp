/*
 * Checks conversion_options through the text of its result, so that a returned record and a
 * refusal can be compared in the same way. One test walks a table of requests written as JSON
 * text; the other builds its requests in code to put infinities into them. Both go through
 * outcome, which turns a UserError into a "refused: " line. Because whole strings are compared,
 * key order, number format and the exact wording of each sentence are all part of what is tested.
 */
#include "work/picking_jobs/conversion_options.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"

namespace wexbay::server {
namespace {

using nlohmann::ordered_json;

// The options as the job file writes them, or "refused: " and the sentence.
std::string outcome(const ordered_json& profile, const ordered_json& selection, bool watertight = true) {
  // Only UserError becomes text. Another exception type escapes and fails the test, so a request
  // that breaks in some other way cannot pass for a refusal.
  try {
    return dumps(conversion_options(profile, selection, watertight));
  } catch (const UserError& e) {
    return std::string("refused: ") + e.what();
  }
}

// Each row gives a profile, a selection, the watertight flag and the full expected text. Rows with
// two faults pin the order of the checks: a slope of 95 with chamfer "sideways" must report the
// side angle, and cap_from "side" with a distance of -1 must report the word, not the distance.
TEST(ConversionOptions, ChecksInOrderAndKeysInOrder) {
  struct Case {
    const char* profile;
    const char* selection;
    bool watertight;
    std::string expected;
  };
  // The result of an empty request. Rows expecting it again show input that must have no effect,
  // such as points without select_all being off, include_attached without exclude_border, a null
  // pedestal or an empty fdm record.
  const std::string plain = R"({"exclude_border": false, "slope_degrees": 45.0, "height_offset": 0.0})";
  const std::string unpainted = "refused: No features are painted; paint at least one, or turn on Select all";
  const std::string side = "refused: Side angle must be between 0 and 90 degrees";
  const std::string cap_from = "refused: Cap must be measured from 'top' or 'base'";
  const std::string fdm = "refused: Ensure FDM extrude needs a line width and a layer height above 0";
  // Accepted rows also pin conversions: whole numbers come back as reals (a point [1, 2, 3.5] as
  // [1.0, 2.0, 3.5]), the text "30" as 30.0, and truthy values such as 1 or "yes" as true. Limits
  // are tried from both sides, for example 89.9 against 90. In the FDM row the layer height is
  // expected before the line width, the reverse of the request.
  const std::vector<Case> cases = {
      {"{}", "{}", true, plain},
      {"{}", R"({"points": [[1, 2, 3]]})", true, plain},
      {"{}", R"({"select_all": false, "points": []})", true, unpainted},
      {"{}", R"({"select_all": false})", true, unpainted},
      {"{}", R"({"select_all": false, "points": [[1, 2, 3.5]]})", true,
       R"({"exclude_border": false, "include_points": [[1.0, 2.0, 3.5]], "slope_degrees": 45.0, "height_offset": 0.0})"},
      {"{}", R"({"include_attached": true})", true, plain},
      {"{}", R"({"exclude_border": 1, "include_attached": "yes"})", true,
       R"({"exclude_border": true, "include_attached": true, "slope_degrees": 45.0, "height_offset": 0.0})"},
      {R"({"slope_degrees": 90})", "{}", true, side},
      {R"({"slope_degrees": 0})", "{}", true, side},
      {R"({"slope_degrees": 89.9})", "{}", true,
       R"({"exclude_border": false, "slope_degrees": 89.9, "height_offset": 0.0})"},
      {R"({"slope_degrees": 0.1})", "{}", true,
       R"({"exclude_border": false, "slope_degrees": 0.1, "height_offset": 0.0})"},
      {R"({"cap_from": "top", "cap_distance": 0})", "{}", true, plain},
      {R"({"cap_from": "top", "cap_distance": 1.5})", "{}", true,
       R"({"exclude_border": false, "slope_degrees": 45.0, "height_offset": -1.5})"},
      {R"({"cap_from": "base", "cap_distance": 0})", "{}", true,
       "refused: A cap 0 from the base would remove the features; use a positive distance"},
      {R"({"cap_from": "base", "cap_distance": 0.5})", "{}", true,
       R"({"exclude_border": false, "slope_degrees": 45.0, "cap_height": 0.5})"},
      {R"({"cap_from": "side"})", "{}", true, cap_from},
      {R"({"cap_from": "side", "cap_distance": -1})", "{}", true, cap_from},
      {R"({"cap_distance": -1})", "{}", true, "refused: The cap distance cannot be negative"},
      {R"({"outline": "base"})", "{}", true,
       R"({"exclude_border": false, "slope_degrees": 45.0, "height_offset": 0.0, "outline": "base"})"},
      {R"({"outline": "base"})", "{}", false,
       "refused: Feature outlines from the base need a closed (watertight) model"},
      {R"({"outline": "middle"})", "{}", true, "refused: Feature outline must be 'top' or 'base'"},
      {R"({"chamfer": "sideways", "slope_degrees": 95})", "{}", true, side},
      {R"({"chamfer": "sideways"})", "{}", true, "refused: Chamfer must be 'up' or 'down'"},
      {R"({"chamfer": "down", "emboss": 1})", "{}", true,
       R"({"exclude_border": false, "slope_degrees": 45.0, "height_offset": 0.0, "chamfer": "down", "emboss": true})"},
      {R"({"pedestal": null})", "{}", true, plain},
      {R"({"pedestal": 0})", "{}", true, plain},
      {R"({"pedestal": -1})", "{}", true, "refused: The pedestal cannot be negative"},
      {R"({"pedestal": 2})", "{}", true,
       R"({"exclude_border": false, "slope_degrees": 45.0, "height_offset": 0.0, "pedestal": 2.0})"},
      {R"({"fdm": {}})", "{}", true, plain},
      {R"({"fdm": null})", "{}", true, plain},
      {R"({"fdm": {"line_width": 0.4}})", "{}", true, fdm},
      {R"({"fdm": {"line_width": 0.4, "layer_height": 0.2}})", "{}", true,
       R"({"exclude_border": false, "slope_degrees": 45.0, "height_offset": 0.0, "fdm_layer_height": 0.2, )"
       R"("fdm_line_width": 0.4})"},
      {R"({"slope_degrees": "nan"})", "{}", true, "refused: The side angle must be a number"},
      {R"({"slope_degrees": "30"})", "{}", true,
       R"({"exclude_border": false, "slope_degrees": 30.0, "height_offset": 0.0})"},
      {R"({"fdm": true})", "{}", true, "refused: The FDM settings must be a record"},
      {"{}", R"({"select_all": false, "points": [5]})", true, "refused: Each painted point must be a list of numbers"},
      {"null", "{}", true, "refused: The conversion profile must be a record"},
  };
  for (const Case& c : cases) {
    // The two inputs are printed on failure, since the rows have no names and all share this one
    // line.
    EXPECT_EQ(outcome(ordered_json::parse(c.profile), ordered_json::parse(c.selection), c.watertight), c.expected)
        << c.profile << " " << c.selection;
  }
}

// The page's 1e999 reads as an infinity, which passes "at least 0" and "above 0": it must never
// reach the job file as Infinity.
TEST(ConversionOptions, InfinitiesAreNotNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  // This has to be an explicit empty object: a default-made JSON value is null, which would be
  // refused as not being a record before a number was looked at.
  const ordered_json none = ordered_json::object();
  // From the top, the distance would otherwise be negated and end up as a height_offset of minus
  // infinity.
  EXPECT_EQ(outcome({{"cap_distance", inf}}, none), "refused: The cap distance must be a number");
  // From the base, it would pass both the sign check and the zero check and be stored unchanged as
  // cap_height.
  EXPECT_EQ(outcome({{"cap_from", "base"}, {"cap_distance", inf}}, none), "refused: The cap distance must be a number");
  EXPECT_EQ(outcome({{"pedestal", inf}}, none), "refused: The pedestal must be a number");
  // One FDM number is infinite and the other valid in each of these two cases, so the sentence
  // must name the field that is wrong.
  EXPECT_EQ(outcome({{"fdm", {{"line_width", inf}, {"layer_height", 0.2}}}}, none),
            "refused: The FDM line width must be a number");
  EXPECT_EQ(outcome({{"fdm", {{"line_width", 0.4}, {"layer_height", inf}}}}, none),
            "refused: The FDM layer height must be a number");
  // select_all must be off here, because painted points are read only then. The infinity sits in
  // the middle of a single point, so the refusal has to come from reading a coordinate and not
  // from the list checks before it.
  EXPECT_EQ(outcome(none, {{"select_all", false}, {"points", {{0.0, inf, 0.0}}}}),
            "refused: The painted point's coordinate must be a number");
}

}  // namespace
}  // namespace wexbay::server
