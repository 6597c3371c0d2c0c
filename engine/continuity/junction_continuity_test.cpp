/*
 * Builds small triangle meshes with a known ridge and checks the verdict that check_mesh gives for
 * each. Most cases go through Roof::strip, which turns a ridge polyline into sloping faces, and
 * through along_x and site_at, which supply a straight model and a site on it. The crease cases
 * place four vertices by hand instead, so that each face can be tilted, flattened or flipped
 * alone. Expected results are compared as status, counts or the exact JSON text, so key order and
 * number formatting are tested too.
 */
#include "engine/continuity/junction_continuity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/base/numerics.hpp"
#include "engine/continuity/model_geometry.hpp"

namespace wexbay {
namespace {

constexpr double PEAK = 2.0;

StrokeModel along_x() { return StrokeModel::line({-10, 0}, {10, 0}, {1, 0}, 0.5, 0.0); }

// A site at x = `at` on along_x().
JunctionSite site_at(double at, double span = 1.25, double tol = 0.0075, int model = 0) {
  // The third value is the site's position along the model, measured from the line's start at x =
  // -10: a site at x = 0 gets 10.
  return {model, {at, 0}, at + 10.0, span, tol, std::nullopt};
}

// 45-degree roof strips: each ridge polyline gets eave vertices `w` to either side in y and `w`
// lower, and two triangles per ridge step on each side (counter-clockwise from above).
struct Roof {
  Mesh mesh;
  // The ridge must run towards +x for the faces to look up; the winding below relies on it. With
  // `both_sides` false the -y vertices are still added but no face uses them, and each ridge edge
  // has a single face.
  void strip(const std::vector<Vec3>& ridge, double w = 1.0, bool both_sides = true) {
    // Taken before any vertex is added, so a second call appends a separate piece whose indices
    // start after the first. Pieces never share vertices, even where their points coincide.
    const auto base = static_cast<std::int64_t>(mesh.vertices.size());
    const auto n = static_cast<std::int64_t>(ridge.size());
    for (const Vec3& r : ridge) mesh.vertices.push_back(r);
    for (const Vec3& r : ridge) mesh.vertices.push_back({r[0], r[1] + w, r[2] - w});
    for (const Vec3& r : ridge) mesh.vertices.push_back({r[0], r[1] - w, r[2] - w});
    // Vertices lie in three blocks of n: ridge, +y eave, -y eave. For base 0 and n = 3, step j = 0
    // has r0 = 0, u0 = 3 and d0 = 6. A ridge of fewer than two points yields no faces.
    for (std::int64_t j = 0; j + 1 < n; ++j) {
      const std::int64_t r0 = base + j, r1 = r0 + 1, u0 = base + n + j, u1 = u0 + 1, d0 = base + 2 * n + j,
                         d1 = d0 + 1;
      mesh.faces.push_back({r0, r1, u1});
      mesh.faces.push_back({r0, u1, u0});
      if (!both_sides) continue;
      mesh.faces.push_back({d0, d1, r1});
      mesh.faces.push_back({d0, r1, r0});
    }
  }
};

Mesh straight(const std::vector<double>& xs, double z = PEAK) {
  std::vector<Vec3> ridge;
  for (double x : xs) ridge.push_back({x, 0, z});
  Roof roof;
  roof.strip(ridge);
  return roof.mesh;
}

TEST(CheckMesh, StraightRidgePasses) {
  const ContinuityCheck c = check_mesh(straight({-1.25, 0, 1.25}), {along_x()}, {site_at(0)}, PEAK);
  EXPECT_EQ(dumps(c.to_json()),
            "{\"sites\": 1, \"passed\": 1, \"failed\": 0, \"review\": 0, \"results\": [{\"status\": \"PASS\", "
            "\"model\": 0, \"maximum_xy_deviation\": 0.0, \"xy_tolerance\": 0.0075, "
            "\"maximum_tangent_error_degrees\": 0.0, \"tangent_measurement_distance\": 0.05, "
            "\"ridge_height_range\": [2.0, 2.0], \"path_vertices\": 3, \"qualified_level_join_edges\": 0}]}");
  // A looser tolerance sets the measurement step: 4 tol.
  const ContinuityCheck loose = check_mesh(straight({-1.25, 0, 1.25}), {along_x()}, {site_at(0, 1.25, 0.1)}, PEAK);
  // Four times the earlier 0.0075 is only 0.03, and that row reported 0.05 instead. Exact
  // comparison works because multiplying by 4 changes only the binary exponent.
  EXPECT_EQ(loose.results[0].tangent_measurement_distance, 0.4);
}

TEST(CheckMesh, NoSitesAndTheHeightGate) {
  const Mesh m = straight({-1.25, 0, 1.25});
  const std::string none = "{\"sites\": 0, \"passed\": 0, \"failed\": 0, \"review\": 0, \"results\": []}";
  EXPECT_EQ(dumps(check_mesh(m, {along_x()}, {}, PEAK).to_json()), none);
  // With no sites there is nothing to fail, so a roof one unit off its peak gives the same empty
  // result.
  EXPECT_EQ(dumps(check_mesh(m, {along_x()}, {}, PEAK + 1.0).to_json()), none);

  // A power of two makes PEAK + tol exact, so the last check of this test sits precisely on the
  // limit. An offset equal to the tolerance passes; twice the tolerance fails every site.
  const double tol = std::ldexp(1.0, -20);
  const ContinuityCheck off = check_mesh(m, {along_x()}, {site_at(0), site_at(0.5)}, PEAK + 2 * tol, tol);
  EXPECT_EQ(dumps(off.to_json()),
            "{\"sites\": 2, \"passed\": 0, \"failed\": 2, \"review\": 0, \"results\": [{\"status\": \"FAIL\", "
            "\"model\": 0, \"reason\": \"Exported peak height does not match its prescribed height\"}, "
            "{\"status\": \"FAIL\", \"model\": 0, \"reason\": \"Exported peak height does not match its "
            "prescribed height\"}]}");
  EXPECT_EQ(check_mesh(m, {along_x()}, {site_at(0)}, PEAK + tol, tol).passed, 1);
}

TEST(CheckMesh, PeakBandIsFourFloat32Steps) {
  const double step = float32_spacing(PEAK);
  // The middle ridge vertex stands 3 (high) or 5 (not high) steps below the top.
  std::vector<Vec3> ridge = {{-1.25, 0, PEAK}, {0, 0, PEAK - 3 * step}, {1.25, 0, PEAK}};
  Roof high;
  high.strip(ridge);
  EXPECT_EQ(check_mesh(high.mesh, {along_x()}, {site_at(0)}, PEAK).passed, 1);
  // Losing the middle vertex takes both ridge edges with it, since an edge needs both ends in the
  // band. No ridge is left to anchor either side, hence REVIEW and not FAIL.
  ridge[1][2] = PEAK - 5 * step;
  Roof low;
  low.strip(ridge);
  EXPECT_EQ(check_mesh(low.mesh, {along_x()}, {site_at(0)}, PEAK).review, 1);

  // Near zero height the band stays 1e-10 wide.
  for (const auto& [dip, passed] : {std::pair{-0.9e-10, 1}, std::pair{-1.1e-10, 0}}) {
    Roof flat;
    flat.strip({{-1.25, 0, 0.0}, {0, 0, dip}, {1.25, 0, 0.0}});
    EXPECT_EQ(check_mesh(flat.mesh, {along_x()}, {site_at(0)}, 0.0).passed, passed) << dip;
  }
}

TEST(CheckMesh, RowsThatAreNotMeasured) {
  Roof border;  // one face per ridge edge
  border.strip({{-1.25, 0, PEAK}, {0, 0, PEAK}, {1.25, 0, PEAK}}, 1.0, false);
  Roof one_sided;
  // The ridge ends at the site itself, so nothing continues on the +x side.
  one_sided.strip({{-1.25, 0, PEAK}, {0, 0, PEAK}});
  Roof apart;
  // Each side of the site has ridge, but the gap from -0.5 to 0.5 leaves two unconnected pieces.
  // That is a FAIL, where a missing side is only a REVIEW.
  apart.strip({{-1.25, 0, PEAK}, {-0.5, 0, PEAK}});
  apart.strip({{0.5, 0, PEAK}, {1.25, 0, PEAK}});
  Roof far;  // the right piece lies 6 to 8 spans out
  far.strip({{-1.25, 0, PEAK}, {0, 0, PEAK}});
  far.strip({{7.5, 0, PEAK}, {10, 0, PEAK}});
  const std::string review = "{\"status\": \"REVIEW\", \"reason\": \"No two-sided peak anchors\", \"model\": 0}";
  const std::string apart_row = "{\"status\": \"FAIL\", \"reason\": \"Continuing ridge is disconnected\", \"model\": 0}";
  EXPECT_EQ(dumps(check_mesh(border.mesh, {along_x()}, {site_at(0)}, PEAK).results[0].to_json()), review);
  EXPECT_EQ(dumps(check_mesh(one_sided.mesh, {along_x()}, {site_at(0)}, PEAK).results[0].to_json()), review);
  EXPECT_EQ(dumps(check_mesh(apart.mesh, {along_x()}, {site_at(0)}, PEAK).results[0].to_json()), apart_row);
  // A line takes vertices anywhere on its segment; a circle only within 4 spans.
  EXPECT_EQ(dumps(check_mesh(far.mesh, {along_x()}, {site_at(0)}, PEAK).results[0].to_json()), apart_row);
  // With so large a radius the arc drops only about 0.05 over 10 units, so it resembles the
  // straight case. Here 4 spans are 5 units, and the piece starting at 7.5 is too far out to count
  // as the second side.
  const double r = 1000.0;
  Roof arc;
  for (const std::vector<double>& piece : std::vector<std::vector<double>>{{-1.25, 0}, {7.5, 10}}) {
    std::vector<Vec3> ridge;
    for (double s : piece) ridge.push_back({r * std::sin(s / r), r * std::cos(s / r) - r, PEAK});
    arc.strip(ridge);
  }
  const StrokeModel circle = StrokeModel::circle({0, -r}, r, 0.5, 0.0);
  // The circle's centre is at (0, -r), so its topmost point, the origin, lies at angle PI / 2.
  const JunctionSite top{0, {0, 0}, PI / 2, 1.25, 0.0075, std::nullopt};
  EXPECT_EQ(check_mesh(arc.mesh, {circle}, {top}, PEAK).results[0].status, "REVIEW");

  // The counts add up over a mixed run.
  const ContinuityCheck mixed =
      check_mesh(apart.mesh, {along_x()}, {site_at(0), site_at(-0.875, 0.375), site_at(5)}, PEAK);
  // The site at 0 faces the gap and fails. The one at -0.875 with span 0.375 reaches from -1.25 to
  // -0.5, exactly the left piece, and passes. The one at 5 has ridge on one side only and goes to
  // review.
  EXPECT_EQ(mixed.sites, 3);
  EXPECT_EQ(mixed.passed, 1);
  EXPECT_EQ(mixed.failed, 1);
  EXPECT_EQ(mixed.review, 1);
}

// One ridge edge from (0, 0) to (1, 0) at a large height, where the peak band is 0.25 wide, with
// a face on each side whose far corners are given.
struct Crease {
  std::string name;
  Vec3 r1, above, below;
  // Reverses the winding of the face on the -y side, so that its normal points down.
  bool flip_below = false;
  bool require_crease = true;
  bool with_join = false;
  std::string status;
};

TEST(CheckMesh, CreaseFilter) {
  const double z = 1e6;
  // In the coplanar cases all four points lie on the plane z + 0.05x, well inside the peak band,
  // so only the missing fold can reject the edge. The two small-versus-large flat cases differ
  // only in the far corner's distance, 0.01 against 1.
  const std::vector<Crease> cases = {
      {"a true crease", {1, 0, z}, {0.5, 1, z - 1}, {0.5, -1, z - 1}, false, true, false, "PASS"},
      {"coplanar sloped faces", {1, 0, z + 0.05}, {0.5, 1, z + 0.025}, {0.5, -1, z + 0.025}, false, true, false,
       "REVIEW"},
      {"coplanar, crease not required", {1, 0, z + 0.05}, {0.5, 1, z + 0.025}, {0.5, -1, z + 0.025}, false, false,
       false, "PASS"},
      {"a downward face", {1, 0, z}, {0.5, 1, z - 1}, {0.5, -1, z - 1}, true, true, false, "REVIEW"},
      {"a large flat face", {1, 0, z}, {0.5, 1, z}, {0.5, -1, z - 1}, false, true, false, "REVIEW"},
      {"a large flat face on a level join", {1, 0, z}, {0.5, 1, z}, {0.5, -1, z - 1}, false, true, true, "PASS"},
      {"a small flat face", {1, 0, z}, {0.5, 0.01, z}, {0.5, -1, z - 1}, false, true, false, "PASS"},
  };
  const StrokeModel model = StrokeModel::line({-10, 0}, {10, 0}, {1, 0}, 0.5, 0.0);
  const JunctionSite site{0, {0.5, 0}, 10.5, 0.5, 0.1, std::nullopt};
  for (const Crease& c : cases) {
    Mesh m;
    m.vertices = {{0, 0, z}, c.r1, c.above, c.below};
    m.faces = {{0, 1, 2}, c.flip_below ? Face{0, 1, 3} : Face{0, 3, 1}};
    // The mesh's own top is passed as the peak because some cases rise 0.05 above z, which would
    // otherwise trip the height gate at its 1e-06 tolerance.
    const double top = std::max({z, c.r1[2], c.above[2], c.below[2]});
    const std::optional<Polygon> joins =
        c.with_join ? std::optional<Polygon>(Polygon::box(-0.5, -0.2, 1.5, 0.2)) : std::nullopt;
    const ContinuityCheck check = check_mesh(m, {model}, {site}, top, 1e-06, c.require_crease, joins);
    EXPECT_EQ(check.results[0].status, c.status) << c.name;
    if (c.with_join) {
      EXPECT_EQ(check.results[0].qualified_level_join_edges, 1) << c.name;
    }
  }
}

TEST(CheckMesh, TurnsAndStrays) {
  const double tol = 0.1;
  const auto turned = [&](double degrees) {
    // The end shifts by about 0.066 at 3 degrees, under the 0.1 tolerance, so the sideways
    // deviation cannot fail the row and the turn alone decides. The limit lies between the two
    // angles 1e-6 either side of 3.
    const double y = 1.25 * std::tan(degrees * PI / 180.0);
    Roof roof;
    roof.strip({{-1.25, 0, PEAK}, {0, 0, PEAK}, {1.25, y, PEAK}});
    return check_mesh(roof.mesh, {along_x()}, {site_at(0, 1.25, tol)}, PEAK).results[0];
  };
  const ContinuityRow under = turned(3.0 - 1e-6);
  EXPECT_EQ(under.status, "PASS");
  EXPECT_NEAR(under.maximum_tangent_error_degrees, 3.0, 1e-5);
  EXPECT_EQ(turned(3.0 + 1e-6).status, "FAIL");
  EXPECT_EQ(turned(3.1).status, "FAIL");

  // The path's first vertex lies outside the window, 0.02 off the line: it alone fails the row.
  Roof stray;
  stray.strip({{-2.5, 0.02, PEAK}, {0, 0, PEAK}, {2.5, 0, PEAK}});
  const ContinuityRow row = check_mesh(stray.mesh, {along_x()}, {site_at(0)}, PEAK).results[0];
  EXPECT_EQ(row.status, "FAIL");
  // The deviation is read at the outer vertex itself, not where the path crosses the window at x =
  // -1.25, where it is 0.01. The bend is under half a degree, so the turn plays no part.
  EXPECT_EQ(row.maximum_xy_deviation, 0.02);
  EXPECT_EQ(row.path_vertices, 3);
}

TEST(CheckMesh, LevelJoinEdgesAlongThePath) {
  const Mesh m = straight({-1.25, 0, 1.25});
  const Polygon joins = Polygon::box(-2, -0.1, 2, 0.1);
  // Both ridge edges are counted as level joins whether or not a crease is required, although they
  // are true creases as well.
  for (bool crease : {true, false}) {
    const ContinuityCheck c = check_mesh(m, {along_x()}, {site_at(0)}, PEAK, 1e-06, crease, joins);
    EXPECT_EQ(c.results[0].qualified_level_join_edges, 2);
    EXPECT_EQ(c.results[0].status, "PASS");
  }
}

TEST(CheckMesh, CoincidingFeetOnAProfileMeasureNoDirection) {
  // A diamond profile: points outside its corner at (1, 0) all project onto that corner.
  StrokeModel diamond = StrokeModel::circle({0, 0}, 1.0, 0.5, 0.0);
  // The first corner is repeated at 2 PI to close the profile.
  diamond.reference_angles = std::vector<double>{0, PI / 2, PI, 1.5 * PI, 2 * PI};
  diamond.reference_points = std::vector<Point2>{{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 0}};
  // Confirms the premise: two distinct points close to the ridge share one foot, so a direction
  // taken between their feet would have zero length.
  EXPECT_EQ(project(diamond, {1.27, -0.16}).foot, project(diamond, {1.27, 0.16}).foot);
  Roof roof;
  roof.strip({{1.2, -0.5, PEAK}, {1.3, 0, PEAK}, {1.2, 0.5, PEAK}}, 0.3);
  const JunctionSite site{0, {1, 0}, 0.0, 0.2, 0.1, std::nullopt};
  // The strip's faces fold over a ridge running along y; only the path matters here.
  const ContinuityCheck c = check_mesh(roof.mesh, {diamond}, {site}, PEAK, 1e-06, false);
  // A row that is not measured keeps its default error of 0.0, which would satisfy the finiteness
  // check without testing anything.
  ASSERT_EQ(c.results[0].kind, ContinuityRow::Kind::Measured);
  EXPECT_TRUE(std::isfinite(c.results[0].maximum_tangent_error_degrees));
  EXPECT_EQ(dumps(c.to_json()).find("NaN"), std::string::npos);
}

TEST(CheckMesh, RefusesBadInput) {
  const Mesh m = straight({-1.25, 0, 1.25});
  // Several of these calls pass no sites, which shows that the mesh, its faces and the peak are
  // validated even when there is nothing to audit.
  EXPECT_THROW(check_mesh(Mesh{}, {along_x()}, {}, PEAK), GeometryError);
  EXPECT_THROW(check_mesh(m, {along_x()}, {site_at(0, 1.25, 0.0075, 1)}, PEAK), IndexError);
  EXPECT_THROW(check_mesh(m, {along_x()}, {site_at(0, 0.0)}, PEAK), GeometryError);
  EXPECT_THROW(check_mesh(m, {along_x()}, {}, NAN), GeometryError);
  Mesh bad = m;
  // The mesh has 9 vertices, so its valid indices end at 8.
  bad.faces.push_back({0, 1, 99});
  EXPECT_THROW(check_mesh(bad, {along_x()}, {}, PEAK), IndexError);
}

}  // namespace
}  // namespace wexbay
