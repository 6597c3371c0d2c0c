#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/strokes/flat_ends.hpp"
#include "engine/strokes/straighten.hpp"
#include "engine/strokes/stroke_graph.hpp"
#include "engine/strokes/stroke_roofs.hpp"

namespace wexbay {
namespace {

// The stroke method in the order the drivers run it, on a T of 1 mm strokes with square ends:
// trace, straighten, resolve flat ends, sweep a roof per kept stroke and cap it.
TEST(StrokePipelineTest, SquareEndsOfATAreCapped) {
  BufferOptions pen;
  pen.cap_style = CapStyle::Flat;
  pen.join_style = JoinStyle::Mitre;
  const Polygon t = Polygon::unary_union({Polygon::line_string({{0, 9.5}, {6, 9.5}}).buffer(0.5, pen),
                                          Polygon::line_string({{3, 9.5}, {3, 0}}).buffer(0.5, pen)});
  TracedComponent traced = trace_component(t, 0, 0);
  const auto refits = straighten_small(traced.strokes, discover(t).candidates, t);
  EXPECT_EQ(refits.size(), 3u);  // stem and both arms follow their line candidates
  const FlatEnds ends = resolve_flat_ends(traced.strokes, t);

  ASSERT_EQ(ends.reports.size(), 3u);
  std::vector<Point2> terminals;
  for (const FlatEndReport& r : ends.reports) {
    terminals.push_back(r.cap.terminal);
    EXPECT_EQ(r.extension_method, "boundary_midpoint_extension");
    EXPECT_LT(r.outline_match_error_mm, 0.12);
  }
  std::sort(terminals.begin(), terminals.end());
  EXPECT_EQ(terminals, (std::vector<Point2>{{0.0, 9.5}, {3.0, 0.0}, {6.0, 9.5}}));

  ASSERT_EQ(ends.entries.size(), 3u);  // the six corner branches are gone
  for (const KeptStroke& e : ends.entries) {
    ASSERT_EQ(e.caps.size(), 1u);
    const auto mesh = sweep_mesh(*e.stroke, BASE);
    ASSERT_TRUE(mesh.has_value());
    EXPECT_TRUE(is_watertight(*mesh));
    const Solid roof = as_manifold(*mesh);
    ASSERT_FALSE(roof.is_empty());
    const Solid capped = cap_solid(roof, e.caps, BASE);
    EXPECT_LT(capped.volume(), roof.volume());
    // Within 0.01 mm of the edge line the roof stands at most 0.01 mm above the base.
    const FlatEndCap& cap = e.caps[0];
    const double at = cap.inward[0] * cap.terminal[0] + cap.inward[1] * cap.terminal[1];
    const Solid near_edge = capped.trim_by_plane({-cap.inward[0], -cap.inward[1], 0.0}, -(at + 0.01));
    EXPECT_LT(near_edge.bounding_box()[1][2], BASE + 0.0101);
  }
}

}  // namespace
}  // namespace wexbay
