/*
 * Turns a sample's footprint into one list of strokes ranked over all regions, describes them as
 * JSON and CSV, and builds a solid from them. Control runs through stroke_graph::main: tracing
 * fills the strokes and node points, rank_strokes reorders and numbers the strokes, and
 * find_junctions loads them into a StrokeMultigraph to see which ones meet. That order is needed,
 * since find_junctions looks a stroke up by its rank and the entries copy the rank. The report and
 * the table are written before the solids are built, so they remain when that later half throws.
 */
#include "tools/diagnostics/stroke_graph_driver.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"
#include "engine/strokes/stroke_graph.hpp"
#include "engine/strokes/stroke_roofs.hpp"
#include "tools/diagnostics/mesh_report.hpp"
#include "tools/diagnostics/sample_section.hpp"
#include "tools/diagnostics/text_forms.hpp"

namespace wexbay::diagnostics {
namespace {

constexpr const char* MODULE = "diagnostics.stroke_graph";

}  // namespace

// Edges are kept by index, and incident_ holds those indices per node, so parallel strokes stay
// separate. For a loop the second pass finds the node already entered, so nodes_ holds each id
// once.
void StrokeMultigraph::add_edge(std::int64_t u, std::int64_t v, std::int64_t rank, double width) {
  for (const std::int64_t n : {u, v}) {
    if (incident_.find(n) == incident_.end()) {
      nodes_.push_back(n);
      incident_[n];
    }
  }
  const std::size_t e = edges_.size();
  edges_.push_back({u, v, rank, width});
  incident_[u].push_back(e);
  // A loop is listed once at its node. Listed twice, a lone closed stroke would give two ranks and
  // pass find_junctions' test for a junction.
  if (v != u) incident_[v].push_back(e);
}

std::vector<std::int64_t> StrokeMultigraph::ranks_at(std::int64_t node) const {
  std::vector<std::int64_t> ranks;
  const auto it = incident_.find(node);
  if (it == incident_.end()) return ranks;
  for (const std::size_t e : it->second) ranks.push_back(edges_[e].rank);
  std::sort(ranks.begin(), ranks.end());
  return ranks;
}

nlohmann::ordered_json JunctionEntry::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["node"] = node;
  j["xy"] = xy ? nlohmann::ordered_json::array({(*xy)[0], (*xy)[1]}) : nlohmann::ordered_json::array({nullptr, nullptr});
  j["stroke_ranks"] = stroke_ranks;
  j["ceiling_rank"] = ceiling_rank;
  j["ceiling_height_mm"] = ceiling_height_mm;
  return j;
}

// The entry is a snapshot: a rank set on the stroke afterwards does not reach it, so call this
// after rank_strokes. The ridge, start and end heights all take the stroke's one height.
StrokeEntry StrokeEntry::of(const Stroke& stroke) {
  StrokeEntry e;
  e.rank = stroke.rank;
  e.component = stroke.component;
  e.start_node = stroke.start_node;
  e.end_node = stroke.end_node;
  e.closed = stroke.closed;
  e.length_mm = stroke.length();
  e.width_mm = stroke.width();
  e.ridge_height_above_base_mm = stroke.height();
  e.start_height_mm = stroke.height();
  e.end_height_mm = stroke.height();
  e.centerline_points = static_cast<std::int64_t>(stroke.points.size());
  return e;
}

nlohmann::ordered_json StrokeEntry::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["rank"] = rank;
  j["component"] = component;
  j["start_node"] = start_node;
  j["end_node"] = end_node;
  j["closed"] = closed;
  j["length_mm"] = length_mm;
  j["width_mm"] = width_mm;
  j["ridge_height_above_base_mm"] = ridge_height_above_base_mm;
  j["start_height_mm"] = start_height_mm;
  j["end_height_mm"] = end_height_mm;
  j["centerline_points"] = centerline_points;
  return j;
}

