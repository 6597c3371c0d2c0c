/*
 * Checks the selection plan from input to result, mostly on a square frame with free letters
 * inside it. A table of cases runs through detail::plan_with, which lets each case switch the
 * inner-face search on or off, and each case brings its own check of the finished plan. Further
 * tests cover plan with the setting taken from the environment, the thinning of doubts, refused
 * input, and equal answers from several threads. Small helpers reduce a plan to lists of feature
 * indices, so that a check can state its expectation in one line.
 */
#include "engine/feature_selection/selection_plan.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "engine/base/errors.hpp"
#include "engine/feature_selection/test_fixtures.hpp"

namespace wexbay::feature_selection {
namespace {

using fixtures::letters;
using fixtures::mismatch;
using fixtures::square_frame;
using fixtures::with;

constexpr double TOL = 0.01;
// Largest area by which the inner face may differ from the frame's hole. The face's edge does not
// fall exactly on the hole's edge, so the two cannot be compared for equality.
const double STRIP = fixtures::hole_strip(TOL);

// Indices of the features that got a piece, in the plan's ascending order. Locked features and
// borders left out whole are missing from it.
std::vector<int> components(const SelectionPlan& p) {
  std::vector<int> out;
  for (const SelectionPiece& piece : p.pieces) out.push_back(piece.component);
  return out;
}

// The subset of those indices whose piece is also selected for conversion.
std::vector<int> selected(const SelectionPlan& p) {
  std::vector<int> out;
  for (const SelectionPiece& piece : p.pieces)
    if (piece.selected) out.push_back(piece.component);
  return out;
}

void expect_inner_face_is_the_hole(const SelectionPlan& p) {
  // Guards the dereference below. A failed ASSERT leaves only this helper, and the calling check
  // goes on.
  ASSERT_TRUE(p.interior.has_value());
  EXPECT_LT(mismatch(*p.interior, Polygon::box(5, 5, 95, 95)), STRIP);
}

// Leaving `clicks` out passes no click list, which selects every piece; an empty vector selects
// none.
PlanOptions options(bool exclude, std::optional<std::vector<Point2>> clicks = std::nullopt, bool attached = false) {
  PlanOptions o;
  o.exclude_border = exclude;
  o.include_points = std::move(clicks);
  o.attached = attached;
  return o;
}

// The frame with a letter joined to its bottom inner edge, then three free letters.
std::vector<Polygon> joined_lettering(const Polygon& frame = square_frame()) {
  // The letter is 20 by 35 and shares the edge y = 5 with the frame. Its 700 out of 2600 is about
  // 27 percent, far above the 1 percent an attached part must exceed.
  return {frame.union_with(Polygon::box(40, 5, 60, 40)), Polygon::box(20, 60, 30, 80), Polygon::box(40, 60, 50, 80),
          Polygon::box(70, 60, 80, 80)};
}

// One input with the check its plan must pass. `check` also receives the polygons, so it can
// compare kept parts with the original outlines.
struct PlanCase {
  const char* name;
  std::vector<Polygon> polygons;
  PlanOptions options;
  bool border_outside;
  std::function<void(const SelectionPlan&, const std::vector<Polygon>&)> check;
};

TEST(SelectionPlan, OutcomesOfThePlan) {
  const std::vector<Polygon> lettered = with({square_frame()}, letters());
  PlanOptions walls_clicked = options(false, std::vector<Point2>{{2, 50}});
  // A wall click just above the bottom inner edge. The border is not left out in this case, so the
  // click must have no effect.
  walls_clicked.inner_walls = std::vector<Point2>{{50, 5.1}};
  PlanOptions locked = options(true, std::vector<Point2>{{45, 30}});
  // Given out of order, because the plan must return them ascending.
  locked.locked = {2, 0};
  // Of these two clicks beside letters, the first must still select feature 1 and the second must
  // select nothing.
  PlanOptions beside = options(false, std::vector<Point2>{{30.005, 30}, {50.02, 30}});

  const std::vector<PlanCase> cases = {
      {"no features", {}, options(true), true,
       [](const SelectionPlan& p, const std::vector<Polygon>&) {
         EXPECT_TRUE(p.excluded.empty());
         EXPECT_TRUE(p.runs.empty());
         EXPECT_TRUE(p.pieces.empty());
         EXPECT_TRUE(p.attached.empty());
         EXPECT_TRUE(p.doubts.empty());
         EXPECT_TRUE(p.band.is_empty());
         EXPECT_FALSE(p.interior.has_value());
         // Leaving the border out was asked for, but without features the border set is empty and
         // no search is made.
         EXPECT_FALSE(p.interior_sought);
       }},
      {"border not left out: an ordinary piece", lettered, walls_clicked, true,
       [](const SelectionPlan& p, const std::vector<Polygon>& polys) {
         EXPECT_EQ(components(p), (std::vector<int>{0, 1, 2, 3, 4}));
         EXPECT_EQ(selected(p), std::vector<int>{0});
         // The row still calls the frame a border; the option changes how it is treated, not what
         // is reported.
         EXPECT_TRUE(p.runs[0].border);
         EXPECT_TRUE(p.band.is_empty());
         EXPECT_FALSE(p.interior.has_value());
         EXPECT_FALSE(p.walls.has_value());
         EXPECT_TRUE(p.doubts.empty());
         EXPECT_FALSE(p.interior_sought);
         // The click at (2, 50) lies in the frame's left side, so the frame is converted whole and
         // nothing of it is kept.
         EXPECT_FALSE(p.excluded[0].has_value());
         for (std::size_t i = 1; i < polys.size(); ++i) EXPECT_TRUE(p.excluded[i]->equals(polys[i]));
       }},
      {"border left out", lettered, options(true, std::vector<Point2>{{2, 50}}), true,
       [](const SelectionPlan& p, const std::vector<Polygon>& polys) {
         EXPECT_EQ(components(p), (std::vector<int>{1, 2, 3, 4}));
         // The same click on the frame selects nothing here, since a border left out has no piece
         // to hit.
         EXPECT_TRUE(selected(p).empty());
         for (std::size_t i = 0; i < polys.size(); ++i) EXPECT_TRUE(p.excluded[i]->equals(polys[i]));
         EXPECT_TRUE(p.band.equals(polys[0]));
         expect_inner_face_is_the_hole(p);
         EXPECT_TRUE(p.doubts.empty());
         EXPECT_TRUE(p.interior_sought);
         EXPECT_TRUE(p.attached.empty());
         // The point offered for each piece must lie inside it, whatever the piece's shape.
         for (const SelectionPiece& piece : p.pieces) EXPECT_TRUE(piece.polygon.contains_point(piece.point));
       }},
      {"attached part of at most 1% stays with the border",
       with({square_frame().union_with(Polygon::box(50, 5, 53, 10))}, letters()), options(true, std::nullopt, true),
       true,
       [](const SelectionPlan& p, const std::vector<Polygon>& polys) {
         // The bump is 3 by 5, so its share is 15 / 1915, about 0.8 percent. No rim entry is made,
         // and the frame stays border with the bump on it.
         EXPECT_TRUE(p.attached.empty());
         EXPECT_EQ(components(p), (std::vector<int>{1, 2, 3, 4}));
         EXPECT_TRUE(p.excluded[0]->equals(polys[0]));
       }},
      {"attached lettering is converted, its rim band kept", joined_lettering(), options(true, std::nullopt, true), true,
       [](const SelectionPlan& p, const std::vector<Polygon>&) {
         EXPECT_EQ(p.attached, std::vector<int>{0});
         EXPECT_EQ(components(p), (std::vector<int>{0, 1, 2, 3}));
         // Pieces come in index order, so the first one is the frame's, and its polygon is the
         // joined letter alone.
         EXPECT_LT(mismatch(p.pieces[0].polygon, Polygon::box(40, 5, 60, 40)), 1e-6);
         // No click list was given, so the joined part is selected and only the rim band remains
         // of feature 0.
         EXPECT_LT(mismatch(*p.excluded[0], square_frame()), 1e-6);
         EXPECT_LT(mismatch(p.band, square_frame()), 1e-6);
         expect_inner_face_is_the_hole(p);
         // ASSERT, so that the next line does not read from an empty list.
         ASSERT_EQ(p.doubts.size(), 1u);
         EXPECT_EQ(p.doubts[0].why, "joined");
       }},
      {"an attached part not clicked keeps the whole border", joined_lettering(),
       options(true, std::vector<Point2>{{25, 70}}, true), true,
       [](const SelectionPlan& p, const std::vector<Polygon>& polys) {
         EXPECT_EQ(selected(p), std::vector<int>{1});
         // The joined part did get a piece, but the click at (25, 70) hit only feature 1. Without
         // a selection the whole outline is kept, letter included.
         EXPECT_TRUE(p.excluded[0]->equals(polys[0]));
         EXPECT_FALSE(p.excluded[1].has_value());
       }},
      {"an empty click list selects nothing", lettered, options(false, std::vector<Point2>{}), true,
       [](const SelectionPlan& p, const std::vector<Polygon>& polys) {
         EXPECT_TRUE(selected(p).empty());
         for (std::size_t i = 0; i < polys.size(); ++i) EXPECT_TRUE(p.excluded[i]->equals(polys[i]));
       }},
      {"a click within the tolerance outside a letter selects it", lettered, beside, true,
       [](const SelectionPlan& p, const std::vector<Polygon>&) { EXPECT_EQ(selected(p), std::vector<int>{1}); }},
      {"locked features are never pieces", lettered, locked, true,
       [](const SelectionPlan& p, const std::vector<Polygon>& polys) {
         // Feature 0 is both border and locked, feature 2 only locked; neither may be offered.
         EXPECT_EQ(components(p), (std::vector<int>{1, 3, 4}));
         EXPECT_TRUE(selected(p).empty());
         EXPECT_TRUE(p.excluded[2]->equals(polys[2]));
         EXPECT_EQ(p.locked, (std::vector<int>{0, 2}));
         // Locking does not take a border feature out of the band.
         EXPECT_TRUE(p.band.equals(polys[0]));
       }},
      {"inner face search switched off", lettered, options(true), false,
       [](const SelectionPlan& p, const std::vector<Polygon>& polys) {
         // Only the search is off: the frame is still left out and still makes up the band.
         EXPECT_FALSE(p.interior.has_value());
         EXPECT_FALSE(p.interior_sought);
         EXPECT_TRUE(p.doubts.empty());
         EXPECT_EQ(components(p), (std::vector<int>{1, 2, 3, 4}));
         EXPECT_TRUE(p.band.equals(polys[0]));
       }},
      {"inner face not found",
       with({square_frame().difference(Polygon::box(15, 94, 85, 101))}, letters()), options(true), true,
       [](const SelectionPlan& p, const std::vector<Polygon>&) {
         // The cut from x = 15 to 85 goes right through the top side, so the frame no longer
         // closes around an inner area.
         EXPECT_FALSE(p.interior.has_value());
         EXPECT_TRUE(p.interior_sought);
         // `interior_sought` stays true and one doubt without a point reports the failure.
         EXPECT_EQ(p.doubts, std::vector<InnerFaceDoubt>{InnerFaceDoubt::missing()});
       }},
      {"features mostly outside the inner face join the border",
       with({square_frame()}, {Polygon::box(20, 20, 30, 40), Polygon::box(104, 40, 108, 44),
                               Polygon::box(60, 3, 70, 6), Polygon::box(30, 3, 40, 20),
                               Polygon::from_rings({{120, 10}, {130, 10}, {125, 10}})}),
       options(true), true,
       [](const SelectionPlan& p, const std::vector<Polygon>& polys) {
         // 2: outside the frame; 3: 2.01 of its 3 mm height under the face's edge; 4: 2.01 of 17;
         // 5: no area, never moved.
         EXPECT_EQ(components(p), (std::vector<int>{1, 4, 5}));
         // 2.01 of 3 is 67 percent and passes the limit of one half; 2.01 of 17 is 12 percent and
         // does not.
         for (const int i : {2, 3}) {
           EXPECT_TRUE(p.runs[i].border);
           EXPECT_EQ(p.runs[i].outside_inner_face, std::optional<bool>(true));
           EXPECT_TRUE(p.excluded[i]->equals(polys[i]));
           // The band is one union of the frame and the features that joined it, so each is
           // checked by the area it shares with the band.
           EXPECT_NEAR(p.band.intersection(polys[i]).area(), polys[i].area(), 1e-9);
         }
         // The flag stays unset, not false, on rows the search did not move, the frame's own row
         // among them.
         for (const int i : {0, 1, 4, 5}) EXPECT_FALSE(p.runs[i].outside_inner_face.has_value());
         EXPECT_FALSE(p.runs[5].border);
       }},
      {"a rim sliver thinner than 20 tolerances stays",
       // The right side is 5.03 wide, so every rim strip is: 0.03 of the joined letter lies in
       // the rim band, partly inside the inner face, and stays there.
       joined_lettering(Polygon::box(0, 0, 100, 100).difference(Polygon::box(5, 5, 94.97, 95))),
       options(true, std::nullopt, true), true,
       [](const SelectionPlan& p, const std::vector<Polygon>&) {
         EXPECT_EQ(p.attached, std::vector<int>{0});
         // The lowest 0.03 of the 20 by 35 letter stays in the band, which leaves 699.4 to
         // convert.
         EXPECT_NEAR(p.pieces[0].polygon.area(), 20.0 * (35.0 - 0.03), 1e-6);
         for (const InnerFaceDoubt& d : p.doubts) EXPECT_NE(d.why, "moved");
       }},
      {"a thick rim piece inside the inner face moves to the joined part",
       {square_frame().union_with(Polygon::box(5, 5, 95, 15)).union_with(Polygon::box(40, 80, 60, 95)),
        Polygon::box(20, 40, 30, 60)},
       options(true, std::nullopt, true), true,
       [](const SelectionPlan& p, const std::vector<Polygon>&) {
         EXPECT_EQ(p.attached, std::vector<int>{0});
         // The block along the bottom is 10 thick, well over the 0.2 below which a rim piece
         // stays. The compared boxes lie a little inside the two blocks, so small shifts of their
         // edges do not matter.
         EXPECT_TRUE(p.pieces[0].polygon.covers(Polygon::box(10, 6, 90, 14)));
         EXPECT_TRUE(p.pieces[0].polygon.covers(Polygon::box(42, 81, 58, 94)));
         // What moved to the joined part must also be gone from the kept band.
         EXPECT_LT(p.excluded[0]->intersection(Polygon::box(10, 6, 90, 14)).area(), 1e-6);
       }},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SelectionPlan result = detail::plan_with(c.polygons, Polygon(), TOL, c.options, c.border_outside);
    // The checks index `excluded` and `runs` by feature, so both must have one entry per polygon
    // before a check runs.
    ASSERT_EQ(result.excluded.size(), c.polygons.size());
    ASSERT_EQ(result.runs.size(), c.polygons.size());
    c.check(result, c.polygons);
  }
}

// CTest also runs this with TOLVANE_BORDER_OUTSIDE=0.
TEST(SelectionPlan, FrameAroundLetteringWithTheSearchAsTheEnvironmentSays) {
  const char* setting = std::getenv("TOLVANE_BORDER_OUTSIDE");
  // Only the exact text 0 switches the search off; an unset variable leaves it on.
  const bool search = setting == nullptr || std::string(setting) != "0";
  EXPECT_EQ(BORDER_OUTSIDE, search);
  const std::vector<Polygon> polygons = with({square_frame()}, letters());
  const SelectionPlan p = plan(polygons, Polygon(), Polygon(), TOL, options(true));
  EXPECT_EQ(p.interior_sought, search);
  EXPECT_EQ(p.interior.has_value(), search);
  EXPECT_EQ(components(p), (std::vector<int>{1, 2, 3, 4}));
  // Holds with the search on or off, because the frame is border either way and no letter joins
  // it.
  EXPECT_TRUE(p.band.equals(polygons[0]));
}

TEST(SelectionPlan, NearDuplicateDoubtsKeepTheFirst) {
  using D = InnerFaceDoubt;
  const std::vector<D> doubts = {D::at(0, 0, 1, "break"),  D::at(3, 4, 5, "joined"),  // 5 apart, r 5: dropped
                                 D::at(20, 0, 2, "moved"), D::at(23, 0, 2, "moved"),  // 3 apart, r 2: kept
                                 D::missing(),             D::missing()};
  // (0, 0) and (3, 4) are exactly 5 apart, equal to the larger radius, and equal counts as
  // duplicate. The first stays although its own radius is only 1. The two doubts without a point
  // are alike, yet both stay.
  EXPECT_EQ(detail::without_near_duplicates(doubts),
            (std::vector<D>{doubts[0], doubts[2], doubts[3], doubts[4], doubts[5]}));
}

TEST(SelectionPlan, RefusesBadInput) {
  const std::vector<Polygon> polygons = with({square_frame()}, letters());
  PlanOptions bad_lock = options(true);
  // The frame and four letters have indices 0 to 4, so 5 is the first one past the end.
  bad_lock.locked = {5};
  EXPECT_THROW(plan(polygons, Polygon(), Polygon(), TOL, bad_lock), IndexError);
  bad_lock.locked = {-1};
  EXPECT_THROW(plan(polygons, Polygon(), Polygon(), TOL, bad_lock), IndexError);
  EXPECT_THROW(plan(polygons, Polygon(), Polygon(), std::nan(""), options(true)), GeometryError);
  EXPECT_THROW(plan(polygons, Polygon(), Polygon(), TOL, options(true, std::vector<Point2>{{1.0, INFINITY}})),
               GeometryError);
  PlanOptions bad_wall = options(true);
  // Wall points are checked like clicks, before any geometry is computed.
  bad_wall.inner_walls = std::vector<Point2>{{NAN, 1.0}};
  EXPECT_THROW(plan(polygons, Polygon(), Polygon(), TOL, bad_wall), GeometryError);
}

TEST(SelectionPlan, ThreadsGetTheSameAnswer) {
  const std::vector<Polygon> polygons = joined_lettering();
  const PlanOptions o = options(true, std::vector<Point2>{{50, 20}}, true);
  // Makes a fresh plan on each call and turns its band, inner face, pieces and doubts into text,
  // so that whole results compare with one ==. The captured inputs are const and only read.
  const auto summary = [&] {
    const SelectionPlan p = detail::plan_with(polygons, Polygon(), TOL, o, true);
    std::vector<std::string> parts{p.band.wkt(), p.interior ? p.interior->wkt() : "none"};
    for (const SelectionPiece& piece : p.pieces) parts.push_back(piece.polygon.wkt());
    for (const InnerFaceDoubt& d : p.doubts) parts.push_back(d.to_json().dump());
    return parts;
  };
  // Computed before any thread starts, as the answer the others must match.
  const std::vector<std::string> alone = summary();
  // Sized in advance, so each thread writes to its own element and the vector does not reallocate
  // meanwhile.
  std::vector<std::vector<std::string>> found(3);
  std::vector<std::thread> threads;
  // `i` is captured by value because the loop changes it while threads run; what is captured by
  // reference outlives the joins below.
  for (std::size_t i = 0; i < found.size(); ++i) threads.emplace_back([&, i] { found[i] = summary(); });
  for (std::thread& t : threads) t.join();
  for (const std::vector<std::string>& s : found) EXPECT_EQ(s, alone);
}

}  // namespace
}  // namespace wexbay::feature_selection
