/*
 * Exercises both roof drivers on a small plate sample with six regions, each test in its own
 * temporary development tree. The fixture's run helper calls component and captures its printed
 * text, and the tests compare that text, the returned record and the STL file left in the tree.
 * The work folder starts empty, so a test that assembles must first build all six roofs, and one
 * that needs primitive records must first write the report.
 */
#include "tools/diagnostics/component_roofs.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/base/errors.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/skeleton_roofs/cleaning.hpp"
#include "engine/strokes/polygon_parts.hpp"
#include "tools/diagnostics/sample_rebuild.hpp"
#include "tools/diagnostics/test_samples.hpp"

namespace wexbay::diagnostics {
namespace {

using Json = nlohmann::ordered_json;
using samples::DevTree;
using samples::read_file;

class ComponentRoofs : public ::testing::Test {
protected:
  // The running test's name goes into the tree's name, which keeps the tests from sharing files.
  ComponentRoofs() : tree_("components_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()),
                           samples::plate_sample(samples::six_regions())) {}

  const DevSettings& settings() const { return tree_.settings(); }
  // The whole-sample driver's report, which the envelope and primitive methods read.
  void write_primitive_report() {
    // The whole-sample driver prints to a stream of its own, so printed() holds nothing but
    // component's output.
    std::ostringstream quiet;
    sample_rebuild::main(settings(), std::nullopt, 0, quiet);
  }
  Json run(std::int64_t ci, const std::string& method, double scale = 1.0, double angle = 0.0) {
    // Cleared on each call: printed() shows the latest run only.
    printed_.str("");
    return component(settings(), ci, 0.006, scale, angle, method, printed_);
  }
  Mesh written(std::int64_t ci) const { return load_stl(component_file(settings(), ci, ".stl").string()); }
  std::string printed() const { return printed_.str(); }

private:
  DevTree tree_;
  std::ostringstream printed_;
};

// ordered_json iterates in insertion order, so comparing these lists also checks the order in
// which the fields were written.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

TEST(ComponentRoofsXyz, RingLosesOnlyItsClosingPoint) {
  const std::vector<Point2> closed{{0, 0}, {1, 0}, {1, 1}, {0, 0}};
  const std::vector<Vec3> points = component_detail::xyz(closed);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[2], (Vec3{1.0, 1.0, 0.0}));
  // An open ring has no repeated point to drop and must keep all three.
  EXPECT_EQ(component_detail::xyz({{0, 0}, {1, 0}, {1, 1}}).size(), 3u);
}

// Component 1 is not PRIMITIVE_COMPONENT, so "primitives" takes the same path as an unknown name.
// Comparing the files byte for byte also shows that a repeated build gives the same output.
TEST_F(ComponentRoofs, OtherMethodsFallBackToTheBoundaryRoof) {
  const Json boundary = run(1, "boundary");
  EXPECT_EQ(keys(boundary), (std::vector<std::string>{"boundary_roof_faces", "skeleton_nodes", "component",
                                                      "source_error", "triangles", "watertight"}));
  EXPECT_EQ(boundary["watertight"], true);
  const std::string boundary_mesh = read_file(component_file(settings(), 1, ".stl"));
  for (const char* method : {"primitives", "no-such-method"}) {
    EXPECT_EQ(run(1, method), boundary) << method;
    EXPECT_EQ(read_file(component_file(settings(), 1, ".stl")), boundary_mesh) << method;
  }
  // The record is printed after the "building" line.
  EXPECT_EQ(printed().rfind("building 1 edges ", 0), 0u);
  // The console text uses single-quoted keys, while the file checked next is real JSON that parses
  // back to the returned record.
  EXPECT_NE(printed().find("\n{'boundary_roof_faces': "), std::string::npos);
  EXPECT_EQ(Json::parse(read_file(component_file(settings(), 1, ".json"))), boundary);
}

// No report is written here, so the test also shows that "cgal-envelope" does not need one for
// other components.
TEST_F(ComponentRoofs, EnvelopeOutsideItsComponentIsThePlainCgalRoof) {
  const Json cgal = run(2, "cgal");
  EXPECT_EQ(cgal["method"], CGAL_ROOF_METHOD);
  EXPECT_GT(cgal["roof_edges"].get<int>(), 0);
  EXPECT_EQ(cgal["watertight"], true);
  const std::string mesh = read_file(component_file(settings(), 2, ".stl"));
  EXPECT_EQ(run(2, "cgal-envelope"), cgal);
  EXPECT_EQ(read_file(component_file(settings(), 2, ".stl")), mesh);
}

TEST_F(ComponentRoofs, CgalRoofCountsTheSkeletonBisectors) {
  // The bar is convex: the skeleton of a convex outline of n edges has n bisectors from its
  // corners and n - 3 between its nodes.
  const Json cgal = run(0, "cgal");
  // Reads the edge count back from the first line, which has the form "building 0 edges N".
  std::istringstream line(printed());
  std::string building, edges_word;
  std::int64_t ci = -1, edges = 0;
  line >> building >> ci >> edges_word >> edges;
  EXPECT_EQ(building + " " + edges_word, "building edges");
  EXPECT_EQ(ci, 0);
  EXPECT_GE(edges, 4);
  // The sum is n + (n - 3); an outline of 4 edges gives 5.
  EXPECT_EQ(cgal["roof_edges"], 2 * edges - 3);
}

TEST_F(ComponentRoofs, RoofsStandOnTheBaseWithTheirFeetBelowIt) {
  const struct {
    std::string method;
    double scale, angle, foot;
  } cases[] = {
      {"boundary", 1.0, 0.0, 0.05},
      {"cgal", 1.0, 0.0, 0.05},
      {"boundary", 2.0, 30.0, 0.025},
  };
  // Filled by the first case and used by the later ones, so the boundary roof at scale 1 must stay
  // first in the table.
  std::array<Vec3, 2> in_place{};
  for (const auto& c : cases) {
    run(4, c.method, c.scale, c.angle);
    const std::array<Vec3, 2> b = mesh_bounds(written(4));
    // Building at scale 2 and shrinking by half turns the foot of 0.05 into 0.025. The tolerance
    // is two steps of the 1e-5 grid.
    EXPECT_NEAR(b[0][2], BASE - c.foot, 2e-5) << c.method << " " << c.scale;
    if (c.method == "boundary" && c.scale == 1.0) in_place = b;
    // Every roof stands over the outline as extracted, whatever size and angle it was built at.
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(b[0][k], in_place[0][k], 2e-3) << c.method << " " << c.scale;
      EXPECT_NEAR(b[1][k], in_place[1][k], 2e-3) << c.method << " " << c.scale;
    }
  }
  // The 2 by 6 rectangle's ridge stands half its width high, at any scale it was built at.
  EXPECT_NEAR(mesh_bounds(written(4))[1][2], BASE + 1.0, 2e-5);
}

