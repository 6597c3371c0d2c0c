#pragma once
// Cleaning of traced centre lines before their roofs are built: a stroke that follows one of the
// outline's line or arc candidates takes that candidate's exact centre line, a stroke with a
// straight middle becomes one straight segment, and every other stroke is smoothed by at most
// 0.035 mm per point.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/strokes/stroke.hpp"

namespace wexbay {

// One stroke replaced by a line or an arc.
struct RefitReport {
  std::string kind;                     // the candidate's kind, or "line_from_straight_core"
  double length = 0.0;                  // the stroke's length after the refit
  std::optional<double> core_error_mm;  // straight-core refits only
  nlohmann::ordered_json to_json() const;
};

// Changes the strokes' `points` in place (nothing else) and returns one report per refit, in
// stroke order. `poly`, the outline, is not consulted. GeometryError for non-finite points or
// candidate fields.
std::vector<RefitReport> straighten_small(std::vector<Stroke>& strokes, const std::vector<OutlineCandidate>& candidates,
                                          const Polygon& poly);

}  // namespace wexbay
