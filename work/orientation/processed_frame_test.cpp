/*
 * Checks how a face normal becomes a rotation onto +Z and how that rotation is applied to points
 * and whole meshes. The tests first pin the rotation and its method name, then the snapping of
 * near-axis normals, then the point maps in both directions, and last the processed mesh with its
 * pivot and conditioning. Small matrix helpers recompute the results independently of the code
 * under test. Axis cases are compared exactly, since their entries are 0 or ±1; general turns get
 * a rounding allowance.
 */
#include "work/orientation/processed_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"
#include "work/orientation/orientation_test_fixtures.hpp"
#include "work/orientation/tolerances.hpp"

namespace wexbay::orientation {
namespace {

using fixtures::box;
using fixtures::slab_with_letters;

// Each output component is the dot product of one matrix row with v, so the row order decides
// which source direction ends up as processed z.
Vec3 times(const Matrix3& r, const Vec3& v) {
  Vec3 out{};
  for (int i = 0; i < 3; ++i) out[i] = r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2];
  return out;
}

// Expands along the first row. A result of +1 rules out a reflection, which would turn the mesh
// inside out even though the normal still landed on +Z.
double determinant(const Matrix3& r) {
  return r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) - r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
         r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
}

// Compares component by component; a `within` of 0.0 demands equal values.
void expect_near(const Vec3& a, const Vec3& b, double within = 1e-12) {
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(a[d], b[d], within) << "axis " << d;
}

TEST(Alignment, AxisNormalsTakeTheFixedTurns) {
  struct Case {
    Vec3 normal;
    Matrix3 rotation;
    const char* method;
  };
  // The length of the normal must not matter, hence {0, 0, 5}, and a tilt of 1e-7 still counts as
  // the axis itself.
  const Case cases[] = {
      {{0, 0, 1}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, "identity"},
      {{0, 0, 5}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, "identity"},
      {{1e-7, 0, 1}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, "identity"},
      {{0, 0, -1}, {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}, "axis_permutation"},
      {{1, 0, 0}, {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}}, "axis_permutation"},
      {{-1, 0, 0}, {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}}, "axis_permutation"},
      {{0, 1, 0}, {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}, "axis_permutation"},
      {{0, -1, 0}, {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}}, "axis_permutation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.normal));
    const Alignment a = alignment(c.normal);
    EXPECT_EQ(a.rotation, c.rotation);
    EXPECT_EQ(a.method, c.method);
    EXPECT_EQ(determinant(a.rotation), 1.0);
    // The snapped normal is used because the fixed turn is exact only for the axis: the identity
    // would leave the 1e-7 of the third case in x.
    EXPECT_EQ(times(a.rotation, axis_snapped(c.normal)), Z);
  }
}

TEST(Alignment, OtherNormalsTurnByRodrigues) {
  // The first normal tilts by 2e-6, just too far to be snapped; the others cover downward,
  // horizontal and oblique directions.
  for (const Vec3& n : {Vec3{2e-6, 0, 1}, Vec3{0.6, 0, -0.8}, Vec3{1, 1, 0}, Vec3{-0.3, 0.5, 0.2},
                        Vec3{0.1, -0.2, -3}}) {
    SCOPED_TRACE(testing::PrintToString(n));
    const Alignment a = alignment(n);
    EXPECT_EQ(a.method, "rotation");
    EXPECT_NEAR(determinant(a.rotation), 1.0, 1e-14);
    // These normals are not of length one, so they are normalised before being compared with Z.
    expect_near(times(a.rotation, unit(n)), Z, 1e-14);
  }
  // A horizontal normal takes no pre-flip: the quarter turn carries +Z onto -n.
  const Alignment flat = alignment({1, 1, 0});
  // Checking only that n reaches +Z could not tell this turn from one with a flip before it; where
  // +Z itself goes settles it.
  expect_near(times(flat.rotation, {0, 0, 1}), unit({-1, -1, 0}), 1e-14);
}

TEST(AxisSnapped, SnapsOnlyWithinAxisSnapAndIsIdempotent) {
  // The result is the exact axis vector at length one, so `==` is meant here.
  EXPECT_EQ(axis_snapped({1e-7, 0, 1}), (Vec3{0, 0, 1}));
  EXPECT_EQ(axis_snapped({0, -3, 1e-7}), (Vec3{0, -1, 0}));
  const Vec3 off = axis_snapped({2e-6, 0, 1});
  EXPECT_NE(off, (Vec3{0, 0, 1}));
  for (const Vec3& n : {Vec3{2e-6, 0, 1}, Vec3{0.6, 0, -0.8}, Vec3{1, 1, 1}, Vec3{0, 0, -2}}) {
    // Snapping twice may normalise twice, which can shift the last bit of a general direction;
    // hence 1e-15 and not equality.
    expect_near(axis_snapped(axis_snapped(n)), axis_snapped(n), 1e-15);
  }
}

TEST(Alignment, RefusesNormalsWithoutADirection) {
  const Mesh m = box({0, 0, 0}, {1, 1, 1});
  // Besides zero, NaN and infinity, the list holds lengths whose squares leave the range of a
  // double: 1e-200 squared underflows to 0 and 1e200 squared overflows to infinity.
  for (const Vec3& n : {Vec3{0, 0, 0}, Vec3{std::nan(""), 0, 1}, Vec3{INFINITY, 0, 0}, Vec3{1e-200, 0, 0},
                        Vec3{1e200, 1e200, 0}}) {
    EXPECT_THROW(axis_snapped(n), UserError);
    EXPECT_THROW(alignment(n), UserError);
    EXPECT_THROW(processed_frame(m, n, 1e-4), UserError);
  }
}

