/*
 * Decides which flat features frame the others. The outlines are merged into one closed envelope,
 * whose outer edge serves as the yardstick. A feature is a border when enough of its outline runs
 * along that edge and it encloses at least half of the other features' area, or of its own filled
 * outline when no other area exists. border_report makes the envelope itself, while
 * border_report_on takes a ready one and can hand back the rim strips it measured.
 */
#include "engine/feature_selection/borders.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/feature_selection/geometry_helpers.hpp"
#include "engine/feature_selection/rim_band.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::feature_selection {

using detail::require_finite;
using detail::require_tolerance;

bool border_outside_setting(const char* value) {
  return value == nullptr || std::strcmp(value, "0") != 0;
}

// Set during dynamic initialisation, so a static initialiser in another source file may still read
// false here.
const bool BORDER_OUTSIDE = border_outside_setting(std::getenv("TOLVANE_BORDER_OUTSIDE"));

nlohmann::ordered_json BorderRow::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["component"] = component;
  j["shared_edge_length"] = shared_edge_length;
  j["enclosed_fraction"] = enclosed_fraction;
  j["border"] = border;
  if (outside_inner_face) j["outside_inner_face"] = *outside_inner_face;
  return j;
}

std::vector<Polygon> parts(const Polygon& geometry) {
  if (geometry.is_empty()) return {};
  return polygon_parts(geometry);
}

namespace {

// The union of the parts of `geometry`, each with its holes filled.
Polygon holes_filled(const Polygon& geometry) {
  // A part lying in another part's hole vanishes into that part's filled shell in the union.
  std::vector<Polygon> shells;
  for (const Polygon& part : parts(geometry))
    if (!part.is_empty()) shells.push_back(Polygon::from_rings(part.exterior()));
  return detail::union_or_empty(shells);
}

bool boxes_meet(const Bounds& a, const Bounds& b) {
  // Touching boxes count as meeting, so a pair is skipped only when its shapes cannot overlap.
  return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

}  // namespace

Envelope envelope_edge(const std::vector<Polygon>& polygons, double tolerance) {
  require_tolerance(tolerance);
  require_finite(polygons, "feature outlines");
  if (polygons.empty()) return {Polygon::empty_collection(), Polygon()};
  const double gap = 4.0 * tolerance;
  BufferOptions mitre;
  mitre.join_style = JoinStyle::Mitre;
  // Both sides of a slit grow by `gap`: at tolerance 0.01 each moves 0.04, which closes a slit
  // 0.05 wide. Shrinking by the same amount then brings the outer outline back to its place.
  const Polygon closed = Polygon::unary_union(polygons).buffer(gap, mitre).buffer(-gap, mitre);
  Envelope out;
  out.filled = holes_filled(closed);
  std::vector<Polygon> rings;
  for (const Polygon& part : parts(out.filled))
    if (!part.is_empty()) rings.push_back(detail::exterior_ring(part));
  out.edge = rings.empty() ? Polygon::empty_collection() : Polygon::unary_union(rings);
  return out;
}

std::vector<BorderRow> border_report(const std::vector<Polygon>& polygons, const Polygon& /*backing*/,
                                     double tolerance) {
  return detail::border_report_on(polygons, envelope_edge(polygons, tolerance), tolerance);
}

std::vector<BorderRow> detail::border_report_on(const std::vector<Polygon>& polygons, const Envelope& envelope,
                                                double tolerance, std::map<int, Polygon>* strips) {
  std::vector<BorderRow> rows;
  if (polygons.empty()) return rows;
  const Polygon near = envelope.edge.buffer(tolerance);
  const PreparedPolygon near_test(near);
  // At tolerance 0.25 the limit is 5.0. A tab 4.5 wide, flush with the edge, shares its top plus
  // 0.25 of each side, 5.0 in all, and just passes.
  const double least_shared = 20.0 * tolerance;

  std::vector<double> areas;
  areas.reserve(polygons.size());
  double total = 0.0;
  for (const Polygon& p : polygons) {
    areas.push_back(p.area());
    total += areas.back();
  }
  std::vector<Bounds> boxes;
  boxes.reserve(polygons.size());
  for (const Polygon& p : polygons) boxes.push_back(p.bounds());

  rows.reserve(polygons.size());
  for (std::size_t index = 0; index < polygons.size(); ++index) {
    const Polygon& poly = polygons[index];
    const Polygon outline = poly.boundary();
    // A feature clear of the edge shares nothing; the test spares the intersection.
    const double shared = near_test.intersects(outline) ? outline.intersection(near).length() : 0.0;
    const double rest = total - areas[index];
    double fraction = 0.0;
    if (rest > 0.0) {
      double enclosed = 0.0;
      // Below the limit the feature cannot be a border, so the hull work is skipped and the
      // reported fraction stays 0, even if the feature does surround others.
      if (shared >= least_shared) {
        const Polygon hull = poly.convex_hull();
        const Bounds hull_box = hull.bounds();
        for (std::size_t other = 0; other < polygons.size(); ++other) {
          if (other == index || !boxes_meet(hull_box, boxes[other])) continue;
          enclosed += hull.intersection(polygons[other]).area();
        }
      }
      fraction = enclosed / rest;
    } else {
      // A lone feature: how much of its filled outline is hole, or lies inside its rim.
      const double filled = holes_filled(poly).area();
      // A 100 by 100 frame with walls 5 thick has a hole of 8100 in a filled 10000, which gives
      // 0.81.
      fraction = filled > 0.0 ? (filled - areas[index]) / filled : 0.0;
      if (fraction < 0.5 && filled > 0.0 && shared >= least_shared) {
        Polygon rim = rim_strips_on(poly, envelope, tolerance);
        // Taking the larger value means the rim measure can raise the fraction but not lower it.
        // The rim's area must be read before the strip is moved out below.
        fraction = std::max(fraction, (filled - rim.area()) / filled);
        if (strips) (*strips)[static_cast<int>(index)] = std::move(rim);
      }
    }
    BorderRow row;
    row.component = static_cast<int>(index);
    row.shared_edge_length = shared;
    row.enclosed_fraction = fraction;
    row.border = shared >= least_shared && fraction >= 0.5;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace wexbay::feature_selection
