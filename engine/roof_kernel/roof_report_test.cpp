/*
 * Checks that a roof report writes its keys in a fixed order, drops working keys and refuses bad
 * additions, and that method names, frames and reference records come out right. One fixture fills
 * the whole report; two helpers then read keys back from the JSON, one for a single object in
 * order and one for every depth. The order checks work because ordered_json keeps keys as they
 * were inserted. The tests share no state: each builds its own values.
 */
#include "engine/roof_kernel/roof_report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"

namespace wexbay {
namespace {

using Json = nlohmann::ordered_json;

// The keys of one object, not of its children, in insertion order, so comparing the result with a
// list tests order as well as presence.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [key, value] : j.items()) out.push_back(key);
  return out;
}

// Every key at every depth, for the working-key check.
void collect_keys(const Json& j, std::vector<std::string>& out) {
  // An object gives each key and then searches its value; an array has no keys of its own and is
  // only searched. {"a": [{"b": 1}]} gives a, b. Other values end the recursion.
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      out.push_back(key);
      collect_keys(value, out);
    }
  } else if (j.is_array()) {
    for (const Json& item : j) collect_keys(item, out);
  }
}

// A segment from (0, 0) to (2, 0). graph_precision is set because the reference test checks that
// no _graph_precision key is written.
StrokeModel line_model() {
  StrokeModel m = StrokeModel::line({0.0, 0.0}, {2.0, 0.0}, {1.0, 0.0}, 0.5, 0.01);
  m.graph_precision = 1e-05;
  return m;
}

// model is an index, so this site needs a reference holding at least one model; its point (1, 0)
// is halfway along line_model().
JunctionSite site() {
  JunctionSite s;
  s.model = 0;
  s.point = {1.0, 0.0};
  s.parameter = 1.0;
  s.span = 0.2;
  s.reference_tolerance = 0.01;
  return s;
}

// A report with every key of the table set, in an order unlike the table's.
RoofStats full_report() {
  // The assignments run backwards from the written order, so a writer that followed the order of
  // setting would fail the key comparison.
  RoofStats stats;
  stats.original_height_limit = OriginalHeightLimit{{0.6, 1.0}, 1.2, 1.0};
  stats.source_boundary_clip_area = 0.25;
  stats.variable_profile = VariableProfile{};
  // The _working key is planted, as _end is in a list further down, so the search for working keys
  // has something to catch.
  stats.divot_fill = Json{{"added_volume", 0.5}, {"_working", 1}};
  stats.divot_fill_skipped = "GeometryError: no drainage";
  TangentRulesEntry tangent;
  tangent.report.reconstructed = true;
  tangent.coordinate_frame = CoordinateFrame{2.0, 30.0, {1.0, 2.0}};
  stats.tangent_rules = tangent;
  stats.continuity_reference = ContinuityReference{{line_model()}, {site()}, 3.0};
  ContinuityReport report;
  report.set("moved_events", std::int64_t{2});
  report.set_sites({site()});
  stats.junction_continuity = report;
  stats.validated_solver_fallback = "Manifold conversion: NotManifold";
  stats.roof_edges = 12;
  stats.corner_cleanup_rejected = "Source boundary cleanup exceeded tolerance";
  stats.primitive_fit_rejected = "Insufficient outline agreement; preserved complete boundary roof";
  stats.primitive_fit = PrimitiveFit{0.001, 0.002, 0.003};
  stats.filled_apex_reference = FilledApexReference{{1.0, 2.0}, 0.8, 0.0};
  stats.roof_planes = 6;
  // Zero is still a set value, so the key must be written; testing the number instead of the
  // optional would lose it.
  stats.centerline_count = 0;
  stats.primitive_discovery = DiscoveryStats{1, 2, 3};
  stats.feature_kind = "filled_region";
  stats.region_classification.kind = "filled_region";
  // Set so that the later check for a missing apex_model shows the writer leaving it out, not a
  // model that was never there.
  stats.region_classification.apex_model = ApexModel{{0.0, 0.0}, 0.5, 0.0, 1e-07};
  stats.source_precision_conditioning = PrecisionConditioning{1e-08, 2, 1, 1e-12};
  stats.fixed_peak_height = 2.0;
  stats.primitive_envelope_accepted = true;
  stats.secondary_height_limits = {Json{{"height", 0.4}, {"_end", 0}}};
  stats.boundary_fit_error = 0.0;
  stats.characteristic_width = 2.0;
  stats.method = RoofMethod::FixedHeightFilledBoundaryRoof;
  return stats;
}

