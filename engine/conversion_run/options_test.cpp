/*
 * Drives the option checks through convert_once with a source path that does not exist, so how a
 * run ends shows how far it got: a UserError means the options were refused, another Error that
 * they passed. The first test compares the refusals of a table of option sets, word for word. The
 * second records calls to the junction solver hook and shows that it runs before the options are
 * checked.
 */
#include "engine/conversion_run/options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/conversion_run/conversion_test_fixtures.hpp"
#include "engine/conversion_run/convert.hpp"

namespace wexbay::conversion_run {
namespace {

// Refusals shared by several cases. They are compared whole, so a change of wording in
// check_options has to be made here too.
const std::string CAP = "cap_height is an absolute cap above the floor: positive, with height_cap on and no height_offset";
const std::string FDM_LAYER = "fdm_layer_height must be positive, in variable height only";
const std::string VARIABLE_ONLY = "--slope-degrees, --no-height-cap and --height-offset apply only to variable height";

// One row of the table: set edits a default ConvertOptions, so a row names only the options it
// changes.
struct Case {
  const char* name;
  std::function<void(ConvertOptions&)> set;
  std::optional<std::string> refusal;  // none: the options pass
};

// Every check raises before the source is read: the source path does not exist, so options that
// pass end at the loading of the source (or, in fixed-height mode, where that mode is missing).
TEST(ConversionOptions, ChecksInTheirOrderBeforeTheSourceIsRead) {
  const double nan = std::nan("");
  // Rows that break two rules pin the order of the checks: chamfer "down" with emboss in fixed
  // height expects the chamfer message, because that check comes first. The NaN cap and NaN
  // pedestal likewise expect their range messages, not the one about finite numbers, while an
  // infinite slope reaches the finite check.
  const std::vector<Case> cases = {
      {"defaults", [](ConvertOptions&) {}, std::nullopt},
      {"absolute cap", [](ConvertOptions& o) { o.cap_height = 5.0; }, std::nullopt},
      {"cap with offset", [](ConvertOptions& o) { o.cap_height = 5.0; o.height_offset = -1.0; }, CAP},
      {"cap of zero", [](ConvertOptions& o) { o.cap_height = 0.0; }, CAP},
      {"NaN cap", [nan](ConvertOptions& o) { o.cap_height = nan; }, CAP},
      {"cap without the height cap", [](ConvertOptions& o) { o.cap_height = 5.0; o.height_cap = false; }, CAP},
      {"chamfer Up", [](ConvertOptions& o) { o.chamfer = "Up"; }, "chamfer must be 'up' or 'down'"},
      {"fixed height down and emboss",
       [](ConvertOptions& o) { o.fixed_height = true; o.chamfer = "down"; o.emboss = true; },
       "Fixed height supports only chamfer up"},
      {"fixed height emboss", [](ConvertOptions& o) { o.fixed_height = true; o.emboss = true; },
       "Fixed height does not support emboss"},
      {"pedestal -1", [](ConvertOptions& o) { o.pedestal = -1.0; }, "pedestal must be zero or more"},
      {"NaN pedestal", [nan](ConvertOptions& o) { o.pedestal = nan; }, "pedestal must be zero or more"},
      {"pedestal with fixed height", [](ConvertOptions& o) { o.pedestal = 2.0; o.fixed_height = true; },
       "Fixed height does not support a pedestal"},
      {"pedestal without cap", [](ConvertOptions& o) { o.pedestal = 2.0; o.height_cap = false; },
       "A pedestal needs the height cap"},
      {"fixed height base outline", [](ConvertOptions& o) { o.fixed_height = true; o.outline = "base"; },
       "Fixed height supports only top outlines"},
      {"layer with fixed height", [](ConvertOptions& o) { o.fdm_layer_height = 0.2; o.fixed_height = true; },
       FDM_LAYER},
      {"layer of zero", [](ConvertOptions& o) { o.fdm_layer_height = 0.0; }, FDM_LAYER},
      {"line width of zero alone", [](ConvertOptions& o) { o.fdm_line_width = 0.0; },
       "fdm_line_width must be positive"},
      {"fixed height slope 60", [](ConvertOptions& o) { o.fixed_height = true; o.slope_degrees = 60.0; },
       VARIABLE_ONLY},
      {"fixed height without cap", [](ConvertOptions& o) { o.fixed_height = true; o.height_cap = false; },
       VARIABLE_ONLY},
      {"fixed height with defaults", [](ConvertOptions& o) { o.fixed_height = true; }, std::nullopt},
      {"infinite slope", [](ConvertOptions& o) { o.slope_degrees = INFINITY; }, "slope_degrees must be a finite number"},
      {"NaN click", [nan](ConvertOptions& o) { o.include_points = std::vector<Point2>{{0.0, nan}}; },
       "include_points must be finite points"},
  };
  const RoofBuilders builders = fixtures::stub_builders();
  for (const Case& c : cases) {
    // Fresh defaults for each row, so that no setting carries over to the next.
    ConvertOptions options;
    c.set(options);
    try {
      convert_once("/nonexistent/source.stl", "/nonexistent/out.stl", options, builders);
      // Reaching this line means the run ended normally, which is wrong for both kinds of row.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const UserError& e) {
      // Comparing optionals covers both mistakes at once: a wrong message differs from the
      // expected one, and a refusal of options that should pass differs from none.
      EXPECT_EQ(std::optional<std::string>(e.what()), c.refusal) << c.name;
    } catch (const Error& e) {
      // Passed the checks: the missing source, or fixed-height mode, ends the run.
      EXPECT_FALSE(c.refusal) << c.name << ": " << e.what();
    }
  }
}

// Runs the three states of fast_junctions with a chamfer that is bound to be refused. The hook
// must still have been called with true or false, and not at all for none.
TEST(ConversionOptions, JunctionSolverInstalledFirstUnlessNone) {
  for (const std::optional<bool> fast : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
    RoofBuilders builders = fixtures::stub_builders();
    // Logs each call in order, so a second installation would show as well as a missing one.
    std::vector<bool> installed;
    builders.use_fast_junctions = [&installed](bool enabled) { installed.push_back(enabled); };
    ConvertOptions options;
    options.fast_junctions = fast;
    options.chamfer = "sideways";  // refused after the solver is installed
    EXPECT_THROW(convert_once("/nonexistent/source.stl", "out.stl", options, builders), UserError);
    // True expects {true}, false expects {false} and none expects an empty log; false is thus a
    // choice to install, not the same as none.
    EXPECT_EQ(installed, fast ? std::vector<bool>{*fast} : std::vector<bool>{});
  }
}

}  // namespace
}  // namespace wexbay::conversion_run
