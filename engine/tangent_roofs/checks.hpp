#pragma once
// Helpers shared by this folder's entry points: input checks (non-finite numbers and edge indices
// out of range are refused before they reach GEOS or a solver), plane vector arithmetic and the
// conversion of a built surface to a solid.
#include <cmath>
#include <functional>
#include <initializer_list>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/tangent_roofs/arc_models.hpp"

namespace wexbay::tangent_roofs {

inline Point2 sub(const Point2& a, const Point2& b) { return {a[0] - b[0], a[1] - b[1]}; }
inline double dot(const Point2& a, const Point2& b) { return a[0] * b[0] + a[1] * b[1]; }
inline double norm(const Point2& a) { return std::sqrt(dot(a, a)); }

// GeometryError naming `what` when a coordinate of `poly` is not finite.
void check_finite(const Polygon& poly, const char* module, const char* what);
// GeometryError when starts and ends differ in length, a number is not finite or a circle fit
// names an edge outside them.
void check_discovery_data(const DiscoveryData& data, const char* module);
// GeometryError naming `what` when any of `values` is not finite.
void check_finite(std::initializer_list<double> values, const char* module, const char* what);
void check_finite(const Point2& p, const char* module, const char* what);
// GeometryError when the model's centre, radius or height is not finite.
void check_arc_model(const ArcModel& model, const char* module);

// height_at(p) as a float; GeometryError when it is not finite.
double source_height(const std::function<double(const Point2&)>& height_at, const Point2& p, const char* module);

// The closed surface of these faces as a Solid: coincident vertices merged (faces that then
// repeat a vertex dropped), the winding made consistent and outward for one body, then the
// solid conversion (its error when refused).
Solid surface_solid(std::vector<Vec3> vertices, std::vector<Face> faces);

}  // namespace wexbay::tangent_roofs
