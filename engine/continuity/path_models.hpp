#pragma once
// The stroke centre-line models of one feature: a circle model for every well-supported arc
// stroke, a line model for every long enough straight primitive, one band's duplicate profile
// fits consolidated, collinear pieces of one bar merged, partial arcs trimmed at crossings and
// free ends. Circle models come first, then line models.
#include <vector>

#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/solids/records.hpp"
#include "engine/tangent_roofs/arc_models.hpp"

namespace wexbay {

// GeometryError for an outline that is not one polygon with finite coordinates, or for
// non-finite numbers in the records or the discovery data.
std::vector<StrokeModel> path_models(const Polygon& poly, const std::vector<PrimitiveRecord>& records,
                                     const DiscoveryData& data);
// The same from the arc strokes that arc_models (partial arcs allowed) returns for the outline.
std::vector<StrokeModel> path_models(const Polygon& poly, const std::vector<PrimitiveRecord>& records,
                                     const std::vector<ArcModel>& arcs);

// The span trimming step, in list order: every span end moves in by half_width / radius, or onto
// the nearest covered crossing with another model within three such margins inside it. Spans
// that vanish leave an empty list.
void trim_spans(const Polygon& poly, std::vector<StrokeModel>& models);

}  // namespace wexbay
