// The suite's seeded fuzz run of Solid: a few hundred cases of every family of solid_fuzz.hpp,
// each result checked by the validity check and against a volume computed without Solid.
// bench/solid_fuzz_bench.cpp runs thousands by hand, from seed 1000 on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "engine/geometry/mesh_test_fixtures.hpp"
#include "engine/geometry/solid_detail.hpp"
#include "engine/geometry/solid_fuzz.hpp"

namespace wexbay {
namespace {

// Seeded cases run at once (a self-overlapping sweep's cut is slow), each to pass more than one check.
template <std::size_t N>
void expect_cases_pass_at_once(const std::pair<const char*, std::uint64_t> (&cases)[N]) {
  std::vector<std::future<solid_fuzz::Outcome>> runs;
  for (const auto& [family, seed] : cases)
    runs.push_back(std::async(std::launch::async, [family = family, seed = seed] { return solid_fuzz::run_case(solid_fuzz::make_case(family, seed)); }));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const solid_fuzz::Outcome o = runs[i].get();
    for (const std::string& f : o.failures) ADD_FAILURE() << f;
    EXPECT_GT(o.checks, 1) << cases[i].first << " " << cases[i].second;
  }
}

// At BASE, 1e3 and 1e6 every case also runs at the origin and its results must match those there.
TEST(SolidFuzz, SeededFamiliesGiveValidSolidsOfTheRightVolume) {
  constexpr int kCasesPerFamily = 40, kCasesPerOffset = 6;
  // A self-overlapping sweep's exact cut takes a tenth of a second to seconds: fewer of them.
  auto share = [](const std::string& family, int n) { return family.rfind("sweeps", 0) == 0 ? n / 4 : n; };
  std::vector<solid_fuzz::Case> cases;
  for (const std::string& family : solid_fuzz::families())
    for (int seed = 0; seed < share(family, kCasesPerFamily); ++seed)
      cases.push_back(solid_fuzz::make_case(family, static_cast<std::uint64_t>(seed)));
  for (const std::string& offset : solid_fuzz::offsets())
    for (const std::string& family : solid_fuzz::families())
      for (int seed = 0; seed < share(family, kCasesPerOffset); ++seed)
        cases.push_back(solid_fuzz::make_case(family + "@" + offset, static_cast<std::uint64_t>(seed)));
  std::vector<solid_fuzz::Outcome> outcomes(cases.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < cases.size();) outcomes[i] = solid_fuzz::run_case(cases[i]);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();

  int checks = 0, failures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    checks += outcomes[i].checks;
    for (const std::string& f : outcomes[i].failures) {
      ++failures;
      ADD_FAILURE() << f;
    }
  }
  std::printf("%zu cases, %d checks, %d failures\n", cases.size(), checks, failures);
  const auto counts = solid_detail::kernel_boolean_counts();
  std::printf("kernel booleans: %llu tried, %llu valid, %llu mended, %llu on the CGAL path\n", static_cast<unsigned long long>(counts[0]),
              static_cast<unsigned long long>(counts[1]), static_cast<unsigned long long>(counts[2]),
              static_cast<unsigned long long>(counts[0] - counts[1] - counts[2]));
  const auto cgal = solid_detail::cgal_use_counts();
  std::printf("CGAL path: %llu booleans the kernel refused, %llu with an operand not known valid, %llu trims, %llu exact\n",
              static_cast<unsigned long long>(cgal[0]), static_cast<unsigned long long>(cgal[1]), static_cast<unsigned long long>(cgal[2]),
              static_cast<unsigned long long>(cgal[3]));
  EXPECT_GT(checks, 1000);
  EXPECT_EQ(failures, 0);
}

// The sweeps' expected volumes come from their cross-sections filled positive; a plain count of
// the winding along vertical lines must agree (the fuzz holds the solids to the sections).
TEST(SolidFuzz, SweepSectionsAgreeWithTheirWindingCount) {
  int crossing = 0;
  for (std::uint64_t seed = 0; seed < 24; ++seed) {
    const solid_fuzz::Case c = solid_fuzz::make_case("sweeps", seed);
    const solid_fuzz::Prim& p = c.prims[0];
    const double counted = fixtures::wound_volume(p.mesh, 240);
    const double sections = solid_fuzz::expected_volume(c, 0, 0, 0);
    EXPECT_NEAR(sections, counted, 4e-3 * counted) << "seed " << seed;
    crossing += !solid_mesh_defect(p.mesh).empty();
  }
  EXPECT_GT(crossing, 12);  // most of them cross themselves
}

