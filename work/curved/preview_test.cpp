// The curved preview on a cylinder built here, and its label unification and line rolling.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/geometry/mesh_ops.hpp"
#include "work/curved/curved_letters.hpp"
#include "work/curved/curved_test_meshes.hpp"
#include "work/curved/preview.hpp"
#include "work/orientation/face_labels.hpp"

namespace wexbay::curved {
namespace {

namespace tm = test_meshes;
using orientation::BORDER;
using orientation::LOCKED;
using orientation::NOT_RAISED;

TEST(CurvedPreview, LetteredCylinderLabelsEachLetterOnce) {
  const Mesh mesh = tm::lettered_cylinder();
  const Mesh empty;
  const Vec3 pick = tm::plain_band_pick();
  const CurvedPreview p = preview(mesh, {mesh, empty}, pick);
  const auto j = p.to_json();
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, std::vector<std::string>(CurvedPreview::KEYS.begin(), CurvedPreview::KEYS.end()));
  const Vec3 n = normal_at(*from_description(p.surface), pick);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.normal[k], n[k], 1e-9);
  EXPECT_TRUE(p.whole_turn);
  ASSERT_EQ(p.regions.size(), 2u);
  EXPECT_TRUE(p.regions[1].empty());
  ASSERT_EQ(p.all.targets.size(), 2u);
  EXPECT_TRUE(p.all.targets[1].empty());

  // Faces off the surface, grouped by connection: each letter's group carries one feature label.
  const auto& labels = p.all.targets[0];
  ASSERT_EQ(labels.size(), mesh.faces.size());
  std::set<std::int64_t> on(p.regions[0].begin(), p.regions[0].end());
  std::set<std::int32_t> features;
  for (std::size_t f = 0; f < labels.size(); ++f)
    if (labels[f] >= 0) features.insert(labels[f]);
  EXPECT_EQ(features.size(), 3u);
  EXPECT_EQ(p.all.pieces.size(), 3u);
  // Every letter piece's marker lies on the model, about 1 mm off the face.
  for (const auto& piece : p.all.pieces) {
    const double r = std::hypot(piece.point[0], piece.point[1]);
    EXPECT_NEAR(r, 21.0, 0.05);
  }
}

TEST(CurvedPreview, FaceWithoutFeaturesIsRefused) {
  const Solid plain = tm::lettered_cylinder_solid(Polygon(), 1.0);
  const Mesh mesh = plain.to_mesh();
  EXPECT_THROW(
      {
        try {
          preview(mesh, {}, tm::plain_band_pick());
        } catch (const Problem& e) {
          EXPECT_STREQ(e.what(), NO_FEATURES_TEXT);
          throw;
        }
      },
      Problem);
}

// Four faces joined edge to edge (0-1, 1-3, 3-4) and face 2 alone.
Mesh strip() {
  Mesh m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 0}, {6, 5, 0}, {5, 6, 0}, {2, 1, 0}, {2, 2, 0}};
  m.faces = {{0, 1, 2}, {1, 3, 2}, {4, 5, 6}, {1, 7, 3}, {3, 7, 8}};
  return m;
}

TEST(CurvedPreview, UnificationTable) {
  constexpr std::int32_t NR = NOT_RAISED;
  struct Case {
    const char* name;
    std::vector<std::int64_t> region;
    orientation::FaceLabels in;
    orientation::FaceLabels want;
  };
  const std::vector<Case> cases = {
      {"3 3 5 5 takes 3", {}, {5, 3, 9, 5, 3}, {3, 3, 9, 3, 3}},
      {"the most frequent wins", {}, {5, 3, 9, 5, 5}, {5, 5, 9, 5, 5}},
      {"locked stays", {}, {3, LOCKED, NR, NR, NR}, {3, LOCKED, NR, 3, 3}},
      {"a border face keeps its group", {}, {3, BORDER, NR, NR, NR}, {3, BORDER, NR, NR, NR}},
      {"no feature label: left alone", {}, {NR, LOCKED, NR, NR, NR}, {NR, LOCKED, NR, NR, NR}},
      {"a wall joined to a top takes its label", {}, {4, NR, NR, NR, NR}, {4, 4, NR, 4, 4}},
      {"faces on the surface split groups", {1}, {4, NR, NR, NR, NR}, {4, NR, NR, NR, NR}},
  };
  for (const Case& c : cases) EXPECT_EQ(unified(strip(), c.region, c.in), c.want) << c.name;
}

TEST(CurvedPreview, RolledLineSteps) {
  const Cylinder c({0, 0, 0}, {0, 0, 1}, 10.0, 1);
  struct Case {
    std::vector<Vec3> line;
    double step;
    std::size_t points;
  };
  const std::vector<Case> cases = {
      {{{0, 0, 0}, {0.5, 0, 0}}, 1.0, 2},      // no longer than the step: its end point alone
      {{{0, 0, 0}, {0, 0, 0}}, 1.0, 2},        // zero length repeats the end point
      {{{0, 0, 0}, {2.5, 0, 0}}, 1.0, 4},      // ceil(2.5) pieces
      {{{0, 0, 0}, {0.0035, 0, 0}}, 1e-6, 5},  // a step below 0.001 counts as 0.001
  };
  for (const Case& k : cases) {
    const auto out = rolled_line(c, k.line, k.step);
    ASSERT_EQ(out.size(), k.points);
    const Points want = c.to_3d(Flat{k.line.back()});
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(out.back()[d], want[0][d], 1e-12);
  }
}

TEST(CurvedPreview, StandInKeepsFaceOrderAndHeights) {
  const Cylinder c({0, 0, 0}, {0, 0, 1}, 10.0, 1);
  const Mesh m = tm::cylinder_patch(0, 0, 10.5, 0.2, 0.3, 0, 2, 3, 2);
  const Mesh s = stand_in(c, m);
  ASSERT_EQ(s.faces.size(), m.faces.size());
  ASSERT_EQ(s.vertices.size(), 3 * m.faces.size());
  for (std::size_t i = 0; i < m.faces.size(); ++i) {
    Vec3 centre{0, 0, 0};
    double low = 1e9;
    for (int k = 0; k < 3; ++k) {
      const Vec3& p = m.vertices[static_cast<std::size_t>(m.faces[i][k])];
      for (int d = 0; d < 3; ++d) centre[d] += p[d] / 3;
      low = std::min(low, c.to_flat(Points{p})[0][2]);
    }
    const Vec3 fc = c.to_flat(Points{centre})[0];
    double h = 0;
    for (int k = 0; k < 3; ++k) h += s.vertices[3 * i + k][2] / 3;
    EXPECT_NEAR(h, fc[2], 1e-12);
    EXPECT_EQ(s.vertices[3 * i][2], low);
    EXPECT_EQ(s.faces[i], (Face{std::int64_t(3 * i), std::int64_t(3 * i + 1), std::int64_t(3 * i + 2)}));
  }
}

}  // namespace
}  // namespace wexbay::curved
