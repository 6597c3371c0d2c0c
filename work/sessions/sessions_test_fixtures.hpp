#pragma once
// For tests only: a sessions folder of the test program's own, meshes and model files built in
// the test, and versions appended by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"
#include "engine/geometry/stl.hpp"
#include "work/model_files/test_fixtures.hpp"
#include "work/sessions/current.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server::fixtures {

namespace mf = model_files::fixtures;

// Points SESSIONS_DIR at a folder of this test program's run.
inline const std::filesystem::path& use_test_sessions_dir() {
  static const std::filesystem::path dir = [] {
    const auto path = mf::temp_folder() / "sessions";
    std::filesystem::create_directories(path);
    return path;
  }();
  SESSIONS_DIR = dir;
  return dir;
}

inline std::vector<std::filesystem::path> session_folders() {
  std::vector<std::filesystem::path> out;
  if (!std::filesystem::exists(SESSIONS_DIR)) return out;
  for (const auto& entry : std::filesystem::directory_iterator(SESSIONS_DIR)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// A unit box with its lower corner at `at`.
inline Mesh box(const Vec3& at = {0, 0, 0}) { return ::wexbay::fixtures::unit_box(at); }

// A unit box whose top is fanned from a point just beyond corner (1, 0, 1): the two fan faces
// at that corner lie face down, each folded onto one neighbour. Undoing the folds collapses the
// corner onto the point and drops those two faces.
inline Mesh folded_box(const Vec3& at = {0, 0, 0}) {
  Mesh mesh = box(at);
  mesh.vertices.push_back({at[0] + 1.005, at[1] - 0.005, at[2] + 1});
  mesh.faces[2] = {4, 5, 8};
  mesh.faces[3] = {5, 6, 8};
  mesh.faces.push_back({6, 7, 8});
  mesh.faces.push_back({7, 4, 8});
  return mesh;
}

// Writes a binary STL file in a fresh folder.
inline std::filesystem::path stl_file(const std::string& name, const Mesh& mesh) {
  return mf::write_file(name, to_stl_bytes(mesh));
}

// A 3MF mesh element of `mesh` with the given extra text on every triangle.
inline std::string mesh_xml(const Mesh& mesh, const std::string& triangle_extra = "") {
  std::string out = "<mesh><vertices>";
  char number[64];
  for (const Vec3& v : mesh.vertices) {
    out += "<vertex";
    const char* axis[3] = {" x=\"", " y=\"", " z=\""};
    for (int k = 0; k < 3; ++k) {
      std::snprintf(number, sizeof number, "%.17g", v[k]);
      out += axis[k];
      out += number;
      out += "\"";
    }
    out += "/>";
  }
  out += "</vertices><triangles>";
  for (const Face& f : mesh.faces) {
    out += "<triangle v1=\"" + std::to_string(f[0]) + "\" v2=\"" + std::to_string(f[1]) + "\" v3=\"" +
           std::to_string(f[2]) + "\"" + triangle_extra + "/>";
  }
  return out + "</triangles></mesh>";
}

// A 3MF file with one object and one build item per mesh, in the given unit; objects are named
// by `names`, else "Part 1", "Part 2", ...
inline std::filesystem::path threemf_file(const std::string& name, const std::vector<Mesh>& meshes,
                                          const std::string& unit = "millimeter",
                                          const std::vector<std::string>& names = {}) {
  std::string resources;
  std::string build;
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    const std::string object_name = i < names.size() ? names[i] : "Part " + id;
    resources += mf::object(id, mesh_xml(meshes[i]), " name=\"" + object_name + "\"");
    build += "<item objectid=\"" + id + "\"/>";
  }
  std::string text = mf::model(resources, build);
  const auto at = text.find("unit=\"millimeter\"");
  text.replace(at, 17, "unit=\"" + unit + "\"");
  return mf::write_file(name, mf::package(text));
}

// Opens a 3MF of the meshes, named as given, and answers its session.
inline SessionPtr open_parts(const std::vector<Mesh>& meshes, const std::vector<std::string>& names = {}) {
  const auto file = threemf_file("parts.3mf", meshes, "millimeter", names);
  return sessions.at(open_session(file, "parts.3mf").session);
}

// A part file of the session written in a folder of its own, as a later version would.
inline std::filesystem::path part_file(const Session& s, const std::string& name, const Mesh& mesh) {
  static std::atomic<int> counter{0};
  const auto dir = s.dir / "versions" / ("t" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  save_stl(path.string(), mesh);
  return path;
}

// A part file path whose mesh is put into the session's cache as given, never read from disk.
inline std::filesystem::path cached_part(Session& s, const std::string& name, const Mesh& mesh) {
  const auto path = s.dir / "versions" / ("cached_" + name);
  s.cache.get(path.string(), [&] { return std::make_shared<const Mesh>(mesh); });
  return path;
}

// The current paths with some replaced.
inline std::vector<std::filesystem::path> paths_with(const Session& s,
                                                     const std::vector<std::pair<std::size_t, std::filesystem::path>>& swaps) {
  auto paths = s.state()->current.version->paths;
  for (const auto& [i, path] : swaps) paths.at(i) = path;
  return paths;
}

// A ring of unit cells (z from 0 to 1) whose first and last cells meet only along the line
// x = y = 1; the last cell's corners on that line are its own vertices, `offset` off in x and y,
// so the surface is closed while those points stay apart and pinched once they fall together.
inline Mesh pinched_ring(double offset) {
  const std::vector<std::array<int, 2>> cells = {{0, 0}, {0, -1}, {1, -1}, {2, -1}, {2, 0}, {2, 1}, {1, 1}};
  auto filled = [&](int x, int y) {
    return std::find(cells.begin(), cells.end(), std::array<int, 2>{x, y}) != cells.end();
  };
  Mesh mesh;
  std::map<std::array<int, 4>, std::int64_t> index;
  auto vertex = [&](int x, int y, int z, bool own) {
    const std::array<int, 4> key{x, y, z, own ? 1 : 0};
    const auto [it, fresh] = index.emplace(key, static_cast<std::int64_t>(mesh.vertices.size()));
    if (fresh) mesh.vertices.push_back({x + (own ? offset : 0.0), y + (own ? offset : 0.0), double(z)});
    return it->second;
  };
  for (const auto& [cx, cy] : cells) {
    const bool last = cx == 1 && cy == 1;
    auto v = [&](int x, int y, int z) { return vertex(x, y, z, last && x == 1 && y == 1); };
    auto quad = [&](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
      mesh.faces.push_back({a, b, c});
      mesh.faces.push_back({a, c, d});
    };
    const int x0 = cx, x1 = cx + 1, y0 = cy, y1 = cy + 1;
    quad(v(x0, y0, 0), v(x0, y1, 0), v(x1, y1, 0), v(x1, y0, 0));  // bottom, facing -z
    quad(v(x0, y0, 1), v(x1, y0, 1), v(x1, y1, 1), v(x0, y1, 1));  // top
    if (!filled(cx - 1, cy)) quad(v(x0, y0, 0), v(x0, y0, 1), v(x0, y1, 1), v(x0, y1, 0));
    if (!filled(cx + 1, cy)) quad(v(x1, y0, 0), v(x1, y1, 0), v(x1, y1, 1), v(x1, y0, 1));
    if (!filled(cx, cy - 1)) quad(v(x0, y0, 0), v(x1, y0, 0), v(x1, y0, 1), v(x0, y0, 1));
    if (!filled(cx, cy + 1)) quad(v(x0, y1, 0), v(x0, y1, 1), v(x1, y1, 1), v(x1, y1, 0));
  }
  return mesh;
}

// Appends a version naming the given part files and makes it current, as a step would.
inline std::int64_t add_version(Session& s, std::vector<std::filesystem::path> paths, const std::string& label,
                                const std::string& kind = "convert") {
  auto v = std::make_shared<VersionRecord>();
  v->paths = std::move(paths);
  char folder[16];
  std::snprintf(folder, sizeof folder, "v%03lld", static_cast<long long>(++s.serial));
  v->dir = s.dir / "versions" / folder;
  std::filesystem::create_directories(v->dir);
  v->label = label;
  v->kind = kind;
  std::lock_guard guard(lock);
  return append_version(s, v);
}

}  // namespace wexbay::server::fixtures
