#pragma once
// The peak clean-ups as plain full passes: the same tests, edits and reports as the incremental
// versions in roof_surface_fast, but each pass rebuilds its view of the whole triangulation and
// makes at most one edit. Nothing in the conversion calls them; they stand beside the incremental
// versions as the simple reference.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/roof_surfaces/roof_surface_fast.hpp"

namespace wexbay::roof_surface {

struct PeakEarResult {
  std::vector<Face> triangles;  // untouched rows first, rewritten rows behind them after each collapse
  PeakEarReport report;
};

struct EdgeFlipResult {
  std::vector<Face> triangles;  // the input rows, flipped pairs rewritten in place
  EdgeFlipReport report;
};

// Per pass, the first acceptable collapse among the edges of all-peak triangles taken by
// ascending planar length (equal lengths by ascending edge key), with the link condition, the
// pinned vertices of `protected_pairs` and the sliver test of the incremental collapse. Same input
// checks as roof_surface_fast::collapse_peak_ears; the inputs are never changed.
PeakEarResult collapse_peak_ears(const std::vector<Vec3>& points, const std::vector<Face>& triangles,
                                 std::span<const std::array<std::int64_t, 2>> protected_pairs, double height,
                                 double base);

// Per pass, the first acceptable flip among the edges in the order the row walk first meets
// them, with the tests of the incremental flips. Same input checks.
EdgeFlipResult slope_edge_flips(const std::vector<Vec3>& points, const std::vector<Face>& triangles,
                                std::span<const std::array<std::int64_t, 2>> constraints, double height,
                                double base);

}  // namespace wexbay::roof_surface
