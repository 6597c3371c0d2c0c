#include "engine/conversion_run/source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/conversion_run/conversion_test_fixtures.hpp"

namespace wexbay::conversion_run {
namespace {

using fixtures::box;
using fixtures::united;

Mesh box_mesh(double x0, double y0, double x1, double y1) { return box(x0, y0, x1, y1, 0.0, 1.0).to_mesh(); }

TEST(SelectionTolerance, FollowsTheFloatSpacingOfThePlanBounds) {
  struct Case {
    const char* name;
    Mesh mesh;
    double tolerance;
    double expected;
  };
  const std::vector<Case> cases = {
      {"within a millimetre of the origin", box_mesh(-1, -1, 1, 1), 3e-6, 6e-6},
      {"10 mm across near x = 100000", box_mesh(100000, 0, 100010, 10), 1.7e-5, 8 * std::ldexp(1.0, -7)},
      {"x from -5000 to -4000", box_mesh(-5000, 0, -4000, 10), 1e-3, 8 * std::ldexp(1.0, -11)},
  };
  for (const Case& c : cases) EXPECT_EQ(selection_tolerance(c.mesh, c.tolerance), c.expected) << c.name;
}

// A 20 x 20 plate with one raised block.
Mesh plate_with_block() { return united({box(0, 0, 20, 20, 0, 2), box(5, 5, 10, 10, 2, 3)}); }

TEST(ConversionSource, PreservingNeedsAClosedSource) {
  // The plate without its bottom: open along the bottom rim.
  const Mesh closed = plate_with_block();
  Mesh open = closed;
  std::erase_if(open.faces, [&](const Face& f) {
    return std::all_of(f.begin(), f.end(), [&](std::int64_t v) { return closed.vertices[v][2] == 0.0; });
  });
  RunState state;
  state.options.preserve_unselected = true;
  try {
    read_mesh(state, open);
    ADD_FAILURE() << "open source accepted";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(),
                 "Chamfering more of an object that was chamfered before needs a closed (watertight) model, and this "
                 "one has open edges. Repair it, or undo the earlier chamfer first");
  }
  RunState not_preserving;
  EXPECT_NO_THROW(read_mesh(not_preserving, open));
  EXPECT_TRUE(not_preserving.locked.empty());
  EXPECT_EQ(not_preserving.excluded.size(), not_preserving.polygons().size());
}

TEST(ConversionSource, BodiesTouchingAlongAnEdgeAreSeparated) {
  // Two plates meeting only along the vertical edge at (20, 20), one with a raised block.
  const Mesh touching =
      make_mesh(concatenate(plate_with_block(), box(20, 20, 30, 30, 0, 2).to_mesh()).vertices,
                concatenate(plate_with_block(), box(20, 20, 30, 30, 0, 2).to_mesh()).faces, true);
  ASSERT_FALSE(is_watertight(touching));
  RunState state;
  state.options.preserve_unselected = true;
  state.options.pedestal = 0.5;
  read_mesh(state, touching);
  EXPECT_TRUE(is_watertight(state.source));
  EXPECT_GT(state.source.vertices.size(), touching.vertices.size());
  EXPECT_TRUE(state.locked.empty());  // a block with vertical walls was not converted before
  EXPECT_EQ(state.requested_pedestal, 0.5);
  EXPECT_EQ(state.pedestal, 0.5);
  EXPECT_DOUBLE_EQ(state.base_z(), 2.0);
}

TEST(ConversionSource, ConvertedFeaturesAreLocked) {
  // A bevelled block (flat top, 45-degree walls) beside a plain one.
  const Solid bevelled = Solid::hull({{12, 5, 2}, {17, 5, 2}, {17, 10, 2}, {12, 10, 2},
                                      {13, 6, 3}, {16, 6, 3}, {16, 9, 3}, {13, 9, 3}});
  RunState state;
  state.options.preserve_unselected = true;
  read_mesh(state, united({box(0, 0, 20, 20, 0, 2), box(2, 5, 7, 10, 2, 3), bevelled}));
  ASSERT_EQ(state.polygons().size(), 2u);
  ASSERT_EQ(state.locked.size(), 1u);
  EXPECT_GT(state.polygons()[state.locked[0]].centroid()[0], 10.0);
}

}  // namespace
}  // namespace wexbay::conversion_run

