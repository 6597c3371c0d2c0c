// One flat run on a cylinder face with a stand-in flat conversion: the features chosen, the settings
// handed on, and the solids and roof entries built from hand-made outputs.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/base/errors.hpp"
#include "engine/feature_selection/doubts.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/curved/flat_run.hpp"
#include "work/curved/levels.hpp"
#include "work/curved/prisms.hpp"
#include "work/curved/rolling.hpp"

namespace wexbay::curved {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The radius is 20, so a flat x is an arc length on that circle, y runs along the axis and z is
// the height over the face. FACE is therefore 20 by 20, with the slab of DEPTH 2 below z = 0 and
// the features above it.
const Cylinder CYL({0, 0, 0}, {0, 0, 1}, 20.0);
const Polygon FACE = Polygon::box(-10, 0, 10, 20);
constexpr double DEPTH = 2.0;
constexpr double LIFT = 0.05;

Solid block(double x0, double y0, double x1, double y1, double z0 = 0.0, double z1 = 1.0) {
  return prism(Polygon::box(x0, y0, x1, y1), z0, z1);
}

// Builds one entry of the roofs file from a real solid. An absent component or top point is
// written as an explicit null, so the reader has to accept null as "none".
ordered_json record(const std::string& op, const Solid& m, std::optional<Vec3> top = std::nullopt,
                    std::optional<int> component = std::nullopt) {
  auto [v, f] = _vf(m);
  ordered_json r{{"operation", op}, {"vertices", v}, {"faces", f}};
  r["component"] = component ? ordered_json(*component) : ordered_json(nullptr);
  r["top_point"] = top ? ordered_json(*top) : ordered_json(nullptr);
  return r;
}

// What the stand-in writes and what it saw.
struct StandIn {
  Mesh output;
  ordered_json roofs = ordered_json{{"replace", "delete_faces"}, {"cad_tolerance", 0.0001}, {"roofs", ordered_json::array()}};
  ordered_json report = ordered_json::object();
  // Stays empty until the conversion is called, so it also tells a test that a run ended before
  // reaching it.
  std::optional<orientation::OrientationOptions> seen;
  double proxy_volume = 0.0;
  bool proxy_closed = false;
  bool write_roofs = true;

  // The returned function holds a pointer to this object, so the StandIn must outlive the run.
  // Everything about the proxy is measured during the call, because the run's folder is gone once
  // run_flat returns.
  FlatConvert convert() {
    return [this](const fs::path& src, const fs::path& out, const orientation::OrientationOptions& o) {
      seen = o;
      const Mesh proxy = load_stl(src.string(), false);
      proxy_volume = signed_volume(proxy);
      proxy_closed = is_watertight(load_stl(src.string(), true));
      save_stl(out.string(), output.faces.empty() ? proxy : output);
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the run reads the file back.
      if (write_roofs) std::ofstream(*o.roofs_output) << roofs.dump();
      return report;
    };
  }
};

class FlatRunTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, which is why the name is a writable string
    // and not a path.
    std::string name = (fs::temp_directory_path() / "flat_run_XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    tmp_ = name;
  }
  void TearDown() override { fs::remove_all(tmp_); }

  // Runs the common setup: top 1.0, step 0.3, no facets, and correct set to false so that flat
  // sizes come through unwarped and can be compared with plain numbers.
  FlatRun run(StandIn& s, const std::vector<Solid>& raised, const orientation::OrientationOptions& options = {},
              const PointRecord& points = {}, std::optional<std::vector<std::optional<Polygon>>> ends = std::nullopt,
              double lift = LIFT) {
    FlatRun r = run_flat(CYL, FACE, raised, 1.0, DEPTH, lift, 0.3, options, points, tmp_, false, std::move(ends),
                         nullptr, s.convert());
    // Reached only when run_flat returns; a test that expects an exception has to check the folder
    // itself.
    EXPECT_TRUE(fs::is_empty(tmp_)) << "the run's folder is left behind";
    return r;
  }
  fs::path tmp_;
};

// Flat coordinates of a rolled solid's vertices.
Flat flat_of(const Solid& m) { return CYL.to_flat(_vf(m).first); }

// Watertight and consistently wound still admits a solid turned inside out; the positive volume
// rules that out.
void expect_closed(const Solid& m) {
  const Mesh mesh = m.to_mesh();
  EXPECT_TRUE(is_watertight(mesh));
  EXPECT_TRUE(is_winding_consistent(mesh));
  EXPECT_GT(m.volume(), 0.0);
}

