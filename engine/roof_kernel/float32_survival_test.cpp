#include "engine/roof_kernel/float32_survival.hpp"

#include <gtest/gtest.h>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

// Two tetrahedra on z = 0 on either side of the plane x = x0, each with a vertical edge from
// height z0 to z1 near that plane; the second one's edge stands `gap` further along x. Rounding
// that closes the gap makes the edge shared by four faces.
Solid twin_tetrahedra(double x0, double gap, double z0, double z1) {
  Mesh m;
  const double x1 = x0 + gap;
  m.vertices = {{x0, 0, z0}, {x0, 0, z1}, {x0 - 1, -1, 0}, {x0 - 1, 1, 0},
                {x1, 0, z0}, {x1, 0, z1}, {x1 + 1, -1, 0}, {x1 + 1, 1, 0}};
  m.faces = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2},
             {4, 6, 5}, {4, 5, 7}, {4, 7, 6}, {5, 6, 7}};
  Mesh fixed = fix_normals(m, true);
  return Solid::from_mesh(fixed);
}

TEST(Float32Survival, ClosedRoofSurvives) {
  const Solid box = Solid::hull({{0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {0, 2, 0}, {1.5, 1, 1.25}});
  EXPECT_TRUE(roof_survives_float32(box, 0.0));
}

TEST(Float32Survival, DefectsAboveTheBasePlaneFail) {
  struct Case {
    const char* name;
    double x0, gap, z0, z1;
    bool survives;
  };
  const Case cases[] = {
      // A gap below every rounding: both variants share the edge.
      {"edge on the base plane", 0.5, 1e-9, 0.0, 1e-05, true},
      {"edge rising above the tolerance", 0.5, 1e-9, 0.0, 2e-05, false},
      {"overused edge well above the base", 0.5, 1e-9, 0.5, 1.0, false},
      // Five decimals merge the two edges; float32 alone keeps them apart.
      {"first variant fails, second survives", 0.5, 3e-06, 0.5, 1.0, true},
      {"apart in both variants", 0.5, 1e-3, 0.5, 1.0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roof_survives_float32(twin_tetrahedra(c.x0, c.gap, c.z0, c.z1), 0.0), c.survives) << c.name;
  }
}

TEST(Float32Survival, BaseHeightIsTheCallersPlane) {
  // The same overused edge, judged against a base plane raised to its top.
  EXPECT_TRUE(roof_survives_float32(twin_tetrahedra(0.5, 1e-9, 0.5, 1.0), 1.0));
}

}  // namespace
}  // namespace wexbay
