// Booleans of the kernel: closed, consistently wound results of the exact volume, whatever the
// coincidences between the operands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/geometry/kernel/kernel_test_shapes.hpp"
#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::kernel {
namespace {

using test::box;

struct BoolCase {
  const char* name;
  Mesh a, b;
};

std::vector<BoolCase> coincidence_cases() {
  return {
      {"overlapping", box({0, 0, 0}, {2, 2, 2}), box({1, 1, 1}, {3, 3, 3})},
      {"shared face", box({0, 0, 0}, {1, 1, 1}), box({1, 0, 0}, {2, 1, 1})},
      {"shared face other side", box({1, 0, 0}, {2, 1, 1}), box({0, 0, 0}, {1, 1, 1})},
      {"identical", box({0, 0, 0}, {1, 1, 1}), box({0, 0, 0}, {1, 1, 1})},
      {"coplanar top", box({0, 0, 0}, {2, 2, 1}), box({0.5, 0.5, 0.5}, {1.5, 1.5, 1})},
      {"shared edge", box({0, 0, 0}, {1, 1, 1}), box({1, 1, 0}, {2, 2, 1})},
      {"shared vertex", box({0, 0, 0}, {1, 1, 1}), box({1, 1, 1}, {2, 2, 2})},
      {"flush slab", box({0, 0, 0}, {3, 3, 1}), box({1, 1, 0}, {2, 2, 2})},
      {"pin through plate", box({0, 0, 0}, {10, 10, 1}), box({4, 4, -1}, {5, 5, 2})},
      {"nested", box({0, 0, 0}, {4, 4, 4}), box({1, 1, 1}, {2, 2, 2})},
      // A hole loop touching its face's corner: a second bridge copy once joined a vertex again.
      {"flush corner", box({3, 3, 0}, {5, 4, 3}), box({3, 2, 0}, {4, 4, 1})},
      {"spheres", test::icosphere(2, 1.0, {0, 0, 0}), test::icosphere(2, 1.0, {0.7, 0.3, 0.1})},
      {"sphere in box corner", box({0, 0, 0}, {1, 1, 1}), test::icosphere(1, 0.5, {1, 1, 1})},
  };
}

TEST(KernelBoolean, ResultsAreClosedAndMatchTheExactVolume) {
  for (const BoolCase& c : coincidence_cases()) {
    for (Op op : {Op::Union, Op::Difference, Op::Intersection}) {
      SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(static_cast<int>(op)));
      Mesh r;
      try {
        r = boolean(c.a, c.b, op);
      } catch (const GeometryError& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_EQ(solid_detail::topology_defect(r), "");
      const double expected = test::nef_volume(c.a, c.b, op);
      EXPECT_NEAR(volume(r), expected, 1e-9 * (1 + std::fabs(expected)));
    }
  }
}

// In every direction of the perturbation, operands that coincide or touch leave no defect that
// the marks hide: faces that only touch the other operand's box are kept whole, yet judged as
// near it, as are the faces of the other operand on that side of its box.
TEST(KernelBoolean, MarksNeverHideADefectInAnyDirection) {
  for (const BoolCase& c : coincidence_cases()) {
    for (Op op : {Op::Union, Op::Difference, Op::Intersection}) {
      for (int n = 0; n < 48; ++n) {
        SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(static_cast<int>(op)) + " direction " + std::to_string(n));
        pred::set_direction(pred::direction(n));
        std::vector<char> marks;
        Mesh r;
        try {
          r = boolean(c.a, c.b, op, marks);
        } catch (const GeometryError&) {
          continue;  // a refusal hides nothing
        }
        pred::set_direction(pred::direction(0));
        EXPECT_EQ(solid_detail::topology_defect(r), "");
        if (!solid_detail::geometry_defect(r, nullptr).empty()) EXPECT_NE(solid_detail::marked_geometry_defect(r, marks), "");
      }
      pred::set_direction(pred::direction(0));
    }
  }
}

