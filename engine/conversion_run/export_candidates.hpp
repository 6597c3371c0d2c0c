#pragma once
// The export candidates of the assembled result: its mesh and two rounded copies first, then
// short-edge collapses and a simplification made on demand.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/continuity/skeleton_events.hpp"
#include "engine/continuity/stroke_model.hpp"
#include "engine/conformity/collapses.hpp"
#include "engine/conversion_run/component_report.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::conversion_run {

using Candidate = std::pair<std::string, Mesh>;

// `mesh` with every coordinate rounded to 6 decimals (halves to even); nothing merged.
Mesh rounded6(const Mesh& mesh);

// The first three candidates: the quantised mesh first in a normal run, the unrounded mesh first
// in fixed-height mode or with exact export.
std::vector<Candidate> first_candidates(const Mesh& original_mesh, bool unrounded_first);

struct ContinuityReferences {
  std::vector<StrokeModel> models;
  std::vector<JunctionSite> sites;  // "model" indexes `models`
  std::optional<PreparedPolygon> kept_mask;
};

// The stroke models of every record's continuity reference joined (only in fixed-height mode),
// each feature's sites shifted to name its models there. With a kept region (a selection record
// whose "kept_original_area" is not zero) the sites within `selection_tolerance` of `kept` are
// left out and counted as "skipped_continuity_sites".
ContinuityReferences continuity_references(const std::vector<ComponentReport>& details, bool fixed_height,
                                           nlohmann::ordered_json* selection_report, const Polygon& kept,
                                           double selection_tolerance);

// The collapse candidates, made lazily: nothing is computed before the first call, and each call
// resumes the sequence where the last one stopped. Vertices within 1e-12 mm of a source vertex
// never move.
class NextCollapse {
public:
  NextCollapse(const Mesh& om, const Mesh& source);
  // The next collapse that changed something, or nothing once the sequence is used up.
  std::optional<Candidate> operator()();

private:
  const Mesh* om_;
  const Mesh* source_;
  std::optional<conformity::Float32Collapses> collapses_;
  bool exhausted_ = false;
};

// "float32_after_sub_tolerance_simplification": `result` simplified within 2 x `tolerance`.
Candidate simplification(const Solid& result, double tolerance);

}  // namespace wexbay::conversion_run
