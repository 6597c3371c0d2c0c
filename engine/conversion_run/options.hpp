#pragma once
// The options of one conversion run and the checks made on them before anything is read.
#include <optional>
#include <string>
#include <vector>

#include "engine/geometry/polygon.hpp"

namespace wexbay::conversion_run {

// Keyword options of convert_once with their defaults. Optional fields hold "none".
struct ConvertOptions {
  std::optional<double> base_z;  // the floor height; none lets the extraction infer it
  bool fixed_height = false;
  double slope_degrees = 45.0;
  bool height_cap = true;
  double height_offset = 0.0;
  std::optional<double> cap_height;  // absolute cap above the floor, with the cap on
  bool exclude_border = false;
  std::optional<std::vector<Point2>> include_points;  // none: every feature; empty: none
  bool preserve_unselected = false;
  std::optional<std::string> roofs_output;
  std::optional<bool> fast_junctions = true;  // none leaves the installed solver in place
  std::string outline = "top";
  bool hole_contact = false;
  bool include_attached = false;
  std::optional<double> fdm_layer_height;
  std::optional<double> fdm_line_width;
  std::string chamfer = "up";
  bool emboss = false;
  double pedestal = 0.0;
  bool keep_outside = true;
  std::optional<std::vector<Point2>> inner_walls;
  bool stop_on_doubts = false;
  bool exact_export = false;
  bool lost_check = true;
};

// Raises UserError with the message of the first check that fails, in the fixed order; then
// refuses any number (or clicked point) that is not finite, so none reaches the geometry.
void check_options(const ConvertOptions& options);

}  // namespace wexbay::conversion_run
