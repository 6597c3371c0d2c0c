#pragma once
// Helpers shared by the footprint modules; not part of the subsystem's interface.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::footprint::detail {

inline constexpr const char* MODULE = "footprint";

// Mitred joins with shapely's default mitre limit, as every offset of this subsystem uses.
BufferOptions mitre_joins();

// Throws IndexError for face indices out of range and GeometryError for a coordinate that is
// not finite, before any of it reaches GEOS or CGAL.
void check_mesh(const Mesh& mesh);

// Refuses a non-finite argument with a sentence naming it.
void check_finite(double value, const char* name);

// Bounds {min, max} of the vertices some face uses (all vertices when there is no face).
std::array<Vec3, 2> used_bounds(const Mesh& mesh);

// Mean of the three corner heights, summed in corner order as the reference does.
double centroid_z(const Mesh& mesh, const Face& face);

// The XY projections of the given faces, one triangle polygon each, and their union in one pass.
Polygon projected_union(const Mesh& mesh, const std::vector<std::int64_t>& faces);
// The same region for faces that tile it edge to edge (a patch of a mesh, as a probe needs it):
// joined along their unshared edges when they do, else as projected_union. Its points may come
// in another order than projected_union gives them.
Polygon projected_patch_union(const Mesh& mesh, const std::vector<std::int64_t>& faces);

// True when no ring of the polygon touches another ring (GEOS's simplicity of the boundary of
// a valid polygon: its rings are simple, so only contacts between rings remain to find).
bool boundary_is_simple(const Polygon& part);

// Integers of the user's sentences, independent of the locale: 12345 as "12,345".
std::string with_thousands(std::int64_t n);

}  // namespace wexbay::footprint::detail
