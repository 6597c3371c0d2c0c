/*
 * Gives each face of a new mesh a record taken from the old mesh, in passes that each handle what
 * the one before left over. Faces that coincide with an old face copy its record whole; the others
 * are listed in `rest`, and those close to the old surface sample it at their nearest point. What
 * remains is treated as roof and looks along the up direction for an old face to sample. Sampling
 * goes through one Sampler, which reduces an old record to a single state. An optional last step
 * evens out colours, using the `source`, `rest` and `on` lists the passes filled.
 */
#include "work/paint/transfer.hpp"

#include <cmath>
#include <limits>
#include <nanoflann.hpp>
#include <numbers>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_graph.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_query.hpp"
#include "work/paint/one_colour.hpp"
#include "work/paint/paint_string.hpp"
#include "work/paint/sub_triangles.hpp"

namespace wexbay::paint {
namespace {

const char* const MODULE = "paint";

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double cos_degrees(double degrees) { return std::cos(degrees * (std::numbers::pi / 180.0)); }

bool finite(const Vec3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Indices are checked first because corners_of and the later passes index vertices without a
// check. Finite coordinates matter because comparisons with NaN are false and would quietly steer
// faces into the wrong pass.
void check_mesh(const Mesh& mesh, const char* which) {
  check_faces(mesh.faces, mesh.vertices.size());
  for (const Vec3& v : mesh.vertices)
    if (!finite(v)) throw GeometryError(MODULE, std::string(which) + " has a vertex that is not a finite point.");
}

std::array<Vec3, 3> corners_of(const Mesh& mesh, std::int64_t f) {
  const Face& face = mesh.faces[f];
  return {mesh.vertices[face[0]], mesh.vertices[face[1]], mesh.vertices[face[2]]};
}

// The view nanoflann reads points through. It holds only a pointer, so the vector must outlive the
// tree and keep its size.
struct PointCloud {
  const std::vector<Vec3>* points;
  std::size_t kdtree_get_point_count() const { return points->size(); }
  double kdtree_get_pt(std::size_t i, std::size_t dim) const { return (*points)[i][dim]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    // False tells nanoflann to work out the bounding box itself.
    return false;
  }
};
using PointTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointCloud>, PointCloud,
                                                      3, std::size_t>;

// `state` stays 0 when the face has no paint key, its paint is unreadable or the point lies in an
// unpainted leaf. The roof step compares these states.
struct Sample {
  Attributes record;
  int state = 0;
};

// Samples the old paint at points of old faces; each face's paint is decoded once.
class Sampler {
public:
  // Mesh and list are held by reference and must outlive the sampler. The cache has one slot for
  // each old face.
  Sampler(const Mesh& old, const AttributeList& attrs) : old_(old), attrs_(attrs), decoded_(old.faces.size()) {}

  // `f` must be a valid index into both the old faces and the records; transfer checks the list
  // length beforehand. The new face gets one state for its whole area: old paint "401" sampled
  // inside its state 1 leaf comes back as "4", under the same key.
  Sample operator()(std::int64_t f, const Vec3& point) {
    const Attributes& a = attrs_[f];
    Sample out;
    if (const std::optional<std::string> key = paint_key(a)) {
      const std::vector<PaintLeaf>* leaves = leaves_of(f, *find_value(a, *key));
      // Unreadable paint counts as none.
      if (leaves != nullptr) out.state = state_in(*leaves, barycentric_unchecked(corners_of(old_, f), point));
      if (out.state != 0) entries(out.record).emplace_back(*key, encode(out.state));
    }
    // `pid` is copied only along with `p1`, and other entries are dropped: p1 0, p2 1, p3 2, pid 5
    // becomes p1 0, pid 5.
    if (const std::string* p1 = find_value(a, "p1")) {
      entries(out.record).emplace_back("p1", *p1);
      if (const std::string* pid = find_value(a, "pid")) entries(out.record).emplace_back("pid", *pid);
    }
    return out;
  }

private:
  struct Decoded {
    bool tried = false;
    bool ok = false;
    std::vector<PaintLeaf> leaves;
  };

  // The returned pointer stays valid because decoded_ is never resized. `text` is read only on the
  // first call for a face.
  const std::vector<PaintLeaf>* leaves_of(std::int64_t f, const std::string& text) {
    Decoded& d = decoded_[f];
    if (!d.tried) {
      // Set before decoding, so that unreadable text is not parsed again for the next sample.
      d.tried = true;
      try {
        d.leaves = decode(text);
        d.ok = true;
      } catch (const PaintFormatError&) {
        d.ok = false;
      }
    }
    return d.ok ? &d.leaves : nullptr;
  }

  const Mesh& old_;
  const AttributeList& attrs_;
  std::vector<Decoded> decoded_;
};

// Rotations r = 0, 1, 2 of new face corners against the old face's; the first within tolerance
// on every axis, or -1.
int matching_rotation(const std::array<Vec3, 3>& o, const std::array<Vec3, 3>& n, double tolerance) {
  // Only cyclic shifts are tried, so a face with opposite winding does not match. For old corners
  // A, B, C and new corners B, C, A the answer is 2, since A sits at new position 2.
  for (int r = 0; r < 3; ++r) {
    bool all = true;
    for (int c = 0; c < 3 && all; ++c)
      for (int axis = 0; axis < 3 && all; ++axis) all = std::abs(o[c][axis] - n[(c + r) % 3][axis]) <= tolerance;
    if (all) return r;
  }
  return -1;
}

}  // namespace

PaintTransfer transfer(const Mesh& old, const std::optional<AttributeList>& old_attrs, const Mesh& new_mesh,
                       const UpDirection& normal, double tolerance, std::optional<double> floor_tolerance,
                       const HeightFunction& height) {
  if (!std::isfinite(tolerance) || !(tolerance > 0.0)) {
    throw GeometryError(MODULE, "The paint transfer tolerance must be a positive finite number.");
  }
  // A finite value at or below `tolerance`, even a negative one, is accepted and leaves the floor
  // rule off.
  if (floor_tolerance && !std::isfinite(*floor_tolerance)) {
    throw GeometryError(MODULE, "The paint transfer floor tolerance must be a finite number.");
  }
  check_mesh(old, "The mesh before conversion");
  check_mesh(new_mesh, "The converted mesh");

  PaintTransfer result;
  bool painted = false;
  if (old_attrs)
    for (const Attributes& record : *old_attrs) painted = painted || !record.empty();
  // A list of nothing but empty records counts as unpainted. This return comes before the length
  // check, so such a list may be short.
  if (!painted) {
    result.faces = new_mesh.faces;
    return result;
  }
  const AttributeList& old_list = *old_attrs;
  // Later passes index the records by old face number, so a short list must stop here; surplus
  // records do no harm.
  if (old_list.size() < old.faces.size()) {
    throw IndexError(MODULE, "The mesh before conversion has " + std::to_string(old.faces.size()) +
                                 " faces but only " + std::to_string(old_list.size()) + " attribute records.");
  }

  const std::size_t n = new_mesh.faces.size();
  result.faces = new_mesh.faces;
  result.attrs = AttributeList(n);
  AttributeList& attrs = *result.attrs;
  // The old face each new face was kept from, or -1. `rest` is built from the -1 entries.
  std::vector<std::int64_t> source(n, -1);

  // Kept faces: the nearest old centre, then the three rotations of the corners.
  const std::vector<Vec3> old_centres = face_centroids(old);
  const std::vector<Vec3> new_centres = face_centroids(new_mesh);
  std::int64_t kept = 0;
  if (!old_centres.empty()) {
    PointCloud cloud{&old_centres};
    const PointTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    // nanoflann's L2 distances are squared, so the bound is too: a tolerance of 0.001 gives
    // 0.000001.
    const double bound = tolerance * tolerance;
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t i = 0;
      double d2 = 0.0;
      // Only the single nearest centre is tried. Nothing marks an old face as taken, so several
      // new faces may copy the same record.
      if (tree.knnSearch(new_centres[k].data(), 1, &i, &d2) == 0 || !(d2 <= bound)) continue;
      const int r = matching_rotation(corners_of(old, static_cast<std::int64_t>(i)),
                                      corners_of(new_mesh, static_cast<std::int64_t>(k)), tolerance);
      if (r < 0) continue;
      // Paint strings and p1 to p3 depend on corner order, so the face is turned to fit the copied
      // record. With r = 2, (5, 6, 4) becomes (4, 5, 6). Reading from new_mesh avoids using
      // corners already overwritten.
      for (int c = 0; c < 3; ++c) result.faces[k][c] = new_mesh.faces[k][(c + r) % 3];
      attrs[k] = old_list[i];
      source[k] = static_cast<std::int64_t>(i);
      ++kept;
    }
  }

