/*
 * Runs feature_map on small solids whose right answers follow from their dimensions: letters on a
 * plate, a bar with sloped walls, and a square frame. plate_with_letters supplies the joined model
 * together with its parts, which serve as targets. expect_letter_labels links a face to its piece
 * by asking letter_at which letter lies under each, so the checks do not depend on the order of
 * the pieces. lines_of and lifted are also tested directly, without a mesh.
 */
#include "work/orientation/feature_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include "engine/footprint/footprint_test_fixtures.hpp"
#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::orientation {
namespace {

namespace fx = footprint::fixtures;

// Letters 2 mm in stroke and 1 mm tall on a 60 x 30 plate 2 mm thick.
std::vector<Polygon> letter_plans() {
  const Polygon l = Polygon::from_rings({{5, 5}, {11, 5}, {11, 7}, {7, 7}, {7, 20}, {5, 20}});
  const Polygon t = Polygon::from_rings({{18, 5}, {20, 5}, {20, 18}, {24, 18}, {24, 20}, {14, 20}, {14, 18}, {18, 18}});
  // The outside is 8 x 15 and the hole 4 x 11, so each side is 2 wide and the area is 120 - 44 =
  // 76.
  const Polygon o = Polygon::box(28, 5, 36, 20).difference(Polygon::box(30, 7, 34, 18));
  const Polygon a = Polygon::from_rings({{40, 5}, {42, 5}, {42, 10}, {46, 10}, {46, 5}, {48, 5}, {48, 20}, {40, 20}},
                                        {{{42, 12}, {46, 12}, {46, 18}, {42, 18}}});
  return {l, t, o, a};
}

// `source` is the plate and letters joined; the other two hold the same parts as separate meshes,
// in the same position.
struct Model {
  Mesh source;
  Mesh plate;
  Mesh letters;
};

Model plate_with_letters() {
  std::vector<Solid> letters;
  // The prisms span z = 2 to 3 and so stand on the plate's top.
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
    // Adds thirds where faces_of divides a sum, so the two can differ in the last digits. Height
    // checks on these centres therefore leave a small slack.
    for (int d = 0; d < 3; ++d) c[d] += m.vertices[m.faces[f][k]][d] / 3.0;
  }
  return c;
}

// The letter whose outline covers (x, y), or -1.
int letter_at(double x, double y) {
  const auto plans = letter_plans();
  for (std::size_t i = 0; i < plans.size(); ++i) {
    // covers_point also accepts points on the outline, which is needed because the centres of a
    // letter's side walls lie exactly there.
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
    // At or below z = 2 are the plate's faces and the undersides of separate letters. A letter's
    // wall triangles have centres at about 2.33 or 2.67, so they fall on the other side of this
    // test.
    if (c[2] <= 2.0 + 1e-6) {
      EXPECT_EQ(labels[f], NOT_RAISED) << what << " face " << f;
      continue;
    }
    // These two assertions keep the label from being used as an index when it is negative or too
    // large.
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
    // None of the letters is taken for a border, so the modes that exclude borders must give the
    // same answer as the first.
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
      // The widest spot is a T junction: a circle touching the far edge and both inner corners
      // satisfies 1 + (2 - r)^2 = r^2, so r = 1.25 and the width is 2.5. The corner of an L allows
      // about 2.34.
      EXPECT_LE(p.width, 2.6);
    }
    // The order of the pieces is not part of the check; sorted, the list shows that each letter
    // appears exactly once.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
    expect_letter_labels(m.source, mode->labels, *mode, "source");
    ASSERT_EQ(mode->targets.size(), 2u);
    // The plate's top lies at base_z itself and its walls run below it, so no face of this target
    // is raised.
    EXPECT_EQ(mode->targets[0], FaceLabels(m.plate.faces.size(), NOT_RAISED));
    expect_letter_labels(m.letters, mode->targets[1], *mode, "letters");
  }
  EXPECT_FALSE(j["all"].contains("inner"));

  // The same model turned so that its letters face +X.
  auto turn = [](const Mesh& in) {
    Mesh out = in;
    // Sends (x, y, z) to (z, y, -x), which takes +Z to +X. It is a rotation and not a mirror, so
    // the faces keep their winding and still point outwards.
    for (Vec3& v : out.vertices) v = {v[2], v[1], -v[0]};
    return out;
  };
  const FeatureMap turned = feature_map(turn(m.source), {1, 0, 0}, false, {turn(m.plate), turn(m.letters)});
  for (auto [a, b] : {std::pair{&map.all, &turned.all}, {&map.border, &turned.border}, {&map.attached, &turned.attached}}) {
    // Face order does not change in turning, so the labels must match one for one, piece numbers
    // included.
    EXPECT_EQ(a->labels, b->labels);
    EXPECT_EQ(a->targets, b->targets);
    ASSERT_EQ(a->pieces.size(), b->pieces.size());
    for (std::size_t i = 0; i < a->pieces.size(); ++i) {
      const Vec3& p = a->pieces[i].point;
      const Vec3& q = b->pieces[i].point;
      // The expected point is the first map's point put through the same turn, which shows that
      // results come back in each model's own source frame.
      EXPECT_NEAR(q[0], p[2], 1e-9);
      EXPECT_NEAR(q[1], p[1], 1e-9);
      EXPECT_NEAR(q[2], -p[0], 1e-9);
    }
  }
}

