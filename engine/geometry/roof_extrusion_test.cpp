/*
 * Checks that malformed rings are refused with the exact message, and that a square outline with a
 * square hole gives a closed, outward-wound roof. The first test walks a table of bad inputs; the
 * second inspects one mesh.
 */
#include "engine/geometry/roof_extrusion.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay {
namespace {

const Ring2 OUTER{{0, 0}, {8, 0}, {8, 8}, {0, 8}};
const Ring2 HOLE_CW{{3, 3}, {3, 5}, {5, 5}, {5, 3}};

TEST(RoofExtrusion, RefusesRingsTheWrongWayRoundWithAValueError) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Ring2 outer;
    std::vector<Ring2> holes;
    std::string error;
  };
  const std::vector<Case> cases{
      {{{0, 0}, {0, 8}, {8, 8}, {8, 0}}, {}, "The outer ring must run counter-clockwise"},
      {OUTER, {{{3, 3}, {5, 3}, {5, 5}, {3, 5}}}, "Every hole must run clockwise"},
      {{{0, 0}, {8, 0}}, {}, "Every ring of the roof outline needs at least 3 points"},
      {{{0, 0}, {8, 0}, {nan, 8}}, {}, "The roof outline has a coordinate that is not finite"},
  };
  for (const Case& c : cases) {
    try {
      extrude_roof(c.outer, c.holes);
      // Reached only when nothing was thrown; without it an accepted bad ring would pass
      // unnoticed.
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(RoofExtrusion, BandRoofIsClosedAndKeepsTheOutlinePoints) {
  const RoofExtrusion r = extrude_roof(OUTER, {HOLE_CW});
  EXPECT_TRUE(is_watertight(r.mesh));
  EXPECT_TRUE(is_winding_consistent(r.mesh));
  EXPECT_GT(signed_volume(r.mesh), 0.0);
  EXPECT_EQ(r.mesh.vertices[0], (Vec3{0, 0, 0}));
  // Eight eaves (four outer, four around the hole), four ridge edges, and four creases each from
  // the outer and the hole corners make 20.
  EXPECT_EQ(r.crease_lines, 20u);
}

}  // namespace
}  // namespace wexbay
