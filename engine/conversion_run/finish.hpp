#pragma once
// The steps after the roofs, in their order, up to the assembled result.
#include <vector>

#include "engine/conversion_run/export_candidates.hpp"
#include "engine/conversion_run/finish_state.hpp"
#include "engine/conversion_run/run_state.hpp"

namespace wexbay::conversion_run {

// Kept relief and selection report, FDM walls and emboss, base and face boundary, the model kept
// outside and the assembly (with the debug dump ROOF_DEBUG_DUMP asks for).
FinishState finish_through_assembly(RunState& s);

// The first export candidates with the collapse maker and the continuity references. The maker
// reads `f.om` and `s.source`, which must outlive it.
struct ExportSet {
  std::vector<Candidate> candidates;
  ContinuityReferences references;
  NextCollapse next_collapse;
};
ExportSet export_set(const RunState& s, FinishState& f);

}  // namespace wexbay::conversion_run
