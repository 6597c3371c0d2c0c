#pragma once
// The end of a run: export candidates and their trials, the audits of the kept one, then the
// output mesh, the report and the roofs file.
#include <string>
#include <utility>
#include <vector>

#include "engine/conversion_run/finish.hpp"
#include "engine/conversion_run/finish_state.hpp"
#include "engine/conversion_run/run_state.hpp"

namespace wexbay::conversion_run {

// Seconds spent in each named step, in order (for the benchmark).
using StepTimes = std::vector<std::pair<std::string, double>>;

// `set` holds the first candidates, the collapse maker and the continuity references. `times`,
// when given, gets the export trials, the audits and the writes.
void export_and_write(RunState& s, FinishState& f, ExportSet& set, StepTimes* times = nullptr);

}  // namespace wexbay::conversion_run
