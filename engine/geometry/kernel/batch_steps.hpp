#pragma once
// The steps of a union that batch_union runs on its own results, which need none of the public
// entries' checks of their input (finite coordinates, indices in range) again.
#include <vector>

#include "engine/geometry/kernel/kernel.hpp"

namespace wexbay::kernel {

// boolean(a, b, op, marks) without checking the operands; an operand known to hold no face of
// zero area (`*_flat_free`) is not scanned for one.
Mesh boolean_checked(const Mesh& a, const Mesh& b, Op op, std::vector<char>& marks, bool a_flat_free, bool b_flat_free);

// Whether a face marked MADE (every face where `marks` is shorter than the faces) has its
// corners on one line.
bool has_flat_made_face(const Mesh& mesh, const std::vector<char>& marks);

// refill_flat_regions without checking the mesh.
std::size_t refill_checked(Mesh& mesh, std::vector<char>& marks);

}  // namespace wexbay::kernel