// Sorts indices instead of strokes, so each width is computed once and each stroke is moved once
// into the new vector. Widths 1, 2, 1, 2 give the index order 1, 3, 0, 2. Ranks already on the
// strokes are overwritten.
void rank_strokes(std::vector<Stroke>& strokes) {
  std::vector<double> widths;
  widths.reserve(strokes.size());
  for (const Stroke& s : strokes) widths.push_back(s.width());
  std::vector<std::size_t> order(strokes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // A NaN compares false with everything, so it would seem equal to every width and break the
    // strict weak ordering that stable_sort requires. Here a real width goes before NaN, two NaNs
    // tie, and a NaN in a alone falls through to a false comparison.
    if (std::isnan(widths[b])) return !std::isnan(widths[a]);
    return widths[a] > widths[b];
  });
  std::vector<Stroke> ranked;
  ranked.reserve(strokes.size());
  for (const std::size_t i : order) {
    ranked.push_back(std::move(strokes[i]));
    ranked.back().rank = static_cast<std::int64_t>(ranked.size());
  }
  strokes = std::move(ranked);
}

// Edges go in by rank, so the ranking also settles the node order of the result. A free end, or a
// node with just its own loop, has one rank and is passed over.
std::vector<JunctionEntry> find_junctions(const std::vector<Stroke>& ranked,
                                          const std::map<std::int64_t, Point2>& node_xy) {
  StrokeMultigraph graph;
  for (const Stroke& s : ranked) graph.add_edge(s.start_node, s.end_node, s.rank, s.width());
  std::vector<JunctionEntry> out;
  for (const std::int64_t node : graph.nodes()) {
    std::vector<std::int64_t> ranks = graph.ranks_at(node);
    if (ranks.size() < 2) continue;
    JunctionEntry j;
    j.node = node;
    if (const auto it = node_xy.find(node); it != node_xy.end()) j.xy = it->second;
    j.ceiling_rank = ranks.front();
    // A rank of 0 becomes -1 and wraps to a huge unsigned value, so the single upper check below
    // catches ranks that are too low as well as too high.
    const std::size_t ceiling = static_cast<std::size_t>(j.ceiling_rank - 1);
    if (ceiling >= ranked.size()) throw IndexError(MODULE, "A stroke rank names no stroke");
    j.ceiling_height_mm = ranked[ceiling].height();
    j.stroke_ranks = std::move(ranks);
    out.push_back(std::move(j));
  }
  return out;
}

// The header and row lists must keep the same order, as nothing else ties a value to its column
// name.
std::string stroke_table(const std::vector<StrokeEntry>& entries) {
  std::string text = csv_line({"rank", "component", "start_node", "end_node", "closed", "length_mm", "width_mm",
                               "ridge_height_above_base_mm"});
  for (const StrokeEntry& e : entries) {
    text += csv_line({e.rank, e.component, e.start_node, e.end_node, e.closed, e.length_mm, e.width_mm,
                      e.ridge_height_above_base_mm});
  }
  return text;
}

nlohmann::ordered_json StrokeGraphSummary::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["output"] = output;
  j["report"] = report;
  j["strokes"] = strokes;
  j["junctions"] = junctions;
  j["faces"] = faces;
  j["watertight"] = watertight;
  j["bodies"] = bodies;
  j["boundary_edges"] = boundary_edges;
  j["nonmanifold_edges"] = nonmanifold_edges;
  j["max_z"] = max_z;
  return j;
}

