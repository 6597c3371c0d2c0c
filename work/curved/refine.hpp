#pragma once
// Refinement of a surface estimate against the corners of its face region, and the fit error
// by which a poor fit is refused.
#include <cstdint>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "work/curved/surfaces.hpp"

namespace wexbay::curved {

// Face indices of a mesh; their order carries no meaning.
using Region = std::vector<std::int64_t>;

// The distinct vertices of the region's faces, in ascending vertex index. Throws IndexError for
// bad indices and GeometryError for an empty region or a corner that is not finite.
Points region_corners(const Mesh& mesh, const Region& faces);

// Up to three linear re-fits with the axis direction held, trimming corners inside the fit, then
// up to three robust polishes of all parameters, each kept only when it lowers the root mean
// square height over the kept corners. Same kind, side and seam as the estimate.
SurfacePtr refined(const Surface& surface, const Mesh& mesh, const Region& faces);

// One robust (soft L1, loss scale `scale`) non-linear fit of origin, axis and radius or half
// angle to the points, started from `surface`. Errors of the solve pass to the caller.
SurfacePtr _polished(const Surface& surface, const Points& points, double scale);

// The largest absolute height of the region's corners off the surface. Throws Problem with
// fit_error_text when it exceeds max(0.002 times the corners' greatest coordinate range, 0.001).
double fit_error(const Surface& surface, const Mesh& mesh, const Region& faces);

}  // namespace wexbay::curved
