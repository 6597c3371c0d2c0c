#pragma once
// The values the run makes after the roofs: kept relief, walls and carvings, the base, the face
// boundary and the assembled result. Each step says which of them it makes.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::conversion_run {

struct RoofSolid {
  std::size_t feature = 0;
  std::string operation;  // "join" or "cut"
  Solid solid;
};

struct FinishState {
  // Feature selection report.
  std::map<std::size_t, Solid> rims;  // kept rim relief of converted features
  std::map<std::size_t, Solid> bare;  // their roofs before the rim was joined
  Polygon kept;                       // the union of the kept regions (empty when none)
  std::optional<nlohmann::ordered_json> selection_report;

  // FDM walls and emboss.
  std::vector<Polygon> outlines;
  std::optional<nlohmann::ordered_json> fdm_report;
  std::optional<Polygon> fdm_added;
  std::map<std::size_t, Solid> carves;
  double above = 0.0;

  // Base and face boundary.
  Polygon backing;
  Solid base;
  std::optional<double> source_bottom;  // the source's lowest z: nothing added reaches below it
  nlohmann::ordered_json backing_repair;  // null for a closed source cut off at the floor
  std::optional<Polygon> kept_beyond_top;
  std::optional<double> unexplained_raised_volume_fraction;
  std::vector<RoofSolid> roof_solids;
  std::vector<std::pair<std::size_t, Solid>> bare_roofs;
  std::vector<Solid> overlapping;
  std::vector<Solid> joins;  // the solids to join, in feature order
  std::optional<Polygon> interior;
  std::string bounded_by = "border";
  std::optional<nlohmann::ordered_json> face_report;
  bool skip_outside = false;  // the border note says the model outside is not kept

  // Model kept outside and assembly.
  double tolerance = 0.0;  // the model tolerance; the result gets solid_tolerance of it
  double lo = 0.0;
  double hi = 0.0;
  double reach = 0.0;
  std::optional<Polygon> taken;
  std::optional<Solid> above_column;
  std::optional<Solid> grown;
  std::optional<Solid> outside;
  Solid result;
  Mesh om;             // the result's mesh as the solid gives it
  Mesh original_mesh;  // the same, processed
};

}  // namespace wexbay::conversion_run
