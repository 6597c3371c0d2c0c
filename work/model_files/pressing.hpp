#pragma once
// Parts of one object that only touch, pressed a small tolerance into each other so that their
// union becomes one closed body, and the test for such contacts in a joined mesh.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::model_files {

// Part index to a mesh, in the caller's order.
using PartMeshes = std::vector<std::pair<std::int64_t, Mesh>>;
// Part index to that part's faces that belong to the object, in the object's order.
using MemberFaces = std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>;
// Joins the object's parts (each the part's object faces) into one mesh; UserError when the parts
// do not join. Any other error is a real failure.
using JoinTest = std::function<Mesh(const PartMeshes&)>;

// The distinct end points, ascending, of the edges used by three faces or more once the mesh is
// rounded to 32-bit floats (coinciding vertices merged). Open borders are no contacts.
std::vector<Vec3> edge_contacts(const Mesh& joined);

struct PressedParts {
  PartMeshes meshes;       // every part with a moved vertex, whole, ascending part index
  std::int64_t moved = 0;  // (part, vertex) pairs moved
  double tol = 0.0;        // the pressing depth
};

// Presses the touching vertices of the object's pieces (one shell's object faces each) `tol` into
// the pieces that rank above them (base part first, then larger volume, then earlier), for at most
// `rounds` rounds, until `joined_of` gives a mesh without edge contacts. None when the object
// already joins without contacts, or when pressing does not get there. `meshes` holds the whole
// part meshes and is never changed; only vertex positions of the copies move. IndexError for a
// member part missing from `meshes` or a face index outside its mesh; UserError for a member
// mesh with a coordinate that is not finite.
std::optional<PressedParts> contacts_pressed(const PartMeshes& meshes, const MemberFaces& members,
                                             std::optional<std::int64_t> base, const JoinTest& joined_of,
                                             int rounds = 2);

}  // namespace wexbay::model_files
