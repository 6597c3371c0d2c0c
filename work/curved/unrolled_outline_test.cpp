#include "work/curved/unrolled_outline.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "work/curved/curved_test_meshes.hpp"

namespace wexbay::curved {
namespace {

const double R = 10.0;
const Cylinder rod({0, 0, 0}, {0, 0, 1}, R);
const Cone cone30({0, 0, 0}, {0, 0, 1}, PI / 6);

Points corners(const Mesh& mesh) {
  Points out;
  for (const Face& f : mesh.faces)
    for (std::int64_t v : f) out.push_back(mesh.vertices[static_cast<std::size_t>(v)]);
  return out;
}

// Two triangles per flat rectangle, mapped onto the surface.
Points rectangles(const Surface& s, const std::vector<Bounds>& boxes) {
  Flat flat;
  for (const auto& [x0, y0, x1, y1] : boxes) {
    const Flat cell{{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
    flat.insert(flat.end(), cell.begin(), cell.end());
  }
  return s.to_3d(flat);
}

Vec3 on(const Surface& s, double x, double y) { return s.to_3d({{x, y, 0}})[0]; }

double nearest_to_apex(const Polygon& p) {
  double out = INFINITY;
  for (const Point2& v : p.exterior()) out = std::min(out, std::hypot(v[0], v[1]));
  return out;
}

TEST(CurvedOutline, FaceAwayFromTheSeam) {
  // A quarter turn of the rod about +x (absolute angle 3 pi / 2), opposite the seam: the outline is
  // the strip of its unrolled cells.
  const auto seam = rod.at(PI / 2);
  const Mesh patch = test_meshes::cylinder_patch(0, 0, R, -PI / 4, PI / 2, 0, 5, 9, 2);
  const Polygon face = outline(*seam, corners(patch), false, 0.0, {R, 0, 2});
  ASSERT_EQ(face.geom_type(), "Polygon");
  EXPECT_TRUE(face.is_valid());
  EXPECT_EQ(face.num_interior_rings(), 0);
  const Bounds b = face.bounds();
  EXPECT_NEAR(b[0], -R * PI / 4, 1e-9);
  EXPECT_NEAR(b[2], R * PI / 4, 1e-9);
  EXPECT_NEAR(b[1], 0, 1e-9);
  EXPECT_NEAR(b[3], 5, 1e-9);
  // The crack-closing round buffers leave corners cut by about 1e-4 at most.
  EXPECT_NEAR(face.area(), 5 * R * PI / 2, 1e-7);
}

TEST(CurvedOutline, TornTriangleIsCoveredAcrossBothEnds) {
  const double end = PI * R;
  const Points torn = rod.to_3d({{end - 0.1, 0, 0}, {-end + 0.1, 0, 0}, {end - 0.1, 1, 0}});
  const struct {
    Vec3 pick;
    double lo, hi;
  } cases[] = {
      {on(rod, end - 0.05, 0.2), end - 0.1, end + 0.1},
      {on(rod, -end + 0.05, 0.2), -end - 0.1, -end + 0.1},
  };
  for (const auto& c : cases) {
    const Bounds b = outline(rod, torn, false, 0.0, c.pick).bounds();
    EXPECT_NEAR(b[0], c.lo, 1e-9);
    EXPECT_NEAR(b[2], c.hi, 1e-9);
  }
}

TEST(CurvedOutline, WholeFaceIsCutOpenAtTheSeam) {
  const Mesh tube = test_meshes::cylinder_patch(0, 0, R, 0, 2 * PI, 0, 5, 40, 2);
  const double g = 0.3;
  for (double seam : {0.0, 0.1, 2.0}) {
    const Polygon face = outline(*rod.at(seam), corners(tube), true, g, {R, 0, 2});
    const Bounds b = face.bounds();
    EXPECT_NEAR(b[0], -(PI * R - g), 1e-9) << seam;
    EXPECT_NEAR(b[2], PI * R - g, 1e-9) << seam;
    EXPECT_NEAR(face.area(), 2 * (PI * R - g) * 5, 1e-6) << seam;
  }

  // A cone running all round: bounded by the rays at +-(pi s - g / rho_c).
  const Mesh skirt = test_meshes::cone_patch(PI / 6, 2 * PI, 10, 20, 48, 3);
  const auto s0 = cone30.at(0.05);
  const Polygon fan = outline(*s0, corners(skirt), true, g, skirt.vertices[60]);
  const Polygon uncut = outline(*s0, corners(skirt), false, g, skirt.vertices[60]);
  const Point2 c = uncut.centroid();
  const double half = PI * cone30.s - g / std::hypot(c[0], c[1]);
  double widest = 0.0;
  for (const Point2& v : fan.exterior()) widest = std::max(widest, std::fabs(std::atan2(v[1], v[0])));
  EXPECT_NEAR(widest, half, 1e-9);
}

TEST(CurvedOutline, PickChoosesThePiece) {
  const auto seam = rod.at(PI);
  const Points two = rectangles(*seam, {{-20, 0, -2, 10}, {5, 0, 6, 1}});
  const struct {
    const char* name;
    Vec3 pick;
    double area;
  } cases[] = {
      {"inside the small piece", on(*seam, 5.5, 0.5), 1.0},
      {"on the large piece", on(*seam, -10, 3), 180.0},
      {"outside both, nearer the small one", on(*seam, 7, 0.5), 1.0},
      {"outside both, nearer the large one", on(*seam, -1, 8), 180.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(outline(*seam, two, false, 0.0, c.pick).area(), c.area, 1e-6) << c.name;
}

TEST(CurvedOutline, HolesFilledAndNecksCut) {
  const auto seam = rod.at(PI);
  // A frame of four rectangles round a missing middle.
  const Points frame = rectangles(*seam, {{0, 0, 4, 1}, {0, 3, 4, 4}, {0, 1, 1, 3}, {3, 1, 4, 3}});
  const Polygon filled = outline(*seam, frame, false, 0.0, on(*seam, 0.5, 0.5));
  EXPECT_EQ(filled.num_interior_rings(), 0);
  EXPECT_NEAR(filled.area(), 16.0, 1e-6);

  // Two blocks joined by a neck 0.0001 wide: the neck goes and the larger block stays, even when
  // the pick lies on the smaller one.
  const Points necked = rectangles(*seam, {{-5, 0, -1, 4}, {1, 0, 3, 4}, {-1, 2, 1, 2.0001}});
  const Polygon kept = outline(*seam, necked, false, 0.0, on(*seam, 2, 1));
  EXPECT_EQ(kept.geom_type(), "Polygon");
  EXPECT_NEAR(kept.area(), 16.0, 1e-6);
  EXPECT_LT(kept.bounds()[2], -1.0 + 0.0001);

  EXPECT_THROW(outline(rod, {}, false, 0.0, {R, 0, 0}), Problem);
  EXPECT_THROW(outline(rod, rod.to_3d({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}), false, 0.0, {R, 0, 0}), Problem);
  EXPECT_THROW(outline(rod, frame, false, NAN, {R, 0, 0}), GeometryError);
}

TEST(CurvedOutline, OverlappingTrianglesUnite) {
  const auto seam = rod.at(PI);
  // A cross of two bars, one of them wound the other way round: 7 square units.
  Points cross = rectangles(*seam, {{-2, -0.5, 2, 0.5}});
  Points upright = rectangles(*seam, {{-0.5, -2, 0.5, 2}});
  for (std::size_t t = 0; t < upright.size(); t += 3) std::swap(upright[t + 1], upright[t + 2]);
  cross.insert(cross.end(), upright.begin(), upright.end());
  EXPECT_NEAR(outline(*seam, cross, false, 0.0, on(*seam, 0, 0)).area(), 7.0, 1e-7);

  // A heap of scattered triangles of either winding against the polygon library's own union.
  std::uint64_t state = 12345;
  auto draw = [&state]() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  Flat flat;
  std::vector<Polygon> pieces;
  for (int t = 0; t < 400; ++t) {
    const double cx = 2 + 6 * draw(), cy = 2 + 6 * draw();
    Flat tri;
    for (int j = 0; j < 3; ++j) tri.push_back({cx + 3 * draw() - 1.5, cy + 3 * draw() - 1.5, 0.0});
    pieces.push_back(Polygon::from_rings({{tri[0][0], tri[0][1]}, {tri[1][0], tri[1][1]}, {tri[2][0], tri[2][1]}}));
    flat.insert(flat.end(), tri.begin(), tri.end());
  }
  const Polygon reference = Polygon::unary_union(pieces).buffer(1e-7).buffer(-1e-7);
  ASSERT_EQ(reference.geom_type(), "Polygon");
  // The outline closes cracks by 1e-7 and opens the union by 0.0001: so does the reference here.
  BufferOptions mitre;
  mitre.join_style = JoinStyle::Mitre;
  mitre.mitre_limit = 10.0;
  const Polygon filled = Polygon::from_rings(reference.exterior()).buffer(-0.0001, mitre).buffer(0.0001, mitre);
  const Polygon face = outline(*seam, seam->to_3d(flat), false, 0.0, on(*seam, 5, 5));
  // The same shape to within the crack width.
  EXPECT_NEAR(face.area(), filled.area(), 1e-6);
  EXPECT_LT(face.hausdorff_distance(filled), 1e-7);
}

TEST(CurvedOutline, ConeApexIsCleared) {
  // A cone face from 0.5 mm above the apex: its nearest corner lies 0.577 from it.
  const Mesh near_apex = test_meshes::cone_patch(PI / 6, 1.0, 0.5, 10, 12, 10);
  const auto s0 = cone30.at(3.0);
  const Points t = corners(near_apex);
  const Vec3 pick = near_apex.vertices[70];
  const Polygon plain = outline(*s0, t, false, 0.0, pick);
  EXPECT_NEAR(nearest_to_apex(plain), 0.5 / std::cos(PI / 6), 1e-9);
  const double c = 2.0;
  const Polygon cleared = outline(*s0, t, false, 0.0, pick, c);
  EXPECT_GE(nearest_to_apex(cleared), c * std::cos(PI / 1024) - 1e-9);
  EXPECT_LT(cleared.area(), plain.area());
  // A clearance whose half stays inside the nearest corner leaves the face as it was.
  EXPECT_NEAR(outline(*s0, t, false, 0.0, pick, 1.0).area(), plain.area(), 1e-12);
  // A cylinder ignores the clearance.
  const Points strip = rectangles(rod, {{-3, 0, 3, 1}});
  EXPECT_NEAR(outline(rod, strip, false, 0.0, on(rod, 0, 0.5), 5.0).area(), 6.0, 1e-7);
}

TEST(CurvedEdgeBand, StaysInsideTheUnrolledPlane) {
  const double end = PI * R;
  const Polygon strip = Polygon::box(-end + 0.2, 0, end - 0.5, 5);
  EXPECT_FALSE(edge_band(rod, strip, false, 0.0));
  EXPECT_FALSE(edge_band(rod, strip, false, -1.0));

  const auto open = edge_band(rod, strip, false, 1.0);
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->is_valid());
  EXPECT_NEAR(open->bounds()[0], -end, 1e-9);
  EXPECT_NEAR(open->bounds()[2], end, 1e-9);
  EXPECT_NEAR(open->bounds()[1], -1.0, 1e-9);

  // Running all round: nothing beyond the cut edges.
  const auto round = edge_band(rod, strip, true, 1.0);
  ASSERT_TRUE(round);
  EXPECT_NEAR(round->bounds()[0], -end + 0.2, 1e-9);
  EXPECT_NEAR(round->bounds()[2], end - 0.5, 1e-9);
  EXPECT_NEAR(round->area(), 2 * (2 * end - 0.7), 1e-6);

  // A cone face: the band keeps out of half the face's nearest distance from the apex, and within
  // the sector, or within the face's own angles when it runs all round.
  const Mesh skirt = test_meshes::cone_patch(PI / 6, 1.5, 2, 12, 12, 6);
  const Polygon fan = outline(*cone30.at(4.0), corners(skirt), false, 0.0, skirt.vertices[30]);
  const double inner = nearest_to_apex(fan);
  for (bool whole : {false, true}) {
    const auto band = edge_band(*cone30.at(4.0), fan, whole, 3.0);
    ASSERT_TRUE(band);
    double closest = INFINITY;
    double lo = INFINITY, hi = -INFINITY;
    for (const Point2& v : band->coords()) {
      closest = std::min(closest, std::hypot(v[0], v[1]));
      lo = std::min(lo, std::atan2(v[1], v[0]));
      hi = std::max(hi, std::atan2(v[1], v[0]));
    }
    EXPECT_GE(closest, 0.5 * inner * std::cos(PI / 256) - 1e-9) << whole;
    double face_lo = INFINITY, face_hi = -INFINITY;
    for (const Point2& v : fan.exterior()) {
      face_lo = std::min(face_lo, std::atan2(v[1], v[0]));
      face_hi = std::max(face_hi, std::atan2(v[1], v[0]));
    }
    if (whole) {
      EXPECT_GE(lo, face_lo - 1e-9);
      EXPECT_LE(hi, face_hi + 1e-9);
    } else {
      EXPECT_GE(lo, -PI * cone30.s - 1e-9);
      EXPECT_LE(hi, PI * cone30.s + 1e-9);
      EXPECT_LT(lo, face_lo - 0.01);
    }
  }
  EXPECT_THROW(edge_band(rod, strip, false, NAN), GeometryError);
}

}  // namespace
}  // namespace wexbay::curved
