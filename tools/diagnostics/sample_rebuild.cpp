/*
 * Turns the sample file into one checked STL file, with a report and a drawing. The footprint is
 * split into regions, and a region's position in that list is its number in the progress lines,
 * the report, the robust set and the retry. Each region is built and clipped on its own, then all
 * are united with the plate, meshed, rounded, saved and loaded again. Open edges in the reloaded
 * mesh are traced back to nearby regions, and the driver calls itself with those added to the
 * robust set. Regions must be built in order, because the node offset runs on from one to the
 * next.
 */
#include "tools/diagnostics/sample_rebuild.hpp"

#include <algorithm>
#include <numeric>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/skeleton_roofs/quantize.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"
#include "tools/diagnostics/canvas.hpp"
#include "tools/diagnostics/sample_section.hpp"
#include "tools/diagnostics/text_forms.hpp"

namespace wexbay::diagnostics {
namespace {

constexpr const char* MODULE = "diagnostics.sample_rebuild";

// Capitalised words, in the same style as the dictionary text of a validation failure; the tests
// compare the printed line literally.
const char* truth(bool b) { return b ? "True" : "False"; }

}  // namespace

// A cheap test against the widened bounding box comes before the exact distance. For a box from 0
// to 1, a point at x = 1.004 beside its edge passes the first test (1.004 is not beyond 1.005) and
// then counts with a distance of 0.004. The numbers returned are positions in `components`, so the
// caller must pass the same list it built from.
ComponentSet affected_components(const std::vector<Point2>& points, const std::vector<Polygon>& components) {
  ComponentSet out;
  for (std::size_t ci = 0; ci < components.size(); ++ci) {
    const Polygon& poly = components[ci];
    if (poly.is_empty() || poly.area() > PRIMITIVE_AREA) continue;
    const Bounds b = poly.bounds();
    for (const Point2& p : points) {
      // Points well outside the box cannot be near.
      if (p[0] < b[0] - AFFECTED_DISTANCE || p[0] > b[2] + AFFECTED_DISTANCE || p[1] < b[1] - AFFECTED_DISTANCE ||
          p[1] > b[3] + AFFECTED_DISTANCE)
        continue;
      if (poly.distance(Polygon::point(p)) < AFFECTED_DISTANCE) {
        out.insert(static_cast<std::int64_t>(ci));
        // One near point is enough, so the remaining points are skipped for this region.
        break;
      }
    }
  }
  return out;
}

// A retry has to change something: if every affected region is already robust, the same build
// would simply be repeated. An empty set also gives false, since the open edges then lie near no
// region that could be built differently.
bool plan_retry(const ComponentSet& affected, const ComponentSet& robust, int attempt) {
  if (attempt >= MAX_ATTEMPT) return false;
  return std::any_of(affected.begin(), affected.end(), [&](std::int64_t ci) { return !robust.count(ci); });
}

std::string retry_line(const ComponentSet& affected) {
  std::string text = std::string(RETRY_TEXT) + " [";
  bool first = true;
  for (const std::int64_t ci : affected) {
    if (!first) text += ", ";
    first = false;
    text += std::to_string(ci);
  }
  return text + "]";
}

std::string validation_failure(const ReloadValidation& validation) {
  return "Export validation failed: " + py_text(validation.to_json());
}

std::filesystem::path centerline_drawing(const DevSettings& settings) {
  return settings.outputs() / "object_id_11_corrected_centerlines.png";
}

void draw_paths(const Polygon& footprint, const std::vector<Path2>& paths, const std::filesystem::path& output) {
  Canvas canvas(CANVAS_PIXELS, CANVAS_PIXELS, "#fafafa");
  auto px = [](const std::vector<Point2>& points) {
    std::vector<Point2> mapped;
    mapped.reserve(points.size());
    for (const Point2& p : points) mapped.push_back(canvas_position(p));
    return mapped;
  };
  std::vector<Polygon> parts = polygon_parts(footprint);
  // Areas are computed once, so the sort does not measure the polygons again at each comparison.
  std::vector<double> areas;
  for (const Polygon& p : parts) areas.push_back(p.area());
  std::vector<std::size_t> order(parts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Largest first: a smaller region painted later stays visible inside a larger one's hole.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });
  for (const std::size_t i : order) {
    if (parts[i].is_empty()) continue;
    canvas.fill(px(parts[i].exterior()), "#d6d9de");
    // Holes are painted over in the background colour, not left out, which is why the painting
    // order of the regions matters. Areas 4, 100 and 25 are painted in the order 1, 2, 0.
    for (const Contour& hole : parts[i].interiors()) canvas.fill(px(hole), "#fafafa");
  }
  for (const Path2& path : paths) canvas.line(px(path), "#1479b8", 2.0);
  canvas.save(output);
}

namespace sample_rebuild {

// Calls itself for a retry, so one call from outside may print several sets of component lines and
// overwrite OUT several times. The validation returned is that of the last run.
ReloadValidation main(const DevSettings& settings, const std::optional<ComponentSet>& robust_components, int attempt,
                      std::ostream& out) {
  const ComponentSet robust = robust_components.value_or(ComponentSet{});
  const SampleSection sample = extract(settings);
  // The order of this list defines the component numbers. A retry extracts the sample again, so
  // the robust numbers keep their meaning only while the source file stays unchanged between
  // attempts.
  const std::vector<Polygon> components = polygon_parts(sample.footprint);

  std::vector<Solid> solids;
  std::vector<Path2> paths;
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  std::int64_t node_offset = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto ci = static_cast<std::int64_t>(i);
    ComponentBuild built = build_component(components[i], ci, robust.count(ci) > 0, node_offset);
    out << "component " << ci << " solids " << built.solid_count << " triangles " << built.clipped.num_triangles()
        << std::endl;
    for (Path2& p : built.paths) paths.push_back(std::move(p));
    entries.push_back(std::move(built.entry));
    solids.push_back(std::move(built.clipped));
  }

  // The plate joins the same union as the clipped regions, whose feet reach below BASE into it, so
  // that everything can fuse into the single body the validation asks for.
  solids.insert(solids.begin(), backed_base(sample.source));
  const Solid assembled = Solid::batch_union(solids).set_tolerance(ASSEMBLY_TOLERANCE);
  Mesh mesh = assembled.to_mesh();
  // The mask is only counted for the progress line; no face is dropped by it.
  const std::vector<bool> kept = nondegenerate_faces(mesh);
  const auto degenerate = std::count(kept.begin(), kept.end(), false);
  out << "Before export " << truth(is_watertight(mesh)) << " " << body_count(mesh) << " degenerate " << degenerate
      << std::endl;
  // Rounds the mesh in place after the progress line was printed, so that line describes the
  // unrounded mesh and can differ from the final validation.
  quantize(mesh);
  save_stl(settings.OUT.string(), mesh);

  // Judged on the file as written, after rounding to 5 decimals and to 32-bit floats.
  const Mesh reloaded = load_stl(settings.OUT.string(), true);
  const ReloadValidation validation = measure(reloaded);
  // Only an open mesh leads to a retry. Other failures, such as a second body in a closed mesh, go
  // straight to the throw below.
  if (!validation.watertight) {
    const ComponentSet affected = affected_components(open_edge_midpoints(reloaded), components);
    if (plan_retry(affected, robust, attempt)) {
      out << retry_line(affected) << std::endl;
      // Regions made robust earlier stay so, otherwise they would return to the sweep that left
      // them open. With {1} robust and {2} affected, the next run uses {1, 2}.
      ComponentSet wider = robust;
      wider.insert(affected.begin(), affected.end());
      return main(settings, wider, attempt + 1, out);
    }
  }
  if (!validation.passes()) throw GeometryError(MODULE, validation_failure(validation));

  nlohmann::ordered_json report = nlohmann::ordered_json::object();
  report["source"] = settings.SRC.string();
  report["base_z"] = BASE;
  // The mean X and Y of the cut's points, taken from the last column of the transform.
  report["restored_xy_translation"] = {sample.transform[0][3], sample.transform[1][3]};
  report["robust_curve_components"] = nlohmann::ordered_json::array();
  for (const std::int64_t ci : robust) report["robust_curve_components"].push_back(ci);
  report["components"] = std::move(entries);
  report["validation"] = validation.to_json();
  write_text_file(settings.REPORT, dumps(report, {.indent = 2}));
  draw_paths(sample.footprint, paths, centerline_drawing(settings));
  out << dumps(validation.to_json(), {.indent = 2}) << "\n";
  return validation;
}

}  // namespace sample_rebuild
}  // namespace wexbay::diagnostics