// Cases whose exact result, rounded, folded a sliver away: the mended surface first had an edge
// without its partner (a sliver face left over, or a long edge with points of the folded faces on
// it), or the mending opened it again by splitting only one edge of a face per round.
TEST(SolidFuzz, RoundedSliversCloseAgain) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"ridges-trim", 1433}, {"ridges-trim", 1735}, {"ridges-trim", 1951}, {"transforms", 1311}, {"transforms", 1980}};
  for (const auto& [family, seed] : cases) {
    const solid_fuzz::Outcome o = solid_fuzz::run_case(solid_fuzz::make_case(family, seed));
    for (const std::string& f : o.failures) ADD_FAILURE() << f;
    EXPECT_GT(o.checks, 0) << family << " " << seed;
  }
}

// Exact results with cracks or slivers thinner than the rounding, whose rounded form folds; most
// come from walls that a turn by 30 degrees left nearly, not exactly, in one plane. The faces
// around an edge shared by four faces are paired in their exact order (transforms 1318), and
// where the rounding swapped two of them, as before the rounding (ridges-trim 1456, transforms
// 20792 and 20816). Crease edges the rounding took apart are joined before the sheets of a crack
// cancel (transforms 1583, 20332, 20585), and a crack's plane may hold an edge along which two
// bodies touch (transforms 1611, 20854). The outline of a crack's sheets may cross itself in
// their plane, two lobes wound opposite ways meeting in a point, which becomes a corner of both
// edges through it (transforms 30148).
TEST(SolidFuzz, TurnedWallsMeetAgain) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"transforms", 1318},  {"ridges-trim", 1456}, {"transforms", 20792}, {"transforms", 20816}, {"transforms", 1583},
      {"transforms", 20332}, {"transforms", 20585}, {"transforms", 1611},  {"transforms", 20854}, {"transforms", 30148}};
  for (const auto& [family, seed] : cases) {
    const solid_fuzz::Outcome o = solid_fuzz::run_case(solid_fuzz::make_case(family, seed));
    for (const std::string& f : o.failures) ADD_FAILURE() << f;
    EXPECT_GT(o.checks, 1) << family << " " << seed;
  }
}

// A cube cut out of a union of boxes, touching the outside along one edge: the body's shell
// touches itself there, so the exact path reads it as the union of its faces, whose bounded
// volumes once all counted as inside (the cavity filled, a trim half a cell too large).
TEST(SolidFuzz, CavityOpenAlongAnEdgeStaysEmptyOnTheExactPath) {
  auto cell_box = [](double x0, double y0, double z0, double x1, double y1, double z1) {
    return solid_fuzz::box({0.1 * x0, 0.1 * y0, 0.1 * z0}, {0.1 * x1, 0.1 * y1, 0.1 * z1});
  };
  solid_fuzz::Case c;
  c.prims = {cell_box(2, 1, 3, 3, 4, 4), cell_box(1, 2, 2, 4, 4, 3), cell_box(2, 1, 1, 4, 3, 3),
             cell_box(3, 2, 2, 4, 3, 3), cell_box(1, 0, 2, 4, 4, 3), cell_box(2, 2, 2, 3, 3, 3)};
  c.ops = {'+', '+', '+', '+', '-'};
  c.trims = {{{1, 0, -1}, 0.0}};  // x >= z, through the diagonal of the grid's cells
  c.curved = true;
  const solid_fuzz::Outcome o = solid_fuzz::run_case(c);
  for (const std::string& f : o.failures) ADD_FAILURE() << f;
  EXPECT_EQ(o.checks, 6);
  Solid body = solid_fuzz::make(c.prims[0]);
  for (std::size_t i = 1; i < c.prims.size(); ++i) body = solid_fuzz::apply(c.ops[i - 1], body, solid_fuzz::make(c.prims[i]));
  EXPECT_NEAR(body.trim_by_plane({1, 0, -1}, 0.0).volume(), 0.0095, 1e-12);
}

