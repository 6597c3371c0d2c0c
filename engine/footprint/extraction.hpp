#pragma once
// Feature extraction: a source mesh lying face-up (+Z) read into its tolerance, horizontal levels,
// floor height, raised levels with their regions, floor region and one outline per feature.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::footprint {

// One horizontal level of upward faces: area-weighted mean centroid height and summed area.
struct Level {
  double z = 0.0;
  double area = 0.0;
};

// The plan region of one raised level and its height above the floor.
struct HeightRegion {
  Polygon region;
  double height = 0.0;
};
using HeightRegions = std::vector<HeightRegion>;

// How the footprint was found; written unchanged into the conversion report.
struct ExtractionReport {
  std::string method;
  bool source_mesh_watertight = false;
  double original_top_area = 0.0;
  double original_floor_area = 0.0;
  double ambiguous_top_floor_overlap = 0.0;
  double raised_footprint_area = 0.0;
  std::int64_t point_contact_components = 0;
  double point_contact_offset = 0.0;
  double point_contact_snap_grid = 0.0;
  double point_contact_area_reduction = 0.0;
  std::int64_t features_touching_holes = 0;

  nlohmann::ordered_json to_json() const;
};

struct FeatureExtraction {
  double tolerance = 0.0;
  std::vector<Level> levels;  // ascending
  double base_z = 0.0;
  std::vector<double> heights;  // above base_z, ascending
  double step = 0.0;
  HeightRegions source_height_regions;  // one per entry of heights, same order
  Polygon source_floor;
  Polygon top_footprint;
  Polygon footprint;
  ExtractionReport extraction;
  std::vector<Polygon> polygons;  // the features; an index here names a feature everywhere
  Polygon backing;
  std::string outline;  // "top" or "base"
  Polygon raw_footprint;
};

// Reads `source` (in the frame where the picked face looks up). With no `base_z` the floor is
// inferred; `outline` is "top" or "base"; `hole_contact` also conditions features that come
// within the contact grid of a hole in the base. Failures raise UserError ("outline must be
// 'top' or 'base'" and the base outline's closed-model refusal) or GeometryError with the
// fixed sentences the message table knows; nothing is kept between calls.
FeatureExtraction extract(const Mesh& source, std::optional<double> base_z = std::nullopt,
                          std::string_view outline = "top", bool hole_contact = false);

}  // namespace wexbay::footprint
