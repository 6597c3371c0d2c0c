/*
 * Drives the export trials with small solids whose verdict is known beforehand: one box passes,
 * two separate boxes fail on the body count, and two boxes sharing an edge fail unless the outside
 * is kept. A harness supplies the mesh pointers and callbacks and counts the calls, so the tests
 * can compare the names tried with the path the loop should take. Failures are read from the
 * thrown error. The last test turns on fixed-height mode and checks the flat-roof limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/conversion_run/conversion_test_fixtures.hpp"
#include "engine/conversion_run/export_trials.hpp"

namespace wexbay::conversion_run {
namespace {

using json = nlohmann::ordered_json;
using fixtures::box;

// Plan corners come first and the heights last: (3, 0, 4, 1, 0, 1) is the unit cube from x = 3 to
// x = 4.
Mesh box_mesh(double x0, double y0, double x1, double y1, double z0, double z1) {
  return box(x0, y0, x1, y1, z0, z1).to_mesh();
}

// Two unit boxes touching along the vertical edge at (1, 1): four faces on that edge.
Mesh touching_boxes() {
  // The pair must still count as one body, because the trials require that before they compare
  // touching edges with the source.
  return make_mesh(concatenate(box_mesh(0, 0, 1, 1, 0, 1), box_mesh(1, 1, 2, 2, 0, 1)).vertices,
                   concatenate(box_mesh(0, 0, 1, 1, 0, 1), box_mesh(1, 1, 2, 2, 0, 1)).faces, true);
}

// Two separate boxes: closed and consistent, but two bodies.
Mesh two_bodies() { return concatenate(box_mesh(0, 0, 1, 1, 0, 1), box_mesh(3, 0, 4, 1, 0, 1)); }

// The inputs made here hold pointers to the members and lambdas that capture `this`, so the
// harness must outlive them and stay in place. A test may fill in the meshes at any time before
// the trials run.
struct Harness {
  Mesh source;
  Mesh original;
  Polygon backing = Polygon::box(0, 0, 1, 1);
  int collapses_asked = 0;
  int simplifications = 0;
  int assemblies = 0;
  std::vector<Candidate> collapses;  // handed out in order, then none
  Mesh simplified;
  Mesh assembled;

  ExportInputs inputs(std::vector<Candidate> candidates) {
    ExportInputs in;
    in.candidates = std::move(candidates);
    in.source = &source;
    in.original_mesh = &original;
    in.base_z = 0.0;
    in.tolerance = 1e-5;
    in.step = 0.01;
    in.backing = &backing;
    in.next_collapse = [this]() -> std::optional<Candidate> {
      // The request that gets no candidate is counted as well, so one request against an empty
      // list leaves the counter at 1.
      if (collapses_asked >= static_cast<int>(collapses.size())) {
        ++collapses_asked;
        return std::nullopt;
      }
      return collapses[collapses_asked++];
    };
    in.simplification = [this] {
      ++simplifications;
      return Candidate{"float32_after_sub_tolerance_simplification", simplified};
    };
    // The base is ignored, so the outcome depends on `assembled` alone, while the counter shows
    // whether the strip was assembled.
    in.assemble = [this](const Solid&) {
      ++assemblies;
      return Solid::from_mesh(assembled);
    };
    return in;
  }
};

std::vector<std::string> trial_names(const json& trials) {
  std::vector<std::string> names;
  for (const json& t : trials) names.push_back(t["precision"]);
  return names;
}

TEST(ExportTrials, FirstClosedCandidateEndsTheTrialsAndItsBytesAreKept) {
  Harness h;
  h.source = box_mesh(0, 0, 1, 1, 0, 1);
  h.original = h.source;
  // The second candidate would fail, so its absence from the trials shows that the loop stopped at
  // the first.
  ExportInputs in = h.inputs({{"rounded_5_decimals", h.source}, {"native_float32", two_bodies()}});
  const ExportResult r = export_trials(in);

  // No target is set, so continuity keeps its zeros and the score of 0 ends the loop. Comparing
  // the dumped text also fixes the order of the keys.
  EXPECT_EQ(r.export_trials.dump(),
            R"([{"precision":"rounded_5_decimals","mesh_valid":true,"continuity":{"sites":0,"passed":0,"failed":0,)"
            R"("review":0,"level_join_continuations":0}}])");
  EXPECT_EQ(in.candidates.size(), 2u);
  // None of the counters can be negative, so a sum of zero means that no callback ran.
  EXPECT_EQ(h.collapses_asked + h.simplifications + h.assemblies, 0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.validation.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"watertight", "winding_consistent", "body_count", "boundary_edges",
                                            "nonmanifold_edges", "faces", "export_precision",
                                            "removed_zero_volume_fins", "conformed_flat_triangles",
                                            "exported_ridge_continuity"}));
  EXPECT_EQ(r.saved, from_stl_bytes(r.blob, true));
  EXPECT_FALSE(r.strip_base);
}

// A failed "native_float32" is followed by the first collapse that changed something, or by the
// simplification once the collapses are used up.
TEST(ExportTrials, FailedNativeCandidateIsFollowedByACollapseOrTheSimplification) {
  struct Case {
    bool collapse_available;
    std::vector<std::string> expected;
  };
  // Both replacements are the same passing box, so each run ends after two trials and only the
  // name tells which callback supplied the second.
  for (const Case& c : {Case{true, {"native_float32", "float32_after_short_edge_collapse"}},
                        Case{false, {"native_float32", "float32_after_sub_tolerance_simplification"}}}) {
    Harness h;
    h.source = box_mesh(0, 0, 1, 1, 0, 1);
    h.original = h.source;
    h.simplified = h.source;
    if (c.collapse_available) h.collapses = {{"float32_after_short_edge_collapse", h.source}};
    ExportInputs in = h.inputs({{"native_float32", two_bodies()}});
    const ExportResult r = export_trials(in);
    EXPECT_EQ(trial_names(r.export_trials), c.expected);
    EXPECT_FALSE(r.export_trials[0]["mesh_valid"].get<bool>());
    // The continuity check is skipped for an invalid mesh, so its trial has no such entry.
    EXPECT_FALSE(r.export_trials[0].contains("continuity"));
    EXPECT_EQ(r.validation["export_precision"], c.expected.back());
  }
}

TEST(ExportTrials, TouchingEdgesPassOnlyWithTheModelKeptOutside) {
  Harness h;
  h.source = touching_boxes();
  h.original = h.source;
  {
    ExportInputs in = h.inputs({{"rounded_5_decimals", h.source}});
    in.outside = true;
    const ExportResult r = export_trials(in);
    // The mesh passes without being watertight. Its one shared edge carries four faces, so it
    // counts both as touching and as non-manifold.
    EXPECT_FALSE(r.validation["watertight"].get<bool>());
    EXPECT_EQ(r.validation["source_touching_edges_kept"], 1);
    EXPECT_EQ(r.validation["nonmanifold_edges"], 1);
  }
  ExportInputs in = h.inputs({{"rounded_5_decimals", h.source}});
  try {
    export_trials(in);
    FAIL() << "expected an export failure";
  } catch (const GeometryError& e) {
    const json& d = *e.details();
    std::vector<std::string> keys;
    for (const auto& [key, value] : d.items()) keys.push_back(key);
    // There is no `body_counts` key: the mesh is one body, so the refusal is not put down to the
    // number of bodies.
    EXPECT_EQ(keys, (std::vector<std::string>{"validation", "export_trials", "features_touching_holes",
                                              "kept_outside_inner_face"}));
    // One trial only: this name asks for no collapse or simplification, the source is not
    // watertight, which rules out the floor strip, and the fin-sheet fallback needs
    // `preserve_unselected`.
    EXPECT_EQ(trial_names(d["export_trials"]), std::vector<std::string>{"rounded_5_decimals"});
    EXPECT_FALSE(d["kept_outside_inner_face"].get<bool>());
    // Nothing is open; the edge shared by four faces is what fails.
    EXPECT_EQ(d["validation"]["boundary_edges"], 0);
  }
}

// When every candidate fails, the fallbacks are tried once each before the failure is raised.
TEST(ExportTrials, FallbacksWhenEveryCandidateFails) {
  struct Case {
    const char* name;
    bool preserve_unselected;
    bool outside;
    bool border;
    bool strip_passes;
    std::vector<std::string> expected;
    int assemblies;
  };
  // Both starting candidates fail. No collapses are supplied, so the failure of `native_float32`
  // leads straight to the simplification, which fails too; what follows depends on the case.
  const std::vector<std::string> first = {"rounded_5_decimals", "native_float32",
                                          "float32_after_sub_tolerance_simplification"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = first;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // A passing strip ends the trials before its rounded variant, hence one added name instead of
  // two. Both strip names share one assembly, so the count is 1 even when both are tried.
  const std::vector<Case> cases = {
      {"strip rebuilt and kept", false, false, false, true, with({"source_floor_strip_float32"}), 1},
      {"strip fails too", false, false, false, false,
       with({"source_floor_strip_float32", "source_floor_strip_rounded5"}), 1},
      // With the model kept outside the assembly ignores its base: the result is tried again
      // under the strip names, and no strip assembly runs.
      {"outside kept, border", false, true, true, false,
       with({"source_floor_strip_float32", "source_floor_strip_rounded5"}), 0},
      {"fin sheets", true, false, false, false,
       with({"rounded_5_decimals_without_fin_sheets", "native_float32_without_fin_sheets"}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.source = box_mesh(0, 0, 1, 1, 0, 1);  // watertight
    h.original = two_bodies();
    h.simplified = two_bodies();
    // The passing assembly reaches down to -0.2, which is base_z - 20 x step with the harness
    // values, the depth of the strip slabs.
    h.assembled = c.strip_passes ? box_mesh(0, 0, 1, 1, -0.2, 1) : two_bodies();
    ExportInputs in = h.inputs({{"rounded_5_decimals", two_bodies()}, {"native_float32", two_bodies()}});
    in.preserve_unselected = c.preserve_unselected;
    in.outside = c.outside;
    in.bounded_by_border = c.border;
    json trials;
    bool strip_base = false;
    try {
      const ExportResult r = export_trials(in);
      trials = r.export_trials;
      strip_base = r.strip_base;
      // Reached only if a candidate won; the catch below expects the opposite, so the wrong
      // outcome fails the test either way.
      EXPECT_TRUE(c.strip_passes);
    } catch (const GeometryError& e) {
      EXPECT_FALSE(c.strip_passes);
      trials = (*e.details())["export_trials"];
      EXPECT_EQ((*e.details())["kept_outside_inner_face"].get<bool>(), c.outside && c.border);
    }
    EXPECT_EQ(trial_names(trials), c.expected);
    EXPECT_EQ(h.assemblies, c.assemblies);
    // Several candidates fail in each case, yet the simplification is made once.
    EXPECT_EQ(h.simplifications, 1);
    EXPECT_EQ(strip_base, c.strip_passes);
  }
}

// Closed candidates refused only for their bodies: the sentence gives the counts, and for a
// source standing on its edge it says that too.
TEST(ExportTrials, TheRefusalNamesItsCause) {
  const std::string counts = "No export candidate stayed a closed solid after 32-bit rounding: every candidate was "
                             "closed, but the result has 2 separate bodies where one is needed (the source has 1)";
  struct Case {
    const char* name;
    Mesh source;
    std::string start;
    bool on_side;
  };
  // The first source is 10 x 10 and 1 high, the second 10 x 1 and 10 high, so only the second is
  // expected to be reported as lying on its side.
  const std::vector<Case> cases = {{"face up", box_mesh(0, 0, 10, 10, 0, 1), counts, false},
                                   {"on its edge", box_mesh(0, 0, 10, 1, 0, 10), counts + ". The model seems to lie on its side: ", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.source = c.source;
    // Every retry must also give two closed bodies; a single candidate failing for another reason
    // would take the counts out of the message.
    h.original = h.simplified = h.assembled = two_bodies();
    ExportInputs in = h.inputs({{"native_float32", two_bodies()}});
    try {
      export_trials(in);
      ADD_FAILURE() << "two bodies passed";
    } catch (const GeometryError& e) {
      const std::string text = e.what();
      // Only the start is compared, because the sentence about the side goes on past the part
      // given in the case.
      EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
      if (!c.on_side) EXPECT_EQ(text, counts);
      EXPECT_EQ((*e.details())["body_counts"], (json{{"result", 2}, {"source", 1}}));
    }
  }
}

// A frustum roof on a 10 x 10 foot: its flat top fails the fixed-height audit when it is more
// than a ten-thousandth of the raised roof, a pyramid passes.
TEST(ExportTrials, FixedHeightFlatRoofAudit) {
  // `top` is the side of the flat square at height 1. At 0 a single apex replaces it, since four
  // corners in one point would give faces without area.
  auto frustum = [](double top) {
    const double lo = 5.0 - top / 2.0, hi = 5.0 + top / 2.0;
    std::vector<Vec3> v = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    std::vector<Face> f = {{0, 2, 1}, {0, 3, 2}};
    if (top == 0.0) {
      v.push_back({5, 5, 1});
      f.insert(f.end(), {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}});
    } else {
      v.insert(v.end(), {{lo, lo, 1}, {hi, lo, 1}, {hi, hi, 1}, {lo, hi, 1}});
      f.insert(f.end(), {{0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7},
                         {4, 5, 6}, {4, 6, 7}});
    }
    return make_mesh(v, f, true);
  };
  // For a top of 0.5 the flat area is 0.25 and the sloping faces come to about 101.9, so the flat
  // share is about 0.0024, well over the limit of 0.0001. The pyramid has no flat raised face at
  // all.
  for (const auto& [top, passes] : std::vector<std::pair<double, bool>>{{0.0, true}, {0.5, false}}) {
    SCOPED_TRACE(top);
    Harness h;
    h.source = frustum(top);
    h.original = h.source;
    h.simplified = h.source;
    const std::vector<StrokeModel> models;
    // With no sites the continuity check is skipped, so the pyramid's score is 0 and it wins at
    // once.
    const std::vector<JunctionSite> sites;
    const Polygon footprint = Polygon::box(0, 0, 10, 10);
    ExportInputs in = h.inputs({{"native_float32", h.source}});
    // Setting the target switches on fixed-height mode; 1.0 is the height of both solids.
    in.target = 1.0;
    in.models = &models;
    in.sites = &sites;
    in.footprint = &footprint;
    // Rules out the floor strip, for which this harness has no assembled mesh; the failing case
    // ends with the fin-sheet candidates instead.
    in.preserve_unselected = true;
    if (passes) {
      const ExportResult r = export_trials(in);
      EXPECT_EQ(r.validation["flat_roof_area_fraction"], 0.0);
      EXPECT_TRUE(r.validation.contains("surface_depression_fill"));
      EXPECT_TRUE(r.validation.contains("qualified_level_joins"));
    } else {
      try {
        export_trials(in);
        FAIL() << "expected an export failure";
      } catch (const GeometryError& e) {
        // The details carry the record of the last trial, here a fin-sheet candidate made from the
        // same frustum.
        const json& v = (*e.details())["validation"];
        EXPECT_GT(v["unexpected_flat_roof_area_fraction"].get<double>(), UNEXPECTED_FLAT_LIMIT);
      }
    }
  }
}

}  // namespace
}  // namespace wexbay::conversion_run
