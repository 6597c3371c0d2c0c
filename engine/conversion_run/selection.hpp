#pragma once
// What of each feature the run converts: the selection plan when the user narrowed the
// selection, features whose feet leave the face, features hanging past the face's edge.
#include "engine/conversion_run/run_state.hpp"
#include "engine/feature_selection/selection_plan.hpp"

namespace wexbay::conversion_run {

// The whole selection: plan (when border excluded, points clicked or features locked), face,
// overhang, then what is converted. Sets selection, excluded, off_face, overhanging,
// overhang_pieces, roofed and roofed_parts, and may turn preserve_unselected on. UserError when
// nothing is left to convert; InnerFaceDoubts under stop_on_doubts. The face outline is made here
// only when features stand off the face; else face_feet holds what outline_face needs.
void select_features(RunState& state);

// Makes the face outline (face and off_face) from face_feet, and clears it; nothing without it.
void outline_face(RunState& state);

// Takes a plan into the run: raises InnerFaceDoubts with its doubts under stop_on_doubts, else
// keeps the plan and its excluded list.
void apply_plan(RunState& state, feature_selection::SelectionPlan plan);

// Features hanging past the edge of the face, over floor that the body below does not hold up,
// stay as they are; any such floor turns preserve_unselected on. Not in fixed-height mode.
void keep_overhanging(RunState& state);

// The roofed flags and parts from excluded; UserError when no feature is left to convert.
void settle_roofed(RunState& state);

}  // namespace wexbay::conversion_run
