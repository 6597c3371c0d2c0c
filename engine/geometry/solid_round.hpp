#pragma once
// Internal to the Solid: mending a rounded soup whose faces fold through one another by less
// than the rounding. Plain meshes only (no CGAL types); not for use outside engine/geometry.
#include <cstdint>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::solid_detail {

// The rounded soup of an exact result (or a surface whose faces cross by a rounding), mended
// by pass `pass`: pass 0 is the soup as it is, later passes merge points and take apart the
// faces around each defect with growing tolerances relative to the soup's size. Every pass
// depends only on the soup. False when there is no pass `pass` (the number of passes is fixed,
// so the caller's loop ends). With `input` (a mesh read from a file, whose maker can leave
// points some tens of float32 roundings through the faces they should lie on) two more passes
// reach that far; features a model shows are still far larger.
bool mended_soup(const Mesh& soup, int pass, Mesh& out, bool input = false);

// The faces of `mesh` that have zero area or cross another face (as geometry_defect judges
// them), in increasing order. With `suspects`, only those faces are judged for area and only
// pairs with one of them for crossing (both faces of such a pair are listed): enough when every
// other pair is known to be sound.
std::vector<std::int64_t> defective_faces(const Mesh& mesh, const std::vector<std::int64_t>* suspects);

}  // namespace wexbay::solid_detail
