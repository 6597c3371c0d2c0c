#include "engine/continuity/stroke_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/tangent_roofs/outline_queries.hpp"

namespace wexbay {

namespace {

nlohmann::ordered_json point_json(const Point2& p) { return nlohmann::ordered_json::array({p[0], p[1]}); }

double segment_length(const Point2& a, const Point2& b) {
  const double dx = b[0] - a[0];
  const double dy = b[1] - a[1];
  return std::sqrt(dx * dx + dy * dy);
}

// GEOS's projection factor, term for term.
double projection_factor(const Point2& p, const Point2& a, const Point2& b) {
  if (p == a) return 0.0;
  if (p == b) return 1.0;
  const double dx = b[0] - a[0];
  const double dy = b[1] - a[1];
  const double len2 = dx * dx + dy * dy;
  if (len2 <= 0.0) return std::numeric_limits<double>::quiet_NaN();
  return ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2;
}

}  // namespace

ProfileLine::ProfileLine(std::vector<Point2> points) : points_(std::move(points)) {
  measure_.reserve(points_.size());
  double total = 0.0;
  for (std::size_t i = 0; i < points_.size(); ++i) {
    if (i > 0) total += segment_length(points_[i - 1], points_[i]);
    measure_.push_back(total);
  }
  for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
    const Point2& a = points_[i];
    const Point2& b = points_[i + 1];
    boxes_.push_back({std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[0], b[0]), std::max(a[1], b[1])});
    if (i % CHUNK == 0)
      chunks_.push_back(boxes_.back());
    else
      for (int k = 0; k < 2; ++k) {
        chunks_.back()[k] = std::min(chunks_.back()[k], boxes_.back()[k]);
        chunks_.back()[k + 2] = std::max(chunks_.back()[k + 2], boxes_.back()[k + 2]);
      }
  }
}

namespace {

// Squared distance from p to a box; never more than to a box inside it (each step is monotone).
double box_gap(const std::array<double, 4>& box, const Point2& p) {
  const double gx = std::max({box[0] - p[0], p[0] - box[2], 0.0});
  const double gy = std::max({box[1] - p[1], p[1] - box[3], 0.0});
  return gx * gx + gy * gy;
}

}  // namespace

double ProfileLine::project(const Point2& p) const {
  // The first segment among equally near ones wins, as in GEOS's length index of a point. The
  // segment with the nearest box (the first of equally near ones) bounds the distance from
  // above; a segment whose box lies farther than that (with a margin far above rounding) cannot
  // be the nearest, and is passed over. Runs of segments whose common box lies too far are
  // passed over whole, which finds the same segments in the same order.
  const std::size_t n = boxes_.size();
  std::size_t closest = 0;
  double closest_gap = std::numeric_limits<double>::infinity();
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    if (!(box_gap(chunks_[c], p) < closest_gap)) continue;  // no box in it is nearer
    for (std::size_t i = c * CHUNK; i < std::min(n, (c + 1) * CHUNK); ++i) {
      const double gap = box_gap(boxes_[i], p);
      if (gap < closest_gap) {
        closest_gap = gap;
        closest = i;
      }
    }
  }
  double reach2 = std::numeric_limits<double>::infinity();
  if (n > 0) {
    const double d = point_segment_distance(p, points_[closest], points_[closest + 1]);
    if (d == d) reach2 = d * d * (1.0 + 1e-9);
  }
  double best_distance = std::numeric_limits<double>::infinity();
  double best_measure = -1.0;
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    if (box_gap(chunks_[c], p) > reach2) continue;
    for (std::size_t i = c * CHUNK; i < std::min(n, (c + 1) * CHUNK); ++i) {
      if (box_gap(boxes_[i], p) > reach2) continue;
      const Point2& a = points_[i];
      const Point2& b = points_[i + 1];
      const double d = point_segment_distance(p, a, b);
      const double f = projection_factor(p, a, b);
      double m;
      if (f <= 0.0)
        m = measure_[i];
      else if (f <= 1.0)
        m = measure_[i] + f * segment_length(a, b);
      else
        m = measure_[i] + segment_length(a, b);
      if (d < best_distance && m > -1.0) {
        best_distance = d;
        best_measure = m;
      }
    }
  }
  return points_.size() < 2 ? 0.0 : best_measure;
}

Point2 ProfileLine::interpolate(double distance) const {
  if (points_.empty()) return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  if (distance < 0.0) distance += length();  // GEOS counts a negative distance from the end
  if (distance <= 0.0) return points_.front();
  // The running total of the lengths is the measure at each point, so the first segment whose
  // end lies beyond the distance is found by halving.
  const auto beyond = std::upper_bound(measure_.begin(), measure_.end(), distance);
  const std::size_t first = beyond == measure_.begin() ? 0 : static_cast<std::size_t>(beyond - measure_.begin()) - 1;
  for (std::size_t i = first; i + 1 < points_.size(); ++i) {
    const double total = measure_[i];
    const Point2& a = points_[i];
    const Point2& b = points_[i + 1];
    const double length = segment_length(a, b);
    if (total + length > distance) {
      const double f = (distance - total) / length;
      if (f <= 0.0) return a;
      if (f >= 1.0) return b;
      return {(b[0] - a[0]) * f + a[0], (b[1] - a[1]) * f + a[1]};
    }
  }
  return points_.back();
}

StrokeModel StrokeModel::line(const Point2& start, const Point2& end, const Point2& direction, double half_width,
                              double fit_error) {
  StrokeModel m;
  m.type = "line";
  m.start = start;
  m.end = end;
  m.direction = direction;
  m.half_width = half_width;
  m.fit_error = fit_error;
  return m;
}

StrokeModel StrokeModel::circle(const Point2& center, double radius, double half_width, double fit_error) {
  StrokeModel m;
  m.type = "circle";
  m.center = center;
  m.radius = radius;
  m.half_width = half_width;
  m.fit_error = fit_error;
  return m;
}

nlohmann::ordered_json StrokeModel::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["type"] = type;
  if (is_line()) {
    j["start"] = point_json(start);
    j["end"] = point_json(end);
    j["direction"] = point_json(direction);
    j["half_width"] = half_width;
    j["fit_error"] = fit_error;
    if (collinear_segments) j["collinear_segments"] = *collinear_segments;
    return j;
  }
  j["center"] = point_json(center);
  j["radius"] = radius;
  j["half_width"] = half_width;
  j["fit_error"] = fit_error;
  if (spans) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const AngleSpan& s : *spans) a.push_back(nlohmann::ordered_json::array({s[0], s[1]}));
    j["spans"] = std::move(a);
  }
  if (reference_angles) j["reference_angles"] = *reference_angles;
  if (reference_points) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const Point2& p : *reference_points) a.push_back(point_json(p));
    j["reference_points"] = std::move(a);
  }
  if (consolidated_source_fits) j["consolidated_source_fits"] = *consolidated_source_fits;
  return j;
}

double floor_mod(double x, double period) {
  double m = std::fmod(x, period);
  if (m != 0.0) {
    if ((period < 0.0) != (m < 0.0)) m += period;
  } else {
    m = std::copysign(0.0, period);
  }
  return m;
}

}  // namespace wexbay