  std::vector<std::int64_t> rest;
  for (std::size_t k = 0; k < n; ++k)
    if (source[k] < 0) rest.push_back(static_cast<std::int64_t>(k));
  PaintTransferReport& report = result.report;
  report.painted = true;
  report.kept_faces = kept;
  report.new_faces = static_cast<std::int64_t>(rest.size());
  // Zeros are set before the early return so that these keys still appear in the report when every
  // face was kept.
  report.on_surface = 0;
  report.roof_faces = 0;
  report.mixed_roofs = 0;
  if (rest.empty()) return result;

  // Closest points on the old surface.
  std::vector<Vec3> centres(rest.size());
  // From here `j` is a position in `rest`, not a face number; `closest`, `tri` and `on` use the
  // same numbering.
  for (std::size_t j = 0; j < rest.size(); ++j) centres[j] = new_centres[rest[j]];
  const MeshQuery old_query(old);
  const std::vector<ClosestPoint> nearest = old_query.closest_points(centres);
  std::vector<Vec3> closest(rest.size());
  std::vector<std::int64_t> tri(rest.size());
  std::vector<bool> on(rest.size());
  for (std::size_t j = 0; j < rest.size(); ++j) {
    closest[j] = nearest[j].point;
    tri[j] = nearest[j].face;
    on[j] = nearest[j].distance <= tolerance;
  }

