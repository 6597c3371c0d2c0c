// The double filter in front of the exact orientation: where it gives a sign, the sign is the
// exact one, also for points a few units in the last place off a plane and far from the origin.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/geometry/kernel/predicates.hpp"

namespace wexbay::kernel::pred {
namespace {

// The orientations on rationals, apart from every filter.
int rational_orient3d(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  mpq_class u[3][3];
  for (int k = 0; k < 3; ++k) {
    u[0][k] = mpq_class(b[k]) - mpq_class(a[k]);
    u[1][k] = mpq_class(c[k]) - mpq_class(a[k]);
    u[2][k] = mpq_class(d[k]) - mpq_class(a[k]);
  }
  const mpq_class det = u[0][0] * (u[1][1] * u[2][2] - u[1][2] * u[2][1]) - u[0][1] * (u[1][0] * u[2][2] - u[1][2] * u[2][0]) +
                        u[0][2] * (u[1][0] * u[2][1] - u[1][1] * u[2][0]);
  return sgn(det);
}
int rational_orient2d(const Vec3& a, const Vec3& b, const Vec3& c) {
  const mpq_class det = (mpq_class(b[0]) - a[0]) * (mpq_class(c[1]) - a[1]) - (mpq_class(b[1]) - a[1]) * (mpq_class(c[0]) - a[0]);
  return sgn(det);
}

TEST(KernelPredicates, FilterAgreesWithExactOrientation) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int decided = 0, tested = 0;
  for (double scale : {1e-3, 1.0, 1e6}) {
    for (double offset : {0.0, 1e3, 1e6}) {
      for (int n = 0; n < 2000; ++n) {
        auto point = [&] { return Vec3{offset + scale * unit(rng), offset + scale * unit(rng), offset + scale * unit(rng)}; };
        const Vec3 t0 = point(), t1 = point(), t2 = point();
        // A point on the plane as doubles place it, then nudged by a few units in the last place.
        const double a = unit(rng), b = unit(rng);
        Vec3 p;
        for (int k = 0; k < 3; ++k) p[k] = t0[k] + a * (t1[k] - t0[k]) + b * (t2[k] - t0[k]);
        const int nudge = static_cast<int>(rng() % 7) - 3;
        for (int i = 0; i < std::abs(nudge); ++i) {
          const std::size_t k = rng() % 3;
          p[k] = std::nextafter(p[k], nudge > 0 ? INFINITY : -INFINITY);
        }
        for (const Vec3& q : {p, point()}) {
          const Minors plane = minors(difference(t1, t0), difference(t2, t0));
          const int s = certain_sign(difference(q, t0), plane);
          ++tested;
          if (s) {
            ++decided;
            ASSERT_EQ(s, rational_orient3d(t0, t1, t2, q)) << scale << " " << offset << " " << n;
          }
          ASSERT_EQ(orient3d(t0, t1, t2, q), rational_orient3d(t0, t1, t2, q)) << scale << " " << offset << " " << n;
          // The same points seen in the xy-plane: q nudged off the line t0 t1 as doubles place it.
          Vec3 r;
          for (int k = 0; k < 3; ++k) r[k] = t0[k] + a * (t1[k] - t0[k]);
          for (const Vec3& m : {r, q}) ASSERT_EQ(orient2d(t0, t1, m), rational_orient2d(t0, t1, m)) << scale << " " << offset << " " << n;
          // The edge form: the first vector from the point, the minors from the others.
          const int f = certain_sign(difference(t2, q), minors(difference(t0, q), difference(t1, q)));
          if (f) {
            ASSERT_EQ(f, rational_orient3d(q, t2, t0, t1));
          }
        }
      }
    }
  }
  // Points well off the plane are settled by the doubles.
  EXPECT_GT(decided, tested / 2);
}

TEST(KernelPredicates, FilterLeavesZeroAndTinyDeterminantsToExactArithmetic) {
  const Vec3 t0{0, 0, 0}, t1{1, 0, 0}, t2{0, 1, 0};
  const Minors plane = minors(difference(t1, t0), difference(t2, t0));
  EXPECT_EQ(certain_sign({0.3, 0.3, 0.0}, plane), 0);
  EXPECT_EQ(certain_sign({0.3, 0.3, 1e-300}, plane), 0);  // below what underflow leaves sound
  EXPECT_EQ(certain_sign({0.3, 0.3, 1e-3}, plane), 1);
  EXPECT_EQ(certain_sign({0.3, 0.3, -1e-3}, plane), -1);
  EXPECT_EQ(certain_sign({NAN, 0.0, 1.0}, plane), 0);
}

// Exactly on one line or not, whichever component of the normal the doubles make largest: faces
// in each axis plane, lines along an axis, a corner a unit in the last place off its line.
TEST(KernelPredicates, CollinearOnExactSigns) {
  const double far = 1e6 + 0.1, off = std::nextafter(2.0, 3.0);
  struct Case {
    Vec3 p, q, r;
    bool line;
  } cases[] = {
      {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}, false},       {{5, 0, 0}, {5, 1, 0}, {5, 0, 1}, false},
      {{0, 5, 0}, {0, 5, 1}, {1, 5, 0}, false},       {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, true},
      {{far, 0, 0}, {far + 1, 0, 0}, {far + 3, 0, 0}, true}, {{0, 0, 0}, {1, 1, 1}, {2, 2, off}, false},
      {{0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}, {4, 5, 6}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collinear(c.p, c.q, c.r), c.line);
    EXPECT_EQ(collinear(c.r, c.p, c.q), c.line);
  }
}

