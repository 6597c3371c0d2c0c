/*
 * Builds the roof of one feature and recovers when its exact outline defeats the kernel.
 * resolved_roof tries the outline as given, then asks nudged for slightly smaller, jittered copies
 * at growing distances, with nudge_floor as the lower limit, and returns the first copy that
 * builds. The junction solver is process-wide state, so switching it affects roofs built by other
 * callers too.
 */
#include "engine/roof_build/resolved_roof.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/base/random.hpp"
#include "engine/roof_kernel/roof_pipeline.hpp"
#include "engine/solids/junction_search_fast.hpp"

namespace wexbay::roof_build {
namespace {

constexpr const char* MODULE = "roof_build";
// Matched as a substring of the error text in resolved_roof, so rewording the thrown message would
// turn an immediate failure into a round of retries.
constexpr const char* SLOPE_CHANGE = "cannot change slope exactly";
constexpr double NUDGE_MITRE_LIMIT = 5.0;

void progress(std::int64_t index, const char* state) {
  std::cout << "Complex geometry in feature " << index << ": " << state << std::endl;
}

Contour jittered(const Contour& ring, double distance, Random& rng) {
  const std::size_t n = ring.size();
  std::vector<double> angles(n), u(n);
  for (double& a : angles) a = rng.uniform(0.0, 2.0 * PI);
  for (double& x : u) x = rng.uniform();
  Contour out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The square root spreads the points evenly over the disc instead of crowding them at its
    // centre. With distance 0.01 and a draw of 0.25, r is 0.01 x 0.5 x 0.5 = 0.0025.
    const double r = distance * 0.5 * std::sqrt(u[i]);
    out[i] = {ring[i][0] + r * std::cos(angles[i]), ring[i][1] + r * std::sin(angles[i])};
  }
  return out;
}

}  // namespace

std::pair<Solid, RoofStats> kernel_roof(const Polygon& poly, double base_z, double slope_degrees,
                                        const RoofOptions& options) {
  std::vector<SourceHeightRegion> regions;
  if (options.source_height_regions)
    for (const footprint::HeightRegion& r : *options.source_height_regions) regions.push_back({r.region, r.height});
  return build_roof(poly, base_z, true, std::move(regions), std::nullopt, options.preserve_source_boundary,
                    slope_degrees, options.height_cap, options.height_offset, options.cap_height);
}

// Read once during static initialisation, so turning the fast search off restores this solver and
// not the one set just before.
const JunctionSolver original_solve_junctions = junction_solver();

void use_fast_junctions(bool enabled) {
  set_junction_solver(enabled ? &junction_search_fast::solve_junctions : original_solve_junctions);
}

double nudge_floor(const Polygon& poly) {
  double largest = 0.0;
  for (double b : poly.bounds()) largest = std::max(largest, std::abs(b));
  return 8.0 * std::abs(float32_spacing(largest));
}

std::optional<Polygon> nudged(const Polygon& poly, double distance, std::uint64_t seed) {
  if (!std::isfinite(distance) || distance <= 0.0)
    throw UserError(MODULE, "The nudge distance must be a finite number greater than zero.");
  BufferOptions mitred;
  mitred.join_style = JoinStyle::Mitre;
  mitred.mitre_limit = NUDGE_MITRE_LIMIT;
  const Polygon inward = poly.buffer(-distance, mitred);
  // A narrow neck can split the offset into several polygons, and a small outline can vanish;
  // neither gives a single outline to jitter.
  if (inward.is_empty() || inward.geom_type() != "Polygon") return std::nullopt;

  Random rng(seed);
  const Contour exterior = jittered(inward.exterior(), distance, rng);
  std::vector<Contour> holes;
  for (const Contour& hole : inward.interiors()) holes.push_back(jittered(hole, distance, rng));
  Polygon q = Polygon::from_rings(exterior, holes);
  // Jitter can make rings cross, so the result is tested again; the negated comparison also
  // rejects an area that is NaN.
  if (!q.is_valid() || !(q.area() > 0.0) || !q.within(poly)) return std::nullopt;
  return q;
}

std::pair<Solid, RoofStats> resolved_roof(std::int64_t index, const Polygon& poly, double base_z, double slope,
                                          const RoofOptions& options, double tolerance,
                                          const RoofBuilder& build) {
  if (!std::isfinite(tolerance) || tolerance <= 0.0)
    throw UserError(MODULE, "The tolerance must be a finite number greater than zero.");
  std::exception_ptr first;
  std::string first_message;
  try {
    return build(poly, base_z, slope, options);
  } catch (const GeometryError& e) {
    if (std::string(e.what()).find(SLOPE_CHANGE) != std::string::npos) throw;
    // Holding the exception itself keeps its dynamic type, so a derived error is rethrown at the
    // end as that type.
    first = std::current_exception();
    first_message = e.what();
  }
  progress(index, "resolving");
  const double floor = nudge_floor(poly);
  for (std::size_t k = 0; k < NUDGE_STEPS.size(); ++k) {
    const std::optional<Polygon> q = nudged(poly, std::max(NUDGE_STEPS[k] * tolerance, floor), k);
    if (!q) continue;
    std::pair<Solid, RoofStats> built;
    try {
      built = build(*q, base_z, slope, options);
    } catch (const GeometryError&) {
      continue;
    }
    built.second.set_extra("complex_geometry", nlohmann::ordered_json{{"resolved", true},
                                                                      {"inward_nudge", NUDGE_STEPS[k] * tolerance},
                                                                      {"first_error", first_message}});
    progress(index, "resolved");
    return built;
  }
  std::rethrow_exception(first);
}

}  // namespace wexbay::roof_build