TEST(Maps, IntoTheFrameAndBack) {
  const Alignment x = alignment({1, 0, 0});
  // The rows for +X are (0,0,-1), (0,1,0) and (1,0,0), so (1,2,3) becomes (-3,2,1): the old x is
  // the new z.
  EXPECT_EQ(map_to_processed({{1, 2, 3}}, x.rotation, {0, 0, 0}), (std::vector<Vec3>{{-3, 2, 1}}));
  EXPECT_EQ(processed_z({1, 2, 3}, x.rotation, {0, 0, 0}), 1.0);
  // Only the processed x and y are kept: (0,0,1) turns to (-1,0,0) and gives {-1, 0}.
  EXPECT_EQ(to_processed({{1, 2, 3}, {0, 0, 1}}, x.rotation, {0, 0, 0}),
            (std::vector<std::array<double, 2>>{{-3, 2}, {-1, 0}}));
  EXPECT_TRUE(to_processed({}, x.rotation, {0, 0, 0}).empty());

  const Alignment r = alignment({0.3, -0.4, 0.7});
  const Vec3 pivot = {100, -20, 7};
  const std::vector<Vec3> points = {{1, 2, 3}, {-50, 400, 0.25}, pivot};
  const std::vector<Vec3> in = map_to_processed(points, r.rotation, pivot);
  // The pivot is the fixed point of the map, so it must come back without any rounding.
  expect_near(in[2], pivot, 0.0);
  const std::vector<Vec3> back = map_to_source(in, r.rotation, pivot);
  for (std::size_t i = 0; i < points.size(); ++i) expect_near(back[i], points[i], 1e-12);
  EXPECT_THROW(map_to_processed({{1, std::nan(""), 3}}, r.rotation, pivot), UserError);
}

TEST(ProcessedFrame, TurnsPivotsAndConditionsAsTheMethodSays) {
  const Mesh m = slab_with_letters();
  const double snap = tolerances(m).second;

  const ProcessedModel up = processed_frame(m, {0, 0, 5}, snap);
  EXPECT_EQ(up.method, "identity");
  EXPECT_EQ(up.pivot, (Vec3{0, 0, 0}));
  EXPECT_EQ(up.mesh, m);
  // At the mesh's own snap limit the flat face needs no conditioning, so an upright model passes
  // through unchanged.
  EXPECT_FALSE(up.conditioning);
  // The same face on a noisy plane is conditioned.
  const ProcessedModel noisy = processed_frame(m, {0, 0, 1}, 2 * snap);
  // Doubling the snap limit is what brings conditioning in, even though no turn is needed.
  EXPECT_EQ(noisy.method, "identity");
  ASSERT_TRUE(noisy.conditioning);
  EXPECT_EQ(noisy.conditioning->levels.snap_limit, 2 * snap);

  // An axis turn about the origin: a model far from it stays far.
  const Mesh far = box({1000, 0, 0}, {1010, 20, 30});
  const ProcessedModel down = processed_frame(far, {0, 0, -1}, snap);
  EXPECT_EQ(down.method, "axis_permutation");
  EXPECT_EQ(down.pivot, (Vec3{0, 0, 0}));
  // The half turn about x negates y and z, taking the corner (1010, 20, 30) to (1010, -20, -30)
  // while x stays far from the origin.
  EXPECT_EQ(down.mesh.vertices[6], (Vec3{1010, -20, -30}));
  ASSERT_TRUE(down.conditioning);
  // A proper rotation keeps the winding, so the face list needs no change.
  EXPECT_EQ(down.mesh.faces, far.faces);

  // A general turn about the bounding-box centre, which keeps its place.
  const ProcessedModel tilted = processed_frame(far, {2e-6, 0, 1}, snap);
  EXPECT_EQ(tilted.method, "rotation");
  // The centre of the box is ((1000+1010)/2, 20/2, 30/2).
  EXPECT_EQ(tilted.pivot, (Vec3{1005, 10, 15}));
  ASSERT_TRUE(tilted.conditioning);
  EXPECT_NEAR(times(tilted.rotation, unit({2e-6, 0, 1}))[2], 1.0, 1e-15);

  // The frame before the mesh: alignment plus the pivot rule give the same R and pivot.
  EXPECT_EQ(alignment({2e-6, 0, 1}).rotation, tilted.rotation);
  // Equality is exact, so a caller may work out the frame first and rely on it matching the mesh
  // produced later.
  EXPECT_EQ(frame_pivot(far, "rotation"), tilted.pivot);
}

TEST(ProcessedFrame, ConditioningFailurePassesOut) {
  // Four vertices stacked 6 apart, each 0.45 farther along x: near-vertical edges at a snap limit
  // of 0.5 whose chain strays 0.675 from its centre.
  const Mesh chain = fixtures::fan({{0, 0, 0}, {0.45, 0, 6}, {0.9, 0, 12}, {1.35, 0, 18}});
  // The half turn leaves x alone, so the chain still spans 1.35 and its ends lie 0.675 from the
  // middle, beyond 0.5, although each single step is only 0.45.
  try {
    processed_frame(chain, {0, 0, -1}, 0.5);
    FAIL() << "no error";
  } catch (const GeometryError& e) {
    EXPECT_EQ(std::string(e.what()), WALLS_CHAIN_BEYOND_SNAP_LIMIT);
  }
  // At 0.7 the edges are no longer ten snap limits tall.
  EXPECT_NO_THROW(processed_frame(chain, {0, 0, -1}, 0.7));
}

}  // namespace
}  // namespace wexbay::orientation