// Each feature is a 1 x 1 x 1 block, so the proxy's volume beyond the slab counts the features
// that were chosen. The rows also bracket the hit distance: 0.0005 outside a feature still hits,
// 0.002 does not.
TEST_F(FlatRunTest, IncludePointsChooseWholeClustersOfTouchingFeatures) {
  // A and B touch; C stands alone; D lies 1e-07 from C (one cluster), E 1e-05 from D (not).
  const std::vector<Solid> raised{block(-8, 2, -7, 3), block(-7, 2, -6, 3), block(-4, 2, -3, 3),
                                  block(-3 + 1e-07, 2, -2, 3), block(-2 + 1e-05, 2, -1, 3)};
  const double slab = 20 * 20 * DEPTH;
  // Include points are given on the model, so flat positions at height 0 are rolled onto the
  // cylinder first.
  auto model = [](double x, double y) { return CYL.to_3d(Flat{{x, y, 0.0}}).front(); };
  const struct {
    std::vector<std::array<double, 2>> at;
    // The expected count, which equals the added volume; -1 stands for a run that must end with
    // NOT_CHOSEN_TEXT.
    int chosen;
  } rows[] = {
      {{{-7.5, 2.5}}, 2},          // inside A: A and B
      {{{-3.5, 2.5}}, 2},          // inside C: C and D, 1e-07 apart
      {{{-1.5, 2.5}}, 1},          // inside E alone
      {{{-3.5, 3.0005}}, 2},       // 0.0005 outside C
      {{{-3.5, 3.002}}, -1},       // 0.002 outside C: no hit
      {{{5.0, 10.0}}, -1},         // on the plain face
  };
  {
    // Without include points all five blocks go to the conversion. The empty roof list then means
    // nothing is built or taken off, even though the output holds features.
    StandIn s;
    const FlatRun r = run(s, raised);
    EXPECT_NEAR(s.proxy_volume - slab, 5.0, 1e-3);
    ASSERT_TRUE(s.seen);
    EXPECT_FALSE(s.seen->include_points);
    EXPECT_TRUE(r.roofs.empty() && r.swaps.add.empty() && r.swaps.cut.empty() && r.swaps.off.empty());
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.chosen);
    PointRecord points;
    points.include_points = Points{};
    for (const auto& p : row.at) points.include_points->push_back(model(p[0], p[1]));
    StandIn s;
    if (row.chosen < 0) {
      try {
        run(s, raised, {}, points);
        ADD_FAILURE() << "nothing should be chosen";
      } catch (const Problem& e) {
        EXPECT_STREQ(e.what(), NOT_CHOSEN_TEXT);
      }
      // The choice is made before the conversion, so a miss must end the run without calling it.
      EXPECT_FALSE(s.seen);
      continue;
    }
    run(s, raised, {}, points);
    EXPECT_NEAR(s.proxy_volume - slab, row.chosen, 1e-3);
    // The selection is already made in the proxy, so the points must not be handed on for a second
    // choice.
    EXPECT_FALSE(s.seen->include_points);
  }
}

TEST_F(FlatRunTest, ProxyStandsPrismsFromTheFaceAndKeepsOtherShapes) {
  // A prism sunk 0.5 into the face stands from 0 to its top; a pyramid keeps its own volume.
  const Solid sunk = block(-5, 5, -3, 7, -0.5, 1.0);
  const Solid pyramid = Solid::hull({{2, 5, 0}, {4, 5, 0}, {4, 7, 0}, {2, 7, 0}, {3, 6, 1}});
  StandIn s;
  const FlatRun r = run(s, {sunk, pyramid});
  // The slab is 800. The sunk block adds 2 x 2 x 1 = 4 above the face, and the pyramid 2 x 2 x 1 /
  // 3 = 4/3; a pyramid turned into a prism would add 4.
  EXPECT_NEAR(s.proxy_volume - 20 * 20 * DEPTH, 4.0 + 4.0 / 3, 1e-3);
  EXPECT_EQ(r.corrected.factor, 1.0);  // correct false: nothing warped
}

