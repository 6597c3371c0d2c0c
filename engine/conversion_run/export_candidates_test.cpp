/*
 * Checks the candidate makers on a small block and the joining of continuity references on
 * hand-made records. The block has one very short edge, which separates the cases: rounding to 5
 * decimals removes it, 6 decimals keep every vertex entry, and a collapse takes it unless its ends
 * are pinned. The reference test places sites inside and outside a kept square to see which are
 * skipped and how model indices shift.
 */
#include "engine/conversion_run/export_candidates.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/region.hpp"

namespace wexbay::conversion_run {
namespace {

std::vector<std::string> names(const std::vector<Candidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c.first);
  return out;
}

// A 2 x 2 x 1 block with an extra vertex on one of its edges 1e-6 mm from a corner: more than
// 4 float32 steps there, fewer than 16.
Mesh block_with_short_edge() {
  Mesh mesh = Solid::extrude(Region::from_polygon(Polygon::box(0, 0, 2, 2)), 1.0).to_mesh();
  const Face first = mesh.faces[0];
  // The first edge of the first face is the one to be split; any edge would do.
  const std::int64_t a = first[0], b = first[1];
  const Vec3 pa = mesh.vertices[a], pb = mesh.vertices[b];
  const double length = std::sqrt((pb[0] - pa[0]) * (pb[0] - pa[0]) + (pb[1] - pa[1]) * (pb[1] - pa[1]) +
                                  (pb[2] - pa[2]) * (pb[2] - pa[2]));
  // The fraction of the edge that equals 1e-6 mm: on an edge 2 mm long it is 5e-7.
  const double t = 1e-6 / length;
  mesh.vertices.push_back({pa[0] + t * (pb[0] - pa[0]), pa[1] + t * (pb[1] - pa[1]), pa[2] + t * (pb[2] - pa[2])});
  const std::int64_t m = static_cast<std::int64_t>(mesh.vertices.size() - 1);
  std::vector<Face> faces;
  // Both triangles on the edge must be split at the new vertex, or the mesh would no longer be
  // closed. The two triangles share it in opposite directions, so both orders of a and b are
  // matched.
  for (const Face& f : mesh.faces) {
    bool split = false;
    for (int k = 0; k < 3 && !split; ++k) {
      const std::int64_t u = f[k], v = f[(k + 1) % 3], w = f[(k + 2) % 3];
      if ((u == a && v == b) || (u == b && v == a)) {
        // Triangle (u, v, w) becomes (u, m, w) and (m, v, w), which keeps the direction in which
        // it is wound.
        faces.push_back({u, m, w});
        faces.push_back({m, v, w});
        split = true;
      }
    }
    if (!split) faces.push_back(f);
  }
  mesh.faces = faces;
  return mesh;
}

TEST(ExportCandidates, FirstCandidatesInTheirTwoOrders) {
  Mesh mesh = block_with_short_edge();
  // Less than half of the sixth decimal, so the 6-decimal copy must round it away while the native
  // mesh keeps it.
  mesh.vertices[0][2] += 4e-7;
  EXPECT_EQ(names(first_candidates(mesh, false)),
            (std::vector<std::string>{"rounded_5_decimals", "native_float32", "rounded_6_decimals"}));
  const auto exact = first_candidates(mesh, true);
  EXPECT_EQ(names(exact), (std::vector<std::string>{"native_float32", "rounded_6_decimals", "rounded_5_decimals"}));
  // Exact equality: the native candidate is the input mesh with nothing rounded or merged.
  EXPECT_EQ(exact[0].second, mesh);
  const Mesh& six = exact[1].second;
  EXPECT_EQ(six.faces, mesh.faces);
  EXPECT_EQ(six.vertices.size(), mesh.vertices.size());
  EXPECT_EQ(six.vertices[0][2], std::nearbyint(mesh.vertices[0][2] * 1e6) / 1e6);
  // Quantised: the short edge is merged away at 5 decimals.
  EXPECT_LT(exact[2].second.vertices.size(), mesh.vertices.size());
}

TEST(ExportCandidates, NextCollapseIsLazyResumableAndRespectsPins) {
  const Mesh mesh = block_with_short_edge();
  struct Case {
    const char* name;
    // The shifts lie on both sides of the pin radius of 1e-12 mm: 1e-13 pins each vertex, 1e-9
    // pins none.
    double source_shift;  // the source's vertices sit this far from the mesh's; none without
    bool has_source;
    // Whether the first call returns a candidate. With both ends of the short edge pinned there is
    // nothing left to collapse.
    bool collapses;
  } cases[] = {{"no source", 0.0, false, true},
               {"source vertices within 1e-12", 1e-13, true, false},
               {"source vertices 1e-9 away", 1e-9, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh source;
    if (c.has_source) source = translated(mesh, {c.source_shift, 0.0, 0.0});
    NextCollapse next(mesh, source);
    const auto first = next();
    EXPECT_EQ(first.has_value(), c.collapses);
    if (first) {
      // The suffix shows that the edge was taken at a reach of 16 steps and not at the first
      // reach, whose name has no suffix.
      EXPECT_EQ(first->first, "float32_after_short_edge_collapse_16_steps");
      EXPECT_LT(first->second.vertices.size(), mesh.vertices.size());
    }
    // Exhausted: none again and again.
    while (next()) {
    }
    EXPECT_FALSE(next());
    EXPECT_FALSE(next());
  }
}

TEST(ExportCandidates, SimplificationCandidate) {
  const Solid block = Solid::extrude(Region::from_polygon(Polygon::box(0, 0, 2, 2)), 1.0);
  const auto [name, mesh] = simplification(block, 1e-6);
  EXPECT_EQ(name, "float32_after_sub_tolerance_simplification");
  EXPECT_TRUE(is_watertight(mesh));
  // The block measures 2 x 2 x 1, so simplifying must leave a closed mesh with a volume of 4.
  EXPECT_NEAR(signed_volume(mesh), 4.0, 1e-12);
}

// Builds a roofed record with the given number of default models, since only their count matters
// here, and one site for each pair of model index and point.
ComponentReport with_reference(int models, std::vector<std::pair<int, Point2>> sites) {
  RoofStats stats;
  ContinuityReference reference;
  reference.models.resize(static_cast<std::size_t>(models));
  for (const auto& [model, point] : sites) {
    JunctionSite site;
    site.model = model;
    site.point = point;
    reference.sites.push_back(site);
  }
  stats.continuity_reference = reference;
  return ComponentReport::roofed(0, stats);
}

TEST(ExportCandidates, ContinuityReferencesAndTheKeptRegion) {
  // The records hold 3 and 2 models, 5 in all, with a kept component between them that adds
  // nothing. One site lies inside the kept square and two lie at (5, 5), far beyond its 0.1
  // margin, so 3 sites become 2 with 1 skipped.
  const std::vector<ComponentReport> details = {with_reference(3, {{2, {0.5, 0.5}}}), ComponentReport::kept(1),
                                                with_reference(2, {{0, {5.0, 5.0}}, {1, {5.0, 5.0}}})};
  const Polygon kept = Polygon::box(0, 0, 1, 1);
  struct Case {
    const char* name;
    bool fixed_height;
    double kept_area;  // of the selection record; negative: no record
    std::size_t models, sites;
    // This also tells whether a mask is expected: from 0 upwards there must be one, even when no
    // site was there to skip.
    int skipped;  // -1: no key
  } cases[] = {{"fixed height, kept site skipped", true, 1.0, 5, 2, 1},
               {"fixed height, nothing kept", true, 0.0, 5, 3, -1},
               {"no record", true, -1.0, 5, 3, -1},
               {"not fixed height", false, 1.0, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, because the call writes its count into the record.
    nlohmann::ordered_json record = {{"kept_original_area", c.kept_area}};
    const auto refs = continuity_references(details, c.fixed_height, c.kept_area < 0 ? nullptr : &record, kept, 0.1);
    EXPECT_EQ(refs.models.size(), c.models);
    ASSERT_EQ(refs.sites.size(), c.sites);
    EXPECT_EQ(refs.kept_mask.has_value(), c.skipped >= 0);
    if (c.skipped < 0)
      EXPECT_FALSE(record.contains("skipped_continuity_sites"));
    else
      EXPECT_EQ(record["skipped_continuity_sites"], c.skipped);
    if (c.fixed_height && c.sites == 2u) {
      // The sites of the last record named its models 0 and 1; the first record's 3 models come
      // before them, which gives 3 and 4.
      EXPECT_EQ(refs.sites[0].model, 3);
      EXPECT_EQ(refs.sites[1].model, 4);
    }
  }
}

}  // namespace
}  // namespace wexbay::conversion_run
