/*
 * Settles what stays of the original shape beside the converted features and describes it as JSON.
 * One pass over `s.excluded` treats a kept region as a rim when its feature is also roofed, and as
 * a feature kept whole otherwise. The pass rewrites `s.roofs` and `s.details` in place, where
 * index i means the same feature throughout and is also the key in `f.rims` and `f.bare`. The
 * regions are then united into `f.kept`, which the JSON reads, so the block is built last.
 */
#include "engine/conversion_run/selection_report.hpp"

#include <algorithm>

#include "engine/conversion_run/progress.hpp"
#include "engine/footprint/kept.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::conversion_run {

using nlohmann::ordered_json;

namespace {

ordered_json points_json(const std::vector<Point2>& points) {
  ordered_json out = ordered_json::array();
  for (const auto& p : points) out.push_back({static_cast<double>(p[0]), static_cast<double>(p[1])});
  return out;
}

// Needs `s.selection` to be set and `f.kept` to be final. `ordered_json` keeps insertion order, so
// the order of the statements here is the order of the keys in the output.
ordered_json block(const RunState& s, const FinishState& f) {
  const auto& plan = *s.selection;
  const auto& o = s.options;
  ordered_json j;
  j["exclude_border"] = o.exclude_border;
  j["include_attached"] = o.include_attached;
  j["attached_to_border"] = plan.attached;
  // Null means that no list was given; an empty list comes out as [] instead.
  j["include_points"] = o.include_points ? points_json(*o.include_points) : ordered_json(nullptr);
  ordered_json runs = ordered_json::array();
  for (const auto& row : plan.runs) runs.push_back(row.to_json());
  j["border_runs"] = runs;
  j["border_area"] = plan.band.area();
  j["kept_original_area"] = f.kept.area();
  ordered_json pieces = ordered_json::array();
  for (const auto& p : plan.pieces)
    pieces.push_back({{"component", p.component},
                      {"area", p.polygon.area()},
                      {"point", {static_cast<double>(p.point[0]), static_cast<double>(p.point[1])}},
                      {"selected", p.selected}});
  j["pieces"] = pieces;
  j["rule"] = BORDER_RULE;
  // Sorts a copy, leaving the run's own list as it is.
  std::vector<int> locked = s.locked;
  std::sort(locked.begin(), locked.end());
  j["locked_converted_features"] = locked;
  if (o.inner_walls && !o.inner_walls->empty()) j["inner_walls"] = points_json(*o.inner_walls);
  if (!plan.doubts.empty()) {
    ordered_json doubts = ordered_json::array();
    for (const auto& d : plan.doubts) doubts.push_back(d.to_json());
    j["inner_face_doubts"] = doubts;
  }
  if (plan.interior) {
    j["interior_area"] = plan.interior->area();
    std::vector<int> outside;
    // A run with no verdict counts as not outside and is left out of the list.
    for (const auto& row : plan.runs)
      if (row.outside_inner_face.value_or(false)) outside.push_back(row.component);
    j["kept_outside_inner_face"] = outside;
  } else if (plan.interior_sought) {
    j["border_note"] = NO_INNER_EDGE_NOTE;
    progress(std::string("Note: ") + NO_INNER_EDGE_NOTE);
  }
  return j;
}

}  // namespace

void selection_report(RunState& s, FinishState& f) {
  // Only `f` is reset. `s.roofs` is changed in place, so on a second call `bare` would take a roof
  // that already holds its rim.
  f.rims.clear();
  f.bare.clear();
  f.selection_report.reset();

  const bool planned = s.selection.has_value();
  const bool open_source = !is_watertight(s.source);
  std::vector<Polygon> kept_parts;
  for (std::size_t i = 0; i < s.excluded.size(); ++i) {
    if (!s.excluded[i]) continue;
    const Polygon& region = *s.excluded[i];
    kept_parts.push_back(region);
    // A feature past the end of `s.roofed` counts as not roofed.
    const bool roofed = i < s.roofed.size() && s.roofed[i];
    if (roofed) {
      // The region was added to `kept_parts` above, so it counts in `f.kept` even when no rim is
      // made.
      if (!planned || !s.roofs[i]) continue;
      const Solid rim = footprint::original_relief(region, s.source_height_regions(), s.base_z(), s.step(),
                                                   s.selection_tolerance);
      f.rims[i] = rim;
      // Copied before the union on the next line, while the roof is still without its rim.
      f.bare[i] = *s.roofs[i];
      s.roofs[i] = s.roofs[i]->union_with(rim);
      s.details[i].set("kept_rim_area", region.area());
      continue;
    }
    // The relief of a feature left as it is: a base rebuilt from an open source's backing keeps
    // nothing above the floor, so there it is needed whatever the plan and options say.
    const bool relief = open_source || (planned && !s.options.preserve_unselected);
    if (relief)
      s.roofs[i] = footprint::original_relief(region, s.source_height_regions(), s.base_z(), s.step(),
                                              s.selection_tolerance);
    if (!planned) continue;
    // Recorded even when no relief was made because the feature stays in the source.
    s.details[i].set("kept_original_area", region.area());
    if (std::binary_search(s.locked.begin(), s.locked.end(), static_cast<int>(i)))
      s.details[i].method = "already_converted_kept";
  }
  f.kept = kept_parts.empty() ? Polygon() : Polygon::unary_union(kept_parts);
  if (planned) f.selection_report = block(s, f);
}

}  // namespace wexbay::conversion_run
