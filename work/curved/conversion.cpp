/*
 * Chamfers the features of a curved face by unrolling them, running the flat conversion on them
 * and swapping the rolled-back pieces into the source solid. convert checks the request, sets up
 * the face, then feeds one run for the face and one for each ring that has to be done. The runs
 * gather their reports, corrections, swaps and roofs in one shared state, which is read after the
 * last run. combined and without_strays turn the swaps into the result, and the files are written
 * only once a saved form has read back closed.
 */
#include "work/curved/conversion.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <set>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_query.hpp"
#include "engine/geometry/stl.hpp"
#include "work/curved/face_setup.hpp"
#include "work/curved/prisms.hpp"
#include "work/curved/rings.hpp"
#include "work/curved/rolling.hpp"
#include "work/curved/unrolled.hpp"
#include "work/curved/unrolled_outline.hpp"
#include "work/orientation/formats.hpp"
#include "work/orientation/validation.hpp"

namespace wexbay::curved {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::string overhang_note(long h) {
  const bool many = h > 1;
  return "Note: " + std::to_string(h) + " feature" + (many ? "s" : "") + " overhanging the edge of the curved face " +
         (many ? "were" : "was") + " left as " + (many ? "they were" : "it was") +
         ": what hangs past the edge isn't on the face.";
}

namespace {

constexpr const char* MODULE = "curved";

// weakly_canonical follows links in the part of the path that exists and accepts a missing tail,
// so an output that isn't there yet can still be compared with the source.
fs::path resolved(const fs::path& p) { return fs::weakly_canonical(fs::absolute(p)); }

// The system's temporary folder with one private folder of this call in it.
fs::path system_tmp() {
  // With an error code the call doesn't throw when the named folder is missing or isn't a folder;
  // /tmp then takes its place.
  std::error_code ec;
  fs::path t = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : t;
}

// Writes bytes through a temporary file beside the target, renamed into place.
void write_file(const fs::path& path, const std::string& bytes) {
  // The part file lies in the target's own folder, so the rename stays within one file system and
  // nobody sees a half-written target.
  const fs::path part = path.string() + ".part";
  {
    // The inner block ends the stream's life, which flushes and closes the file before it is
    // renamed.
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) throw Error(MODULE, "Couldn't write " + path.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw Error(MODULE, "Couldn't write " + path.string());
  }
  fs::rename(part, path);
}

// A layer height of 0 counts as switched off, just like one that isn't set.
bool truthy_fdm(const orientation::OrientationOptions& o) { return o.fdm_layer_height && *o.fdm_layer_height != 0.0; }

bool finite(const Vec3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Points that weren't given pass, so only a list that is there can be refused.
bool all_finite(const std::optional<std::vector<Vec3>>& points) {
  return !points || std::all_of(points->begin(), points->end(), [](const Vec3& p) { return finite(p); });
}

}  // namespace

// The additions come last, so neither "off" nor "cut" can take away material that a run has just
// put in.
Solid combined(const Solid& source, const Swaps& swaps) {
  Solid result = source;
  if (!swaps.off.empty()) result = result.difference(Solid::batch_union(swaps.off));
  if (!swaps.cut.empty()) result = result.difference(Solid::batch_union(swaps.cut));
  if (!swaps.add.empty()) result = Solid::batch_union({result, Solid::batch_union(swaps.add)});
  const auto box = result.bounding_box();
  double m = 0.0;
  for (const Vec3& c : box)
    for (double x : c) m = std::max(m, std::abs(x));
  // At a largest coordinate of 20 a float32 step is about 1.9e-6, so the tolerance is about
  // 7.6e-6. Below 4 the steps are so small that the floor of 1e-6 applies.
  return result.simplify(std::max(1e-6, 4 * float32_spacing(m)));
}

// A single body is returned as it is, however small; the size test starts with two.
Solid without_strays(const Solid& result, double source_volume) {
  std::vector<Solid> bodies = result.decompose();
  if (bodies.size() <= 1) return result;
  // A source of 12000 gives a limit of 0.012, and the floor of 1 keeps the limit above zero for
  // tiny sources.
  const double share = 1e-6 * std::max(std::abs(source_volume), 1.0);
  std::vector<Solid> taken;
  for (Solid& b : bodies)
    if (b.volume() > share) taken.push_back(std::move(b));
  if (taken.empty()) throw GeometryError(MODULE, "curved: every body of the result is too small to keep");
  return taken.size() > 1 ? Solid::batch_union(taken) : taken.front();
}

ordered_json convert(const fs::path& source_path, const fs::path& output, const SurfaceRequest& surface,
                     std::optional<Vec3> normal, const orientation::OrientationOptions& options,
                     const FlatConvert& flat) {
  // 1-4. Refusals, paths, formats, the source.
  if (truthy_fdm(options)) throw Problem(FDM_TEXT);
  // Checked before any path or file is touched, so a NaN never reaches the geometry.
  if (!all_finite(options.include_points) || !all_finite(options.inner_walls) ||
      (options.floor_point && !finite(*options.floor_point)))
    throw UserError(MODULE, "The chosen points must be finite numbers.");
  const fs::path source = resolved(source_path);
  const fs::path target = resolved(output);
  // Both sides are resolved by now, so a relative name of the source or a link to it is refused
  // too.
  if (source == target) throw UserError(MODULE, "Output must not overwrite the source");
  const std::string kind = orientation::file_format(target);
  std::optional<std::string> unit;
  // Only a 3MF source hands its unit on; for the others unit stays empty and the save below falls
  // back to millimeter.
  if (orientation::file_format(source) == "3mf") unit = orientation::threemf_unit(source);
  const Mesh mesh = orientation::load(source).mesh;
  if (!is_watertight(mesh)) throw Problem(HOLES_TEXT);

  // 5. The face.
  const FaceSetup g = face_setup(mesh, surface, normal, options.emboss);
  const Solid original = g.original.solid;

  // 6. Include points owned by the ring that holds their nearest triangle.
  std::optional<Points> chosen;
  std::vector<long> owner;
  if (options.include_points) {
    chosen = *options.include_points;
    owner = include_owners(mesh, *chosen, g.rings);
  }

  // Corners of the face's triangles, three in a row for each triangle, with shared corners
  // repeated.
  Points facets;
  for (std::int64_t f : g.on)
    for (int k = 0; k < 3; ++k) facets.push_back(mesh.vertices[static_cast<std::size_t>(mesh.faces[static_cast<std::size_t>(f)][k])]);

  // The runs get the settings without this call's own points and roofs path. The points go to
  // FaceRuns instead, and the roofs file is written once at the end from the entries of all runs.
  orientation::OrientationOptions run_options = options;
  run_options.include_points.reset();
  run_options.roofs_output.reset();
  run_options.floor_point.reset();
  run_options.inner_walls.reset();

  EdgeFindings found;
  // Declared outside the block below because its state is read after the temporary folder is gone.
  std::optional<FaceRuns> runs;
  {
    // 7. The runs, in a private folder of the system's temporary folder, gone on every exit.
    const TempFolder tmp(system_tmp());
    // The callback holds references to tmp, facets, run_options and g, so run may be called only
    // inside this block.
    runs.emplace(chosen, owner, options.floor_point, options.inner_walls,
                 [&](const FlatMap& s, const Polygon& face, const std::vector<Solid>& raised, const PointRecord& points,
                     bool correct, double run_step, std::optional<std::vector<std::optional<Polygon>>> ends) {
                   return run_flat(s, face, raised, g.top, g.depth, g.lift, run_step, run_options, points, tmp.path(),
                                   correct, std::move(ends), &facets, flat);
                 });

    std::optional<Polygon> window;
    // A whole-turn face gets an outline of its own with a margin of 4 * lift + 0.002; any other
    // face uses face0 as its window.
    if (g.whole) window = outline(*g.s0, g.region, g.whole, 4 * g.lift + 0.002, g.pick, g.clear);
    const Polygon& win = window ? *window : g.face0;
    // Only this call passes found, so the overhanging features and ends are counted once and not
    // again for each ring.
    std::vector<Solid> raised =
        unrolled_features(*g.s0, original, win, g.top, g.depth, g.lift, g.step, &g.levels, g.whole, &found);
    std::vector<std::optional<Polygon>> ends = found.ends;
    // ends goes with raised by index, so a list of another length is replaced by one empty entry
    // for each feature.
    if (ends.size() != raised.size()) ends.assign(raised.size(), std::nullopt);
    if (!g.rings.empty()) {
      // Features reaching both ends of the window are left to the ring runs.
      std::vector<Solid> kept;
      // Filtered together with the features, or the ends would belong to the wrong ones.
      std::vector<std::optional<Polygon>> kept_ends;
      for (std::size_t i = 0; i < raised.size(); ++i)
        if (!crosses_seam(*g.s0, footprint(raised[i]), win)) {
          kept.push_back(raised[i]);
          kept_ends.push_back(ends[i]);
        }
      raised = std::move(kept);
      ends = std::move(kept_ends);
    }
    // Index -1 asks for the points that belong to the face itself; the ring runs ask with their
    // own index.
    runs->run(*g.s0, g.face0, raised, runs->points_for(-1), true, g.step, ends);

    // With the border excluded the rings get no run and so stay as they are in the source.
    if (!options.exclude_border) {
      for (std::size_t k = 0; k < g.rings.size(); ++k) {
        const RingBand band = ring_annulus(g.surf, mesh, g.rings[k], g.region);
        const std::vector<Solid> on_band =
            unrolled_features(*band.ann, original, band.band, g.top, g.depth, g.lift, g.step, &g.levels);
        Contour circle;
        // 256 points on the band's middle line at radius r0; the first is added again afterwards
        // to close the line.
        for (int i = 0; i < 256; ++i)
          circle.push_back({band.ann->r0 * std::cos(TAU * i / 256), band.ann->r0 * std::sin(TAU * i / 256)});
        circle.push_back(circle.front());
        const Polygon line = Polygon::line_string(circle);
        std::vector<Solid> round;
        // Only a feature covering the whole middle line runs all the way round. Others on the band
        // are left out here, and the 1e-6 margin absorbs rounding at the footprint's edge.
        for (const Solid& m : on_band)
          if (footprint(m).buffer(1e-6).contains(line)) round.push_back(m);
        // A chord of length s on a circle of radius r bulges by s * s / (8 * r), so this is the
        // longest edge whose bulge is CHORD. The smaller radius is taken because it needs the
        // shorter edges.
        const double s = std::sqrt(8 * std::min(band.reach, band.ann->r0) * CHORD);
        runs->run(*band.ann, band.band, round, runs->points_for(static_cast<long>(k)), false, s);
      }
    }
  }
  const RunState& state = runs->state;

  // 8-9. The overhang note, and nothing run.
  const long h = found.overhanging;
  // Printed before the checks below, so the user sees the note even when the conversion then
  // refuses.
  if (h != 0) std::cout << overhang_note(h) << std::endl;
  // The most specific reason wins: overhangs first, then rings kept as the border, then no
  // features at all. Past this point front() on the reports has an entry to return.
  if (state.reports.empty()) {
    if (h != 0) throw Problem(ALL_OVERHANG_TEXT);
    if (options.exclude_border && !g.rings.empty()) throw Problem(ALL_RINGS_TEXT);
    throw Problem(NO_FEATURES_TEXT);
  }

  // 10-12. Off, cut, add; simplified; stray small bodies dropped.
  const Solid result = without_strays(combined(original, state.swaps), original.volume());

  // 13-15. Saved and read back until closed.
  ordered_json report = state.reports.front();
  // The first run's report is the base of the final one, so its keys come before those added
  // below.
  const Mesh out = to_mesh(result);
  RestoreCandidates candidates(out, mesh);
  const SavedResult saved = saved_closed(candidates, kind, unit ? *unit : "millimeter", report);

  // 16-18. The report.
  report["orientation"] =
      ordered_json{{"method", "curved"}, {"final_validation", saved.validation}, {"normal", nullptr}};
  const Correction& c = state.corrections.front();
  // With 45 degrees t is 1. A factor of 1.025 with stretches of 1 at the foot and 1.05 at the top
  // gives atan(1.025) = 45.71 and atan(0.976) = 44.31 degrees; uncorrected it would be 45 and
  // 43.60.
  const double t = std::tan(options.slope_degrees * PI / 180.0);
  auto deg = [](double x) { return std::atan(x) * 180.0 / PI; };
  ordered_json slope{{"factor", c.factor},
                     {"across_slope_degrees_at_foot_and_top",
                      {deg(t * c.factor / c.stretch_at_foot), deg(t * c.factor / c.stretch_at_top)}},
                     {"uncorrected_degrees_at_foot_and_top", {deg(t / c.stretch_at_foot), deg(t / c.stretch_at_top)}}};
  const RunTotals totals = run_totals(state.corrections, found.ends);
  ordered_json flat_validation = ordered_json::array();
  // A run without a validation adds null, so the list keeps one entry for each run, in order.
  for (const ordered_json& r : state.reports)
    flat_validation.push_back(r.contains("validation") ? r["validation"] : ordered_json(nullptr));
  ordered_json block;
  block["surface"] = g.surf->describe();
  block["fit_error"] = g.error;
  block["whole_turn"] = g.whole;
  block["ring"] = g.ring;
  block["rings"] = g.rings.size();
  block["runs"] = state.reports.size();
  block["overhanging_left_as_is"] = found.overhanging;
  block["ends_past_the_edge"] = totals.ends;
  block["seam_degrees"] = g.seam * 180.0 / PI;
  block["edge_split"] = g.step;
  block["lift"] = g.lift;
  block["slope_correction"] = slope;
  block["flat_validation"] = flat_validation;
  // The floor of 1e-9 keeps the share finite when the features have no height.
  block["facets"] = ordered_json{{"sag", totals.sag},
                                 {"share_of_height", totals.sag / std::max(g.top, 1e-9)},
                                 {"followed", totals.followed},
                                 {"coarse", totals.sag > SAG_WARN * g.top}};
  report["curved"] = block;
  report["source"] = source.string();
  report["output"] = target.string();

  // 19. Output, report, roofs file.
  write_file(target, saved.bytes);
  fs::path report_path = target;
  // The report takes the output's name with its last extension replaced: out.stl gives out.json.
  report_path.replace_extension(".json");
  write_file(report_path, dumps(report, {.indent = 2}));
  // An empty path counts as no request, the same as none.
  if (options.roofs_output && !options.roofs_output->empty()) {
    ordered_json roofs = ordered_json::array();
    for (const RoofEntry& e : state.cad) {
      // Empty roofs have no triangles to list and are passed over, so the list can be shorter than
      // the runs' entries.
      if (e.roof.is_empty()) continue;
      auto [v, f] = _vf(e.roof);
      roofs.push_back({{"component", e.component ? ordered_json(*e.component) : ordered_json(nullptr)},
                       {"operation", e.operation},
                       {"top_point", e.top_point ? ordered_json(*e.top_point) : ordered_json(nullptr)},
                       {"vertices", v},
                       {"faces", f}});
    }
    ordered_json file{{"cad_tolerance", 0.0001},
                      {"replace", state.replace ? ordered_json(*state.replace) : ordered_json(nullptr)},
                      {"surface", g.surf->describe()},
                      {"roofs", roofs},
                      {"frame", "source"}};
    write_file(*options.roofs_output, dumps(file));
  }
  return report;
}

}  // namespace wexbay::curved
