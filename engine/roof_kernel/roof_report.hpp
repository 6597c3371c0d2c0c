#pragma once
// The report of one feature's roof (RoofStats) and the records it carries: the roof method, the
// canonical frame of the feature and, for fixed-height roofs, where the ridges must run in the
// world. Lengths are world millimetres unless a field says otherwise; records that come whole
// from other builders keep their own units.
//
// The written form holds the keys in a fixed order (optional keys only when set), so setting a
// field again never moves its key, and it never holds a key beginning with "_" at any depth:
// such keys are working data between builders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/continuity/skeleton_events.hpp"
#include "engine/continuity/stroke_model.hpp"
#include "engine/continuity/continuity_report.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/tangent_roofs/region_classification.hpp"
#include "engine/tangent_roofs/tangent_rules.hpp"

namespace wexbay {

// The route that made the roof; written as its string name.
enum class RoofMethod {
  CoherentBoundaryRoof,           // "coherent_boundary_roof", the starting value
  FilledRegionApexRoof,           // "filled_region_apex_roof"
  SourceSupportedAnalyticRoof,    // "source_supported_analytic_roof"
  FixedHeightAnalyticRoof,        // "fixed_height_analytic_roof"
  FilledBoundaryRoof,             // "filled_boundary_roof"
  FixedHeightBoundaryRoof,        // "fixed_height_boundary_roof"
  FixedHeightFilledBoundaryRoof,  // "fixed_height_filled_boundary_roof"
  SourceSupportedTangentRoof,     // "source_supported_tangent_roof"
};

const char* roof_method_name(RoofMethod method);

// The canonical frame of one feature: a canonical point p is the world point
// origin + unit * R(rotation_degrees) p; a canonical height z the world height
// base_z + unit * (z - BASE).
struct CoordinateFrame {
  double unit = 1.0;              // the characteristic width, millimetres per width unit
  double rotation_degrees = 0.0;  // theta: the canonical frame is the world turned by -theta
  Point2 origin{};                // the outline's centroid, world millimetres

  // The world point of a canonical point. R is built from cos and sin of theta in radians.
  Point2 world(const Point2& p) const;
  nlohmann::ordered_json to_json() const;
};

// Where the ridges of a fixed-height roof run, in world coordinates: the stroke models handed to
// the boundary roof solver and the junction sites it settled, and the ridge height.
struct ContinuityReference {
  std::vector<StrokeModel> models;
  std::vector<JunctionSite> sites;  // "model" indexes `models`
  double peak_z = 0.0;

  nlohmann::ordered_json to_json() const;
};

// The value as plain data: every record loses its keys beginning with "_", at every depth;
// lists are made plain element by element; other values are returned unchanged.
nlohmann::ordered_json plain(const nlohmann::ordered_json& value);

struct PrecisionConditioning {
  double grid_in_width_units = 1e-08;
  int source_holes = 0;
  int retained_holes = 0;
  double symmetric_difference_area = 0.0;  // square millimetres

  nlohmann::ordered_json to_json() const;
};

struct FilledApexReference {
  Point2 xy{};  // world millimetres
  double natural_height = 0.0;
  double maximum_plane_error = 0.0;

  nlohmann::ordered_json to_json() const;
};

struct PrimitiveFit {
  double missing_fraction = 0.0;
  double extra_fraction = 0.0;
  double boundary_error_in_width_units = 0.0;

  nlohmann::ordered_json to_json() const;
};

// The tangent rules' report (width units) with the feature's frame added as "coordinate_frame".
struct TangentRulesEntry {
  TangentReport report;
  CoordinateFrame coordinate_frame;

  nlohmann::ordered_json to_json() const;
};

struct VariableProfile {
  double slope_degrees = 45.0;
  bool height_cap = true;
  double height_offset = 0.0;  // millimetres

  nlohmann::ordered_json to_json() const;
};

struct OriginalHeightLimit {
  std::vector<double> source_heights;  // distinct cap heights, ascending, millimetres
  double uncapped_peak_height = 0.0;
  double resulting_peak_height = 0.0;

  nlohmann::ordered_json to_json() const;
};

// The report of one feature's roof. Fields are declared, and written, in the report's key order;
// an optional field is written only when set.
struct RoofStats {
  RoofMethod method = RoofMethod::CoherentBoundaryRoof;
  double characteristic_width = 0.0;
  double boundary_fit_error = 0.0;
  // The written secondary cap records of an accepted variable-height envelope (millimetres).
  std::vector<nlohmann::ordered_json> secondary_height_limits;
  bool primitive_envelope_accepted = false;
  std::optional<double> fixed_peak_height;
  std::optional<PrecisionConditioning> source_precision_conditioning;
  // Written without its apex model.
  RegionClassification region_classification;
  std::string feature_kind;
  DiscoveryStats primitive_discovery;
  std::optional<int> centerline_count;
  std::optional<int> roof_planes;
  std::optional<FilledApexReference> filled_apex_reference;
  std::optional<PrimitiveFit> primitive_fit;
  std::optional<std::string> primitive_fit_rejected;
  std::optional<std::string> corner_cleanup_rejected;
  std::optional<std::int64_t> roof_edges;
  std::optional<std::string> validated_solver_fallback;
  // Written without its working keys ("_sites").
  std::optional<ContinuityReport> junction_continuity;
  std::optional<ContinuityReference> continuity_reference;
  std::optional<TangentRulesEntry> tangent_rules;
  std::optional<std::string> divot_fill_skipped;
  std::optional<nlohmann::ordered_json> divot_fill;
  std::optional<VariableProfile> variable_profile;
  std::optional<double> source_boundary_clip_area;
  std::optional<OriginalHeightLimit> original_height_limit;

  // Keys the callers add to the report after the roof is built, written after the keys above in
  // the order they were first set; a key set again keeps its place. UserError for a key of the
  // report itself or one beginning with "_".
  void set_extra(std::string_view key, nlohmann::ordered_json value);
  const std::vector<std::pair<std::string, nlohmann::ordered_json>>& extras() const { return extras_; }

  nlohmann::ordered_json to_json() const;

private:
  std::vector<std::pair<std::string, nlohmann::ordered_json>> extras_;
};

}  // namespace wexbay