  const std::vector<Vec3> old_normals = face_normals(old);
  std::optional<std::vector<Vec3>> old_up;  // the up direction at the old centres, asked once
  // Both the floor rule and the roof step may need these directions, so the first caller fills
  // them and the second reuses them.
  auto up_at_old = [&]() -> const std::vector<Vec3>& {
    if (!old_up) old_up = normal.at(old_centres);
    return *old_up;
  };

  // Floor rule: a nearly level face within the floor tolerance samples the nearly level old faces.
  if (floor_tolerance && *floor_tolerance > tolerance) {
    const std::vector<Vec3> u = normal.at(centres);
    const std::vector<Vec3> new_normals = face_normals(new_mesh);
    const double level_cos = cos_degrees(FLOOR_DEGREES);
    std::vector<std::size_t> level;
    for (std::size_t j = 0; j < rest.size(); ++j)
      if (dot(new_normals[rest[j]], u[j]) > level_cos) {
        level.push_back(j);
        // Any old surface within reach is enough here, even a wall. Its sample point stands unless
        // the ground search below finds a level face in range.
        if (nearest[j].distance <= *floor_tolerance) on[j] = true;
      }
    const std::vector<Vec3>& v = up_at_old();
    // All old vertices are kept so that the copied faces' indices stay valid. Face numbers do
    // change, and `lying` maps them back to the old mesh.
    Mesh ground{old.vertices, {}};
    std::vector<std::int64_t> lying;
    for (std::size_t f = 0; f < old.faces.size(); ++f)
      if (dot(old_normals[f], v[f]) > level_cos) {
        lying.push_back(static_cast<std::int64_t>(f));
        ground.faces.push_back(old.faces[f]);
      }
    if (!lying.empty() && !level.empty()) {
      std::vector<Vec3> level_centres;
      for (std::size_t j : level) level_centres.push_back(centres[j]);
      const std::vector<ClosestPoint> below = MeshQuery(ground).closest_points(level_centres);
      for (std::size_t i = 0; i < level.size(); ++i)
        if (below[i].distance <= *floor_tolerance) {
          // Replaces the earlier closest point even when that one was nearer: with a wall 0.027
          // away, ground 0.05 below and a floor tolerance of 0.1, the ground is sampled.
          closest[level[i]] = below[i].point;
          tri[level[i]] = lying[below[i].face];
          on[level[i]] = true;
        }
    }
  }

  Sampler sample(old, old_list);
  std::int64_t on_count = 0;
  std::vector<std::int64_t> inside;
  for (std::size_t j = 0; j < rest.size(); ++j) {
    if (on[j]) {
      ++on_count;
      attrs[rest[j]] = sample(tri[j], closest[j]).record;
    } else {
      inside.push_back(rest[j]);
    }
  }
  report.on_surface = on_count;