// Each row changes the range of a feature standing from 0 to 1. A negative offset lowers the top
// to 0.8 while a positive one leaves it at 1.0, a cap of 0.5 gives 0.5 with either offset, a
// pedestal raises the lower end, and emboss mirrors the range to -1 to 0.
TEST_F(FlatRunTest, HeightRangeFromCapOffsetPedestalAndEmboss) {
  const struct {
    std::optional<double> cap;
    double offset, pedestal;
    bool emboss;
    double lo, hi;
  } cases[] = {
      {std::nullopt, -0.2, 0.0, false, 0.0, 0.8}, {std::nullopt, 0.2, 0.0, false, 0.0, 1.0},
      {0.5, -0.2, 0.0, false, 0.0, 0.5},          {0.5, 0.2, 0.0, false, 0.0, 0.5},
      {std::nullopt, 0.0, 0.3, false, 0.3, 1.0},  {std::nullopt, 0.0, 0.0, true, -1.0, 0.0},
  };
  for (const auto& c : cases) {
    orientation::OrientationOptions o;
    o.cap_height = c.cap;
    o.height_offset = c.offset;
    o.pedestal = c.pedestal;
    o.emboss = c.emboss;
    StandIn s;
    const FlatRun r = run(s, {block(-1, 5, 1, 7)}, o);
    EXPECT_DOUBLE_EQ(r.corrected.heights[0], c.lo);
    EXPECT_DOUBLE_EQ(r.corrected.heights[1], c.hi);
  }
}

// The limit is 0.99 of a turn divided by the face's own spread: a quarter turn gives 0.99 / 0.25 =
// 3.96. A spread of 0.995 would give a factor under 1, so it is held at 1, and an empty face has
// no limit.
TEST(ConeLimit, FromTheAngularSpreadOfTheFace) {
  auto sector = [](double turn) {
    // The ring starts at the apex and then follows an arc of radius 10 in 64 steps, making a pie
    // slice of the wanted turn.
    Contour ring{{0.0, 0.0}};
    for (int i = 0; i <= 64; ++i) ring.push_back({10 * std::cos(TAU * turn * i / 64), 10 * std::sin(TAU * turn * i / 64)});
    return Polygon::from_rings(ring);
  };
  EXPECT_NEAR(*cone_limit(sector(0.25)), 3.96, 1e-9);
  EXPECT_EQ(*cone_limit(sector(0.995)), 1.0);
  EXPECT_FALSE(cone_limit(Polygon()));
}

TEST_F(FlatRunTest, SettingsHandedOnToTheFlatConversion) {
  const std::vector<Solid> raised{block(-1, 5, 1, 7), block(3, 5, 4, 7)};
  PointRecord points;
  // Both kinds of point start on the model and must reach the conversion in flat coordinates; the
  // wall point also keeps its height of 0.5 over the face.
  points.floor_point = CYL.to_3d(Flat{{0.0, 10.0, 0.0}}).front();
  points.inner_walls = Points{CYL.to_3d(Flat{{2.0, 3.0, 0.5}}).front()};
  for (bool with_end : {false, true}) {
    StandIn s;
    // Two empty entries still make a list of ends, so the first pass shows that lost_check goes
    // off for an actual outline and not for the mere presence of the list.
    std::vector<std::optional<Polygon>> ends(2);
    if (with_end) ends[1] = Polygon::box(3, 7, 4, 8);
    run(s, raised, {}, points, ends);
    ASSERT_TRUE(s.seen);
    EXPECT_EQ(s.seen->lost_check, !with_end);
    EXPECT_FALSE(s.seen->include_points);
    ASSERT_TRUE(s.seen->floor_point);
    EXPECT_NEAR((*s.seen->floor_point)[0], 0.0, 1e-9);
    EXPECT_NEAR((*s.seen->floor_point)[1], 10.0, 1e-9);
    ASSERT_TRUE(s.seen->inner_walls);
    EXPECT_NEAR((*s.seen->inner_walls)[0][2], 0.5, 1e-9);
    EXPECT_EQ(s.seen->roofs_output->filename(), "roofs.json");
  }
}

// The converted proxy: the slab with a box standing on it in place of the first feature.
Mesh converted_proxy() {
  return Solid::batch_union({prism(FACE, -DEPTH, 0.0), block(-2, 5, 2, 7)}).to_mesh();
}

