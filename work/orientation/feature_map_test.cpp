#include "work/orientation/feature_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include "engine/footprint/footprint_test_fixtures.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::orientation {
namespace {

namespace fx = footprint::fixtures;

// Letters 2 mm in stroke and 1 mm tall on a 60 x 30 plate 2 mm thick.
std::vector<Polygon> letter_plans() {
  const Polygon l = Polygon::from_rings({{5, 5}, {11, 5}, {11, 7}, {7, 7}, {7, 20}, {5, 20}});
  const Polygon t = Polygon::from_rings({{18, 5}, {20, 5}, {20, 18}, {24, 18}, {24, 20}, {14, 20}, {14, 18}, {18, 18}});
  const Polygon o = Polygon::box(28, 5, 36, 20).difference(Polygon::box(30, 7, 34, 18));
  const Polygon a = Polygon::from_rings({{40, 5}, {42, 5}, {42, 10}, {46, 10}, {46, 5}, {48, 5}, {48, 20}, {40, 20}},
                                        {{{42, 12}, {46, 12}, {46, 18}, {42, 18}}});
  return {l, t, o, a};
}

struct Model {
  Mesh source;
  Mesh plate;
  Mesh letters;
};

Model plate_with_letters() {
  std::vector<Solid> letters;
  for (const Polygon& p : letter_plans()) letters.push_back(fx::prism(p, 2, 3));
  Model m;
  m.plate = fx::united({fx::box(0, 0, 60, 30, 0, 2)});
  m.letters = fx::united(letters);
  std::vector<Solid> all = letters;
  all.insert(all.begin(), fx::box(0, 0, 60, 30, 0, 2));
  m.source = fx::united(all);
  return m;
}

Vec3 centre(const Mesh& m, std::size_t f) {
  Vec3 c{};
  for (int k = 0; k < 3; ++k) {
    for (int d = 0; d < 3; ++d) c[d] += m.vertices[m.faces[f][k]][d] / 3.0;
  }
  return c;
}

// The letter whose outline covers (x, y), or -1.
int letter_at(double x, double y) {
  const auto plans = letter_plans();
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].covers_point({x, y})) return int(i);
  }
  return -1;
}

// Checks the labels of one mesh: faces above the plate carry the piece of their letter, the rest
// NOT_RAISED.
void expect_letter_labels(const Mesh& m, const FaceLabels& labels, const FeatureMapMode& mode, const std::string& what) {
  ASSERT_EQ(labels.size(), m.faces.size()) << what;
  for (std::size_t f = 0; f < m.faces.size(); ++f) {
    const Vec3 c = centre(m, f);
    if (c[2] <= 2.0 + 1e-6) {
      EXPECT_EQ(labels[f], NOT_RAISED) << what << " face " << f;
      continue;
    }
    ASSERT_GE(labels[f], 0) << what << " face " << f;
    ASSERT_LT(std::size_t(labels[f]), mode.pieces.size());
    const Vec3& p = mode.pieces[std::size_t(labels[f])].point;
    EXPECT_EQ(letter_at(p[0], p[1]), letter_at(c[0], c[1])) << what << " face " << f;
  }
}

TEST(FeatureMap, PlateWithLettersInEveryMode) {
  const Model m = plate_with_letters();
  const FeatureMap map = feature_map(m.source, {0, 0, 1}, false, {m.plate, m.letters});
  EXPECT_NEAR(map.base_z, 2.0, 1e-9);
  ASSERT_EQ(map.heights.size(), 1u);
  EXPECT_NEAR(map.heights[0], 1.0, 1e-9);
  EXPECT_FALSE(map.too_detailed);
  EXPECT_FALSE(map.simplified);
  const nlohmann::ordered_json j = map.to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"base_z", "heights", "too_detailed", "simplified", "all", "border",
                                            "attached"}));
  for (const FeatureMapMode* mode : {&map.all, &map.border, &map.attached}) {
    EXPECT_EQ(mode->locked, 0);
    EXPECT_FALSE(mode->inner);
    EXPECT_EQ(mode->band_area, 0.0);
    EXPECT_TRUE(mode->border_runs.empty());
    ASSERT_EQ(mode->pieces.size(), 4u);
    std::vector<int> seen;
    for (const FeatureMapPiece& p : mode->pieces) {
      EXPECT_NEAR(p.height, 1.0, 1e-9);
      EXPECT_NEAR(p.point[2], 3.0, 1e-9);  // on the letter's top
      const int letter = letter_at(p.point[0], p.point[1]);
      ASSERT_GE(letter, 0);
      seen.push_back(letter);
      EXPECT_NEAR(p.area, letter_plans()[std::size_t(letter)].area(), 1e-6);
      // The stroke is 2 mm; corners and junctions hold a slightly larger circle.
      EXPECT_GE(p.width, 2.0 - 0.01);
      EXPECT_LE(p.width, 2.6);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
    expect_letter_labels(m.source, mode->labels, *mode, "source");
    ASSERT_EQ(mode->targets.size(), 2u);
    EXPECT_EQ(mode->targets[0], FaceLabels(m.plate.faces.size(), NOT_RAISED));
    expect_letter_labels(m.letters, mode->targets[1], *mode, "letters");
  }
  EXPECT_FALSE(j["all"].contains("inner"));

  // The same model turned so that its letters face +X.
  auto turn = [](const Mesh& in) {
    Mesh out = in;
    for (Vec3& v : out.vertices) v = {v[2], v[1], -v[0]};
    return out;
  };
  const FeatureMap turned = feature_map(turn(m.source), {1, 0, 0}, false, {turn(m.plate), turn(m.letters)});
  for (auto [a, b] : {std::pair{&map.all, &turned.all}, {&map.border, &turned.border}, {&map.attached, &turned.attached}}) {
    EXPECT_EQ(a->labels, b->labels);
    EXPECT_EQ(a->targets, b->targets);
    ASSERT_EQ(a->pieces.size(), b->pieces.size());
    for (std::size_t i = 0; i < a->pieces.size(); ++i) {
      const Vec3& p = a->pieces[i].point;
      const Vec3& q = b->pieces[i].point;
      EXPECT_NEAR(q[0], p[2], 1e-9);
      EXPECT_NEAR(q[1], p[1], 1e-9);
      EXPECT_NEAR(q[2], -p[0], 1e-9);
    }
  }
}

TEST(FeatureMap, NoTargetsStillLabelsEveryFace) {
  const Model m = plate_with_letters();
  const FeatureMap map = feature_map(m.source, {0, 0, 1}, false, {}, std::nullopt, std::vector<Vec3>{}, 0.0);
  for (const FeatureMapMode* mode : {&map.all, &map.border, &map.attached}) {
    EXPECT_TRUE(mode->targets.empty());
    expect_letter_labels(m.source, mode->labels, *mode, "source");
  }
}

}  // namespace
}  // namespace wexbay::orientation
