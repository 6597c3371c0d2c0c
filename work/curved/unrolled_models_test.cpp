// Unrolled features of whole models through the face set-up: a cylinder built here with three
// blocks on it, and real models from the shared test data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/curved/face_setup.hpp"
#include "work/curved/prisms.hpp"
#include "work/curved/rolling.hpp"
#include "work/curved/unrolled.hpp"

namespace wexbay::curved {
namespace {


// A box standing 1 mm high on the cylinder `c`, 4 mm round the axis from flat x0 and 6 mm along
// it from z = 10: columns of at most 0.4 mm, its top 1 mm off the face at every corner, its foot
// sunk 0.3 mm into the face.
Solid box_on(const Cylinder& c, double x0) {
  const int k = 10;
  Flat v;
  for (int i = 0; i <= k; ++i)
    for (double y : {10.0, 16.0})
      for (double h : {-0.3, 1.0}) v.push_back({x0 + 4.0 * i / k, y, h});
  auto at = [](int i, int y, int h) { return std::int64_t((i * 2 + y) * 2 + h); };
  std::vector<Face> f;
  auto quad = [&f](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    f.push_back({a, b, c});
    f.push_back({a, c, d});
  };
  for (int i = 0; i < k; ++i) {
    quad(at(i, 0, 1), at(i + 1, 0, 1), at(i + 1, 1, 1), at(i, 1, 1));
    quad(at(i, 1, 0), at(i + 1, 1, 0), at(i + 1, 0, 0), at(i, 0, 0));
    quad(at(i, 0, 0), at(i + 1, 0, 0), at(i + 1, 0, 1), at(i, 0, 1));
    quad(at(i, 1, 1), at(i + 1, 1, 1), at(i + 1, 1, 0), at(i, 1, 0));
  }
  quad(at(0, 0, 0), at(0, 0, 1), at(0, 1, 1), at(0, 1, 0));
  quad(at(k, 1, 0), at(k, 1, 1), at(k, 0, 1), at(k, 0, 0));
  return solid64(c.to_3d(v), f).solid;
}

// A closed 256-sided cylinder of radius 20 from z = 0 to 40 with three such boxes on it.
Mesh three_boxes() {
  const int sides = 256;
  Contour ring;
  for (int i = 0; i < sides; ++i)
    ring.push_back({20 * std::cos(TAU * (i + 0.5) / sides), 20 * std::sin(TAU * (i + 0.5) / sides)});
  const Cylinder c({0, 0, 0}, {0, 0, 1}, 20.0, 1);
  std::vector<Solid> parts{prism(Polygon::from_rings(ring), 0, 40)};
  for (double x0 : {-30.0, -3.0, 25.0}) parts.push_back(box_on(c, x0));
  return Solid::batch_union(parts).to_mesh();
}

TEST(UnrolledModels, BoxesOnACylinderBecomeExactPrisms) {
  const Mesh mesh = three_boxes();
  // On a facet of the plain cylinder, clear of the boxes.
  const Vec3 pick{20 * std::cos(PI / 256), 0.0, 30.0};
  const FaceSetup s = face_setup(mesh, {{"point", {pick[0], pick[1], pick[2]}}});
  EdgeFindings found;
  const std::vector<Solid> flat =
      unrolled_features(*s.s0, s.original.solid, s.face0, s.top, s.depth, s.lift, s.step, &s.levels, s.whole, &found);
  ASSERT_EQ(flat.size(), 3u);
  EXPECT_EQ(found.overhanging, 0);
  for (const Solid& f : flat) {
    EXPECT_EQ(f.status(), SolidStatus::NoError);
    const auto box = f.bounding_box();
    EXPECT_EQ(box[0][2], 0.0);
    // An exact prism: its footprint times its height, which is a level of the table.
    EXPECT_NEAR(f.volume(), footprint(f).area() * box[1][2], 1e-9);
    bool level = false;
    for (const auto& row : s.levels) level = level || box[1][2] == row[2];
    EXPECT_TRUE(level) << box[1][2];
  }
}

// Every returned solid stands on z = 0 and is closed, or the unrolling refuses with its sentence.
void expect_features_stand(const char* file, const Vec3& point) {
  WEXBAY_NEED_TESTDATA();
  const Mesh mesh = load_stl(testdata::folder() + "/stl/curved/" + file);
  const FaceSetup s = face_setup(mesh, {{"point", {point[0], point[1], point[2]}}});
  // The model as a solid must keep the mesh's volume, or there is nothing to cut features from.
  const double volume = s.original.solid.volume();
  if (std::abs(volume - signed_volume(mesh)) > 1e-6 * std::abs(signed_volume(mesh)))
    GTEST_SKIP() << "the model's solid holds " << volume << " mm3 of the mesh's " << signed_volume(mesh);
  try {
    EdgeFindings found;
    const std::vector<Solid> solids = unrolled_features(*s.s0, s.original.solid, s.face0, s.top, s.depth, s.lift,
                                                        s.step, &s.levels, s.whole, &found);
    EXPECT_FALSE(solids.empty());
    ASSERT_EQ(found.ends.size(), solids.size());
    int ends = 0;
    for (std::size_t i = 0; i < solids.size(); ++i) {
      EXPECT_EQ(solids[i].status(), SolidStatus::NoError);
      EXPECT_EQ(solids[i].bounding_box()[0][2], 0.0);
      EXPECT_GT(solids[i].volume(), 0.0);
      ends += found.ends[i].has_value();
    }
    std::printf("%s: %zu features, %d ends, %d overhanging\n", file, solids.size(), ends, found.overhanging);
  } catch (const Problem& p) {
    EXPECT_STREQ(p.what(), NOT_UNROLLED_CLEANLY_TEXT);
    std::printf("%s: %s\n", file, p.what());
  }
}

TEST(UnrolledModels, LabelOnACylinder) {
  expect_features_stand("skrewz_cylindrical_label_raised_text.stl", {-6.6616, -17.6602, 9.0});
}

TEST(UnrolledModels, NameOnACone) {
  expect_features_stand("rohieb_bottle_clip_cone_name_logo.stl", {-38.8924, -22.1797, 1.0});
}

}  // namespace
}  // namespace wexbay::curved
