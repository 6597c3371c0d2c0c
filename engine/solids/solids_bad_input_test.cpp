// Every entry of the solids layer refuses a number that is not finite, and an index that names
// no record or vertex, with the project's errors before GEOS or CGAL sees it. The cases run in
// this process: a hang (GEOS's simplification on a NaN vertex) or a crash (GEOS's buffer of a NaN
// width) fails the suite.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"
#include "engine/solids/construction.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/junction_search_fast.hpp"
#include "engine/solids/junctions.hpp"
#include "engine/solids/miters.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/solids/strips.hpp"

namespace wexbay {
namespace {

const double NaN = std::nan("");
const double INF = std::numeric_limits<double>::infinity();

// The corner is the third of four vertices: {10, 1} completes a plain 10 by 1 rectangle, and the
// cases pass NaN or infinity in one coordinate to spoil just that vertex.
Polygon rectangle_with(const Point2& corner) { return Polygon::from_rings({{0, 0}, {10, 0}, corner, {0, 1}}); }

// A sound stroke along the middle of that rectangle: width 1 at y = 0.5, with its ends half a
// width inside the short sides. What a case changes is then the one thing to refuse.
PrimitiveRecord stroke() { return PrimitiveRecord::line({0.5, 0.5}, {9.5, 0.5}, 1.0, 9.0, {0.5, 9.5}, {1, 0}); }

// A line candidate that fits the 10 by 1 outline, with direction along x, offset 0.5 and width 1
// over the interval 0 to 10. The cases alter a copy one number at a time.
OutlineCandidate candidate() {
  OutlineCandidate q;
  q.kind = "line";
  q.d = {1, 0};
  q.n = {0, 1};
  q.off = 0.5;
  q.width = 1.0;
  q.intervals = {{0, 10}};
  q.support = 10;
  return q;
}

// One call that has to throw. Entries that leave out the last field expect GeometryError, so a
// case about a bad index has to say true.
struct Case {
  const char* name;
  std::function<void()> call;
  bool index = false;  // IndexError rather than GeometryError
};

TEST(SolidsBadInput, EveryEntryRefusesItWithAClearError) {
  const Polygon outline = rectangle_with({10, 1});
  // Builds a fresh pair of records and spoils the first. The second, a short upright stroke from
  // the same start point, stays sound, so the checks have to find one bad record in a list.
  auto records_with = [](const std::function<void(PrimitiveRecord&)>& spoil) {
    std::vector<PrimitiveRecord> records{stroke(), PrimitiveRecord::line({0.5, 0.5}, {0.5, 0.9}, 1.0, 0.4, {0.5, 0.9}, {0, 1})};
    spoil(records[0]);
    return records;
  };
  const auto nan_width = records_with([](PrimitiveRecord& r) { r.width = NaN; });
  const auto inf_end = records_with([](PrimitiveRecord& r) { r.end = {INF, 0.5}; });
  // Two records make 0 and 1 the valid partners, so 7 names none. The partner end is a proper
  // name, which leaves the index as the fault.
  const auto far_partner = records_with([](PrimitiveRecord& r) {
    MiterRecord m;
    m.partner = 7;
    m.partner_end = "start";
    r.set_miter(End::End, m);
  });
  auto candidates_with = [](const std::function<void(OutlineCandidate&)>& spoil) {
    std::vector<OutlineCandidate> candidates{candidate()};
    spoil(candidates[0]);
    return candidates;
  };
  // Only the radius is bad here; the centre, width and support are finite.
  OutlineCandidate arc;
  arc.kind = "arc";
  arc.c = {5, 0.5};
  arc.r = NaN;
  arc.width = 0.5;
  arc.support = 3;

  // The solvers and the mitre pairing take their records by non-const reference, so those lambdas
  // copy the shared const set first and no case sees another's changes. The three junction
  // entries, reference, fast and slot, are called separately because each must refuse bad input
  // itself.
  const Case cases[] = {
      {"poly_solid NaN outline", [] { poly_solid(rectangle_with({10, NaN}), 0, 1); }},
      {"poly_solid infinite top", [&] { poly_solid(outline, 0, INF); }},
      {"circle_fit NaN", [] { circle_fit(std::vector<Point2>{{0, 0}, {1, NaN}, {2, 0}}); }},
      {"discover NaN vertex", [] { discover(rectangle_with({10, NaN})); }},
      {"discover infinite vertex", [] { discover(rectangle_with({INF, 1})); }},
      {"reference junctions NaN width", [&] { auto r = nan_width; junctions::solve_junctions(r, outline); }},
      {"reference junctions infinite end", [&] { auto r = inf_end; junctions::solve_junctions(r, outline); }},
      {"reference junctions partner", [&] { auto r = far_partner; junctions::solve_junctions(r, outline); }, true},
      {"fast junctions NaN width", [&] { auto r = nan_width; junction_search_fast::solve_junctions(r, outline); }},
      {"fast junctions partner",
       [&] { auto r = far_partner; junction_search_fast::solve_junctions(r, outline); }, true},
      {"junction slot infinite end", [&] { auto r = inf_end; solve_junctions(r, outline); }},
      {"end_search NaN width", [&] { junctions::end_search(nan_width[0], End::Start); }},
      {"roof_bounds infinite end", [&] { junction_search_fast::roof_bounds(inf_end[0]); }},
      {"pair_miter_corners NaN width", [&] { auto r = nan_width; pair_miter_corners(r, outline); }},
      {"pair_miter_corners NaN outline",
       [] { std::vector<PrimitiveRecord> r{stroke()}; pair_miter_corners(r, rectangle_with({NaN, 1})); }},
      {"build_joined_lines infinite end", [&] { build_joined_lines(inf_end); }},
      {"build_joined_lines partner", [&] { build_joined_lines(far_partner); }, true},
      {"construct_primitives NaN width",
       [&] { construct_primitives(outline, candidates_with([](OutlineCandidate& q) { q.width = NaN; })); }},
      {"construct_primitives negative width",
       [&] { construct_primitives(outline, candidates_with([](OutlineCandidate& q) { q.width = -5; })); }},
      {"construct_primitives infinite offset",
       [&] { construct_primitives(outline, candidates_with([](OutlineCandidate& q) { q.off = -INF; })); }},
      {"construct_primitives NaN interval",
       [&] { construct_primitives(outline, candidates_with([](OutlineCandidate& q) { q.intervals[0][1] = NaN; })); }},
      {"construct_primitives NaN arc radius", [&] { construct_primitives(outline, {arc}); }},
      {"construct_primitives NaN outline", [] { construct_primitives(rectangle_with({10, NaN}), {candidate()}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT_THROW records a failure and carries on, so one entry that accepts bad input does not
    // hide the results of those after it.
    if (c.index)
      EXPECT_THROW(c.call(), IndexError);
    else
      EXPECT_THROW(c.call(), GeometryError);
  }
}

TEST(SolidsBadInput, ArcTooLargeForARingIsRefusedBeforeItIsSampled) {
  OutlineCandidate huge;
  huge.kind = "arc";
  huge.c = {0, 0};
  huge.r = 1e12;
  huge.width = 1;
  huge.support = 1e13;
  EXPECT_THROW(construct_primitives(Polygon::box(0, 0, 10, 1), {huge}), UserError);
}

// Each mesh is a unit box with one defect, a NaN coordinate or a face index far past the last
// vertex, so the status in the message can be tied to its cause.
TEST(SolidsBadInput, SolidMeshNamesTheStatus) {
  Mesh nan = fixtures::unit_box();
  nan.vertices[3][0] = NaN;
  Mesh far = fixtures::unit_box();
  far.faces[5][1] = 400000000;
  for (const auto& [mesh, status] : {std::pair{nan, "NonFiniteVertex"}, std::pair{far, "VertexOutOfBounds"}}) {
    try {
      solid_mesh(mesh);
      // Reached only when solid_mesh returns; without it a mesh that was accepted would pass
      // unnoticed.
      ADD_FAILURE() << status << " not refused";
    } catch (const SolidStatusError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Manifold conversion: ") + status);
    }
  }
}

}  // namespace
}  // namespace wexbay
