// The feature map on shared sample models.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/stl.hpp"
#include "work/orientation/feature_map.hpp"

namespace wexbay::orientation {
namespace {

// Unit normal's z and centre z of each face.
void face_facts(const Mesh& m, std::size_t f, double& nz, double& cz) {
  const Vec3& a = m.vertices[m.faces[f][0]];
  const Vec3& b = m.vertices[m.faces[f][1]];
  const Vec3& c = m.vertices[m.faces[f][2]];
  const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const Vec3 v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  // The cross product of two edges, so its direction follows the winding of the corners.
  const Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A face with no area has no direction. It gets 0 here, so the test below skips it.
  nz = len > 0.0 ? n[2] / len : 0.0;
  cz = (a[2] + b[2] + c[2]) / 3.0;
}

TEST(FeatureMapSamples, LetterTopsCarryTheirPieceOnEveryThread) {
  WEXBAY_NEED_TESTDATA();
  for (const char* name : {"prusaslicer_PRUSA_raised_text_plate.stl", "skrewz_cnc_sign_multiline_text.stl"}) {
    SCOPED_TRACE(name);
    const Mesh mesh = load_stl(testdata::folder() + "/stl/flat/" + name);
    const FeatureMap map = feature_map(mesh, {0, 0, 1});
    ASSERT_FALSE(map.heights.empty());
    const double top = map.base_z + map.heights.back();
    std::size_t tops = 0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
      double nz = 0.0, cz = 0.0;
      face_facts(mesh, f, nz, cz);
      // Keeps faces whose normal is within about 0.08 degrees of straight up. Of these, only the
      // ones within 1e-3 of the letter tops or of the plate top are checked.
      if (nz < 0.999999) continue;
      if (std::abs(cz - top) < 1e-3) {
        ++tops;
        EXPECT_GE(map.all.labels[f], 0) << "letter top face " << f;
      } else if (std::abs(cz - map.base_z) < 1e-3) {
        EXPECT_EQ(map.all.labels[f], NOT_RAISED) << "plate top face " << f;
      }
    }
    // Without this the test would pass even if no face matched the expected height.
    EXPECT_GT(tops, 0u);

    // Sized before the threads start, since each holds a reference to its own element and growing
    // the vector would move the elements.
    std::vector<FeatureMap> maps(8);
    std::vector<std::thread> threads;
    for (auto& m : maps) threads.emplace_back([&m, &mesh] { m = feature_map(mesh, {0, 0, 1}); });
    for (auto& t : threads) t.join();
    for (const FeatureMap& m : maps) {
      // Equal label lists also mean equal piece numbers, so the plan's order must not vary between
      // concurrent runs.
      EXPECT_EQ(m.all.labels, map.all.labels);
      EXPECT_EQ(m.border.labels, map.border.labels);
      EXPECT_EQ(m.attached.labels, map.attached.labels);
    }
  }
}

}  // namespace
}  // namespace wexbay::orientation