// Faces beyond the other operand's box are copied through as they were, marked kept, in their
// place (or dropped whole where the operation drops the outside of the other), and the result is
// as exact as ever.
TEST(KernelBoolean, FacesBeyondTheOtherOperandAreCopiedThrough) {
  const Mesh sphere = test::icosphere(3, 1, {0, 0, 0});
  const Mesh cube = box({0.6, -0.2, -0.2}, {1.4, 0.2, 0.2});
  auto beyond = [](const Mesh& m, const Mesh& other) {
    double lo = 1e300;
    for (const Vec3& p : other.vertices) lo = std::min(lo, p[0]);
    std::vector<std::array<Vec3, 3>> out;
    for (const Face& f : m.faces)
      if (m.vertices[f[0]][0] < lo && m.vertices[f[1]][0] < lo && m.vertices[f[2]][0] < lo)
        out.push_back({m.vertices[f[0]], m.vertices[f[1]], m.vertices[f[2]]});
    return out;
  };
  const auto far_faces = beyond(sphere, cube);
  ASSERT_GT(far_faces.size(), sphere.faces.size() / 2);
  for (Op op : {Op::Union, Op::Difference, Op::Intersection}) {
    SCOPED_TRACE(static_cast<int>(op));
    std::vector<char> marks;
    const Mesh r = boolean(sphere, cube, op, marks);
    EXPECT_EQ(solid_detail::topology_defect(r), "");
    const double expected = test::nef_volume(sphere, cube, op);
    EXPECT_NEAR(volume(r), expected, 1e-9 * (1 + std::fabs(expected)));
    std::vector<std::array<Vec3, 3>> kept;
    for (std::size_t f = 0; f < r.faces.size(); ++f) {
      const Face& g = r.faces[f];
      const std::array<Vec3, 3> t{r.vertices[g[0]], r.vertices[g[1]], r.vertices[g[2]]};
      if (std::find(far_faces.begin(), far_faces.end(), t) != far_faces.end()) {
        kept.push_back(t);
        EXPECT_EQ(marks[f], KEPT_A);
      }
    }
    if (op == Op::Intersection)
      EXPECT_TRUE(kept.empty());
    else
      EXPECT_EQ(kept, far_faces);
  }
}

// A boolean repeated under a direction that agrees with an earlier one on the signs that decided
// something gives the same mesh, bit for bit (the Solid skips such directions); a shared
// horizontal face is decided by the sign of z.
TEST(KernelBoolean, DirectionsAgreeingOnTheDecisiveSignsGiveTheSameResult) {
  struct Restore {
    pred::Direction d = pred::current_direction();
    ~Restore() { pred::set_direction(d); }
  } restore;
  for (const BoolCase& c : coincidence_cases())
    for (Op op : {Op::Union, Op::Difference, Op::Intersection}) {
      SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(static_cast<int>(op)));
      std::vector<std::pair<unsigned, Mesh>> runs;
      for (int n = 0; n < 8; ++n) {
        pred::set_direction(pred::direction(n));
        pred::take_signs_used();
        Mesh r = boolean(c.a, c.b, op);
        const unsigned used = pred::take_signs_used();
        for (int t = 0; t < n; ++t)
          if ((t & runs[t].first) == (n & runs[t].first)) {
            EXPECT_EQ(r.vertices, runs[t].second.vertices) << n << " after " << t;
            EXPECT_EQ(r.faces, runs[t].second.faces) << n << " after " << t;
          }
        runs.emplace_back(used, std::move(r));
      }
      if (std::string(c.name) == "coplanar top") {
        EXPECT_TRUE(runs[0].first & 4u);
      }
    }
}

Mesh joined(const Mesh& a, const Mesh& b) {
  Mesh out = a;
  const auto off = static_cast<std::int64_t>(a.vertices.size());
  out.vertices.insert(out.vertices.end(), b.vertices.begin(), b.vertices.end());
  for (const Face& f : b.faces) out.faces.push_back({f[0] + off, f[1] + off, f[2] + off});
  return out;
}

// Turned a quarter about z.
Mesh turned(Mesh m) {
  for (Vec3& p : m.vertices) p = {-p[1], p[0], p[2]};
  return m;
}

