#pragma once
// Flat bridges between close parallel straight strokes: the pairs whose ridges run side by side,
// the spacing class of each, and a flat at the lower ridge height where the class is
// "lower_height_flat". Width units of the roof kernel's frame; heights above BASE.
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/solids/records.hpp"

namespace wexbay {

// The original top-minus-base height of the source feature at a plane point, in width units.
using HeightAt = std::function<double(const Point2&)>;

// Two "line" records whose axes run parallel within a sine of 0.001 and whose footprints touch
// or overlap along a shared stretch.
struct ParallelPair {
  std::array<int, 2> indices{};  // positions i < k in the record list, all record types counted
  Point2 t{};                    // unit direction of record i
  Point2 n{};                    // (-t_y, t_x)
  double distance = 0.0;         // between the two centre lines
  double lo = 0.0;               // the stretch along t on which both axes lie
  double hi = 0.0;

  nlohmann::ordered_json to_json() const;
};

struct ParallelFlatRow {
  std::array<int, 2> features{};
  std::string classification;
  double centerline_distance = 0.0;
  std::array<double, 2> original_feature_heights{};
  std::array<double, 2> roof_peak_heights{};
  double bridge_added_volume = 0.0;

  nlohmann::ordered_json to_json() const;
};

// Pairs ordered by i, then k. Records of other types never pair; a "line" record whose start
// equals its end has no direction and is skipped. GeometryError for a line record with a number
// that is not finite.
std::vector<ParallelPair> parallel_pairs(const std::vector<PrimitiveRecord>& records);

// The convex block whose top at BASE + h spans the segment p1-p2 stretched by half_length both
// ways along t, and whose bottom at BASE is that rectangle grown by h on every side. Empty when
// p1 and p2 lie closer than 1e-09.
Solid flat_connector(const Point2& p1, const Point2& p2, const Point2& t, double h, double half_length);

// For each pair, in order, whose cross segment at the middle of the overlap the outline covers:
// one row, and for "lower_height_flat" (on the source heights) the flat block between the axes,
// clipped to the outline's prism up to the lower peak height, united with the roof.
// IndexError for a pair naming a record outside the list; GeometryError for a missing height
// lookup or a height that is not finite.
std::pair<Solid, std::vector<ParallelFlatRow>> apply_parallel_flats(const Solid& roof, const Polygon& poly,
                                                                    const std::vector<PrimitiveRecord>& records,
                                                                    const std::vector<ParallelPair>& pairs,
                                                                    const HeightAt& height_at);

}  // namespace wexbay