// Cases the by-hand fuzzing found: mending a result far from the origin inserted a constraint
// from a point to itself into a triangulation (a crash, ridges-batch@1e6 2061); flattening split
// the pieces of edges that two sheets split at different points without end (minutes,
// ridges-chain 3008); a translation that rounded coordinates left two faces crossing and was not
// checked (transforms 10583); an intersection at BASE kept a slab of no volume where operands
// shared a face, which the next union carried along (trims-irr@base 10925); a plane through
// grid edges at BASE left needles of no volume along them (trims@base 10321); a solid's own mesh
// was refused as inside out, its cavity probed at a point it shares with the body around it
// (transforms@base 80083).
TEST(SolidFuzz, HandFuzzingReproductions) {
  const std::pair<const char*, std::uint64_t> cases[] = {{"ridges-batch@1e6", 2061}, {"ridges-chain", 3008},   {"transforms", 10583},
                                                         {"trims-irr@base", 10925},  {"trims@base", 10321},    {"transforms@base", 80083}};
  for (const auto& [family, seed] : cases) {
    const solid_fuzz::Outcome o = solid_fuzz::run_case(solid_fuzz::make_case(family, seed));
    for (const std::string& f : o.failures) ADD_FAILURE() << f;
    EXPECT_GT(o.checks, 1) << family << " " << seed;
  }
}

// Unions far out (1e6) of small boxes turned or cut nearly, not exactly, into one plane: the
// kernel's new points, a unit in the last place of 1e6 apart, folded slivers in every direction,
// and the boolean was refused (once taken by Nef). Made beside the origin and moved back, they
// match the origin's results.
TEST(SolidFuzz, FarBooleansAreMadeBesideTheOrigin) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"boxes-base@1e6", 30096}, {"trims@1e6", 30023}, {"transforms@1e6", 30002}, {"transforms@1e6", 30094}};
  for (const auto& [family, seed] : cases) {
    const solid_fuzz::Outcome o = solid_fuzz::run_case(solid_fuzz::make_case(family, seed));
    for (const std::string& f : o.failures) ADD_FAILURE() << f;
    EXPECT_GT(o.checks, 0) << family << " " << seed;
  }
}

// Trims the kernel once refused and the exact path could not round: a plane along a concave
// crease of a simplified ridge union, whose cap meets the crease from both sides (ridges-trim
// 20010), and a diagonal plane through grid edges at 1e6 along an inner corner of a box union
// (trims-irr@1e6 20194); a plane through a sweep union's base, where a corner of its surface
// lies on the plane inside the cap, which the kernel's cut crossed and corefinement then
// returned crossing as well, unchecked (sweeps-trim 50113); a diagonal plane along a concave
// crease and a convex edge of one box union at once, which neither taking every crease as
// touching nor every one as a seam cuts validly (trims-irr 1058); a diagonal plane through a
// sweep union whose small cap ear clipping folded in every way (sweeps-trim 1143). All are now
// cut on the kernel.
TEST(SolidFuzz, TrimsAlongConcaveCreasesStayOnTheKernel) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"ridges-trim", 20010}, {"trims-irr@1e6", 20194}, {"sweeps-trim", 50113}, {"trims-irr", 1058}, {"sweeps-trim", 1143}};
  for (const auto& [family, seed] : cases) {
    const auto trims_before = solid_detail::cgal_use_counts()[2];
    const solid_fuzz::Outcome o = solid_fuzz::run_case(solid_fuzz::make_case(family, seed));
    for (const std::string& f : o.failures) ADD_FAILURE() << f;
    EXPECT_GT(o.checks, 2) << family << " " << seed;
    EXPECT_EQ(solid_detail::cgal_use_counts()[2], trims_before) << family << " " << seed;
  }
}

