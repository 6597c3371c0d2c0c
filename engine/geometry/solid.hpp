#pragma once
// A solid with value semantics: a closed, consistently wound triangle surface with one fan of
// faces per vertex; bodies that touch at a vertex or along an edge hold one vertex per fan at the
// same position, as the reference library returns them. Every solid from_mesh or an operation
// returns passes solid_mesh_defect (below), or the call throws. The geometry kernel stays
// behind a pimpl: copies share one immutable body, so passing solids around costs nothing.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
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
  InsideOut,          // a closed body wound inwards that is no cavity of another body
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
// the first defect found.
std::string solid_mesh_defect(const Mesh& mesh);

class Solid {
public:
  Solid();  // the empty solid
  ~Solid();
  Solid(const Solid&);
  Solid(Solid&&) noexcept;
  Solid& operator=(const Solid&);
  Solid& operator=(Solid&&) noexcept;

  // Refuses (SolidStatusError) a mesh that is not closed and consistently wound (an edge with
  // four faces is refused; a vertex joining several fans is split into one vertex per fan), and
  // a closed body wound inwards that lies in no other body (InsideOut). Closed bodies of zero
  // volume (all their points in one plane) hold nothing and are dropped. Vertices are taken as
  // given (no merging); unreferenced vertices are dropped. Faces that cross are resolved at
  // once into what the surface winds around at least once (so a shell wound inwards cuts away
  // what it crosses): crossings no deeper than a rounding are mended as rounded results
  // are, deeper ones cut against each other exactly; when neither gives a valid solid,
  // NotManifold with a message saying the faces cross (InsideOut when a shell wound inwards lies
  // in no body).
  static Solid from_mesh(const Mesh& mesh);
  // The solid of a mesh that passes solid_mesh_defect as it is; nothing when it does not. The
  // mesh is checked once, where solid_mesh_defect and then from_mesh would check it twice.
  // Throws as from_mesh does (a coordinate not finite or out of range, a face naming a missing
  // vertex, a body wound inwards).
  static std::optional<Solid> from_valid_mesh(const Mesh& mesh);
  // The same after rounding every coordinate to float32.
  static Solid from_mesh32(const Mesh& mesh);
  Mesh to_mesh() const;
  // Coordinates rounded to float32; vertices that then coincide along an edge are merged and the
  // faces that collapse are dropped.
  Mesh to_mesh32() const;

  // Booleans run on the project's kernel (engine/geometry/kernel), judged by the validity check
  // where they can have spoiled the result and tried again under other directions of its
  // perturbation; where only coincident points spoil it, bounded passes merge them. A boolean no
  // direction gives validly is refused with GeometryError (never an invalid solid). The same
  // operands give the same mesh on every run.
  Solid union_with(const Solid& other) const;
  Solid difference(const Solid& other) const;
  Solid intersection(const Solid& other) const;
  // Solids whose bounding boxes overlap or touch (transitively) form a group, united in a
  // balanced tree of fixed shape (halved along the longer extent of the box centres); groups are
  // joined without a boolean. The mesh depends neither on the order of distinct operands nor on
  // `threads` (0: one per core), which only decides how many parts are computed at once.
  static Solid batch_union(const std::vector<Solid>& solids, unsigned threads = 0);

  // Coplanar or degenerate point sets give the empty solid.
  static Solid hull(const std::vector<Vec3>& points);
  // Keeps the points p with dot(p, normal) >= offset (the side the normal points to). A vertex
  // within a few units in the last place of its coordinates from the plane counts as on it, and
  // what lies on the plane as cut away, so the cut closes with one cap; cut points are the
  // nearest doubles to the exact crossings (in an axis plane exactly). A cut the kernel cannot
  // give validly is refused with GeometryError.
  Solid trim_by_plane(const Vec3& normal, double offset) const;

  Solid translate(const Vec3& offset) const;
  // A map whose rounding folds the surface (a point rounded onto another's segment, thin
  // features through one another) is mended by merging points closer than the rounding, else
  // throws GeometryError.
  // Rotation about x, then y, then z, in degrees; multiples of 90 are exact.
  Solid rotate(const Vec3& degrees_xyz) const;
  Solid scale(const Vec3& factors) const;
  // Reflection through the plane through the origin with this normal (GeometryError for a zero
  // or non-finite normal).
  Solid mirror(const Vec3& normal) const;
  // Row-major 3x4 affine matrix [R | t]; a reflection reverses face orientation. An entry that is
  // not finite is refused (SolidStatusError, NonFiniteVertex), also by translate, rotate, scale.
  Solid transform(const std::array<double, 12>& affine_3x4) const;

  // Connected bodies by vertex index (bodies touching at a vertex or along an edge come apart),
  // each with the cavities inside it.
  std::vector<Solid> decompose() const;

  // Summed about a point of the solid, so as precise far from the origin as near it.
  double volume() const;
  double surface_area() const;
  // {min, max}; both zero for the empty solid.
  std::array<Vec3, 2> bounding_box() const;
  // Cross-section by the plane z = const, as just above it: at a solid's bottom face the
  // footprint of that face, at its top face nothing. A vertex within 1e-12 * max(1, |z|) above z
  // counts as on the plane, so a face that rounding left a few units in the last place off its
  // level still gives its footprint. GeometryError for a level that is not finite.
  Region slice(double z) const;
  // The region extruded from z = 0 to z = height; empty for a height not above zero,
  // GeometryError for one that is not finite.
  static Solid extrude(const Region& region, double height);
  // Removes points (short edges first, then those whose loss moves the surface least) and so
  // merges coplanar faces, while every point of the result lies within `tolerance` of the
  // surface and every point of the surface within `tolerance` of the result; no point moves.
  // The result passes the validity check. Bodies that touch, or were read with crossing faces,
  // and tolerance zero give the solid unchanged; UserError for a tolerance that is not finite
  // or is negative.
  Solid simplify(double tolerance) const;

  bool is_empty() const;
  std::size_t num_triangles() const;
  std::size_t num_vertices() const;

  // NoError, or the first defect of the surface: NonFiniteVertex for a coordinate that is not
  // finite, NotManifold for an open edge. Emptiness is no defect (is_empty tells it apart).
  SolidStatus status() const;
  // Raises the geometric tolerance to `tolerance`: the surface simplified within it (simplify).
  Solid set_tolerance(double tolerance) const;
  // Every edge longer than `step` split into equal pieces of at most `step` and every triangle
  // subdivided to match (refine_mesh_to_length, solid_refine.hpp): the same shape in smaller
  // triangles. GeometryError for a step that is not a positive finite number.
  Solid refine_to_length(double step) const;

  struct Impl;

private:
  explicit Solid(std::shared_ptr<const Impl> impl);
  // from_mesh; with `valid_only`, nothing for a mesh whose faces cross (its topology checked by
  // the caller).
  static std::optional<Solid> from_mesh_as(const Mesh& mesh, bool valid_only);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace wexbay
