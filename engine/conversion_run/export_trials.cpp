/*
 * Turns candidate meshes into STL bytes one at a time, reads each back and keeps the one with the
 * fewest continuity problems among those that pass as valid. The bytes and the re-read mesh travel
 * together, so what is judged is what gets written. The loop extends its own list: failures ask
 * for short-edge collapses, then one simplification, and at the end of the list a fallback
 * rebuilds on the source's floor strip or drops fin sheets. A score of zero ends the loop at once;
 * with no winner, the last trial's record goes into the thrown error.
 */
#include "engine/conversion_run/export_trials.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/conversion_run/source.hpp"
#include "engine/conformity/conform.hpp"
#include "engine/conformity/fins.hpp"
#include "engine/continuity/junction_continuity.hpp"
#include "engine/footprint/touching.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/roof_build/slits.hpp"
#include "engine/roof_surfaces/close_junctions.hpp"
#include "engine/roof_surfaces/roof_surface.hpp"
#include "engine/skeleton_roofs/quantize.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::conversion_run {
namespace {

using json = nlohmann::ordered_json;

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& text, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap round for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Merging vertices can give two corners of a thin face the same index; such a face has no area and
// would distort the edge counts.
Mesh drop_repeated_corners(const Mesh& mesh) {
  std::vector<bool> keep(mesh.faces.size());
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const Face& f = mesh.faces[i];
    keep[i] = f[0] != f[1] && f[1] != f[2] && f[0] != f[2];
  }
  return select_faces(mesh, keep);
}

// How many faces use each distinct edge.
std::vector<std::int64_t> edge_counts(const Mesh& mesh) {
  std::vector<Edge> edges = mesh_edges_sorted(mesh.faces);
  std::sort(edges.begin(), edges.end());
  std::vector<std::int64_t> counts;
  // Sorting has put equal edges side by side, so the length of each run is the number of faces on
  // that edge: 1 on an open border, 2 inside a closed surface, 4 where two boxes touch along an
  // edge.
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    counts.push_back(static_cast<std::int64_t>(j - i));
    i = j;
  }
  return counts;
}

std::vector<std::pair<Polygon, double>> region_pairs(const footprint::HeightRegions* regions) {
  std::vector<std::pair<Polygon, double>> out;
  if (regions)
    for (const auto& r : *regions) out.emplace_back(r.region, r.height);
  return out;
}

}  // namespace

std::pair<double, double> flat_and_roof_area(const Mesh& mesh, double base_z, double tolerance,
                                             std::vector<bool>* flat_mask) {
  const std::vector<Vec3> normals = face_normals(mesh);
  const std::vector<double> areas = face_areas(mesh);
  double flat = 0.0, roof = 0.0;
  if (flat_mask) flat_mask->assign(mesh.faces.size(), false);
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const Face& f = mesh.faces[i];
    const double cz = (mesh.vertices[f[0]][2] + mesh.vertices[f[1]][2] + mesh.vertices[f[2]][2]) / 3.0;
    // Written as negated comparisons so that a NaN centre or normal also skips the face. With
    // base_z 0 and tolerance 1e-5 a centre must lie above 0.0001; walls and undersides fall to the
    // normal test.
    if (!(cz > base_z + 10.0 * tolerance) || !(normals[i][2] > 1e-05)) continue;
    roof += areas[i];
    if (normals[i][2] > 0.99999999) {
      flat += areas[i];
      if (flat_mask) (*flat_mask)[i] = true;
    }
  }
  return {flat, roof};
}