  if (!inside.empty()) {
    std::vector<Vec3> origins(inside.size());
    for (std::size_t j = 0; j < inside.size(); ++j) origins[j] = new_centres[inside[j]];
    const double hit_cos = cos_degrees(normal.is_function() ? HIT_DEGREES : TOP_DEGREES);
    const std::vector<Vec3> u = normal.at(origins);
    // A fixed direction is the same everywhere, so u[0] is repeated for each old face; it exists
    // because `inside` is not empty.
    const std::vector<Vec3> v = normal.is_function() ? up_at_old() : std::vector<Vec3>(old.faces.size(), u[0]);
    // For unit vectors a dot product above the cosine means an angle below the limit: 1 degree
    // gives about 0.99985.
    const double top_cos = cos_degrees(TOP_DEGREES);
    std::vector<std::int64_t> up;
    for (std::size_t f = 0; f < old.faces.size(); ++f)
      if (dot(old_normals[f], v[f]) > top_cos) up.push_back(static_cast<std::int64_t>(f));

    // The nearest crossing more than `tolerance` above each roof face; the first listed wins a tie.
    struct Best {
      double h = 0.0;
      std::int64_t face = -1;
      Vec3 point{};
    };
    std::vector<Best> best(inside.size());
    const RayCrossings crossings = old_query.all_hits(origins, u);
    // Crossings of all rays arrive in one list, so each is credited to its own ray. `h` is the
    // signed height along up; crossings at or below the face fail the test.
    for (std::size_t i = 0; i < crossings.rays.size(); ++i) {
      const std::int64_t ray = crossings.rays[i];
      const double h = dot(minus(crossings.points[i], origins[ray]), u[ray]);
      if (h > tolerance && (best[ray].face < 0 || h < best[ray].h)) best[ray] = {h, crossings.faces[i], crossings.points[i]};
    }

    std::vector<int> roof_state(inside.size(), 0);
    for (std::size_t j = 0; j < inside.size(); ++j) {
      std::int64_t c = -1;
      Vec3 q{};
      // When the nearest crossing is too steep, crossings further up are not tried; the choice
      // passes to the upward faces as a whole.
      if (best[j].face >= 0 && dot(old_normals[best[j].face], u[j]) > hit_cos) {
        c = best[j].face;
        q = best[j].point;
      } else if (!up.empty()) {
        // The upward old face whose centre lies nearest the vertical line, preferring those above.
        bool any_above = false;
        for (std::int64_t f : up) any_above = any_above || dot(minus(old_centres[f], origins[j]), u[j]) > tolerance;
        double nearest_line = std::numeric_limits<double>::infinity();
        for (std::int64_t f : up) {
          const Vec3 d = minus(old_centres[f], origins[j]);
          const double along = dot(d, u[j]);
          if (any_above && !(along > tolerance)) continue;
          // Removing the part along up leaves the sideways offset: d = (3, 4, 10) with up (0, 0,
          // 1) gives (3, 4, 0), a distance of 5.
          const Vec3 off{d[0] - along * u[j][0], d[1] - along * u[j][1], d[2] - along * u[j][2]};
          const double distance = std::sqrt(dot(off, off));
          if (c < 0 || distance < nearest_line) {
            c = f;
            nearest_line = distance;
          }
        }
        // `c` is set by now: either the face that made any_above true passed the filter, or
        // nothing was filtered. The centre is sampled because this search yields no crossing
        // point.
        q = old_centres[c];
      }
      // With no usable crossing and no upward face, the record stays empty and the state 0, yet
      // the face still counts in roof_faces.
      if (c < 0) continue;
      Sample s = sample(c, q);
      attrs[inside[j]] = std::move(s.record);
      roof_state[j] = s.state;
    }
    report.roof_faces = static_cast<std::int64_t>(inside.size());

    // Mixed roofs: components of roof faces over shared edges whose states differ.
    std::vector<std::int64_t> position(n, -1);
    for (std::size_t j = 0; j < inside.size(); ++j) position[inside[j]] = static_cast<std::int64_t>(j);
    std::vector<std::array<std::int64_t, 2>> links;
    // Links need a roof face on both sides, so kept and surface faces never join two roofs.
    for (const auto& pair : face_adjacency(new_mesh.faces).pairs)
      if (position[pair[0]] >= 0 && position[pair[1]] >= 0) links.push_back({position[pair[0]], position[pair[1]]});
    const std::vector<std::int64_t> component = component_labels(inside.size(), links);
    std::vector<int> first_state(inside.size(), -1);
    std::vector<char> mixed(inside.size(), 0);
    for (std::size_t j = 0; j < inside.size(); ++j) {
      const std::int64_t root = component[j];
      // -1 marks a component not yet seen. Faces of states 1 and 0 in one component make it mixed,
      // so bare next to painted counts too.
      if (first_state[root] < 0) first_state[root] = roof_state[j];
      else if (first_state[root] != roof_state[j]) mixed[root] = 1;
    }
    std::int64_t mixed_count = 0;
    for (char m : mixed) mixed_count += m;
    report.mixed_roofs = mixed_count;
  }

  // Runs last because it works on the sampled records; mixed_roofs therefore describes the roofs
  // before they are evened out.
  if (height) {
    one_colour_each(old, new_mesh, result.faces, attrs, source, rest, on, normal, height,
                    floor_tolerance.value_or(10.0 * tolerance), report);
  }
  return result;
}

}  // namespace wexbay::paint
