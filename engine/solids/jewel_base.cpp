#include "engine/solids/jewel_base.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/solids/input_checks.hpp"

namespace wexbay {

namespace {
constexpr const char* MODULE = "solids.jewel_base";
}  // namespace

Solid solid_mesh(const Mesh& mesh) {
  try {
    return Solid::from_mesh(mesh);
  } catch (const SolidStatusError& e) {
    throw SolidStatusError(e.status(), std::string("Manifold conversion: ") + status_name(e.status()));
  }
}

Solid poly_solid(const Polygon& poly, double z0, double z1) {
  checks::finite(z0, MODULE, "The prism's bottom height");
  checks::finite(z1, MODULE, "The prism's top height");
  checks::finite(poly, MODULE, "The prism's polygon");
  const Polygon oriented = poly.orient(1.0);
  std::vector<Contour> contours{oriented.exterior()};
  for (Contour& hole : oriented.interiors()) contours.push_back(std::move(hole));
  const Region section(contours, FillRule::Positive);
  // z0 + (z1 - z0) need not round to z1: the levels are set directly, so that prisms stacked on
  // one another share their levels exactly.
  Mesh mesh = Solid::extrude(section, z1 - z0).to_mesh();
  if (mesh.faces.empty()) return Solid();
  for (Vec3& p : mesh.vertices) p[2] = p[2] == 0.0 ? z0 : z1;
  return Solid::from_mesh(mesh);
}

Region shadow(const Solid& solid) {
  const Mesh mesh = solid.to_mesh();
  const std::size_t m = mesh.faces.size();
  std::vector<char> up(m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    const Face& f = mesh.faces[i];
    const Vec3& a = mesh.vertices[f[0]];
    const Vec3& b = mesh.vertices[f[1]];
    const Vec3& c = mesh.vertices[f[2]];
    up[i] = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]) > 0;
  }
  // The upward triangles' boundaries, summed, cancel on every edge two of them share; what is
  // left is the edges between upward and other faces, with the same winding number everywhere.
  // Filling those loops by the positive rule is the union of the triangles, at a fraction of
  // the cost of handing every triangle to the clipper.
  auto key = [](std::int64_t a, std::int64_t b) { return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b); };
  std::unordered_set<std::uint64_t> up_edges;
  for (std::size_t i = 0; i < m; ++i)
    if (up[i])
      for (int k = 0; k < 3; ++k) up_edges.insert(key(mesh.faces[i][k], mesh.faces[i][(k + 1) % 3]));
  if (up_edges.empty()) return Region();
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> leaving;  // boundary edges by start
  for (std::size_t i = 0; i < m; ++i)
    if (up[i])
      for (int k = 0; k < 3; ++k) {
        const std::int64_t a = mesh.faces[i][k], b = mesh.faces[i][(k + 1) % 3];
        if (!up_edges.count(key(b, a))) leaving[a].push_back(b);
      }
  std::vector<Contour> loops;
  for (auto& [start, ends] : leaving) {
    while (!ends.empty()) {
      Contour loop;
      std::int64_t v = start;
      do {
        auto out = leaving.find(v);
        if (out == leaving.end() || out->second.empty()) break;  // not from a closed solid
        const std::int64_t w = out->second.back();
        out->second.pop_back();
        loop.push_back({mesh.vertices[v][0], mesh.vertices[v][1]});
        v = w;
      } while (v != start);
      if (loop.size() >= 3) loops.push_back(std::move(loop));
    }
  }
  if (loops.empty()) return Region();
  return Region(loops, FillRule::Positive);
}

}  // namespace wexbay
