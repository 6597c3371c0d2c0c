/*
 * Builds a roof solid for an outline by trying builders from the preferred one to the last resort.
 * A GeometryError from one builder hands the outline to the next, while a GeometryLibraryError is
 * rethrown at each step and ends the attempt. The result carries the crease count and note
 * gathered on the way, and for a variable height its shadow is then compared with the outline to
 * decide whether a bent-chord roof takes its place.
 */
#include "engine/roof_kernel/boundary_roof.hpp"

#include <utility>

#include "engine/base/errors.hpp"
#include "engine/base/general_format.hpp"
#include "engine/fixed_roofs/bent_chord.hpp"
#include "engine/fixed_roofs/native_roof.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_tidy.hpp"
#include "engine/geometry/roof_extrusion.hpp"
#include "engine/roof_kernel/fixed_boundary.hpp"
#include "engine/roof_kernel/projected_polygon.hpp"
#include "engine/skeleton_roofs/skeleton_roof.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

// The outline's rings as the extrusion takes them.
Ring2 plane_ring(const std::vector<Vec3>& points) {
  Ring2 ring;
  ring.reserve(points.size());
  for (const Vec3& p : points) ring.push_back({p[0], p[1]});
  return ring;
}

// The extruded mesh merged, without degenerate or repeated faces, raised onto BASE.
Mesh cleaned_extrusion(const Mesh& extruded) {
  // Merging comes first because joining close vertices can collapse a face, which the removal then
  // drops.
  Mesh mesh = without_degenerate_faces(merge_vertices(make_mesh(extruded.vertices, extruded.faces, true), MERGE_DIGITS));
  // The slab added in solved has its top at BASE, so the roof must be lifted there to meet it.
  for (Vec3& v : mesh.vertices) v[2] += BASE;
  return mesh;
}

}  // namespace

std::vector<Vec3> xyz(const Contour& ring) {
  std::vector<Vec3> points;
  points.reserve(ring.size());
  for (const Point2& p : ring) points.push_back({p[0], p[1], 0.0});
  return points;
}

std::string bent_chord_note(double spill) {
  return "bent chord roof: the skeleton ran " + general_format(spill, 3) + " (stroke widths squared) off the outline";
}

