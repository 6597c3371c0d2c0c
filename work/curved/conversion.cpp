#include "work/curved/conversion.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <set>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/conformity/collapses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_query.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/geometry/vertex_tree.hpp"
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

fs::path resolved(const fs::path& p) { return fs::weakly_canonical(fs::absolute(p)); }

// The system's temporary folder with one private folder of this call in it.
fs::path system_tmp() {
  std::error_code ec;
  fs::path t = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : t;
}

// Writes bytes through a temporary file beside the target, renamed into place.
void write_file(const fs::path& path, const std::string& bytes) {
  const fs::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) throw Error(MODULE, "Couldn't write " + path.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw Error(MODULE, "Couldn't write " + path.string());
  }
  fs::rename(part, path);
}

struct Candidate {
  std::string name;
  Mesh mesh;
  std::optional<ordered_json> cleanup;
};

// The restore candidates of a result, each made only when asked for.
class Candidates {
public:
  Candidates(const Mesh& out, const Mesh& source) : out_(out), source_(source) {}

  std::optional<Candidate> next() {
    switch (phase_++) {
      case 0:
        return Candidate{"direct", out_, std::nullopt};
      case 1: {
        Mesh copy = out_;
        auto [m, removed] = orientation::float32_cleanup(copy);
        return Candidate{"float32_cleanup", std::move(m), orientation::to_json(removed)};
      }
      case 2:
        collapses_.emplace(conformity::float32_collapses(out_, pinned()));
        [[fallthrough]];
      default:
        --phase_;
        while (auto item = collapses_->next()) {
          if (item->count == 0) continue;
          return Candidate{"float32_after_short_edge_collapse_" + std::to_string(item->reach) + "_steps",
                           std::move(item->mesh), ordered_json{{"collapsed_edges", item->count}}};
        }
        return std::nullopt;
    }
  }

private:
  std::vector<bool> pinned() const {
    std::vector<std::int64_t> ids(source_.vertices.size());
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i);
    const VertexSubset subset{&source_.vertices, &ids};
    VertexTree tree(3, subset);
    tree.buildIndex();
    std::vector<bool> out(out_.vertices.size(), false);
    if (ids.empty()) return out;
    const double r2 = std::nextafter(1e-24, 1.0);
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::size_t index = 0;
      double d2 = 0.0;
      tree.knnSearch(out_.vertices[i].data(), 1, &index, &d2);
      out[i] = d2 < r2;
    }
    return out;
  }

  const Mesh& out_;
  const Mesh& source_;
  int phase_ = 0;
  std::optional<conformity::Float32Collapses> collapses_;
};

bool truthy_fdm(const orientation::OrientationOptions& o) { return o.fdm_layer_height && *o.fdm_layer_height != 0.0; }

}  // namespace

