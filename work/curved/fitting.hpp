#pragma once
// From a click on a smooth curved face to a fitted cylinder or cone: the picked triangle, its
// smooth region, the curvature test, the fit from the face normals, a surface named in the
// request, the side the face looks to and the fit error.
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "work/curved/refine.hpp"
#include "work/curved/surfaces.hpp"

namespace wexbay::curved {

// {"point": [x, y, z]}, optionally naming a surface: "kind" "cylinder" with "origin", "axis" and
// "radius", or "cone" with "apex", "axis" and "half_angle_degrees". Other keys are not read.
using SurfaceRequest = nlohmann::ordered_json;

// The face nearest to the point (a point off the mesh picks the nearest triangle).
std::int64_t picked_triangle(const Mesh& mesh, const Vec3& point);

// The faces reached from `start` across edges whose two faces' normals differ by strictly less
// than `crease_degrees`; always holds `start`. Ascending face order.
Region smooth_region(const Mesh& mesh, std::int64_t start, double crease_degrees = FLAT_DEGREES);

// Whether some face normal turns more than 1 degree from the area-weighted mean normal (also
// when the normals cancel out, as on a whole tube).
bool is_curved(const Mesh& mesh, const Region& faces);

// A cylinder or cone fitted to the region from its normals and refined against its corners.
// Throws Problem with FLAT_FACE_TEXT when the normals spread along one direction only.
SurfacePtr fit_surface(const Mesh& mesh, const Region& faces);

// The surface the request names, with the given side, or null when it names none.
SurfacePtr from_request(const SurfaceRequest& request, double side);

struct FoundSurface {
  SurfacePtr surface;  // seam 0, side settled
  Region faces;
  double error = 0.0;  // the fit error of `surface` over the region's corners
};

// The whole road from a click to a surface. `normal`, when given, decides the side. Throws
// Problem for a flat face or a poor fit, MissingKeyError for a request without its keys.
FoundSurface find_surface(const Mesh& mesh, const SurfaceRequest& surface_request,
                          std::optional<Vec3> normal = std::nullopt);

}  // namespace wexbay::curved
