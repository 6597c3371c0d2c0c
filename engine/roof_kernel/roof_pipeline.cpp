/*
 * Turns a polygon outline into a roof solid and a report, by running a chain of steps that read
 * and write one shared RoofCall. The argument checks supply the width that scales the outline into
 * its canonical frame, and cleaning and classification then decide which route may build the roof.
 * Routes are tried in turn until one leaves a roof in the call, and the boundary route is the last
 * resort. Finishing steps work in width units, so they come before the transform to world
 * millimetres. The order matters throughout, because a step relies on values that earlier ones
 * left in the call.
 */
#include "engine/roof_kernel/roof_pipeline.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/roof_kernel/boundary_roof.hpp"
#include "engine/roof_kernel/fixed_reference.hpp"
#include "engine/roof_kernel/outline_cleaning.hpp"
#include "engine/skeleton_roofs/cleaning.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "roof_kernel.pipeline";

// Rounds half to even at 8 decimals and keeps the vertex count, so close vertices or edges can
// land on each other. The caller must therefore test validity afterwards, which
// condition_precision does.
Contour rounded(const Contour& ring) {
  Contour out;
  out.reserve(ring.size());
  for (const Point2& p : ring) out.push_back({round_half_even(p[0], 8), round_half_even(p[1], 8)});
  return out;
}

// Largest distance between the canonical and cleaned boundaries, multiplied by the unit to give
// millimetres. It reflects `clean` at the time of the call, so it has to be taken again whenever
// `clean` is replaced.
double boundary_fit_error(const RoofCall& call) {
  return call.canonical.boundary().hausdorff_distance(call.clean.boundary()) * call.frame.unit;
}

}  // namespace

// The outline is tested first because the width divides by its perimeter. A 10 by 4 rectangle
// gives 2 * 40 / 28 = 20/7.
double check_roof_arguments(const Polygon& poly, const RoofRequest& request) {
  if (poly.geom_type() != "Polygon" || !poly.is_valid() || !(poly.area() > 0.0)) throw UserError(MODULE, INVALID_OUTLINE);
  const double unit = 2.0 * poly.area() / poly.length();
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(request.slope_degrees > 0.0 && request.slope_degrees < 90.0)) throw UserError(MODULE, SLOPE_OUT_OF_RANGE);
  if (request.fixed_peak_height) {
    const double h = *request.fixed_peak_height;
    if (!(std::isfinite(h) && h > 0.0)) throw UserError(MODULE, FIXED_HEIGHT_INVALID);
    // A fixed peak height demands the default slope, cap flag and offset, compared exactly.
    // cap_height is not looked at here, so setting it along with a fixed height passes.
    if (request.slope_degrees != 45.0 || !request.height_cap || request.height_offset != 0.0)
      throw UserError(MODULE, VARIABLE_ONLY_OPTIONS);
  }
  if (!std::isfinite(request.base_z)) throw UserError(MODULE, "Base height must be a finite number");
  return unit;
}

// Works in two passes: the first finds the greatest length, the second returns the first edge
// within 1e-07 of it. Rounding noise between nearly equal edges thus does not change the turn,
// while vertex order does decide between them.
double longest_edge_degrees(const Polygon& scaled) {
  std::vector<Point2> vectors;
  auto add = [&vectors](const Contour& ring) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const Point2& a = ring[i];
      const Point2& b = ring[(i + 1) % ring.size()];
      vectors.push_back({b[0] - a[0], b[1] - a[1]});
    }
  };
  add(scaled.exterior());
  for (const Contour& hole : scaled.interiors()) add(hole);
  if (vectors.empty()) throw GeometryError(MODULE, INVALID_OUTLINE);
  double longest = 0.0;
  for (const Point2& v : vectors) longest = std::max(longest, std::hypot(v[0], v[1]));
  for (const Point2& v : vectors) {
    // atan2 gives -180 to 180 degrees and heeds the sign of a zero y difference, so an edge along
    // -x can yield either end of that range.
    if (std::hypot(v[0], v[1]) >= longest - 1e-07) return std::atan2(v[1], v[0]) * (180.0 / PI);
  }
  return 0.0;  // not reached: the longest edge qualifies
}

// Needs frame.unit already set by check_roof_arguments; the rest of the frame is filled in here.
void make_canonical_frame(RoofCall& call) {
  const Point2 center = call.poly.centroid();
  const double unit = call.frame.unit;
  // Moving the centroid to the origin first lets the scaling and the later turn both work about
  // (0, 0). With a unit of 20/7, a 4 by 10 rectangle becomes 1.4 by 3.5.
  const Polygon scaled = call.poly.translate(-center[0], -center[1]).scale(1.0 / unit, 1.0 / unit, {0.0, 0.0});
  const double theta = longest_edge_degrees(scaled);
  call.frame = CoordinateFrame{unit, theta, center};
  // Turns by minus theta; CoordinateFrame::world turns back by plus theta. The unrounded result
  // stays in the call because condition_precision starts from it.
  call.turned = scaled.rotate_degrees(-theta, {0.0, 0.0});
  std::vector<Contour> holes;
  for (const Contour& hole : call.turned.interiors()) holes.push_back(rounded(hole));
  call.canonical = Polygon::from_rings(rounded(call.turned.exterior()), holes);
}

