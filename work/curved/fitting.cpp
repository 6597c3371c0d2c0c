/*
 * Finds the cylinder or cone that a smooth patch of mesh around a picked point follows.
 * find_surface drives the chain: the nearest face is grown into a region across shallow edges, a
 * flat region is refused with a Problem, and fit_surface reads the axis from the spread of the
 * face normals before solving for the rest. A surface stated in the request replaces the fit if it
 * matches the corners closely enough. The side, a sign for whether the faces look away from the
 * axis, is settled before the final error is measured. Sums over faces are weighted by area, so
 * fine triangulation doesn't skew them.
 */
#include "work/curved/fitting.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_query.hpp"
#include "work/curved/lstsq.hpp"

namespace wexbay::curved {

namespace {

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool finite(const Vec3& a) { return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]); }

// Normals, areas and centroids of the region's faces, in region order.
struct RegionFaces {
  std::vector<Vec3> normals;
  std::vector<double> areas;
  std::vector<Vec3> centroids;
};

RegionFaces region_faces(const Mesh& mesh, const Region& faces) {
  region_corners(mesh, faces);  // checks the indices and the corners
  const Mesh sub = submesh(mesh, faces);
  RegionFaces r{face_normals(sub), face_areas(sub), {}};
  r.centroids.reserve(sub.faces.size());
  for (const Face& f : sub.faces) {
    const Vec3& a = sub.vertices[f[0]];
    const Vec3& b = sub.vertices[f[1]];
    const Vec3& c = sub.vertices[f[2]];
    r.centroids.push_back({(a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0, (a[2] + b[2] + c[2]) / 3.0});
  }
  return r;
}

// The key is looked up only after contains succeeds, because reading a missing key from a const
// JSON object is undefined. A missing key raises MissingKeyError, a wrong shape or a non-finite
// number GeometryError.
Vec3 read_vector(const SurfaceRequest& request, const char* key) {
  if (!request.contains(key)) throw MissingKeyError("curved", std::string("The surface request has no \"") + key + "\".");
  const auto& v = request[key];
  if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number())
    throw GeometryError("curved", std::string("The surface request's \"") + key + "\" is not three numbers.");
  const Vec3 out{v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
  if (!finite(out))
    throw GeometryError("curved", std::string("The surface request's \"") + key + "\" is not finite.");
  return out;
}

double read_number(const SurfaceRequest& request, const char* key) {
  if (!request.contains(key)) throw MissingKeyError("curved", std::string("The surface request has no \"") + key + "\".");
  if (!request[key].is_number())
    throw GeometryError("curved", std::string("The surface request's \"") + key + "\" is not a number.");
  return request[key].get<double>();
}

// Builds a new surface with the same geometry and seam, leaving the given one untouched. The
// reference cast throws std::bad_cast for anything that is neither a cylinder nor a cone.
SurfacePtr with_side(const Surface& s, int side) {
  if (const auto* c = dynamic_cast<const Cylinder*>(&s))
    return std::make_shared<Cylinder>(c->origin, c->axis, c->radius, side, c->seam);
  const auto& k = dynamic_cast<const Cone&>(s);
  return std::make_shared<Cone>(k.origin, k.axis, k.half_angle, side, k.seam);
}

// The farthest any corner lies off the surface.
double off(const Surface& s, const Points& corners) {
  double worst = 0.0;
  for (const Vec3& row : s.to_flat(corners)) {
    const double h = std::fabs(row[2]);
    // NaN is returned at once because std::max would drop it. In find_surface the comparison with
    // NaN is then false, so the fitted surface is kept.
    if (std::isnan(h)) return h;
    worst = std::max(worst, h);
  }
  return worst;
}

}  // namespace

std::int64_t picked_triangle(const Mesh& mesh, const Vec3& point) {
  return MeshQuery(mesh).closest_point(point).face;
}