// Coplanar by equal coordinates (vertical edges of walls, a point on a wall through one, a point
// repeated) is exactly zero; the same shapes a unit in the last place off are not.
TEST(KernelPredicates, OrientationOfPointsCoplanarByTheirCoordinates) {
  const double x = 46.028533846974639, y = 4.4487314369745992, z = 1.867000103, off = std::nextafter(y, 5.0);
  struct Case {
    Vec3 a, b, c, d;
  } cases[] = {
      {{x, y, z}, {x, y, z + 1}, {x + 0.3, y + 0.7, z}, {x + 0.3, y + 0.7, z + 2}},  // two vertical segments
      {{x, y, z}, {x + 0.3, y + 0.7, z}, {x, y, z + 1}, {x + 0.3, y + 0.7, z + 2}},
      {{x, y, z}, {x + 0.3, y + 0.7, z + 2}, {x + 0.3, y + 0.7, z}, {x, y, z + 1}},
      {{x, y, z}, {x, y, z + 1}, {x, y, z + 3}, {x + 0.1, y - 0.2, z + 0.5}},  // three on a vertical line
      {{x + 0.1, y - 0.2, z + 0.5}, {x, y, z}, {x, y, z + 1}, {x, y, z + 3}},
      {{x, z, y}, {x, z + 1, y}, {x + 0.3, z, y + 0.7}, {x + 0.3, z + 2, y + 0.7}},  // along y
      {{z, x, y}, {z + 1, x, y}, {z, x + 0.3, y + 0.7}, {z + 2, x + 0.3, y + 0.7}},  // along x
      {{x, y, z}, {x + 1, y + 2, z + 3}, {x, y, z}, {x - 4, y + 1, z + 0.5}},          // a point repeated
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orient3d(c.a, c.b, c.c, c.d), 0);
    EXPECT_EQ(rational_orient3d(c.a, c.b, c.c, c.d), 0);
    // One corner moved off by a unit in the last place: decided, and as the rationals decide.
    Vec3 d = c.d;
    d[1] = d[1] == y ? off : std::nextafter(d[1], 100.0);
    EXPECT_EQ(orient3d(c.a, c.b, c.c, d), rational_orient3d(c.a, c.b, c.c, d));
    Vec3 a = c.a;
    a[0] = std::nextafter(a[0], 100.0);
    EXPECT_EQ(orient3d(a, c.b, c.c, c.d), rational_orient3d(a, c.b, c.c, c.d));
  }
}

}  // namespace
}  // namespace wexbay::kernel::pred
