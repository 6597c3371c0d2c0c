/*
 * Turns an outline into a closed roof mesh in one pass: prepare the outline, extrude its straight
 * skeleton, merge events that nearly coincide, triangulate each face in plan, raise the result by
 * BASE, repair it and refuse it if it stays open. Triangulation must come before the raising,
 * because its underside test compares z with EVENT_HEIGHT in a frame whose base is z = 0. During
 * triangulation the original vertices keep their ids and new crossing points are appended behind
 * them, so faces can go on naming corners by index.
 */
#include "engine/fixed_roofs/native_roof.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/conformity/conform.hpp"
#include "engine/conformity/fins.hpp"
#include "engine/conformity/planar_holes.hpp"
#include "engine/continuity/skeleton_events.hpp"
#include "engine/fixed_roofs/native_roof_detail.hpp"
#include "engine/fixed_roofs/skeleton_input.hpp"
#include "engine/fixed_roofs/slab_roof.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_tidy.hpp"
#include "engine/geometry/skeleton_mesh.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "fixed_roofs";
constexpr int KEY_DIGITS = 12;
constexpr double NATIVE_COLLAPSE = 1e-7;
constexpr double MIN_FACE_AREA = 1e-12;
// Relative to the face's height range, but never tighter than for a range of 1: a face spanning 5
// in z may miss its plane by 5e-7.
constexpr double PLANAR_RESIDUAL = 1e-7;
constexpr double SPIKE_TOLERANCE = 1e-6;

// Rounded coordinate; adding 0.0 makes -0.0 the same key as 0.0.
double key_of(double v) { return round_half_even(v, KEY_DIGITS) + 0.0; }

struct Plane {
  double a = 0.0, b = 0.0, c = 0.0;
  // Largest vertical miss among the fitted points, not an average, so one bent corner is enough to
  // make a face nonplanar.
  double residual = 0.0;
};

// Minimum-norm least-squares plane z = a x + b y + c (numpy's lstsq cut-off), so a degenerate
// set still gets an answer.
Plane fit_plane(const std::vector<Vec3>& points) {
  const auto n = static_cast<Eigen::Index>(points.size());
  Eigen::MatrixXd design(n, 3);
  Eigen::VectorXd z(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    design(i, 0) = points[static_cast<std::size_t>(i)][0];
    design(i, 1) = points[static_cast<std::size_t>(i)][1];
    design(i, 2) = 1.0;
    z(i) = points[static_cast<std::size_t>(i)][2];
  }
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(design, Eigen::ComputeThinU | Eigen::ComputeThinV);
  svd.setThreshold(std::numeric_limits<double>::epsilon() * static_cast<double>(std::max<Eigen::Index>(n, 3)));
  const Eigen::VectorXd k = svd.solve(z);
  Plane plane{k(0), k(1), k(2), 0.0};
  if (!k.allFinite()) throw LinearAlgebraError(MODULE, "Face plane fit did not converge.");
  plane.residual = (design * k - z).cwiseAbs().maxCoeff();
  return plane;
}

void check_ids(const std::vector<Vec3>& vertices, const std::vector<std::int64_t>& ids) {
  for (std::int64_t id : ids)
    if (id < 0 || static_cast<std::size_t>(id) >= vertices.size())
      throw IndexError(MODULE, "A skeleton face names a vertex that does not exist.");
}

Polygon plan_polygon(const std::vector<Vec3>& vertices, const std::vector<std::int64_t>& ids) {
  Contour ring;
  ring.reserve(ids.size());
  for (std::int64_t id : ids) {
    const Vec3& p = vertices[static_cast<std::size_t>(id)];
    ring.push_back({p[0], p[1]});
  }
  return Polygon::from_rings(ring);
}

// The triangles of the polygonal parts of a repaired face region.
void collect_triangles(const Polygon& region, std::vector<Contour>& out) {
  if (region.is_empty()) return;
  const std::string type = region.geom_type();
  // Repairing a crossed loop can leave lines or points beside the areas. Those have no triangles
  // and drop out here; a collection is searched recursively for its areal parts.
  if (type == "Polygon" || type == "MultiPolygon") {
    const Polygon triangles = region.constrained_delaunay_triangles();
    for (const Polygon& t : triangles.geoms()) out.push_back(t.exterior());
    return;
  }
  if (type == "GeometryCollection")
    for (const Polygon& part : region.geoms()) collect_triangles(part, out);
}

}  // namespace

