#pragma once
// Analytic solids of arc strokes for the tangent rules' rebuild: the source caps where the
// outline closes a stroke with a short edge across its band, and the stroke's solid, a closed
// ring or an open arc hipped down at 45 degrees at its two caps. Plane lengths and heights are
// in width units of the roof kernel's frame; heights are absolute z values above BASE.
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/tangent_roofs/arc_models.hpp"

namespace wexbay {

// One supported source cap of an arc stroke.
struct SourceCap {
  Point2 point{};   // where the cap edge's line crosses the centre-line circle
  Point2 inward{};  // unit normal of the cap edge, from the cap into the stroke

  nlohmann::ordered_json to_json() const;
};

// The outline edges that cut straight across the model's band, in edge order, each at least
// 0.2 h from the caps accepted before it. GeometryError for a number that is not finite or an
// edge index outside the edge lists.
std::vector<SourceCap> model_caps(const Polygon& poly, const ArcModel& model, const DiscoveryData& data);

// The stroke's solid: without caps the closed ring of ring_solid, with two caps the arc between
// them on the side the outline supports, each end cut down under the 45-degree plane rising
// from its cap line. Sets model._ridge (the centre line, counter-clockwise) unless it raises
// GeometryError "An open arc needs two supported source endcaps" (other cap counts) or "No
// supported continuous arc between the source caps" (neither side covered on 97% of its
// probes). A mesh the solid layer refuses raises its error, with _ridge already set.
// GeometryError also for a number that is not finite, an open arc whose radius is not larger
// than its half width, and a stroke too long to sample (beyond a million segments).
Solid finite_arc_solid(const Polygon& poly, ArcModel& model, const std::vector<SourceCap>& caps);

// The open arc's surface before processing: the five-level cross-section (inner foot, ridge,
// outer foot at BASE, BASE + h, BASE, then the outer and inner feet lowered by 0.05) swept
// along `angles`, both ends closed by fans: 5 x count vertices, 10 x count - 4 triangles.
Mesh open_arc_mesh(const Point2& c, double r, double h, const std::vector<double>& angles);

// The convex block whose bottom at BASE spans +-n_extent along n and +-t_extent along t about
// `center`, each side leaning outward at 45 degrees up to BASE + height.
Solid local_frustum(const Point2& center, const Point2& n, const Point2& t, double n_extent, double t_extent,
                    double height);

}  // namespace wexbay
