// Property: whenever a repair hands back a mesh that is closed once rounded to float32 (the test
// callers use to accept it), that mesh really is closed after a binary STL round trip.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/random.hpp"
#include "engine/conformity/collapses.hpp"
#include "engine/conformity/conform.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/conformity/fins.hpp"
#include "engine/conformity/folds.hpp"
#include "engine/conformity/pinches.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::conformity {
namespace {

// Corners on a coarse grid, so that parts often touch along faces, edges and corners.
double grid(Random& rng, int cells) { return static_cast<double>(rng.integer(0, cells)) / 4.0; }

Solid random_box(Random& rng) {
  const double x = grid(rng, 12), y = grid(rng, 12), z = grid(rng, 4);
  const double dx = 0.25 + grid(rng, 8), dy = 0.25 + grid(rng, 8), dz = 0.25 + grid(rng, 8);
  std::vector<Vec3> corners;
  for (int i = 0; i < 8; ++i)
    corners.push_back({x + (i & 1) * dx, y + ((i >> 1) & 1) * dy, z + ((i >> 2) & 1) * dz});
  return Solid::hull(corners);
}

// A ridge prism: a rectangle footprint with a ridge along its middle, gabled ends.
Solid random_ridge(Random& rng) {
  const double x = grid(rng, 12), y = grid(rng, 12), z = grid(rng, 4);
  const double length = 0.5 + grid(rng, 8), half = 0.25 + grid(rng, 2), height = 0.25 + grid(rng, 4);
  const bool along_x = rng.integer(0, 1) == 1;
  std::vector<Vec3> points;
  for (double s : {0.0, length}) {
    for (double t : {-half, half}) points.push_back(along_x ? Vec3{x + s, y + t, z} : Vec3{x + t, y + s, z});
    points.push_back(along_x ? Vec3{x + s, y, z + height} : Vec3{x, y + s, z + height});
  }
  return Solid::hull(points);
}

Mesh random_solid_mesh(Random& rng) {
  std::vector<Solid> parts;
  const auto count = rng.integer(1, 3);
  for (std::int64_t i = 0; i < count; ++i) parts.push_back(rng.integer(0, 2) == 0 ? random_ridge(rng) : random_box(rng));
  Mesh mesh = Solid::batch_union(parts).to_mesh();
  // Scale so the largest coordinate lands anywhere up to 300 mm, off the binary grid.
  const double scale = rng.uniform(1.0, 60.0) + 1.0 / 3.0;
  for (auto& v : mesh.vertices)
    for (auto& x : v) x = x * scale - 1.0 / 7.0;
  return mesh;
}

// The face across the side (u, v) of face f, which runs v to u: the other face of that edge.
std::int64_t across(const Mesh& mesh, std::size_t f, int side) {
  const std::int64_t u = mesh.faces[f][side], v = mesh.faces[f][(side + 1) % 3];
  for (std::size_t g = 0; g < mesh.faces.size(); ++g)
    for (int k = 0; k < 3; ++k)
      if (mesh.faces[g][k] == v && mesh.faces[g][(k + 1) % 3] == u) return static_cast<std::int64_t>(g);
  return -1;
}

Vec3 mix(const Vec3& a, double s, const Vec3& b, double t, const Vec3& c, double r) {
  return {s * a[0] + t * b[0] + r * c[0], s * a[1] + t * b[1] + r * c[1], s * a[2] + t * b[2] + r * c[2]};
}

// Splits a random edge a step and a half of float32 from its end u: the mesh stays closed, but
// once stored the new vertex falls onto u or next to it, until a collapse removes the short edge.
void add_short_edge(Random& rng, Mesh& mesh) {
  const auto f = static_cast<std::size_t>(rng.integer(0, static_cast<std::int64_t>(mesh.faces.size()) - 1));
  const int side = static_cast<int>(rng.integer(0, 2));
  const std::int64_t g = across(mesh, f, side);
  const Face a = mesh.faces[f], b = mesh.faces[g];
  const std::int64_t u = a[side], v = a[(side + 1) % 3], pa = a[(side + 2) % 3];
  std::int64_t pb = -1;
  for (auto x : b)
    if (x != u && x != v) pb = x;
  const Vec3 &pu = mesh.vertices[u], &pv = mesh.vertices[v];
  const double length = std::hypot(pv[0] - pu[0], pv[1] - pu[1], pv[2] - pu[2]);
  const double t = 1.5 * float32_step(mesh.vertices) / length;
  const auto w = static_cast<std::int64_t>(mesh.vertices.size());
  mesh.vertices.push_back(mix(pu, 1 - t, pv, t, pu, 0.0));
  mesh.faces[f] = {u, w, pa};
  mesh.faces.push_back({w, v, pa});
  mesh.faces[g] = {v, w, pb};
  mesh.faces.push_back({w, u, pb});
}

// Folds a face onto its coplanar neighbour: face (u, v, pa) becomes a fan from a vertex w lying
// inside the neighbour (v, u, pb), so (u, v, w) lies back to back with it and with the fan's other
// two faces. Flipping (u, v) undoes all three folds without moving the surface.
bool add_fold(Random& rng, Mesh& mesh) {
  const std::vector<Vec3> normals = face_normals(mesh);
  const auto start = static_cast<std::size_t>(rng.integer(0, static_cast<std::int64_t>(mesh.faces.size()) - 1));
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const std::size_t f = (start + i) % mesh.faces.size();
    for (int side = 0; side < 3; ++side) {
      const std::int64_t g = across(mesh, f, side);
      const Vec3 &n = normals[f], &m = normals[g];
      if (!(n[0] * m[0] + n[1] * m[1] + n[2] * m[2] > 1 - 1e-12)) continue;
      const Face a = mesh.faces[f];
      const std::int64_t u = a[side], v = a[(side + 1) % 3], pa = a[(side + 2) % 3];
      std::int64_t pb = -1;
      for (auto x : mesh.faces[g])
        if (x != u && x != v) pb = x;
      const auto w = static_cast<std::int64_t>(mesh.vertices.size());
      mesh.vertices.push_back(mix(mesh.vertices[u], 0.4, mesh.vertices[v], 0.4, mesh.vertices[pb], 0.2));
      mesh.faces[f] = {u, v, w};
      mesh.faces.push_back({v, pa, w});
      mesh.faces.push_back({pa, u, w});
      return true;
    }
  }
  return false;
}

