#pragma once
// Gable ridges on the base level, drawn from one fixed seed, shared by the solid benchmarks so
// that the kernel and today's Solid are timed on the same shapes.
#include <cmath>
#include <random>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay::bench {

// The 10 corner points of a 45-degree ridge with hipped-free (gable) ends and a 0.05 foot, over
// an area of width x depth.
inline std::vector<std::vector<Vec3>> ridge_points(int count, double width = 40, double depth = 20) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<Vec3>> out;
  for (int i = 0; i < count; ++i) {
    const double x = width * unit(rng), y = depth * unit(rng), len = 2 + 8 * unit(rng), ang = 2 * M_PI * unit(rng);
    const double w = 0.6 + 1.2 * unit(rng), h = w / 2;
    const double ux = std::cos(ang), uy = std::sin(ang), nx = -uy * h, ny = ux * h;
    std::vector<Vec3> pts;
    for (double s : {0.0, len}) {
      const double px = x + s * ux, py = y + s * uy;
      pts.push_back({px + nx, py + ny, BASE - 0.05});
      pts.push_back({px - nx, py - ny, BASE - 0.05});
      pts.push_back({px + nx, py + ny, BASE});
      pts.push_back({px - nx, py - ny, BASE});
      pts.push_back({px, py, BASE + h});
    }
    out.push_back(pts);
  }
  return out;
}

}  // namespace wexbay::bench
