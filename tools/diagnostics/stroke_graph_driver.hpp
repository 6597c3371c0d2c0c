#pragma once
// The stroke-graph driver: the medial-axis strokes of every footprint region, ranked from the
// widest, their graph and junctions, a JSON report and a CSV table, and the strokes' swept roofs
// fused with the sample's backing into one STL file.
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/region.hpp"
#include "engine/strokes/stroke.hpp"
#include "tools/diagnostics/dev_settings.hpp"

namespace wexbay::diagnostics {

inline constexpr const char* JUNCTION_RULE =
    "At a junction the widest incident stroke is the ceiling; union clips lower roofs beneath it.";
inline constexpr const char* NO_STROKE_SOLIDS = "No valid stroke solids";

// An undirected multigraph: one edge per stroke, a loop for a closed one, parallel edges kept.
class StrokeMultigraph {
public:
  void add_edge(std::int64_t u, std::int64_t v, std::int64_t rank, double width);
  // Nodes in the order they first occur as edge ends.
  const std::vector<std::int64_t>& nodes() const { return nodes_; }
  // The rank of every edge at `node`, ascending: a loop counts once, parallel edges each.
  std::vector<std::int64_t> ranks_at(std::int64_t node) const;

private:
  struct EdgeData {
    std::int64_t u, v, rank;
    double width;
  };
  std::vector<std::int64_t> nodes_;
  std::map<std::int64_t, std::vector<std::size_t>> incident_;
  std::vector<EdgeData> edges_;
};

struct JunctionEntry {
  std::int64_t node = 0;
  std::optional<Point2> xy;  // [null, null] when the node has no point
  std::vector<std::int64_t> stroke_ranks;
  std::int64_t ceiling_rank = 0;
  double ceiling_height_mm = 0.0;
  nlohmann::ordered_json to_json() const;
};

struct StrokeEntry {
  std::int64_t rank = 0;
  std::int64_t component = 0;
  std::int64_t start_node = 0;
  std::int64_t end_node = 0;
  bool closed = false;
  double length_mm = 0.0;
  double width_mm = 0.0;
  double ridge_height_above_base_mm = 0.0;
  double start_height_mm = 0.0;
  double end_height_mm = 0.0;
  std::int64_t centerline_points = 0;

  static StrokeEntry of(const Stroke& stroke);
  nlohmann::ordered_json to_json() const;
};

// Sorts by width, widest first, keeping the tracing order among equal widths (and strokes
// without a width last), then numbers the ranks from 1.
void rank_strokes(std::vector<Stroke>& strokes);
// The nodes with two or more stroke ends, in graph order; the ceiling is the smallest rank.
// `ranked` must be in rank order (stroke of rank r at r - 1).
std::vector<JunctionEntry> find_junctions(const std::vector<Stroke>& ranked,
                                          const std::map<std::int64_t, Point2>& node_xy);

// The CSV header and one row per stroke entry, CR LF line ends.
std::string stroke_table(const std::vector<StrokeEntry>& entries);

struct StrokeGraphSummary {
  std::string output;
  std::string report;
  std::int64_t strokes = 0;
  std::int64_t junctions = 0;
  std::int64_t faces = 0;
  bool watertight = false;
  std::int64_t bodies = 0;
  std::int64_t boundary_edges = 0;
  std::int64_t nonmanifold_edges = 0;
  double max_z = 0.0;
  nlohmann::ordered_json to_json() const;
};

namespace stroke_graph {
// Creates OUT_DIR, writes OUT_JSON, OUT_CSV and OUT_STL and prints the summary (indented by 2) to
// `out`, which it also returns. GeometryError NO_STROKE_SOLIDS, after the report and the table
// are written, when no stroke gives a closed roof; other errors pass through.
StrokeGraphSummary main(const DevSettings& settings, std::ostream& out = std::cout);
}  // namespace stroke_graph

}  // namespace wexbay::diagnostics
