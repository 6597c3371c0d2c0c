#pragma once
// Input checks of this folder's entry points: non-finite numbers never reach GEOS.
#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::continuity {

// GeometryError unless `poly` is one Polygon with finite coordinates.
void check_outline(const Polygon& poly, const char* module);
// GeometryError unless the model's numbers are finite, its type is "line" or "circle", and a
// circle's radius and every half width are positive. Hot paths leave out the arrays (spans and
// profile), which path_models has already checked.
void check_model(const StrokeModel& model, const char* module, bool arrays = true);
// check_model, and GeometryError unless the model is a circle.
void check_circle(const StrokeModel& model, const char* module);
// GeometryError when a coordinate of p is not finite.
void check_point(const Point2& p, const char* module);

}  // namespace wexbay::continuity
