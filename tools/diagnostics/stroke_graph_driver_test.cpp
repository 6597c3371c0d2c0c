/*
 * Checks the stroke-graph driver at two levels. The first tests feed hand-made strokes to
 * rank_strokes and find_junctions, so that widths and node ids alone decide the outcome, and
 * outward is tried on a cube. The last two run stroke_graph::main on small plates in a temporary
 * DevTree and read the written files back, once for a run that succeeds and once for one that
 * stops for want of a solid.
 */
#include "tools/diagnostics/stroke_graph_driver.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "tools/diagnostics/mesh_report.hpp"
#include "tools/diagnostics/test_samples.hpp"

namespace wexbay::diagnostics {
namespace {

using samples::DevTree;
using samples::plate_sample;
using samples::read_file;

// A stroke of the given width between two nodes (a two-point centre line).
Stroke edge(std::int64_t u, std::int64_t v, double width, std::int64_t component = 0) {
  // Both points carry half the width, so width() gives the width asked for, and equal node ids
  // make the stroke closed. The points are the same for every edge, since ranking and junctions
  // here depend on widths and node ids, not on position.
  return Stroke(component, {{0.0, 0.0}, {1.0, 0.0}}, {width / 2.0, width / 2.0}, u, v, u == v);
}

// The traced widths 1, 2, 1, 2 must come out as the second, fourth, first and third stroke, hence
// start nodes 1, 3, 0 and then the one marked 7.
TEST(StrokeGraph, RanksByWidthKeepingTracingOrderOnTies) {
  std::vector<Stroke> strokes{edge(0, 1, 1.0), edge(1, 2, 2.0), edge(2, 3, 1.0), edge(3, 4, 2.0)};
  strokes[2].component = 7;  // marks the third traced stroke
  rank_strokes(strokes);
  ASSERT_EQ(strokes.size(), 4u);
  EXPECT_EQ(strokes[0].start_node, 1);
  EXPECT_EQ(strokes[1].start_node, 3);
  EXPECT_EQ(strokes[2].start_node, 0);
  EXPECT_EQ(strokes[3].component, 7);
  for (std::size_t i = 0; i < strokes.size(); ++i) EXPECT_EQ(strokes[i].rank, static_cast<std::int64_t>(i + 1));
}

TEST(StrokeGraph, JunctionsCountStrokeEnds) {
  const struct {
    const char* name;
    std::vector<Stroke> traced;
    std::vector<std::vector<std::int64_t>> junction_ranks;  // per junction, in node order
    std::vector<std::int64_t> junction_nodes;
  } cases[] = {
      {"a lone loop is no junction", {edge(4, 4, 1.0)}, {}, {}},
      {"two ends meet, the wider is the ceiling", {edge(0, 1, 1.0), edge(1, 2, 3.0)}, {{1, 2}}, {1}},
      {"equal widths: the first traced is the ceiling", {edge(0, 1, 2.0), edge(2, 1, 2.0)}, {{1, 2}}, {1}},
      {"parallel strokes count each", {edge(5, 6, 1.0), edge(5, 6, 2.0)}, {{1, 2}, {1, 2}}, {5, 6}},
      {"a loop at a shared node counts once", {edge(3, 3, 1.0), edge(3, 8, 2.0)}, {{1, 2}}, {3}},
  };
  for (const auto& c : cases) {
    // Ranking reorders in place, so each case works on a copy of its const table row.
    std::vector<Stroke> strokes = c.traced;
    rank_strokes(strokes);
    const std::vector<JunctionEntry> junctions = find_junctions(strokes, {{1, {2.5, -1.0}}});
    ASSERT_EQ(junctions.size(), c.junction_ranks.size()) << c.name;
    for (std::size_t j = 0; j < junctions.size(); ++j) {
      EXPECT_EQ(junctions[j].node, c.junction_nodes[j]) << c.name;
      EXPECT_EQ(junctions[j].stroke_ranks, c.junction_ranks[j]) << c.name;
      EXPECT_EQ(junctions[j].ceiling_rank, 1) << c.name;
      EXPECT_DOUBLE_EQ(junctions[j].ceiling_height_mm, strokes[0].height()) << c.name;
    }
  }
  // A triangle with widths 1, 3, 2 gets ranks 3, 1, 2, so the edges enter as 1-2, 2-0, 0-1. Node 1
  // sees ranks 1 and 3 under a ceiling of height 1.5, half of width 3. Node 0 sees ranks 2 and 3,
  // so its ceiling is not the widest stroke overall.
  std::vector<Stroke> strokes{edge(0, 1, 1.0), edge(1, 2, 3.0), edge(2, 0, 2.0)};
  rank_strokes(strokes);
  const std::vector<JunctionEntry> junctions = find_junctions(strokes, {{1, {2.5, -1.0}}});
  ASSERT_EQ(junctions.size(), 3u);
  // Nodes enter in the order of the ranked edges' ends: 1, 2, then 0.
  EXPECT_EQ(junctions[0].to_json().dump(),
            R"({"node":1,"xy":[2.5,-1.0],"stroke_ranks":[1,3],"ceiling_rank":1,"ceiling_height_mm":1.5})");
  EXPECT_EQ(junctions[1].to_json()["xy"].dump(), "[null,null]");
  EXPECT_EQ(junctions[2].node, 0);
  EXPECT_EQ(junctions[2].ceiling_rank, 2);
}

TEST(StrokeGraph, NegativeVolumeIsWrittenOutward) {
  const Mesh cube = poly_solid(Polygon::box(0, 0, 1, 1), 0.0, 1.0).to_mesh();
  EXPECT_GT(signed_volume(outward(inverted(cube))), 0.0);
  // A mesh that already faces outward must come back unchanged, not merely with the same volume.
  EXPECT_EQ(outward(cube), cube);
}

TEST(StrokeGraph, DriverTracesRegionsOnAfterEachOtherAndFusesTheRoofs) {
  // A bar and a ring: the ring traces one closed stroke, a loop at a node of its own.
  const DevTree tree("stroke_graph", plate_sample({Polygon::box(-20, -2, -8, 2), samples::ring_polygon(15, 0, 6, 4)}));
  std::ostringstream printed;
  const StrokeGraphSummary summary = stroke_graph::main(tree.settings(), printed);

  const auto report = nlohmann::ordered_json::parse(read_file(tree.settings().OUT_JSON));
  EXPECT_EQ(report["component_count"], 2);
  EXPECT_EQ(report["rule"], JUNCTION_RULE);
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> node_range;  // per component
  bool ring_seen = false;
  for (const auto& s : report["strokes"]) {
    const std::int64_t c = s["component"];
    // The range starts inverted, so the first node id seen replaces both limits.
    auto& r = node_range.try_emplace(c, INT64_MAX, INT64_MIN).first->second;
    for (const std::int64_t n : {s["start_node"].get<std::int64_t>(), s["end_node"].get<std::int64_t>()}) {
      r.first = std::min(r.first, n);
      r.second = std::max(r.second, n);
    }
    if (s["closed"] == true) {
      ring_seen = true;
      EXPECT_EQ(s["start_node"], s["end_node"]);
      // Only the ring's own loop touches its node, which gives one rank there and so no junction.
      for (const auto& j : report["junctions"]) EXPECT_NE(j["node"], s["start_node"]);
    }
  }
  ASSERT_EQ(node_range.size(), 2u);
  EXPECT_EQ(node_range[0].first, 0);
  // The second region's smallest id lies above the first one's largest, which shows that next_node
  // was carried over between the traces.
  EXPECT_GT(node_range[1].first, node_range[0].second);
  EXPECT_TRUE(ring_seen);

  const std::string csv = read_file(tree.settings().OUT_CSV);
  EXPECT_EQ(csv.rfind("rank,component,start_node,end_node,closed,length_mm,width_mm,ridge_height_above_base_mm\r\n", 0), 0u);
  EXPECT_NE(csv.find(",True,"), std::string::npos);
  EXPECT_NE(csv.find(",False,"), std::string::npos);
  // Equal counts of both characters fit CR LF row ends and would expose a bare line feed.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), std::count(csv.begin(), csv.end(), '\r'));

  EXPECT_TRUE(summary.watertight);
  EXPECT_EQ(summary.boundary_edges, 0);
  EXPECT_EQ(summary.nonmanifold_edges, 0);
  const Mesh written = load_stl(tree.settings().OUT_STL.string(), false);
  EXPECT_EQ(static_cast<std::int64_t>(written.faces.size()), summary.faces);
  EXPECT_NE(printed.str().find("\"nonmanifold_edges\": 0"), std::string::npos);
}

TEST(StrokeGraph, NoSolidStopsTheRunAfterReportAndTable) {
  // A crumb smaller than the raster's pixels traces no stroke at all.
  const DevTree tree("stroke_graph_none", plate_sample({Polygon::box(0, 0, 0.03, 0.03)}));
  std::ostringstream printed;
  try {
    stroke_graph::main(tree.settings(), printed);
    // FAIL records the failure and returns from the test, so the handler below sees only what main
    // itself throws.
    FAIL() << "the run went on without a stroke solid";
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), NO_STROKE_SOLIDS);
  }
  EXPECT_TRUE(std::filesystem::exists(tree.settings().OUT_JSON));
  EXPECT_TRUE(std::filesystem::exists(tree.settings().OUT_CSV));
  // DevTree empties its folder before each test, so a file found here could not be left from an
  // earlier run.
  EXPECT_FALSE(std::filesystem::exists(tree.settings().OUT_STL));
}

}  // namespace
}  // namespace wexbay::diagnostics
