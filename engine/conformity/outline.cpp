#include "engine/conformity/outline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nanoflann.hpp>
#include <numeric>

#include "engine/conformity/layers.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/input_checks.hpp"

namespace wexbay::conformity {
namespace {

constexpr const char* MODULE = "conformity";

struct EndCloud {
  const std::vector<Point2>& points;
  std::size_t kdtree_get_point_count() const { return points.size(); }
  double kdtree_get_pt(std::size_t i, std::size_t dim) const { return points[i][dim]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};

using EndTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, EndCloud>,
                                                    EndCloud, 2, std::uint32_t>;

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Moves every end onto the first end (in end order) of the group of ends within `radius` of each
// other, chained, so that the segments of one loop meet at identical points.
void join_ends(std::vector<Point2>& ends, double radius) {
  const EndCloud cloud{ends};
  const EndTree tree(2, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
  // The tree's radius test is strict; step past r^2 to include ends exactly r apart.
  const double r2 = std::nextafter(radius * radius, std::numeric_limits<double>::infinity());
  std::vector<std::size_t> parent(ends.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  bool joined = false;
  std::vector<std::pair<std::uint32_t, double>> found;
  nanoflann::SearchParams params;
  params.sorted = false;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    tree.radiusSearch(ends[i].data(), r2, found, params);
    for (const auto& hit : found) {
      if (hit.first <= i) continue;
      joined = true;
      const std::size_t a = find_root(parent, i);
      const std::size_t b = find_root(parent, hit.first);
      // The lower end number stays the root, so each group's root is its first end.
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  if (!joined) return;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const std::size_t root = find_root(parent, i);
    if (root != i) ends[i] = ends[root];
  }
}

BufferOptions mitre_joins() {
  BufferOptions options;
  options.join_style = JoinStyle::Mitre;
  options.mitre_limit = 5.0;
  return options;
}

}  // namespace

std::optional<Polygon> outline(const Mesh& m, double z, double hair) {
  checks::mesh(m, MODULE);
  checks::finite(z, MODULE, "The outline height");
  checks::finite(hair, MODULE, "The hairline width");
  const PlaneSection section = section_segments(m, {0.0, 0.0, z}, {0.0, 0.0, 1.0});
  if (section.segments.empty()) return std::nullopt;

  std::vector<Point2> ends;
  ends.reserve(2 * section.segments.size());
  for (const Segment3& s : section.segments) {
    ends.push_back({s[0][0], s[0][1]});
    ends.push_back({s[1][0], s[1][1]});
  }
  join_ends(ends, std::max(hair * 1e-6, 1e-12));

  std::vector<std::vector<Point2>> segments;
  for (std::size_t i = 0; i + 1 < ends.size(); i += 2) {
    if (ends[i] != ends[i + 1]) segments.push_back({ends[i], ends[i + 1]});
  }
  if (segments.empty()) return std::nullopt;

  // Noding the segments as one linework turns two walls that touch into one shared line.
  const Polygon lines = Polygon::multi_line_string(segments).unary_union();
  const std::vector<Polygon> faces = Polygon::polygonize({lines}).geoms();
  if (faces.empty()) return std::nullopt;

  std::vector<Vec3> probes;
  probes.reserve(faces.size());
  for (const Polygon& face : faces) {
    const Point2 p = face.point_on_surface();
    probes.push_back({p[0], p[1], z});
  }
  const std::vector<bool> inside = contains(m, probes);

  std::vector<Polygon> kept;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    // 2 * area / perimeter is the mean width of a strip: slivers narrower than the hair fill.
    const bool thin_face = 2.0 * faces[i].area() / std::max(faces[i].length(), 1e-300) < hair;
    if (inside[i] || thin_face) kept.push_back(faces[i]);
  }
  const Polygon region = Polygon::unary_union(kept);
  const BufferOptions options = mitre_joins();
  return region.buffer(hair / 2.0, options).buffer(-hair / 2.0, options);
}

std::optional<std::vector<Polygon>> thin(const std::vector<Polygon>& regions, double detail) {
  checks::finite(detail, MODULE, "The detail size");
  for (const Polygon& r : regions) checks::finite(r, MODULE, "A region to thin");
  std::vector<Polygon> boundaries;
  for (const Polygon& r : regions) {
    if (!r.is_empty()) boundaries.push_back(r.boundary());
  }
  if (boundaries.empty()) return regions;

  const Polygon lines = Polygon::unary_union(boundaries);
  std::vector<std::vector<Point2>> runs;
  for (const Polygon& run : lines.line_merge().geoms()) {
    if (!run.is_empty()) runs.push_back(run.coords());
  }
  std::vector<Polygon> simplified;
  for (const Polygon& run : Polygon::multi_line_string(runs).simplify(detail, true).geoms()) {
    if (run.length() > 0.0) simplified.push_back(run);
  }
  std::vector<Polygon> faces;
  if (!simplified.empty()) faces = Polygon::polygonize({Polygon::unary_union(simplified)}).geoms();
  std::optional<StrTree> tree;
  if (!faces.empty()) tree.emplace(faces);

  std::vector<Polygon> out;
  out.reserve(regions.size());
  for (const Polygon& region : regions) {
    if (region.is_empty()) {
      out.push_back(region);
      continue;
    }
    std::vector<Polygon> keep;
    if (tree) {
      for (const std::size_t i : tree->query(region, TreePredicate::Intersects)) {
        const Polygon& face = tree->geometry(i);
        if (face.intersection(region).area() > face.area() / 2.0) keep.push_back(face);
      }
    }
    Polygon rebuilt;
    if (!keep.empty()) {
      rebuilt = Polygon::unary_union(keep);
    } else if (region.geom_type() == "MultiPolygon") {
      rebuilt = Polygon::multi_polygon({});
    }
    if (!rebuilt.is_valid() || std::abs(rebuilt.area() - region.area()) > detail * region.length()) {
      return std::nullopt;
    }
    out.push_back(std::move(rebuilt));
  }
  return out;
}

}  // namespace wexbay::conformity
