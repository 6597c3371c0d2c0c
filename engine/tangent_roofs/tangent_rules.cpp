/*
 * Rebuilds a roof from arc solids and joined line solids, then adds low flats between strokes that
 * run nearly tangent or parallel. apply_tangent_rules derives the arc models and hands over to
 * apply_tangent_rules_to_models, which gives back the roof it received unless the rebuild passes a
 * footprint gate. Past the gate it lists the end caps, examines the arc pairs one by one and
 * applies the parallel flats, each change building on the solid left by the one before. The report
 * is filled along the way, so an early return still tells how far the work came.
 */
#include "engine/tangent_roofs/tangent_rules.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/base/errors.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/strips.hpp"
#include "engine/tangent_roofs/arc_solids.hpp"
#include "engine/tangent_roofs/checks.hpp"
#include "engine/tangent_roofs/curved_connector.hpp"
#include "engine/tangent_roofs/spacing.hpp"

namespace wexbay {

using tangent_roofs::dot;
using tangent_roofs::norm;
using tangent_roofs::sub;

namespace {

const char* const MODULE = "tangent_roofs.tangent_rules";

constexpr double MAX_OVERLAP = 0.04;        // deepest overlap of two candidate circles, times h
// Centres closer than this give no usable direction for the line through the nearest points, and
// dividing by their distance would blow up.
constexpr double MIN_CENTRE_DISTANCE = 1e-08;
constexpr double COINCIDENCE = 1e-07;       // relative to the lower source height
constexpr double MIN_FLAT_HEIGHT = 1e-07;
// This limit and the next are shares of the outline's area; the boundary limit after them is a
// length.
constexpr double MAX_MISSING = 0.015;
constexpr double MAX_EXTRA = 0.015;
constexpr double MAX_BOUNDARY_ERROR = 0.08;

const char* const NO_HEIGHTS = "Original top-minus-base feature heights were not supplied";
const char* const NOTHING_TO_REBUILD = "No near-tangent pair or supported free cap requires rebuilding";
const char* const EMPTY_FOOTPRINT = "Empty reconstructed curved stroke footprint";
const char* const GATE_FAILED = "Complete stroke reconstruction did not pass the footprint gate";

nlohmann::ordered_json pair_json(const Point2& p) { return nlohmann::ordered_json::array({p[0], p[1]}); }


// Looks only at centre distances, radii and heights, before any solid is built. Whether the
// nearest points lie inside the outline is left to tangency. Radii 2 and 3 with centres 5.5 apart
// leave a gap of 0.5; with both heights 0.5 the accepted range runs from -0.02 up to 1.
bool has_candidate_pair(const std::vector<ArcModel>& models) {
  for (std::size_t i = 0; i < models.size(); ++i)
    for (std::size_t k = i + 1; k < models.size(); ++k) {
      const ArcModel& a = models[i];
      const ArcModel& b = models[k];
      const double gap = norm(sub(b.center, a.center)) - a.radius - b.radius;
      if (gap >= -MAX_OVERLAP * std::min(a.height, b.height) && gap < a.height + b.height) return true;
    }
  return false;
}

// Every arc as a finite arc solid and the straight strokes as joined line solids, united, and
// the footprint measures of the union against the outline. Raises when the gate is not passed;
// `fit` receives the measures as soon as they are taken.
Solid rebuild(const Polygon& poly, std::vector<ArcModel>& models, const std::vector<std::vector<SourceCap>>& caps,
              const std::vector<PrimitiveRecord>& line_records, std::optional<ReplacementFit>& fit) {
  std::vector<Solid> solids;
  for (std::size_t i = 0; i < models.size(); ++i) solids.push_back(finite_arc_solid(poly, models[i], caps[i]));
  if (!line_records.empty())
    for (Solid& s : build_joined_lines(line_records)) solids.push_back(std::move(s));
  Solid replacement = Solid::batch_union(solids);
  const Polygon outline = projected(replacement);
  if (outline.is_empty()) throw GeometryError(MODULE, EMPTY_FOOTPRINT);
  const double area = poly.area();
  // Written as a negation so that a NaN area is refused too, before it becomes a divisor.
  if (!(area > 0.0)) throw GeometryError(MODULE, "The outline has no area to measure the rebuilt strokes against.");
  // Missing is outline the union leaves bare, extra is union outside the outline. With an area of
  // 20, losing 0.2 gives 0.01. The Hausdorff distance adds what areas hide, such as a long spike
  // too thin to weigh in either fraction.
  fit = ReplacementFit{poly.difference(outline).area() / area, outline.difference(poly).area() / area,
                       poly.boundary().hausdorff_distance(outline.boundary())};
  if (!passes_footprint_gate(*fit)) throw GeometryError(MODULE, GATE_FAILED);
  return replacement;
}

// The bridge between the near-tangent arcs i and k and its row; `roof` takes the bridge.
std::optional<TangencyRow> tangency(Solid& roof, const Polygon& poly, const PreparedPolygon& inside,
                                    const std::vector<ArcModel>& models,
                                    const std::vector<std::vector<SourceCap>>& caps, int i, int k,
                                    const HeightAt& height_at) {
  const ArcModel& a = models[static_cast<std::size_t>(i)];
  const ArcModel& b = models[static_cast<std::size_t>(k)];
  const Point2 delta = sub(b.center, a.center);
  const double length = norm(delta);
  if (length < MIN_CENTRE_DISTANCE) return std::nullopt;
  // n points from a's centre to b's, and t is n turned a quarter to the left, along the common
  // tangent.
  const Point2 n{delta[0] / length, delta[1] / length};
  const Point2 t{-n[1], n[0]};
  // p1 and p2 are the nearest points of two circles lying side by side. Their gap along n turns
  // negative when the circles overlap.
  const Point2 p1{a.center[0] + a.radius * n[0], a.center[1] + a.radius * n[1]};
  const Point2 p2{b.center[0] - b.radius * n[0], b.center[1] - b.radius * n[1]};
  const double signed_gap = dot(sub(p2, p1), n);
  double h = std::min(a.height, b.height);
  if (signed_gap < -MAX_OVERLAP * h || signed_gap > a.height + b.height) return std::nullopt;
  // The segment is tested as well as its ends, since a hole or notch can lie between two points
  // that are both inside.
  if (!inside.covers(p1) || !inside.covers(p2) || !inside.covers(Polygon::line_string({p1, p2}))) return std::nullopt;

  const double h1 = tangent_roofs::source_height(height_at, p1, MODULE);
  const double h2 = tangent_roofs::source_height(height_at, p2, MODULE);
  const double d = std::max(0.0, signed_gap);
  // The distance is no more exact than the two circle fits, so their errors widen the coincidence
  // limit. An overlap has d = 0 and therefore counts as coincident.
  const double tolerance = std::max(COINCIDENCE * std::min(h1, h2), a.fit_error + b.fit_error);
  const std::string kind = d <= tolerance ? std::string(COINCIDENT_PEAK) : spacing_class(d, h1, h2);
  // Near the tangent point the circles separate by about d + s^2 / (2r) at a distance s along t,
  // with r combining both radii: 2 and 3 give 1.2.
  const double r = 1.0 / (1.0 / a.radius + 1.0 / b.radius);
  // Solves that separation for the sum of the heights, where two 45-degree slopes stop meeting,
  // and keeps the result between 0.3 h and 3 h. With r = 1.2, heights 0.5 and d = 0.2 it is
  // sqrt(2.4 x 0.8), about 1.39, within 0.15 to 1.5.
  const double core = std::max(0.3 * h, std::min(std::sqrt(std::max(0.0, 2.0 * r * (a.height + b.height - d))), 3.0 * h));

  std::vector<const SourceCap*> nearby;
  // Collects caps within two model heights of the point and lowers h to the point's distance
  // inward from the cap, so a point 0.3 in brings 0.5 down to 0.3. It changes h after core was
  // computed, so core keeps the unlowered height; both calls must precede the flat.
  const auto look = [&](const std::vector<SourceCap>& list, const Point2& p, double model_height) {
    for (const SourceCap& cap : list) {
      const Point2 off = sub(p, cap.point);
      if (!(norm(off) < 2.0 * model_height)) continue;
      nearby.push_back(&cap);
      h = std::min(h, std::max(0.0, dot(off, cap.inward)));
    }
  };
  look(caps[static_cast<std::size_t>(i)], p1, a.height);
  look(caps[static_cast<std::size_t>(k)], p2, b.height);

  double added = 0.0;
  double removed = 0.0;
  // Only this class gets a bridge. The other classes still return a row, with both volumes 0, as
  // does a flat that a cap has lowered to almost nothing.
  if (kind == LOWER_HEIGHT_FLAT && h > MIN_FLAT_HEIGHT) {
    // The same separation formula, solved for the largest distance that still counts as flat,
    // sqrt(0.5) times the lower source height. Continuing the example with source heights 0.5:
    // sqrt(2.4 x (0.354 - 0.2)) is about 0.61, below core - h = 0.89, so 0.61 is used.
    const double before = roof.volume();
    const double flat_length = std::min(std::sqrt(std::max(0.0, 2.0 * r * (std::sqrt(0.5) * std::min(h1, h2) - d))),
                                        std::max(0.0, core - h));
    Solid flat = curved_flat_connector(a, b, {(p1[0] + p2[0]) / 2.0, (p1[1] + p2[1]) / 2.0}, n, t, h, flat_length);
    const double root2 = std::sqrt(2.0);
    for (const SourceCap* cap : nearby) {
      const Point2& m = cap->inward;
      // The cutting plane is z - BASE = m . (x - cap point), a 45-degree slope that starts at the
      // cap and rises inward, so the flat follows the slope of the stroke end.
      flat = flat.trim_by_plane({m[0] / root2, m[1] / root2, -1.0 / root2}, (dot(cap->point, m) - BASE) / root2);
    }
    // Clipping to the outline's prism keeps the bridge from spilling over the edge or rising above
    // h.
    const Solid bridge = flat.intersection(poly_solid(poly, BASE, BASE + h));
    roof = roof.union_with(bridge);
    const double after = roof.volume();
    added = after - before;
    removed = before - after;
  }
  return TangencyRow{{i, k}, d, {a.height, b.height}, {h1, h2}, tolerance, !nearby.empty(), kind, {p1, p2},
                     removed, added};
}

}  // namespace

nlohmann::ordered_json TangencyRow::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["models"] = nlohmann::ordered_json::array({models[0], models[1]});
  j["centerline_distance"] = centerline_distance;
  j["roof_peak_heights"] = nlohmann::ordered_json::array({roof_peak_heights[0], roof_peak_heights[1]});
  j["original_feature_heights"] = nlohmann::ordered_json::array({original_feature_heights[0], original_feature_heights[1]});
  j["coincidence_tolerance"] = coincidence_tolerance;
  j["endpoint_limited"] = endpoint_limited;
  j["classification"] = classification;
  j["points"] = nlohmann::ordered_json::array({pair_json(points[0]), pair_json(points[1])});
  j["net_removed_volume"] = net_removed_volume;
  j["bridge_added_volume"] = bridge_added_volume;
  return j;
}

