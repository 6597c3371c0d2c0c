// Solids from meshes: statuses of bad meshes, pinched and crossing forms, cavities, inside-out
// bodies, huge coordinates.
#include "engine/geometry/solid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/solid_detail.hpp"
#include "engine/geometry/solid_test_shapes.hpp"

namespace wexbay {
namespace {

using namespace solid_test_shapes;

TEST(SolidFromMesh, StatusOfEachKindOfBadMesh) {
  Mesh open = box_mesh({0, 0, 0}, {1, 1, 1});
  open.faces.pop_back();
  Mesh flipped = box_mesh({0, 0, 0}, {1, 1, 1});
  std::swap(flipped.faces[0][1], flipped.faces[0][2]);
  // Two cubes sharing one edge with shared vertices: that edge has four faces.
  Mesh four_faces = box_mesh({0, 0, 0}, {1, 1, 1});
  {
    Mesh b = box_mesh({1, 1, 0}, {2, 2, 1});
    std::vector<std::int64_t> map(8);
    for (int i = 0; i < 8; ++i) {
      auto it = std::find(four_faces.vertices.begin(), four_faces.vertices.begin() + 8, b.vertices[i]);
      if (it != four_faces.vertices.begin() + 8) {
        map[i] = it - four_faces.vertices.begin();
      } else {
        map[i] = static_cast<std::int64_t>(four_faces.vertices.size());
        four_faces.vertices.push_back(b.vertices[i]);
      }
    }
    for (Face f : b.faces) four_faces.faces.push_back({map[f[0]], map[f[1]], map[f[2]]});
  }
  Mesh nan = box_mesh({0, 0, 0}, {1, 1, 1});
  nan.vertices[3][1] = std::nan("");
  Mesh out_of_range = box_mesh({0, 0, 0}, {1, 1, 1});
  out_of_range.faces[4][2] = 8;

  const std::vector<std::pair<Mesh, SolidStatus>> cases = {
      {open, SolidStatus::NotManifold},
      {flipped, SolidStatus::NotManifold},
      {four_faces, SolidStatus::NotManifold},
      {nan, SolidStatus::NonFiniteVertex},
      {out_of_range, SolidStatus::VertexOutOfBounds},
  };
  for (const auto& [mesh, status] : cases) {
    try {
      Solid::from_mesh(mesh);
      ADD_FAILURE() << "accepted a mesh with status " << status_name(status);
    } catch (const SolidStatusError& e) {
      EXPECT_EQ(e.status(), status);
      EXPECT_STREQ(e.what(), status_name(status));
    }
  }
}

TEST(SolidFromMesh, RoundTripsAndSplitsPinchedVertex) {
  const Solid cube = box({0, 0, 0}, {1, 1, 1});
  EXPECT_DOUBLE_EQ(cube.volume(), 1.0);
  EXPECT_DOUBLE_EQ(cube.surface_area(), 6.0);
  EXPECT_EQ(cube.to_mesh(), box_mesh({0, 0, 0}, {1, 1, 1}));
  EXPECT_TRUE(Solid::from_mesh(Mesh{}).is_empty());

  // Two tetrahedra meeting at one shared vertex: closed and oriented, so accepted.
  Mesh pinched{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
               {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 4, 5}, {0, 6, 4}, {0, 5, 6}, {4, 6, 5}}};
  const Solid two = Solid::from_mesh(pinched);
  EXPECT_NEAR(two.volume(), 2.0 / 6.0, 1e-15);
  EXPECT_EQ(two.num_vertices(), 8u);
  EXPECT_EQ(two.decompose().size(), 2u);
}

// Meshes that are closed but not in the valid form come out in it: a corner shared by index
// between two cubes is split, and bodies whose faces cross are united at once, whether they
// overlap by half a cube or by one unit in the last place.
TEST(SolidFromMesh, GivesTheValidFormOfCornersAndCrossingFaces) {
  const Mesh unit = box_mesh({0, 0, 0}, {1, 1, 1});
  const Solid corner = Solid::from_mesh(joined(unit, box_mesh({1, 1, 1}, {2, 2, 2}), true));
  EXPECT_EQ(corner.num_vertices(), 16u);
  expect_closed(corner);
  EXPECT_EQ(corner.decompose().size(), 2u);

  const double below_one = std::nextafter(1.0, 0.0);
  const struct {
    const char* name;
    Mesh second;
    double volume;
  } crossing[] = {
      {"half a cube", box_mesh({0.5, 0.25, 0.25}, {1.5, 0.75, 0.75}), 1.125},
      {"one unit in the last place", box_mesh({below_one, 0, 0}, {2, 1, 1}), 2.0},
  };
  for (const auto& c : crossing) {
    SCOPED_TRACE(c.name);
    const Solid s = Solid::from_mesh(joined(unit, c.second, false));
    expect_closed(s);
    EXPECT_NEAR(s.volume(), c.volume, 1e-12);
    EXPECT_EQ(s.decompose().size(), 1u);
  }
}

// from_valid_mesh takes exactly the meshes solid_mesh_defect passes, as from_mesh takes them, and
// throws where from_mesh throws on such a mesh.
TEST(SolidFromMesh, ValidMeshOnlyWhereTheCheckPassesIt) {
  const Mesh unit = box_mesh({0, 0, 0}, {1, 1, 1});
  Mesh open = unit;
  open.faces.pop_back();
  const Mesh flat{{{0.2, 0.2, 0.5}, {0.8, 0.2, 0.5}, {0.2, 0.2, 1.5}, {0.5, 0.2, 0.7}},
                  {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}}};
  const struct {
    const char* name;
    Mesh mesh;
  } cases[] = {
      {"cube", unit},
      {"two cubes apart", joined(unit, box_mesh({2, 0, 0}, {3, 1, 1}), false)},
      {"crossing cubes", joined(unit, box_mesh({0.5, 0.25, 0.25}, {1.5, 0.75, 0.75}), false)},
      {"corner shared by index", joined(unit, box_mesh({1, 1, 1}, {2, 2, 2}), true)},
      {"flat body through the top", joined(unit, flat, false)},
      {"open", open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Solid> valid = Solid::from_valid_mesh(c.mesh);
    ASSERT_EQ(valid.has_value(), solid_mesh_defect(c.mesh).empty());
    if (valid) {
      EXPECT_EQ(valid->to_mesh(), Solid::from_mesh(c.mesh).to_mesh());
    }
  }
  EXPECT_TRUE(Solid::from_valid_mesh(unit).has_value());
  Mesh inside_out = unit;
  for (Face& f : inside_out.faces) std::swap(f[1], f[2]);
  EXPECT_THROW(Solid::from_valid_mesh(inside_out), SolidStatusError);
  // Bad numbers are errors, as from_mesh has them, not meshes that merely fail the check.
  Mesh nan = unit;
  nan.vertices[3][1] = std::nan("");
  Mesh missing = unit;
  missing.faces[2][0] = 8;
  for (const Mesh& bad : {nan, missing}) {
    EXPECT_THROW(Solid::from_mesh(bad), SolidStatusError);
    EXPECT_THROW(Solid::from_valid_mesh(bad), SolidStatusError);
  }
}

TEST(SolidFromMesh, InsideOutBodyIsRefusedAndFlatBodiesHoldNothing) {
  Mesh inside_out = box_mesh({0, 0, 0}, {1, 1, 1});
  for (Face& f : inside_out.faces) std::swap(f[1], f[2]);
  try {
    Solid::from_mesh(inside_out);
    ADD_FAILURE() << "accepted an inside-out cube";
  } catch (const SolidStatusError& e) {
    EXPECT_EQ(e.status(), SolidStatus::InsideOut);
    EXPECT_STREQ(e.what(), "InsideOut");
  }
  // A cavity is wound inwards too, but lies inside its body.
  Mesh hollow = box_mesh({0, 0, 0}, {4, 4, 4});
  for (Face f : box_mesh({1, 1, 1}, {3, 3, 3}).faces) hollow.faces.push_back({f[0] + 8, f[2] + 8, f[1] + 8});
  for (const Vec3& p : box_mesh({1, 1, 1}, {3, 3, 3}).vertices) hollow.vertices.push_back(p);
  EXPECT_DOUBLE_EQ(Solid::from_mesh(hollow).volume(), 56.0);

  // Closed tetrahedra of zero volume: inside the cube, and crossing its top face.
  const Solid cube = box({0, 0, 0}, {1, 1, 1});
  for (double top : {0.8, 1.5}) {
    SCOPED_TRACE(top);
    const Mesh flat{{{0.2, 0.2, 0.5}, {0.8, 0.2, 0.5}, {0.2, 0.2, top}, {0.5, 0.2, 0.7}}, {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}}};
    const Solid sheet = Solid::from_mesh(flat);
    EXPECT_TRUE(sheet.is_empty());
    EXPECT_EQ(cube.union_with(sheet).to_mesh(), cube.to_mesh());
    EXPECT_EQ(cube.difference(sheet).to_mesh(), cube.to_mesh());
    EXPECT_TRUE(cube.intersection(sheet).is_empty());
    Mesh both = box_mesh({0, 0, 0}, {1, 1, 1});
    for (Face f : flat.faces) both.faces.push_back({f[0] + 8, f[1] + 8, f[2] + 8});
    for (const Vec3& p : flat.vertices) both.vertices.push_back(p);
    EXPECT_DOUBLE_EQ(Solid::from_mesh(both).volume(), 1.0);
  }
}

