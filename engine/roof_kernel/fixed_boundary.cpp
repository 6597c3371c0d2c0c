/*
 * Builds a fixed-height roof with up to three calls of the builder passed in: with all models,
 * curve-only, and with no models. The variable `reason` steers the flow: while it is unset the
 * constrained roof is returned, and once a failed second call or too much flat area sets it, the
 * plain roof takes over and the report is rewritten. The last overload plugs in fixed_skeleton.
 */
#include "engine/roof_kernel/fixed_boundary.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/continuity/junction_continuity.hpp"
#include "engine/fixed_roofs/fixed_skeleton.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {

bool excessive_flat_area(const Mesh& mesh) {
  const std::vector<Vec3> normals = face_normals(mesh);
  const std::vector<double> areas = face_areas(mesh);
  double top = 0.0, flat = 0.0;
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const Face& f = mesh.faces[i];
    const double cz = (mesh.vertices[f[0]][2] + mesh.vertices[f[1]][2] + mesh.vertices[f[2]][2]) / 3.0;
    // The test is written as a negation so that a face whose centroid or normal is NaN is skipped
    // too.
    if (!(cz > BASE + 1e-06 && normals[i][2] > 1e-05)) continue;
    top += areas[i];
    if (normals[i][2] > 0.99999999) flat += areas[i];
  }
  return flat > 0.0001 * std::max(top, 1e-12);
}

Solid solve_fixed_height_roof(const Polygon& outline, double height, const std::vector<StrokeModel>& models,
                                 ContinuityReport* report, const FixedRoofBuilder& build) {
  std::optional<std::string> reason;
  std::optional<Solid> result;
  try {
    result = build(outline, height, models, report, false);
  } catch (const GeometryError& a) {
    const bool curved = std::any_of(models.begin(), models.end(), [](const StrokeModel& m) { return m.type == "circle"; });
    // Without a circle a curve-only attempt has no model to work with, so the first error goes on
    // unchanged.
    if (!curved) throw;
    const std::string a_text = a.what();
    try {
      result = build(outline, height, models, report, true);
      if (report) report->set("deferred_straight_constraints", a_text);
    } catch (const GeometryError& b) {
      reason = b.what();
    }
  }
  // Judges the roof of whichever attempt succeeded, the curve-only one included.
  if (result && !models.empty() && excessive_flat_area(result->to_mesh())) reason = EXCESSIVE_FLAT_AREA;
  if (!reason) return *result;

  // The sites are copied out first because the clear below empties the report, and the check needs
  // them.
  std::vector<JunctionSite> sites = report ? report->sites() : std::vector<JunctionSite>{};
  // Built before the report is touched: if this call throws, the report still holds what the
  // rejected attempt wrote.
  Solid plain = build(outline, height, {}, nullptr, false);
  if (report) {
    const ContinuityCheck check = check_mesh(plain.to_mesh(), models, sites, BASE + height);
    report->clear();
    report->merge(check);
    report->set("correction_deferred", *reason);
    report->set_sites(std::move(sites));
  }
  return plain;
}

Solid solve_fixed_height_roof(const Polygon& outline, double height, const std::vector<StrokeModel>& models,
                                 ContinuityReport* report) {
  return solve_fixed_height_roof(outline, height, models, report,
                                    [](const Polygon& p, double h, const std::vector<StrokeModel>& m,
                                       ContinuityReport* r, bool curve_only) { return fixed_skeleton(p, h, m, r, curve_only); });
}

}  // namespace wexbay
