/*
 * Runs one conversion as a fixed chain of calls on a single RunState. The first half stores the
 * paths and options in it, reads the source, selects features, sets limits, outlines the face and
 * builds the roofs. The second half assembles the result from that state, collects the export set
 * and writes it last, so an error in an earlier step leaves before the write.
 */
#include "engine/conversion_run/convert.hpp"

#include "engine/conversion_run/export_run.hpp"
#include "engine/conversion_run/finish.hpp"
#include "engine/conversion_run/fixed_height.hpp"
#include "engine/conversion_run/limits.hpp"
#include "engine/conversion_run/output_files.hpp"
#include "engine/conversion_run/roof_loop.hpp"
#include "engine/conversion_run/selection.hpp"
#include "engine/conversion_run/source.hpp"

namespace wexbay::conversion_run {

RunState run_through_roofs(const std::string& source_path, const std::string& output, const ConvertOptions& options,
                           const RoofBuilders& builders) {
  // When fast_junctions is unset this hook is not called at all, which is different from calling
  // it with false.
  if (options.fast_junctions) builders.use_fast_junctions(*options.fast_junctions);
  check_options(options);
  // The places of the files are checked now, not after the whole conversion.
  checked_targets(source_path, output, options.roofs_output);

  RunState state;
  // The steps below receive no paths or options of their own, so these three must be stored before
  // read_source runs.
  state.source_path = source_path;
  state.output = output;
  state.options = options;
  read_source(state);
  select_features(state);
  feature_limits(state);
  outline_face(state);
  if (options.fixed_height)
    fixed_height_roofs(state, builders);
  else
    roof_loop(state, builders);
  return state;
}

void convert_once(const std::string& source_path, const std::string& output, const ConvertOptions& options,
                  const RoofBuilders& builders) {
  RunState state = run_through_roofs(source_path, output, options, builders);
  FinishState finished = finish_through_assembly(state);
  ExportSet set = export_set(state, finished);
  export_and_write(state, finished, set);
}

void convert_once(const std::string& source_path, const std::string& output, const ConvertOptions& options) {
  convert_once(source_path, output, options, engine_builders());
}

}  // namespace wexbay::conversion_run