// Two features go in but the roof covers just the first, so only that one may come off. The second
// solid in "off" is the slack band, which appears at a lift of 0.05 and not at 0.01. The second
// row also leaves out "replace", which must read as delete_faces.
TEST_F(FlatRunTest, DeleteFacesRulesBuildAddCutAndOff) {
  const std::vector<Solid> raised{block(-2, 5, 2, 7), block(4, 5, 6, 7)};
  const struct {
    const char* name;
    ordered_json file;
    double lift;
    std::size_t add, cut, off, entries;
    std::string mode;
  } cases[] = {
      {"join roof, slack bands",
       {{"replace", "delete_faces"}, {"roofs", {record("join", block(-2, 5, 2, 7, -0.001), Vec3{0, 6, 1}, 0)}}},
       LIFT, 1, 0, 2, 1, "delete_faces"},
      {"no slack band at 0.1 x 0.01",
       {{"roofs", {record("join", block(-2, 5, 2, 7, -0.001), Vec3{0, 6, 1}, 0)}}},
       0.01, 1, 0, 1, 1, "delete_faces"},
      {"another mode runs delete_faces",
       {{"replace", "other"}, {"roofs", {record("join", block(-2, 5, 2, 7, -0.001), Vec3{0, 6, 1}, 0)}}},
       LIFT, 1, 0, 2, 1, "other"},
      {"no roofs", {{"replace", "delete_faces"}, {"roofs", ordered_json::array()}}, LIFT, 0, 0, 0, 0, "delete_faces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn s;
    s.output = converted_proxy();
    s.roofs = c.file;
    const FlatRun r = run(s, raised, {}, {}, std::nullopt, c.lift);
    EXPECT_EQ(r.mode, c.mode);
    EXPECT_EQ(r.swaps.add.size(), c.add);
    EXPECT_EQ(r.swaps.cut.size(), c.cut);
    EXPECT_EQ(r.swaps.off.size(), c.off);
    EXPECT_EQ(r.roofs.size(), c.entries);
    for (const Solid& m : r.swaps.add) expect_closed(m);
    for (const Solid& m : r.swaps.off) expect_closed(m);
    // The case without roofs takes nothing off, and front() on an empty vector would be undefined.
    if (!r.swaps.off.empty()) {
      // The first feature went, 0.002 wider than its footprint; the second stays.
      double lo = 1e9, hi = -1e9;
      for (const Vec3& p : flat_of(r.swaps.off.front())) {
        lo = std::min(lo, p[0]);
        hi = std::max(hi, p[0]);
      }
      EXPECT_NEAR(lo, -2.002, 1e-6);
      EXPECT_NEAR(hi, 2.002, 1e-6);
    }
  }
}

TEST_F(FlatRunTest, AddFootWidenedByTheChamferRun) {
  // The foot widens by the run of a chamfer 0.002 high, 0.002 / tan(slope): 0.002 at 45 degrees
  // and about 0.00346 at 30.
  for (const auto& [slope, inset] : {std::pair{45.0, 0.002}, {30.0, 0.002 * std::sqrt(3.0)}}) {
    StandIn s;
    s.output = converted_proxy();
    s.roofs = {{"roofs", {record("join", block(-2, 5, 2, 7, -0.001), Vec3{0, 6, 1}, 0)}}};
    orientation::OrientationOptions o;
    o.slope_degrees = slope;
    const FlatRun r = run(s, {block(-2, 5, 2, 7)}, o);
    ASSERT_EQ(r.swaps.add.size(), 1u);
    double hi = -1e9, low = 1e9;
    for (const Vec3& p : flat_of(r.swaps.add.front())) {
      hi = std::max(hi, p[0]);
      low = std::min(low, p[2]);
    }
    // A fixed 0.004 comes on top of the chamfer run, so the side lies at 2.006 for 45 degrees and
    // about 2.00746 for 30.
    EXPECT_NEAR(hi, 2 + inset + 0.004, 1e-6) << slope;
    // The foot ends at twice the lift plus 0.001 below the face: -0.1 - 0.001 = -0.101.
    EXPECT_NEAR(low, -2 * LIFT - 0.001, 1e-6);
  }
}

TEST_F(FlatRunTest, JoinRegionGrownByThreeCadTolerances) {
  // The flat output is wider than the roof: the region alone bounds what is added.
  const struct {
    std::optional<double> cad;
    // With the default tolerance the side lies at 2 + 0.0003 + 0.006 = 2.0063, with 0.001 at
    // 2.009. The output itself is 3 wide to each side, so a missing bound would show at once.
    double reach;  // of the added solid past the roof's side
  } rows[] = {{std::nullopt, 3 * 0.0001 + 0.006}, {0.001, 3 * 0.001 + 0.006}};
  for (const auto& row : rows) {
    StandIn s;
    s.output = Solid::batch_union({prism(FACE, -DEPTH, 0.0), block(-3, 5, 3, 7)}).to_mesh();
    s.roofs = {{"roofs", {record("join", block(-2, 5, 2, 7, -0.001), Vec3{0, 6, 1}, 0)}}};
    if (row.cad) s.roofs["cad_tolerance"] = *row.cad;
    const FlatRun r = run(s, {block(-2, 5, 2, 7)});
    ASSERT_EQ(r.swaps.add.size(), 1u);
    double hi = -1e9;
    for (const Vec3& p : flat_of(r.swaps.add.front())) hi = std::max(hi, p[0]);
    EXPECT_NEAR(hi, 2 + row.reach, 1e-6);
  }
}

TEST_F(FlatRunTest, SelfCrossingFaceIsRepairedBeforeTheSlab) {
  // A bow tie crossing itself at (0, 10), a feature in its left lobe.
  const Polygon bow = Polygon::from_rings({{-10, 0}, {10, 20}, {10, 0}, {-10, 20}});
  ASSERT_FALSE(bow.is_valid());
  StandIn s;
  run_flat(CYL, bow, {block(-8, 9, -7, 11)}, 1.0, DEPTH, LIFT, 0.3, {}, {}, tmp_, false, std::nullopt, nullptr,
           s.convert());
  EXPECT_TRUE(s.proxy_closed);
  // The feature alone is 1 x 2 x 1 = 2, so a larger volume needs part of the slab under it.
  EXPECT_GT(s.proxy_volume, 2.0);
}

TEST_F(FlatRunTest, FacetsFollowedOnlyWhenTheySagPastTheLimit) {
  // The face's facets: one flat chord across the feature, as wide as gives the sag wanted.
  auto chord = [](double sag) {
    // Solves sag = 20 x (1 - cos(half / 20)) for the half width. A sag of 0.003 gives about 0.346
    // and 0.008 about 0.566, both wider than the feature's half width of 0.3, so the feature stays
    // over the one flat facet.
    const double half = 20 * std::acos(1 - sag / 20);
    Points t;
    for (const auto& q : {std::array<double, 2>{-half, 0}, {half, 0}, {half, 20}, {-half, 0}, {half, 20}, {-half, 20}})
      t.push_back(CYL.to_3d(Flat{{q[0], q[1], 0.0}}).front());
    return t;
  };
  const struct {
    std::optional<double> sag;
    bool followed;
  } rows[] = {{std::nullopt, false}, {0.003, false}, {0.008, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sag.value_or(0.0));
    const Points facets = row.sag ? chord(*row.sag) : Points{};
    StandIn s;
    // Facets go in as a null pointer in the first row, which must report a sag of 0 and follow
    // nothing.
    const FlatRun r = run_flat(CYL, FACE, {block(-0.3, 5, 0.3, 7)}, 1.0, DEPTH, LIFT, 0.3, {}, {}, tmp_, false,
                               std::nullopt, row.sag ? &facets : nullptr, s.convert());
    EXPECT_NEAR(r.corrected.sag, row.sag.value_or(0.0), 0.0005);
    EXPECT_EQ(r.corrected.followed, row.followed);
  }
}

// The output has a pocket and no material above the face, so the result is a void to cut. Its mean
// depth of 0.25 puts the middle at radius 19.75, which scales the flat volume of 2 by 19.75 / 20
// to 1.975.
TEST_F(FlatRunTest, CutRoofOverEmptySpaceBelowTheFaceBecomesOneVoid) {
  StandIn s;
  s.output = prism(FACE, -DEPTH, 0.0).difference(block(-1, 10, 1, 12, -0.5, 0.0)).to_mesh();
  s.roofs = {{"roofs", {record("cut", block(-1, 10, 1, 12, -0.5, 0.0), std::nullopt, 0)}}};
  const FlatRun r = run(s, {block(-1, 10, 1, 12, -0.5, 1.0)});
  ASSERT_EQ(r.swaps.cut.size(), 1u);
  expect_closed(r.swaps.cut.front());
  // The pocket, 2 x 2 x 0.5 below the face, rolled onto the radius 20 a little smaller.
  EXPECT_NEAR(r.swaps.cut.front().volume(), 2.0 * (1 - 0.25 / 20), 0.01);
  double least = 1e9;
  for (const Vec3& p : flat_of(r.swaps.cut.front())) least = std::min(least, p[2]);
  // The floor of the void stays 0.006 short of the pocket's depth, at -0.494.
  EXPECT_NEAR(least, -0.5 + 0.006, 1e-6);
  EXPECT_TRUE(r.swaps.off.empty());  // the cut roof has no top point
}

TEST_F(FlatRunTest, FeatureTakenOffWithItsEnd) {
  StandIn s;
  s.output = converted_proxy();
  s.roofs = {{"roofs", {record("join", block(-2, 5, 2, 7, -0.001), Vec3{0, 6, 1}, 0)}}};
  std::vector<std::optional<Polygon>> ends{Polygon::box(-2, 7, 2, 9)};
  // The lift of 0.01 keeps the slack band away, so the single solid in "off" must be the feature
  // joined with its end. Its far side is the end's 9 plus the 0.002 margin.
  const FlatRun r = run(s, {block(-2, 5, 2, 7)}, {}, {}, ends, 0.01);
  ASSERT_EQ(r.swaps.off.size(), 1u);
  double hi = -1e9;
  for (const Vec3& p : flat_of(r.swaps.off.front())) hi = std::max(hi, p[1]);
  EXPECT_NEAR(hi, 9.002, 1e-6);
}

TEST_F(FlatRunTest, JoinRoofStemsByTheDepthOfTheirBottom) {
  const struct {
    double bottom;
    double lowest;      // of the entry, after its move 0.003 into the face
    double stem_x;      // the stem's side at x < 0
  } cases[] = {
      {-0.001, -2 * LIFT - 0.003, -2.0},          // thin stem under the whole footprint
      {-0.05, -2 * LIFT - 0.003, -2.0 + 0.004},   // stem under the eroded footprint
      {-0.2, -0.2 - 0.003, -2.0},                 // deep enough: no stem
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bottom);
    StandIn s;
    s.output = converted_proxy();
    s.roofs = {{"roofs", {record("join", block(-2, 5, 2, 7, c.bottom), Vec3{0, 6, 1}, 0)}}};
    const FlatRun r = run(s, {block(-2, 5, 2, 7)});
    ASSERT_EQ(r.roofs.size(), 1u);
    expect_closed(r.roofs.front().roof);
    double lowest = 1e9, stem = 1e9;
    for (const Vec3& p : flat_of(r.roofs.front().roof)) lowest = std::min(lowest, p[2]);
    // A second pass is needed because the lowest height has to be final before the corners at that
    // height can be picked out.
    for (const Vec3& p : flat_of(r.roofs.front().roof))
      if (p[2] < lowest + 1e-6) stem = std::min(stem, p[0]);
    EXPECT_NEAR(lowest, c.lowest, 1e-6);
    EXPECT_NEAR(stem, c.stem_x, 1e-6);
    ASSERT_TRUE(r.roofs.front().top_point);
    // The top point is rolled from its flat place as given; it does not share the 0.003 move of
    // the roof.
    const Vec3 top = CYL.to_3d(Flat{{0, 6, 1}}).front();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR((*r.roofs.front().top_point)[k], top[k], 1e-9);
  }
}