TEST(RoofStats, WritesKeysInTheReportOrderWhateverTheOrderTheyWereSet) {
  RoofStats stats = full_report();
  stats.set_extra("nudged_retry", Json{{"attempt", 1}});
  stats.set_extra("later", 1);
  stats.set_extra("nudged_retry", Json{{"attempt", 2}});  // keeps its place
  const Json j = stats.to_json();
  const std::vector<std::string> expected = {
      "method", "characteristic_width", "boundary_fit_error", "secondary_height_limits",
      "primitive_envelope_accepted", "fixed_peak_height", "source_precision_conditioning",
      "region_classification", "feature_kind", "primitive_discovery", "centerline_count",
      "roof_planes", "filled_apex_reference", "primitive_fit", "primitive_fit_rejected",
      "corner_cleanup_rejected", "roof_edges", "validated_solver_fallback", "junction_continuity",
      "continuity_reference", "tangent_rules", "divot_fill_skipped", "divot_fill",
      "variable_profile", "source_boundary_clip_area", "original_height_limit", "nudged_retry",
      "later"};
  EXPECT_EQ(keys_of(j), expected);
  EXPECT_EQ(j["nudged_retry"]["attempt"], 2);
  EXPECT_EQ(j["method"], "fixed_height_filled_boundary_roof");
  // j is const, so operator[] must not be used on a key that may be absent; contains() asks
  // without reading.
  EXPECT_FALSE(j["region_classification"].contains("apex_model"));
  EXPECT_EQ(keys_of(j["tangent_rules"]).back(), "coordinate_frame");
  EXPECT_EQ(j["tangent_rules"]["reconstructed"], true);
  EXPECT_EQ(keys_of(j["tangent_rules"]["coordinate_frame"]),
            (std::vector<std::string>{"unit", "rotation_degrees", "origin"}));
  EXPECT_EQ(keys_of(j["continuity_reference"]), (std::vector<std::string>{"models", "sites", "peak_z"}));

  std::vector<std::string> all;
  collect_keys(j, all);
  for (const std::string& key : all) EXPECT_NE(key.front(), '_') << key;
}

TEST(RoofStats, AFreshReportHoldsOnlyTheKeysAlwaysPresent) {
  // Fields that are not optional are written even at their starting values, such as an empty list
  // or false.
  const Json j = RoofStats{}.to_json();
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"method", "characteristic_width", "boundary_fit_error",
                                                  "secondary_height_limits", "primitive_envelope_accepted",
                                                  "region_classification", "feature_kind",
                                                  "primitive_discovery"}));
  // Numbers as Python writes them: floats keep their point.
  const std::string text = dumps(j);
  // The search text spans two neighbouring keys, so it pins the separators along with the form of
  // the number.
  EXPECT_NE(text.find("\"method\": \"coherent_boundary_roof\", \"characteristic_width\": 0.0"), std::string::npos)
      << text;
}

TEST(RoofStats, RefusesAddedKeysThatClashOrAreWorkingKeys) {
  RoofStats stats;
  // roof_edges and original_height_limit are unset in this report and still refused: a name is
  // reserved whether or not its key would be written.
  for (const char* key : {"method", "roof_edges", "original_height_limit", "_sites"}) {
    EXPECT_THROW(stats.set_extra(key, 1), UserError) << key;
  }
  EXPECT_TRUE(stats.extras().empty());
}

