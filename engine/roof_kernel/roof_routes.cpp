/*
 * Builds the apex roof as one convex hull, and the stroke roof in steps: primitive records, their
 * envelope, the envelope's shadow on the plane, then a comparison with the outline. The envelope
 * step is a function passed in, so variable and fixed heights share the same comparison. Solids
 * come back in the return value, while measures and reasons go to RoofStats; an empty roof means
 * nothing was accepted.
 */
#include "engine/roof_kernel/roof_routes.hpp"

#include <stdexcept>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/fixed_roofs/fixed_primitives.hpp"
#include "engine/roof_kernel/projected_polygon.hpp"
#include "engine/solids/construction.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {

Solid apex_pyramid(const Polygon& clean, const ApexModel& apex, std::optional<double> fixed_peak,
                   const CoordinateFrame& frame, RoofStats& stats) {
  const Contour corners = clean.exterior();
  // Kept apart from peak because the reference below reports it even when a fixed height is built.
  const double natural = apex.radius;
  const double peak = fixed_peak ? *fixed_peak : natural;
  std::vector<Vec3> points;
  points.reserve(2 * corners.size() + 1);
  // Two equal rings make upright walls up to BASE, where the slopes begin. The hull would close
  // any hollow in the outline, so clean must be convex.
  for (double z : {BASE - 0.05, BASE}) {
    for (const Point2& c : corners) points.push_back({c[0], c[1], z});
  }
  points.push_back({apex.center[0], apex.center[1], BASE + peak});
  Solid roof = Solid::hull(points);
  stats.method = RoofMethod::FilledRegionApexRoof;
  stats.roof_planes = static_cast<int>(corners.size());
  stats.filled_apex_reference =
      FilledApexReference{frame.world(apex.center), natural * frame.unit, apex.maximum_plane_error * frame.unit};
  return roof;
}

EnvelopeBuilder stroke_envelope_builder(const Polygon& canonical) {
  // The outline is captured by value, so the builder may outlive the argument.
  return [canonical](const std::vector<PrimitiveRecord>& records) {
    EnvelopeResult e = envelope(records, canonical);
    return std::pair{std::move(e.solid), std::move(e.caps)};
  };
}

EnvelopeBuilder fixed_envelope_builder(double peak) {
  return [peak](const std::vector<PrimitiveRecord>& records) {
    return std::pair{fixed_primitives(records, peak), std::vector<SecondaryCapRecord>{}};
  };
}

namespace {

struct Measured {
  Solid env;
  std::vector<SecondaryCapRecord> caps;
  PrimitiveFit fit;
};

Measured measure(const Polygon& canonical, const std::vector<PrimitiveRecord>& records, const EnvelopeBuilder& build) {
  auto [env, caps] = build(records);
  const Polygon outline = projected_polygon(env);
  // Without a shadow there is no boundary to measure, so this comes before the fit.
  if (outline.is_empty()) throw UserError("roof_kernel", NO_PRIMITIVE_FOOTPRINT);
  const double area = canonical.area();
  PrimitiveFit fit;
  fit.missing_fraction = canonical.difference(outline).area() / area;
  fit.extra_fraction = outline.difference(canonical).area() / area;
  // Catches what the areas hide: a spike 0.5 long and 0.001 wide adds almost no area but gives an
  // error of about 0.5.
  fit.boundary_error_in_width_units = canonical.boundary().hausdorff_distance(outline.boundary());
  return {std::move(env), std::move(caps), fit};
}

}  // namespace

AnalyticRoute analytic_envelope_route(const Polygon& canonical, const std::vector<OutlineCandidate>& candidates,
                                      double unit, bool fixed_height, bool preserve_source_boundary,
                                      const EnvelopeBuilder& build, RoofStats& stats) {
  AnalyticRoute route;
  std::optional<Measured> m;
  try {
    // Stored before measuring, so the records survive a failure in measure().
    route.records = construct_primitives(canonical, candidates).records;
    m = measure(canonical, route.records, build);
  } catch (const GeometryError& e) {
    stats.primitive_fit_rejected = e.what();
  } catch (const UserError& e) {
    stats.primitive_fit_rejected = e.what();
  } catch (const std::invalid_argument& e) {
    stats.primitive_fit_rejected = e.what();
  } catch (const LinearAlgebraError& e) {
    stats.primitive_fit_rejected = e.what();
  }
  if (!m) return route;

  stats.primitive_fit = m->fit;
  const EnvelopeLimits& lim = preserve_source_boundary ? PRESERVED_OUTLINE_LIMITS : CLEANED_OUTLINE_LIMITS;
  const PrimitiveFit& fit = m->fit;
  if (fit.missing_fraction <= lim.missing && fit.extra_fraction <= lim.extra &&
      fit.boundary_error_in_width_units <= lim.boundary) {
    stats.primitive_envelope_accepted = true;
    stats.method = fixed_height ? RoofMethod::FixedHeightAnalyticRoof : RoofMethod::SourceSupportedAnalyticRoof;
    stats.secondary_height_limits.clear();
    for (const SecondaryCapRecord& cap : m->caps) {
      // Scales a copy: with unit 2 a height of 0.25 becomes 0.5, while the other fields stay as
      // the builder gave them.
      SecondaryCapRecord mm = cap;
      mm.height *= unit;
      mm.original_height *= unit;
      stats.secondary_height_limits.push_back(mm.to_json());
    }
    route.roof = std::move(m->env);
    return route;
  }
  stats.primitive_fit_rejected = INSUFFICIENT_AGREEMENT;
  // The boundary error is not asked for here: missing 0.01 with extra 0.015 is kept, with extra
  // 0.021 it is not.
  if (!fixed_height && fit.missing_fraction <= NEAR_MISS_FRACTION && fit.extra_fraction <= NEAR_MISS_FRACTION) {
    route.stroke_envelope = std::move(m->env);
  }
  return route;
}

}  // namespace wexbay