PreparedExport prepare_export(const Mesh& candidate, const std::string& precision, double base_z, double tolerance,
                              bool fixed_height) {
  PreparedExport out;
  Mesh mesh = candidate;
  // Rounding to 32 bits comes first, so the clean-up also catches corners that the rounding itself
  // made coincide.
  for (Vec3& v : mesh.vertices)
    for (double& c : v) c = static_cast<double>(to_float32(c));
  if (fixed_height) {
    DepressionFillResult filled = fill_surface_depressions(mesh, base_z, 1e-05);
    mesh = std::move(filled.mesh);
    out.surface_fill = filled.report.to_json();
  }
  mesh = drop_repeated_corners(merge_vertices(mesh, 8));
  double largest = 0.0;
  for (const Vec3& v : mesh.vertices)
    for (double c : v) largest = std::max(largest, std::abs(c));
  // The tolerance grows with the coordinates, as the gap between neighbouring 32-bit numbers does.
  // For a largest coordinate of 100 the spacing is about 7.63e-6, which gives about 3.05e-5.
  auto [conformed, flat_count] = conformity::conform_flat_triangles(mesh, 4.0 * std::abs(float32_spacing(largest)));
  out.flat_triangles = flat_count;
  mesh = remove_unreferenced_vertices(remove_duplicate_faces(conformed));
  auto [finless, fins] = conformity::remove_open_fins(mesh);
  mesh = std::move(finless);
  out.removed_fins = fins;
  // The candidate's name acts as an instruction here: this suffix alone turns on the removal of
  // fin sheets, so renaming such a candidate changes its mesh.
  if (ends_with(precision, "_without_fin_sheets")) {
    const std::vector<bool> sheets = conformity::fin_sheets(mesh.vertices, mesh.faces, tolerance);
    std::vector<bool> keep(sheets.size());
    std::int64_t dropped = 0;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      keep[i] = !sheets[i];
      dropped += sheets[i] ? 1 : 0;
    }
    mesh = remove_unreferenced_vertices(select_faces(mesh, keep));
    out.removed_fins += dropped;
  }
  out.blob = to_stl_bytes(mesh);
  // Everything judged later is decoded from the bytes, so damage done by the 32-bit format shows
  // up in the checks.
  out.saved = from_stl_bytes(out.blob, true);
  return out;
}

