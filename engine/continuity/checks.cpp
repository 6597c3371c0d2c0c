/*
 * Refuses malformed outlines, points and stroke models by throwing GeometryError. The model checks
 * word their refusals through one helper, and the circle check runs the general model check first;
 * the outline and point checks throw directly. Nothing is stored or repaired, so a call that
 * returns leaves its input as it was given.
 */
#include "engine/continuity/checks.hpp"

#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/tangent_roofs/checks.hpp"

namespace wexbay::continuity {

namespace {

bool finite(const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// Does not return, so each test in check_model may rely on the ones before it having passed.
void refuse(const char* module, const std::string& what) {
  throw GeometryError(module, "The stroke model has " + what + ".");
}

}  // namespace

void check_outline(const Polygon& poly, const char* module) {
  if (poly.geom_type() != "Polygon")
    throw GeometryError(module, "A stroke outline must be one polygon, got " + poly.geom_type() + ".");
  tangent_roofs::check_finite(poly, module, "outline");
}

void check_point(const Point2& p, const char* module) {
  if (!finite(p)) throw GeometryError(module, "A point has a coordinate that is not finite.");
}

void check_model(const StrokeModel& m, const char* module, bool arrays) {
  // Infinity would pass the > 0 comparison, so finiteness is tested as well. A half width of zero
  // is refused.
  if (!(std::isfinite(m.half_width) && m.half_width > 0.0)) refuse(module, "a half width that is not positive");
  if (!std::isfinite(m.fit_error)) refuse(module, "a fit error that is not finite");
  // A line returns from this branch, so its centre, radius, spans and profile are not looked at
  // and may hold anything.
  if (m.is_line()) {
    if (!finite(m.start) || !finite(m.end) || !finite(m.direction)) refuse(module, "a line point that is not finite");
    return;
  }
  if (!m.is_circle()) refuse(module, "the unknown type \"" + m.type + "\"");
  if (!finite(m.center)) refuse(module, "a centre that is not finite");
  if (!(std::isfinite(m.radius) && m.radius > 0.0)) refuse(module, "a radius that is not positive");
  if (!arrays) return;
  if (m.spans)
    for (const AngleSpan& s : *m.spans)
      if (!std::isfinite(s[0]) || !std::isfinite(s[1])) refuse(module, "a span end that is not finite");
  if (m.reference_angles) {
    const std::vector<double>& a = *m.reference_angles;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!std::isfinite(a[i])) refuse(module, "a reference angle that is not finite");
      // The increase must be strict: angles 0, 1, 1 are refused at the third entry.
      if (i > 0 && !(a[i] > a[i - 1])) refuse(module, "reference angles that do not increase");
    }
  }
  if (m.reference_points)
    for (const Point2& p : *m.reference_points)
      if (!finite(p)) refuse(module, "a reference point that is not finite");
  // Comparing presence first means the sizes are read only when both arrays exist.
  if (m.reference_angles.has_value() != m.reference_points.has_value() ||
      (m.reference_angles && m.reference_angles->size() != m.reference_points->size()))
    refuse(module, "reference angles and points that do not pair up");
}

void check_circle(const StrokeModel& m, const char* module) {
  // The arrays are checked here too, and an unknown type is already refused, so the next test only
  // ever meets a line.
  check_model(m, module);
  if (!m.is_circle()) refuse(module, "the type \"" + m.type + "\" where a circle is needed");
}

}  // namespace wexbay::continuity
