/*
 * Runs the steps after the roofs in a fixed order over one shared finish state, then builds the
 * export set from it. The order matters: the emboss looks up rims from the selection step, and the
 * joins are final only once it is known whether a model is kept outside.
 */
#include "engine/conversion_run/finish.hpp"

#include "engine/conversion_run/assembly.hpp"
#include "engine/conversion_run/base_and_face.hpp"
#include "engine/conversion_run/fdm_emboss.hpp"
#include "engine/conversion_run/selection_report.hpp"

namespace wexbay::conversion_run {

FinishState finish_through_assembly(RunState& s) {
  FinishState f;
  selection_report(s, f);
  fdm_walls_and_emboss(s, f);
  build_base(s, f);
  roof_lists_and_face(s, f);
  keep_outside(s, f);
  if (!f.outside)
    f.joins = clear_of_base_walls(f.joins, f.base, s.base_z(), joining_reach(s.source, s.selection_tolerance));
  assemble_result(f, debug_dump_path());
  return f;
}

ExportSet export_set(const RunState& s, FinishState& f) {
  // A null pointer stands for a run without a selection report; otherwise the stored record itself
  // is passed on, not a copy.
  nlohmann::ordered_json* record = f.selection_report ? &*f.selection_report : nullptr;
  return ExportSet{first_candidates(f.original_mesh, s.options.fixed_height || s.options.exact_export),
                   continuity_references(s.details, s.options.fixed_height, record, f.kept, s.selection_tolerance),
                   NextCollapse(f.om, s.source)};
}

}  // namespace wexbay::conversion_run