// Breadth-first search over edges that bend by less than the crease angle. Only neighbours are
// compared, so the total turn is unlimited: a tube of 24 equal facets bends 15 degrees at each
// edge and is taken whole at a crease of 20.
Region smooth_region(const Mesh& mesh, std::int64_t start, double crease_degrees) {
  const auto m = static_cast<std::int64_t>(mesh.faces.size());
  if (start < 0 || start >= m)
    throw IndexError("curved", "Face " + std::to_string(start) + " is out of range for " + std::to_string(m) + " faces.");
  if (std::isnan(crease_degrees)) throw GeometryError("curved", "The crease angle of a smooth region is not a number.");
  const double limit = crease_degrees * PI / 180.0;
  const std::vector<Vec3> normals = face_normals(mesh);
  const FaceAdjacency adjacency = face_adjacency(mesh.faces);
  // Kept pairs as an adjacency list in compressed rows.
  std::vector<std::int64_t> first(static_cast<std::size_t>(m) + 1, 0);
  std::vector<char> kept(adjacency.pairs.size(), 0);
  for (std::size_t i = 0; i < adjacency.pairs.size(); ++i) {
    const auto [a, b] = adjacency.pairs[i];
    // Rounding can push the dot product of two unit normals just past 1, where acos would return
    // NaN.
    const double angle = std::acos(std::clamp(dot(normals[a], normals[b]), -1.0, 1.0));
    if (!(angle < limit)) continue;
    kept[i] = 1;
    // Counts go one slot late so that the running sum turns them into row starts. Three faces with
    // pairs (0, 1) and (1, 2) count as 0, 1, 2, 1 and sum to 0, 1, 3, 4, so face 1 owns entries 1
    // and 2.
    ++first[a + 1];
    ++first[b + 1];
  }
  for (std::int64_t f = 0; f < m; ++f) first[f + 1] += first[f];
  // Write positions for each row, kept apart from first because the search below still needs the
  // row starts.
  std::vector<std::int64_t> next(first.begin(), first.end() - 1);
  std::vector<std::int64_t> neighbours(static_cast<std::size_t>(first[m]));
  for (std::size_t i = 0; i < adjacency.pairs.size(); ++i) {
    if (!kept[i]) continue;
    const auto [a, b] = adjacency.pairs[i];
    neighbours[next[a]++] = b;
    neighbours[next[b]++] = a;
  }
  std::vector<char> seen(static_cast<std::size_t>(m), 0);
  Region region{start};
  seen[start] = 1;
  // The region is its own queue. It grows inside the loop, so it is walked by index; push_back
  // could invalidate an iterator.
  for (std::size_t i = 0; i < region.size(); ++i) {
    const std::int64_t f = region[i];
    for (std::int64_t j = first[f]; j < first[f + 1]; ++j) {
      const std::int64_t g = neighbours[j];
      if (!seen[g]) {
        // Marked when queued, not when visited, so a face reached from two neighbours enters once.
        seen[g] = 1;
        region.push_back(g);
      }
    }
  }
  std::sort(region.begin(), region.end());
  return region;
}

bool is_curved(const Mesh& mesh, const Region& faces) {
  const RegionFaces r = region_faces(mesh, faces);
  Vec3 sum{0, 0, 0};
  for (std::size_t i = 0; i < r.normals.size(); ++i)
    for (int k = 0; k < 3; ++k) sum[k] += r.areas[i] * r.normals[i][k];
  const double length = std::sqrt(dot(sum, sum));
  if (length == 0.0) return true;  // the normals cancel out, as on a whole tube
  const Vec3 mean{sum[0] / length, sum[1] / length, sum[2] / length};
  double widest = 0.0;
  // The angle is taken from the area-weighted mean normal, so two equal faces bent by 3 degrees
  // lie 1.5 from it and count as curved, while a bend of 1.5 degrees gives 0.75 and counts as
  // flat.
  for (const Vec3& n : r.normals)
    widest = std::max(widest, std::acos(std::clamp(dot(n, mean), -1.0, 1.0)) * 180.0 / PI);
  return widest > 1.0;
}

