#pragma once
// The tangent rules on a finished feature roof: where arc strokes nearly touch, an arc ends in a
// straight source cap, or straight strokes run close and parallel, the feature's strokes are
// rebuilt from analytic solids and, when their footprint matches the outline, put in place of the
// roof; then flat bridges close the notches between near-tangent arcs and between close parallel
// lines. Width units of the roof kernel's frame; heights above BASE.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/tangent_roofs/arc_models.hpp"
#include "engine/tangent_roofs/parallel_flats.hpp"

namespace wexbay {

// One near-tangent pair of arc models.
struct TangencyRow {
  std::array<int, 2> models{};
  double centerline_distance = 0.0;  // the gap between the two centre-line circles, at least 0
  std::array<double, 2> roof_peak_heights{};
  std::array<double, 2> original_feature_heights{};
  double coincidence_tolerance = 0.0;
  bool endpoint_limited = false;  // a source cap lay near the pair
  std::string classification;
  std::array<Point2, 2> points{};  // the facing points of the two centre-line circles
  double net_removed_volume = 0.0;
  double bridge_added_volume = 0.0;

  nlohmann::ordered_json to_json() const;
};

// One source cap of an arc model.
struct EndcapRow {
  int model = 0;
  Point2 point{};
  Point2 inward{};
  double roof_peak_height = 0.0;
  double original_feature_height = 0.0;  // one ridge height into the stroke from the cap

  nlohmann::ordered_json to_json() const;
};

// How well the rebuilt strokes' footprint matches the outline.
struct ReplacementFit {
  double missing_fraction = 0.0;  // outline area the footprint leaves uncovered, over the outline's area
  double extra_fraction = 0.0;    // footprint area outside the outline, over the outline's area
  double boundary_error = 0.0;    // discrete Hausdorff distance of the two boundaries

  nlohmann::ordered_json to_json() const;
};

// Which keys a report holds depends on the outcome; they are written in this order: models,
// tangencies, endcaps, replacement_fit, replacement_rejected, reconstructed (only ever true),
// parallel_pairs.
struct TangentReport {
  std::vector<ArcModel> models;  // copies taken before the rebuild
  std::vector<TangencyRow> tangencies;
  std::vector<EndcapRow> endcaps;
  std::optional<ReplacementFit> replacement_fit;
  std::optional<std::string> replacement_rejected;
  bool reconstructed = false;
  std::optional<std::vector<ParallelFlatRow>> parallel_pairs;

  nlohmann::ordered_json to_json() const;
};

// The roof (the input itself when nothing is rebuilt) and the report. An empty height_at means
// the source feature's heights are unknown. A failed rebuild (a geometric step's error, a value
// refused by the solid layer, or the footprint gate) is reported as replacement_rejected and the
// roof received is kept; every other error reaches the caller.
std::pair<Solid, TangentReport> apply_tangent_rules(const Solid& roof, const Polygon& poly, const DiscoveryData& data,
                                                    const std::vector<PrimitiveRecord>& line_records = {},
                                                    const HeightAt& height_at = {});

// The same on arc models given in place of those arc_models(poly, data) finds.
std::pair<Solid, TangentReport> apply_tangent_rules_to_models(const Solid& roof, const Polygon& poly,
                                                              const DiscoveryData& data, std::vector<ArcModel> models,
                                                              const std::vector<PrimitiveRecord>& line_records,
                                                              const HeightAt& height_at);

// The footprint gate: missing and extra fractions of at most 0.015 and a boundary error of at
// most 0.08.
bool passes_footprint_gate(const ReplacementFit& fit);

// The plan footprint of a solid: the upward-facing outer contours of its shadow united, less the
// union of its holes.
Polygon projected(const Solid& solid);

}  // namespace wexbay