// Does nothing when rounding left the canonical outline valid. Otherwise it starts again from the
// unrounded `turned`, not from the broken outline, and throws if the repair splits the polygon or
// alters its area too much.
std::optional<PrecisionConditioning> condition_precision(RoofCall& call) {
  if (call.canonical.is_valid()) return std::nullopt;
  const Polygon conditioned = call.turned.set_precision(1e-08).set_precision(0.0);
  if (conditioned.geom_type() != "Polygon" || !conditioned.is_valid()) throw GeometryError(MODULE, PRECISION_SPLITS_TOPOLOGY);
  const double delta = call.turned.symmetric_difference(conditioned).area();
  // The allowed change is 1e-07 of the area, but not less than 1e-10. An area of 4.9 square width
  // units allows 4.9e-07.
  if (delta > std::max(1e-10, 1e-07 * call.turned.area())) throw GeometryError(MODULE, PRECISION_CHANGED_GEOMETRY);
  call.canonical = conditioned;
  PrecisionConditioning record;
  record.grid_in_width_units = 1e-08;
  record.source_holes = call.turned.num_interior_rings();
  record.retained_holes = conditioned.num_interior_rings();
  // An area scales with the square of the unit, which makes this square millimetres.
  record.symmetric_difference_area = delta * call.frame.unit * call.frame.unit;
  return record;
}

void clean_outline_for_skeleton(RoofCall& call) {
  call.clean = call.request.preserve_source_boundary ? call.canonical : clean_outline(call.canonical);
  // Cleaning can make a simple boundary cross or touch itself; in that case a bare 1e-08
  // simplification of the canonical outline replaces it. With the source boundary preserved both
  // outlines are equal, so the condition cannot hold.
  if (!call.clean.boundary().is_simple() && call.canonical.boundary().is_simple())
    call.clean = call.canonical.simplify(1e-08, true);
}

// Needs stats.boundary_fit_error from prepare_roof_call, which is in millimetres and is divided
// back to width units for the classifier.
void discover_and_classify(RoofCall& call) {
  call.discovery = discover(call.canonical);
  RegionClassification classification = classify_region(call.clean, call.discovery.candidates, call.discovery.data,
                                                        call.stats.boundary_fit_error / call.frame.unit);
  call.apex_model = std::move(classification.apex_model);
  // Moving from an optional leaves it engaged, so it is reset to keep a moved-from model out of
  // the report.
  classification.apex_model.reset();
  call.filled = classification.kind == "filled_region";
  call.stats.feature_kind = classification.kind;
  call.stats.region_classification = std::move(classification);
  call.stats.primitive_discovery = call.discovery.stats;
  if (call.filled) call.stats.centerline_count = 0;
}

// Solves `clean` and, if the solver refuses, tries a second outline. It may therefore change
// `clean` as well as set the roof.
void boundary_route(RoofCall& call, const BoundarySolver& solver) {
  make_continuity_models(call);
  call.continuity_report = ContinuityReport();
  std::optional<double> height;
  // The solver works in width units: 0.5 mm with a unit of 20/7 becomes 0.175.
  if (call.fixed_height()) height = *call.request.fixed_peak_height / call.frame.unit;

  std::optional<BoundaryRoofResult> result;
  std::string first_error;
  // The library clause comes first, so such a failure leaves the route at once, while the other
  // three kinds are remembered and lead to the retry.
  try {
    result = solver(call.clean, height, call.continuity_models, &call.continuity_report);
  } catch (const GeometryLibraryError&) {
    throw;
  } catch (const GeometryError& e) {
    first_error = e.what();
  } catch (const IndexError& e) {
    first_error = e.what();
  } catch (const UserError& e) {
    first_error = e.what();
  }
  if (!result) {
    // Once more on an outline cleaned more simply; a second failure ends the call.
    call.clean = call.request.preserve_source_boundary ? call.canonical
                                                       : clean_boundary(call.canonical).simplify(0.003, true);
    result = solver(call.clean, height, call.continuity_models, &call.continuity_report);
    // Reached only when the second attempt succeeds, so the report names the first refusal only
    // for a roof that was built.
    call.stats.corner_cleanup_rejected = first_error;
  }
  call.roof = std::move(result->roof);
  call.stats.roof_edges = result->edge_count;
  // Measured again because the retry may have replaced the outline that prepare_roof_call
  // measured.
  call.stats.boundary_fit_error = boundary_fit_error(call);
  if (result->note && !result->note->empty()) call.stats.validated_solver_fallback = *result->note;

  if (call.fixed_height()) record_fixed_height_reference(call);
  // Set after the fixed-height record so that the filled method names have the last word.
  if (call.filled) {
    call.stats.method = call.fixed_height() ? RoofMethod::FixedHeightFilledBoundaryRoof : RoofMethod::FilledBoundaryRoof;
  }
}