// Rests on the fact that the normals of a cylinder or cone all make the same angle with its axis.
// Their spread is therefore least along the axis, and their mean component along it tells the two
// shapes apart. Throws Problem when the normals spread in fewer than two directions.
SurfacePtr fit_surface(const Mesh& mesh, const Region& faces) {
  const RegionFaces r = region_faces(mesh, faces);
  const std::size_t m = r.normals.size();
  double total = 0.0;
  Vec3 mean{0, 0, 0};
  for (std::size_t i = 0; i < m; ++i) {
    total += r.areas[i];
    for (int k = 0; k < 3; ++k) mean[k] += r.areas[i] * r.normals[i][k];
  }
  // A region without area has no normals to fit; it is as good as flat.
  if (!(total > 0.0)) throw Problem(FLAT_FACE_TEXT);
  // The mean is not scaled back to unit length: the scatter must be taken about the true mean, or
  // a cone's constant component along the axis would count as spread.
  for (double& v : mean) v /= total;

  Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
  for (std::size_t i = 0; i < m; ++i) {
    const Eigen::Vector3d d(r.normals[i][0] - mean[0], r.normals[i][1] - mean[1], r.normals[i][2] - mean[2]);
    scatter += r.areas[i] * (d * d.transpose());
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(scatter);  // ascending eigenvalues
  // Divided by the total area, the middle eigenvalue is a variance of the normals, so the limit
  // corresponds to a deviation of 0.01, about 0.6 degrees. The smallest eigenvalue is near zero on
  // a good cylinder too and says nothing about flatness.
  if (eigen.info() != Eigen::Success || eigen.eigenvalues()(1) < 0.0001 * total) throw Problem(FLAT_FACE_TEXT);
  Vec3 axis{eigen.eigenvectors()(0, 0), eigen.eigenvectors()(1, 0), eigen.eigenvectors()(2, 0)};
  double along = 0.0;
  for (std::size_t i = 0; i < m; ++i) along += r.areas[i] * dot(r.normals[i], axis);
  along /= total;
  // An eigenvector's sign is arbitrary, so the axis is turned until the normals lean against it or
  // stand square to it.
  if (along > 0) {
    axis = {-axis[0], -axis[1], -axis[2]};
    along = -along;
  }

  SurfacePtr estimate;
  // The mean component is the sine of the half angle, so a cone narrower than about 0.11 degrees
  // is treated as a cylinder.
  if (std::fabs(along) < 0.002) {
    int largest = 0;
    for (int k = 1; k < 3; ++k)
      if (std::fabs(axis[k]) > std::fabs(axis[largest])) largest = k;
    // Making the largest component positive gives the cylinder an axis that doesn't depend on the
    // solver's choice of sign.
    if (axis[largest] < 0) axis = {-axis[0], -axis[1], -axis[2]};
    const Frame f = frame(axis);
    Eigen::MatrixXd a(static_cast<Eigen::Index>(m), 3);
    Eigen::VectorXd b(static_cast<Eigen::Index>(m));
    std::vector<std::array<double, 2>> q(m);
    for (std::size_t i = 0; i < m; ++i) {
      q[i] = {dot(r.centroids[i], f.e1), dot(r.centroids[i], f.e2)};
      const double w = std::sqrt(r.areas[i]);
      const auto row = static_cast<Eigen::Index>(i);
      // The circle equation is rearranged to be linear in its unknowns: 2 x c1 + 2 y c2 + k = x² +
      // y², with k = r² - c1² - c2². For centre (1, 0) and k = 3 the radius is sqrt(3 + 1) = 2.
      // Each row carries the root of its area because least squares squares it.
      a(row, 0) = w * (2 * q[i][0]);
      a(row, 1) = w * (2 * q[i][1]);
      a(row, 2) = w;
      b(row) = w * (q[i][0] * q[i][0] + q[i][1] * q[i][1]);
    }
    const Eigen::VectorXd x = lstsq(a, b);
    const double c1 = x(0), c2 = x(1);
    const double radius = std::sqrt(x(2) + c1 * c1 + c2 * c2);
    const Vec3 origin{c1 * f.e1[0] + c2 * f.e2[0], c1 * f.e1[1] + c2 * f.e2[1], c1 * f.e1[2] + c2 * f.e2[2]};
    double outward = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      const double dx = q[i][0] - c1, dy = q[i][1] - c2;
      const double length = std::hypot(dx, dy);
      if (length == 0.0) continue;  // a centroid on the axis has no radial direction
      outward += r.areas[i] * ((dx / length) * dot(r.normals[i], f.e1) + (dy / length) * dot(r.normals[i], f.e2));
    }
    estimate = std::make_shared<Cylinder>(origin, f.axis, radius, outward >= 0 ? 1.0 : -1.0);
  } else {
    // The apex: the point nearest, area-weighted, to the tangent planes of all the faces.
    Eigen::MatrixXd a(static_cast<Eigen::Index>(m), 3);
    Eigen::VectorXd b(static_cast<Eigen::Index>(m));
    for (std::size_t i = 0; i < m; ++i) {
      const double w = std::sqrt(r.areas[i]);
      const auto row = static_cast<Eigen::Index>(i);
      // Every tangent plane of a cone passes through its apex, so each face asks that the apex and
      // its own centroid have the same component along its normal.
      for (int k = 0; k < 3; ++k) a(row, k) = w * r.normals[i][k];
      b(row) = w * dot(r.normals[i], r.centroids[i]);
    }
    const Eigen::VectorXd x = lstsq(a, b);
    const Vec3 apex{x(0), x(1), x(2)};
    double toward = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      const Vec3 d{r.centroids[i][0] - apex[0], r.centroids[i][1] - apex[1], r.centroids[i][2] - apex[2]};
      toward += r.areas[i] * dot(d, axis);
    }
    // The axis must run from the apex toward the faces, which the sign chosen earlier from the
    // normals doesn't settle.
    if (toward < 0) axis = {-axis[0], -axis[1], -axis[2]};
    const double half = std::asin(std::min(1.0, std::fabs(along)));
    // The side is measured afresh from the radial directions, since turning the axis made the sign
    // of along useless for it.
    double outward = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      const Vec3 d{r.centroids[i][0] - apex[0], r.centroids[i][1] - apex[1], r.centroids[i][2] - apex[2]};
      const double z = dot(d, axis);
      const Vec3 radial{d[0] - z * axis[0], d[1] - z * axis[1], d[2] - z * axis[2]};
      const double length = std::sqrt(dot(radial, radial));
      if (length == 0.0) continue;
      outward += r.areas[i] * dot(radial, r.normals[i]) / length;
    }
    estimate = std::make_shared<Cone>(apex, axis, half, outward >= 0 ? 1.0 : -1.0);
  }
  // The estimate uses centroids, which lie nearer the axis than the corners do on a faceted round
  // surface, so it serves only as a starting point.
  return refined(*estimate, mesh, faces);
}