std::vector<std::int64_t> without_spikes(const std::vector<Vec3>& vertices,
                                         const std::vector<std::int64_t>& ids) {
  check_ids(vertices, ids);
  std::vector<std::int64_t> loop = ids;
  double scale = 1.0;
  if (!loop.empty()) {
    scale = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (std::int64_t id : loop) {
        lo = std::min(lo, vertices[static_cast<std::size_t>(id)][axis]);
        hi = std::max(hi, vertices[static_cast<std::size_t>(id)][axis]);
      }
      scale = std::max(scale, hi - lo);
    }
    scale = std::max(scale, 1e-12);
  }
  // Relative to the longest side of the loop's bounding box, so a loop 6 units long allows 6e-6.
  const double tolerance = SPIKE_TOLERANCE * scale;
  bool changed = true;
  // Each removal makes new neighbours, so the scan starts over from the first id. A pass either
  // drops one id or ends the loop, which bounds the work.
  while (changed && loop.size() > 3) {
    changed = false;
    const std::size_t n = loop.size();
    for (std::size_t k = 0; k < n; ++k) {
      const Vec3& a = vertices[static_cast<std::size_t>(loop[(k + n - 1) % n])];
      const Vec3& b = vertices[static_cast<std::size_t>(loop[k])];
      const Vec3& c = vertices[static_cast<std::size_t>(loop[(k + 1) % n])];
      if (b[2] <= EVENT_HEIGHT) continue;
      const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const Vec3 w{c[0] - b[0], c[1] - b[1], c[2] - b[2]};
      if (u[0] * w[0] + u[1] * w[1] + u[2] * w[2] >= 0.0) continue;
      const Vec3 x{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      const double cross = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
      const double longer = std::max(std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]),
                                     std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]));
      // The cross product divided by the longer edge is the distance of the shorter edge's end
      // from the longer edge's line. For (4, 0), (6, 0), (5, 0) the dot product is -2 and the
      // cross product 0, so (6, 0) goes; a 150-degree turn between edges of length 4 gives 8 / 4 =
      // 2 and stays.
      if (cross > tolerance * longer) continue;
      loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(k));
      changed = true;
      break;
    }
  }
  return loop;
}

namespace native_roof_detail {

Mesh triangulate_faces(const std::vector<Vec3>& vertices,
                       const std::vector<std::vector<std::int64_t>>& faces) {
  std::vector<Vec3> points = vertices;
  std::map<std::array<double, 3>, std::int64_t> global;
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const Vec3& p = vertices[i];
    global[{key_of(p[0]), key_of(p[1]), key_of(p[2])}] = static_cast<std::int64_t>(i);
  }
  std::vector<Face> triangles;

  for (const auto& face : faces) {
    check_ids(vertices, face);
    std::vector<std::int64_t> ids = face;
    if (ids.size() > 1 && ids.front() == ids.back()) ids.pop_back();
    // Spikes are cut only from loops whose plan outline is invalid; a valid loop keeps all its
    // corners. The closing repeat must be gone by then, or it would count as a corner.
    if (ids.size() > 3 && !plan_polygon(vertices, ids).is_valid()) ids = without_spikes(vertices, ids);
    if (ids.size() < 3) continue;
    const Polygon region = plan_polygon(vertices, ids).make_valid();
    // Also drops faces that stand vertical, whose plan has no area.
    if (region.area() < MIN_FACE_AREA) continue;

    std::vector<Vec3> corners;
    corners.reserve(ids.size());
    double zlo = std::numeric_limits<double>::infinity(), zhi = -zlo;
    for (std::int64_t id : ids) {
      corners.push_back(vertices[static_cast<std::size_t>(id)]);
      zlo = std::min(zlo, corners.back()[2]);
      zhi = std::max(zhi, corners.back()[2]);
    }
    const Plane plane = fit_plane(corners);
    const bool planar = plane.residual <= PLANAR_RESIDUAL * std::max(1.0, zhi - zlo);

    std::map<std::array<double, 2>, std::int64_t> local;
    for (std::int64_t id : ids) {
      const Vec3& p = vertices[static_cast<std::size_t>(id)];
      // Keyed by plan position alone and for this face only: a corner found here keeps its own id
      // and exact z, whatever the fitted plane says.
      local[{key_of(p[0]), key_of(p[1])}] = id;
    }

    std::vector<Contour> pieces;
    collect_triangles(region, pieces);
    for (const Contour& ring : pieces) {
      if (ring.size() != 3) continue;
      Face tri{};
      for (std::size_t c = 0; c < 3; ++c) {
        const Point2& q = ring[c];
        const auto hit = local.find({key_of(q[0]), key_of(q[1])});
        if (hit != local.end()) {
          tri[c] = hit->second;
          continue;
        }
        // Reached only by a point that is not a corner of the loop. A nonplanar face whose
        // triangles use just its own corners is still accepted.
        if (!planar)
          throw GeometryError(MODULE, "Cannot interpolate an intersection in a nonplanar native face");
        const Vec3 p{q[0], q[1], plane.a * q[0] + plane.b * q[1] + plane.c};
        // The candidate id is the next free index, so the point must be pushed right away when the
        // key is new. A second face that computes the same point to 12 decimals gets the first
        // one's id, which keeps the two joined.
        const auto [slot, fresh] =
            global.try_emplace({key_of(p[0]), key_of(p[1]), key_of(p[2])}, static_cast<std::int64_t>(points.size()));
        if (fresh) points.push_back(p);
        tri[c] = slot->second;
      }
      triangles.push_back(tri);
    }
  }

