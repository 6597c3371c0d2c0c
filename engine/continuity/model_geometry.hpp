#pragma once
// Geometry on stroke models: whether a parameter lies on the stroke, the nearest centre-line
// point, and the crossings of two centre-lines. Lengths in the models' unit, angles in radians.
// A line's parameter is the signed distance from `start` along `direction` (not clamped); a
// circle's is the angle about `center` in (-pi, pi] (of the profile's foot for a profile model).
#include <vector>

#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay {

struct Projection {
  Point2 foot{};
  double t = 0.0;
};

// Line: -padding <= t <= length + padding. Circle: true without spans; otherwise t must lie on
// the counter-clockwise arc of some span widened by padding / radius at both ends.
bool in_domain(const StrokeModel& model, double t, double padding = 0.0);

// The nearest point of the whole centre-line (infinite line, full circle or whole profile) and
// its parameter. The centre itself projects to angle 0.
Projection project(const StrokeModel& model, const Point2& p);

// Crossings of the two centre-lines that lie within two half widths of both models' domains, in
// order; a tangent contact is listed twice. With a measured profile on either model the crossings
// come from sampled paths, confined to the spans.
std::vector<Point2> intersections(const StrokeModel& a, const StrokeModel& b);

// The centre-line as line work: a line extended by one stroke width at each end; a circle
// sampled over its spans (or the whole turn) through profile_point, about 0.03 apart.
Polygon path(const StrokeModel& m);

}  // namespace wexbay