// Self-overlapping sweeps the by-hand fuzzing found refused or crashing: the cut left crumbs
// of no volume, one of them wound inwards (sweeps-trim 13); a second cut was needed for points
// the first had rounded a hundred-millionth apart (sweeps-trim 116); far out, the cut rounded
// points of a cluster onto one position, leaving faces with two corners there, and autorefinement
// then crashed (sweeps-batch@1e6 119); the rounded probe points of a piece a few units in the last
// place wide all lay on sides of the faces around it (sweeps-trim@1e6 104); slivers were judged
// by the distance from the origin, so at 1e3 the cut lost volume (sweeps@1e3 3); far out a
// second cut came out empty and the sweep with it, reported as a success (sweeps-batch@1e6
// 20058); far out, sweeps all cut beside the origin and moved back made unions the kernel could
// not decide, which the cut where they stand does not (sweeps-batch@1e6 80039, sweeps-union@1e6
// 80053); where two ridges at one height cross, a crossing placed twice by rounding left two
// slivers back to back folded over each other, which no flip could clear, in every direction
// (sweeps-batch 91154, sweeps-trim@1e3 91032); a sweep's edges crossing a box's top, placed by
// rounding along the edge a unit above it, tilted the top's pieces through the sweep's faces
// (sweeps-boxes 93099, 93135).
TEST(SolidFuzz, SelfOverlappingSweepReproductions) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"sweeps-trim", 13}, {"sweeps-trim", 116},         {"sweeps-batch@1e6", 119},   {"sweeps-trim@1e6", 104},
      {"sweeps@1e3", 3},   {"sweeps-batch@1e6", 20058},  {"sweeps-batch@1e6", 80039}, {"sweeps-union@1e6", 80053},
      {"sweeps-batch", 91154}, {"sweeps-trim@1e3", 91032}, {"sweeps-boxes", 93099}, {"sweeps-boxes", 93135}};
  expect_cases_pass_at_once(cases);
}

// Self-overlapping sweeps far from the origin that were refused as crossing beyond resolution:
// the cut's points, rounded a unit in the last place of 1e3 or 1e6 apart, fell onto one another
// in clusters no mending could take apart; cut beside the origin, one came back folded by the
// rounding of its points where it stands (sweeps-boxes@1e6 60115); far out, the mending of a
// cut's rounded crossings took a wedge of 2e-7 off a sweep, within the loose check of the cut's
// volume then (sweeps-trim@1e6 80043); cut beside the origin, sweeps whose far input rounding put
// walls nearly onto one another kept slabs and wedges 1e-11 thick, which their points rounded at
// 1e6 folded, and neither mending nor a cut of the folded surface read as a solid
// (sweeps-batch@1e6 101029, 98138); one such piece, a cavity 4e-12 thick touching the body along
// two edges, left edges of four faces no pairing could take apart (sweeps-batch@1e6 98233). Each must now be the solid it is at the origin.
TEST(SolidFuzz, FarSweepsAreCutAsAtTheOrigin) {
  struct Far {
    const char* family;
    std::uint64_t seed;
    std::size_t prim;
  };
  const Far cases[] = {{"sweeps-trim@1e6", 30117, 1}, {"sweeps@1e6", 50018, 0}, {"sweeps-boxes@1e3", 30194, 0}, {"sweeps-boxes@1e6", 60115, 0},
                       {"sweeps-trim@1e6", 80043, 1}, {"sweeps-batch@1e6", 101029, 1}, {"sweeps-batch@1e6", 98138, 4},
                       {"sweeps-batch@1e6", 98233, 2}};
  std::vector<std::future<std::string>> runs;
  for (const Far& f : cases)
    runs.push_back(std::async(std::launch::async, [f] {
      const solid_fuzz::Case c = solid_fuzz::make_case(f.family, f.seed);
      const Solid near = solid_fuzz::make(c.prims[f.prim]);
      const Solid far = solid_fuzz::make(c.prims[f.prim], c.shift);
      std::string problem = solid_mesh_defect(far.to_mesh());
      const double size = solid_fuzz::box_size(near.bounding_box());
      const double far_out = std::max({std::fabs(c.shift[0]), std::fabs(c.shift[1]), std::fabs(c.shift[2])});
      const double slack = near.surface_area() * (1e-9 * size + 2 * 0x1p-52 * far_out);
      if (problem.empty() && !(std::fabs(far.volume() - near.volume()) <= slack))
        problem = "volume " + std::to_string(far.volume()) + " against " + std::to_string(near.volume());
      return problem;
    }));
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].get(), "") << cases[i].family << " " << cases[i].seed;
}

