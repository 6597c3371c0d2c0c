#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "engine/conversion_run/conversion_test_fixtures.hpp"
#include "engine/conversion_run/entry.hpp"

namespace wexbay::conversion_run {
namespace {

Polygon disc(double r) {
  constexpr int N = 128;
  Contour ring;
  for (int i = 0; i < N; ++i) {
    const double t = 2.0 * std::numbers::pi * i / N;
    ring.push_back({r * std::cos(t), r * std::sin(t)});
  }
  return Polygon::from_rings(ring);
}

ConvertOptions filament() {
  ConvertOptions o;
  o.fdm_layer_height = 0.2;
  o.fdm_line_width = 0.4;
  return o;
}

ConvertOptions on_pedestal() {
  ConvertOptions o;
  o.pedestal = 0.3;
  return o;
}

// Wide features on thin bases: the feet of their roofs reach further below the floor than the
// base is thick, also when they stand on filament walls or a pedestal. The result keeps the
// source's bottom, and below the floor it is the base alone.
TEST(ThinBase, WideFeaturesOnThinBasesKeepTheBottom) {
  const struct {
    const char* name;
    Polygon base;
    double thickness;
    Polygon feature;
    ConvertOptions options;
  } cases[] = {
      {"plate", Polygon::box(0, 0, 60, 60), 0.8, Polygon::box(10, 10, 50, 50), {}},
      {"coin", disc(30.0), 0.6, disc(25.0), {}},
      {"plate with filament walls", Polygon::box(0, 0, 60, 60), 0.8, Polygon::box(10, 10, 50, 50), filament()},
      {"coin on a pedestal", disc(30.0), 0.6, disc(25.0), on_pedestal()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Solid base = poly_solid(c.base, 0.0, c.thickness);
    const Mesh source = fixtures::united({base, poly_solid(c.feature, c.thickness, c.thickness + 1.0)});
    const std::string in = fixtures::written(source, std::string("thin_") + c.name + ".stl");
    const std::string out = testing::TempDir() + "thin_" + c.name + ".out.stl";
    testing::internal::CaptureStdout();
    main(in, out, c.options);
    testing::internal::GetCapturedStdout();

    const Solid result = Solid::from_mesh(load_stl(out));
    EXPECT_NEAR(result.bounding_box()[0][2], 0.0, 1e-6);
    const Solid below = result.trim_by_plane({0.0, 0.0, -1.0}, -c.thickness);
    EXPECT_NEAR(below.volume(), base.volume(), 1e-5 * base.volume());
    // The feature was chamfered: it lost volume above the floor and gained none below.
    EXPECT_LT(result.volume(), Solid::from_mesh(source).volume());
  }
}

}  // namespace
}  // namespace wexbay::conversion_run