// Returns null when the request names no kind or an unknown one, which the caller takes as nothing
// stated. A known kind with a missing or malformed entry throws instead.
SurfacePtr from_request(const SurfaceRequest& request, double side) {
  if (!request.is_object() || !request.contains("kind")) return nullptr;
  const auto& kind = request["kind"];
  if (kind == "cylinder")
    return std::make_shared<Cylinder>(read_vector(request, "origin"), read_vector(request, "axis"),
                                      read_number(request, "radius"), side);
  if (kind == "cone")
    return std::make_shared<Cone>(read_vector(request, "apex"), read_vector(request, "axis"),
                                  read_number(request, "half_angle_degrees") * PI / 180.0, side);
  return nullptr;
}

FoundSurface find_surface(const Mesh& mesh, const SurfaceRequest& surface_request, std::optional<Vec3> normal) {
  if (!surface_request.is_object()) throw GeometryError("curved", "A surface request must be a JSON object.");
  const Vec3 pick = read_vector(surface_request, "point");
  if (normal && !finite(*normal)) throw GeometryError("curved", "The normal of a pick is not finite.");
  const std::int64_t start = picked_triangle(mesh, pick);
  Region faces = smooth_region(mesh, start);
  if (!is_curved(mesh, faces)) throw Problem(FLAT_FACE_TEXT);
  SurfacePtr surface = fit_surface(mesh, faces);
  if (SurfacePtr exact = from_request(surface_request, surface->side)) {
    const Points corners = region_corners(mesh, faces);
    // If the fit is off by 0.01, the stated surface may be off by 0.03. The floor of 0.001 keeps a
    // nearly perfect fit from turning it away over tiny differences.
    if (off(*exact, corners) <= std::max(3 * off(*surface, corners), 0.001)) surface = exact;
  }
  // A given normal overrides the side found from the mesh. Only the sign of the dot product
  // matters, so the cylinder's radial vector is left unscaled.
  if (normal) {
    const Vec3 d{pick[0] - surface->origin[0], pick[1] - surface->origin[1], pick[2] - surface->origin[2]};
    const Vec3& a = surface->axis;
    const double z = dot(d, a);
    Vec3 radial{d[0] - z * a[0], d[1] - z * a[1], d[2] - z * a[2]};
    if (const auto* cone = dynamic_cast<const Cone*>(surface.get())) {
      // The lower limit avoids dividing by zero for a pick on the cone's axis; the radial part is
      // then zero and the axis term alone decides.
      const double length = std::max(std::sqrt(dot(radial, radial)), 1e-30);
      for (int k = 0; k < 3; ++k) radial[k] = radial[k] / length * cone->c - a[k] * cone->s;
    }
    const int side = dot(*normal, radial) >= 0 ? 1 : -1;
    if (side != surface->side) surface = with_side(*surface, side);
  }
  // Measured last, so the error belongs to the surface returned, and before faces is moved into
  // the result.
  const double error = fit_error(*surface, mesh, faces);
  return {surface, std::move(faces), error};
}

}  // namespace wexbay::curved
