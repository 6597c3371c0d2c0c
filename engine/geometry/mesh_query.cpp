#include "engine/geometry/mesh_query.hpp"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/internal/Side_of_triangle_mesh/Point_inside_vertical_ray_cast.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>
#include <iterator>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Triangle = Kernel::Triangle_3;
using Triangles = std::vector<Triangle>;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, Triangles::const_iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;
// The ray-parity core of CGAL's Side_of_triangle_mesh, run on our own triangle tree: it takes any
// triangle soup (non-manifold edges included) without building a halfedge mesh first. The public
// class would instantiate its face-graph tree builder even when handed a tree.
using SideOfMesh = CGAL::internal::Point_inside_vertical_ray_cast<Kernel, Tree>;

const char* const MODULE = "mesh_query";
// Batches of closest points are shared among threads once each thread gets this many points.
constexpr std::size_t POINTS_PER_THREAD = 2048;
constexpr std::size_t MAX_QUERY_THREADS = 8;

Point to_point(const Vec3& p) { return Point(p[0], p[1], p[2]); }

// Exact predicates cannot decide anything about NaN or infinity; refuse them up front.
void check_finite(const Vec3& p, const char* what) {
  if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
    throw GeometryError(MODULE, std::string(what) + " has a coordinate that is not a finite number.");
  }
}
Vec3 to_vec(const Point& p) { return {p.x(), p.y(), p.z()}; }

}  // namespace

struct MeshQuery::Impl {
  Triangles triangles;
  std::vector<std::int64_t> face_of;  // mesh face of each triangle
  Tree tree;
  CGAL::Bbox_3 box;
};

MeshQuery::MeshQuery(const Mesh& mesh) : impl_(std::make_unique<Impl>()) {
  check_faces(mesh.faces, mesh.vertices.size());
  impl_->triangles.reserve(mesh.faces.size());
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Face& face = mesh.faces[f];
    for (std::int64_t v : face) check_finite(mesh.vertices[v], "A vertex of the mesh");
    Triangle t(to_point(mesh.vertices[face[0]]), to_point(mesh.vertices[face[1]]),
               to_point(mesh.vertices[face[2]]));
    // Zero-area triangles have no interior to hit and break the projection of closest points.
    if (t.is_degenerate()) continue;
    impl_->triangles.push_back(t);
    impl_->face_of.push_back(static_cast<std::int64_t>(f));
  }
  if (!impl_->triangles.empty()) {
    impl_->tree.rebuild(impl_->triangles.cbegin(), impl_->triangles.cend());
    impl_->tree.accelerate_distance_queries();
    impl_->box = impl_->tree.bbox();
  }
}

MeshQuery::~MeshQuery() = default;
MeshQuery::MeshQuery(MeshQuery&&) noexcept = default;
MeshQuery& MeshQuery::operator=(MeshQuery&&) noexcept = default;

ClosestPoint MeshQuery::closest_point(const Vec3& point) const {
  if (impl_->triangles.empty()) {
    throw GeometryError(MODULE, "The mesh has no face of positive area to find a closest point on.");
  }
  check_finite(point, "The query point");
  const Point query = to_point(point);
  const auto [closest, primitive] = impl_->tree.closest_point_and_primitive(query);
  ClosestPoint result;
  result.point = to_vec(closest);
  result.distance = std::sqrt(CGAL::to_double(CGAL::squared_distance(query, closest)));
  result.face = impl_->face_of[static_cast<std::size_t>(primitive - impl_->triangles.cbegin())];
  return result;
}

std::vector<ClosestPoint> MeshQuery::closest_points(const std::vector<Vec3>& points) const {
  for (const Vec3& p : points) check_finite(p, "The query point");
  std::vector<ClosestPoint> results(points.size());
  // Each answer depends on its point alone, so the split among threads changes nothing. The tree
  // is built in the constructor; concurrent queries only read it.
  const std::size_t threads =
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), MAX_QUERY_THREADS,
                             points.size() / POINTS_PER_THREAD});
  if (threads <= 1) {
    for (std::size_t i = 0; i < points.size(); ++i) results[i] = closest_point(points[i]);
    return results;
  }
  std::vector<std::exception_ptr> failures(threads);
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      try {
        for (std::size_t i = t; i < points.size(); i += threads) results[i] = closest_point(points[i]);
      } catch (...) {
        failures[t] = std::current_exception();
      }
    });
  }
  for (std::thread& worker : pool) worker.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return results;
}