ExportResult export_trials(ExportInputs& in) {
  const bool fixed_height = in.target.has_value();
  std::optional<json> validation;
  struct Winner {
    std::int64_t score;
    Mesh saved;
    std::string blob;
    json validation;
    std::string precision;
  };
  std::optional<Winner> winner;
  json trials = json::array();
  bool tried_backing_strip = false, tried_fin_sheets = false, simplify_tried = false;
  bool strip_assembled = false;
  // Whether every candidate that failed was closed and consistently wound, with only more than one
  // body against it, and the body counts seen.
  bool only_bodies = true;
  std::int64_t fewest_bodies = 0, most_bodies = 0;

  const bool source_watertight = in.source && is_watertight(*in.source);
  const std::vector<std::pair<Polygon, double>> height_pairs = region_pairs(in.source_height_regions);

  // An index and not an iterator: the body appends to the list, which may reallocate, so no
  // reference into it may be held across a `push_back`.
  for (std::size_t index = 0; index < in.candidates.size(); ++index) {
    const std::string precision = in.candidates[index].first;  // copied: the list may grow
    PreparedExport prepared =
        prepare_export(in.candidates[index].second, precision, in.base_z, in.tolerance, fixed_height);
    const Mesh& saved = prepared.saved;
    const std::vector<std::int64_t> counts = edge_counts(saved);
    const EdgeTests tests = edge_tests(saved);
    const std::int64_t bodies = static_cast<std::int64_t>(body_count(saved));
    std::int64_t boundary = 0, nonmanifold = 0, fourfold = 0;
    // An edge with four faces counts in both `nonmanifold` and `fourfold`.
    for (std::int64_t c : counts) {
      boundary += c == 1;
      nonmanifold += c > 2;
      fourfold += c == 4;
    }
    json v;
    v["watertight"] = tests.watertight;
    v["winding_consistent"] = tests.winding_consistent;
    v["body_count"] = bodies;
    v["boundary_edges"] = boundary;
    v["nonmanifold_edges"] = nonmanifold;
    v["faces"] = static_cast<std::int64_t>(saved.faces.size());
    v["export_precision"] = precision;
    v["removed_zero_volume_fins"] = prepared.removed_fins;
    v["conformed_flat_triangles"] = prepared.flat_triangles;
    if (prepared.surface_fill) v["surface_depression_fill"] = *prepared.surface_fill;

    bool valid = tests.watertight && tests.winding_consistent && bodies == 1;
    // With the outside model kept, a mesh that fails only the watertight test gets a second chance
    // against the source, which may have touching edges of its own. The record still says it is
    // not watertight and notes the fourfold edges.
    if (!valid && in.outside && tests.winding_consistent && bodies == 1 && in.source) {
      valid = footprint::touching_as_source(saved, *in.source);
      if (valid) v["source_touching_edges_kept"] = fourfold;
    }
    // The level-join and continuity checks look at this view, while the solid tests and the flat
    // areas use `saved` itself.
    const Mesh audit = in.kept_mask ? roof_build::roofed_view(saved, in.kept_mask->geometry()) : saved;
    std::optional<Polygon> level_joins;

    if (fixed_height && valid) {
      std::vector<bool> flat_mask;
      const auto [flat_area, roof_area] = flat_and_roof_area(saved, in.base_z, in.tolerance, &flat_mask);
      // The lower bound of 1e-12 keeps the division defined when no face counts as raised roof.
      v["flat_roof_area_fraction"] = flat_area / std::max(roof_area, 1e-12);
      static const std::vector<StrokeModel> no_models;
      LevelJoins joins = qualified_level_joins(audit, in.models ? *in.models : no_models, height_pairs,
                                               in.footprint ? *in.footprint : Polygon(), in.base_z + *in.target,
                                               2.0 * in.tolerance);
      v["qualified_level_joins"] = joins.report.to_json();
      level_joins = std::move(joins.geometry);
      double kept_flat = 0.0;
      if (in.kept_mask) {
        const std::vector<double> areas = face_areas(saved);
        for (std::size_t i = 0; i < saved.faces.size(); ++i) {
          // `flat_mask` and `areas` are indexed by the faces of `saved`, so this loop cannot run
          // over `audit`. A face counts whole or not at all, by its centre.
          if (!flat_mask[i]) continue;
          const Face& f = saved.faces[i];
          const Point2 centre{(saved.vertices[f[0]][0] + saved.vertices[f[1]][0] + saved.vertices[f[2]][0]) / 3.0,
                              (saved.vertices[f[0]][1] + saved.vertices[f[1]][1] + saved.vertices[f[2]][1]) / 3.0};
          if (in.kept_mask->contains(centre)) kept_flat += areas[i];
        }
        v["kept_original_flat_area"] = kept_flat;
      }
      // Flat area explained by level joins or by kept original surface is taken off before the
      // limit applies. With roof 100, flat 0.5, joins 0.3 and kept 0.195, 0.005 is left, a share
      // of 0.00005, which passes the limit of 0.0001; without the kept part the share would be
      // 0.002 and fail.
      const double unexpected =
          std::max(0.0, flat_area - joins.report.area - kept_flat) / std::max(roof_area, 1e-12);
      v["unexpected_flat_roof_area_fraction"] = unexpected;
      valid = unexpected <= UNEXPECTED_FLAT_LIMIT;
    }

    if (!valid) {
      trials.push_back(json{{"precision", precision}, {"mesh_valid", false}});
      if (tests.watertight && tests.winding_consistent && bodies > 1) {
        // Zero means no count has been seen yet; a plain minimum would stay at 0.
        fewest_bodies = fewest_bodies == 0 ? bodies : std::min(fewest_bodies, bodies);
        most_bodies = std::max(most_bodies, bodies);
      } else {
        // A closed single body that failed the flat-roof audit also lands here, which rules out
        // the body-count message.
        only_bodies = false;
      }
    } else {
      // The zeros stand unless fixed-height sites are checked, so in other runs the score is 0 and
      // the first valid candidate ends the trials.
      json continuity{{"sites", 0}, {"passed", 0}, {"failed", 0}, {"review", 0}, {"level_join_continuations", 0}};
      if (fixed_height && in.sites && !in.sites->empty()) {
        // `models` is dereferenced here, so a caller that passes sites must pass models too.
        const ContinuityCheck check =
            check_mesh(audit, *in.models, *in.sites, in.base_z + *in.target, 1e-05, true, level_joins);
        std::int64_t continuations = 0;
        for (const ContinuityRow& row : check.results) continuations += row.qualified_level_join_edges > 0;
        continuity = json{{"sites", check.sites},
                          {"passed", check.passed},
                          {"failed", check.failed},
                          {"review", check.review},
                          {"level_join_continuations", continuations}};
      }
      const std::int64_t score = continuity["failed"].get<std::int64_t>() + continuity["review"].get<std::int64_t>();
      trials.push_back(json{{"precision", precision}, {"mesh_valid", true}, {"continuity", continuity}});
      v["exported_ridge_continuity"] = continuity;
      // The strict comparison keeps the earlier candidate on a tie: after scores of 3 and 3 the
      // first stays, and a later 1 replaces it. `v` is copied here because it is moved into
      // `validation` afterwards.
      if (!winner || score < winner->score)
        winner = Winner{score, prepared.saved, std::move(prepared.blob), v, precision};
      if (score == 0) {
        validation = std::move(v);
        break;
      }
    }
    validation = std::move(v);

    // Growing the list: collapses, then the simplification once.
    if ((precision == "native_float32" && !valid) || starts_with(precision, "float32_after_short_edge_collapse")) {
      std::optional<Candidate> following;
      // A collapse is asked for only after a failure. A collapsed mesh that is valid but scores
      // above 0 leads straight to the simplification.
      if (!valid && in.next_collapse) following = in.next_collapse();
      if (following) {
        in.candidates.push_back(std::move(*following));
      } else if (!simplify_tried && in.simplification) {
        simplify_tried = true;
        in.candidates.push_back(in.simplification());
      }
    }
    // Taken after the list may have grown, so the fallbacks wait until neither a collapse nor the
    // simplification has added a candidate. They need opposite values of `preserve_unselected`, so
    // a run uses at most one of them.
    const bool last = index + 1 == in.candidates.size();
    if (last && !winner && source_watertight && !tried_backing_strip && !in.preserve_unselected) {
      tried_backing_strip = true;
      Mesh alternative_mesh;
      if (in.outside || !in.assemble) {
        // With the model kept outside, the assembly ignores its base: the strip would only give
        // the first assembly again, so the result itself is tried under these names.
        alternative_mesh = make_mesh(in.original_mesh->vertices, in.original_mesh->faces, true);
      } else {
        // With base_z 0 and step 0.01 the source is cut at -0.1 and the slabs reach from -0.2 up
        // to 0. They cross the cut plane, so the union can join the backing to the strip with real
        // overlap.
        const double cut_z = in.base_z - 10.0 * in.step;
        const Solid strip = solid_mesh(*in.source).trim_by_plane({0.0, 0.0, -1.0}, -cut_z);
        std::vector<Solid> slabs;
        for (const Polygon& p : polygon_parts(in.backing ? *in.backing : Polygon()))
          slabs.push_back(poly_solid(p, in.base_z - 20.0 * in.step, in.base_z));
        const Solid raw = in.assemble(strip.union_with(Solid::batch_union(slabs)));
        const Mesh raw_mesh = raw.to_mesh();
        alternative_mesh = make_mesh(raw_mesh.vertices, raw_mesh.faces, true);
        strip_assembled = true;
      }
      // Copied before the unrounded mesh is moved into the list below.
      Mesh rounded = alternative_mesh;
      for (Vec3& p : rounded.vertices)
        for (double& c : p) c = round_half_even(c, 5);
      in.candidates.emplace_back("source_floor_strip_float32", std::move(alternative_mesh));
      in.candidates.emplace_back("source_floor_strip_rounded5", std::move(rounded));
    }
    if (last && !winner && in.preserve_unselected && !tried_fin_sheets && in.original_mesh) {
      tried_fin_sheets = true;
      Mesh quantised = *in.original_mesh;
      quantize(quantised);
      // Neither name equals `native_float32` or begins with the collapse prefix, so these trials
      // do not start the collapses again.
      in.candidates.emplace_back("rounded_5_decimals_without_fin_sheets", std::move(quantised));
      in.candidates.emplace_back("native_float32_without_fin_sheets", *in.original_mesh);
    }
  }

  if (!winner) {
    json failure;
    // This is the record of the last trial, or null when there were no candidates.
    failure["validation"] = validation ? *validation : json(nullptr);
    failure["export_trials"] = trials;
    failure["features_touching_holes"] = in.features_touching_holes;
    failure["kept_outside_inner_face"] = in.outside && in.bounded_by_border;
    std::string message = "No export candidate stayed a closed solid after 32-bit rounding";
    // The second test matters for an empty list, where `only_bodies` is still true although
    // nothing was tried.
    if (only_bodies && most_bodies > 1) {
      // Closed every time: the one-body rule alone refused them, and no retry changes that.
      const std::int64_t source_bodies = in.source ? static_cast<std::int64_t>(body_count(*in.source)) : 0;
      failure["body_counts"] = json{{"result", most_bodies}, {"source", source_bodies}};
      // Counts from 2 to 5 read "2 to 5"; equal ones give a single number.
      const std::string counts = fewest_bodies == most_bodies
                                     ? std::to_string(most_bodies)
                                     : std::to_string(fewest_bodies) + " to " + std::to_string(most_bodies);
      message += ": every candidate was closed, but the result has " + counts +
                 " separate bodies where one is needed (the source has " + std::to_string(source_bodies) + ")";
    }
    if (in.source)
      if (const std::optional<std::string> side = lying_on_its_side(*in.source)) message += ". " + *side;
    throw GeometryError("conversion_run", message, std::move(failure));
  }
  ExportResult result;
  result.saved = std::move(winner->saved);
  result.blob = std::move(winner->blob);
  result.validation = std::move(winner->validation);
  result.export_trials = std::move(trials);
  // The name alone would not do: with the outside kept, the same names carry the unchanged result.
  result.strip_base = strip_assembled && starts_with(winner->precision, "source_floor_strip");
  return result;
}

}  // namespace wexbay::conversion_run
