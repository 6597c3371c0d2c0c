#include "engine/roof_build/fdm_walls.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/voronoi.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::roof_build {
namespace {

constexpr const char* MODULE = "roof_build";
// The centre-lines come from Voronoi ridges of samples a spacing (width / 20) apart and zigzag at
// that scale; buffered as they are, every kink adds a round join. Simplified by half a spacing
// first, the band on a coin's 14,722-point outline falls from 47,846 points to 5,784 and its wall
// union from 13 s to 3 s, while no band edge moves by more than that half spacing.
constexpr double BAND_SIMPLIFY_WIDTHS = 1.0 / 40.0;

double distance(const Point2& a, const Point2& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// One prism per part of `region` of area above `smallest`.
std::vector<Solid> prisms(const Polygon& region, double z0, double z1, double smallest) {
  std::vector<Solid> out;
  for (const Polygon& part : polygon_parts(region))
    if (part.area() > smallest) out.push_back(poly_solid(part, z0, z1));
  return out;
}

}  // namespace

nlohmann::ordered_json FdmExtrudeReport::to_json() const {
  nlohmann::ordered_json j;
  j["layer_height"] = layer_height;
  j["line_width"] = line_width ? nlohmann::ordered_json(*line_width) : nlohmann::ordered_json(nullptr);
  j["walls"] = walls;
  j["widened"] = nlohmann::ordered_json::array();
  for (const WidenedFeature& w : widened)
    j["widened"].push_back({{"component", w.component}, {"narrowest_width", w.narrowest_width},
                            {"added_area", w.added_area}});
  j["raised"] = nlohmann::ordered_json::object();
  for (const auto& [index, rise] : raised) j["raised"][std::to_string(index)] = rise;
  j["rule"] = rule;
  return j;
}

std::optional<NarrowStretches> narrow_centreline(const Polygon& poly, double width) {
  if (!std::isfinite(width) || width <= 0.0)
    throw UserError(MODULE, "The line width must be a finite number greater than zero.");
  const double spacing = width / 20.0;

  std::vector<Point2> samples;
  for (const Polygon& part : polygon_parts(poly.segmentize(spacing)))
    for (const Point2& p : part.coords()) samples.push_back({round_half_even(p[0], 12), round_half_even(p[1], 12)});
  std::sort(samples.begin(), samples.end());
  samples.erase(std::unique(samples.begin(), samples.end()), samples.end());
  if (samples.size() < 4) return std::nullopt;

  const std::vector<VoronoiRidge> ridges = voronoi_ridges(samples);
  if (ridges.empty()) return std::nullopt;
  std::vector<Point2> ends;
  ends.reserve(2 * ridges.size());
  for (const VoronoiRidge& r : ridges) {
    ends.push_back(r.a);
    ends.push_back(r.b);
  }
  const PreparedPolygon grown(poly.buffer(spacing));
  const std::vector<bool> inside = grown.contains(ends);

  std::vector<std::vector<Point2>> kept;
  double narrowest = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < ridges.size(); ++i) {
    if (!inside[2 * i] || !inside[2 * i + 1]) continue;
    const VoronoiRidge& r = ridges[i];
    const double ra = distance(r.a, samples[r.p]);
    const double rb = distance(r.b, samples[r.p]);
    const double widest = std::max(ra, rb);
    // 1.8, not 2: the two samples stand nearly opposite across the empty circle, while
    // neighbours along one side are only about a spacing apart.
    if (widest >= width / 2.0 || distance(samples[r.p], samples[r.q]) < 1.8 * widest) continue;
    kept.push_back({r.a, r.b});
    narrowest = std::min(narrowest, std::min(ra, rb));
  }
  if (kept.empty()) return std::nullopt;
  return NarrowStretches{Polygon::multi_line_string(kept).line_merge(), 2.0 * narrowest};
}

FdmWalls fdm_walls(std::vector<std::optional<Solid>>& roofs, const std::vector<Polygon>& polygons,
                   const std::vector<bool>& roofed, double base_z, double step, double layer,
                   std::optional<double> line_width, double tolerance, const Polygon& backing,
                   bool on_pedestal) {
  if (roofs.size() != polygons.size() || roofed.size() != polygons.size())
    throw IndexError(MODULE, "The roofs, outlines and roofed flags must have one entry per feature.");
  if (!std::isfinite(base_z) || !std::isfinite(step) || !std::isfinite(tolerance))
    throw UserError(MODULE, "The floor height, step and tolerance must be finite numbers.");
  if (!std::isfinite(layer) || layer <= 0.0)
    throw UserError(MODULE, "The first-layer height must be a finite number greater than zero.");
  if (line_width && (!std::isfinite(*line_width) || *line_width < 0.0))
    throw UserError(MODULE, "The line width must be a finite number of at least zero.");

  const double smallest = tolerance * tolerance;
  const double wall_bottom = base_z - 10.0 * step;
  const double wall_top = base_z + layer;
  FdmWalls out;
  out.report.layer_height = layer;
  out.report.line_width = line_width;
  out.report.walls = std::count(roofed.begin(), roofed.end(), true);
  std::vector<Polygon> added;

  for (std::size_t i = 0; i < polygons.size(); ++i) {
    if (!roofed[i] || !roofs[i]) continue;
    const Solid& roof = *roofs[i];
    const Polygon& poly = polygons[i];
    const double top = roof.bounding_box()[1][2];
    if (top < wall_top - tolerance) out.report.raised.emplace_back(static_cast<std::int64_t>(i), wall_top - top);

    Polygon outline = poly;
    std::optional<Polygon> band;
    if (line_width && *line_width != 0.0) {
      if (const std::optional<NarrowStretches> narrow = narrow_centreline(poly, *line_width)) {
        const Polygon lines = narrow->lines.simplify(BAND_SIMPLIFY_WIDTHS * *line_width, false);
        band = lines.buffer(*line_width / 2.0).intersection(backing);
        outline = poly.union_with(*band);
        Polygon extra = outline.difference(poly);
        const double area = extra.area();
        // A sliver is not reported, yet the wall still follows the union.
        if (area > smallest) {
          added.push_back(std::move(extra));
          out.report.widened.push_back({static_cast<std::int64_t>(i), narrow->narrowest, area});
        }
      }
    }

    if (on_pedestal) {
      // Every pedestal is at least a layer high already: only the bands are needed.
      if (!band || band->is_empty()) continue;
      std::vector<Solid> pieces{roof};
      for (Solid& s : prisms(*band, wall_bottom, wall_top, smallest)) pieces.push_back(std::move(s));
      roofs[i] = Solid::batch_union(pieces);
      continue;
    }
    std::vector<Solid> clip_prisms = prisms(poly, base_z - 20.0 * step, top + 1.0, -1.0);
    std::vector<Solid> pieces{roof.intersection(Solid::batch_union(clip_prisms))};
    for (Solid& s : prisms(outline, wall_bottom, wall_top, smallest)) pieces.push_back(std::move(s));
    roofs[i] = Solid::batch_union(pieces);
  }
  if (!added.empty()) out.added = Polygon::unary_union(added);
  return out;
}

}  // namespace wexbay::roof_build
