#pragma once
// Parting of vertices that coincide once rounded to 32-bit floats, so a solid that touches
// itself stays closed when stored as STL.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::conformity {

// Bad input (a face naming no vertex, a number that is not finite) is refused as edge_uses.hpp
// states.

enum class PinchOutcome {
  not_needed,  // open at 64 bits, already closed as stored, or no coinciding vertices
  parted,      // vertices were moved and the result is closed before and after rounding
  failed,      // closed at 64 bits, open as stored, and no push of the ladder closed it
};

struct PinchesParted {
  Mesh mesh;                 // the input when nothing was moved
  std::int64_t moved = 0;    // vertices moved
  double distance = 0.0;     // how far every moved vertex went
  PinchOutcome outcome = PinchOutcome::not_needed;

  // True when the input needed parting and the ladder could not close it: the mesh handed back
  // is the input and will be open once stored.
  bool repair_failed() const { return outcome == PinchOutcome::failed; }
};

// Default ladder of step multiples; deliberately shorter than FLOAT32_REACH.
inline const std::vector<int> PINCH_REACH{4, 16, 64, 256};

PinchesParted float32_pinches_parted(const Mesh& mesh,
                                     const std::vector<int>& reach = PINCH_REACH);

}  // namespace wexbay::conformity