// Booleans no direction of the kernel's perturbation decided, now cut on exact constructions by
// the winding number of both operands together: unions and batches of self-overlapping sweeps
// whose 45-degree walls lie nearly in one plane, so that crossings of different face pairs came
// out of order along their common line (sweeps-batch 97074, sweeps-union@1e6 97149,
// sweeps-batch@1e6 91024); coincident faces left an infinitesimal gap apart with other triangles
// on either side (boxes-int 80044); a far batch union of letter cells and a chained ridge union,
// whose cut has bodies touching along an edge (letters@1e6 96009, ridges-chain 61229). A trim
// of a sweep union at half its height, where two sheets of wall lie nearly in one plane and their
// cut points, each rounded, crossed in the cap in every way (sweeps-trim@base 98066), is the
// intersection with the kept part of a box, cut so.
TEST(SolidFuzz, BooleansTheKernelLeavesUndecidedAreCutByTheWindingNumber) {
  const std::pair<const char*, std::uint64_t> cases[] = {{"sweeps-batch", 97074}, {"sweeps-union@1e6", 97149}, {"sweeps-batch@1e6", 91024},
                                                         {"boxes-int", 80044},    {"letters@1e6", 96009},      {"ridges-chain", 61229},
                                                         {"sweeps-trim@base", 98066}};
  expect_cases_pass_at_once(cases);
}

// A batch of sweeps whose cut of an inner union against the next sweep rounded a wedge 1e-16
// thin between two nearly coplanar 45-degree walls into a fin whose sheets cross (beside a vertex
// joining two fans), which no reading of that cut resolved: the group is cut once by the winding
// number of all its sweeps together (sweeps-batch 104200).
TEST(SolidFuzz, BatchTheKernelLeavesUndecidedIsCutWholeByTheWindingNumber) {
  const solid_fuzz::Case c = solid_fuzz::make_case("sweeps-batch", 104200);
  std::vector<Solid> parts;
  for (const solid_fuzz::Prim& p : c.prims) parts.push_back(solid_fuzz::make(p, c.shift));
  Random rng(c.seed);
  rng.shuffle(parts);  // the order the fuzz case gives them in
  const Solid u = Solid::batch_union(parts);
  EXPECT_EQ(solid_mesh_defect(u.to_mesh()), "");
  const double want = solid_fuzz::expected_volume(c, c.prims.size() - 1, 0, 0);
  EXPECT_NEAR(u.volume(), want, 1e-6 * want);
}

// Results with a crack thinner than the rounding whose two walls close at a line: after a turn by
// 30 degrees a box union's wall lay a few units in the last place off the wall of a box united
// with it, so the exact union kept a slot 9e-18 wide from a shared corner edge to the line where
// the union's wall leaves the box's. Its walls cancel once their edges are split at the points
// along that line; every reading left them crossing before (transforms 101141).
TEST(SolidFuzz, CrackWallsClosingAtALineCancel) {
  const std::pair<const char*, std::uint64_t> cases[] = {{"transforms", 101141}};
  expect_cases_pass_at_once(cases);
}

// A half-circle sweep of twice its radius in width, whose end walls cross: its cut by winding
// number, rounded, left a corner of a sliver on the edge of the face that the sliver covers wound
// the other way. Flattening that sheet only traded one fold for another, round after round, and
// reading the sweep was refused; threading the corner into the edge lets the sliver cancel
// (sweeps-boxes 106043).
TEST(SolidFuzz, SliverCornerOnAnEdgeIsThreadedBeforeFlattening) {
  const std::pair<const char*, std::uint64_t> cases[] = {{"sweeps-boxes", 106043}};
  expect_cases_pass_at_once(cases);
}

// A sweep whose flattened sheet's boundary crosses itself at more than one point: finding the
// second crossing read the ends of edges split at the first as points of the mesh, past the end
// of its points, so the mended sweep depended on what lay in memory there (sweeps-batch 200026;
// the sanitizer build reports the overflow).
TEST(SolidFuzz, SheetCrossingsSplitEdgesAtPointsMadeEarlier) {
  const std::pair<const char*, std::uint64_t> cases[] = {{"sweeps-batch", 200026}};
  expect_cases_pass_at_once(cases);
}

