// The curved preview on a cylinder built here, and its label unification and line rolling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "engine/geometry/mesh_ops.hpp"
#include "work/curved/curved_letters.hpp"
#include "work/curved/curved_test_meshes.hpp"
#include "work/curved/preview.hpp"
#include "work/curved/prisms.hpp"
#include "work/curved/rolling.hpp"
#include "work/curved/unrolled.hpp"
#include "work/curved/unrolled_outline.hpp"
#include "work/orientation/face_labels.hpp"

namespace wexbay::curved {
namespace {

namespace tm = test_meshes;
using orientation::BORDER;
using orientation::LOCKED;
using orientation::NOT_RAISED;

// Runs the whole path on a cylinder of radius 20 with three letters. The joined mesh, an empty
// mesh, the bare cylinder and the bare letters are passed as four targets, so labels can be
// compared between them and the empty one shows that the slots stay aligned.
TEST(CurvedPreview, LetteredCylinderLabelsEachLetterOnce) {
  const Mesh mesh = tm::lettered_cylinder();
  const Mesh empty;
  // The cylinder and the lettering as targets of their own.
  const Mesh cylinder = tm::lettered_cylinder_solid(Polygon(), 1.0).to_mesh();
  const Cylinder c({0, 0, 0}, {0, 0, 1}, 20.0, 1);
  // The letters reach from 0.5 inside the cylinder to 1.0 above it, so the lettering has faces
  // below the surface that the joined mesh does not show.
  const Mesh lettering = roll(c, prism(tm::letters_lto(), -0.5, 1.0), 0.3).solid.to_mesh();
  const Vec3 pick = tm::plain_band_pick();
  // Nothing is written, not even to the temporary folder.
  std::string name = (std::filesystem::temp_directory_path() / "curved_preview_XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so it needs the string's own buffer, and `name`
  // holds the real path afterwards.
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const char* was = std::getenv("TMPDIR");
  // The value is copied because a later setenv may invalidate the pointer from getenv; after that
  // `was` serves just to tell set from unset.
  const std::string saved = was ? was : "";
  ::setenv("TMPDIR", name.c_str(), 1);
  const CurvedPreview p = preview(mesh, {mesh, empty, cylinder, lettering}, pick);
  // Restored ahead of the checks, since a failed ASSERT leaves the test early. A variable that was
  // not set is removed, as an empty value would not be the same state.
  if (was)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_TRUE(std::filesystem::is_empty(name));
  std::filesystem::remove_all(name);

  const auto j = p.to_json();
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  // Compares order as well as names, so a key added to to_json must take the same place in KEYS.
  EXPECT_EQ(keys, std::vector<std::string>(CurvedPreview::KEYS.begin(), CurvedPreview::KEYS.end()));
  // Rebuilding the surface from its description shows that the description alone is enough to give
  // the same normal at the pick.
  const Vec3 n = normal_at(*from_description(p.surface), pick);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.normal[k], n[k], 1e-9);
  EXPECT_TRUE(p.whole_turn);
  ASSERT_EQ(p.regions.size(), 4u);
  EXPECT_TRUE(p.regions[1].empty());
  ASSERT_EQ(p.all.targets.size(), 4u);
  EXPECT_TRUE(p.all.targets[1].empty());

  // Faces off the surface, grouped by connection: each letter's group carries one feature label.
  const auto& labels = p.all.targets[0];
  ASSERT_EQ(labels.size(), mesh.faces.size());
  std::set<std::int64_t> on(p.regions[0].begin(), p.regions[0].end());
  // Labels of 0 and above name features and negative ones are special marks, so the set counts
  // distinct features.
  std::set<std::int32_t> features;
  for (std::size_t f = 0; f < labels.size(); ++f)
    if (labels[f] >= 0) features.insert(labels[f]);
  EXPECT_EQ(features.size(), 3u);
  EXPECT_EQ(p.all.pieces.size(), 3u);
  // Every letter piece's marker lies on the model, about 1 mm off the face.
  for (const auto& piece : p.all.pieces) {
    // The axis is z, so this is the distance from it: radius 20 plus a letter height of 1.
    const double r = std::hypot(piece.point[0], piece.point[1]);
    EXPECT_NEAR(r, 21.0, 0.05);
  }
  // The plain cylinder carries no feature; each letter of the lettering carries one label of its
  // own on all its faces, its foot inside the cylinder included.
  for (std::int32_t label : p.all.targets[2]) EXPECT_LT(label, 0);
  const auto letters = face_components(lettering);
  ASSERT_EQ(letters.size(), 3u);
  std::set<std::int32_t> per_letter;
  for (const auto& faces : letters) {
    std::set<std::int32_t> seen;
    for (std::int64_t f : faces) seen.insert(p.all.targets[3][static_cast<std::size_t>(f)]);
    // An ASSERT, because the lines below read the single label from the set.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GE(*seen.begin(), 0);
    per_letter.insert(*seen.begin());
  }
  // Equal sets of three mean that no two letters share a label and that a letter's number agrees
  // with the joined mesh.
  EXPECT_EQ(per_letter, features);

  // The map's own labels are those of the flat proxy model: the slab under face0 and the letters.
  const FaceSetup g = face_setup(mesh, {{"point", {pick[0], pick[1], pick[2]}}});
  const Polygon window = outline(*g.s0, g.region, g.whole, 4 * g.lift + 0.002, g.pick, g.clear);
  std::vector<Solid> parts{prism(g.face0, -g.depth, 0.0)};
  for (Solid& m : unrolled_features(*g.s0, g.original.solid, window, g.top, g.depth, g.lift, g.step, &g.levels,
                                    g.whole))
    parts.push_back(std::move(m));
  EXPECT_EQ(p.all.labels.size(), Solid::batch_union(parts).num_triangles());
  // Guards against labels indexed by the faces of the joined mesh, which the count above could not
  // rule out if both sizes were equal.
  EXPECT_NE(p.all.labels.size(), mesh.faces.size());
}

TEST(CurvedPreview, FaceNotClosingRoundUnrollsInsideItsOutline) {
  Vec3 pick;
  // The builder fills in `pick`, so it has to run before the preview. This panel does not close
  // round, which takes the branch of preview() without a window.
  const Mesh panel = tm::tube_panel_solid(&pick).to_mesh();
  const CurvedPreview p = preview(panel, {panel}, pick);
  EXPECT_FALSE(p.whole_turn);
  EXPECT_EQ(p.all.pieces.size(), 3u);
}

TEST(CurvedPreview, FaceWithoutFeaturesIsRefused) {
  const struct {
    const char* name;
    Solid model;
    const char* text;
  } cases[] = {
      {"no features", tm::lettered_cylinder_solid(Polygon(), 1.0), NO_FEATURES_TEXT},
      {"only an overhang", tm::overhanging_cylinder_solid(), ALL_OVERHANG_PREVIEW_TEXT},
  };
  // The message is compared too, as both refusals are a Problem and the type alone would not tell
  // them apart. ADD_FAILURE lets the next case run when nothing is thrown.
  for (const auto& c : cases) {
    const Mesh mesh = c.model.to_mesh();
    try {
      preview(mesh, {}, tm::plain_band_pick());
      ADD_FAILURE() << c.name;
    } catch (const Problem& e) {
      EXPECT_STREQ(e.what(), c.text) << c.name;
    }
  }
  const Mesh mesh = tm::lettered_cylinder();
  try {
    // This mesh has features, so the infinite coordinate is what must cause the refusal, and as a
    // UserError.
    preview(mesh, {}, tm::plain_band_pick(), false, std::vector<Vec3>{{0.0, INFINITY, 0.0}});
    ADD_FAILURE() << "a wall point that is not finite was taken";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "The chosen points must be finite numbers.");
  }
}

// Four faces joined edge to edge (0-1, 1-3, 3-4) and face 2 alone.
Mesh strip() {
  Mesh m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 0}, {6, 5, 0}, {5, 6, 0}, {2, 1, 0}, {2, 2, 0}};
  // Face 1 is the link in the chain: it shares edge 1-2 with face 0 and edge 1-3 with face 3. Take
  // it away and face 0 is cut off from 3 and 4.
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
  // Face 2 is a group of its own and keeps its label in each case. A locked face 1 still connects
  // its neighbours, so label 3 passes through it to faces 3 and 4; a face 1 on the surface breaks
  // the chain, and 4 stays on face 0.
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
  // A line of one segment gives one point more than it has pieces. In the last case 0.0035 / 0.001
  // is 3.5, rounded up to 4 pieces and so 5 points.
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
  // The patch has radius 10.5 against the surface's 10, so its corners stand 0.5 off the face.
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
    // The mean of the three proxy heights must equal the height of the mapped centre, which is not
    // the mean of the mapped corner heights on a curved surface.
    double h = 0;
    for (int k = 0; k < 3; ++k) h += s.vertices[3 * i + k][2] / 3;
    EXPECT_NEAR(h, fc[2], 1e-12);
    // Exact equality holds because both sides map the same corner coordinates and take the minimum
    // without further arithmetic.
    EXPECT_EQ(s.vertices[3 * i][2], low);
    EXPECT_EQ(s.faces[i], (Face{std::int64_t(3 * i), std::int64_t(3 * i + 1), std::int64_t(3 * i + 2)}));
  }
}

}  // namespace
}  // namespace wexbay::curved