// Both cases differ only in the last roof. When it lies within the 6 x 4 region the mode turns to
// delete_faces and the two region records yield no entries, leaving 3 of 5; a roof at x = 5 to 6
// lies outside, so cut_inside and all 5 entries stay.
TEST_F(FlatRunTest, CutInsideModeUsesTheRoofsAndMayTurnToDeleteFaces) {
  const Solid join = block(-2, 5, 2, 7, -0.001);
  const Solid cut = block(-2, 5, 2, 7, 0.9, 1.0);
  const Solid region = block(-3, 4, 3, 8, -0.001, 1.0);
  const struct {
    const char* name;
    Solid far;  // a component roof; outside the region keeps cut_inside
    std::string mode;
    std::size_t entries;
  } cases[] = {
      {"roofs inside the region", block(-1, 5, 1, 6, 0.5, 1.0), "delete_faces", 3},
      {"a roof outside it", block(5, 5, 6, 6, 0.5, 1.0), "cut_inside", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No output mesh is set, so the proxy itself comes back as the flat result.
    StandIn s;
    s.report = {{"components", {{{"kept_rim_area", false}}}}};
    s.roofs = {{"replace", "cut_inside"},
               {"roofs",
                {record("join", join, Vec3{0, 6, 1}, 0), record("cut", cut, std::nullopt, 0),
                 record("cut", region), record("cut", region), record("cut", c.far, std::nullopt, 1)}}};
    const FlatRun r = run(s, {block(-2, 5, 2, 7)});
    EXPECT_EQ(r.mode, c.mode);
    EXPECT_EQ(r.swaps.add.size(), 1u);
    EXPECT_EQ(r.swaps.cut.size(), 1u);  // the cut roofs of features
    EXPECT_EQ(r.swaps.off.size(), 1u);  // the region, not the feature
    ASSERT_EQ(r.roofs.size(), c.entries);
    if (c.entries == 5) {
      // Each roof without a component adds the same region.
      EXPECT_FALSE(r.roofs[2].component);
      EXPECT_DOUBLE_EQ(r.roofs[2].roof.volume(), r.roofs[3].roof.volume());
    }
  }
}

TEST_F(FlatRunTest, InvalidFlatOutputOrRoofEndsTheRun) {
  // Two boxes sharing one edge: that edge has four faces.
  Mesh touching = block(-2, 5, 0, 7).to_mesh();
  const Mesh other = block(0, 7, 2, 9).to_mesh();
  // Taken before the insert: the second box's corner numbers must be shifted by the first box's
  // vertex count, or its faces would name corners of the first box.
  const auto base = static_cast<std::int64_t>(touching.vertices.size());
  touching.vertices.insert(touching.vertices.end(), other.vertices.begin(), other.vertices.end());
  for (Face f : other.faces) touching.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
  ordered_json open_roof = record("join", block(-2, 5, 2, 7, -0.001), Vec3{0, 6, 1}, 0);
  // Dropping one triangle leaves a hole with three open edges, so the roof no longer bounds a
  // volume.
  open_roof["faces"].erase(open_roof["faces"].size() - 1);
  const struct {
    const char* name;
    Mesh output;
    ordered_json roofs;
  } cases[] = {
      {"join over a touching output", touching,
       {{"roofs", {record("join", block(-2, 5, 2, 7, -0.001), Vec3{0, 6, 1}, 0)}}}},
      {"cut over a touching output", touching, {{"roofs", {record("cut", block(-1, 10, 1, 12, -0.5, 0.0))}}}},
      {"an open roof", converted_proxy(), {{"roofs", {open_roof}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn s;
    s.output = c.output;
    s.roofs = c.roofs;
    try {
      run(s, {block(-2, 5, 2, 7)});
      ADD_FAILURE() << "an invalid solid was used";
    } catch (const Problem& e) {
      EXPECT_STREQ(e.what(), NOT_CLEAN_TEXT);
    }
  }
}

// A doubt with a flat place must gain its model point on the way out, while one without a place
// passes unchanged and its JSON holds just "why".
TEST_F(FlatRunTest, DoubtsOfAFailedRunComeBackWithPointsOnTheModel) {
  StandIn s;
  const FlatConvert failing = [](const fs::path&, const fs::path&, const orientation::OrientationOptions&)
      -> ordered_json {
    throw feature_selection::InnerFaceDoubts(
        {feature_selection::InnerFaceDoubt::at(1.0, 6.0, 0.5, "joined"), feature_selection::InnerFaceDoubt::missing()});
  };
  try {
    run_flat(CYL, FACE, {block(-2, 5, 2, 7)}, 1.0, DEPTH, LIFT, 0.3, {}, {}, tmp_, false, std::nullopt, nullptr,
             failing);
    ADD_FAILURE() << "the doubts should pass";
  } catch (const feature_selection::InnerFaceDoubts& e) {
    const auto& d = e.inner_face_doubts();
    ASSERT_EQ(d.size(), 2u);
    ASSERT_TRUE(d[0].point);
    // The point is expected on the face itself, at height 0, although the doubt was made with 0.5
    // as its third number.
    const Vec3 at = CYL.to_3d(Flat{{1.0, 6.0, 0.0}}).front();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR((*d[0].point)[k], at[k], 1e-9);
    EXPECT_EQ(d[0].to_json()["point"].size(), 3u);
    EXPECT_FALSE(d[1].point);
    EXPECT_EQ(d[1].to_json(), (ordered_json{{"why", "missing"}}));
  }
  // The folder has to go on the failing path too; the fixture's own check is not used here.
  EXPECT_TRUE(fs::is_empty(tmp_));
}

}  // namespace
}  // namespace wexbay::curved
