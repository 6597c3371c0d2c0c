/*
 * Pins down how the report orders, merges, empties and writes its keys, and how the caller takes
 * the sites out. The small builders at the top supply one site, one failed check and a report
 * filled with nine keys as the skeleton route would leave it. Expected key lists are compared
 * whole, so a key that moves, goes missing or appears unasked fails a test.
 */
#include "engine/continuity/continuity_report.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"

namespace wexbay {
namespace {

using Keys = std::vector<std::string>;

// The x value serves both as the point's first coordinate and as the parameter, so site(1, 2.0)
// stands at (2.0, 0.5) with parameter 2.0.
JunctionSite site(int model, double x) { return {model, {x, 0.5}, x, 1.25, 0.0075, std::nullopt}; }

ContinuityCheck one_failed_check() {
  ContinuityRow row;
  row.kind = ContinuityRow::Kind::Disconnected;
  row.status = "FAIL";
  row.model = 1;
  // The counts read one site, none passed, one failed, none for review, in agreement with the
  // single FAIL row.
  return {1, 0, 1, 0, {row}};
}

// What the skeleton route leaves: its keys in the order it writes them.
void fill_like_skeleton_route(ContinuityReport& report) {
  report.clear();
  report.merge(EventReport{3, 1});
  report.merge(one_failed_check());
  report.set_sites({site(1, 2.0)});
  report.set("topology_rebuild", "planar_ridge_constraints");
}

TEST(ContinuityReport, KeySetAgainKeepsItsPlaceAndNewKeysGoLast) {
  ContinuityReport report;
  // The int literal becomes the std::int64_t alternative, so a reader must ask for that type.
  report.set("moved_events", 1);
  report.set("topology_rebuild", "planar_ridge_constraints");
  report.set("moved_events", 7);
  report.set("correction_deferred", "Continuation constraints created excessive flat roof area");
  EXPECT_EQ(report.keys(), (Keys{"moved_events", "topology_rebuild", "correction_deferred"}));
  EXPECT_EQ(std::get<std::int64_t>(*report.find("moved_events")), 7);

  // The second erase finds nothing and returns false. Setting the key again then puts it behind
  // "correction_deferred", whereas an overwrite would have kept its place.
  EXPECT_TRUE(report.erase("topology_rebuild"));
  EXPECT_FALSE(report.erase("topology_rebuild"));
  report.set("topology_rebuild", "source_constrained_dual_graph");
  EXPECT_EQ(report.keys(), (Keys{"moved_events", "correction_deferred", "topology_rebuild"}));
}

TEST(ContinuityReport, MergesRecordsKeyByKeyInTheirOrder) {
  ContinuityReport report;
  report.set("failed", 9);  // an earlier attempt's key keeps its place when merged over
  report.merge(EventReport{2, 5});
  report.merge(one_failed_check());
  EXPECT_EQ(report.keys(), (Keys{"failed", "moved_events", "proximity_or_unclassified_events", "sites", "passed",
                                 "review", "results"}));
  // The old value 9 gives way to the check's count of 1, although the key stays first.
  EXPECT_EQ(std::get<std::int64_t>(*report.find("failed")), 1);
  EXPECT_EQ(std::get<std::vector<ContinuityRow>>(*report.find("results")).size(), 1u);
}

TEST(ContinuityReport, EmptyingRemovesEveryKeyAnAbandonedAttemptWrote) {
  // A face-roof attempt adds without emptying, then the skeleton route takes over.
  ContinuityReport report;
  // This key is missing from the list expected below. It would stand first there if the skeleton
  // route did not clear the report.
  report.set("deferred_straight_constraints", "Earlier attempt failed");
  report.merge(EventReport{4, 0});
  // Two sites of model 0 go in, and the single site of model 1 found later shows that they were
  // replaced rather than added to.
  report.set_sites({site(0, 1.0), site(0, 3.0)});
  fill_like_skeleton_route(report);
  EXPECT_EQ(report.keys(), (Keys{"moved_events", "proximity_or_unclassified_events", "sites", "passed", "failed",
                                 "review", "results", "_sites", "topology_rebuild"}));
  ASSERT_EQ(report.sites().size(), 1u);
  EXPECT_EQ(report.sites()[0].model, 1);

  report.clear();
  EXPECT_TRUE(report.empty());
  EXPECT_TRUE(report.keys().empty());
  EXPECT_TRUE(report.sites().empty());
  // An emptied report is written as an empty object, not as null.
  EXPECT_EQ(dumps(report.to_json()), "{}");
}

TEST(ContinuityReport, WrittenFormLeavesOutWorkingKeys) {
  ContinuityReport report;
  fill_like_skeleton_route(report);
  // A second underscore key shows that the prefix decides what is left out, not the name "_sites"
  // alone.
  report.set("_graph_precision", 1);
  EXPECT_EQ(dumps(report.to_json()),
            "{\"moved_events\": 3, \"proximity_or_unclassified_events\": 1, \"sites\": 1, \"passed\": 0, "
            "\"failed\": 1, \"review\": 0, \"results\": [" +
                dumps(one_failed_check().results[0].to_json()) +
                "], \"topology_rebuild\": \"planar_ridge_constraints\"}");
  EXPECT_TRUE(report.contains("_sites"));  // still there for the caller
}

TEST(ContinuityReport, CallerTakesTheSitesOut) {
  ContinuityReport report;
  EXPECT_TRUE(report.take_sites().empty());  // absent reads as no sites

  fill_like_skeleton_route(report);
  const std::vector<JunctionSite> taken = report.take_sites();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].point, (Point2{2.0, 0.5}));
  EXPECT_FALSE(report.contains("_sites"));
  EXPECT_TRUE(report.contains("topology_rebuild"));

  // An integer under "_sites" is the wrong kind, so both ways of reading the sites must throw.
  report.set("_sites", 3);
  EXPECT_THROW(report.sites(), GeometryError);
  EXPECT_THROW(report.take_sites(), GeometryError);
  EXPECT_TRUE(report.contains("_sites"));  // a refused take loses nothing
}

}  // namespace
}  // namespace wexbay