// Clips first, then limits heights on the clipped solid. The clip takes the canonical outline,
// while the height limits take the world outline together with the frame that links the two.
void apply_source_limits_step(RoofCall& call) {
  const RoofRequest& r = call.request;
  call.roof = clip_to_source_boundary(*call.roof, call.canonical, call.frame.unit, call.stats);
  call.roof = apply_source_height_limits(*call.roof, call.poly, call.frame, r.source_height_regions, r.height_cap,
                                         r.height_offset, r.cap_height, call.stats);
}

// Both tolerances are in width units, since the roof has not yet been carried to the world. With a
// unit of 20/7, 0.002 is about 0.0057 mm.
void set_roof_tolerance(RoofCall& call) {
  const bool tight = call.request.preserve_source_boundary || call.fixed_height();
  call.roof = call.roof->set_tolerance(tight ? 1e-07 : 0.002);
}

RoofCall prepare_roof_call(const Polygon& poly, const RoofRequest& request) {
  RoofCall call;
  call.frame.unit = check_roof_arguments(poly, request);
  call.poly = poly;
  call.request = request;
  make_canonical_frame(call);
  const std::optional<PrecisionConditioning> conditioning = condition_precision(call);
  clean_outline_for_skeleton(call);

  RoofStats& stats = call.stats;
  // A starting value that stands unless a later step names another method.
  stats.method = RoofMethod::CoherentBoundaryRoof;
  stats.characteristic_width = call.frame.unit;
  stats.boundary_fit_error = boundary_fit_error(call);
  stats.primitive_envelope_accepted = false;
  if (request.fixed_peak_height) stats.fixed_peak_height = *request.fixed_peak_height;
  stats.source_precision_conditioning = conditioning;

  discover_and_classify(call);
  return call;
}

std::pair<Solid, RoofStats> build_roof(const Polygon& poly, const RoofRequest& request) {
  RoofCall call = prepare_roof_call(poly, request);
  RoofStats& stats = call.stats;
  const bool fixed = call.fixed_height();
  const bool preserve = request.preserve_source_boundary;

  // If this leaves no roof, a filled outline passes over the analytic route and goes to the
  // boundary route.
  if (call.filled && call.apex_model) apex_route(call);
  if (!call.roof && request.use_primitives && !call.filled && !call.discovery.candidates.empty()) analytic_route(call);
  if (!call.roof) boundary_route(call);

  if (request.use_primitives && !fixed && !call.filled) apply_tangent_rules_step(call);
  // Divots are filled only if the analytic route kept its stroke envelope and the tangent rules
  // did not already rebuild the roof.
  if (preserve && call.stroke_envelope &&
      !(stats.tangent_rules && stats.tangent_rules->report.reconstructed))
    fill_divots_step(call);
  if (!fixed) change_slope_step(call);
  if (preserve && !fixed) apply_source_limits_step(call);
  set_roof_tolerance(call);
  call.roof = to_world(*call.roof, call.frame, request.base_z);
  // Follows to_world because it deals with the roof in its final world coordinates.
  if (fixed && stats.continuity_reference) float32_survival_step(call);

  if (call.roof->is_empty() || call.roof->status() != SolidStatus::NoError)
    throw GeometryError(MODULE, INVALID_RECONSTRUCTED_SOLID);
  // Both values are parts of a local, which a return does not move by itself, hence the explicit
  // moves.
  return {std::move(*call.roof), std::move(call.stats)};
}

// Packs its arguments into a RoofRequest and checks nothing itself; bad values are refused by the
// other overload.
std::pair<Solid, RoofStats> build_roof(const Polygon& poly, double base_z, bool use_primitives,
                                       std::vector<SourceHeightRegion> source_height_regions,
                                       std::optional<double> fixed_peak_height, bool preserve_source_boundary,
                                       double slope_degrees, bool height_cap, double height_offset,
                                       std::optional<double> cap_height) {
  RoofRequest request;
  request.base_z = base_z;
  request.use_primitives = use_primitives;
  request.source_height_regions = std::move(source_height_regions);
  request.fixed_peak_height = fixed_peak_height;
  request.preserve_source_boundary = preserve_source_boundary;
  request.slope_degrees = slope_degrees;
  request.height_cap = height_cap;
  request.height_offset = height_offset;
  request.cap_height = cap_height;
  return build_roof(poly, request);
}

}  // namespace wexbay
