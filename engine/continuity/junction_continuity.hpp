#pragma once
// The ridge continuity audit of a finished or exported roof mesh: at every junction site, does a
// ridge at the roof's peak height run on through the site along the site's stroke model, on both
// sides, without breaking, straying sideways or turning away? It only measures.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/continuity/skeleton_events.hpp"
#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay {

// One site's verdict. The keys and their order depend on the kind:
//   height gate:  status "FAIL", model, reason
//   one-sided:    status "REVIEW", reason, model
//   disconnected: status "FAIL", reason, model
//   measured:     status "PASS" or "FAIL", model, maximum_xy_deviation, xy_tolerance,
//                 maximum_tangent_error_degrees, tangent_measurement_distance,
//                 ridge_height_range, path_vertices, qualified_level_join_edges
struct ContinuityRow {
  enum class Kind { HeightGate, OneSided, Disconnected, Measured };

  Kind kind = Kind::Measured;
  std::string status;
  int model = 0;
  double maximum_xy_deviation = 0.0;
  double xy_tolerance = 0.0;
  double maximum_tangent_error_degrees = 0.0;
  double tangent_measurement_distance = 0.0;
  std::array<double, 2> ridge_height_range{};
  int path_vertices = 0;
  int qualified_level_join_edges = 0;

  // The fixed sentence of a row that is not measured; empty for a measured row.
  std::string reason() const;
  nlohmann::ordered_json to_json() const;
};

struct ContinuityCheck {
  int sites = 0;
  int passed = 0;
  int failed = 0;
  int review = 0;
  std::vector<ContinuityRow> results;  // one per site, in site order

  nlohmann::ordered_json to_json() const;
};

// Audits `mesh` at every site. A roof whose top is more than `z_tolerance` from `peak_z` fails
// every site at once. Otherwise the ridge is the set of interior edges whose ends stand within 4
// float32 steps of the observed top; with `require_crease` an edge must also be a true upward
// crease, except on the accepted `level_joins` patches (grown by 2 z_tolerance) where it must
// follow the model instead. Sites reaching both sides through one piece of ridge are measured
// along the cheapest path through it. GeometryError for a mesh without vertices, non-finite
// numbers, a site span or tolerance that is not positive, or malformed models; IndexError for a
// face index or a site model outside range.
ContinuityCheck check_mesh(const Mesh& mesh, const std::vector<StrokeModel>& models,
                           const std::vector<JunctionSite>& sites, double peak_z, double z_tolerance = 1e-06,
                           bool require_crease = true, const std::optional<Polygon>& level_joins = std::nullopt);

}  // namespace wexbay
