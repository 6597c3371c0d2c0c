/*
 * Checks how contact edges and folded faces are turned into sentences and into the notice shown
 * for an object. The ModelFaults tests call model_faults directly with handmade meshes and a
 * session that holds little more than part names. The FaultNotices tests open real parts and go
 * through fault_of, which keeps its answer per object and version. To tell a cached answer from a
 * new one, they first pass a faulty joined mesh and then a plain box: the box yields a notice only
 * if the cache replied.
 */
#include "work/sessions/faults.hpp"

#include <gtest/gtest.h>

#include "engine/base/shared_testdata.hpp"
#include "work/sessions/gaps.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

using fixtures::box;

// Two unit boxes meeting along the edge x = y = 0, corners shared: one contact edge.
Mesh edge_pair(const Vec3& at = {0, 0, 0}) {
  // The first box is shifted by -1 in x and y, so the two meet along the vertical line x = at[0],
  // y = at[1] and overlap nowhere.
  const Mesh both = concatenate(box({at[0] - 1, at[1] - 1, at[2]}), box(at));
  return make_mesh(both.vertices, both.faces);
}

// Two triangles sharing one edge and lying back to back: one folded pair.
Mesh one_fold() {
  Mesh m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 0.5, 0}};
  // Both triangles use edge 0-1, in opposite directions as neighbours do, but vertex 3 lies on the
  // same side of it as vertex 2. The normals are therefore +z and -z, which makes a fold.
  m.faces = {{0, 1, 2}, {1, 0, 3}};
  return m;
}

// One triangle twice, back to back: its three edges give three folded pairs.
Mesh three_folds() {
  Mesh m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // The second triangle has the reversed winding, so each of the three edges is run through once
  // in each direction.
  m.faces = {{0, 1, 2}, {0, 2, 1}};
  return m;
}

// Fills in the part names alone; model_faults receives the meshes as arguments and needs the
// session to name the members.
std::unique_ptr<Session> named(const std::vector<std::string>& names) {
  auto s = std::make_unique<Session>();
  for (const auto& name : names) {
    Part p;
    p.name = name;
    s->parts.push_back(p);
  }
  return s;
}

TEST(ModelFaults, Sentences) {
  const auto s = named({"A", "B", "C", "D"});
  const SessionState none;
  using Meshes = MemberMeshes;
  struct Case {
    Mesh joined;
    Meshes meshes;
    std::vector<std::string> expected;
  };
  Mesh open = box();
  open.faces.pop_back();
  // In the first two cases the joined mesh has no contact edge, and the folds of the member then
  // go unmentioned. Otherwise the members lying at the contact are named, or "its pieces" if none
  // does. Folds come first, and parts are named in the order of the member list: the last case
  // lists parts 1, 0, 2 and so reads B, A and C.
  const Case cases[] = {
      {box(), Meshes{{0, three_folds()}}, {}},
      {open, Meshes{{0, one_fold()}}, {}},
      {edge_pair(), Meshes{{0, box({-1, -1, 0})}}, {"\u201cA\u201d touches itself along 1 edge with nothing overlapping"}},
      {concatenate(edge_pair(), edge_pair({10, 0, 0})), Meshes{{0, box({50, 50, 50})}},
       {"its pieces touch along 2 edges with nothing overlapping"}},
      {edge_pair(), Meshes{{0, box({-1, -1, 0})}, {1, box()}},
       {"\u201cA\u201d and \u201cB\u201d touch along 1 edge with nothing overlapping"}},
      {edge_pair(), Meshes{{0, box({-1, -1, 0})}, {1, box()}, {2, box({-1, 0, 0})}, {3, box({0, -1, 0})}},
       {"\u201cA\u201d, \u201cB\u201d, \u201cC\u201d and \u201cD\u201d touch along 1 edge with nothing overlapping"}},
      {edge_pair(), Meshes{{1, one_fold()}, {0, three_folds()}, {2, box()}},
       {"in \u201cB\u201d, 1 face is folded back onto its neighbour",
        "in \u201cA\u201d, 3 faces are folded back onto their neighbours",
        "\u201cB\u201d, \u201cA\u201d and \u201cC\u201d touch along 1 edge with nothing overlapping"}},
  };
  for (const Case& c : cases) EXPECT_EQ(model_faults(*s, none, 0, c.joined, c.meshes), c.expected);
}

TEST(ModelFaults, ToleranceBoundsAreInclusive) {
  const auto s = named({"A"});
  const SessionState none;
  // The contact points are (0, 0, 0) and (0, 0, 1); the joined box diagonal is 3.
  const double tol = contact_tolerance(edge_pair());
  EXPECT_EQ(tol, 3.0 * 1e-06);
  const std::string named_a = "\u201cA\u201d touches itself along 1 edge with nothing overlapping";
  const std::string nobody = "its pieces touch along 1 edge with nothing overlapping";
  // This box starts at x = tol and spans -0.5 to 0.5 in y and z, so the contact point (0, 0, 0)
  // lies exactly tol away and still counts. At twice that distance, in the next check, nobody is
  // named.
  EXPECT_EQ(model_faults(*s, none, 0, edge_pair(), MemberMeshes{{0, box({tol, -0.5, -0.5})}}).back(), named_a);
  EXPECT_EQ(model_faults(*s, none, 0, edge_pair(), MemberMeshes{{0, box({2 * tol, -0.5, -0.5})}}).back(), nobody);
  // Scaled to 0.001 the diagonal is about 0.0017, which would give 1.7e-9; the lower limit of 1e-8
  // applies instead.
  Mesh tiny = box();
  for (Vec3& v : tiny.vertices)
    for (double& x : v) x *= 0.001;
  EXPECT_EQ(contact_tolerance(tiny), 1e-08);
}

