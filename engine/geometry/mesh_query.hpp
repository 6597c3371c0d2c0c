#pragma once
// Spatial queries on a fixed mesh: closest point with its face, first ray hit, and containment.
// The search structures are built once, on construction (containment lazily, on first use).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay {

struct ClosestPoint {
  Vec3 point;
  double distance = 0.0;
  std::int64_t face = -1;
};

struct RayHit {
  Vec3 point;
  double distance = 0.0;  // along the ray, in the units of the mesh
  std::int64_t face = -1;
};

// Every crossing of a batch of rays, grouped by ray in ray order; within one ray by distance, then
// face. `rays[i]` and `faces[i]` are the ray and face of `points[i]`.
struct RayCrossings {
  std::vector<Vec3> points;
  std::vector<std::int64_t> rays;
  std::vector<std::int64_t> faces;
};

class MeshQuery {
public:
  // Faces of zero area take no part in the queries. Throws IndexError on bad face indices and
  // GeometryError on non-finite coordinates (of the mesh here, of the query in the calls below).
  explicit MeshQuery(const Mesh& mesh);
  ~MeshQuery();
  MeshQuery(MeshQuery&&) noexcept;
  MeshQuery& operator=(MeshQuery&&) noexcept;
  MeshQuery(const MeshQuery&) = delete;
  MeshQuery& operator=(const MeshQuery&) = delete;

  // Throws GeometryError when the mesh has no face of positive area.
  ClosestPoint closest_point(const Vec3& point) const;
  std::vector<ClosestPoint> closest_points(const std::vector<Vec3>& points) const;

  // Nearest intersection of the ray origin + t * direction, t >= 0; none for a zero direction.
  std::optional<RayHit> first_hit(const Vec3& origin, const Vec3& direction) const;

  // Every face crossed by each ray origins[i] + t * directions[i], t >= 0. A ray lying in a face's
  // plane does not cross that face, and a zero direction crosses nothing. A ray through an edge
  // or a corner crosses every face that holds it. Throws IndexError when the lists differ in size.
  RayCrossings all_hits(const std::vector<Vec3>& origins, const std::vector<Vec3>& directions) const;

  // For a closed mesh: true inside or on the surface (a point on the surface counts as inside).
  // For an open mesh the answer is that of ray parity and not meaningful.
  bool contains(const Vec3& point) const;
  std::vector<bool> contains(const std::vector<Vec3>& points) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wexbay