std::optional<RayHit> MeshQuery::first_hit(const Vec3& origin, const Vec3& direction) const {
  check_finite(origin, "The ray origin");
  check_finite(direction, "The ray direction");
  if (impl_->triangles.empty()) return std::nullopt;
  if (direction[0] == 0.0 && direction[1] == 0.0 && direction[2] == 0.0) return std::nullopt;
  const Point start = to_point(origin);
  const Kernel::Ray_3 ray(start, Kernel::Vector_3(direction[0], direction[1], direction[2]));
  const auto hit = impl_->tree.first_intersection(ray);
  if (!hit) return std::nullopt;
  Point at;
  if (const Point* p = boost::get<Point>(&hit->first)) {
    at = *p;
  } else {
    // The ray runs in the triangle's plane: it enters at the segment end nearer its origin.
    const auto& s = boost::get<Kernel::Segment_3>(hit->first);
    at = CGAL::compare_distance_to_point(start, s.source(), s.target()) == CGAL::LARGER ? s.target()
                                                                                        : s.source();
  }
  RayHit result;
  result.point = to_vec(at);
  result.distance = std::sqrt(CGAL::to_double(CGAL::squared_distance(start, at)));
  result.face = impl_->face_of[static_cast<std::size_t>(hit->second - impl_->triangles.cbegin())];
  return result;
}

RayCrossings MeshQuery::all_hits(const std::vector<Vec3>& origins,
                                  const std::vector<Vec3>& directions) const {
  if (origins.size() != directions.size()) {
    throw IndexError(MODULE, "The rays need one direction per origin.");
  }
  for (std::size_t i = 0; i < origins.size(); ++i) {
    check_finite(origins[i], "A ray origin");
    check_finite(directions[i], "A ray direction");
  }
  RayCrossings result;
  if (impl_->triangles.empty()) return result;
  using Crossing = Tree::Intersection_and_primitive_id<Kernel::Ray_3>::Type;
  std::vector<boost::optional<Crossing>> found;
  struct Hit {
    double distance;
    std::int64_t face;
    Vec3 point;
  };
  std::vector<Hit> hits;
  for (std::size_t r = 0; r < origins.size(); ++r) {
    const Vec3& d = directions[r];
    if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) continue;
    const Point start = to_point(origins[r]);
    found.clear();
    impl_->tree.all_intersections(Kernel::Ray_3(start, Kernel::Vector_3(d[0], d[1], d[2])),
                                  std::back_inserter(found));
    hits.clear();
    for (const auto& crossing : found) {
      // A segment means the ray runs in the face's plane: that is no crossing.
      const Point* p = boost::get<Point>(&crossing->first);
      if (p == nullptr) continue;
      hits.push_back({std::sqrt(CGAL::to_double(CGAL::squared_distance(start, *p))),
                      impl_->face_of[static_cast<std::size_t>(crossing->second - impl_->triangles.cbegin())],
                      to_vec(*p)});
    }
    // The tree's traversal order is an accident of its build; callers get a stated one.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      return a.distance != b.distance ? a.distance < b.distance : a.face < b.face;
    });
    for (const Hit& hit : hits) {
      result.points.push_back(hit.point);
      result.rays.push_back(static_cast<std::int64_t>(r));
      result.faces.push_back(hit.face);
    }
  }
  return result;
}

bool MeshQuery::contains(const Vec3& point) const {
  check_finite(point, "The query point");
  if (impl_->triangles.empty()) return false;
  const CGAL::Bbox_3& box = impl_->box;
  if (point[0] < box.xmin() || point[0] > box.xmax() || point[1] < box.ymin() ||
      point[1] > box.ymax() || point[2] < box.zmin() || point[2] > box.zmax()) {
    return false;
  }
  // Points on the surface count as inside, so that a closed solid contains its own vertices.
  return SideOfMesh()(to_point(point), impl_->tree) != CGAL::ON_UNBOUNDED_SIDE;
}

std::vector<bool> MeshQuery::contains(const std::vector<Vec3>& points) const {
  std::vector<bool> inside(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) inside[i] = contains(points[i]);
  return inside;
}

}  // namespace wexbay
