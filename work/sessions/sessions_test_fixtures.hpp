#pragma once
// For tests only: a sessions folder of the test program's own, meshes and model files built in
// the test, and versions appended by hand.
#include <gtest/gtest.h>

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

// A 3MF file with one object and one build item per mesh, in the given unit.
inline std::filesystem::path threemf_file(const std::string& name, const std::vector<Mesh>& meshes,
                                          const std::string& unit = "millimeter") {
  std::string resources;
  std::string build;
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    resources += mf::object(id, mesh_xml(meshes[i]), " name=\"Part " + id + "\"");
    build += "<item objectid=\"" + id + "\"/>";
  }
  std::string text = mf::model(resources, build);
  const auto at = text.find("unit=\"millimeter\"");
  text.replace(at, 17, "unit=\"" + unit + "\"");
  return mf::write_file(name, mf::package(text));
}

// Appends a version naming the given part files and makes it current, as a step would.
inline std::int64_t add_version(Session& s, std::vector<std::filesystem::path> paths, const std::string& label,
                                const std::string& kind = "convert") {
  auto v = std::make_shared<VersionRecord>();
  v->paths = std::move(paths);
  v->dir = s.dir / "versions";
  v->label = label;
  v->kind = kind;
  std::lock_guard guard(lock);
  return append_version(s, v);
}

}  // namespace wexbay::server::fixtures
