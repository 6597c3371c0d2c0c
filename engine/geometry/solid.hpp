#pragma once
// A closed, oriented, manifold solid with value semantics. The geometry kernel stays behind a
// pimpl: copies share one immutable body, so passing solids around costs nothing.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/region.hpp"

namespace wexbay {

enum class SolidStatus {
  NoError,
  NonFiniteVertex,    // a coordinate is NaN or infinite
  VertexOutOfBounds,  // a face refers to a vertex that does not exist
  NotManifold,        // open edges, an edge with more than two faces, or inconsistent winding
  DegenerateInput,    // a face repeats a vertex
  InvalidConstruction,
  InsideOut,  // a closed body wound inwards that is no cavity of another
};

const char* status_name(SolidStatus status);

// Raised when a mesh cannot become a solid; the message is the status name unless given.
class SolidStatusError : public GeometryError {
public:
  explicit SolidStatusError(SolidStatus status);
  SolidStatusError(SolidStatus status, const std::string& message);
  SolidStatus status() const noexcept { return status_; }

private:
  SolidStatus status_;
};

// The validity check of Solid: empty when `mesh` is closed by vertex index and consistently
// wound (every directed edge once, its reverse once), has one fan of faces per vertex, no
// zero-area face and no two faces meeting anywhere but in the positions they share; otherwise
// the first defect found. Every solid the type returns passes it (to_mesh()).
std::string solid_mesh_defect(const Mesh& mesh);

class Solid {
public:
  Solid();  // the empty solid
  ~Solid();
  Solid(const Solid&);
  Solid(Solid&&) noexcept;
  Solid& operator=(const Solid&);
  Solid& operator=(Solid&&) noexcept;

  // Refuses (SolidStatusError) a mesh that is not a closed, consistently oriented 2-manifold.
  // Vertices are taken as given (no merging); unreferenced vertices are dropped.
  static Solid from_mesh(const Mesh& mesh);
  // The same after rounding every coordinate to float32.
  static Solid from_mesh32(const Mesh& mesh);
  Mesh to_mesh() const;
  // Coordinates rounded to float32; vertices that then coincide along an edge are merged and the
  // faces that collapse are dropped.
  Mesh to_mesh32() const;

  // Booleans always return a closed solid; touching or coplanar operands take a slower exact path.
  Solid union_with(const Solid& other) const;
  Solid difference(const Solid& other) const;
  Solid intersection(const Solid& other) const;
  // Solids with disjoint bounding boxes are joined without a boolean; the rest smallest first.
  static Solid batch_union(const std::vector<Solid>& solids, unsigned threads = 0);

  // Coplanar or degenerate point sets give the empty solid.
  static Solid hull(const std::vector<Vec3>& points);
  // Keeps the points p with dot(p, normal) >= offset (the side the normal points to).
  Solid trim_by_plane(const Vec3& normal, double offset) const;

  Solid translate(const Vec3& offset) const;
  // Rotation about x, then y, then z, in degrees; multiples of 90 are exact.
  Solid rotate(const Vec3& degrees_xyz) const;
  Solid scale(const Vec3& factors) const;
  // Reflection through the plane through the origin with this normal.
  Solid mirror(const Vec3& normal) const;
  // Row-major 3x4 affine matrix [R | t]; a reflection reverses face orientation.
  Solid transform(const std::array<double, 12>& affine_3x4) const;

  // Connected bodies, each a closed solid.
  std::vector<Solid> decompose() const;

  double volume() const;
  double surface_area() const;
  // {min, max}; both zero for the empty solid.
  std::array<Vec3, 2> bounding_box() const;
  // Cross-section by the plane z = const, as just above it: at a solid's bottom face the
  // footprint of that face, at its top face nothing.
  Region slice(double z) const;
  // The region extruded from z = 0 to z = height.
  static Solid extrude(const Region& region, double height);
  // Collapses short edges and merges coplanar faces while no point moves farther than tolerance.
  Solid simplify(double tolerance) const;

  bool is_empty() const;
  std::size_t num_triangles() const;
  std::size_t num_vertices() const;

  struct Impl;

private:
  explicit Solid(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace wexbay