// A union of two self-overlapping sweeps that the kernel could not decide, cut by the winding
// number: the cut holds corners of thin features about 1e-11 of its size apart, which the global
// snap that every local mending pass started from merged into edges and fans no pairing could
// take apart, so the union was refused; mended from the soup as it is, it reads (sweeps-union
// 108377).
TEST(SolidFuzz, CutCornersApartByMoreThanARoundingAreMendedUnsnapped) {
  const std::pair<const char*, std::uint64_t> cases[] = {{"sweeps-union", 108377}};
  expect_cases_pass_at_once(cases);
}

// A chained ridge union whose turned ridge's upright wall passes 8e-17 beside the upright edge of
// a ridge it touches there: the cut's new points on that wall, rounded, put it through the
// edge's two faces. Threading the edge's points into the wall resolves it, but the flattening of
// the wall's sheets undid the threading each round, round a cycle (ridges-chain 98032).
TEST(SolidFuzz, MendingLeavesNoCycleOfFlattening) {
  const std::pair<const char*, std::uint64_t> cases[] = {{"ridges-chain", 98032}};
  expect_cases_pass_at_once(cases);
}

// A self-overlapping sweep whose mended body kept a face of zero area: CGAL's inside test of a
// cavity's probe retried its rays for ever against it, so reading the sweep never finished.
TEST(SolidFuzz, CavityProbesEndBesideFacesOfZeroArea) {
  const std::pair<const char*, std::uint64_t> cases[] = {{"sweeps-batch@base", 310095}};
  expect_cases_pass_at_once(cases);
}

// Far from the origin a ridge union's foot wall beside a vertex of its base came out a unit in
// the last place off upright; simplify read the star as a steep height field and, at tolerance
// 1e-9, let a collapse take a wedge of 0.004 off the union.
TEST(SolidFuzz, SimplifyFarFromTheOriginKeepsToItsTolerance) {
  const solid_fuzz::Case c = solid_fuzz::make_case("ridges-chain@1e6", 3080);
  Solid u = solid_fuzz::make(c.prims[0], c.shift);
  for (std::size_t i = 1; i < 3; ++i) u = u.union_with(solid_fuzz::make(c.prims[i], c.shift));
  for (double tolerance : {1e-9, 1e-4}) {
    const Solid s = u.simplify(tolerance);
    EXPECT_LT(s.num_triangles(), u.num_triangles());
    EXPECT_NEAR(s.volume(), u.volume(), 2 * tolerance * u.surface_area());
  }
  const solid_fuzz::Outcome o = solid_fuzz::run_case(c);
  for (const std::string& f : o.failures) ADD_FAILURE() << f;
}

// Three ridges of one batch: the third's upright edge lies in the first's gable, and the second
// crosses the first at the height of both ridges. The tree unites the first with the other two
// (apart from each other), which no direction of the perturbation decides and the winding cut of
// the group does not settle; the chain in the group's fixed order meets the first two alone.
TEST(SolidFuzz, RefusedTreeOfASmallBatchIsChained) {
  using solid_fuzz::kBase;
  using solid_fuzz::ridge;
  const Solid a = solid_fuzz::make(ridge(-1, -0.5, 1, 0.5, 2, kBase)), b = solid_fuzz::make(ridge(0, 0.5, 0.5, -0.5, 2, kBase)),
              c = solid_fuzz::make(ridge(1.5, 1, 1.5, 1.5, 1.5, kBase));
  const Solid want = a.union_with(b).union_with(c);
  for (const std::vector<Solid>& parts : {std::vector<Solid>{a, b, c}, std::vector<Solid>{c, b, a}}) {
    const Solid u = Solid::batch_union(parts);
    EXPECT_EQ(solid_mesh_defect(u.to_mesh()), "");
    EXPECT_EQ(u.to_mesh().vertices, want.to_mesh().vertices);
  }
  const std::pair<const char*, std::uint64_t> cases[] = {{"ridges-batch", 119265}};
  expect_cases_pass_at_once(cases);
}

}  // namespace
}  // namespace wexbay
