/*
 * Checks the step from canonical width units to world millimetres with frames whose results can be
 * worked out by hand, and the float32 fallback with a roof built to collapse when rounded. The
 * reference test sends three models and one site through record_fixed_height_reference and reads
 * them back from the stats. The fallback test reuses one RoofStats, so its steps depend on their
 * order: the surviving roof must come first, while the old report is still there.
 */
#include "engine/roof_kernel/fixed_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/roof_kernel/float32_survival.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

using Json = nlohmann::ordered_json;

TEST(FixedReference, GraphPrecisionFollowsTheWorldSizeAndTheWidth) {
  struct Case {
    const char* name;
    Polygon world;
    double unit;
    double precision;
  };
  // The largest bound sets the spacing: 2^-14 at 1000 and 2^-20 at 10. The second case would give
  // about 1.9e-06 and is lifted to the floor of 1e-05; the third, with its narrow stroke, gives
  // about 3.8e-05 and stays above it.
  const Case cases[] = {
      {"bounds reaching 1000 mm, width 2 mm", Polygon::box(990, 0, 1000, 5), 2.0, std::ldexp(1.0, -13)},
      {"bounds within 10 mm, width 2 mm", Polygon::box(-10, -10, 10, 10), 2.0, 1e-05},
      {"bounds within 10 mm, width 0.1 mm", Polygon::box(-10, -10, 10, 10), 0.1, 4.0 * std::ldexp(1.0, -20) / 0.1},
  };
  for (const Case& c : cases) EXPECT_EQ(graph_precision(c.world, c.unit), c.precision) << c.name;
}

// Gathers keys at every depth, so that one hidden inside nested objects or arrays is found too.
void collect_keys(const Json& j, std::vector<std::string>& out) {
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      out.push_back(key);
      collect_keys(value, out);
    }
  } else if (j.is_array()) {
    for (const Json& v : j) collect_keys(v, out);
  }
}

TEST(FixedReference, WorldReferenceOfModelsAndSites) {
  // This frame maps (x, y) to (10 - 2y, 20 + 2x). The line's start (1, 0) goes to (10, 22), the
  // arc's centre (0, 1) to (8, 20) and its reference point (2, 1) to (8, 24).
  CoordinateFrame frame;
  frame.unit = 2.0;
  frame.rotation_degrees = 90.0;
  frame.origin = {10.0, 20.0};
  StrokeModel line = StrokeModel::line({1.0, 0.0}, {3.0, 0.0}, {1.0, 0.0}, 0.5, 0.01);
  line.graph_precision = 1e-05;
  StrokeModel arc = StrokeModel::circle({0.0, 1.0}, 2.0, 0.5, 0.0);
  arc.spans = std::vector<AngleSpan>{{0.0, 1.0}};
  arc.reference_points = std::vector<Point2>{{2.0, 1.0}};
  arc.reference_angles = std::vector<double>{0.0};
  arc.graph_precision = 1e-05;
  StrokeModel ring = StrokeModel::circle({0.0, 0.0}, 1.0, 0.5, 0.0);
  ring.spans = std::vector<AngleSpan>{};

  ContinuityReport report;
  report.set("moved_events", std::int64_t{2});
  JunctionSite at_start;
  at_start.model = 0;
  at_start.point = {1.0, 0.0};
  // A wrong value on purpose: the check below finds 0 only if the parameter is measured again.
  at_start.parameter = 99.0;
  at_start.span = 0.25;
  at_start.reference_tolerance = 0.01;
  report.set_sites({at_start});

  RoofStats stats;
  record_fixed_height_reference(stats, report, {line, arc, ring}, frame, 3.0, 1.5);
  EXPECT_EQ(stats.method, RoofMethod::FixedHeightBoundaryRoof);
  EXPECT_EQ(stats.fixed_peak_height, 1.5);
  ASSERT_TRUE(stats.junction_continuity.has_value());
  EXPECT_FALSE(stats.junction_continuity->contains("_sites"));
  EXPECT_TRUE(stats.junction_continuity->contains("moved_events"));

  ASSERT_TRUE(stats.continuity_reference.has_value());
  const ContinuityReference& ref = *stats.continuity_reference;
  EXPECT_EQ(ref.peak_z, 4.5);
  const double quarter = 3.141592653589793 / 2.0;
  EXPECT_NEAR(ref.models[0].start[0], 10.0, 1e-12);
  EXPECT_NEAR(ref.models[0].start[1], 22.0, 1e-12);
  EXPECT_NEAR(ref.models[0].direction[1], 1.0, 1e-12);
  // Doubling a floating-point number is exact, so scaled lengths can be compared without a
  // tolerance, unlike the turned coordinates.
  EXPECT_EQ(ref.models[0].half_width, 1.0);
  EXPECT_EQ(ref.models[0].fit_error, 0.02);
  EXPECT_NEAR(ref.models[1].center[0], 8.0, 1e-12);
  EXPECT_EQ(ref.models[1].radius, 4.0);
  EXPECT_NEAR((*ref.models[1].spans)[0][1], 1.0 + quarter, 1e-12);
  EXPECT_NEAR((*ref.models[1].reference_angles)[0], quarter, 1e-12);
  EXPECT_NEAR((*ref.models[1].reference_points)[0][1], 24.0, 1e-12);
  EXPECT_TRUE(ref.models[2].spans->empty());  // empty spans stay empty
  ASSERT_EQ(ref.sites.size(), 1u);
  EXPECT_NEAR(ref.sites[0].parameter, 0.0, 1e-12);  // at the line's world start
  EXPECT_EQ(ref.sites[0].span, 0.5);
  EXPECT_EQ(ref.sites[0].reference_tolerance, 0.02);

  std::vector<std::string> keys;
  collect_keys(ref.to_json(), keys);
  // No key of the stored reference may start with an underscore, at whatever depth.
  for (const std::string& k : keys) EXPECT_NE(k.rfind('_', 0), 0u) << k;
}

