/*
 * Measures features standing on a cylinder or cone face and sorts their heights into levels.
 * Positions are judged in the unrolled coordinates of the surface, where the third number is the
 * height over the face. The ceiling and the triangle pick both start from the checked corners of
 * the face's triangles, and bad indices or non-finite corners there raise an error instead of
 * reaching the geometry. Building a solid works the other way round: a geometry failure comes back
 * as a status.
 */
#include "work/curved/levels.hpp"

#include <algorithm>
#include <cmath>

namespace wexbay::curved {

namespace {

// The distinct vertices used by `faces`, in ascending index order.
Points face_corners(const Mesh& mesh, const std::vector<std::int64_t>& faces) {
  const auto face_count = static_cast<std::int64_t>(mesh.faces.size());
  const auto vertex_count = static_cast<std::int64_t>(mesh.vertices.size());
  std::vector<std::int64_t> used;
  used.reserve(faces.size() * 3);
  for (std::int64_t f : faces) {
    // Checked while still signed, since a negative index cast to size_t would turn into a huge
    // one.
    if (f < 0 || f >= face_count) throw IndexError("curved", "A face index lies outside the mesh.");
    for (std::int64_t v : mesh.faces[static_cast<std::size_t>(f)]) {
      if (v < 0 || v >= vertex_count) throw IndexError("curved", "A mesh face names a vertex the mesh does not have.");
      used.push_back(v);
    }
  }
  std::sort(used.begin(), used.end());
  // Removes neighbouring repeats only, so it relies on the sort above. A corner shared by several
  // triangles then counts once, which keeps dense spots from weighing on the median in _ceiling.
  used.erase(std::unique(used.begin(), used.end()), used.end());
  Points out;
  out.reserve(used.size());
  for (std::int64_t v : used) {
    const Vec3& p = mesh.vertices[static_cast<std::size_t>(v)];
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      throw GeometryError("curved", "Mesh vertices must be finite numbers.");
    out.push_back(p);
  }
  return out;
}

// Expects at least one value, since n / 2 - 1 would wrap for an empty list; the caller rejects
// that case first. An even count averages the middle two: 1, 2, 3, 10 gives 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Position along the axis in the unrolled plane: the distance from the apex on a cone.
double axial(const Surface& surf, const Vec3& flat) {
  return surf.kind() == Cone::KIND ? std::hypot(flat[0], flat[1]) : flat[1];
}

}  // namespace

// On a cylinder with positive side the result is half the radius but at most 50: radius 20 gives
// 10, radius 200 gives 50. Otherwise it is 0.45 of the radius with no such cap, so 20 gives 9.
double _ceiling(const Surface& surf, const Mesh& mesh, const std::vector<std::int64_t>& faces) {
  if (const auto* cylinder = dynamic_cast<const Cylinder*>(&surf))
    return surf.side > 0 ? std::min(0.5 * cylinder->radius, 50.0) : 0.45 * cylinder->radius;
  // The reference cast throws std::bad_cast for a surface that is neither a cylinder nor a cone.
  const auto& cone = dynamic_cast<const Cone&>(surf);
  const Points corners = face_corners(mesh, faces);
  if (corners.empty()) throw GeometryError("curved", "A cone face needs at least one triangle.");
  std::vector<double> rho;
  rho.reserve(corners.size());
  for (const Vec3& f : cone.to_flat(corners)) rho.push_back(std::hypot(f[0], f[1]));
  return std::min(0.5 * median(std::move(rho)) * cone.s, 50.0);
}

// Returns indices of mesh triangles, in ascending order, judged by their centroids. The whole mesh
// is searched, and the face serves just to set the range along the axis; the position around the
// axis is not tested.
std::vector<std::int64_t> _feature_points(const Surface& surf, const Mesh& mesh,
                                          const std::vector<std::int64_t>& faces, double lift, double ceiling) {
  if (!std::isfinite(lift) || !std::isfinite(ceiling))
    throw GeometryError("curved", "The lift and the ceiling must be finite heights.");
  const Points corners = face_corners(mesh, faces);
  if (corners.empty()) throw GeometryError("curved", "A face needs at least one triangle.");
  double lo = INFINITY;
  double hi = -INFINITY;
  for (const Vec3& f : surf.to_flat(corners)) {
    lo = std::min(lo, axial(surf, f));
    hi = std::max(hi, axial(surf, f));
  }
  const auto vertex_count = static_cast<std::int64_t>(mesh.vertices.size());
  Points centres;
  centres.reserve(mesh.faces.size());
  for (const Face& face : mesh.faces) {
    Vec3 c{0.0, 0.0, 0.0};
    for (std::int64_t v : face) {
      if (v < 0 || v >= vertex_count) throw IndexError("curved", "A mesh face names a vertex the mesh does not have.");
      const Vec3& p = mesh.vertices[static_cast<std::size_t>(v)];
      for (int k = 0; k < 3; ++k) c[k] += p[k];
    }
    for (int k = 0; k < 3; ++k) c[k] /= 3.0;
    centres.push_back(c);
  }
  const Flat flat = surf.to_flat(centres);
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const double h = flat[i][2];
    const double z = axial(surf, flat[i]);
    // All four bounds are strict, so a centroid exactly at the lift, the ceiling or either end of
    // the face is left out.
    if (h > lift && h < ceiling && z > lo && z < hi) out.push_back(static_cast<std::int64_t>(i));
  }
  return out;
}

// Splits the sorted heights where a gap exceeds a quarter of the tolerance. With tolerance 0.1,
// heights 1.0, 1.01, 1.02 and 2.0 give one level from 1.0 to 1.02, and the lone 2.0 is dropped. An
// empty list gives no levels.
HeightLevels levels(const std::vector<double>& h, double tolerance) {
  if (!std::isfinite(tolerance) || tolerance <= 0.0)
    throw GeometryError("curved", "A height tolerance must be a positive number.");
  std::vector<double> sorted(h);
  for (double v : sorted)
    if (!std::isfinite(v)) throw GeometryError("curved", "Feature heights must be finite numbers.");
  std::sort(sorted.begin(), sorted.end());
  HeightLevels out;
  std::size_t start = 0;
  // Runs one step past the last height so that the final group is closed as well.
  for (std::size_t i = 1; i <= sorted.size(); ++i) {
    if (i < sorted.size() && !(sorted[i] - sorted[i - 1] > tolerance / 4)) continue;
    const double first = sorted[start];
    const double last = sorted[i - 1];
    // Small gaps can chain into a wide group: 1.00 to 1.12 in steps of 0.02 never splits at
    // tolerance 0.1, but its span of 0.12 drops it whole.
    if (i - start >= 2 && last - first <= tolerance && first > 0.0) out.push_back({first, last, last});
    start = i;
  }
  return out;
}

// When construction throws one of the two errors caught here, the solid stays default-constructed,
// so callers must look at the status before using it.
Solid64 solid64(const std::vector<Vec3>& vertices, const std::vector<Face>& faces) {
  Solid64 out;
  try {
    out.solid = Solid::from_mesh(Mesh{vertices, faces});
    out.status = out.solid.status();
  } catch (const SolidStatusError& e) {
    out.status = e.status();
  } catch (const GeometryError&) {
    out.status = SolidStatus::InvalidConstruction;
  }
  return out;
}

}  // namespace wexbay::curved
