/*
 * Checks how the base is made from small block plates and what the lists of roof solids and the
 * working region hold afterwards. The plates are built in memory with whole-number sizes, so each
 * expected area and volume can be worked out by hand. Open sources come from knocking triangles
 * out of a closed mesh, and a refusal is compared by its exact sentence. In the roof-list tests
 * the selection step runs first on the same FinishState that the later steps go on to fill.
 */
#include "engine/conversion_run/base_and_face.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/conversion_run/fdm_emboss.hpp"
#include "engine/conversion_run/finish_test_fixtures.hpp"
#include "engine/conversion_run/selection_report.hpp"

namespace wexbay::conversion_run {
namespace {

using fixtures::block_plate;

// The plate with the top face of a block removed: open, its bottom intact.
Mesh open_top(const Mesh& mesh) {
  // One missing triangle is enough to leave the mesh open, so the loop stops at the first one
  // whose corners all lie at z 3 with x at most 3. That picks the block from x 1 to 3; the other
  // blocks start at x 5 and 9.
  Mesh out = mesh;
  for (std::size_t i = 0; i < out.faces.size(); ++i) {
    bool top = true;
    for (auto v : out.faces[i]) top = top && out.vertices[v][2] == 3.0 && out.vertices[v][0] <= 3.0;
    if (top) {
      out.faces.erase(out.faces.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return out;
}

// Gives the sentence of a GeometryError, or an empty string when the call goes through. Other
// exception types aren't caught here and fail the test by themselves.
std::string error_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const GeometryError& e) {
    return e.what();
  }
  return "";
}

TEST(BuildBase, OpenSourceBottomPrismAndThroughHoles) {
  // The cases bracket the limit on how much of a hole the backing may cover. For the 1 mm2 hole it
  // lies between 0.00009 and 0.00011, about a ten-thousandth of the hole. The 0.3 hole has an area
  // of 0.09, where the same share would be 0.000009; that 0.0000095 still passes shows the limit
  // doesn't shrink below a floor.
  struct Case {
    const char* name;
    double hole;     // side of the square hole through the plate
    double covered;  // area of the backing left inside the hole
    bool refused;
  } cases[] = {
      {"hole left open", 1.0, 0.0, false},
      {"1 mm2 hole, just under its limit", 1.0, 0.00009, false},
      {"1 mm2 hole, just over its limit", 1.0, 0.00011, true},
      {"small hole under the floor limit", 0.3, 0.0000095, false},
      {"small hole over the floor limit", 0.3, 0.000011, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hole is centred on x 6 and starts at y 0.5. Even the larger one ends at y 1.5, clear of
    // the blocks, which begin at y 2.
    const Polygon hole = Polygon::box(6 - c.hole / 2, 0.5, 6 + c.hole / 2, 0.5 + c.hole);
    RunState s = block_plate([&](RunState& r) {
      r.source = open_top(Solid::batch_union({poly_solid(Polygon::box(0, 0, 12, 6).difference(hole), 0, 2),
                                              fixtures::box(1, 2, 3, 4, 2, 3), fixtures::box(5, 2, 7, 4, 2, 3),
                                              fixtures::box(9, 2, 11, 4, 2, 3)})
                                .to_mesh());
      // The patch is a square in the middle of the hole whose side is the root of the wanted area,
      // so 0.00011 gives a side of about 0.0105. It touches no edge of the hole, and backing and
      // bottom then differ by exactly that area.
      const double side = std::sqrt(c.covered);
      const double cy = 0.5 + c.hole / 2;
      Polygon backing = Polygon::box(0, 0, 12, 6).difference(hole);
      if (c.covered > 0) backing = backing.union_with(Polygon::box(6 - side / 2, cy - side / 2, 6 + side / 2, cy + side / 2));
      r.x.backing = backing;
    });
    FinishState f;
    const std::string error = error_of([&] { build_base(s, f); });
    if (c.refused) {
      EXPECT_EQ(error, THROUGH_HOLE_ERROR);
      continue;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(f.backing_repair["method"], "original_bottom_face_prism");
    EXPECT_EQ(f.backing_repair["bottom_z"], 0.0);
    EXPECT_EQ(f.backing_repair["original_through_holes"], 1);
    EXPECT_NEAR(f.backing_repair["upper_lower_footprint_disagreement"].get<double>(), c.covered, 1e-9);
    // For the 1 mm hole this is 71 x 2 = 142. The smallest patch would add 0.000019 over the
    // plate's height, far more than the tolerance, so this also shows that the base follows the
    // bottom face and not the patched backing.
    EXPECT_NEAR(f.base.volume(), (72.0 - c.hole * c.hole) * 2.0, 1e-9);
  }
}

TEST(BuildBase, OpenSourceLowerSliceOrItsError) {
  RunState s = block_plate([](RunState& r) {
    r.source = open_top(r.source);
    r.x.backing = Polygon::box(0, 0, 13, 6);  // differs from the bottom by far more than 0.1 %
  });
  FinishState f;
  build_base(s, f);
  EXPECT_EQ(f.backing_repair["method"], "original_lower_mesh_slice");
  EXPECT_NEAR(f.backing_repair["cut_z"].get<double>(), 1.9, 1e-12);
  EXPECT_EQ(f.backing_repair["lower_mesh_watertight"], true);
  EXPECT_NEAR(f.backing_repair["upper_lower_footprint_disagreement"].get<double>(), 6.0, 1e-9);
  // The slice gives 72 x 1.9 = 136.8. The 13 x 6 backing adds a slab 0.2 thick, 15.6, which
  // overlaps the slice by 0.1, and that shared 7.2 is counted once: 145.2 in all.
  EXPECT_NEAR(f.base.volume(), 72.0 * 1.9 + 78.0 * 0.2 - 72.0 * 0.1, 1e-9);
  EXPECT_NEAR(f.base.bounding_box()[1][2], 2.0, 1e-12);

  // The lowest point at the floor: the slice is tried though the bottom matches, and finds nothing.
  RunState at_floor = block_plate([](RunState& r) {
    r.source = open_top(r.source);
    r.x.base_z = 0.0;
  });
  EXPECT_EQ(error_of([&] { build_base(at_floor, f); }), NO_BACKING_ERROR);

  // The part below the cut is open too.
  Mesh holed = s.source;
  // Dropping the triangles that lie flat at z 0 removes the bottom, so the part below the cut
  // isn't closed either. The run still has the 13 wide backing from above, so neither way to a
  // base is left.
  std::erase_if(holed.faces, [&](const Face& face) {
    return holed.vertices[face[0]][2] == 0 && holed.vertices[face[1]][2] == 0 && holed.vertices[face[2]][2] == 0;
  });
  s.source = holed;
  EXPECT_EQ(error_of([&] { build_base(s, f); }), NO_BACKING_ERROR);
}

TEST(BuildBase, ClosedSourceInPlaceOrCutAtTheFloor) {
  RunState kept = block_plate([](RunState& r) {
    fixtures::keep_whole(r, 1);
    r.options.preserve_unselected = true;
  });
  FinishState f;
  build_base(kept, f);
  EXPECT_EQ(f.backing_repair["method"], "in_place_edit");
  // 144 is the plate, 12 x 6 x 2, and 4 the kept block, 2 x 2 x 1. With the other two blocks still
  // standing it would be 156.
  EXPECT_NEAR(f.base.volume(), 144.0 + 4.0, 1e-9);  // the kept block stays as it is

  RunState cut = block_plate();
  FinishState g;
  build_base(cut, g);
  EXPECT_TRUE(g.backing_repair.is_null());
  EXPECT_NEAR(g.base.volume(), 144.0, 1e-9);
  // The three blocks account for everything raised above the floor, so the fraction is set, but
  // zero.
  ASSERT_TRUE(g.unexplained_raised_volume_fraction);
  EXPECT_NEAR(*g.unexplained_raised_volume_fraction, 0.0, 1e-9);
}

TEST(RoofListsAndFace, ListsAndTheRegionWorkedIn) {
  // Emboss: only cuts, and a join for the kept rim; nothing overlaps.
  RunState e = block_plate([](RunState& r) {
    r.options.emboss = true;
    // Half a millimetre of the first block is excluded, which leaves a rim to keep. That rim is
    // the single join expected below, listed ahead of the same feature's cut.
    r.excluded[0] = Polygon::box(1, 2, 1.5, 4);
    r.selection = fixtures::empty_plan(3);
  });
  FinishState f;
  selection_report(e, f);
  fdm_walls_and_emboss(e, f);
  roof_lists_and_face(e, f);
  std::vector<std::string> ops;
  for (const auto& r : f.roof_solids) ops.push_back(std::to_string(r.feature) + r.operation);
  EXPECT_EQ(ops, (std::vector<std::string>{"0join", "0cut", "1cut", "2cut"}));
  EXPECT_TRUE(f.bare_roofs.empty());
  EXPECT_TRUE(f.overlapping.empty());
  EXPECT_EQ(f.joins.size(), 1u);
  EXPECT_FALSE(f.interior);
  EXPECT_FALSE(f.face_report);

  struct Case {
    const char* name;
    bool plan_interior;
    bool keep_outside;
    std::string bounded_by;
    bool note;
  } cases[] = {{"face only", false, false, "face", false},
               {"border kept outside", true, true, "border", false},
               {"border not kept", true, false, "border", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunState s = block_plate([&](RunState& r) {
      r.options.keep_outside = c.keep_outside;
      r.face = Polygon::box(0, 0, 12, 6);
      r.off_face = {2};
      // The third feature lies off the face and is excluded whole, so its 2 x 2 outline is the
      // kept area of 4 checked below.
      r.excluded[2] = r.x.polygons[2];
      auto plan = fixtures::empty_plan(3);
      if (c.plan_interior) plan.interior = Polygon::box(0.5, 0.5, 11.5, 5.5);
      r.selection = plan;
    });
    FinishState g;
    selection_report(s, g);
    roof_lists_and_face(s, g);
    EXPECT_EQ(g.bounded_by, c.bounded_by);
    ASSERT_TRUE(g.interior);
    // The plan's interior is 11 x 5 = 55. Without one the region is the whole face, 12 x 6 = 72.
    EXPECT_NEAR(g.interior->area(), c.plan_interior ? 55.0 : 72.0, 1e-9);
    EXPECT_EQ(g.kept.area(), 4.0);  // the face boundary leaves the kept region alone
    EXPECT_EQ((*g.face_report)["off_face_features"], nlohmann::ordered_json{2});
    EXPECT_EQ((*g.face_report)["face_outline_area"], 72.0);
    // The note and the flag go together: both appear only when the plan has an inner edge and the
    // border outside it isn't kept.
    EXPECT_EQ(g.skip_outside, c.note);
    EXPECT_EQ(g.selection_report->contains("border_note"), c.note);
  }
}

}  // namespace
}  // namespace wexbay::conversion_run
