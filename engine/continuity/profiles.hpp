#pragma once
// Measured centre-lines of curved bands that are not true circles: rays from a circle model's
// centre find the band's middle, and the model then answers with that profile in place of its
// circle. Lengths are those of the model; angles in radians about its centre.
#include <vector>

#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay {

struct SourceProfile {
  std::vector<double> reference_angles;  // count + 1, the last a_0 + 2 pi
  std::vector<Point2> reference_points;  // count + 1, the last repeats the first
};

// The band's centre-line measured on count = max(180, min(720, ceil(2 pi r / 0.04))) rays at
// k 2 pi / count + 0.000137; the fitted circle itself when fewer than 3 rays find the band.
// GeometryError for non-finite input or a radius or half width that is not positive.
SourceProfile source_profile(const Polygon& poly, const StrokeModel& model);

// The point of the model's centre-line in direction `angle`: the exact circle without a profile,
// otherwise the linear interpolation of the reference points over the wrapped angle.
// GeometryError for an angle that is not finite.
Point2 profile_point(const StrokeModel& model, double angle);

// The profile polyline, built on first use and kept with the model. MissingKeyError without a
// profile.
const ProfileLine& profile_geometry(const StrokeModel& model);

// Unit tangent of the profile near the projection of `point`, towards increasing angle; zero
// where the profile has no extent. MissingKeyError without a profile.
Point2 profile_tangent(const StrokeModel& model, const Point2& point);

}  // namespace wexbay
