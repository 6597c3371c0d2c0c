#pragma once
// What the pipeline adds to a fixed-height boundary roof: the stroke models handed to the solver
// as continuity constraints, the record of where the ridges must run in world coordinates
// (ContinuityReference), and the one fallback to the plain fixed-height roof when the world roof
// would not stay closed after float32 rounding.
#include <vector>

#include "engine/continuity/continuity_report.hpp"
#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/roof_kernel/roof_report.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/solids/records.hpp"

namespace wexbay {

inline constexpr const char* FLOAT32_CORRECTION_DEFERRED =
    "Continuation repair could not survive STL float32 coordinates; retained the prior validated boundary roof";

// The precision grid of the constrained graph roof for a feature, in width units:
// max(1e-05, 4 x the largest float32 spacing at the world outline's four bounds / unit).
double graph_precision(const Polygon& world_poly, double unit);

// path_models of the canonical outline, each model given graph_precision(world_poly, unit).
std::vector<StrokeModel> continuity_models(const Polygon& world_poly, const Polygon& canonical,
                                           const std::vector<PrimitiveRecord>& records, const DiscoveryData& data,
                                           double unit);

// The models (canonical, width units) in world millimetres: working entries dropped, widths and
// errors scaled, points mapped, directions, spans and reference angles turned by the frame.
std::vector<StrokeModel> world_models(const std::vector<StrokeModel>& models, const CoordinateFrame& frame);

// Records the fixed-height boundary roof in `stats`: the method, the fixed height, the solver's
// report without its sites as "junction_continuity", and the world reference (models, sites whose
// parameter is measured again on their world model, peak base_z + fixed_peak_height).
// IndexError for a site whose model is outside the list.
void record_fixed_height_reference(RoofStats& stats, ContinuityReport report, const std::vector<StrokeModel>& models,
                                   const CoordinateFrame& frame, double base_z, double fixed_peak_height);

// A canonical solid carried to the world: down by BASE, turned by theta about z, scaled by the
// unit, moved to the frame's origin and base_z.
Solid to_world(const Solid& canonical_solid, const CoordinateFrame& frame, double base_z);

// The world roof when it survives float32 rounding (or when `stats` holds no continuity
// reference); else the plain fixed-height roof of `clean` (tolerance 1e-07 with the source
// boundary preserved, 0.002 otherwise) in the world when that one survives, with
// "junction_continuity" replaced by its check against the reference (z tolerance 1e-05) and
// FLOAT32_CORRECTION_DEFERRED; else the roof given, report unchanged. Errors pass on.
Solid float32_fallback(const Solid& roof, const Polygon& clean, const CoordinateFrame& frame, double base_z,
                       double fixed_peak_height, bool preserve_source_boundary, RoofStats& stats);

}  // namespace wexbay
