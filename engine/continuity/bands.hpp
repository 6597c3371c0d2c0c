#pragma once
// Tests of a circle model against the curved band of the outline it came from: whether two
// profile models follow one band, and on which angular spans the outline carries a model's band.
#include <vector>

#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay {

// True when each of the two profile models finds the other's profile on at least 0.8 of its
// accepted probes. MissingKeyError when a model needed has no profile.
bool same_source_band(const Polygon& poly, const StrokeModel& a, const StrokeModel& b);

// The share of the probes of x (120 angles 3 degrees apart, within x's spans, on x's profile,
// at least 0.6 half widths inside the outline) whose nearest point on y's profile lies on y's
// spans, closer than 0.12 of the smaller half width, along a segment inside the outline.
double fraction(const Polygon& poly, const StrokeModel& x, const StrokeModel& y);

// The angular spans on which the outline carries the model's band: covered runs of the centre
// circle at least 3 h long, on which 0.35 of the probes find both walls on the boundary, ends
// refined by bisection and held within 2 h / r of the outermost such probe. Unwrapped angles,
// in the order of the runs' first samples; empty when the whole circle is covered.
std::vector<AngleSpan> supported_spans(const Polygon& poly, const StrokeModel& model);

}  // namespace wexbay
