// The runs of a curved conversion with a stand-in flat run, the combination of what they
// collect, and the restore trials of the result.
#include "work/curved/face_runs.hpp"

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/curved/conversion.hpp"
#include "work/curved/prisms.hpp"

namespace wexbay::curved {
namespace {

using nlohmann::ordered_json;

const Cylinder CYL({0, 0, 0}, {0, 0, 1}, 20.0);
const Polygon FACE = Polygon::box(-10, 0, 10, 20);

// The lower corner comes first, then the upper one, so a volume can be read off the arguments:
// box(0, 0, 9, 2, 2, 12) holds 2 * 2 * 3 = 12.
Solid box(double x0, double y0, double z0, double x1, double y1, double z1) {
  return prism(Polygon::box(x0, y0, x1, y1), z0, z1);
}

// The owner list runs parallel to the chosen points: entry i says which run gets point i, and a
// run keeps its points in their given order. With {-1, 2, 0, 2} ring 2 gets the second and fourth
// points.
TEST(FaceRuns, PointRecordsHandEachRunItsOwnIncludePoints) {
  const Points chosen{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  const FaceRuns runs(chosen, {-1, 2, 0, 2}, Vec3{0, 0, 5}, Points{}, nullptr);
  const struct {
    long k;
    Points want;
  } rows[] = {{-1, {{1, 0, 0}}}, {0, {{3, 0, 0}}}, {1, {}}, {2, {{2, 0, 0}, {4, 0, 0}}}};
  // Ring 1 owns no point, yet its record must hold an engaged, empty list. An absent list would
  // mean every feature, so the two must not be confused.
  for (const auto& row : rows) {
    const PointRecord p = runs.points_for(row.k);
    ASSERT_TRUE(p.include_points) << row.k;
    EXPECT_EQ(*p.include_points, row.want) << row.k;
    EXPECT_FALSE(p.inner_walls) << "empty inner walls count as none";
    ASSERT_TRUE(p.floor_point);
    EXPECT_EQ(*p.floor_point, (Vec3{0, 0, 5}));
  }
  // Without chosen points the record has no list at all, and the owner list may then be empty.
  const FaceRuns every(std::nullopt, {}, std::nullopt, Points{{1, 1, 1}}, nullptr);
  const PointRecord p = every.points_for(-1);
  EXPECT_FALSE(p.include_points);
  EXPECT_FALSE(p.floor_point);
  ASSERT_TRUE(p.inner_walls);
  EXPECT_EQ(p.inner_walls->size(), 1u);
  // Four points with a single owner are refused on construction, before a point could be looked up
  // past the end of the owners.
  EXPECT_THROW(FaceRuns(chosen, {-1}, std::nullopt, std::nullopt, nullptr), IndexError);
}

TEST(FaceRuns, RunsSkipWithoutWorkAndKeepWhatIsNotEmpty) {
  int calls = 0;
  std::vector<std::string> modes{"delete_faces", "cut_inside"};
  const BoundRun stand_in = [&](const FlatMap&, const Polygon&, const std::vector<Solid>& raised, const PointRecord&,
                                bool, double, std::optional<std::vector<std::optional<Polygon>>>) {
    FlatRun r;
    r.mode = modes[static_cast<std::size_t>(calls)];
    r.report = {{"run", calls}};
    // The count goes up here, after the mode and report were filled from its old value: the first
    // call reports run 0 with sag 0.001, the second run 1 with sag 0.002.
    r.corrected.sag = 0.001 * ++calls;
    // Empty solids are mixed in on purpose: one of two here, both in `off`, and the second roof.
    // Over two runs that must leave two added solids, no `off` and two roofs.
    r.swaps.add = {raised.front(), Solid()};
    r.swaps.off = {Solid(), Solid()};
    r.roofs.push_back({"join", raised.front(), std::nullopt, 0});
    r.roofs.push_back({"cut", Solid(), std::nullopt, std::nullopt});
    return r;
  };
  FaceRuns runs(std::nullopt, {}, std::nullopt, std::nullopt, stand_in);
  const std::vector<Solid> one{box(0, 0, 0, 1, 1, 1)};
  PointRecord none_chosen;
  none_chosen.include_points = Points{};
  EXPECT_TRUE(runs.state.reports.empty());
  runs.run(CYL, FACE, {}, {}, true, 0.3);
  // An engaged but empty point list skips the run, while the default record two calls further on
  // has no list and lets it start.
  runs.run(CYL, FACE, one, none_chosen, true, 0.3);
  EXPECT_EQ(calls, 0) << "a run without features or without its chosen points must not start";
  EXPECT_FALSE(runs.state.replace);
  runs.run(CYL, FACE, one, {}, true, 0.3);
  runs.run(CYL, FACE, one, {}, false, 0.3);
  EXPECT_EQ(calls, 2);
  const RunState& s = runs.state;
  // The modes were delete_faces and then cut_inside; the later one doesn't overwrite what the
  // state holds.
  EXPECT_EQ(s.replace, "delete_faces");
  ASSERT_EQ(s.reports.size(), 2u);
  EXPECT_EQ(s.reports[1]["run"], 1);
  ASSERT_EQ(s.corrections.size(), 2u);
  EXPECT_DOUBLE_EQ(s.corrections[1].sag, 0.002);
  EXPECT_EQ(s.swaps.add.size(), 2u);
  EXPECT_TRUE(s.swaps.off.empty());
  EXPECT_TRUE(s.swaps.cut.empty());
  ASSERT_EQ(s.cad.size(), 2u);
  EXPECT_EQ(s.cad[0].operation, "join");
}

// The triangles lie 10 apart in x and each point hovers over or touches its own, so point i is
// nearest to triangle i and only the rings vary.
TEST(FaceRuns, IncludePointsGoToTheLastRingHoldingTheirNearestTriangle) {
  Mesh m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {10, 0, 0}, {11, 0, 0}, {10, 1, 0}, {20, 0, 0}, {21, 0, 0}, {20, 1, 0}};
  m.faces = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
  const Points chosen{{0.2, 0.2, 0.5}, {10.2, 0.2, -0.5}, {20.2, 0.2, 0.0}};
  // Triangle 1 is in rings 1 and 2, and the later ring wins: the second point gets 2, not 1.
  EXPECT_EQ(include_owners(m, chosen, {{0}, {1}, {1, 2}}), (std::vector<long>{0, 2, 2}));
  EXPECT_EQ(include_owners(m, chosen, {{1}}), (std::vector<long>{-1, 0, -1}));
  EXPECT_EQ(include_owners(m, chosen, {}), (std::vector<long>{-1, -1, -1}));
}

TEST(FaceRuns, TotalsOverTheRuns) {
  std::vector<Correction> c(3);
  c[0].sag = 0.0;
  c[1].sag = 0.004;
  c[2].sag = 0.002;
  const std::vector<std::optional<Polygon>> ends{std::nullopt, Polygon::box(0, 0, 1, 1), std::nullopt,
                                                 Polygon::box(2, 0, 3, 1)};
  RunTotals t = run_totals(c, ends);
  // The largest sag sits in the middle, so taking the first or last would fail. It is picked
  // rather than computed, hence the exact comparison.
  EXPECT_EQ(t.sag, 0.004);
  EXPECT_FALSE(t.followed);
  EXPECT_EQ(t.ends, 2);
  c[2].followed = true;
  t = run_totals(c, {});
  EXPECT_TRUE(t.followed);
  EXPECT_EQ(t.ends, 0);
}

TEST(CurvedCombination, ListsAppliedOffCutAddAndStrayBodiesDropped) {
  const Solid source = box(0, 0, 0, 10, 10, 10);
  Swaps none;
  EXPECT_DOUBLE_EQ(combined(source, none).volume(), 1000.0);
  Swaps swaps;
  swaps.off = {box(0, 0, 9, 10, 10, 11)};   // the top 1 mm goes
  swaps.cut = {box(0, 0, 8, 1, 1, 9)};       // a 1 mm notch below it
  swaps.add = {box(0, 0, 9, 2, 2, 12)};      // then a post stands on the corner
  // The order shows in the number: 1000 loses the 100 that `off` shares with the source, then 1
  // for the notch, then gains 12. Were `off` applied after `add`, it would take the post's part
  // from z 9 to 11, 8 of its 12.
  EXPECT_NEAR(combined(source, swaps).volume(), 900.0 - 1.0 + 12.0, 1e-9);  // the post whole: added last

  // A big body of 1e6 mm3 and a unit cube beside it: the cube holds exactly the share and goes.
  const Solid big = box(0, 0, 0, 100, 100, 100);
  const struct {
    double side;
    std::size_t bodies;
  } rows[] = {{1.0, 1}, {1.001, 2}};
  // Volume 1.0 goes and 1.001 stays, so a body has to exceed the limit, not merely reach it.
  for (const auto& row : rows) {
    const Solid two = Solid::batch_union({big, box(200, 0, 0, 200 + row.side, 1, 1)});
    EXPECT_EQ(without_strays(two, 1e6).decompose().size(), row.bodies) << row.side;
  }
  EXPECT_EQ(without_strays(big, 1e12).decompose().size(), 1u) << "one body is kept whatever its size";
  try {
    // Both cubes fall under the limit, and dropping them would leave nothing, so the call throws
    // instead of returning an empty solid.
    without_strays(Solid::batch_union({box(0, 0, 0, 1, 1, 1), box(5, 0, 0, 6, 1, 1)}), 1e7);
    ADD_FAILURE() << "no body passes";
  } catch (const GeometryError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("curved: ", 0), 0u);
  }
}

// A cube from 0 to 1 whose edge from corner 0 runs through an extra vertex 1e-06 from it: that
// edge is about 8 float32 steps long at the cube's size.
Mesh split_cube() {
  Mesh m = box(0, 0, 0, 1, 1, 1).to_mesh();
  // Split one edge used by two faces, both of them, at 1e-06 from one end.
  for (std::size_t f = 0; f < m.faces.size(); ++f)
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = m.faces[f][k], b = m.faces[f][(k + 1) % 3];
      // The face count doubles as "no neighbour found", since no face has that index.
      std::size_t other = m.faces.size();
      int ko = 0;
      for (std::size_t g = 0; g < m.faces.size(); ++g)
        for (int j = 0; j < 3; ++j)
          if (m.faces[g][j] == b && m.faces[g][(j + 1) % 3] == a) other = g, ko = j;
      if (other == m.faces.size()) continue;
      const Vec3 pa = m.vertices[std::size_t(a)], pb = m.vertices[std::size_t(b)];
      const double len = std::sqrt((pb[0] - pa[0]) * (pb[0] - pa[0]) + (pb[1] - pa[1]) * (pb[1] - pa[1]) +
                                   (pb[2] - pa[2]) * (pb[2] - pa[2]));
      Vec3 p;
      // Dividing by the length makes the offset 1e-06 along the edge, whether it is a side or a
      // diagonal.
      for (int d = 0; d < 3; ++d) p[d] = pa[d] + (pb[d] - pa[d]) * 1e-06 / len;
      const auto n = static_cast<std::int64_t>(m.vertices.size());
      m.vertices.push_back(p);
      // The opposite corners are read before the faces are overwritten below. Each face (a, b, c)
      // becomes (a, n, c) and (n, b, c), which keeps its winding, and splitting both faces keeps
      // the mesh closed.
      const std::int64_t c = m.faces[f][(k + 2) % 3], d = m.faces[other][(ko + 2) % 3];
      m.faces[f] = {a, n, c};
      m.faces.push_back({n, b, c});
      m.faces[other] = {b, n, d};
      m.faces.push_back({n, a, d});
      return m;
    }
  return m;
}

