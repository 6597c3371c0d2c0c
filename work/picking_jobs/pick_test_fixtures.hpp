#pragma once
// For tests only: sessions put together in memory from meshes and their object per face, without
// files, and small meshes to pick on.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/orientation/picked_plane.hpp"
#include "work/picking_jobs/curved_parts.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server::pick_fixtures {

struct HandPart {
  Mesh mesh;
  std::vector<std::int32_t> groups;  // one object per face; empty: all object 0 (or -1 unprinted)
  bool physical = true;
  std::string name;
  HandPart(Mesh m, std::vector<std::int32_t> g = {}, bool printed = true, std::string n = {})
      : mesh(std::move(m)), groups(std::move(g)), physical(printed), name(std::move(n)) {}
};

inline SessionPtr hand_session(const std::vector<HandPart>& parts) {
  auto s = std::make_shared<Session>();
  auto state = std::make_shared<SessionState>();
  auto version = std::make_shared<VersionRecord>();
  version->id = s->next_version_id();
  auto grouping = std::make_shared<ObjectGrouping>();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Part part;
    part.name = parts[i].name.empty() ? "Part " + std::to_string(i + 1) : parts[i].name;
    part.physical = parts[i].physical;
    s->parts.push_back(part);
    state->current.meshes.push_back(std::make_shared<const Mesh>(parts[i].mesh));
    std::vector<std::int32_t> groups = parts[i].groups;
    if (groups.empty()) groups.assign(parts[i].mesh.faces.size(), parts[i].physical ? 0 : -1);
    grouping->face_group.push_back(groups);
    version->paths.push_back("part_" + std::to_string(i) + ".stl");
    for (std::size_t f = 0; f < groups.size(); ++f) {
      if (groups[f] < 0) continue;
      const auto g = static_cast<std::size_t>(groups[f]);
      if (grouping->groups.size() <= g) grouping->groups.resize(g + 1);
      auto& members = grouping->groups[g];
      if (members.empty() || members.back().part != std::int64_t(i)) members.push_back({std::int64_t(i), {}});
      members.back().faces.push_back(std::int64_t(f));
    }
  }
  grouping->near_by_group.resize(grouping->groups.size());
  // A fresh folder each time: a name made of the process id alone meets the files of an earlier
  // run whose process had the same id.
  std::string dir = (std::filesystem::temp_directory_path() / "wexbay_picks_XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("cannot make a folder for the test session");
  version->dir = dir;
  state->current.joined = std::make_shared<JoinedCache>();
  state->versions.push_back(version);
  state->current.version = version;
  state->current.grouping = grouping;
  s->publish(state);
  return s;
}

// An axis-aligned box from low to high, faces outward.
inline Mesh block(const Vec3& low, const Vec3& high) {
  std::vector<Vec3> v;
  for (int k = 0; k < 8; ++k)
    v.push_back({(k & 1) ? high[0] : low[0], (k & 2) ? high[1] : low[1], (k & 4) ? high[2] : low[2]});
  std::vector<Face> f = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                         {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return Mesh{v, f};
}

// A triangle as a mesh of its own.
inline Mesh triangle(const Vec3& a, const Vec3& b, const Vec3& c) { return Mesh{{a, b, c}, {Face{0, 1, 2}}}; }

// Faces of `mesh` whose unit normal is (nearly) `n`.
inline std::vector<std::int64_t> faces_facing(const Mesh& mesh, const Vec3& n) {
  std::vector<std::int64_t> out;
  const auto normals = face_normals(mesh);
  for (std::size_t f = 0; f < normals.size(); ++f)
    if (normals[f][0] * n[0] + normals[f][1] * n[1] + normals[f][2] * n[2] > 0.999) out.push_back(std::int64_t(f));
  return out;
}

// A closed block over [x0, x0 + size] by [0, size], from z = 0 up to a top of n by n cells whose
// vertex (i, j) stands at top(i, j); the top's faces come first, two per cell, cell (i, j) at
// 2 * (i * n + j).
inline Mesh terrace(int n, double size, const std::function<double(int, int)>& top, double x0 = 0.0) {
  Mesh m;
  const double step = size / n;
  const auto at = [n](int i, int j, int level) { return std::int64_t(level * (n + 1) * (n + 1) + i * (n + 1) + j); };
  // The top grid (level 0), then the bottom grid (level 1).
  for (int level = 0; level < 2; ++level)
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j) m.vertices.push_back({x0 + i * step, j * step, level ? 0.0 : top(i, j)});
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      m.faces.push_back({at(i, j, 0), at(i + 1, j, 0), at(i + 1, j + 1, 0)});
      m.faces.push_back({at(i, j, 0), at(i + 1, j + 1, 0), at(i, j + 1, 0)});
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      m.faces.push_back({at(i, j, 1), at(i + 1, j + 1, 1), at(i + 1, j, 1)});
      m.faces.push_back({at(i, j, 1), at(i, j + 1, 1), at(i + 1, j + 1, 1)});
    }
  // The rim counter-clockwise from above, each edge closed by an outward wall.
  std::vector<std::array<int, 2>> rim;
  for (int k = 0; k < n; ++k) rim.push_back({k, 0});
  for (int k = 0; k < n; ++k) rim.push_back({n, k});
  for (int k = n; k > 0; --k) rim.push_back({k, n});
  for (int k = n; k > 0; --k) rim.push_back({0, k});
  for (std::size_t k = 0; k < rim.size(); ++k) {
    const auto& a = rim[k];
    const auto& b = rim[(k + 1) % rim.size()];
    m.faces.push_back({at(a[0], a[1], 1), at(b[0], b[1], 1), at(b[0], b[1], 0)});
    m.faces.push_back({at(a[0], a[1], 1), at(b[0], b[1], 0), at(a[0], a[1], 0)});
  }
  return m;
}

// Of the 200 largest faces, the largest curved candidate whose corners all lie between radii
// `inner` and `outer` of the z axis; -1 when there is none.
inline std::int64_t largest_curved_face(const Mesh& mesh, double inner = 0.0, double outer = HUGE_VAL) {
  const std::vector<double> areas = face_areas(mesh);
  std::vector<std::int64_t> order(mesh.faces.size());
  for (std::size_t f = 0; f < order.size(); ++f) order[f] = std::int64_t(f);
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return areas[std::size_t(a)] > areas[std::size_t(b)]; });
  for (std::size_t k = 0; k < order.size() && k < 200; ++k) {
    bool within = true;
    for (const std::int64_t v : mesh.faces[std::size_t(order[k])]) {
      const Vec3& p = mesh.vertices[std::size_t(v)];
      const double r = std::hypot(p[0], p[1]);
      within = within && r >= inner && r <= outer;
    }
    if (within && curved_candidate(mesh, order[k], orientation::picked_plane(mesh, order[k]).region)) return order[k];
  }
  return -1;
}

}  // namespace wexbay::server::pick_fixtures
