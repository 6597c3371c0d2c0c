#pragma once
// How two pieces of a model meet: touching or overlapping, only coming within a small
// tolerance of each other, or apart.
#include <memory>
#include <optional>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/mesh_query.hpp"
#include "engine/geometry/solid.hpp"
#include "work/model_files/part.hpp"

namespace wexbay::model_files {

// The kind (0 apart, TOUCH or NEAR) and, for a contact, the gap: 0.0 when found by the union or
// by containment, else the smallest vertex-to-surface distance measured.
struct Contact {
  int kind = 0;
  std::optional<double> gap;
  friend bool operator==(const Contact&, const Contact&) = default;
};

// 1e-6 of the diagonal of both meshes' joint bounding box, at least 1e-8. UserError for a mesh
// without faces or with a coordinate that is not finite.
double pair_tolerance(const Mesh& a, const Mesh& b);

// The contact of two meshes in the same coordinates; ma and mb are their solids when they are
// closed solids. Only when both solids are given can the result be NEAR. UserError as for
// pair_tolerance.
Contact touching(const Mesh& a, const Mesh& b, const std::optional<Solid>& ma = std::nullopt,
                 const std::optional<Solid>& mb = std::nullopt);

namespace detail {

// One side of a contact test with its search structure made on first use, so that a shell
// tested against many others builds it once.
class ContactShape {
public:
  ContactShape(const Mesh& mesh, const std::optional<Solid>& solid);
  const Mesh& mesh() const { return *mesh_; }
  const std::optional<Solid>& solid() const { return *solid_; }
  const std::array<Vec3, 2>& bounds() const { return bounds_; }
  bool watertight() const;
  // None when the mesh has no face of positive area (nothing to measure against).
  const MeshQuery* query() const;

private:
  const Mesh* mesh_;
  const std::optional<Solid>* solid_;
  std::array<Vec3, 2> bounds_;
  mutable std::optional<bool> watertight_;
  mutable bool query_made_ = false;
  mutable std::unique_ptr<MeshQuery> query_;
};

double pair_tolerance(const ContactShape& a, const ContactShape& b);
// Whether the bounding boxes come within the pair tolerance on every axis (boxes exactly that far
// apart do); pieces that fail it are apart without further tests.
bool boxes_meet(const ContactShape& a, const ContactShape& b);
Contact touching(const ContactShape& a, const ContactShape& b);

}  // namespace detail

}  // namespace wexbay::model_files