// A cube whose top is a fan around an apex pushed through the bottom or a side: the shell folds
// through itself. The self-intersection repair once kept only the inside-out tip (a negative
// volume passed as a solid); the solid is what the shell winds around at least once: the cube
// less the part of the fan's pyramid inside it (the tip outside winds negatively). A fold that
// stays inside gives its dented body.
TEST(SolidFromMesh, ShellFoldedThroughItselfGivesWhatItWindsAround) {
  auto fan_cube = [](const Vec3& apex) {
    Mesh m = box_mesh({0, 0, 0}, {1, 1, 1});
    std::vector<Face> kept;
    for (const Face& f : m.faces) {
      bool top = true;
      for (std::int64_t v : f) top = top && m.vertices[v][2] == 1.0;
      if (!top) kept.push_back(f);
    }
    m.faces = kept;
    m.vertices.push_back(apex);
    const std::int64_t a = static_cast<std::int64_t>(m.vertices.size()) - 1;
    // Top corners counter-clockwise seen from above.
    std::vector<std::int64_t> ring;
    for (const Vec3& c : {Vec3{0, 0, 1}, Vec3{1, 0, 1}, Vec3{1, 1, 1}, Vec3{0, 1, 1}})
      ring.push_back(std::find(m.vertices.begin(), m.vertices.end(), c) - m.vertices.begin());
    for (std::size_t i = 0; i < 4; ++i) m.faces.push_back({ring[i], ring[(i + 1) % 4], a});
    return m;
  };
  // Pyramid over the top face (height 1 - z) to an apex below the bottom: the part above z = 0.
  auto below = [](double z) { return (1 - z) / 3 + z * std::pow(z / (1 - z), 2) / 3; };
  // Apex at x = 1.3 beside the cube: the pyramid (height 0.5) less its tip beyond x = 1.
  const double beside = 0.5 / 3 - 0.5 / 3 * std::pow(0.3, 3) * (1 / (2 * 0.3 * 0.3) - 1 / (2 * 1.3 * 1.3));
  const struct {
    Vec3 apex;
    double cut;
  } folds[] = {{{0.5, 0.5, -0.5}, below(-0.5)}, {{0.5, 0.5, -0.001}, below(-0.001)}, {{1.3, 0.5, 0.5}, beside}};
  for (const auto& f : folds) {
    SCOPED_TRACE(f.apex[0] + f.apex[2]);
    ASSERT_GT(signed_volume(fan_cube(f.apex)), 0.0);
    const Solid s = Solid::from_mesh(fan_cube(f.apex));
    expect_closed(s);
    EXPECT_NEAR(s.volume(), 1.0 - f.cut, 1e-12);
  }
  const Solid dented = Solid::from_mesh(fan_cube({0.5, 0.5, 0.2}));
  expect_closed(dented);
  EXPECT_NEAR(dented.volume(), 1.0 - 0.8 / 3.0, 1e-12);
}

TEST(SolidFromMesh, HugeCoordinatesEndInBoundedTime) {
  // Beyond 1e50 a cube is refused (its volume would lie beyond the doubles).
  for (double scale : {1e50, 1e155, 1e300}) {
    SCOPED_TRACE(scale);
    Mesh m = box_mesh({0, 0, 0}, {1, 1, 1});
    for (Vec3& p : m.vertices)
      for (double& x : p) x *= scale;
    if (scale <= 1e50) {
      EXPECT_DOUBLE_EQ(Solid::from_mesh(m).volume(), scale * scale * scale);
      EXPECT_THROW(Solid::from_mesh(m).scale({1e10, 1, 1}), SolidStatusError);
    } else {
      EXPECT_THROW(Solid::from_mesh(m), SolidStatusError);
    }
  }
}

}  // namespace
}  // namespace wexbay
