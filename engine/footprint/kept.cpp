/*
 * Builds the solids for raised regions that stay as they are, in two independent ways. The first
 * extrudes a feature's overlap with each source level into flat-topped prisms. The second projects
 * the source's upward sloped faces to plan, takes away the top footprint, filters the rest down to
 * flanks that climb to the kept region's top, and intersects the source with a column over them.
 * Both extrude from 10 steps below the floor.
 */
#include "engine/footprint/kept.hpp"

#include <algorithm>
#include <limits>

#include "engine/base/errors.hpp"
#include "engine/footprint/detail.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::footprint {
namespace {

// Upward but neither horizontal (extraction's bound) nor vertical.
constexpr double SLOPED_MIN_Z = 1e-09;
constexpr double SLOPED_MAX_Z = 0.999999;
constexpr double MIN_PROJECTED_AREA = 1e-15;

void check_regions(const HeightRegions& regions) {
  for (const HeightRegion& r : regions) detail::check_finite(r.height, "level height");
}

}  // namespace

Solid original_relief(const Polygon& feature, const HeightRegions& source_height_regions, double base_z,
                      double step, double tolerance) {
  detail::check_finite(base_z, "floor height");
  detail::check_finite(step, "height step");
  detail::check_finite(tolerance, "tolerance");
  check_regions(source_height_regions);
  const double bottom = base_z - 10.0 * step;
  const double least = tolerance * tolerance;
  std::vector<Solid> prisms;
  for (const HeightRegion& level : source_height_regions) {
    for (const Polygon& part : polygon_parts(feature.intersection(level.region))) {
      // A region that shares just an edge or a sliver with the feature gives no prism. With base_z
      // = 2, a level of height 1 gives a prism up to z = 3.
      if (part.area() > least) prisms.push_back(poly_solid(part, bottom, base_z + level.height));
    }
  }
  return Solid::batch_union(prisms);
}

std::optional<std::pair<Solid, Polygon>> kept_shape(const Mesh& source, const FeatureExtraction& x,
                                                    const Polygon& kept, const std::vector<Polygon>& roofed_parts,
                                                    double tolerance) {
  detail::check_mesh(source);
  detail::check_finite(tolerance, "tolerance");
  detail::check_finite(x.base_z, "floor height");
  check_regions(x.source_height_regions);
  // reaches_top falls back on the highest entry of `heights`, so the list must not be empty.
  if (x.heights.empty()) throw GeometryError(detail::MODULE, "The extraction has no raised level.");
  if (kept.is_empty()) return std::nullopt;

  // Sloped faces above the floor band: their plan triangles and highest corners.
  const std::vector<Vec3> normals = face_normals(source);
  const double band = x.base_z + 2.0 * tolerance;
  std::vector<Polygon> projections;
  std::vector<double> peaks;
  bool any_sloped = false;
  for (std::size_t f = 0; f < source.faces.size(); ++f) {
    const double nz = normals[f][2];
    if (!(nz > SLOPED_MIN_Z && nz < SLOPED_MAX_Z)) continue;
    const Face& face = source.faces[f];
    // The centroid decides, so a side triangle that starts on the floor still counts: corners at z
    // = 2, 2 and 3 average 2.33.
    if (!(detail::centroid_z(source, face) > band)) continue;
    any_sloped = true;
    Contour ring(3);
    double peak = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
      const Vec3& v = source.vertices[static_cast<std::size_t>(face[k])];
      ring[k] = {v[0], v[1]};
      peak = std::max(peak, v[2]);
    }
    Polygon projection = Polygon::from_rings(ring);
    // Too small a plan drops the face here, though it has already set any_sloped. `projections`
    // and `peaks` must grow together because the tree's indices are used on `peaks`.
    if (!(projection.area() > MIN_PROJECTED_AREA)) continue;
    projections.push_back(std::move(projection));
    peaks.push_back(peak);
  }
  if (!any_sloped) return std::nullopt;

  const Polygon shadow = Polygon::unary_union(projections).difference(x.top_footprint);
  const Polygon roofed = roofed_parts.empty() ? Polygon() : Polygon::unary_union(roofed_parts);
  const std::vector<Polygon> kept_parts = polygon_parts(kept);
  // This moves the projections away, so `shadow` has to be computed first.
  const StrTree sloped(std::move(projections));

  BufferOptions round;
  // Compares the highest corner of the sloped faces meeting the piece with the lowest level that
  // meets the kept parts it touches. With the floor at 2 and a level of 1, a peak of 2.5 is too
  // low, while 3 less 10 tolerances is enough.
  const auto reaches_top = [&](const Polygon& piece) {
    double top = std::numeric_limits<double>::infinity();
    bool found = false;
    std::vector<const Polygon*> touched;
    for (const Polygon& part : kept_parts) {
      if (piece.distance(part) <= tolerance) touched.push_back(&part);
    }
    for (const HeightRegion& level : x.source_height_regions) {
      const bool meets = std::any_of(touched.begin(), touched.end(),
                                     [&level](const Polygon* part) { return level.region.intersects(*part); });
      if (meets && level.height < top) {
        top = level.height;
        found = true;
      }
    }
    if (!found) top = *std::max_element(x.heights.begin(), x.heights.end());
    double peak = x.base_z;
    bool any = false;
    for (std::size_t i : sloped.query(piece, TreePredicate::Intersects)) {
      peak = any ? std::max(peak, peaks[i]) : peaks[i];
      any = true;
    }
    return peak >= x.base_z + top - 10.0 * tolerance;
  };

  std::vector<Polygon> flanks;
  for (const Polygon& piece : polygon_parts(shadow)) {
    // Shrinking by 10 tolerances from each side removes pieces up to 20 tolerances wide.
    if (piece.buffer(-10.0 * tolerance, round).is_empty()) continue;
    if (!(piece.distance(kept) <= tolerance)) continue;
    if (!roofed.is_empty() && !(piece.distance(roofed) > tolerance)) continue;
    if (!reaches_top(piece)) continue;
    flanks.push_back(piece);
  }
  if (flanks.empty()) return std::nullopt;

  std::vector<Polygon> column_parts = flanks;
  for (const Polygon& part : kept_parts) {
    if (std::any_of(flanks.begin(), flanks.end(),
                    [&](const Polygon& flank) { return part.distance(flank) <= tolerance; }))
      column_parts.push_back(part);
  }
  // One unit above the highest point, so the column's lid does not trim the source.
  const double top = detail::used_bounds(source)[1][2] + 1.0;
  const double bottom = x.base_z - 10.0 * x.step;
  std::vector<Solid> prisms;
  for (const Polygon& part : polygon_parts(Polygon::unary_union(column_parts))) {
    prisms.push_back(poly_solid(part, bottom, top));
  }
  const Solid column = Solid::batch_union(prisms);
  // The source is made a solid only here, so one that cannot be raises no error when an earlier
  // return applies. The outline covers the flanks alone, not the kept parts in the column.
  return std::make_pair(solid_mesh(source).intersection(column), Polygon::unary_union(flanks));
}

}  // namespace wexbay::footprint
