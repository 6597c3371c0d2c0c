/*
 * Checks a set of conversion options rule by rule and throws UserError at the first one broken, so
 * options with several faults report just the earliest. Ranges and clashes with fixed_height come
 * first; a last pass then refuses infinities and NaN that the range checks let through.
 */
#include "engine/conversion_run/options.hpp"

#include <cmath>

#include "engine/base/errors.hpp"

namespace wexbay::conversion_run {

namespace {

[[noreturn]] void refuse(const std::string& message) { throw UserError("conversion_run", message); }

// An absent list passes, and so does an empty one, since the loop finds no point to refuse.
bool finite_points(const std::optional<std::vector<Point2>>& points) {
  if (!points) return true;
  for (const Point2& p : *points)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
  return true;
}

}  // namespace

void check_options(const ConvertOptions& o) {
  // "Not greater than zero" so that a NaN cap is refused too.
  if (o.cap_height && (!o.height_cap || o.height_offset != 0.0 || !(*o.cap_height > 0.0)))
    refuse("cap_height is an absolute cap above the floor: positive, with height_cap on and no height_offset");
  if (o.chamfer != "up" && o.chamfer != "down") refuse("chamfer must be 'up' or 'down'");
  if (o.fixed_height && o.chamfer != "up") refuse("Fixed height supports only chamfer up");
  if (o.fixed_height && o.emboss) refuse("Fixed height does not support emboss");
  // NaN fails the comparison and is refused here; an infinite pedestal passes and is left to the
  // finite check below.
  if (!(o.pedestal >= 0.0)) refuse("pedestal must be zero or more");
  if (o.fixed_height && o.pedestal != 0.0) refuse("Fixed height does not support a pedestal");
  if (o.pedestal != 0.0 && !o.height_cap) refuse("A pedestal needs the height cap");
  if (o.fixed_height && o.outline != "top") refuse("Fixed height supports only top outlines");
  if (o.fdm_layer_height && (o.fixed_height || !(*o.fdm_layer_height > 0.0)))
    refuse("fdm_layer_height must be positive, in variable height only");
  if (o.fdm_line_width && !(*o.fdm_line_width > 0.0)) refuse("fdm_line_width must be positive");
  // Compares with the defaults, so an explicit slope of 45 passes with fixed_height while 60 is
  // refused.
  if (o.fixed_height && (o.slope_degrees != 45.0 || !o.height_cap || o.height_offset != 0.0 || o.cap_height))
    refuse("--slope-degrees, --no-height-cap and --height-offset apply only to variable height");

  // Takes an optional so that plain doubles convert to it and one check serves both kinds; an
  // absent value passes.
  const auto finite = [](const char* name, std::optional<double> value) {
    if (value && !std::isfinite(*value)) refuse(std::string(name) + " must be a finite number");
  };
  finite("base_z", o.base_z);
  finite("slope_degrees", o.slope_degrees);
  finite("height_offset", o.height_offset);
  finite("cap_height", o.cap_height);
  finite("pedestal", o.pedestal);
  finite("fdm_layer_height", o.fdm_layer_height);
  finite("fdm_line_width", o.fdm_line_width);
  if (!finite_points(o.include_points)) refuse("include_points must be finite points");
  if (!finite_points(o.inner_walls)) refuse("inner_walls must be finite points");
}

}  // namespace wexbay::conversion_run
