#pragma once
// The analytic envelope of a feature: the union of the 45-degree ridge solids of all its stroke
// primitives, with straight strokes that run into a narrower mitred corner ended at that corner
// and cut flat at its ridge height.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/solids/records.hpp"

namespace wexbay {

inline constexpr double CAP_WIDTH_MARGIN = 0.02;     // corners must be narrower by more than this
inline constexpr double CAP_REACH_WIDTHS = 1.5;      // tip within this many widths of the end
inline constexpr double CAP_AXIS_WIDTHS = 0.08;      // and this many widths off the axis line
inline constexpr double CAP_OUTLINE_GROWTH = 0.01;   // the end-to-tip segment stays inside the outline grown so

// One stroke end cut at a mitred corner it runs into.
struct SecondaryHeightLimit {
  std::int64_t primitive = 0;
  std::string endpoint;                          // "start" or "end"
  std::array<std::int64_t, 2> parent_pair{};     // the corner's two records, lower first
  double height = 0.0;                           // half the corner's width, above BASE
  double original_height = 0.0;                  // half the capped record's width

  nlohmann::ordered_json to_json() const;
};

// The batch union of the joined line strips, the capped strokes (vertical ends, cut flat at
// BASE + height) and the rings of `records`, with the caps in record order. The records are not
// changed. GeometryError for a record number or outline coordinate that is not finite, IndexError
// for a mitre partner that names no record; errors of the joined strips pass unchanged.
std::pair<Solid, std::vector<SecondaryHeightLimit>> analytic_envelope(const std::vector<PrimitiveRecord>& records,
                                                                     const Polygon& poly);

}  // namespace wexbay