TEST(FeatureMap, NoTargetsStillLabelsEveryFace) {
  const Model m = plate_with_letters();
  // An empty wall list and a snap of 0.0 must act as if neither had been given.
  const FeatureMap map = feature_map(m.source, {0, 0, 1}, false, {}, std::nullopt, std::vector<Vec3>{}, 0.0);
  for (const FeatureMapMode* mode : {&map.all, &map.border, &map.attached}) {
    EXPECT_TRUE(mode->targets.empty());
    expect_letter_labels(m.source, mode->labels, *mode, "source");
  }
}


TEST(FeatureMap, ConvertedLetterIsLockedOnlyWhenEditing) {
  std::vector<Solid> parts = {fx::box(0, 0, 60, 30, 0, 2)};
  for (const Polygon& p : letter_plans()) parts.push_back(fx::prism(p, 2, 3));
  // A bar whose walls already slope, as a conversion leaves them.
  parts.push_back(fx::frustum(51, 5, 57, 20, 0.8, 2, 3));
  const Mesh source = fx::united(parts);
  const Polygon bar = Polygon::box(51, 5, 57, 20);

  const FeatureMap edited = feature_map(source, {0, 0, 1}, true);
  for (const FeatureMapMode* mode : {&edited.all, &edited.border, &edited.attached}) {
    EXPECT_EQ(mode->locked, 1);
    // The bar is left out of the pieces, so only the four letters remain.
    EXPECT_EQ(mode->pieces.size(), 4u);
    for (std::size_t f = 0; f < source.faces.size(); ++f) {
      const Vec3 c = centre(source, f);
      if (c[2] <= 2.0 + 1e-6) continue;
      // The bar's top faces lie in its outline and are locked; its sloped walls stand outside
      // the top outline and claim no piece either.
      const bool in_bar = bar.covers_point({c[0], c[1]});
      if (in_bar && c[2] > 3.0 - 1e-9) {
        EXPECT_EQ(mode->labels[f], LOCKED) << "face " << f;
      }
      if (in_bar) {
        EXPECT_LT(mode->labels[f], 0) << "face " << f;
      } else {
        EXPECT_NE(mode->labels[f], LOCKED) << "face " << f;
      }
    }
  }
  const FeatureMap plain = feature_map(source, {0, 0, 1}, false);
  Mesh open = source;
  // Removing one triangle leaves a hole in the surface. The mesh is then no longer watertight, and
  // the search for converted features is skipped although `edit` is true.
  open.faces.pop_back();
  const FeatureMap not_closed = feature_map(open, {0, 0, 1}, true);
  for (const FeatureMap* map : {&plain, &not_closed}) {
    for (const FeatureMapMode* mode : {&map->all, &map->border, &map->attached}) {
      EXPECT_EQ(mode->locked, 0);
      EXPECT_EQ(std::count(mode->labels.begin(), mode->labels.end(), LOCKED), 0);
    }
  }
}

