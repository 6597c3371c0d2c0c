#pragma once
// The build of a 3MF package flattened into the placed mesh objects (build leaves), and one
// `mesh` element read into vertex and triangle arrays with per-triangle attributes.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "work/model_files/package.hpp"
#include "work/model_files/part.hpp"
#include "work/model_files/triangle_attributes.hpp"
#include "work/model_files/xml.hpp"

namespace wexbay::model_files {

// Component levels allowed below a build item's object; deeper is taken for a reference loop.
inline constexpr int MAX_NESTING = 32;
// The walk stops once a build places more meshes than this, or visits more placements than
// MAX_BUILD_PLACEMENTS: objects that place one child several times per level multiply.
inline constexpr std::size_t MAX_BUILD_LEAVES = 100000;
inline constexpr std::size_t MAX_BUILD_PLACEMENTS = 2 * MAX_BUILD_LEAVES;

// One placed mesh object.
struct BuildLeaf {
  std::string file;                      // model member holding the object, no leading "/"
  std::optional<std::string> object_id;  // the objectid it was reached through
  Placement transform;                   // accumulated, object to world, row-vector form
  std::optional<std::string> root_id;    // objectid of the build item at the top
  XmlElement element = nullptr;          // the `object` element (cached tree); has a `mesh`
};

// The leaves of the build of the package's root model member: build items in document order,
// under each a depth-first walk, an object's own mesh before its components. Empty when the
// member has no `build`. UserError for a reference loop, a missing object, a malformed
// transform or too many placements; no partial list is returned.
std::vector<BuildLeaf> leaves(Package& pkg);

// The state of one build walk: the leaves so far and the placements visited.
struct BuildWalk {
  Package& pkg;
  std::vector<BuildLeaf> leaves;
  std::size_t placements = 0;
};

// Appends the leaves of object `oid` of member `name` placed by M.
void walk(BuildWalk& state, const std::string& name, const std::optional<std::string>& oid, const Placement& M,
          const std::optional<std::string>& root_id, int depth);

// Row-vector composition: the placement `inner` applied first, then `outer`.
Placement compose(const Placement& inner, const Placement& outer);

struct MeshArrays {
  std::vector<Vec3> vertices;       // one row per `vertex`, document order
  std::vector<Face> triangles;      // one row per `triangle` (v1, v2, v3); not checked here
  std::optional<AttributeList> attrs;  // with_attrs only; none when every map is empty
};

// Reads a `mesh` element. Coordinates take exponent form; indices must be decimal integers.
// UserError naming the member and line for a missing `vertices`, a missing or non-numeric
// coordinate or index, or a coordinate that is not finite.
MeshArrays mesh_arrays(XmlElement mesh_element, bool with_attrs = false);

}  // namespace wexbay::model_files