namespace wexbay::conversion_run {
namespace {

// Models that cannot be converted get a sentence of their own before anything is built; a floor
// on the model (its very bottom or top included) is accepted.
TEST(ConversionSource, RefusesWhatCannotBeConverted) {
  Mesh inside_out = plate_with_block();
  for (Face& f : inside_out.faces) std::swap(f[1], f[2]);
  const Mesh flat = box(0, 0, 20, 20, 0, 2).to_mesh();
  struct Case {
    const char* name;
    Mesh mesh;
    std::optional<double> base_z;
    std::optional<std::string> refusal;  // the start of the sentence; none when accepted
  };
  const std::vector<Case> cases = {
      {"empty", Mesh{}, std::nullopt, "The model is empty"},
      {"empty with a floor", Mesh{}, 2.0, "The model is empty"},
      {"inside out", inside_out, std::nullopt, "The model is inside out"},
      {"floor far below", plate_with_block(), -100.0, "The floor height -100 lies outside the model, which reaches "
                                                      "from 0 to 3 in height"},
      {"floor above", plate_with_block(), 3.5, "The floor height 3.5 lies outside"},
      {"floor at -1e308", plate_with_block(), -1e308, "The floor height -1e+308 lies outside"},
      {"flat plate", flat, std::nullopt, "Nothing is raised above the floor of this model"},
      {"floor at the bottom", plate_with_block(), 0.0, std::nullopt},
      {"floor at the top face", plate_with_block(), 2.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunState state;
    state.options.base_z = c.base_z;
    try {
      read_mesh(state, c.mesh);
      EXPECT_FALSE(c.refusal);
    } catch (const UserError& e) {
      ASSERT_TRUE(c.refusal) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(*c.refusal, 0), 0u) << e.what();
      EXPECT_EQ(std::string(e.what()).find("Cannot infer"), std::string::npos);
    } catch (const GeometryError& e) {
      // A floor on the model may still find nothing to convert; that is the extraction's to say.
      EXPECT_FALSE(c.refusal) << e.what();
    }
  }
  // A model with no face looking up keeps the extraction's own sentence.
  RunState tilted;
  EXPECT_THROW(read_mesh(tilted, Solid::hull({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {1, 1, 3}}).to_mesh()), GeometryError);
}

// A plate turned on its edge, whichever way, is said to lie on its side; a plate face-up, a
// cube and a thin-walled box with as much upright as flat area are not.
TEST(ConversionSource, APlateOnItsSideIsToldApart) {
  const Mesh plate = plate_with_block();
  const auto turned = [&plate](const Vec3& x, const Vec3& y, const Vec3& z) {
    return transformed(plate, Matrix4{{{x[0], x[1], x[2], 0}, {y[0], y[1], y[2], 0}, {z[0], z[1], z[2], 0}, {0, 0, 0, 1}}});
  };
  const double c = std::sqrt(0.5);
  struct Case {
    const char* name;
    Mesh mesh;
    bool on_side;
  };
  const std::vector<Case> cases = {
      {"face up", plate, false},
      {"face up, turned about z", turned({c, -c, 0}, {c, c, 0}, {0, 0, 1}), false},
      {"facing -y", turned({1, 0, 0}, {0, 0, -1}, {0, 1, 0}), true},
      {"facing +x", turned({0, 0, 1}, {0, 1, 0}, {-1, 0, 0}), true},
      {"facing between x and y", turned({c, 0, c}, {-c, 0, c}, {0, 1, 0}), true},
      {"cube", box(0, 0, 10, 10, 0, 10).to_mesh(), false},
      {"empty", Mesh{}, false},
  };
  for (const Case& k : cases) {
    const std::optional<std::string> side = lying_on_its_side(k.mesh);
    EXPECT_EQ(side.has_value(), k.on_side) << k.name;
    if (side) EXPECT_EQ(side->rfind("The model seems to lie on its side: its largest flat faces stand upright (", 0), 0u);
  }
  EXPECT_EQ(*lying_on_its_side(turned({1, 0, 0}, {0, 0, -1}, {0, 1, 0})),
            "The model seems to lie on its side: its largest flat faces stand upright (400 square mm facing one way, "
            "against 45 square mm of faces that look up), so the features may not stand on the face that looks up; "
            "turn the model so that they do, or pick the face they stand on.");
}

}  // namespace
}  // namespace wexbay::conversion_run