TEST(FeatureMap, SquareFrameIsABorderWithAnInnerFace) {
  // The frame is 100 x 100 with a 90 x 90 opening, so it is 5 wide and has an area of 1900.
  const Polygon frame = Polygon::box(5, 5, 105, 105).difference(Polygon::box(10, 10, 100, 100));
  const Mesh source = fx::united({fx::box(0, 0, 110, 110, 0, 2), fx::prism(frame, 2, 3),
                                  fx::box(30, 30, 34, 60, 2, 3), fx::box(50, 30, 54, 60, 2, 3)});
  const FeatureMap map = feature_map(source, {0, 0, 1});
  // With borders not excluded the frame is a piece like the two bars, and no inner face is sought.
  ASSERT_EQ(map.all.pieces.size(), 3u);
  EXPECT_FALSE(map.all.inner);
  for (const FeatureMapMode* mode : {&map.border, &map.attached}) {
    EXPECT_NEAR(mode->band_area, frame.area(), 1e-6 * frame.area());
    ASSERT_EQ(mode->border_runs.size(), 1u);
    EXPECT_TRUE(mode->border_runs[0].border);
    for (std::size_t f = 0; f < source.faces.size(); ++f) {
      const Vec3 c = centre(source, f);
      // contains_point leaves out the outline and the height test leaves out the walls, so what
      // remains are the faces on the frame's top.
      if (c[2] > 3.0 - 1e-9 && frame.contains_point({c[0], c[1]})) {
        EXPECT_EQ(mode->labels[f], BORDER) << f;
      }
    }
    ASSERT_TRUE(mode->inner);
    ASSERT_EQ(mode->inner->lines.size(), 1u);
    const auto& ring = mode->inner->lines[0];
    // Four corners and the repeated first point make five; rounded corners may add more.
    ASSERT_GE(ring.size(), 5u);
    EXPECT_EQ(ring.front(), ring.back());
    for (const Vec3& p : ring) {
      EXPECT_NEAR(p[2], 3.0, 1e-9);
      // The distance to the nearest of the four lines that bound the opening. A point in the
      // middle of the opening would give 45.
      const double to_edge = std::min({std::abs(p[0] - 10), std::abs(p[0] - 100), std::abs(p[1] - 10), std::abs(p[1] - 100)});
      EXPECT_LT(to_edge, 0.2);  // the band's rounded corners
    }
    double lo = 1e9, hi = -1e9;
    for (const Vec3& p : ring) {
      lo = std::min({lo, p[0], p[1]});
      hi = std::max({hi, p[0], p[1]});
    }
    // The extremes are taken over x and y together, so the ring has to reach from 10 to 100 and
    // cannot be a smaller shape near one edge.
    EXPECT_NEAR(lo, 10.0, 0.01);
    EXPECT_NEAR(hi, 100.0, 0.01);
    EXPECT_TRUE(mode->inner->walls.empty());
  }
}

TEST(LinesOf, RingsThenLinesAtTheHeight) {
  const Matrix3 identity = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  const Vec3 origin{0, 0, 0};
  EXPECT_TRUE(lines_of(std::nullopt, 1.0, identity, origin).empty());
  EXPECT_TRUE(lines_of(Polygon(), 1.0, identity, origin).empty());
  const Polygon holed = Polygon::box(0, 0, 4, 4).difference(Polygon::box(1, 1, 2, 2));
  const Polygon two = Polygon::multi_polygon({holed, Polygon::box(10, 0, 11, 1)});
  const Polylines rings = lines_of(two, 2.5, identity, origin);
  // The first part gives its exterior and its hole, the second only an exterior. Each is a box of
  // four corners, closed to five points.
  ASSERT_EQ(rings.size(), 3u);
  for (const auto& r : rings) {
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r.front(), r.back());
    for (const Vec3& p : r) EXPECT_EQ(p[2], 2.5);
  }
  const Polylines lines =
      lines_of(Polygon::multi_line_string({{{0, 0}, {1, 0}}, {{2, 2}, {3, 3}, {4, 2}}}), 0.0, identity, origin);
  ASSERT_EQ(lines.size(), 2u);
  // Lines are not closed: three points go in and three come out.
  EXPECT_EQ(lines[1], (std::vector<Vec3>{{2, 2, 0}, {3, 3, 0}, {4, 2, 0}}));
  // Back into a frame turned a quarter turn about y, with a pivot.
  const Matrix3 r = {Vec3{0, 0, -1}, Vec3{0, 1, 0}, Vec3{1, 0, 0}};
  const Vec3 q = lifted({1, 2}, 3, r, {1, 1, 1});
  // The expected value comes from map_to_source itself, so this checks that lifted passes its
  // arguments on correctly, not the mapping.
  const Vec3 expected = map_to_source({Vec3{1, 2, 3}}, r, {1, 1, 1})[0];
  EXPECT_EQ(q, expected);
}

TEST(FeatureMap, ErrorsPassThroughAndBadInputIsRefused) {
  const Model m = plate_with_letters();
  // A zero vector has no direction to turn upwards.
  EXPECT_THROW(feature_map(m.source, {0, 0, 0}), UserError);
  EXPECT_THROW(feature_map(m.source, {0, 0, 1}, false, {}, std::nullopt, std::nullopt, NAN), UserError);
  Mesh bad = m.plate;
  // A plain box has far fewer than 1000 vertices, so this index is out of range. The source is
  // sound, so the error must come from reading the target.
  bad.faces[0][0] = 999;
  EXPECT_THROW(feature_map(m.source, {0, 0, 1}, false, {bad}), IndexError);
  Mesh far = m.plate;
  // Only the target has the infinite coordinate, so the refusal shows that targets are checked as
  // well as the source.
  far.vertices[0][0] = INFINITY;
  EXPECT_THROW(feature_map(m.source, {0, 0, 1}, false, {far}), UserError);
}

}  // namespace
}  // namespace wexbay::orientation
