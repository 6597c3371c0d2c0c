/*
 * Cuts the sample mesh with horizontal planes and turns the curves into polygons and solids.
 * planar_cut is the core: it links the segments into paths, fills the closed ones, nests them into
 * polygons with holes and returns the region with its transform. extract uses it just above the
 * base face for the footprint, and backed_base just below it for the plate. The nesting works in
 * coordinates centred on the cut, and the result is moved back before it is returned, so callers
 * see the sample's own XY frame.
 */
#include "tools/diagnostics/sample_section.hpp"

#include <algorithm>
#include <numeric>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"
#include "tools/diagnostics/canvas.hpp"

namespace wexbay::diagnostics {
namespace {

constexpr const char* MODULE = "diagnostics.sample_section";

// The area a closed loop encloses; a loop that crosses itself is repaired into its lobes.
Polygon filled_loop(const Contour& ring) {
  // Fewer than three points enclose no area; the empty polygon returned is dropped by the caller.
  if (ring.size() < 3) return Polygon();
  Polygon filled = Polygon::from_rings(ring);
  if (!filled.is_valid()) filled = Polygon::unary_union(polygon_parts(filled.make_valid()));
  return filled;
}

// The closed loops nested by containment: a loop inside an odd number of others is a hole of
// the smallest loop around it; every other loop is an exterior with its direct holes.
std::vector<Polygon> nested_polygons(const std::vector<Polygon>& loops) {
  const std::size_t n = loops.size();
  std::vector<double> area(n);
  for (std::size_t i = 0; i < n; ++i) area[i] = loops[i].area();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Largest first, so a loop's possible containers all come before it and their depth is known
  // when it is needed.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return area[a] > area[b]; });
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::vector<std::size_t> parent(n, none);
  std::vector<int> depth(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = order[k];
    // The container is the smallest larger loop that holds this one.
    for (std::size_t m = k; m-- > 0;) {
      const std::size_t j = order[m];
      // The scan runs backwards from the next larger loop, so the first hit is the tightest
      // container. Squares with sides 10, 6 and 2 inside one another get depths 0, 1 and 2: the
      // result is the 10 square with the 6 square cut out, and the 2 square as a separate island.
      if (loops[j].contains(loops[i])) {
        parent[i] = j;
        depth[i] = depth[j] + 1;
        break;
      }
    }
  }
  // An odd depth is at least 1, which is set only together with a parent, so the index used below
  // is never `none`.
  std::vector<std::vector<Polygon>> holes(n);
  for (std::size_t i = 0; i < n; ++i)
    if (depth[i] % 2 == 1) holes[parent[i]].push_back(loops[i]);
  std::vector<Polygon> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (depth[i] % 2 == 1) continue;
    // Only direct holes are subtracted. An island within a hole has an even depth and is output as
    // a polygon of its own.
    out.push_back(holes[i].empty() ? loops[i] : loops[i].difference(Polygon::unary_union(holes[i])));
  }
  return out;
}

}  // namespace

PlanarCut planar_cut(const Mesh& mesh, double z) {
  const PlaneSection cut = section_segments(mesh, {0.0, 0.0, z}, {0.0, 0.0, 1.0});
  if (cut.segments.empty()) {
    throw GeometryError(MODULE, "The plane meets no face of the sample: there is no cut to convert");
  }
  const std::vector<SectionPath> paths = section_paths(cut.segments);
  double sx = 0.0, sy = 0.0;
  std::size_t count = 0;
  for (const SectionPath& path : paths) {
    // Open paths count towards the mean too, although only closed ones become loops below.
    for (const Vec3& p : path.points) {
      sx += p[0];
      sy += p[1];
      ++count;
    }
  }
  const double mx = count ? sx / static_cast<double>(count) : 0.0;
  const double my = count ? sy / static_cast<double>(count) : 0.0;

  std::vector<Polygon> loops;
  for (const SectionPath& path : paths) {
    if (!path.closed) continue;
    Contour ring;
    ring.reserve(path.points.size());
    for (const Vec3& p : path.points) ring.push_back({p[0] - mx, p[1] - my});
    Polygon filled = filled_loop(ring);
    // Loops without area, such as ones that collapse onto a line, would add nothing to the region
    // and are left out of the nesting.
    if (!filled.is_empty() && filled.area() > 0.0) loops.push_back(std::move(filled));
  }
  const Polygon planar = Polygon::unary_union(nested_polygons(loops));

  PlanarCut out;
  out.transform = {{{1.0, 0.0, 0.0, mx}, {0.0, 1.0, 0.0, my}, {0.0, 0.0, 1.0, z}, {0.0, 0.0, 0.0, 1.0}}};
  const Matrix4& t = out.transform;
  // The linear part is the identity, so this only adds the mean back. With mx = 10, a point at x =
  // 12 is nested at x = 2 and returns to 12.
  out.region = planar.affine(t[0][0], t[0][1], t[1][0], t[1][1], t[0][3], t[1][3]);
  return out;
}

SampleSection extract(const DevSettings& settings) {
  SampleSection out;
  out.source = load_stl(settings.SRC.string(), true);
  PlanarCut cut = planar_cut(out.source, BASE + FOOTPRINT_CUT);
  out.footprint = std::move(cut.region);
  out.transform = cut.transform;
  return out;
}

Solid region_prism(const Polygon& region, double z0, double z1) {
  std::vector<Solid> prisms;
  for (const Polygon& part : polygon_parts(region)) {
    if (!part.is_empty()) prisms.push_back(poly_solid(part, z0, z1));
  }
  return Solid::batch_union(prisms);
}

Solid backed_base(const Mesh& sample) {
  // With the normal pointing down, the side kept is -z >= -(BASE - 0.02), that is z <= BASE -
  // 0.02. Both the normal and the offset carry the minus sign; changing just one would move or
  // flip the cut.
  const Solid below = solid_mesh(sample).trim_by_plane({0.0, 0.0, -1.0}, -(BASE - 0.02));
  const PlanarCut cut = planar_cut(sample, BASE - BACKING_CUT);
  // The prism starts 0.02 below the trimmed top, so the two solids share volume and do not just
  // meet face to face. Its outline is taken at BASE - 0.01, inside the layer that was trimmed
  // away.
  return below.union_with(region_prism(cut.region, BASE - 0.04, BASE));
}

void draw(const Polygon& poly, const std::vector<Stroke>& strokes, const std::filesystem::path& output,
          const std::vector<PrimitiveRecord>* /*primitives*/) {
  Canvas canvas(CANVAS_PIXELS, CANVAS_PIXELS, "white");
  auto mapped = [](const Contour& ring) {
    std::vector<Point2> px;
    px.reserve(ring.size());
    for (const Point2& p : ring) px.push_back(canvas_position(p));
    return px;
  };
  for (const Polygon& part : polygon_parts(poly)) {
    if (part.is_empty()) continue;
    canvas.fill(mapped(part.exterior()), "#dddddd");
    for (const Contour& hole : part.interiors()) canvas.fill(mapped(hole), "white");
  }
  // Strokes come after all fills, so no region or hole can cover them.
  for (const Stroke& stroke : strokes) canvas.line(mapped(stroke.points), "#e43e3e", 2.0);
  canvas.save(output);
}

}  // namespace wexbay::diagnostics