namespace stroke_graph {

StrokeGraphSummary main(const DevSettings& settings, std::ostream& out) {
  const double base_z = BASE;
  std::filesystem::create_directories(settings.OUT_DIR);
  const SampleSection sample = extract(settings);
  const Polygon footprint = sample.footprint.buffer(0.0);

  // Node ids run on from one region to the next, so they are unique over the sample.
  std::vector<Stroke> strokes;
  std::map<std::int64_t, Point2> node_xy;
  std::int64_t next_node = 0;
  const std::vector<Polygon> regions = polygon_parts(footprint);
  for (std::size_t ci = 0; ci < regions.size(); ++ci) {
    // A skipped region still uses up its index and still counts in component_count, so component
    // numbers stay positions in regions.
    if (regions[ci].is_empty()) continue;
    TracedComponent traced = trace_component(regions[ci], static_cast<std::int64_t>(ci), next_node);
    for (Stroke& s : traced.strokes) strokes.push_back(std::move(s));
    node_xy.insert(traced.node_xy.begin(), traced.node_xy.end());
    // Were this to stay at 0, strokes of separate regions would share ids: find_junctions would
    // join them, and the insert above would drop the later points, as it keeps the first value of
    // a key.
    next_node = traced.next_node;
  }
  rank_strokes(strokes);
  const std::vector<JunctionEntry> junctions = find_junctions(strokes, node_xy);

  std::vector<StrokeEntry> entries;
  for (const Stroke& s : strokes) entries.push_back(StrokeEntry::of(s));
  const std::array<Vec3, 2> source_bounds = mesh_bounds(sample.source);
  nlohmann::ordered_json report = nlohmann::ordered_json::object();
  report["source"] = settings.SRC.string();
  report["base_z_mm"] = base_z;
  report["original_max_z_mm"] = source_bounds[1][2];
  report["original_feature_height_mm"] = source_bounds[1][2] - base_z;
  report["graph_resolution_mm"] = GRAPH_RES;
  report["component_count"] = regions.size();
  report["stroke_count"] = strokes.size();
  report["junction_count"] = junctions.size();
  report["rule"] = JUNCTION_RULE;
  report["strokes"] = nlohmann::ordered_json::array();
  for (const StrokeEntry& e : entries) report["strokes"].push_back(e.to_json());
  report["junctions"] = nlohmann::ordered_json::array();
  for (const JunctionEntry& j : junctions) report["junctions"].push_back(j.to_json());
  write_text_file(settings.OUT_JSON, dumps(report, {.indent = 2}));
  write_text_file(settings.OUT_CSV, stroke_table(entries));

  // Strokes whose swept roof is missing or open are left out without a word.
  std::vector<Solid> roofs;
  // Strokes left out here still stand in the report, the table and the summary's stroke count,
  // which may thus exceed the number of roofs in the STL.
  for (const Stroke& s : strokes) {
    const std::optional<Mesh> swept = sweep_mesh(s, base_z);
    if (!swept || !is_watertight(*swept)) continue;
    Solid solid = as_manifold(*swept);
    if (!solid.is_empty()) roofs.push_back(std::move(solid));
  }
  if (roofs.empty()) throw GeometryError(MODULE, NO_STROKE_SOLIDS);
  const Solid roof = Solid::batch_union(roofs);

  // The backing stops 0.02 below the base, the roofs' feet 0.05: they overlap and fuse.
  const Solid backing = as_manifold(sample.source).trim_by_plane({0.0, 0.0, -1.0}, -(base_z - 0.02));
  const Mesh mesh = outward(backing.union_with(roof).to_mesh());
  save_stl(settings.OUT_STL.string(), mesh);

  // These figures describe the mesh in memory, not the file read back. An open result is reported
  // here and throws nothing.
  const EdgeCounts counts = edge_counts(mesh);
  StrokeGraphSummary summary;
  summary.output = settings.OUT_STL.string();
  summary.report = settings.OUT_JSON.string();
  summary.strokes = static_cast<std::int64_t>(strokes.size());
  summary.junctions = static_cast<std::int64_t>(junctions.size());
  summary.faces = static_cast<std::int64_t>(mesh.faces.size());
  summary.watertight = is_watertight(mesh);
  summary.bodies = static_cast<std::int64_t>(body_count(mesh));
  summary.boundary_edges = counts.boundary_edges;
  summary.nonmanifold_edges = counts.nonmanifold_edges;
  // An empty mesh has no bounds to ask for, so its top is given as 0.
  summary.max_z = mesh.vertices.empty() ? 0.0 : mesh_bounds(mesh)[1][2];
  out << dumps(summary.to_json(), {.indent = 2}) << std::endl;
  return summary;
}

}  // namespace stroke_graph
}  // namespace wexbay::diagnostics
