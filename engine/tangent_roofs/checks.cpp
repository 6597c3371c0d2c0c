/*
 * Each check throws GeometryError at the first bad number or index it meets and returns silently
 * otherwise, so a caller runs it before handing the data on. Points in every kind of input go
 * through one shared test of both coordinates, while plain numbers go straight to std::isfinite.
 * The last function works at the other end, on output: it builds a mesh from raw vertices and
 * faces, filters it, repairs the winding and converts it to a solid.
 */
#include "engine/tangent_roofs/checks.hpp"

#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay::tangent_roofs {

namespace {

bool finite(const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

}  // namespace

void check_finite(const Polygon& poly, const char* module, const char* what) {
  for (const Point2& p : poly.coords())
    if (!finite(p)) throw GeometryError(module, std::string("The ") + what + " has a coordinate that is not finite.");
}

void check_discovery_data(const DiscoveryData& data, const char* module) {
  // The sizes are compared first because the loop below indexes ends by positions taken from
  // starts, and a shorter ends would be read out of bounds.
  if (data.starts.size() != data.ends.size())
    throw GeometryError(module, "The discovery data has " + std::to_string(data.starts.size()) +
                                    " edge starts but " + std::to_string(data.ends.size()) + " edge ends.");
  for (std::size_t k = 0; k < data.starts.size(); ++k)
    if (!finite(data.starts[k]) || !finite(data.ends[k]))
      throw GeometryError(module, "The discovery data has an edge point that is not finite.");
  // A signed count keeps the comparison with k signed. With 4 edges, indices 0 to 3 pass while -1
  // and 4 are refused; with no edges, any index is refused.
  const auto edge_count = static_cast<long long>(data.starts.size());
  for (const BoundaryCircleFit& fit : data.circles) {
    if (!finite(fit.c) || !std::isfinite(fit.r) || !std::isfinite(fit.support))
      throw GeometryError(module, "The discovery data has a circle fit with a number that is not finite.");
    for (int k : fit.edges)
      if (k < 0 || k >= edge_count)
        throw GeometryError(module, "A circle fit names edge " + std::to_string(k) + " of " +
                                        std::to_string(edge_count) + " outline edges.");
  }
}

void check_finite(std::initializer_list<double> values, const char* module, const char* what) {
  for (double v : values)
    if (!std::isfinite(v)) throw GeometryError(module, std::string("The ") + what + " is not a finite number.");
}

void check_finite(const Point2& p, const char* module, const char* what) {
  if (!finite(p)) throw GeometryError(module, std::string("The ") + what + " has a coordinate that is not finite.");
}

void check_arc_model(const ArcModel& model, const char* module) {
  if (!finite(model.center) || !std::isfinite(model.radius) || !std::isfinite(model.height))
    throw GeometryError(module, "An arc model has a centre, radius or height that is not finite.");
}

double source_height(const std::function<double(const Point2&)>& height_at, const Point2& p, const char* module) {
  const double z = height_at(p);
  if (!std::isfinite(z)) throw GeometryError(module, "The feature height lookup gave a number that is not finite.");
  return z;
}

Solid surface_solid(std::vector<Vec3> vertices, std::vector<Face> faces) {
  // The filter has to look at mesh.faces, where the indices are those left after merging.
  Mesh mesh = make_mesh(std::move(vertices), std::move(faces), true);
  // Rows or rings closer than the merge precision collapse onto each other; the faces between
  // them then repeat a vertex and enclose nothing.
  std::erase_if(mesh.faces, [](const Face& f) { return f[0] == f[1] || f[1] == f[2] || f[2] == f[0]; });
  return solid_mesh(fix_normals(mesh));
}

}  // namespace wexbay::tangent_roofs
