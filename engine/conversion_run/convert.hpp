#pragma once
// One flat chamfer conversion of one model lying face-up: the order of its steps.
#include <string>

#include "engine/conversion_run/builders.hpp"
#include "engine/conversion_run/options.hpp"
#include "engine/conversion_run/run_state.hpp"

namespace wexbay::conversion_run {

// Installs the junction solver (unless fast_junctions is none), checks the options, then reads
// the source and runs the selection, limits and roof steps, returning the run state as the roof
// loop leaves it. Raises what those steps raise.
RunState run_through_roofs(const std::string& source_path, const std::string& output, const ConvertOptions& options,
                           const RoofBuilders& builders);

// The whole run: writes the output mesh, its report beside it and, when asked, the roofs file.
void convert_once(const std::string& source_path, const std::string& output, const ConvertOptions& options,
                  const RoofBuilders& builders);
void convert_once(const std::string& source_path, const std::string& output, const ConvertOptions& options = {});

}  // namespace wexbay::conversion_run
