#pragma once

#include <vector>

#include "engine/geometry/mesh_ops.hpp"

namespace wexbay {

// `mesh` without faces that repeat a vertex, without repeated faces and without the vertices no
// face uses any more: the tidy-up that follows merging vertices by digits.
inline Mesh without_degenerate_faces(const Mesh& mesh) {
  std::vector<bool> distinct(mesh.faces.size());
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const Face& f = mesh.faces[i];
    distinct[i] = f[0] != f[1] && f[1] != f[2] && f[0] != f[2];
  }
  return remove_unreferenced_vertices(remove_duplicate_faces(select_faces(mesh, distinct)));
}

}  // namespace wexbay