namespace boundary_roof_detail {

Builders Builders::standard() {
  Builders b;
  b.natural = [](const Polygon& poly, bool complete_faces) { return natural_skeleton(poly, complete_faces); };
  b.bent_chord = [](const Polygon& poly) { return bent_chord_roof(poly); };
  return b;
}

Solid alternate(const Polygon& outline, const Builders& builders) {
  try {
    return builders.natural(outline, false);
  } catch (const GeometryLibraryError&) {
    throw;
  } catch (const GeometryError&) {
  }
  try {
    // Unlike the natural roof above, this builder may also refuse with a UserError.
    return skeleton_roof(outline).first;
  } catch (const GeometryLibraryError&) {
    throw;
  } catch (const GeometryError&) {
  } catch (const UserError&) {
  }
  // Outside any try, so a refusal here reaches the caller.
  return builders.natural(outline, true);
}

BoundaryRoofResult solved(const Polygon& clean, std::optional<double> fixed_peak_height,
                          const std::vector<StrokeModel>& continuity_models, ContinuityReport* continuity_report,
                          const Builders& builders) {
  // Tolerance 0.0 drops only exact repeats: a square given with two doubled corners goes on as 5
  // points, the closing one included.
  const Polygon outline = clean.remove_repeated_points(0.0);
  // The continuity models and report are used on this branch alone, and its errors pass with no
  // other builder tried.
  if (fixed_peak_height) {
    return {solve_fixed_height_roof(outline, *fixed_peak_height, continuity_models, continuity_report), 0,
            std::nullopt};
  }
  try {
    return {builders.natural(outline, false), 0, std::nullopt};
  } catch (const GeometryLibraryError&) {
    throw;
  } catch (const GeometryError&) {
    // The extrusion is tried next; this text is not kept.
  }

  RoofExtrusion extruded;
  // Touching rings move apart as in every skeleton roof; the slab follows the moved outline.
  Polygon footprint = outline;
  try {
    std::vector<Ring2> rings{plane_ring(xyz(outline.exterior()))};
    for (const Contour& hole : outline.interiors()) rings.push_back(plane_ring(xyz(hole)));
    // The footprint is rebuilt only when rings moved, from the same rings the extrusion gets, so
    // that slab and roof keep one outline.
    if (separate_touching_rings(rings)) footprint = Polygon::from_rings(rings[0], {rings.begin() + 1, rings.end()});
    extruded = extrude_roof(rings[0], {rings.begin() + 1, rings.end()});
  } catch (const GeometryLibraryError&) {
    throw;
  } catch (const GeometryError& e) {
    return {alternate(outline, builders), 0, std::string(e.what())};
  } catch (const UserError& e) {
    return {alternate(outline, builders), 0, std::string(e.what())};
  } catch (const IndexError& e) {
    // As in the handlers above, the count is 0 because no mesh was made, and the error's text
    // becomes the note.
    return {alternate(outline, builders), 0, std::string(e.what())};
  }
  const auto creases = static_cast<std::int64_t>(extruded.crease_lines);
  const Mesh mesh = cleaned_extrusion(extruded.mesh);
  // Narrower than the extrusion's handlers: a UserError or IndexError from here on passes to the
  // caller.
  try {
    const Solid roof = solid_mesh(mesh).union_with(poly_solid(footprint, BASE - 0.05, BASE));
    return {roof, creases, std::nullopt};
  } catch (const GeometryLibraryError&) {
    throw;
  } catch (const GeometryError& e) {
    return {alternate(outline, builders), creases, std::string(e.what())};
  }
}

BoundaryRoofResult spill_checked(BoundaryRoofResult chain, const Polygon& clean, const Builders& builders) {
  // One-sided: parts of the outline that the shadow leaves uncovered add nothing.
  const double spill = projected_polygon(chain.roof).difference(clean).area();
  // A spill equal to the allowance passes. A square of side 25 allows 0.01 x 100 = 1.0, so a spill
  // of 1.0 stays; side 10 allows 0.4, so 0.5 calls for the bent-chord roof.
  if (spill <= SPILL * clean.length()) return chain;
  std::optional<Solid> bent = builders.bent_chord(clean);
  // With no bent-chord roof the spilling one stands, its own note unchanged.
  if (!bent) return chain;
  // The count still describes the chain's extrusion, not the new solid, and any earlier note is
  // replaced.
  return {std::move(*bent), chain.edge_count, bent_chord_note(spill)};
}

}  // namespace boundary_roof_detail

Solid alternate_natural_roof(const Polygon& outline) {
  return boundary_roof_detail::alternate(outline, boundary_roof_detail::Builders::standard());
}

BoundaryRoofResult solved_boundary_roof(const Polygon& clean, std::optional<double> fixed_peak_height,
                                        const std::vector<StrokeModel>& continuity_models,
                                        ContinuityReport* continuity_report) {
  return boundary_roof_detail::solved(clean, fixed_peak_height, continuity_models, continuity_report,
                                      boundary_roof_detail::Builders::standard());
}

BoundaryRoofResult boundary_roof(const Polygon& clean, std::optional<double> fixed_peak_height,
                                 const std::vector<StrokeModel>& continuity_models,
                                 ContinuityReport* continuity_report) {
  const auto builders = boundary_roof_detail::Builders::standard();
  BoundaryRoofResult chain =
      boundary_roof_detail::solved(clean, fixed_peak_height, continuity_models, continuity_report, builders);
  // The bent-chord builder takes no height, so a swap here would lose the requested peak.
  if (fixed_peak_height) return chain;
  return boundary_roof_detail::spill_checked(std::move(chain), clean, builders);
}

}  // namespace wexbay