ordered_json convert(const fs::path& source_path, const fs::path& output, const SurfaceRequest& surface,
                     std::optional<Vec3> normal, const orientation::OrientationOptions& options,
                     const FlatConvert& flat) {
  // 1-4. Refusals, paths, formats, the source.
  if (truthy_fdm(options)) throw Problem(FDM_TEXT);
  const fs::path source = resolved(source_path);
  const fs::path target = resolved(output);
  if (source == target) throw UserError(MODULE, "Output must not overwrite the source");
  const std::string kind = orientation::file_format(target);
  std::optional<std::string> unit;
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
    owner.assign(chosen->size(), -1);
    if (!g.rings.empty() && !chosen->empty()) {
      const MeshQuery query(mesh);
      const auto nearest = query.closest_points(*chosen);
      for (std::size_t k = 0; k < g.rings.size(); ++k) {
        const std::set<std::int64_t> ring(g.rings[k].begin(), g.rings[k].end());
        for (std::size_t i = 0; i < nearest.size(); ++i)
          if (ring.count(nearest[i].face)) owner[i] = static_cast<long>(k);
      }
    }
  }
  auto points_for = [&](long k) {
    PointRecord p;
    if (chosen) {
      p.include_points = Points{};
      for (std::size_t i = 0; i < chosen->size(); ++i)
        if (owner[i] == k) p.include_points->push_back((*chosen)[i]);
    }
    if (options.inner_walls && !options.inner_walls->empty()) p.inner_walls = *options.inner_walls;
    p.floor_point = options.floor_point;
    return p;
  };

  // Working state of the runs.
  std::vector<RoofEntry> cad;
  Swaps swaps;
  std::optional<std::string> replace;
  std::vector<ordered_json> reports;
  std::vector<Correction> corrections;
  Points facets;
  for (std::int64_t f : g.on)
    for (int k = 0; k < 3; ++k) facets.push_back(mesh.vertices[static_cast<std::size_t>(mesh.faces[static_cast<std::size_t>(f)][k])]);

  orientation::OrientationOptions run_options = options;
  run_options.include_points.reset();
  run_options.roofs_output.reset();
  run_options.floor_point.reset();
  run_options.inner_walls.reset();

  EdgeFindings found;
  {
    const TempFolder tmp(system_tmp());
    auto run = [&](const FlatMap& s, const Polygon& face, const std::vector<Solid>& raised, const PointRecord& points,
                   bool correct, double run_step, std::optional<std::vector<std::optional<Polygon>>> ends) {
      if (raised.empty() || (points.include_points && points.include_points->empty())) return;
      FlatRun r = run_flat(s, face, raised, g.top, g.depth, g.lift, run_step, run_options, points, tmp.path(), correct,
                           std::move(ends), &facets, flat);
      for (RoofEntry& e : r.roofs)
        if (!e.roof.is_empty()) cad.push_back(std::move(e));
      if (!replace || replace->empty()) replace = r.mode;
      reports.push_back(std::move(r.report));
      corrections.push_back(r.corrected);
      for (auto [from, to] : {std::pair{&r.swaps.add, &swaps.add}, {&r.swaps.cut, &swaps.cut}, {&r.swaps.off, &swaps.off}})
        for (Solid& m : *from)
          if (!m.is_empty()) to->push_back(std::move(m));
    };

    // 7. The face's run, then the rings'.
    std::optional<Polygon> window;
    if (g.whole) window = outline(*g.s0, g.region, g.whole, 4 * g.lift + 0.002, g.pick, g.clear);
    const Polygon& win = window ? *window : g.face0;
    std::vector<Solid> raised =
        unrolled_features(*g.s0, original, win, g.top, g.depth, g.lift, g.step, &g.levels, g.whole, &found);
    std::vector<std::optional<Polygon>> ends = found.ends;
    if (ends.size() != raised.size()) ends.assign(raised.size(), std::nullopt);
    if (!g.rings.empty()) {
      std::vector<Solid> kept;
      std::vector<std::optional<Polygon>> kept_ends;
      for (std::size_t i = 0; i < raised.size(); ++i)
        if (!crosses_seam(*g.s0, footprint(raised[i]), win)) {
          kept.push_back(raised[i]);
          kept_ends.push_back(ends[i]);
        }
      raised = std::move(kept);
      ends = std::move(kept_ends);
    }
    run(*g.s0, g.face0, raised, points_for(-1), true, g.step, ends);

    if (!options.exclude_border) {
      for (std::size_t k = 0; k < g.rings.size(); ++k) {
        const RingBand band = ring_annulus(g.surf, mesh, g.rings[k], g.region);
        const std::vector<Solid> on_band =
            unrolled_features(*band.ann, original, band.band, g.top, g.depth, g.lift, g.step, &g.levels);
        Contour circle;
        for (int i = 0; i < 256; ++i)
          circle.push_back({band.ann->r0 * std::cos(TAU * i / 256), band.ann->r0 * std::sin(TAU * i / 256)});
        circle.push_back(circle.front());
        const Polygon line = Polygon::line_string(circle);
        std::vector<Solid> round;
        for (const Solid& m : on_band)
          if (footprint(m).buffer(1e-6).contains(line)) round.push_back(m);
        const double s = std::sqrt(8 * std::min(band.reach, band.ann->r0) * CHORD);
        run(*band.ann, band.band, round, points_for(static_cast<long>(k)), false, s, std::nullopt);
      }
    }
  }

  // 8-9. The overhang note, and nothing run.
  const long h = found.overhanging;
  if (h != 0) std::cout << overhang_note(h) << std::endl;
  if (reports.empty()) {
    if (h != 0) throw Problem(ALL_OVERHANG_TEXT);
    if (options.exclude_border && !g.rings.empty()) throw Problem(ALL_RINGS_TEXT);
    throw Problem(NO_FEATURES_TEXT);
  }

  // 10. Off, cut, add.
  Solid result = original;
  if (!swaps.off.empty()) result = result.difference(Solid::batch_union(swaps.off));
  if (!swaps.cut.empty()) result = result.difference(Solid::batch_union(swaps.cut));
  if (!swaps.add.empty()) result = Solid::batch_union({result, Solid::batch_union(swaps.add)});

  // 11-12. Simplify; drop stray small bodies.
  {
    const auto box = result.bounding_box();
    double m = 0.0;
    for (const Vec3& c : box)
      for (double x : c) m = std::max(m, std::abs(x));
    result = result.simplify(std::max(1e-6, 4 * float32_spacing(m)));
  }
  std::vector<Solid> bodies = result.decompose();
  if (bodies.size() > 1) {
    const double share = 1e-6 * std::max(std::abs(original.volume()), 1.0);
    std::vector<Solid> taken;
    for (Solid& b : bodies)
      if (b.volume() > share) taken.push_back(std::move(b));
    if (taken.empty()) throw GeometryError(MODULE, "curved: every body of the result is a stray sliver");
    result = taken.size() > 1 ? Solid::batch_union(taken) : taken.front();
  }

  // 13-15. Save and read back until closed.
  ordered_json report = reports.front();
  const Mesh out = to_mesh(result);
  Candidates candidates(out, mesh);
  ordered_json trials = ordered_json::array();
  ordered_json validation;
  std::string bytes;
  bool accepted = false;
  while (auto c = candidates.next()) {
    bytes = kind == "stl" ? orientation::serialize(c->mesh, "stl")
                          : orientation::serialize(c->mesh, "3mf", unit ? *unit : "millimeter");
    const Mesh back = kind == "stl" ? from_stl_bytes(bytes, true) : orientation::deserialize(bytes, "3mf");
    const orientation::MeshValidation v = orientation::mesh_validation(back);
    validation = orientation::to_json(v);
    validation["restore_candidate"] = c->name;
    if (c->cleanup) validation["cleanup"] = *c->cleanup;
    trials.push_back({{"restore_candidate", c->name}, {"watertight", v.watertight},
                      {"winding_consistent", v.winding_consistent}, {"body_count", v.body_count}, {"faces", v.faces}});
    if (orientation::closed(v, &report)) {
      accepted = true;
      break;
    }
  }
  validation["restore_trials"] = trials;
  if (!accepted) throw GeometryError(MODULE, NOT_CLOSED_TEXT);

  // 16-18. The report.
  report["orientation"] = ordered_json{{"method", "curved"}, {"final_validation", validation}, {"normal", nullptr}};
  const Correction& c = corrections.front();
  const double t = std::tan(options.slope_degrees * PI / 180.0);
  auto deg = [](double x) { return std::atan(x) * 180.0 / PI; };
  ordered_json slope{{"factor", c.factor},
                     {"across_slope_degrees_at_foot_and_top",
                      {deg(t * c.factor / c.stretch_at_foot), deg(t * c.factor / c.stretch_at_top)}},
                     {"uncorrected_degrees_at_foot_and_top", {deg(t / c.stretch_at_foot), deg(t / c.stretch_at_top)}}};
  double sag = 0.0;
  bool followed = false;
  for (const Correction& r : corrections) {
    sag = std::max(sag, r.sag);
    followed = followed || r.followed;
  }
  ordered_json flat_validation = ordered_json::array();
  for (const ordered_json& r : reports) flat_validation.push_back(r.contains("validation") ? r["validation"] : ordered_json(nullptr));
  const long ends_past = std::count_if(found.ends.begin(), found.ends.end(), [](const auto& e) { return e.has_value(); });
  ordered_json block;
  block["surface"] = g.surf->describe();
  block["fit_error"] = g.error;
  block["whole_turn"] = g.whole;
  block["ring"] = g.ring;
  block["rings"] = g.rings.size();
  block["runs"] = reports.size();
  block["overhanging_left_as_is"] = found.overhanging;
  block["ends_past_the_edge"] = ends_past;
  block["seam_degrees"] = g.seam * 180.0 / PI;
  block["edge_split"] = g.step;
  block["lift"] = g.lift;
  block["slope_correction"] = slope;
  block["flat_validation"] = flat_validation;
  block["facets"] = ordered_json{{"sag", sag},
                                 {"share_of_height", sag / std::max(g.top, 1e-9)},
                                 {"followed", followed},
                                 {"coarse", sag > SAG_WARN * g.top}};
  report["curved"] = block;
  report["source"] = source.string();
  report["output"] = target.string();

  // 19. Output, report, roofs file.
  write_file(target, bytes);
  fs::path report_path = target;
  report_path.replace_extension(".json");
  write_file(report_path, report.dump(2));
  if (options.roofs_output && !options.roofs_output->empty()) {
    ordered_json roofs = ordered_json::array();
    for (const RoofEntry& e : cad) {
      if (e.roof.is_empty()) continue;
      auto [v, f] = _vf(e.roof);
      roofs.push_back({{"component", e.component ? ordered_json(*e.component) : ordered_json(nullptr)},
                       {"operation", e.operation},
                       {"top_point", e.top_point ? ordered_json(*e.top_point) : ordered_json(nullptr)},
                       {"vertices", v},
                       {"faces", f}});
    }
    ordered_json file{{"cad_tolerance", 0.0001},
                      {"replace", replace ? ordered_json(*replace) : ordered_json(nullptr)},
                      {"surface", g.surf->describe()},
                      {"roofs", roofs},
                      {"frame", "source"}};
    write_file(*options.roofs_output, file.dump());
  }
  return report;
}

}  // namespace wexbay::curved
