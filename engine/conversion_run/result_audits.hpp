#pragma once
// The checks of the kept export against the source before anything is written: lost features,
// the floor strip record, drainage of the roof surfaces, coverage of the source's tops and, in
// fixed-height mode, the flat roof recount.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::conversion_run {

// The user sentence for `lost` raised features removed instead of chamfered; a `cause` found for
// it goes before the closing request to send the model in.
std::string lost_features_message(std::int64_t lost, const std::optional<std::string>& cause = std::nullopt);

// The backing repair record of a result rebuilt on the source's floor strip.
nlohmann::ordered_json floor_strip_record(double base_z, double step);

struct AuditInputs {
  const Mesh* saved = nullptr;
  const Mesh* source = nullptr;
  double base_z = 0.0;
  double tolerance = 0.0;
  double selection_tolerance = 0.0;
  const Polygon* footprint = nullptr;
  Polygon* source_floor = nullptr;  // the overhang pieces are taken out of it
  const std::vector<Polygon>* overhang_pieces = nullptr;
  const std::map<std::size_t, Polygon>* feet = nullptr;
  const std::optional<Polygon>* fdm_added = nullptr;
  const std::optional<Polygon>* kept_beyond_top = nullptr;
  const std::optional<Polygon>* interior = nullptr;
  const std::optional<Polygon>* taken = nullptr;
  bool outside = false;
  double reach = 0.0;
  bool emboss = false;
  bool chamfer_down = false;
  bool preserve_unselected = false;
  bool fixed_height = false;
};

// The drainage record ("roof_surface") of `saved`.
nlohmann::ordered_json drainage_audit(const AuditInputs& in);

// Sets the four coverage keys of `validation`; GeometryError when too much roof lies outside
// the source's raised tops or over its floor core.
void coverage_audit(const AuditInputs& in, nlohmann::ordered_json& validation);

// The flat roof recount of fixed-height mode.
void flat_roof_recount(const Mesh& saved, double base_z, double tolerance, nlohmann::ordered_json& validation);

}  // namespace wexbay::conversion_run
