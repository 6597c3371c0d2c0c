#pragma once
// The source with the selected raised features removed: taken off in place with the floor
// closed under them on its own rim vertices, or cut away by columns where that cannot be done
// cleanly.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/footprint/extraction.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::roof_build {

struct TakeOffReport {
  std::string method = "in_place_edit";
  std::int64_t removed_features = 0;
  std::int64_t taken_off = 0;
  std::int64_t cut_by_column = 0;
  std::int64_t columns_from_conditioned_footprint = 0;
  std::int64_t floor_patch_triangles = 0;

  nlohmann::ordered_json to_json() const;
};

// `source` (watertight, in the processed frame) less the features `indices` (into `polygons`,
// repeats counting once). A raised piece comes off when all its top faces belong to selected
// features and it stays within 3 x height + `tolerance` of their outlines; if the floor cannot
// then be closed into a watertight, consistently wound mesh, every selected feature is cut by
// a column instead. IndexError for an index outside `polygons`; errors of solid_mesh and of the
// columns pass on.
std::pair<Solid, TakeOffReport> take_off(const Mesh& source, const std::vector<std::int64_t>& indices,
                                         const std::vector<Polygon>& polygons, const footprint::FeatureExtraction& x,
                                         double tolerance);

}  // namespace wexbay::roof_build
