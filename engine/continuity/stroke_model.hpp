#pragma once
// The fitted centre-line of one stroke of a feature: a straight segment, or a circle (optionally
// confined to angular spans, optionally with a measured non-circular profile), with the stroke's
// half width. Made by path_models in the roof kernel's frame (width units, radians).
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/numerics.hpp"
#include "engine/solids/records.hpp"

namespace wexbay {

using AngleSpan = std::array<double, 2>;  // [lo, hi] radians, lo < hi, unwrapped

// A polyline with the length-indexed operations of a GEOS line string: the distance along it of
// its point nearest to p, the point at a distance along it (clamped to the line's ends, and a
// negative distance counted from the end, as GEOS does), and its length; the numbers agree with
// GEOS's to the last bit.
class ProfileLine {
public:
  explicit ProfileLine(std::vector<Point2> points);

  const std::vector<Point2>& points() const { return points_; }
  double length() const { return measure_.empty() ? 0.0 : measure_.back(); }
  double project(const Point2& p) const;
  Point2 interpolate(double distance) const;

private:
  std::vector<Point2> points_;
  std::vector<double> measure_;                // distance along the line at each point
  std::vector<std::array<double, 4>> boxes_;   // each segment's min x, min y, max x, max y
  std::vector<std::array<double, 4>> chunks_;  // the same for each run of CHUNK segments
  static constexpr std::size_t CHUNK = 16;
};

struct StrokeModel {
  std::string type;  // "line" or "circle"

  // line
  Point2 start{};
  Point2 end{};
  Point2 direction{};                      // unit, from start towards end
  std::optional<int> collinear_segments;   // merged lines only

  // circle
  Point2 center{};
  double radius = 0.0;
  std::optional<std::vector<AngleSpan>> spans;  // absent: the whole circle
  // The measured centre-line: count + 1 increasing angles spanning one turn, and the points on
  // them (the last repeats the first). Both or neither.
  std::optional<std::vector<double>> reference_angles;
  std::optional<std::vector<Point2>> reference_points;
  std::optional<int> consolidated_source_fits;

  // both
  double half_width = 0.0;
  double fit_error = 0.0;

  // Working keys, never serialised: the kernel's graph precision, and the profile polyline
  // built on first use (shared by copies of the record, as it describes the same profile).
  std::optional<double> graph_precision;
  mutable std::shared_ptr<const ProfileLine> profile_geometry_cache;

  bool is_line() const { return type == "line"; }
  bool is_circle() const { return type == "circle"; }
  bool has_profile() const { return reference_points.has_value(); }

  static StrokeModel line(const Point2& start, const Point2& end, const Point2& direction, double half_width,
                          double fit_error);
  static StrokeModel circle(const Point2& center, double radius, double half_width, double fit_error);

  // Keys in the order path_models writes them: line: type, start, end, direction, half_width,
  // fit_error, collinear_segments; circle: type, center, radius, half_width, fit_error, spans,
  // reference_angles, reference_points, consolidated_source_fits. Optional keys only when set.
  nlohmann::ordered_json to_json() const;
};

// Python's float modulo: the result has the sign of `period` (for 2 pi: in [0, 2 pi]).
double floor_mod(double x, double period);

inline constexpr double TWO_PI = 2.0 * PI;

}  // namespace wexbay
