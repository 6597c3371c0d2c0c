/*
 * Checks the angular histogram, the choice of the widest free run and the seam plan built on both.
 * Points are made from angles in degrees on a cylinder of radius 10, and with 720 bins each bin is
 * half a degree wide, so expected bins can be worked out by hand. Free runs are tested on plain
 * arrays, without geometry, before plan_cuts is tested as a whole.
 */
#include "work/curved/seams.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

namespace wexbay::curved {
namespace {

const Cylinder rod(Vec3{0, 0, 0}, Vec3{0, 0, 1}, 10.0);

// Triangles on the rod, each given by the absolute angles of its corners in degrees.
Points triangles(const std::vector<std::array<double, 3>>& corners_deg) {
  Points out;
  for (const auto& tri : corners_deg)
    for (int k = 0; k < 3; ++k) {
      const Vec3 d = rod.direction(tri[k] * PI / 180.0);
      // The corners sit at heights 1, 2 and 3, so the triangle has area even where its angles
      // nearly agree; height has no effect on the bins.
      out.push_back({10 * d[0], 10 * d[1], 1.0 + k});
    }
  return out;
}

// A small triangle inside each bin from `first` to `last`.
Points bins(int first, int last) {
  std::vector<std::array<double, 3>> corners;
  // The corners keep 0.1 degrees clear of the bin's edges, so rounding can't push one into a
  // neighbour. Bin 3 gets 1.6, 1.75 and 1.9 degrees.
  for (int i = first; i <= last; ++i) corners.push_back({i * 0.5 + 0.1, i * 0.5 + 0.25, i * 0.5 + 0.4});
  return triangles(corners);
}

// Keeps only the occupied bins, so a comparison also fails on any count in a bin the case doesn't
// list.
std::map<int, double> non_zero(const std::vector<double>& occ) {
  std::map<int, double> out;
  for (std::size_t i = 0; i < occ.size(); ++i)
    if (occ[i] != 0.0) out[static_cast<int>(i)] = occ[i];
  return out;
}

TEST(CurvedSeams, Occupancy) {
  // Angles divided by 0.5 give the bins: 1.4 degrees falls in bin 2 and 1.6 in bin 3, so that
  // triangle adds one to both. Spreading bin 2 by 4 covers -2 to 6, which wraps to 718 and 719.
  const struct {
    std::string name;
    Points tris;
    int spread;
    std::map<int, double> want;
  } cases[] = {
      {"span through angle 0, from its first corner", triangles({{359.8, 0.3, 0.1}}), 0, {{719, 1}, {0, 1}}},
      {"a span over two bins, added to one inside bin 2", triangles({{1.1, 1.2, 1.3}, {1.4, 1.6, 1.45}}), 0, {{2, 2}, {3, 1}}},
      {"neighbours sharing a bin", triangles({{1.1, 1.2, 1.3}, {1.2, 1.25, 1.35}}), 0, {{2, 2}}},
      {"spread round angle 0",
       triangles({{1.1, 1.2, 1.3}}),
       4,
       {{718, 1}, {719, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}},
      {"no triangles", {}, 0, {}},
      {"no triangles, spread", {}, 4, {}},
  };
  for (const auto& c : cases) {
    const std::vector<double> occ = occupancy(rod, c.tris, 720, c.spread);
    EXPECT_EQ(occ.size(), 720u) << c.name;
    EXPECT_EQ(non_zero(occ), c.want) << c.name;
  }
}

TEST(CurvedSeams, OccupancyRefusesBadInput) {
  Points two_corners = triangles({{1, 2, 3}});
  two_corners.pop_back();
  EXPECT_THROW(occupancy(rod, two_corners), GeometryError);
  Points nan_corner = triangles({{1, 2, 3}});
  // Only the height is NaN, so the angle alone would not reveal it.
  nan_corner[1][2] = std::nan("");
  EXPECT_THROW(occupancy(rod, nan_corner), GeometryError);
  EXPECT_THROW(occupancy(rod, {}, 0, 0), GeometryError);
  EXPECT_THROW(occupancy(rod, {}, 720, -1), GeometryError);
  // A spread of 4 needs 9 bins, one more than the 8 given.
  EXPECT_THROW(occupancy(rod, {}, 8, 4), GeometryError);
}

std::vector<double> free_only(const std::vector<std::array<int, 2>>& free_runs) {
  // Starts with every bin occupied; both ends of each listed run are inclusive.
  std::vector<double> occ(720, 1.0);
  for (const auto& run : free_runs)
    for (int i = run[0]; i <= run[1]; ++i) occ[static_cast<std::size_t>(i)] = 0.0;
  return occ;
}

TEST(CurvedSeams, Widest) {
  // The middle is the entry at length / 2, counted from 0. Bins 100 to 109 give entry 5, bin 105;
  // bins 541 to 719 give entry 89, bin 630. Joining 715 to 719 with 0 to 4 makes 10 bins, equal to
  // 300 to 309, and the joined run is preferred.
  const struct {
    std::string name;
    std::vector<double> occ;
    long length;
    double middle_bin;
  } cases[] = {
      {"all free: upper middle of the even run", std::vector<double>(720, 0.0), 720, 360},
      {"runs at both ends join through angle 0", free_only({{0, 99}, {620, 719}}), 200, 0},
      {"the joined run wins a tie", free_only({{0, 4}, {300, 309}, {715, 719}}), 10, 0},
      {"lower of two equal runs", free_only({{100, 109}, {300, 309}}), 10, 105},
      {"odd run", free_only({{10, 12}, {541, 719}}), 179, 630},
      {"single bin", free_only({{7, 7}}), 1, 7},
  };
  for (const auto& c : cases) {
    const auto run = widest(c.occ);
    ASSERT_TRUE(run) << c.name;
    EXPECT_EQ(run->length, c.length) << c.name;
    EXPECT_DOUBLE_EQ(run->angle, bin_angle(c.middle_bin)) << c.name;
  }
  // No zero entry at all gives no run, rather than one of length 0.
  EXPECT_FALSE(widest(std::vector<double>(720, 2.0)));
  EXPECT_DOUBLE_EQ(bin_angle(360) * 180 / PI, 180.25);
}

Points join(Points a, const Points& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CurvedSeams, PlanCuts) {
  // One free bin is too narrow to be the face's own gap, so this region counts as going all the
  // way round.
  const Points all_but_100 = join(bins(0, 99), bins(101, 719));
  // In the last case bins 301 to 312 are free. Spreading takes 4 from each end and leaves 305 to
  // 308, whose upper middle is 307. In the first case the face's own gap decides and the features
  // have no say.
  const struct {
    std::string name;
    Points region;
    Points features;
    double seam_bin;  // -1: seam 0.0
    bool whole;
  } cases[] = {
      {"gap of the face itself", bins(0, 540), bins(10, 20), 630, false},
      {"gap of two bins is the face's own", join(bins(0, 99), bins(102, 719)), {}, 101, false},
      {"single free bin: all round, no features", all_but_100, {}, -1, true},
      {"features leave exactly 4 bins after spreading", all_but_100, join(bins(0, 300), bins(313, 719)), 307, true},
  };
  for (const auto& c : cases) {
    const SeamPlan plan = plan_cuts(rod, c.region, c.features);
    EXPECT_DOUBLE_EQ(plan.seam, c.seam_bin < 0 ? 0.0 : bin_angle(c.seam_bin)) << c.name;
    EXPECT_EQ(plan.whole, c.whole) << c.name;
  }
  // The first set frees 11 bins, 301 to 311, which spreading cuts to 3, one short of the limit.
  // The second leaves none, so widest returns nothing. Both must end in the same message.
  for (const Points& features : {join(bins(0, 300), bins(312, 719)), bins(0, 719)}) {
    try {
      plan_cuts(rod, all_but_100, features);
      ADD_FAILURE() << "expected a refusal";
    } catch (const Problem& e) {
      EXPECT_STREQ(e.what(), NO_SEAM_TEXT);
    }
  }
}

}  // namespace
}  // namespace wexbay::curved