// Bodies standing on a face of the other operand: where the perturbation sinks them into it, the
// face keeps only the region around their footprints, whose corners the seam reaches in several
// coincident points. Each union is valid in those directions and stays on the kernel.
TEST(KernelBoolean, FacesCutByCoincidentFacesKeepTheirLoops) {
  const Mesh plate = box({0, 0, 0}, {10, 10, 1});
  const struct {
    const char* name;
    Mesh a, b;
  } cases[] = {
      // Footprint corners on the diagonal of the plate's top triangles.
      {"block on a plate", plate, box({2, 2, 1}, {4, 4, 3})},
      {"two blocks on a plate", plate, joined(box({2, 2, 1}, {4, 4, 3}), box({6, 5, 1}, {8, 8, 2}))},
      {"block over a plate's corner", plate, box({8, 8, 1}, {12, 12, 3})},
      // The footprint a hole of one face: the first bridge tried would pass through its corner.
      {"block inside a plate's top face", turned(box({-1, -11, 0}, {6, 1, 1})), box({0, 4, 1}, {1, 5, 2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int n = 4; n < 8; ++n) {  // the shift's z sign negative
      pred::set_direction(pred::direction(n));
      const Mesh r = boolean(c.a, c.b, Op::Union);
      pred::set_direction(pred::direction(0));
      EXPECT_EQ(solid_detail::topology_defect(r), "") << n;
      EXPECT_EQ(solid_detail::geometry_defect(r, nullptr), "") << n;
      EXPECT_NEAR(volume(r), test::nef_volume(c.a, c.b, Op::Union), 1e-9) << n;
    }
    const Solid a = Solid::from_mesh(c.a), b = Solid::from_mesh(c.b);
    const auto before = solid_detail::kernel_boolean_counts();
    const Solid u = a.union_with(b);
    const auto after = solid_detail::kernel_boolean_counts();
    EXPECT_EQ(after[0] - before[0], (after[1] - before[1]) + (after[2] - before[2])) << "the union left the kernel";
    EXPECT_EQ(solid_mesh_defect(u.to_mesh()), "");
    EXPECT_NEAR(u.volume(), test::nef_volume(c.a, c.b, Op::Union), 1e-9);
  }
}

// Blocks on a plate, one of them over a cell already standing there with faces on its sides:
// in every direction of the perturbation some pair of coincident faces comes out an
// infinitesimal gap apart, as one triangle wound both ways. Those are glued, and the union stays
// on the kernel as one closed body.
TEST(KernelBoolean, GapsLeftByThePerturbationAreGlued) {
  const Solid plate = Solid::from_mesh(box({-0.5, -0.5, 0}, {4, 3, 0.5})).union_with(Solid::from_mesh(box({0, 1.5, 0.5}, {1, 2, 1})));
  const Solid blocks = Solid::from_mesh(box({0, 1.5, 0.5}, {1, 3, 1})).union_with(Solid::from_mesh(box({0, 0.5, 0.5}, {0.5, 1, 1})));
  const auto before = solid_detail::kernel_boolean_counts();
  const Solid u = plate.union_with(blocks);
  const auto after = solid_detail::kernel_boolean_counts();
  EXPECT_EQ(after[0] - before[0], (after[1] - before[1]) + (after[2] - before[2])) << "the union left the kernel";
  EXPECT_EQ(solid_mesh_defect(u.to_mesh()), "");
  EXPECT_NEAR(u.volume(), 4.5 * 3.5 * 0.5 + 0.75 + 0.125, 1e-12);
  EXPECT_EQ(u.decompose().size(), 1u);
}

// A sphere's pole touching a box's bottom face inside it: in the directions that keep them apart
// the pole lies inside that face, which is split there; the union stays on the kernel, the two
// bodies sharing that one place.
TEST(KernelBoolean, FaceTouchedInAPointIsSplitThere) {
  const Solid block = Solid::from_mesh(box({1, 2, 2}, {4, 4, 5}));
  const Solid ball = Solid::from_mesh(test::icosphere(1, 1.0, {2, 3, 1}));
  const auto before = solid_detail::kernel_boolean_counts();
  const Solid u = block.union_with(ball);
  const auto after = solid_detail::kernel_boolean_counts();
  EXPECT_EQ(after[0] - before[0], (after[1] - before[1]) + (after[2] - before[2])) << "the union left the kernel";
  EXPECT_EQ(solid_mesh_defect(u.to_mesh()), "");
  EXPECT_NEAR(u.volume(), block.volume() + ball.volume(), 1e-12);
}

// A W-shaped block extruded along y from y0 to y1: 45-degree walls from the top at z = 3 down to a
// valley at (m, zv) between x = m - 1 and m + 1, on a foot from z = 1.
Mesh valley_block(double m, double zv, double y0, double y1) {
  const double xz[7][2] = {{m - 2, 1}, {m + 2, 1}, {m + 2, 3}, {m + 1, 3}, {m, zv}, {m - 1, 3}, {m - 2, 3}};
  Mesh w;
  for (double y : {y0, y1})
    for (const auto& p : xz) w.vertices.push_back({p[0], y, p[1]});
  // The cross-section counter-clockwise in (x, z): its normal points to -y, out of the front.
  const std::int64_t caps[5][3] = {{0, 1, 4}, {1, 2, 3}, {1, 3, 4}, {0, 4, 5}, {0, 5, 6}};
  for (const auto& t : caps) {
    w.faces.push_back({t[0], t[1], t[2]});
    w.faces.push_back({t[0] + 7, t[2] + 7, t[1] + 7});
  }
  for (std::int64_t i = 0; i < 7; ++i) {
    const std::int64_t j = (i + 1) % 7;
    w.faces.push_back({i, i + 7, j + 7});
    w.faces.push_back({i, j + 7, j});
  }
  return w;
}

// Bodies whose sides meet a face less than a rounding apart: walls of a valley a unit in the last
// place below a plate's top cross it in two lines that round onto one (at one place, or a unit
// apart), so the plate's top keeps a corridor of no width between them. Its loops run along the
// corridor both ways; zipped, the union is valid in every direction without mending.
TEST(KernelBoolean, CorridorsClosedByRoundingAreZipped) {
  const double below = std::nextafter(2.0, 0.0);
  const double m = static_cast<double>(27.85f);  // a float32 value, as an STL's points are
  const struct {
    const char* name;
    Mesh a, b;
  } cases[] = {
      {"valley on a plate", box({0, 0, 0}, {40, 16, 2}), valley_block(m, below, 6.75, 9.25)},
      {"valley far along x", box({100, 0, 0}, {130, 16, 2}), valley_block(113.25, below, 8.5, 9.75)},
      {"two valleys on a plate", box({0, 0, 0}, {40, 16, 2}),
       joined(valley_block(m, below, 6.75, 9.25), valley_block(m + 6.1, below, 5.5, 10.5))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double expected = test::nef_volume(c.a, c.b, Op::Union);
    for (int n = 0; n < 8; ++n) {
      pred::set_direction(pred::direction(n));
      const Mesh r = boolean(c.a, c.b, Op::Union);
      pred::set_direction(pred::direction(0));
      EXPECT_EQ(solid_detail::topology_defect(r), "") << n;
      EXPECT_EQ(solid_detail::geometry_defect(r, nullptr), "") << n;
      EXPECT_NEAR(volume(r), expected, 1e-9) << n;
    }
    const Solid a = Solid::from_mesh(c.a), b = Solid::from_mesh(c.b);
    const auto before = solid_detail::kernel_boolean_counts();
    const Solid u = a.union_with(b);
    const auto after = solid_detail::kernel_boolean_counts();
    EXPECT_EQ(after[1] - before[1], 1u) << "the union was mended or left the kernel";
    EXPECT_EQ(solid_mesh_defect(u.to_mesh()), "");
    EXPECT_NEAR(u.volume(), expected, 1e-9);
  }
}

// A pyramid standing on a slab whose outline is the pyramid's foot rounded to eight decimals:
// the two outlines lie about 1e-9 apart and cross each other along nearly parallel edges. Where
// they cross, an edge of each operand meets a face of the other in one point exactly; placed by
// rounding along the edge, the two points came out 1e-11 apart in the wrong order and folded
// slivers of the slab's top across the pyramid's lowest faces, in every direction. Placed at the
// doubles nearest the exact points, they are one point.
// Edges crossing a face in an axis plane (a box's top at 0.4, not a power of two) cross it in
// that plane exactly: rounded along the edge, a crossing could land a unit above or below and
// tilt the pieces of the top through faces beside them.
TEST(KernelBoolean, CrossingsOfAnAxisPlaneFaceLieInIt) {
  const Mesh slab = box({0, 0, 0}, {1, 1, 0.4});
  int crossings = 0;
  for (int i = 0; i < 40; ++i) {
    // A slanted tetrahedron through the top, its corners at irrational places.
    const double s = 0.1 + 0.013 * i;
    const std::vector<Vec3> pts = {{s, 0.2 + s / 7, 0.1}, {0.8 - s / 3, 0.3 + s / 11, 0.7 + s / 13}, {0.35 + s / 5, 0.9 - s / 9, 0.6 - s / 17},
                                   {0.5 + s / 19, 0.5 - s / 23, 0.05 + s / 29}};
    const Mesh tet = Solid::hull(pts).to_mesh();
    for (Op op : {Op::Union, Op::Difference, Op::Intersection}) {
      const Mesh r = boolean(slab, tet, op);
      for (const Vec3& p : r.vertices)
        if (std::fabs(p[2] - 0.4) < 1e-9) {
          EXPECT_EQ(p[2], 0.4) << i;
          ++crossings;
        }
    }
  }
  EXPECT_GT(crossings, 100);
}

TEST(KernelBoolean, NearlyParallelOutlinesCrossInOnePoint) {
  constexpr int n = 24;
  Mesh pyramid, slab;
  auto rounded = [](double x) { return std::round(x * 1e8) / 1e8; };
  for (int i = 0; i < n; ++i) {
    const double t = 2 * 3.141592653589793 * (i + 0.37 * (i % 3)) / n, r = 3.1 + 0.4 * std::sin(5.0 * i);
    const Vec3 p{r * std::cos(t) + 0.123, r * std::sin(t) - 0.456, 1.867000103};
    pyramid.vertices.push_back(p);
    for (double z : {1.817000103, 1.867000103}) slab.vertices.push_back({rounded(p[0]), rounded(p[1]), z});
  }
  pyramid.vertices.push_back({0.1, -0.4, 3.2});
  pyramid.vertices.push_back({0.123, -0.456, 1.867000103});
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t j = (i + 1) % n;
    pyramid.faces.push_back({i, j, n});
    pyramid.faces.push_back({j, i, n + 1});
    slab.faces.push_back({2 * i, 2 * j + 1, 2 * i + 1});
    slab.faces.push_back({2 * i, 2 * j, 2 * j + 1});
    slab.faces.push_back({2 * i + 1, 2 * j + 1, 2 * n});
    slab.faces.push_back({2 * j, 2 * i, 2 * n + 1});
  }
  slab.vertices.push_back({0.123, -0.456, 1.867000103});
  slab.vertices.push_back({0.123, -0.456, 1.817000103});
  ASSERT_EQ(solid_mesh_defect(pyramid), "");
  ASSERT_EQ(solid_mesh_defect(slab), "");
  pred::set_exact_crossings(true);
  const Mesh r = boolean(pyramid, slab, Op::Union);
  pred::set_exact_crossings(false);
  EXPECT_EQ(solid_detail::topology_defect(r), "");
  EXPECT_EQ(solid_detail::geometry_defect(r, nullptr), "");
  const double want = test::nef_volume(pyramid, slab, Op::Union);
  EXPECT_NEAR(volume(r), want, 1e-12);
  // Solid places them so where rounding along the edges gives no valid result, even mended (the
  // mending may move points by a rounding).
  const auto before = solid_detail::kernel_boolean_counts();
  const Solid u = Solid::from_mesh(pyramid).union_with(Solid::from_mesh(slab));
  const auto after = solid_detail::kernel_boolean_counts();
  EXPECT_EQ(after[0] - before[0], (after[1] - before[1]) + (after[2] - before[2])) << "the union left the kernel";
  EXPECT_EQ(solid_mesh_defect(u.to_mesh()), "");
  EXPECT_NEAR(u.volume(), want, 1e-10 * want);
}

}  // namespace
}  // namespace wexbay::kernel
