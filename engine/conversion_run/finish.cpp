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
  assemble_result(f, debug_dump_path());
  return f;
}

}  // namespace wexbay::conversion_run
