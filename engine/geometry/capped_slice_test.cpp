#include "engine/geometry/capped_slice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {
namespace {

Mesh frame_mesh() {
  // A 4 x 4 frame around a 2 x 2 hole, 3 tall, stood on a tilted corner so faces cross the cut.
  const Polygon ring = Polygon::box(0, 0, 4, 4).difference(Polygon::box(1, 1, 3, 3));
  return Solid::extrude(Region::from_polygon(ring), 3.0).rotate({5.0, 3.0, 0.0}).to_mesh();
}

TEST(CappedSlice, ClosesTheCutWithoutNewVertices) {
  const Mesh mesh = frame_mesh();
  const auto bounds = mesh_bounds(mesh);
  const double cut = (bounds[0][2] + bounds[1][2]) / 2.0;
  const Mesh lower = capped_slice_below(mesh, cut);
  ASSERT_FALSE(lower.empty());
  EXPECT_TRUE(is_watertight(lower));
  EXPECT_TRUE(is_winding_consistent(lower));
  EXPECT_GT(signed_volume(lower), 0.0);
  EXPECT_LE(mesh_bounds(lower)[1][2], cut);
  // The cap is made of the cut's own points, so the lower part matches the exact trim.
  const double exact = Solid::from_mesh(mesh).trim_by_plane({0, 0, -1}, -cut).volume();
  EXPECT_NEAR(signed_volume(lower), exact, 1e-9 * exact);
  EXPECT_EQ(Solid::from_mesh(lower).decompose().size(), 1u);
}

TEST(CappedSlice, CutThroughAFlatFaceAndBelowEverything) {
  const Mesh box = Solid::extrude(Region::from_polygon(Polygon::box(0, 0, 2, 2)), 1.0).to_mesh();
  // At the top face the whole box stays, capped by a new top.
  const Mesh whole = capped_slice_below(box, 1.0);
  EXPECT_TRUE(is_watertight(whole));
  EXPECT_NEAR(signed_volume(whole), 4.0, 1e-12);
  EXPECT_TRUE(capped_slice_below(box, -1.0).empty());
  EXPECT_THROW(capped_slice_below(box, std::numeric_limits<double>::quiet_NaN()), GeometryError);
  // An open lower part stays open: the caller judges it.
  Mesh open = box;
  std::erase_if(open.faces, [&](const Face& f) { return open.vertices[f[0]][0] == 0 && open.vertices[f[1]][0] == 0 &&
                                                        open.vertices[f[2]][0] == 0; });
  EXPECT_FALSE(is_watertight(capped_slice_below(open, 0.5)));
}

}  // namespace
}  // namespace wexbay
