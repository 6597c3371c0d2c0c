#pragma once
// The end of a run: export candidates and their trials, the audits of the kept one, then the
// output mesh, the report and the roofs file.
#include "engine/conversion_run/finish.hpp"
#include "engine/conversion_run/finish_state.hpp"
#include "engine/conversion_run/run_state.hpp"

namespace wexbay::conversion_run {

// `set` holds the first candidates, the collapse maker and the continuity references.
void export_and_write(RunState& s, FinishState& f, ExportSet& set);

}  // namespace wexbay::conversion_run
