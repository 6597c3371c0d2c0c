#pragma once
// The original relief kept beside the roofs and the "feature_selection" block.
#include "engine/conversion_run/finish_state.hpp"
#include "engine/conversion_run/run_state.hpp"

namespace wexbay::conversion_run {

inline constexpr const char* BORDER_RULE =
    "Border: a feature sharing the outer edge of all features (holes filled) whose convex hull holds at least half "
    "of the others; kept whole, or only its rim with include_attached";
inline constexpr const char* NO_INNER_EDGE_NOTE =
    "The border has no inner edge enclosing the features, so it was rebuilt from its flat tops: anything on it "
    "that isn't flat (slopes, fillets, drafts) is flattened.";

// Makes `rims`, `bare`, `kept` and `selection_report` and changes `s.roofs` and `s.details`.
// `kept` is the union of the kept regions whether or not there is a plan. A converted feature's
// kept rim is joined to its roof only with a plan; an unconverted feature's kept region becomes
// its relief with a plan (unless unselected features stay in the source) and, for a source that
// is not closed, always, since such a base is rebuilt from the backing and would lose it.
void selection_report(RunState& s, FinishState& f);

}  // namespace wexbay::conversion_run
