#pragma once
// The working values of one conversion run, handed from step to step. Each step says which of
// them it makes; the extraction's values are read from `x` under their own names.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/conversion_run/component_report.hpp"
#include "engine/conversion_run/options.hpp"
#include "engine/feature_selection/selection_plan.hpp"
#include "engine/footprint/extraction.hpp"
#include "engine/footprint/face_outline.hpp"
#include "engine/footprint/outline_limit.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay::conversion_run {

struct RunState {
  std::string source_path;
  std::string output;
  // The options as the run uses them: the selection step may turn preserve_unselected on.
  ConvertOptions options;

  // Source and extraction.
  Mesh source;  // may become a copy whose touching surfaces have separate vertices
  footprint::FeatureExtraction x;
  double requested_pedestal = 0.0;
  double pedestal = 0.0;  // the pedestal in force; the limits may raise it
  std::vector<std::optional<Polygon>> excluded;  // per feature: the part kept as it is
  std::optional<feature_selection::SelectionPlan> selection;
  double selection_tolerance = 0.0;
  std::vector<int> locked;  // features converted before, ascending

  // Selection.
  std::optional<Polygon> face;
  // Where the features stand when their outline is still to be made (none of them is off the
  // face, so the outline decides no exclusion and waits until the limits have passed).
  std::optional<footprint::FaceFeet> face_feet;
  std::vector<std::int64_t> off_face;
  std::vector<std::size_t> overhanging;
  std::vector<Polygon> overhang_pieces;
  std::vector<bool> roofed;
  std::vector<Polygon> roofed_parts;  // one per roofed feature, in feature order

  // Limits.
  double shortest = 0.0;
  std::optional<double> lowest;
  footprint::SimplificationTable simplified;

  // Roofs.
  std::vector<std::optional<Solid>> roofs;  // per feature; none when it is not converted
  std::vector<ComponentReport> details;     // per feature, converted or not
  std::map<std::size_t, Polygon> feet;      // flared feet of features chamfered down
  // Fixed-height mode only: the shared ridge height above the floor and the report's block.
  std::optional<double> target;
  std::optional<nlohmann::ordered_json> fixed_height_report;

  double tolerance() const { return x.tolerance; }
  double base_z() const { return x.base_z; }
  double step() const { return x.step; }
  const std::vector<double>& heights() const { return x.heights; }
  const footprint::HeightRegions& source_height_regions() const { return x.source_height_regions; }
  const std::vector<Polygon>& polygons() const { return x.polygons; }

  // The source as one solid (solid_mesh, whose errors pass on), made once: the face outline,
  // the base and the model kept outside all start from it, and on a large model each making
  // costs a crossing check of the whole mesh. Whoever replaces `source` calls forget_source_solid.
  const Solid& source_solid() const {
    if (!source_solid_) source_solid_ = solid_mesh(source);
    return *source_solid_;
  }
  void forget_source_solid() { source_solid_.reset(); }

private:
  mutable std::optional<Solid> source_solid_;
};

}  // namespace wexbay::conversion_run