nlohmann::ordered_json EndcapRow::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["model"] = model;
  j["point"] = pair_json(point);
  j["inward"] = pair_json(inward);
  j["roof_peak_height"] = roof_peak_height;
  j["original_feature_height"] = original_feature_height;
  return j;
}

nlohmann::ordered_json ReplacementFit::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["missing_fraction"] = missing_fraction;
  j["extra_fraction"] = extra_fraction;
  j["boundary_error"] = boundary_error;
  return j;
}

// The optional parts appear as keys only when they are set, so a missing key means that step was
// not reached or did not apply.
nlohmann::ordered_json TangentReport::to_json() const {
  const auto list = [](const auto& rows) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& row : rows) out.push_back(row.to_json());
    return out;
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["models"] = list(models);
  j["tangencies"] = list(tangencies);
  j["endcaps"] = list(endcaps);
  if (replacement_fit) j["replacement_fit"] = replacement_fit->to_json();
  if (replacement_rejected) j["replacement_rejected"] = *replacement_rejected;
  if (reconstructed) j["reconstructed"] = true;
  if (parallel_pairs) j["parallel_pairs"] = list(*parallel_pairs);
  return j;
}

// All three limits are inclusive and must hold together; a good area match does not make up for a
// boundary that strays too far.
bool passes_footprint_gate(const ReplacementFit& fit) {
  return !(fit.missing_fraction > MAX_MISSING || fit.extra_fraction > MAX_EXTRA ||
           fit.boundary_error > MAX_BOUNDARY_ERROR);
}