TEST(RoofMethod, NamesEveryRoute) {
  // The table is kept by hand and holds all eight enumerators; a new route needs a new row here.
  const std::vector<std::pair<RoofMethod, std::string>> table = {
      {RoofMethod::CoherentBoundaryRoof, "coherent_boundary_roof"},
      {RoofMethod::FilledRegionApexRoof, "filled_region_apex_roof"},
      {RoofMethod::SourceSupportedAnalyticRoof, "source_supported_analytic_roof"},
      {RoofMethod::FixedHeightAnalyticRoof, "fixed_height_analytic_roof"},
      {RoofMethod::FilledBoundaryRoof, "filled_boundary_roof"},
      {RoofMethod::FixedHeightBoundaryRoof, "fixed_height_boundary_roof"},
      {RoofMethod::FixedHeightFilledBoundaryRoof, "fixed_height_filled_boundary_roof"},
      {RoofMethod::SourceSupportedTangentRoof, "source_supported_tangent_roof"},
  };
  // name is a std::string, so the text is compared; two char pointers would be compared by
  // address.
  for (const auto& [method, name] : table) EXPECT_EQ(roof_method_name(method), name);
}

TEST(Plain, DropsWorkingKeysAtEveryDepthAndKeepsEverythingElse) {
  // Brace lists made only of string-and-value pairs become objects, so the arrays are spelled with
  // Json::array.
  const Json value = Json{{"a", 1},
                          {"_b", Json{{"c", 2}}},
                          {"d", Json::array({Json{{"_e", 3}, {"f", Json::array({1.5, "x", nullptr})}}, 4})},
                          {"g", Json{{"_h", 1}}}};
  // _b goes with all it holds, while g stays as an empty object, written Json::object() because
  // Json{} would be null.
  const Json expected = Json{{"a", 1}, {"d", Json::array({Json{{"f", Json::array({1.5, "x", nullptr})}}, 4})},
                             {"g", Json::object()}};
  EXPECT_EQ(plain(value), expected);
  // Only keys are tested for the underscore, so the string value "_text" is kept.
  for (const Json& scalar : {Json(2.5), Json("_text"), Json(true), Json(nullptr)}) EXPECT_EQ(plain(scalar), scalar);
}

TEST(CoordinateFrame, MapsCanonicalPointsToTheWorld) {
  // (1, 0) turned by 90 degrees is (0, 1), scaled by 2 is (0, 2), moved by (1, 2) is (1, 4).
  const CoordinateFrame frame{2.0, 90.0, {1.0, 2.0}};
  const Point2 w = frame.world({1.0, 0.0});
  // The cosine of 90 degrees is not exactly zero in floating point, so x gets a tolerance.
  EXPECT_NEAR(w[0], 1.0, 1e-15);
  EXPECT_DOUBLE_EQ(w[1], 4.0);
  const Point2 o = frame.world({0.0, 0.0});
  EXPECT_EQ(o, (Point2{1.0, 2.0}));
  // A negative angle turns clockwise: (2, 0) halved is (1, 0), which turned by -30 degrees is
  // (sqrt(3)/2, -0.5).
  const Point2 q = CoordinateFrame{0.5, -30.0, {0.0, 0.0}}.world({2.0, 0.0});
  EXPECT_NEAR(q[0], std::sqrt(3.0) / 2.0, 1e-15);
  EXPECT_NEAR(q[1], -0.5, 1e-15);
}

TEST(ContinuityReference, WritesPlainListsWithoutWorkingKeys) {
  StrokeModel circle = StrokeModel::circle({0.0, 0.0}, 3.0, 0.5, 0.0);
  circle.graph_precision = 1e-05;
  const ContinuityReference reference{{line_model(), circle}, {site()}, 2.5};
  const Json j = reference.to_json();
  ASSERT_EQ(j["models"].size(), 2u);
  EXPECT_FALSE(j["models"][0].contains("_graph_precision"));
  EXPECT_FALSE(j["models"][1].contains("spans"));  // absent spans stay absent
  // A point is written as a list of numbers, not as an object.
  EXPECT_TRUE(j["models"][0]["start"].is_array());
  EXPECT_EQ(j["sites"][0]["point"], Json::array({1.0, 0.0}));
  EXPECT_EQ(j["peak_z"], 2.5);
}

}  // namespace
}  // namespace wexbay
