#pragma once
// The roof of one raised feature: its top outline in world millimetres in, the closed roof solid
// standing on the feature's base height and the report of how it was made out.
//
// Every outline is solved in a canonical frame of its own (centred on its centroid, divided by
// its characteristic width, turned so that its longest edge runs along +x), on solids standing on
// BASE with a slab down to BASE - 0.05, and the roof is carried back to the world once, at the end.
// The pipeline is a fixed sequence of named steps over one RoofCall; each step below is a function
// of its own, called where the sequence reaches it.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine/continuity/continuity_report.hpp"
#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/roof_kernel/boundary_roof.hpp"
#include "engine/roof_kernel/roof_report.hpp"
#include "engine/roof_kernel/source_limits.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/solids/records.hpp"
#include "engine/tangent_roofs/region_classification.hpp"

namespace wexbay {

inline constexpr const char* INVALID_OUTLINE = "A valid nonempty polygon with its holes is required";
inline constexpr const char* SLOPE_OUT_OF_RANGE = "Slope must be strictly between 0 and 90 degrees";
inline constexpr const char* FIXED_HEIGHT_INVALID = "Fixed peak height must be finite and positive";
inline constexpr const char* VARIABLE_ONLY_OPTIONS =
    "Slope, height cap and height offset apply only to variable-height roofs";
inline constexpr const char* PRECISION_SPLITS_TOPOLOGY =
    "Source footprint cannot be reduced to numerical precision without splitting its topology";
inline constexpr const char* PRECISION_CHANGED_GEOMETRY =
    "Precision conditioning changed more than numerical source geometry";
inline constexpr const char* INVALID_RECONSTRUCTED_SOLID = "Invalid reconstructed solid";

// What the caller asks of the roof, besides the outline. Millimetres; heights above the base.
struct RoofRequest {
  double base_z = 0.0;
  // Allows the analytic envelope route, the tangent rules and the continuity models.
  bool use_primitives = true;
  std::vector<SourceHeightRegion> source_height_regions;
  // Every ridge at this height above the base; none for the variable-height roof.
  std::optional<double> fixed_peak_height;
  // Keeps the outline uncleaned, and turns on divot filling, the boundary clip and the caps.
  bool preserve_source_boundary = false;
  // The rest apply to variable-height roofs only.
  double slope_degrees = 45.0;
  bool height_cap = true;
  double height_offset = 0.0;
  std::optional<double> cap_height;
};

// The working values of one call. Canonical frame and width units unless said otherwise.
struct RoofCall {
  Polygon poly;  // the feature's outline, world millimetres
  RoofRequest request;
  CoordinateFrame frame;  // unit, theta (rotation_degrees) and centre
  Polygon turned;         // poly centred, scaled and turned, before rounding
  Polygon canonical;      // turned, rounded to 8 decimals (or precision-conditioned)
  Polygon clean;          // the outline handed to the skeleton solvers
  std::optional<Solid> roof;
  std::vector<PrimitiveRecord> records;  // made by the analytic route
  std::optional<Solid> stroke_envelope;  // kept by the analytic route for divot filling
  DiscoveryResult discovery;             // candidates, statistics, source geometry
  bool filled = false;
  std::optional<ApexModel> apex_model;
  std::vector<StrokeModel> continuity_models;
  ContinuityReport continuity_report;
  RoofStats stats;

  bool fixed_height() const { return request.fixed_peak_height.has_value(); }
};

// The roof solid in world millimetres and its report. UserError for bad arguments (the sentences
// above and HEIGHT_OFFSET_TOO_LOW), GeometryError for a failed step (the sentences above, or the
// builders' own); library failures pass unchanged.
std::pair<Solid, RoofStats> build_roof(const Polygon& poly, const RoofRequest& request);
std::pair<Solid, RoofStats> build_roof(const Polygon& poly, double base_z = 0.0, bool use_primitives = true,
                                       std::vector<SourceHeightRegion> source_height_regions = {},
                                       std::optional<double> fixed_peak_height = std::nullopt,
                                       bool preserve_source_boundary = false, double slope_degrees = 45.0,
                                       bool height_cap = true, double height_offset = 0.0,
                                       std::optional<double> cap_height = std::nullopt);

// ---- the steps, in the order build_roof runs them --------------------------------------------

// Checks, canonical frame, precision conditioning, cleaning, the first report entries, discovery
// and classification: the call as the routes find it.
RoofCall prepare_roof_call(const Polygon& poly, const RoofRequest& request);

// The argument checks; gives the characteristic width (2 area / perimeter, holes included).
double check_roof_arguments(const Polygon& poly, const RoofRequest& request);
// The canonical frame, `turned` and `canonical`. Sets frame, turned and canonical.
void make_canonical_frame(RoofCall& call);
// The angle in degrees of the first edge (exterior, then holes; closing edges included) at least
// as long as the longest minus 1e-07.
double longest_edge_degrees(const Polygon& scaled);
// Snaps an invalid canonical outline to a 1e-08 grid; returns the record when it did.
std::optional<PrecisionConditioning> condition_precision(RoofCall& call);
// `clean` from `canonical`.
void clean_outline_for_skeleton(RoofCall& call);
// Discovery on `canonical`, classification of `clean`; fills filled, apex_model and the report.
void discover_and_classify(RoofCall& call);

// Routes, each run only while no roof exists.
void apex_route(RoofCall& call);      // when filled and an apex model was found
void analytic_route(RoofCall& call);  // primitives allowed, not filled, candidates found
using BoundarySolver = std::function<BoundaryRoofResult(const Polygon&, std::optional<double>,
                                                         const std::vector<StrokeModel>&, ContinuityReport*)>;
// `solver` is boundary_roof unless a test stands in for it.
void boundary_route(RoofCall& call, const BoundarySolver& solver = boundary_roof);
// Inside the boundary route: the continuity models of a fixed-height roof, and the fixed-height
// report with its continuity reference once the roof is built.
void make_continuity_models(RoofCall& call);
void record_fixed_height_reference(RoofCall& call);

// Finishing steps, in order.
void apply_tangent_rules_step(RoofCall& call);
void fill_divots_step(RoofCall& call);
void change_slope_step(RoofCall& call);
void apply_source_limits_step(RoofCall& call);
void set_roof_tolerance(RoofCall& call);
// (then to_world carries the roof to world millimetres)
void float32_survival_step(RoofCall& call);

}  // namespace wexbay