TEST_F(ComponentRoofs, PrimitiveComponentUsesTheReportedRecords) {
  // Must come first: both methods read the report for this component.
  write_primitive_report();
  const Json primitives = run(PRIMITIVE_COMPONENT, "primitives");
  EXPECT_EQ(keys(primitives).front(), "method");
  EXPECT_EQ(primitives["method"], PRIMITIVE_ROOF_METHOD);
  EXPECT_EQ(primitives["watertight"], true);

  const Json envelope = run(PRIMITIVE_COMPONENT, "cgal-envelope");
  // "method" leads although the envelope branch assigns it a second time after "roof_edges".
  EXPECT_EQ(keys(envelope), (std::vector<std::string>{"method", "roof_edges", "secondary_height_limits", "component",
                                                      "source_error", "triangles", "watertight"}));
  EXPECT_EQ(envelope["method"], ENVELOPE_ROOF_METHOD);
  EXPECT_TRUE(envelope["secondary_height_limits"].is_array());
  EXPECT_EQ(envelope["watertight"], true);
}

TEST_F(ComponentRoofs, MissingInputsFailBeforeAnythingIsWritten) {
  // Six regions have indices 0 to 5, so 6 is the first one past the end.
  EXPECT_THROW(run(6, "boundary"), IndexError);
  EXPECT_THROW(run(-1, "boundary"), IndexError);
  EXPECT_THROW(run(PRIMITIVE_COMPONENT, "primitives"), UserError);  // no report yet
  EXPECT_THROW(run(0, "boundary", 0.0), UserError);
  EXPECT_TRUE(std::filesystem::is_empty(settings().work()));
  std::ostringstream quiet;
  // No roof has been built, so loading the first component's file fails before any output exists.
  EXPECT_THROW(assemble(settings(), {}, quiet), MissingPathError);
  EXPECT_TRUE(std::filesystem::is_empty(settings().work()));
}

TEST_F(ComponentRoofs, AssemblyReadsBackAsOneBody) {
  // One CGAL roof among boundary roofs checks that both kinds fuse with the plate.
  for (std::int64_t ci = 0; ci < 6; ++ci) run(ci, ci == 2 ? "cgal" : "boundary");
  std::ostringstream printed;
  const ReloadValidation v = assemble(settings(), {}, printed);
  EXPECT_TRUE(v.passes());
  EXPECT_TRUE(std::filesystem::exists(settings().work() / "coherent_all.stl"));
  EXPECT_EQ(printed.str(), "assembled True True 1 " + std::to_string(v.faces) + "\n");
}

TEST_F(ComponentRoofs, AssemblyOfTwoBodiesFailsAfterWritingIt) {
  for (std::int64_t ci = 0; ci < 6; ++ci) run(ci, "boundary");
  // A roof lifted off the plate.
  save_stl(component_file(settings(), 3, ".stl").string(),
           poly_solid(Polygon::box(-30, 30, -29, 31), BASE + 2.0, BASE + 3.0).to_mesh());
  // Lies outside the work folder, which also covers an explicitly given output path.
  const auto output = settings().ROOT / "two_bodies.stl";
  std::ostringstream printed;
  try {
    assemble(settings(), output, printed);
    // FAIL records the failure and returns from the test; it does not throw, so the handler below
    // cannot catch it.
    FAIL() << "two bodies passed";
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), TOPOLOGY_FAILED);
  }
  EXPECT_TRUE(std::filesystem::exists(output));
  // Each body is closed and consistently wound by itself, so both flags are True and only the body
  // count of 2 makes passes() false.
  EXPECT_EQ(printed.str().rfind("assembled True True 2 ", 0), 0u);
}

}  // namespace
}  // namespace wexbay::diagnostics
