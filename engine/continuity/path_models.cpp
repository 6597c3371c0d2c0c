/*
 * Turns fitted arcs and line primitives into the stroke models of an outline. Arcs become circle
 * models with spans or measured profiles where needed, and profile fits of the same band are
 * reduced to the better one. Line primitives are then added and collinear ones joined.
 * trim_spans() runs last because arc ends are placed by their crossings with the other models,
 * which must be final by then. Models left without a span are removed at the end.
 */
#include "engine/continuity/path_models.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/continuity/bands.hpp"
#include "engine/continuity/checks.hpp"
#include "engine/continuity/model_geometry.hpp"
#include "engine/continuity/profiles.hpp"
#include "engine/tangent_roofs/arc_models.hpp"

namespace wexbay {

namespace {

const char* const MODULE = "continuity.path_models";

constexpr double MIN_BOUNDARY_SUPPORT = 0.5;
constexpr double FULL_COVERAGE = 0.95;
constexpr double PROFILE_ERROR = 0.0005;
// The larger of the two limits applies: half width 0.2 allows an error of 0.001, and below half
// width 0.1 the fixed 0.0005 takes over.
constexpr double PROFILE_ERROR_PER_HALF_WIDTH = 0.005;
constexpr double CONSOLIDATION_REACH = 2.0;  // times the larger half width
constexpr double SHORTEST_LINE = 2.0;        // times the primitive's width
constexpr double COLLINEAR_OFFSET = 0.015;   // times the smaller half width
constexpr double COVER_GROWTH = 1e-07;
constexpr double CROSSING_WINDOW = 1e-08;
constexpr double ANCHOR_REACH = 3.0;         // times the free-end margin

double dot(const Point2& a, const Point2& b) { return a[0] * b[0] + a[1] * b[1]; }

double distance(const Point2& a, const Point2& b) {
  const double dx = a[0] - b[0];
  const double dy = a[1] - b[1];
  return std::sqrt(dx * dx + dy * dy);
}

void check_records(const std::vector<PrimitiveRecord>& records) {
  for (const PrimitiveRecord& r : records) {
    if (r.type != "line") continue;
    if (!std::isfinite(r.start[0]) || !std::isfinite(r.start[1]) || !std::isfinite(r.end[0]) ||
        !std::isfinite(r.end[1]))
      throw GeometryError(MODULE, "A line primitive has an end point that is not finite.");
    // The negated form rejects NaN as well as zero and negative widths; path_models relies on a
    // positive width to skip lines of zero length.
    if (!(std::isfinite(r.width) && r.width > 0.0))
      throw GeometryError(MODULE, "A line primitive has a width that is not a positive number.");
  }
}

std::vector<StrokeModel> circle_models(const Polygon& poly, const std::vector<ArcModel>& arcs) {
  std::vector<StrokeModel> models;
  for (const ArcModel& q : arcs) {
    if (q.boundary_support < MIN_BOUNDARY_SUPPORT) continue;
    StrokeModel model = StrokeModel::circle(q.center, q.radius, q.height, q.fit_error);
    continuity::check_model(model, MODULE);
    // From 95% coverage on, spans stay unset, which in_domain and path read as the whole circle.
    if (q.coverage < FULL_COVERAGE) {
      std::vector<AngleSpan> spans = supported_spans(poly, model);
      // An empty list would also read as the whole circle, so an arc without supported spans is
      // dropped.
      if (spans.empty()) continue;
      model.spans = std::move(spans);
    }
    models.push_back(std::move(model));
  }
  for (StrokeModel& model : models) {
    if (model.fit_error > std::max(PROFILE_ERROR, PROFILE_ERROR_PER_HALF_WIDTH * model.half_width)) {
      SourceProfile profile = source_profile(poly, model);
      model.reference_angles = std::move(profile.reference_angles);
      model.reference_points = std::move(profile.reference_points);
    }
  }
  return models;
}

// One consolidation of two profile fits of one band; false when no pair qualifies.
bool consolidate_once(const Polygon& poly, std::vector<StrokeModel>& models) {
  for (std::size_t i = 0; i < models.size(); ++i) {
    for (std::size_t k = i + 1; k < models.size(); ++k) {
      const StrokeModel& a = models[i];
      const StrokeModel& b = models[k];
      if (!a.has_profile() || !b.has_profile()) continue;
      if (distance(a.center, b.center) > CONSOLIDATION_REACH * std::max(a.half_width, b.half_width)) continue;
      if (!same_source_band(poly, a, b)) continue;
      // Copied, because a and b refer into the vector that is changed below. On equal errors the
      // earlier model wins.
      StrokeModel winner = a.fit_error <= b.fit_error ? a : b;
      // Unset counts as one fit, so joining a third fit to a pair gives 2 + 1 = 3.
      winner.consolidated_source_fits = a.consolidated_source_fits.value_or(1) + b.consolidated_source_fits.value_or(1);
      models[i] = std::move(winner);
      models.erase(models.begin() + static_cast<std::ptrdiff_t>(k));
      // The erase shifts later models and invalidates the references, so the caller starts a new
      // search after each change.
      return true;
    }
  }
  return false;
}

// One merge of two collinear line models whose union stays in the outline; false when none.
bool merge_once(const PreparedPolygon& grown, std::vector<StrokeModel>& models) {
  const double parallel = std::cos(PI / 180.0);
  for (std::size_t i = 0; i < models.size(); ++i) {
    for (std::size_t k = i + 1; k < models.size(); ++k) {
      const StrokeModel& a = models[i];
      const StrokeModel& b = models[k];
      if (!a.is_line() || !b.is_line()) continue;
      const Point2& d = a.direction;
      const Point2 n{-d[1], d[0]};
      // The absolute value lets lines drawn in opposite directions join if they are within one
      // degree of parallel.
      if (std::abs(dot(d, b.direction)) < parallel) continue;
      const Point2 to_start{b.start[0] - a.start[0], b.start[1] - a.start[1]};
      const Point2 to_end{b.end[0] - a.start[0], b.end[1] - a.start[1]};
      // The farther end of b decides, so both of its ends must lie close to a's line. With half
      // widths of 0.5 the limit is 0.0075.
      const double offset = std::max(std::abs(dot(to_start, n)), std::abs(dot(to_end, n)));
      if (offset > COLLINEAR_OFFSET * std::min(a.half_width, b.half_width)) continue;
      const Point2 along_end{a.end[0] - a.start[0], a.end[1] - a.start[1]};
      // Positions along a, measured from its start. If a covers 0 to 4 and b runs from 6 back to
      // 3, the values are 0, 4, 6 and 3, and the union is 0 to 6.
      const double values[4] = {0.0, dot(along_end, d), dot(to_start, d), dot(to_end, d)};
      const double lo = *std::min_element(values, values + 4);
      const double hi = *std::max_element(values, values + 4);
      const Point2 s{a.start[0] + lo * d[0], a.start[1] + lo * d[1]};
      const Point2 e{a.start[0] + hi * d[0], a.start[1] + hi * d[1]};
      // Nothing above limits the gap between the two lines; they join across it if the whole
      // joined line stays within the slightly grown outline.
      if (!grown.covers(Polygon::line_string({s, e}))) continue;
      StrokeModel merged = StrokeModel::line(s, e, d, std::min(a.half_width, b.half_width),
                                             std::max({offset, a.fit_error, b.fit_error}));
      merged.collinear_segments = a.collinear_segments.value_or(1) + b.collinear_segments.value_or(1);
      models[i] = std::move(merged);
      models.erase(models.begin() + static_cast<std::ptrdiff_t>(k));
      return true;
    }
  }
  return false;
}

}  // namespace

void trim_spans(const Polygon& poly, std::vector<StrokeModel>& models) {
  continuity::check_outline(poly, MODULE);
  for (const StrokeModel& m : models) continuity::check_model(m, MODULE);
  const PreparedPolygon inside(poly);
  for (std::size_t i = 0; i < models.size(); ++i) {
    StrokeModel& m = models[i];
    // Lines and full circles have no ends to trim here.
    if (!m.spans || m.spans->empty()) continue;
    std::vector<double> parameters;  // of the covered crossings with every other model
    for (std::size_t j = 0; j < models.size(); ++j) {
      if (j == i) continue;
      // Crossings outside the outline do not anchor a span's end.
      for (const Point2& p : intersections(m, models[j]))
        if (inside.covers(p)) parameters.push_back(project(m, p).t);
    }
    // One half width of arc length, expressed as an angle.
    const double margin = m.half_width / m.radius;
    std::vector<AngleSpan> kept;
    for (const AngleSpan& span : *m.spans) {
      const double start = span[0];
      const double end = span[1];
      std::optional<double> lo;
      std::optional<double> hi;
      for (double parameter : parameters) {
        // Shifts the crossing's angle by whole turns to at or after the span's start. For span
        // {5.5, 7.0} and angle 0.5 this gives 6.783; with margin 0.1 that is 0.217 from the end,
        // under the limit 0.3, so it becomes the new end. The start has no crossing nearby and
        // moves to 5.6.
        const double t = start + floor_mod(parameter - start, TWO_PI);
        if (!(start - CROSSING_WINDOW <= t && t <= end + CROSSING_WINDOW)) continue;
        // Among the crossings less than three margins inside an end, the one nearest to that end
        // wins.
        if (0.0 <= t - start && t - start < ANCHOR_REACH * margin && (!lo || t - start < *lo - start)) lo = t;
        if (0.0 <= end - t && end - t < ANCHOR_REACH * margin && (!hi || end - t < end - *hi)) hi = t;
      }
      const double new_lo = lo ? *lo : start + margin;
      const double new_hi = hi ? *hi : end - margin;
      // A span without nearby crossings has to be longer than two margins to survive.
      if (new_hi > new_lo) kept.push_back({new_lo, new_hi});
    }
    // The spans are replaced in place, so models handled later are crossed with the trimmed arcs.
    m.spans = std::move(kept);
  }
}

std::vector<StrokeModel> path_models(const Polygon& poly, const std::vector<PrimitiveRecord>& records,
                                     const DiscoveryData& data) {
  continuity::check_outline(poly, MODULE);
  // Records are checked before the arc search, so bad ones throw first.
  check_records(records);
  return path_models(poly, records, arc_models(poly, data, true));
}

std::vector<StrokeModel> path_models(const Polygon& poly, const std::vector<PrimitiveRecord>& records,
                                     const std::vector<ArcModel>& arcs) {
  continuity::check_outline(poly, MODULE);
  check_records(records);
  std::vector<StrokeModel> models = circle_models(poly, arcs);
  // Each success removes one model, so the loop ends.
  while (consolidate_once(poly, models)) {
  }

  for (const PrimitiveRecord& r : records) {
    if (r.type != "line") continue;
    const double length = distance(r.end, r.start);
    // Widths are positive, so a line of zero length is skipped here before the division by length.
    if (length < SHORTEST_LINE * r.width) continue;
    const Point2 d{(r.end[0] - r.start[0]) / length, (r.end[1] - r.start[1]) / length};
    models.push_back(StrokeModel::line(r.start, r.end, d, r.width / 2.0, 0.0));
  }
  std::optional<PreparedPolygon> grown;
  for (bool merged = true; merged;) {
    merged = false;
    std::size_t lines = 0;
    for (const StrokeModel& m : models) lines += m.is_line() ? 1 : 0;
    if (lines < 2) break;
    // The grown outline is prepared once, when at least two lines exist, and reused for later
    // merges.
    if (!grown) grown.emplace(poly.buffer(COVER_GROWTH));
    merged = merge_once(*grown, models);
  }

  trim_spans(poly, models);
  // This has to follow trimming: an empty span list left in place would be read as a full circle.
  std::erase_if(models, [](const StrokeModel& m) { return m.spans && m.spans->empty(); });
  return models;
}

}  // namespace wexbay
