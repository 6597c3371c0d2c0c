#pragma once
// For tests only: small development samples (a plate whose top is the base face at BASE, with
// raised prisms standing on it) written into a temporary development tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/solids/jewel_base.hpp"
#include "tools/diagnostics/dev_settings.hpp"
#include "tools/diagnostics/sample_section.hpp"

namespace wexbay::diagnostics::samples {

// A square plate from -half to +half, 2 mm thick, its top at BASE, with every polygon raised
// `height` above it.
inline Mesh plate_sample(const std::vector<Polygon>& features, double half = 45.0, double height = 1.0) {
  std::vector<Solid> parts{poly_solid(Polygon::box(-half, -half, half, half), BASE - 2.0, BASE)};
  for (const Polygon& f : features) parts.push_back(region_prism(f, BASE - 0.5, BASE + height));
  return Solid::batch_union(parts).to_mesh();
}

inline Polygon ring_polygon(double cx, double cy, double r_out, double r_in, int n = 48) {
  Contour outer, inner;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * 3.141592653589793 * i / n;
    outer.push_back({cx + r_out * std::cos(a), cy + r_out * std::sin(a)});
    inner.push_back({cx + r_in * std::cos(a), cy + r_in * std::sin(a)});
  }
  return Polygon::from_rings(outer, {inner});
}

// Six regions, which the footprint lists as: 0 a 3 by 8 mm bar and 1 an L (planar symbols), 2 a
// ring (one closed stroke), 3 a crumb too small to trace (it gets the cone), 4 a 2 by 6 mm
// rectangle (a planar symbol), and 5 a ladder of 3.5 mm strokes above 1000 mm² (built from
// primitives). SIX_REGION_AREAS lets a test check that order first.
inline std::vector<Polygon> six_regions() {
  Polygon ladder = Polygon::box(-44, 8, 44, 44).difference(Polygon::box(-40.5, 11.5, 40.5, 40.5));
  for (double x : {-20.0, 0.0, 20.0}) ladder = ladder.union_with(Polygon::box(x - 1.75, 11, x + 1.75, 41));
  return {Polygon::box(-30, -20, -28, -14),
          Polygon::box(-10, -20, -9.9, -19.9),
          ring_polygon(15, -20, 5, 3),
          Polygon::box(-40, -40, -32, -37),
          Polygon::from_rings({{0, -40}, {8, -40}, {8, -37}, {3, -37}, {3, -30}, {0, -30}}),
          ladder};
}

inline constexpr double SIX_REGION_AREAS[] = {24.0, 45.0, 50.1221, 0.01, 12.0, 1123.5};

// A fresh development tree with "outputs" and "work" folders and the sample written as STL.
class DevTree {
public:
  explicit DevTree(const std::string& name, const Mesh& sample) {
    root_ = std::filesystem::temp_directory_path() /
            ("wexbay_diag_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "outputs");
    std::filesystem::create_directories(root_ / "work");
    save_stl((root_ / "sample.stl").string(), sample);
    settings_ = DevSettings::under(root_, root_ / "sample.stl");
  }
  ~DevTree() { std::filesystem::remove_all(root_); }
  DevTree(const DevTree&) = delete;
  DevTree& operator=(const DevTree&) = delete;

  const DevSettings& settings() const { return settings_; }
  const std::filesystem::path& root() const { return root_; }

private:
  std::filesystem::path root_;
  DevSettings settings_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace wexbay::diagnostics::samples
