#pragma once
// 45-degree ridge solids of straight and circular strokes, and the same roofs as heights.
// Eaves stand on z = BASE, the ridge at BASE + width/2, with a vertical foot to BASE - 0.05.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/geometry/solid.hpp"
#include "engine/solids/records.hpp"

namespace wexbay {

// Convex ridge over the centre line a..b. A hipped end falls at 45 degrees to a foot width/2
// beyond the end; an end that is not hipped is a vertical gable through the ridge end.
// The empty solid when a and b are closer than 1e-7. SolidStatusError "Manifold conversion:
// NonFiniteVertex" when a, b or width is not finite, "Manifold conversion: InvalidConstruction"
// for a negative width.
Solid line_solid(const Point2& a, const Point2& b, double width, bool hip_start = true,
                 bool hip_end = true);

// The most triangles a ring solid may have: ten per angular step, so rings up to a radius of
// about 22 m.
inline constexpr std::int64_t MAX_RING_TRIANGLES = 10'000'000;
// UserError when a ring of radius r would need more than MAX_RING_TRIANGLES: checked before a
// ring is sampled or built.
void check_ring_size(double r);

// Closed ring around c with its ridge on the circle of radius r. When the inner eave would
// reach the centre (r <= width/2) the ring closes into a solid of revolution over the centre.
// SolidStatusError "Manifold conversion: NonFiniteVertex" when c, r or width is not finite,
// "Manifold conversion: InvalidConstruction" for r < 0 or width <= 0, and the conversion's own
// error if the mesh is refused; UserError for a ring beyond MAX_RING_TRIANGLES.
Solid ring_solid(const Point2& c, double r, double width);

// Height above BASE of the record's roof at each point (hipped ends for lines, whatever the end
// records say); 0 outside the footprint, never negative. GeometryError for a record with a
// number that is not finite. The points are not judged: they are many, and only read. A line record whose start equals its
// end gives the roof of a single point (a square pyramid).
std::vector<double> roof_height(const PrimitiveRecord& q, std::span<const Point2> xy);
// The same written into `out` (out.size() == xy.size()), for callers in hot loops.
void roof_height(const PrimitiveRecord& q, std::span<const Point2> xy, std::span<double> out);
double roof_height(const PrimitiveRecord& q, const Point2& p);

}  // namespace wexbay
