/*
 * Checks the direct construction of a roof on its slab against the boolean union of the same two
 * parts. Each outline is roofed, its floor dropped by dropped_floor, and the result compared with
 * slab_union by volume and bounding box. Footprints that differ from the floor must be turned down
 * by dropped_floor, and roof_on_slab must then still give the union.
 */
#include "engine/fixed_roofs/slab_roof.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/fixed_roofs/native_roof.hpp"
#include "engine/fixed_roofs/stroke_font_fixture.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

using slab_roof_detail::dropped_floor;

Polygon box(double x0, double y0, double x1, double y1) {
  return Polygon::from_rings({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// A name the font lacks gives a default-constructed polygon, not an error.
Polygon letter(const std::string& name) {
  for (const auto& [n, glyph] : stroke_font::glyphs(5.0))
    if (n == name) return glyph;
  return {};
}

// Counter-clockwise from (r, 0), without repeating the first point at the end.
Polygon ngon(int n, double r) {
  Contour ring;
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * M_PI * i / n;
    ring.push_back({r * std::cos(t), r * std::sin(t)});
  }
  return Polygon::from_rings(ring);
}

// The reference result; its slab thickness must stay equal to the one roof_on_slab uses.
Solid slab_union(const Mesh& roof, const Polygon& footprint) {
  return solid_mesh(roof).union_with(poly_solid(footprint, BASE - 0.05, BASE));
}

// The volume tolerance is relative and the box tolerance absolute. Equal volume and box do not
// prove equal shape, so the caller also compares a slice area.
void expect_same_solid(const Solid& got, const Solid& want, const std::string& name) {
  EXPECT_NEAR(got.volume(), want.volume(), 1e-9 * want.volume()) << name;
  const auto [glo, ghi] = got.bounding_box();
  const auto [wlo, whi] = want.bounding_box();
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(glo[k], wlo[k], 1e-12) << name << " axis " << k;
    EXPECT_NEAR(ghi[k], whi[k], 1e-12) << name << " axis " << k;
  }
}

TEST(RoofOnSlab, DirectMeshIsTheUnion) {
  const std::vector<std::pair<std::string, Polygon>> outlines{
      {"square", box(0, 0, 10, 10)}, {"O", letter("O")}, {"A", letter("A")}, {"D", letter("D")}, {"200-gon", ngon(200, 7.0)}};
  for (const auto& [name, outline] : outlines) {
    const auto [roof, ready] = native_roof_mesh(outline);
    // The floor is matched against ready, the outline returned with the roof, not against the raw
    // outline.
    const std::optional<Mesh> direct = dropped_floor(roof, ready, BASE, BASE - 0.05);
    ASSERT_TRUE(direct.has_value()) << name;
    EXPECT_EQ(solid_mesh_defect(*direct), "") << name;
    const Solid want = slab_union(roof, ready);
    expect_same_solid(Solid::from_mesh(*direct), want, name);
    expect_same_solid(natural_skeleton(outline), want, name);
    // The slab keeps the outline's holes and its full section right up to the floor.
    EXPECT_NEAR(natural_skeleton(outline).slice(BASE - 1e-6).area(), ready.area(), 1e-6 * ready.area()) << name;
  }
}

TEST(RoofOnSlab, FloorThatIsNotTheFootprintTakesTheUnion) {
  const auto [roof, ready] = native_roof_mesh(box(0, 0, 10, 10));
  // A wider slab, and one of the same bounds with a hole: neither is the floor.
  Polygon holed = Polygon::from_rings({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{4, 4}, {4, 6}, {6, 6}, {6, 4}}});
  // The floor's area is 100. The wider box has area 144 and other bounds; the holed square has the
  // same bounds but area 96, so only the area test can turn it down.
  for (const Polygon& footprint : {box(-1, -1, 11, 11), holed}) {
    EXPECT_FALSE(dropped_floor(roof, footprint, BASE, BASE - 0.05).has_value());
    expect_same_solid(roof_on_slab(roof, footprint), slab_union(roof, footprint), "footprint");
  }
  // A mesh without vertices has no floor to drop, so the answer is nothing rather than an empty
  // mesh.
  EXPECT_FALSE(dropped_floor(Mesh{}, ready, BASE, BASE - 0.05).has_value());
}

}  // namespace
}  // namespace wexbay
