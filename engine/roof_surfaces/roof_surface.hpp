#pragma once
// Drainage of a finished roof mesh: the audit of strict interior minima (bowls where water would
// stand) and the priority flood that raises every bowl to the height where it spills towards the
// eaves. Both work on the vertex graph of the faces that do not face downward.
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"

namespace wexbay {

// Faces whose unit normal has a z component of at least this join the vertex graph.
inline constexpr double GRAPH_NORMAL_Z = -1e-08;
// How many minimum records a MinimaReport lists.
inline constexpr std::size_t MINIMA_EXAMPLES = 20;

inline constexpr const char* NO_DRAINAGE_PATH = "Roof component has no source-eave drainage path";

struct MinimumRecord {
  Vec3 point{};
  double depth = 0.0;  // rise from the vertex to its lowest neighbour
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const MinimumRecord&, const MinimumRecord&) = default;
};

struct MinimaReport {
  std::int64_t strict_interior_minima = 0;
  double maximum_bowl_depth = 0.0;
  std::vector<MinimumRecord> examples;  // the first MINIMA_EXAMPLES in graph order
  nlohmann::ordered_json to_json() const;
};

struct DepressionFillReport {
  std::int64_t raised_bowl_vertices = 0;
  double maximum_fill_height = 0.0;
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const DepressionFillReport&, const DepressionFillReport&) = default;
};

struct DepressionFillResult {
  Mesh mesh;  // the input's faces and vertex order, with raised z coordinates
  DepressionFillReport report;
};

// Vertices above base_z + tolerance whose every graph neighbour stands more than `tolerance`
// higher. `audited`, when given, masks the vertices reported (they still serve as neighbours);
// it must cover every graph vertex that is read, else IndexError. Non-finite coordinates or
// arguments throw GeometryError.
MinimaReport surface_minima(const Mesh& mesh, double base_z, double tolerance = 1e-06,
                            const std::optional<std::vector<bool>>& audited = std::nullopt);

// Raises every bowl of the vertex graph to its spill height by a priority flood from the
// vertices at or below base_z + tolerance. Raises of more than `tolerance` of audited vertices
// are counted. Throws GeometryError NO_DRAINAGE_PATH when a graph vertex cannot be reached; the
// input mesh is never changed.
DepressionFillResult fill_surface_depressions(
    const Mesh& mesh, double base_z, double tolerance = 1e-06,
    const std::optional<std::vector<bool>>& audited = std::nullopt);

}  // namespace wexbay
