#pragma once
// The project's own straight-skeleton builder: the mitred wavefront of the outline moves inward
// at unit speed and its events are handled in time order. Edge events come from the wavefront
// edges themselves; split events from the lines each reflex vertex would cross, sorted once and
// checked against the wavefront only when their time comes, so most candidates cost one
// multiply-add. Simultaneous events are handled one after the other: each leaves its own node,
// and the nodes of one event a few ulps apart are left for the caller to merge. A loop whose
// offset lines all meet at one point and time (the centre of a regular or near-circular polygon)
// vanishes there as one node instead.
#include <optional>
#include <vector>

#include "engine/geometry/straight_skeleton.hpp"

namespace wexbay {

// The skeleton of the rings (exterior counter-clockwise, holes clockwise, as checked by the
// caller), laid out as StraightSkeleton states but unmerged and unpolished. Empty when the
// propagation reaches a state it cannot continue from (a zero-angle spike, a vertex left over);
// the caller checks the result and falls back.
std::optional<StraightSkeleton> wavefront_straight_skeleton(const std::vector<const Ring2*>& rings);

}  // namespace wexbay