TEST(RestoreTrials, CandidatesInTurnAndOnlyWhenAsked) {
  const Mesh out = split_cube();
  ASSERT_TRUE(is_watertight(out));
  // An empty source pins no vertex; the mesh as its own source pins them all. In the first row
  // reaches beyond 16 steps would collapse the same single edge again, so they add no candidate.
  const struct {
    const char* name;
    Mesh source;
    std::vector<std::string> names;
  } rows[] = {
      {"nothing pinned: the first collapse is at 16 steps", Mesh{},
       {"direct", "float32_cleanup", "float32_after_short_edge_collapse_16_steps"}},
      {"every vertex on the source: nothing moves", out, {"direct", "float32_cleanup"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The sequence keeps references, so both meshes are named objects that outlive it; temporaries
    // don't compile.
    RestoreCandidates candidates(out, row.source);
    EXPECT_EQ(candidates.made(), 0);
    std::vector<std::string> names;
    while (auto c = candidates.next()) {
      names.push_back(c->name);
      if (c->name == "direct") {
        EXPECT_FALSE(c->cleanup);
        EXPECT_EQ(c->mesh.vertices, out.vertices);
      }
      if (c->name == "float32_cleanup") {
        ASSERT_TRUE(c->cleanup);
        EXPECT_TRUE(c->cleanup->contains("collapsed_faces"));
      }
      if (c->name.find("collapse_") != std::string::npos) {
        EXPECT_EQ((*c->cleanup)["collapsed_edges"], 1);
        EXPECT_EQ(c->mesh.vertices.size(), out.vertices.size() - 1);
      }
    }
    EXPECT_EQ(names, row.names);
    EXPECT_FALSE(candidates.next()) << "the sequence stays ended";
  }
}

TEST(RestoreTrials, SavedUntilClosedOrRefused) {
  const Mesh cube = box(0, 0, 0, 1, 1, 1).to_mesh();
  const Mesh no_source;
  for (const char* kind : {"stl", "3mf"}) {
    SCOPED_TRACE(kind);
    RestoreCandidates candidates(cube, no_source);
    const SavedResult s = saved_closed(candidates, kind, "millimeter", ordered_json::object());
    EXPECT_EQ(candidates.made(), 1) << "nothing after a direct save that reads back closed";
    EXPECT_EQ(s.validation["restore_candidate"], "direct");
    EXPECT_FALSE(s.validation.contains("cleanup"));
    // One trial is recorded per candidate tried, the accepted one included.
    ASSERT_EQ(s.validation["restore_trials"].size(), 1u);
    std::vector<std::string> keys;
    for (const auto& item : s.validation["restore_trials"][0].items()) keys.push_back(item.key());
    // The JSON type keeps insertion order, so this pins the order of the keys as well as their
    // names.
    EXPECT_EQ(keys, (std::vector<std::string>{"restore_candidate", "watertight", "winding_consistent", "body_count",
                                              "faces"}));
    EXPECT_FALSE(s.bytes.empty());
  }
  // An open result never saves closed: every candidate is tried once, then the refusal. The hole
  // keeps clear of the short edge, so the collapse candidate is made too.
  Mesh open = split_cube();
  // split_cube appends its extra vertex last, so this is that vertex's index.
  const auto n = static_cast<std::int64_t>(open.vertices.size()) - 1;
  for (std::size_t f = 0; f < open.faces.size(); ++f)
    if (std::find(open.faces[f].begin(), open.faces[f].end(), n) == open.faces[f].end() &&
        std::find(open.faces[f].begin(), open.faces[f].end(), 0) == open.faces[f].end()) {
      open.faces.erase(open.faces.begin() + static_cast<std::ptrdiff_t>(f));
      break;
    }
  RestoreCandidates candidates(open, no_source);
  try {
    saved_closed(candidates, "stl", "millimeter", ordered_json::object());
    ADD_FAILURE() << "an open result was accepted";
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), NOT_CLOSED_TEXT);
  }
  // Direct, float32 cleanup and the 16-step collapse were each made before the refusal.
  EXPECT_EQ(candidates.made(), 3);
}

}  // namespace
}  // namespace wexbay::curved
