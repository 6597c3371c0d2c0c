/*
 * Audits a roof mesh for bowls and fills them, working on a graph of vertices joined by face
 * edges. Both entry points first refuse non-finite input and then build the same graph, which
 * leaves out downward faces. The audit compares each vertex with its lowest neighbour. The fill
 * floods inwards from the eave vertices, lowest first, and lifts a vertex that lies below the
 * level from which it is reached. An optional mask limits what is reported, but not which vertices
 * are lifted.
 */
#include "engine/roof_surfaces/roof_surface.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay {

namespace {

constexpr const char* MODULE = "roof_surface";

// NaN has to be kept out before any work starts: comparisons with it are false, which would upset
// both the height tests and the ordering of the heap in the fill.
void check_finite(const Mesh& mesh, double base_z, double tolerance) {
  if (!std::isfinite(base_z) || !std::isfinite(tolerance)) {
    throw GeometryError(MODULE, "The eave height and tolerance must be finite numbers.");
  }
  for (const Vec3& p : mesh.vertices) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      throw GeometryError(MODULE, "A roof mesh vertex is not a finite number.");
    }
  }
}

// Without a mask every vertex is audited. The mask's length is tested per look-up, so a short mask
// raises an error only when a vertex beyond its end is really asked for.
bool is_audited(const std::optional<std::vector<bool>>& audited, std::int64_t v) {
  if (!audited) return true;
  if (static_cast<std::size_t>(v) >= audited->size()) {
    throw IndexError(MODULE, "The audit mask has no entry for vertex " + std::to_string(v) + ".");
  }
  return (*audited)[v];
}

// The vertex graph: vertices in order of first appearance over the graph faces (face order,
// corners in order), each with its distinct neighbours.
struct VertexGraph {
  std::vector<std::int64_t> order;
  std::vector<std::int64_t> offsets;  // neighbours of order[k]: [offsets[k], offsets[k + 1])
  std::vector<std::int64_t> neighbors;
};

VertexGraph vertex_graph(const Mesh& mesh);

}  // namespace

nlohmann::ordered_json MinimumRecord::to_json() const {
  nlohmann::ordered_json j;
  j["point"] = {point[0], point[1], point[2]};
  j["depth"] = depth;
  return j;
}

nlohmann::ordered_json MinimaReport::to_json() const {
  nlohmann::ordered_json j;
  j["strict_interior_minima"] = strict_interior_minima;
  j["maximum_bowl_depth"] = maximum_bowl_depth;
  j["examples"] = nlohmann::ordered_json::array();
  for (const MinimumRecord& r : examples) j["examples"].push_back(r.to_json());
  return j;
}

nlohmann::ordered_json DepressionFillReport::to_json() const {
  nlohmann::ordered_json j;
  j["raised_bowl_vertices"] = raised_bowl_vertices;
  j["maximum_fill_height"] = maximum_fill_height;
  return j;
}

namespace {

// Builds the neighbour lists in one flat array. A first pass counts slots per vertex, running sums
// turn the counts into offsets, a second pass writes the neighbours, and a last one removes
// repeats. Both face passes must use the same normal test, or the counts would not match the
// writes.
VertexGraph vertex_graph(const Mesh& mesh) {
  const std::vector<Vec3> normals = face_normals(mesh);  // also checks the face indices
  const std::size_t n = mesh.vertices.size();
  VertexGraph graph;
  std::vector<std::int64_t> place(n, -1);  // position of a vertex in graph.order
  std::vector<std::int64_t> degree;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    if (!(normals[f][2] >= GRAPH_NORMAL_Z)) continue;
    for (std::int64_t v : mesh.faces[f]) {
      if (place[v] < 0) {
        place[v] = static_cast<std::int64_t>(graph.order.size());
        graph.order.push_back(v);
        degree.push_back(0);
      }
      // Each corner touches two edges of its triangle and so needs two slots. In the faces (0, 1,
      // 2) and (0, 2, 3) vertex 0 gets four slots, holding 1, 2, 2 and 3, which later shrink to
      // three.
      degree[place[v]] += 2;
    }
  }
  graph.offsets.assign(graph.order.size() + 1, 0);
  for (std::size_t k = 0; k < degree.size(); ++k) graph.offsets[k + 1] = graph.offsets[k] + degree[k];
  graph.neighbors.resize(static_cast<std::size_t>(graph.offsets.back()));
  std::vector<std::int64_t> fill(graph.offsets.begin(), graph.offsets.end() - 1);
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    if (!(normals[f][2] >= GRAPH_NORMAL_Z)) continue;
    const Face& t = mesh.faces[f];
    for (int c = 0; c < 3; ++c) {
      const std::int64_t u = t[c], w = t[(c + 1) % 3];
      graph.neighbors[fill[place[u]]++] = w;
      graph.neighbors[fill[place[w]]++] = u;
    }
  }
  // Neighbour lists become sets, compacted in place.
  std::int64_t out = 0;
  for (std::size_t k = 0; k < graph.order.size(); ++k) {
    const auto begin = graph.neighbors.begin() + graph.offsets[k];
    const auto end = graph.neighbors.begin() + graph.offsets[k + 1];
    std::sort(begin, end);
    const auto last = std::unique(begin, end);
    // The write position never passes the list being read, so compacting in place loses nothing.
    // Only offsets[k] is replaced here; offsets[k + 1] keeps its old value until the next round
    // has read it.
    graph.offsets[k] = out;
    for (auto it = begin; it != last; ++it) graph.neighbors[out++] = *it;
  }
  graph.offsets.back() = out;
  graph.neighbors.resize(static_cast<std::size_t>(out));
  return graph;
}

}  // namespace