  // Outward: roof triangles counter-clockwise from above, underside ones clockwise.
  for (Face& t : triangles) {
    const Vec3& p0 = points[static_cast<std::size_t>(t[0])];
    const Vec3& p1 = points[static_cast<std::size_t>(t[1])];
    const Vec3& p2 = points[static_cast<std::size_t>(t[2])];
    const double c = (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]);
    const bool underside = p0[2] <= EVENT_HEIGHT && p1[2] <= EVENT_HEIGHT && p2[2] <= EVENT_HEIGHT;
    // Swapping two corners reverses the winding. One corner above EVENT_HEIGHT is enough to make a
    // roof triangle; zero plan area leaves the order alone.
    if ((underside && c > 0.0) || (!underside && c < 0.0)) std::swap(t[0], t[2]);
  }
  return make_mesh(std::move(points), std::move(triangles), false);
}

Mesh close_mesh(const Mesh& lifted, const Polygon& footprint, bool complete_faces) {
  Mesh mesh = without_degenerate_faces(make_mesh(lifted.vertices, lifted.faces, true));
  if (!is_watertight(mesh)) {
    // Fins are removed before the edges are conformed, and planar filling is tried only if the
    // mesh is still open. Filling can bring in new edges, so conforming runs once more after it.
    if (complete_faces) mesh = conformity::remove_open_fins(mesh).first;
    mesh = conformity::conform_edges(mesh);
    if (!is_watertight(mesh) && complete_faces) {
      mesh = conformity::close_planar_native_faces(mesh, footprint);
      mesh = conformity::conform_edges(mesh);
    }
  }
  const EdgeTests tests = edge_tests(mesh);
  // A watertight mesh with mixed winding is refused as well, under the same message.
  if (tests.watertight && tests.winding_consistent) return mesh;

  const char* debug = std::getenv("ROOF_NATIVE_DEBUG");
  if (debug != nullptr && *debug != '\0') {
    std::string path = debug;
    // The length check comes first, since size() - 4 would wrap around for a shorter path.
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".npz") != 0) path += ".npz";
    try {
      write_npz(path, mesh);
    } catch (const FileError& e) {
      // The dump only helps debugging; the caller must still see the roof's own failure.
      std::cerr << "fixed_roofs: native roof dump not written. " << e.what() << '\n';
    }
  }
  throw GeometryError(MODULE, "Native boundary roof triangulation is not closed");
}

}  // namespace native_roof_detail

std::pair<Mesh, Polygon> native_roof_mesh(const Polygon& poly, bool complete_faces) {
  const Polygon ready = skeleton_ready(poly);
  const Contour exterior = ready.exterior();
  const std::vector<Contour> holes = ready.interiors();
  const SkeletonExtrusion extrusion = extrude_straight_skeleton(exterior, holes);
  const RidgeGraph graph = collapse_short_events(extrusion.vertices, extrusion.faces, NATIVE_COLLAPSE);

  Mesh mesh = native_roof_detail::triangulate_faces(graph.vertices, graph.faces);
  for (Vec3& v : mesh.vertices) v[2] += BASE;
  return {native_roof_detail::close_mesh(mesh, ready, complete_faces), ready};
}

Solid natural_skeleton(const Polygon& poly, bool complete_faces) {
  // The slab is made from the ready outline, not from `poly`, so that it matches the outline the
  // roof rose from.
  const auto [mesh, ready] = native_roof_mesh(poly, complete_faces);
  return roof_on_slab(mesh, ready);
}

}  // namespace wexbay
