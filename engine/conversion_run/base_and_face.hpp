#pragma once
// The base the rebuilt features stand on, the lists of feature solids for the assembly and the
// roofs file, and the region the conversion works in.
#include "engine/conversion_run/finish_state.hpp"
#include "engine/conversion_run/run_state.hpp"

namespace wexbay::conversion_run {

inline constexpr const char* THROUGH_HOLE_ERROR = "Backing repair would change a meaningful original through-hole";
inline constexpr const char* NO_BACKING_ERROR =
    "Non-watertight source has neither a matching flat backing nor an intact lower backing slice";
inline constexpr const char* BORDER_NOT_JOINED_NOTE =
    "The border outside its inner edge couldn't be kept exactly as it was (it could not be joined cleanly to the "
    "chamfered part), so it was rebuilt from its flat tops: anything on it that isn't flat (slopes, fillets, "
    "drafts) is flattened.";

// Makes `backing`, `base`, `backing_repair`, `kept_beyond_top` and the unexplained volume
// fraction. An open source gets its backing rebuilt (GeometryError with one of the two
// sentences above when that cannot be done faithfully); a closed one is edited in place with
// preserve_unselected, else cut off at the floor with the sloped kept shapes added back.
void build_base(const RunState& s, FinishState& f);

// `whole` below the floor `base_z`: cut `depth` lower and the cut lifted to the floor, so that the
// top holds the cut's triangles only. A cut at the floor itself keeps the floor's own triangles,
// with the outline of every feature standing on it; roofs crossing those edges by a rounding
// leave slivers that send the assembly to the slow exact path. Walls in the lifted band stretch
// by `depth`; a solid with nothing below the cut gives the plain cut at the floor.
Solid cut_with_clean_top(const Solid& whole, double base_z, double depth);

// Makes `roof_solids`, `bare_roofs`, `overlapping`, `joins`, `interior`, `bounded_by`,
// `face_report` and the second border note. `kept` is left as the selection step made it.
void roof_lists_and_face(const RunState& s, FinishState& f);

}  // namespace wexbay::conversion_run