MinimaReport surface_minima(const Mesh& mesh, double base_z, double tolerance,
                            const std::optional<std::vector<bool>>& audited) {
  check_finite(mesh, base_z, tolerance);
  const VertexGraph graph = vertex_graph(mesh);
  MinimaReport report;
  for (std::size_t k = 0; k < graph.order.size(); ++k) {
    const std::int64_t i = graph.order[k];
    const double z = mesh.vertices[i][2];
    if (z <= base_z + tolerance) continue;
    // The mask is read after the height test, so it needs no entry for vertices at the eaves.
    if (!is_audited(audited, i)) continue;
    // A first neighbour exists for each graph vertex, because a vertex enters the graph through a
    // face that also gives it slots.
    double minimum = mesh.vertices[graph.neighbors[graph.offsets[k]]][2];
    for (std::int64_t e = graph.offsets[k] + 1; e < graph.offsets[k + 1]; ++e)
      minimum = std::min(minimum, mesh.vertices[graph.neighbors[e]][2]);
    if (!(minimum > z + tolerance)) continue;
    const double depth = minimum - z;
    // The first minimum sets the maximum whatever its value, since a negative tolerance can
    // produce a negative depth that would not exceed the initial 0.
    if (report.strict_interior_minima == 0 || depth > report.maximum_bowl_depth)
      report.maximum_bowl_depth = depth;
    ++report.strict_interior_minima;
    if (report.examples.size() < MINIMA_EXAMPLES) report.examples.push_back({mesh.vertices[i], depth});
  }
  return report;
}

// The queue pops the lowest level first, so a vertex is first reached along the path with the
// lowest crest, and that level is its final height. Marking vertices when they are queued, not
// when they are popped, means each one is queued and settled once.
DepressionFillResult fill_surface_depressions(const Mesh& mesh, double base_z, double tolerance,
                                              const std::optional<std::vector<bool>>& audited) {
  check_finite(mesh, base_z, tolerance);
  const VertexGraph graph = vertex_graph(mesh);
  std::vector<Vec3> vertices = mesh.vertices;
  std::vector<std::int64_t> place(vertices.size(), -1);
  for (std::size_t k = 0; k < graph.order.size(); ++k) place[graph.order[k]] = static_cast<std::int64_t>(k);

  // Min-heap of (height, vertex): the lowest first, the smaller index between equal heights.
  using Entry = std::pair<double, std::int64_t>;
  std::vector<Entry> queue;
  std::vector<char> visited(vertices.size(), 0);
  std::size_t reached = 0;
  for (std::int64_t i : graph.order) {
    if (vertices[i][2] <= base_z + tolerance) {
      queue.emplace_back(vertices[i][2], i);
      visited[i] = 1;
      ++reached;
    }
  }
  std::make_heap(queue.begin(), queue.end(), std::greater<>());

  DepressionFillReport report;
  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), std::greater<>());
    const auto [level, i] = queue.back();
    queue.pop_back();
    const std::int64_t k = place[i];
    for (std::int64_t e = graph.offsets[k]; e < graph.offsets[k + 1]; ++e) {
      const std::int64_t w = graph.neighbors[e];
      if (visited[w]) continue;
      visited[w] = 1;
      ++reached;
      const double old = vertices[w][2];
      // A vertex at height 2 reached from level 5 is raised to 5 and queued at 5, so a neighbour
      // at 3 behind it is raised to 5 as well. One already at 7 keeps its height and passes 7 on.
      const double raised = level > old ? level : old;
      if (raised - old > tolerance && is_audited(audited, w)) {
        ++report.raised_bowl_vertices;
        report.maximum_fill_height = std::max(report.maximum_fill_height, raised - old);
      }
      // The new height is stored even when the raise is within the tolerance or the vertex is not
      // audited; those conditions affect the counts alone.
      vertices[w][2] = raised;
      queue.emplace_back(raised, w);
      std::push_heap(queue.begin(), queue.end(), std::greater<>());
    }
  }
  // A shortfall means that some connected part of the graph has no vertex at eave level. An empty
  // graph passes, as both numbers are 0.
  if (reached != graph.order.size()) throw GeometryError(MODULE, NO_DRAINAGE_PATH);
  return {Mesh{std::move(vertices), mesh.faces}, report};
}

}  // namespace wexbay
