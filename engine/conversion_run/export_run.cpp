/*
 * Takes a finished conversion from its export candidates to the output files. The run and finish
 * state is handed to the trials, which pick one candidate; that candidate's mesh then goes through
 * the lost-feature check and the audits, whose findings gather in its validation record. The
 * report is built from that record and the writes come last, so an error thrown by an earlier step
 * leaves before `write_results` is called.
 */
#include "engine/conversion_run/export_run.hpp"

#include <chrono>

#include "engine/base/errors.hpp"
#include "engine/conversion_run/assembly.hpp"
#include "engine/conversion_run/conversion_report.hpp"
#include "engine/conversion_run/export_candidates.hpp"
#include "engine/conversion_run/export_trials.hpp"
#include "engine/conversion_run/output_files.hpp"
#include "engine/conversion_run/result_audits.hpp"
#include "engine/conversion_run/roofs_file.hpp"
#include "engine/conversion_run/source.hpp"
#include "engine/footprint/lost_features.hpp"

namespace wexbay::conversion_run {

void export_and_write(RunState& s, FinishState& f, ExportSet& set, StepTimes* times) {
  auto start = std::chrono::steady_clock::now();
  // Each lap restarts the clock, so a step's time excludes the steps before it; without `times`
  // nothing is recorded.
  auto lap = [&](const char* name) {
    if (!times) return;
    const auto now = std::chrono::steady_clock::now();
    times->emplace_back(name, std::chrono::duration<double>(now - start).count());
    start = now;
  };
  const ConvertOptions& o = s.options;
  ContinuityReferences& refs = set.references;
  NextCollapse& collapse = set.next_collapse;

  ExportInputs in;
  // Only the candidates are moved out. `refs` and `collapse` are still reached through pointers
  // and a lambda during the trials, so `set` must stay alive.
  in.candidates = std::move(set.candidates);
  in.source = &s.source;
  in.original_mesh = &f.original_mesh;
  in.base_z = s.base_z();
  in.tolerance = s.tolerance();
  in.step = s.step();
  // The trials take the presence of a target as the switch to fixed-height mode, so it stays empty
  // otherwise.
  if (o.fixed_height) in.target = s.target;
  in.models = &refs.models;
  in.sites = &refs.sites;
  in.kept_mask = refs.kept_mask ? &*refs.kept_mask : nullptr;
  in.source_height_regions = &s.source_height_regions();
  in.footprint = &s.x.footprint;
  in.backing = &s.x.backing;
  in.features_touching_holes = s.x.extraction.features_touching_holes;
  in.outside = f.outside.has_value();
  in.bounded_by_border = f.bounded_by == "border";
  in.preserve_unselected = o.preserve_unselected;
  in.next_collapse = [&collapse] { return collapse(); };
  in.simplification = [&] { return simplification(f.result, s.tolerance()); };
  in.assemble = [&f](const Solid& base) { return assemble(f, base); };
  ExportResult kept = export_trials(in);
  lap("export trials");

  if (o.lost_check) {
    const std::optional<std::vector<Polygon>> carved =
        o.emboss ? std::optional<std::vector<Polygon>>(s.roofed_parts) : std::nullopt;
    const std::int64_t lost = footprint::features_lost(s.source, kept.saved, s.base_z(), s.tolerance(), carved);
    if (lost != 0) throw UserError("conversion_run", lost_features_message(lost, lying_on_its_side(s.source)));
  }
  lap("lost features");
  // Must come before `conversion_report`, which receives `f`.
  if (kept.strip_base) f.backing_repair = floor_strip_record(s.base_z(), s.step());
  kept.validation["export_trials"] = kept.export_trials;

  // These inputs hold pointers into `kept`, `s` and `f`, so `kept.saved` must not be moved or
  // replaced until the last audit has used `a`.
  AuditInputs a;
  a.saved = &kept.saved;
  a.source = &s.source;
  a.base_z = s.base_z();
  a.tolerance = s.tolerance();
  a.selection_tolerance = s.selection_tolerance;
  a.footprint = &s.x.footprint;
  a.source_floor = &s.x.source_floor;
  a.overhang_pieces = &s.overhang_pieces;
  a.feet = &s.feet;
  a.fdm_added = &f.fdm_added;
  a.kept_beyond_top = &f.kept_beyond_top;
  a.interior = &f.interior;
  a.taken = &f.taken;
  a.outside = f.outside.has_value();
  a.reach = f.reach;
  a.emboss = o.emboss;
  a.chamfer_down = o.chamfer == "down";
  a.preserve_unselected = o.preserve_unselected;
  a.fixed_height = o.fixed_height;
  kept.validation["roof_surface"] = drainage_audit(a);
  lap("drainage");
  coverage_audit(a, kept.validation);
  if (o.fixed_height) flat_roof_recount(kept.saved, s.base_z(), s.tolerance(), kept.validation);

  lap("coverage");
  const nlohmann::ordered_json report = conversion_report(s, f, kept.validation, s.fixed_height_report);
  // The bytes handed over are the ones the trials read back and checked; serialising the mesh
  // again here would break that link.
  write_results(checked_targets(s.source_path, s.output, o.roofs_output), kept.blob, report,
                [&] { return roofs_text(roofs_file(s, f)); });
  lap("report and writes");
}

}  // namespace wexbay::conversion_run
