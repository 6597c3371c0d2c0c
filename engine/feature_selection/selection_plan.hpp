#pragma once
// The selection plan: which features a conversion changes and which it keeps, the border and its
// rim band, the border's inner face, the doubts about it and the clicked inner walls.
#include <optional>
#include <vector>

#include "engine/feature_selection/borders.hpp"
#include "engine/feature_selection/doubts.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::feature_selection {

struct PlanOptions {
  bool exclude_border = false;  // leave the border out and seek its inner face
  // Clicked points: none selects every feature, an empty list none.
  std::optional<std::vector<Point2>> include_points;
  std::vector<int> locked;  // features converted by an earlier conversion
  bool attached = false;    // with exclude_border: convert what is joined to a border's rim band
  std::optional<std::vector<Point2>> inner_walls;  // points clicked on the border's inner walls
};

// One feature (or the part of a border feature joined to its rim band) that can be converted.
struct SelectionPiece {
  int component = 0;
  Polygon polygon;  // the area to convert
  Point2 point{};   // a point inside `polygon`
  bool selected = false;
};

// Fields in the order of the plan's keys.
struct SelectionPlan {
  std::vector<std::optional<Polygon>> excluded;  // per feature: the part kept as it is, or none
  Polygon band;
  // The very rows border_report made; rows found mostly outside the inner face are changed in place.
  std::vector<BorderRow> runs;
  std::vector<SelectionPiece> pieces;
  std::vector<int> locked;    // ascending
  std::vector<int> attached;  // border features whose rim band stays, ascending
  std::optional<Polygon> interior;
  bool interior_sought = false;
  std::vector<InnerFaceDoubt> doubts;
  std::optional<Polygon> walls;
};

// Keeps no state between calls: safe to call from several threads at once. `footprint` is
// accepted and not read; `backing` goes to border_report.
SelectionPlan plan(const std::vector<Polygon>& polygons, const Polygon& footprint, const Polygon& backing,
                   double tolerance, const PlanOptions& options = {});

namespace detail {
// The plan with the inner-face search switched on or off instead of by BORDER_OUTSIDE.
SelectionPlan plan_with(const std::vector<Polygon>& polygons, const Polygon& backing, double tolerance,
                        const PlanOptions& options, bool border_outside);
// Keeps the first of any located doubts whose points lie no farther apart than the larger of
// their radii; doubts without a point all stay.
std::vector<InnerFaceDoubt> without_near_duplicates(std::vector<InnerFaceDoubt> doubts);
}  // namespace detail

}  // namespace wexbay::feature_selection