class FaultNotices : public ::testing::Test {
protected:
  void SetUp() override { fixtures::use_test_sessions_dir(); }
};

TEST_F(FaultNotices, CachedPerObjectAndVersion) {
  const SessionPtr s = fixtures::open_parts({box({-1, -1, 0}), box()}, {"Base", "Lid"});
  // The boxes share one edge, so both parts must belong to object 0 for the notice to name the two
  // of them.
  ASSERT_EQ(s->state()->current.grouping->groups.size(), 1u);
  const auto notice = fault_of(*s, 0, edge_pair());
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->to_json().dump(),
            nlohmann::ordered_json({{"object", 0},
                                    {"message",
                                     "This model has faults that stop it being chamfered: \u201cBase\u201d and "
                                     "\u201cLid\u201d touch along 1 edge with nothing overlapping. Repair model tries "
                                     "to fix this by moving points less than 0.02 mm. You can undo it."}})
                .dump());
  // Answered from the cache: a joined mesh without faults is not looked at.
  EXPECT_EQ(fault_of(*s, 0, box()), notice);
  EXPECT_EQ(fault_of(*s, 0, box()), notice);
}

TEST_F(FaultNotices, TheNoticeListsTheFoldsBeforeTheContacts) {
  const SessionPtr s = fixtures::open_parts({fixtures::folded_box({-1, -1, 0}), box()}, {"Base", "Lid"});
  ASSERT_EQ(s->state()->current.grouping->groups.size(), 1u);
  // The folds are found in the part meshes, the contacts in the joined mesh passed in. The second
  // contact edge, at x = 10, is near neither part but is still counted, hence 2 edges.
  const auto notice = fault_of(*s, 0, concatenate(edge_pair(), edge_pair({10, 0, 0})));
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->message,
            "This model has faults that stop it being chamfered: in \u201cBase\u201d, 2 faces are folded back onto "
            "their neighbours; \u201cBase\u201d and \u201cLid\u201d touch along 2 edges with nothing overlapping. "
            "Repair model tries to fix this by moving points less than 0.02 mm. You can undo it.");
}

TEST_F(FaultNotices, AVersionThatTakesADroppedIndexIsCheckedAfresh) {
  const SessionPtr s = fixtures::open_parts({box({-1, -1, 0}), box()}, {"Base", "Lid"});
  std::string sid;
  // open_parts returns the session without its id, and move() needs the id, so it is looked up by
  // pointer.
  for (const auto& id : sessions.ids())
    if (sessions.find(id) == s) sid = id;
  const auto paths = s->state()->current.version->paths;
  fixtures::add_version(*s, paths, "One");
  fixtures::add_version(*s, paths, "Two");
  // Leaves a notice cached for object 0 while the current index is 2.
  ASSERT_NE(fault_of(*s, 0, edge_pair()), nullptr);
  move(sid, 1);
  // Appending from step 1 drops "Two", and the new version takes index 2 in its place, with the
  // lid lifted clear of the base.
  fixtures::add_version(*s, fixtures::paths_with(*s, {{1, fixtures::cached_part(*s, "lid.stl", box({0, 0, 5}))}}),
                        "Repaired", "repair");
  ASSERT_EQ(s->state()->current.index, 2);
  // A cache that went by the index alone would hand back the notice of the dropped version here.
  EXPECT_EQ(fault_of(*s, 0, box()), nullptr);
}

TEST_F(FaultNotices, SeparatingEmptiesTheCache) {
  // The gap of 0.000001 is small enough for the two parts to form one object that still awaits a
  // choice.
  const SessionPtr s = fixtures::open_parts({box(), box({1.000001, 0, 0})}, {"Base", "Logo"});
  std::string sid;
  for (const auto& id : sessions.ids())
    if (sessions.find(id) == s) sid = id;
  ASSERT_NE(fault_of(*s, 0, edge_pair()), nullptr);
  // Separating changes which parts object 0 consists of, so a notice cached under that number no
  // longer fits.
  set_gap(sid, 0, "separate");
  EXPECT_TRUE(s->faults.empty());
  EXPECT_EQ(fault_of(*s, 0, box()), nullptr);
}

TEST_F(FaultNotices, RaisedTextPlateHasNone) {
  WEXBAY_NEED_TESTDATA();
  const auto opened =
      open_session(testdata::folder() + "/stl/flat/prusaslicer_PRUSA_raised_text_plate.stl", "plate.stl");
  const SessionPtr s = sessions.at(opened.session);
  // The mesh is the one the object really yields for a plane facing +z, where the tests above pass
  // handmade ones.
  const JoinedObject joined = joined_for(*s, 0, {0, 0, 1});
  EXPECT_EQ(fault_of(*s, 0, *joined.joined), nullptr);
}

}  // namespace
}  // namespace wexbay::server
