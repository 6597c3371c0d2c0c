// The natural skeleton roof of every capital and digit of a simple stroke font at 5 mm and 1 mm:
// each roofs from the project's own skeleton builder as a closed solid standing on its slab.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/fixed_roofs/native_roof.hpp"
#include "engine/fixed_roofs/stroke_font_fixture.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/straight_skeleton.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

class NaturalSkeletonCorpus : public ::testing::TestWithParam<double> {};

TEST_P(NaturalSkeletonCorpus, StrokeFontCapitalsAndDigits) {
  const double height = GetParam();
  const std::int64_t fallbacks = straight_skeleton_fallbacks();
  {
    int roofed = 0, completed = 0, total = 0;
    std::string failed;
    for (const auto& [name, glyph] : stroke_font::glyphs(height)) {
      SCOPED_TRACE(name + " at " + std::to_string(height));
      ++total;
      ASSERT_EQ(glyph.geom_type(), "Polygon");
      Solid roof;
      try {
        roof = natural_skeleton(glyph);
        ++roofed;
      } catch (const GeometryError& first) {
        try {
          // The kernel's second try: the stronger repairs.
          roof = natural_skeleton(glyph, true);
          ++completed;
        } catch (const GeometryError& e) {
          failed += " " + name + " (" + e.what() + ")";
          ADD_FAILURE() << e.what();
          continue;
        }
      }
      const Mesh m = roof.to_mesh();
      const EdgeTests tests = edge_tests(m);
      EXPECT_TRUE(tests.watertight && tests.winding_consistent);
      EXPECT_NEAR(mesh_bounds(m)[0][2], BASE - 0.05, 1e-12);
      EXPECT_NEAR(roof.slice(BASE - 0.025).area(), glyph.area(), 1e-7 * glyph.area());
    }
    EXPECT_EQ(straight_skeleton_fallbacks(), fallbacks) << "skeletons left to CGAL's builder";
    std::cout << height << " mm: " << roofed << " of " << total << " roofed, " << completed
              << " more with complete faces;" << (failed.empty() ? " none failed" : failed) << '\n';
  }
}

INSTANTIATE_TEST_SUITE_P(LetterHeights, NaturalSkeletonCorpus, ::testing::Values(5.0, 1.0));

}  // namespace
}  // namespace wexbay