bool stores_closed(const Mesh& mesh) { return is_closed(as_float32(mesh)); }

TEST(RepairsProperty, MeshesReportedClosedSurviveAnStlRoundTrip) {
  Random rng(20261217);
  int parted = 0, collapsed = 0, unfolded_count = 0, checked = 0;
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    Mesh mesh = random_solid_mesh(rng);
    // A third of the inputs carry an edge a collapse must take, a third a fold to undo.
    if (trial % 3 == 1) add_short_edge(rng, mesh);
    if (trial % 3 == 2) {
      ASSERT_TRUE(add_fold(rng, mesh));
    }
    ASSERT_TRUE(is_closed(mesh));
    // The float32 imitation and a real round trip agree on the input itself.
    EXPECT_EQ(stores_closed(mesh), saves_closed(mesh));

    const PinchesParted pinch = float32_pinches_parted(mesh);
    if (pinch.outcome == PinchOutcome::parted) {
      ++parted;
      EXPECT_TRUE(saves_closed(pinch.mesh));
    }
    // A caller stores the input when nothing was needed; it must then be closed as stored.
    if (pinch.outcome == PinchOutcome::not_needed) {
      EXPECT_TRUE(saves_closed(mesh));
    }
    if (pinch.outcome == PinchOutcome::failed) {
      EXPECT_FALSE(saves_closed(mesh));
    }

    std::vector<bool> pinned(mesh.vertices.size(), false);
    auto sequence = float32_collapses(mesh, pinned);
    while (auto item = sequence.next()) {
      if (!stores_closed(item->mesh)) continue;
      collapsed += item->count > 0;
      EXPECT_TRUE(saves_closed(item->mesh));
      break;
    }

    const Mesh stored = as_float32(mesh);
    auto [conformed, flat] = conform_flat_triangles(stored, 4 * float32_step(stored.vertices));
    auto [finless, fins] = remove_open_fins(conformed);
    const FoldsUndone unfolded = folds_undone(finless);
    unfolded_count += unfolded.undone > 0 && stores_closed(unfolded.out);
    for (const Mesh* repaired : std::initializer_list<const Mesh*>{&conformed, &finless, &unfolded.out}) {
      if (!stores_closed(*repaired)) continue;
      ++checked;
      EXPECT_TRUE(saves_closed(*repaired));
    }
  }
  // Each repair must change something on some inputs and hand back what stores closed, or the
  // property says nothing about it.
  EXPECT_GT(parted, 0);
  EXPECT_GT(collapsed, 0);
  EXPECT_GT(unfolded_count, 0);
  EXPECT_GT(checked, 0);
  RecordProperty("parted", parted);
  RecordProperty("collapsed", collapsed);
  RecordProperty("unfolded", unfolded_count);
}

}  // namespace
}  // namespace wexbay::conformity
