/*
 * Prepares stroke models for the fixed-height solver and carries models, junction sites and solids
 * from canonical width units into world millimetres. The same CoordinateFrame must be used for the
 * reference and for the roof, or the two no longer line up. float32_fallback relies on the
 * reference that record_fixed_height_reference stores, so it has to run after it; without one it
 * returns the roof untested.
 */
#include "engine/roof_kernel/fixed_reference.hpp"

#include <algorithm>
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/continuity/junction_continuity.hpp"
#include "engine/continuity/model_geometry.hpp"
#include "engine/continuity/path_models.hpp"
#include "engine/fixed_roofs/fixed_skeleton.hpp"
#include "engine/roof_kernel/float32_survival.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {

double graph_precision(const Polygon& world_poly, double unit) {
  double resolution = 0.0;
  // Float32 spacing grows with magnitude, so the bound farthest from zero decides; abs keeps a
  // negative spacing from being lost in the max. A bound of 1000 has a spacing of 2^-14, which at
  // a unit of 2 gives 4 * 2^-14 / 2 = 2^-13, about 0.00012.
  for (double b : world_poly.bounds()) resolution = std::max(resolution, std::abs(float32_spacing(b)));
  return std::max(1e-05, 4.0 * resolution / unit);
}

std::vector<StrokeModel> continuity_models(const Polygon& world_poly, const Polygon& canonical,
                                           const std::vector<PrimitiveRecord>& records, const DiscoveryData& data,
                                           double unit) {
  std::vector<StrokeModel> models = path_models(canonical, records, data);
  const double grid = graph_precision(world_poly, unit);
  for (StrokeModel& m : models) m.graph_precision = grid;
  return models;
}

std::vector<StrokeModel> world_models(const std::vector<StrokeModel>& models, const CoordinateFrame& frame) {
  const double a = frame.rotation_degrees * PI / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  std::vector<StrokeModel> out;
  out.reserve(models.size());
  for (const StrokeModel& m : models) {
    StrokeModel w = m;
    // This grid is measured in width units for the canonical solver, so the world copy goes
    // without it.
    w.graph_precision.reset();
    w.profile_geometry_cache.reset();
    w.half_width *= frame.unit;
    w.fit_error *= frame.unit;
    if (w.type == "circle") {
      w.center = frame.world(m.center);
      w.radius *= frame.unit;
      // Absent spans and an empty list are different states, and both are kept as they are.
      if (w.spans && !w.spans->empty()) {
        for (AngleSpan& span : *w.spans) span = {span[0] + a, span[1] + a};
      }
      if (w.reference_points) {
        for (Point2& q : *w.reference_points) q = frame.world(q);
        if (w.reference_angles) {
          for (double& t : *w.reference_angles) t += a;
        }
      }
    } else {
      w.start = frame.world(m.start);
      w.end = frame.world(m.end);
      // A direction is turned but neither scaled nor moved, so its length stays the same: at 90
      // degrees {1, 0} becomes {0, 1}.
      w.direction = {c * m.direction[0] - s * m.direction[1], s * m.direction[0] + c * m.direction[1]};
    }
    out.push_back(std::move(w));
  }
  return out;
}

void record_fixed_height_reference(RoofStats& stats, ContinuityReport report, const std::vector<StrokeModel>& models,
                                   const CoordinateFrame& frame, double base_z, double fixed_peak_height) {
  stats.method = RoofMethod::FixedHeightBoundaryRoof;
  stats.fixed_peak_height = fixed_peak_height;
  // The sites must be taken out before the report is moved into the stats, which also keeps them
  // out of the stored report.
  std::vector<JunctionSite> sites = report.take_sites();
  stats.junction_continuity = std::move(report);
  ContinuityReference ref;
  ref.models = world_models(models, frame);
  for (JunctionSite site : sites) {
    // The sign is tested first, because a negative index cast to size_t would become a huge
    // number. When this throws, the method, height and report are already stored, but
    // continuity_reference is not yet assigned.
    if (site.model < 0 || static_cast<std::size_t>(site.model) >= ref.models.size()) {
      throw IndexError("roof_kernel", "Junction site names model " + std::to_string(site.model) + " of " +
                                          std::to_string(ref.models.size()));
    }
    site.point = frame.world(site.point);
    site.span *= frame.unit;
    site.reference_tolerance *= frame.unit;
    // Measured on the world model, so the site's point has to be mapped first. The parameter that
    // came with the site is overwritten.
    site.parameter = project(ref.models[site.model], site.point).t;
    ref.sites.push_back(std::move(site));
  }
  ref.peak_z = base_z + fixed_peak_height;
  stats.continuity_reference = std::move(ref);
}

Solid to_world(const Solid& canonical_solid, const CoordinateFrame& frame, double base_z) {
  // BASE goes to z = 0 before scaling, so the base plane lands exactly on base_z whatever the
  // unit. With unit 2, a foot 0.05 below BASE ends 0.1 below base_z.
  Solid s = canonical_solid.translate({0.0, 0.0, -BASE});
  // A turn by a whole number of turns maps every point onto itself (its matrix is exactly the
  // identity): left out, with the new surface and check it would cost.
  if (std::fmod(frame.rotation_degrees, 360.0) != 0.0) s = s.rotate({0.0, 0.0, frame.rotation_degrees});
  // Scale and move as one map: each coordinate is the scaled one plus the offset, rounded as the
  // two maps round it one after the other, and the surface is judged once.
  const double u = frame.unit;
  return s.transform({u, 0.0, 0.0, frame.origin[0], 0.0, u, 0.0, frame.origin[1], 0.0, 0.0, u, base_z});
}

Solid float32_fallback(const Solid& roof, const Polygon& clean, const CoordinateFrame& frame, double base_z,
                       double fixed_peak_height, bool preserve_source_boundary, RoofStats& stats) {
  if (!stats.continuity_reference || roof_survives_float32(roof, base_z)) return roof;
  // The skeleton works in width units, so the height in millimetres is divided by the unit: 0.6 mm
  // at unit 2 is 0.3.
  const Solid plain = fixed_skeleton(clean, fixed_peak_height / frame.unit)
                          .set_tolerance(preserve_source_boundary ? 1e-07 : 0.002);
  const Solid previous = to_world(plain, frame, base_z);
  // The plain roof can fail the same test; the given roof then stays and the stats are not
  // touched.
  if (!roof_survives_float32(previous, base_z)) return roof;
  const ContinuityReference& ref = *stats.continuity_reference;
  const ContinuityCheck check = check_mesh(previous.to_mesh(), ref.models, ref.sites, ref.peak_z, 1e-05);
  // Starts from an empty report so that no entry about the replaced roof survives.
  ContinuityReport replaced;
  replaced.merge(check);
  replaced.set("correction_deferred", std::string(FLOAT32_CORRECTION_DEFERRED));
  stats.junction_continuity = std::move(replaced);
  return previous;
}

}  // namespace wexbay