// The sign of a ring's area tells solid from hole: positive rings are united first, then the union
// of the others is cut out. A footprint with no rings comes back empty, which rebuild checks for.
Polygon projected(const Solid& solid) {
  std::vector<Polygon> outer;
  std::vector<Polygon> holes;
  const Region plan = shadow(solid);
  for (const Contour& ring : plan.contours())
    (signed_ring_area(ring) > 0.0 ? outer : holes).push_back(Polygon::from_rings(ring));
  Polygon footprint = Polygon::unary_union(outer);
  if (!holes.empty()) footprint = footprint.difference(Polygon::unary_union(holes));
  return footprint;
}

std::pair<Solid, TangentReport> apply_tangent_rules(const Solid& roof, const Polygon& poly, const DiscoveryData& data,
                                                    const std::vector<PrimitiveRecord>& line_records,
                                                    const HeightAt& height_at) {
  return apply_tangent_rules_to_models(roof, poly, data, arc_models(poly, data), line_records, height_at);
}

std::pair<Solid, TangentReport> apply_tangent_rules_to_models(const Solid& roof, const Polygon& poly,
                                                              const DiscoveryData& data, std::vector<ArcModel> models,
                                                              const std::vector<PrimitiveRecord>& line_records,
                                                              const HeightAt& height_at) {
  tangent_roofs::check_finite(poly, MODULE, "outline");
  for (const ArcModel& model : models) tangent_roofs::check_arc_model(model, MODULE);
  const std::vector<ParallelPair> linear_pairs = parallel_pairs(line_records);
  TangentReport report;
  if (models.empty() && linear_pairs.empty()) {
    // Set to an empty list, not left unset, and without a rejection reason: there was nothing to
    // examine, which differs from a failed rebuild.
    report.parallel_pairs.emplace();
    return {roof, report};
  }
  std::vector<std::vector<SourceCap>> caps;
  // caps[i] belongs to models[i]; the rebuild, the end cap rows and tangency all index the two
  // lists together.
  for (const ArcModel& model : models) caps.push_back(model_caps(poly, model, data));
  // Copied before the rebuild, which takes the models by mutable reference.
  report.models = models;
  // The models are already reported at this point, but end caps and pairs need the original
  // heights, so the work ends here.
  if (!height_at) {
    report.replacement_rejected = NO_HEIGHTS;
    return {roof, report};
  }
  const bool any_caps = std::any_of(caps.begin(), caps.end(), [](const auto& list) { return !list.empty(); });
  // One reason is enough to go on: a close pair of arcs, a free cap or a pair of parallel lines.
  if (!has_candidate_pair(models) && !any_caps && linear_pairs.empty()) {
    report.replacement_rejected = NOTHING_TO_REBUILD;
    return {roof, report};
  }

  Solid current;
  // The result goes into current, so after a failure the roof passed in is returned untouched.
  // When the gate is what failed, replacement_fit already holds the measures behind the refusal.
  try {
    current = rebuild(poly, models, caps, line_records, report.replacement_fit);
  } catch (const GeometryError& e) {
    // Failed geometric steps, values the solid layer refused, and the geometry libraries'
    // failures; other kinds of error reach the caller.
    report.replacement_rejected = e.what();
    return {roof, report};
  } catch (const std::invalid_argument& e) {
    report.replacement_rejected = e.what();
    return {roof, report};
  }
  // From here on errors are no longer caught: one raised while reading heights or building flats
  // reaches the caller.
  report.reconstructed = true;

  for (std::size_t q = 0; q < models.size(); ++q)
    for (const SourceCap& cap : caps[q]) {
      const double height = models[q].height;
      // The height is read one model height inward, where a 45-degree slope rising from the cap
      // has reached the full peak.
      const Point2 inside_cap{cap.point[0] + cap.inward[0] * height, cap.point[1] + cap.inward[1] * height};
      report.endcaps.push_back({static_cast<int>(q), cap.point, cap.inward, height,
                                tangent_roofs::source_height(height_at, inside_cap, MODULE)});
    }
  const PreparedPolygon inside(poly);
  // Each pair is visited once. Bridges accumulate in current, so a pair's added volume leaves out
  // what an earlier bridge already filled.
  for (std::size_t i = 0; i < models.size(); ++i)
    for (std::size_t k = i + 1; k < models.size(); ++k)
      if (auto row = tangency(current, poly, inside, models, caps, static_cast<int>(i), static_cast<int>(k), height_at))
        report.tangencies.push_back(std::move(*row));

  // Comes last, so the parallel flats are applied to a roof that already carries the arc bridges.
  auto [flats_roof, rows] = apply_parallel_flats(current, poly, line_records, linear_pairs, height_at);
  report.parallel_pairs = std::move(rows);
  return {flats_roof, report};
}

}  // namespace wexbay
