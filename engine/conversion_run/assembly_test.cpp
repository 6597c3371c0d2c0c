/*
 * Checks the margins, the region taken from the source, the kept outside and the assembled result
 * on small plates whose volumes can be worked out by hand. Most of the run tests build a RunState,
 * take it through through_faces, then call keep_outside and, where the result matters,
 * assemble_result. Others call the geometry helpers directly with boxes and many-sided circles.
 * The cases cover closed and open sources, bounds given by a face or by a selection's interior,
 * and failures thrown on purpose.
 */
#include "engine/conversion_run/assembly.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/conversion_run/base_and_face.hpp"
#include "engine/conversion_run/fdm_emboss.hpp"
#include "engine/conversion_run/finish.hpp"
#include "engine/conversion_run/finish_test_fixtures.hpp"
#include "engine/conversion_run/selection_report.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::conversion_run {
namespace {

using fixtures::block_plate;

// Runs the steps in the order keep_outside and assemble_result rely on: the selection report
// first, since build_base and roof_lists_and_face write to it or read it, then the carvings, the
// base, and last the roof lists and bounds.
FinishState through_faces(RunState& s) {
  FinishState f;
  selection_report(s, f);
  fdm_walls_and_emboss(s, f);
  build_base(s, f);
  roof_lists_and_face(s, f);
  return f;
}

TEST(Assembly, ReachAndSolidTolerance) {
  Mesh near_origin;
  near_origin.vertices = {{0, 0, 0}, {10, 5, 3}};
  Mesh far;
  far.vertices = {{9990, 9990, 0}, {10000, 10000, 3}};
  // At a coordinate of 10, 256 float32 steps are only about 0.00024, so 20 * 1e-4 decides.
  EXPECT_DOUBLE_EQ(joining_reach(near_origin, 1e-4), 2e-3);
  EXPECT_DOUBLE_EQ(joining_reach(far, 1e-4), 0.25);  // 256 float32 steps at 10,000 mm
  EXPECT_DOUBLE_EQ(solid_tolerance(1e-6), 1e-08);
  EXPECT_DOUBLE_EQ(solid_tolerance(1e-5), 1e-07);
  EXPECT_DOUBLE_EQ(solid_tolerance(1e-3), 1e-07);
}

TEST(Assembly, TakenRegionStopsShortOfTheKeptPartExceptAlongFeatures) {
  const Polygon reached = Polygon::box(0, 0, 10, 10);
  const Polygon kept = Polygon::box(0, 0, 10, 2);
  EXPECT_NEAR(taken_region(reached, Polygon(), {}, 0.5).area(), 100.0, 1e-9);
  // The kept strip ends at y = 2 and its margin at 2.5, which leaves 7.5 of the 10 units in y.
  EXPECT_NEAR(taken_region(reached, kept, {}, 0.5).area(), 10.0 * 7.5, 1e-9);
  // A feature standing against the kept part is followed right up to it.
  const Polygon taken = taken_region(reached, kept, {Polygon::box(4, 2, 6, 4)}, 0.5);
  // The feature grown by 0.5 spans x from 3.5 to 6.5, so it wins back a piece 3 wide and 0.5 high
  // between the kept edge and the end of the margin.
  EXPECT_NEAR(taken.area(), 75.0 + 3.0 * 0.5, 1e-9);
}

// Plain runs: the base less the carvings plus the roofs; with a face, the model outside it is
// kept exactly whatever keep_outside says, and slivers of `taken` are left to it.
TEST(Assembly, KeepingTheModelOutside) {
  struct Case {
    const char* name;
    bool face;
    bool open;
    bool keep_outside;
  } cases[] = {{"no face", false, false, true},
               {"face, keep_outside off", true, false, false},
               {"face, open source", true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunState s = block_plate([&](RunState& r) {
      // Switching the option off in the second case shows that it governs borders only, not faces.
      r.options.keep_outside = c.keep_outside;
      // The face stops short of the plate's right end and has a sliver beside it.
      if (c.face)
        r.face = Polygon::multi_polygon({Polygon::box(0, 0, 11.5, 6), Polygon::box(11.7, 0, 11.7005, 0.001)});
      if (c.open) {
        // Dropping one triangle opens the mesh, so build_base takes its path for open sources,
        // which reads the backing set on the next line.
        r.source.faces.pop_back();
        r.x.backing = Polygon::box(0, 0, 12, 6);
      }
    });
    FinishState f = through_faces(s);
    keep_outside(s, f);
    assemble_result(f, "");
    const Mesh& mesh = f.original_mesh;
    EXPECT_TRUE(is_watertight(mesh) && is_winding_consistent(mesh));
    EXPECT_EQ(body_count(mesh), 1u);
    // A plate of 144 plus three roofs of 4 * 1.5 makes 162. The same figure is expected in all
    // three cases, so it must not matter whether the body is the base or the kept model.
    EXPECT_NEAR(f.result.volume(), 144.0 + 3 * 4.0 * 1.5, 1e-9);
    if (!c.face) {
      EXPECT_FALSE(f.outside);
      continue;
    }
    const auto& face = *f.face_report;
    if (c.open) {
      // The open source can't be made one solid, so the result rests on the base and the report
      // gains a note instead of the success key.
      EXPECT_FALSE(f.outside);
      EXPECT_EQ(face["note"].get<std::string>().rfind(FACE_NOT_KEPT_NOTE, 0), 0u);
      EXPECT_FALSE(face.contains("kept_exactly_outside_face"));
      continue;
    }
    ASSERT_TRUE(f.outside);
    EXPECT_EQ(face["kept_exactly_outside_face"], true);
    EXPECT_EQ(f.above_column->decompose().size(), 1u);  // no column over the sliver
    // The plate with its blocks runs from z = 0 to 3, and keep_outside adds one unit at either
    // end.
    EXPECT_NEAR(f.hi, 4.0, 1e-12);
    EXPECT_NEAR(f.lo, -1.0, 1e-12);
  }
}

TEST(Assembly, BorderThatIsNotASolidGetsItsNote) {
  RunState s = block_plate([](RunState& r) {
    r.source.faces.pop_back();
    auto plan = fixtures::empty_plan(3);
    // An interior in the selection plan makes the bound a border rather than a face, which sends
    // the note to the selection report.
    plan.interior = Polygon::box(0.5, 0.5, 11.5, 5.5);
    r.selection = plan;
  });
  FinishState f = through_faces(s);
  // Only the border note is also printed, so the output is captured around this single call.
  testing::internal::CaptureStdout();
  keep_outside(s, f);
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string note = (*f.selection_report)["border_note"];
  EXPECT_EQ(note.rfind(std::string(BORDER_NOT_SOLID_NOTE) + "Manifold conversion: ", 0), 0u);
  EXPECT_EQ(printed, "Note: " + note + "\n");
  EXPECT_FALSE(f.selection_report->contains("kept_exactly_outside_inner_face"));
}

// Any failed step of the solid falls back, not only its conversion; an error for the user does not.
TEST(Assembly, KeepingOutsideFallsBackOnAnyGeometryFailure) {
  RunState s = block_plate([](RunState& r) { r.face = Polygon::box(0, 0, 11.5, 6); });
  FinishState f = through_faces(s);
  // The injected function fails with a library error, which the handler for GeometryError also
  // catches.
  keep_outside(s, f, [](const Mesh&) -> Solid { throw GeometryLibraryError("solids", "difference failed"); });
  EXPECT_FALSE(f.outside);
  EXPECT_EQ((*f.face_report)["note"], std::string(FACE_NOT_KEPT_NOTE) + "difference failed)");
  FinishState g = through_faces(s);
  // A UserError is no GeometryError, so it must pass through the fallback and reach the caller.
  EXPECT_THROW(keep_outside(s, g, [](const Mesh&) -> Solid { throw UserError("solids", "stop"); }), UserError);
}

TEST(Assembly, EmbossCarvesTheKeptModel) {
  RunState s = block_plate([](RunState& r) {
    r.options.emboss = true;
    r.face = Polygon::box(0, 0, 12, 6);
  });
  FinishState f = through_faces(s);
  keep_outside(s, f);
  assemble_result(f, "");
  ASSERT_TRUE(f.outside);
  // With emboss on, roof_lists_and_face fills no `overlapping`, so the kept model is only carved:
  // 144 - 18 = 126.
  EXPECT_TRUE(f.overlapping.empty());
  EXPECT_NEAR(f.result.volume(), 144.0 - 3 * 4.0 * 1.5, 1e-9);
}

TEST(Assembly, DebugDumpOnlyWhenAsked) {
  const std::string base = testing::TempDir() + "assembly_dump";
  // Removes any dump left by an earlier run, so the file read at the end must come from this one.
  std::filesystem::remove(base + ".npz");
  ::unsetenv("ROOF_DEBUG_DUMP");
  EXPECT_EQ(debug_dump_path(), "");
  ::setenv("ROOF_DEBUG_DUMP", "", 1);
  EXPECT_EQ(debug_dump_path(), "");
  ::setenv("ROOF_DEBUG_DUMP", base.c_str(), 1);
  EXPECT_EQ(debug_dump_path(), base + ".npz");
  ::setenv("ROOF_DEBUG_DUMP", (base + ".npz").c_str(), 1);
  EXPECT_EQ(debug_dump_path(), base + ".npz");

  RunState s = block_plate();
  // The variable still holds the full path here, so the run itself writes the dump.
  const FinishState f = finish_through_assembly(s);
  ::unsetenv("ROOF_DEBUG_DUMP");
  std::ifstream in(base + ".npz", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An npz file is a zip archive whose entry names stand in plain bytes, so a text search finds
  // them without unpacking.
  EXPECT_NE(bytes.find("vertices.npy"), std::string::npos);
  EXPECT_NE(bytes.find("faces.npy"), std::string::npos);
  EXPECT_FALSE(f.original_mesh.empty());
}


// The corners lie on the radius and the edges cut inside it, so two circles of equal radius but
// different counts or turns weave across each other.
Contour circle(double radius, int count, double turn_degrees) {
  Contour ring;
  for (int i = 0; i < count; ++i) {
    const double a = (turn_degrees + 360.0 * i / count) * (M_PI / 180.0);
    ring.push_back({radius * std::cos(a), radius * std::sin(a)});
  }
  return ring;
}

// A coin: the rim's roof comes from a circle tessellated otherwise than the coin's wall, so it
// strays past the wall by slivers between the wall's corners. A rim along the wall, a third of a
// reach inside it all round, crosses it nowhere and stays whole.
TEST(Assembly, RoofsStrayingPastTheBaseWallAreCutBack) {
  const double reach = 1e-3;
  // With 512 sides the middle of an edge lies about 0.00048 inside the radius, so the rim's
  // corners can stand past the wall by roughly half a reach: a stray, not an overhang.
  const Solid base = poly_solid(Polygon::from_rings(circle(25.5, 512, 0.0)), 0.0, 2.5);
  const Solid rim = poly_solid(Polygon::from_rings(circle(25.5, 453, 0.03), {circle(23.0, 453, 0.03)}), 2.45, 3.0);
  const Solid inside = poly_solid(Polygon::box(-5, -5, 5, 5), 2.45, 3.0);
  // Reaches 4.5 past the wall, far more area than a reach squared, so it counts as a deliberate
  // overhang.
  const Solid overhang = poly_solid(Polygon::box(20, -2, 30, 2), 2.45, 3.0);
  // Sharing the wall's count and turn keeps every side parallel to the wall and inside it.
  const Solid hugging =
      poly_solid(Polygon::from_rings(circle(25.5 - reach / 3, 512, 0.0), {circle(23.0, 512, 0.0)}), 2.45, 3.0);
  const std::vector<Solid> out = clear_of_base_walls({rim, inside, overhang, hugging}, base, 2.5, reach);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1].to_mesh(), inside.to_mesh());
  EXPECT_EQ(out[2].to_mesh(), overhang.to_mesh());
  EXPECT_EQ(out[3].to_mesh(), hugging.to_mesh());
  // The extra tenth of a reach allows for rounding in the inset and the cut.
  for (const Vec3& p : out[0].to_mesh().vertices) EXPECT_LE(std::hypot(p[0], p[1]), 25.5 - (CUT_BACK_REACHES - 0.1) * reach);
  // A band CUT_BACK_REACHES reaches wide, 0.55 high, around the rim.
  EXPECT_NEAR(rim.volume() - out[0].volume(), 0.55 * 2.0 * M_PI * 25.5 * CUT_BACK_REACHES * reach, 0.01);

  // Goes through 32-bit floats and back, because folded slivers would show up only after that
  // rounding.
  const Mesh joined = Solid::batch_union({base, out[0], out[1]}).to_mesh32();
  const Mesh back = make_mesh(joined.vertices, joined.faces, true);
  EXPECT_TRUE(is_watertight(back));
  EXPECT_TRUE(is_winding_consistent(back));
  EXPECT_EQ(body_count(back), 1u);
}

TEST(Assembly, CutWithCleanTopKeepsOnlyTheCutOnTheFloor) {
  const Solid whole = solid_mesh(fixtures::united({fixtures::box(0, 0, 10, 10, 0, 2), fixtures::box(2, 2, 4, 4, 2, 3)}));
  const Solid clean = cut_with_clean_top(whole, 2.0, 0.01);
  for (const Vec3& p : clean.to_mesh().vertices) {
    // Below the floor the section is the plain square, so a floor vertex away from its edge would
    // be a leftover of the block's footprint.
    if (p[2] != 2.0) continue;
    EXPECT_TRUE(p[0] == 0.0 || p[0] == 10.0 || p[1] == 0.0 || p[1] == 10.0) << p[0] << " " << p[1];
  }
  // The cut is made at 1.99 and its cap raised to 2, so the volume is the full 10 * 10 * 2.
  EXPECT_NEAR(clean.volume(), 200.0, 1e-9);
  EXPECT_EQ(clean.bounding_box(), whole.trim_by_plane({0, 0, -1}, -2.0).bounding_box());
  // Nothing below the cut: the plain cut at the floor.
  EXPECT_NEAR(cut_with_clean_top(fixtures::box(0, 0, 10, 10, 1.995, 2.5), 2.0, 0.01).volume(), 0.5, 1e-9);
}

}  // namespace
}  // namespace wexbay::conversion_run