TEST(FixedReference, SiteOnAMissingModelIsRefused) {
  ContinuityReport report;
  JunctionSite site;
  site.model = 3;
  report.set_sites({site});
  RoofStats stats;
  // The model list is empty, so no index could be valid here.
  EXPECT_THROW(record_fixed_height_reference(stats, report, {}, CoordinateFrame{}, 0.0, 1.0), IndexError);
}

// Two tetrahedra a hair apart along x: rounding makes their shared vertical edge overused.
Solid fragile_roof(double base_z) {
  Mesh m;
  // Near 100 neighbouring float32 values lie about 7.6e-06 apart, so a gap of 1e-09 vanishes. Both
  // vertical edges then coincide and four faces meet on one edge, where a closed surface has two.
  const double x0 = 100.5, x1 = x0 + 1e-9;
  m.vertices = {{x0, 50, base_z + 0.2}, {x0, 50, base_z + 0.5}, {x0 - 1, 49, base_z}, {x0 - 1, 51, base_z},
                {x1, 50, base_z + 0.2}, {x1, 50, base_z + 0.5}, {x1 + 1, 49, base_z}, {x1 + 1, 51, base_z}};
  m.faces = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}, {4, 6, 5}, {4, 5, 7}, {4, 7, 6}, {5, 6, 7}};
  return Solid::from_mesh(fix_normals(m, true));
}

TEST(FixedReference, Float32FallbackKeepsTheReferenceAndDefersTheCorrection) {
  CoordinateFrame frame;
  frame.unit = 2.0;
  frame.origin = {100.0, 50.0};
  const double base_z = 3.0, fixed = 0.6;
  const Polygon clean = Polygon::box(-2, -1, 2, 1);
  RoofStats stats;
  stats.continuity_reference = ContinuityReference{{}, {}, base_z + fixed};
  stats.junction_continuity = ContinuityReport{};
  stats.junction_continuity->set("moved_events", std::int64_t{1});
  const std::string reference_before = stats.continuity_reference->to_json().dump();

  // A roof that survives is kept, report untouched.
  const Solid sound = to_world(poly_solid(clean, BASE - 0.05, BASE + 0.3), frame, base_z);
  // The first roof must come back unchanged and leave the old entry in place, which the
  // replacement below relies on.
  EXPECT_EQ(float32_fallback(sound, clean, frame, base_z, fixed, true, stats).to_mesh(), sound.to_mesh());
  EXPECT_TRUE(stats.junction_continuity->contains("moved_events"));

  const Solid fragile = fragile_roof(base_z);
  // Makes sure the sample really fails the rounding test; otherwise the checks that follow would
  // say nothing about the fallback.
  ASSERT_FALSE(roof_survives_float32(fragile, base_z));
  const Solid out = float32_fallback(fragile, clean, frame, base_z, fixed, true, stats);
  EXPECT_NEAR(out.bounding_box()[1][2], base_z + fixed, 1e-9);
  // The plain roof's foot lies 0.05 width units below BASE, which is 0.1 mm at unit 2. In x, its
  // left side goes from -2 to 100 - 4 = 96.
  EXPECT_NEAR(out.bounding_box()[0][2], base_z - 0.1, 1e-9);
  EXPECT_NEAR(out.bounding_box()[0][0], 96.0, 1e-9);
  const ContinuityReport& jc = *stats.junction_continuity;
  EXPECT_FALSE(jc.contains("moved_events"));
  EXPECT_TRUE(jc.contains("sites"));
  ASSERT_TRUE(jc.contains("correction_deferred"));
  EXPECT_EQ(std::get<std::string>(*jc.find("correction_deferred")), FLOAT32_CORRECTION_DEFERRED);
  // The reason is set after the check is merged in, so it must be the last key.
  EXPECT_EQ(jc.keys().back(), "correction_deferred");
  // The fallback replaces the report but must leave the record of where the ridges should run as
  // it was.
  EXPECT_EQ(stats.continuity_reference->to_json().dump(), reference_before);

  // Without a reference nothing is tested.
  RoofStats bare;
  EXPECT_EQ(float32_fallback(fragile, clean, frame, base_z, fixed, true, bare).to_mesh(), fragile.to_mesh());
}

}  // namespace
}  // namespace wexbay
