#include "engine/roof_build/chamfer_down.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/roof_kernel/boundary_roof.hpp"
#include "engine/roof_kernel/roof_pipeline.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::roof_build {
namespace {

constexpr const char* MODULE = "roof_build";

void check_input(const Tops& tops, double base_z, double slope, double step, double tolerance) {
  // The flare width divides by tan(slope) and the unit frame by the flare width.
  if (!(slope > 0.0 && slope < 90.0)) throw UserError(MODULE, SLOPE_OUT_OF_RANGE);
  for (const auto& [top, height] : tops)
    if (!std::isfinite(height) || height <= 0.0)
      throw UserError(MODULE, "Every top of a downward chamfer must stand a finite height above the floor.");
  if (!std::isfinite(base_z) || !std::isfinite(step) || !std::isfinite(tolerance))
    throw UserError(MODULE, "The floor height, step and tolerance must be finite numbers.");
}

// tan(slope): exactly 1 at 45 degrees, where the radian form is an ulp short and every flare
// width would carry that ulp.
double slope_factor(double slope) { return slope == 45.0 ? 1.0 : std::tan(slope * PI / 180.0); }

// The foot from the rings of a section: each ring toggles the area it encloses, so rings inside
// rings become holes.
Polygon foot_of(const Region& section) {
  Polygon foot;
  for (const Contour& ring : section.contours()) {
    if (ring.size() < 3) continue;
    foot = foot.symmetric_difference(Polygon::from_rings(ring).buffer(0.0));
  }
  return foot;
}

}  // namespace

nlohmann::ordered_json ChamferDownRecord::to_json() const {
  nlohmann::ordered_json j;
  j["component"] = component;
  j["method"] = method;
  j["flare_width"] = flare_width;
  j["clipped_at_base_edge"] = clipped_at_base_edge;
  j["variable_profile"] = nlohmann::ordered_json{{"slope_degrees", slope_degrees}};
  j["tops"] = tops;
  return j;
}

Solid default_region_roof(const Polygon& region) { return boundary_roof(region).roof; }

ChamferDown chamfer_down(std::int64_t index, const Tops& tops, double base_z, double slope, double step,
                         const Polygon& backing, double tolerance, const RegionRoof& region_roof) {
  check_input(tops, base_z, slope, step, tolerance);
  const double k = slope_factor(slope);
  const double smallest = tolerance * tolerance;
  const Polygon backing_grown = backing.buffer(tolerance);
  BufferOptions mitred;
  mitred.join_style = JoinStyle::Mitre;

  ChamferDown out;
  out.record.component = index;
  out.record.slope_degrees = slope;
  std::vector<Solid> parts;
  std::vector<double> flares;
  for (const auto& [top, height] : tops) {
    out.record.tops.push_back(height);
    const double d = height / k;
    for (const Polygon& q : polygon_parts(top)) {
      if (q.area() <= smallest) continue;
      const Point2 c = q.centroid();
      const Polygon unit = q.translate(-c[0], -c[1]).scale(1.0 / d, 1.0 / d).orient();
      const Polygon shell = unit.envelope().buffer(3.0, mitred);
      std::vector<Polygon> regions{Polygon::from_rings(shell.exterior(), {unit.exterior()}).orient()};
      for (const Contour& hole : unit.interiors()) regions.push_back(Polygon::from_rings(hole).orient());

      std::vector<Solid> cut;
      for (const Polygon& region : regions)
        cut.push_back(region_roof(region)
                          .translate({0.0, 0.0, -BASE})
                          .scale({d, d, height})
                          .mirror({0.0, 0.0, 1.0})
                          .translate({c[0], c[1], base_z + height}));

      if (!q.buffer(0.999 * d).within(backing_grown)) out.record.clipped_at_base_edge = true;
      std::vector<Solid> columns;
      for (const Polygon& r : polygon_parts(q.buffer(1.5 * d).intersection(backing)))
        if (r.area() > smallest) columns.push_back(poly_solid(r, base_z - 10.0 * step, base_z + height));
      parts.push_back(Solid::batch_union(columns).difference(Solid::batch_union(cut)));
      flares.push_back(d);
    }
  }
  if (parts.empty()) return out;
  // Simplified here, within the assembly's own tolerance, so that the union with the base and
  // the assembly's simplification work on the few faces the flat walls need rather than on the
  // many the cut leaves.
  out.solid = Solid::batch_union(parts).set_tolerance(std::min(0.01 * tolerance, 1e-07));
  out.record.flare_width = *std::max_element(flares.begin(), flares.end());
  out.foot = foot_of(out.solid.slice(base_z + tolerance));
  return out;
}

}  // namespace wexbay::roof_build
