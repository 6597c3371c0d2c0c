#pragma once
// Small image routines on a plain row-major 2-D array: the exact Euclidean distance transform,
// 8-connected labelling numbered in raster order, and the medial axis of a binary raster.
// Pixels outside the array count as background everywhere.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wexbay {

template <class T>
struct Raster {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<T> data;  // row-major: pixel (r, c) at r * cols + c

  Raster() = default;
  Raster(std::size_t rows, std::size_t cols, T fill = T{}) : rows(rows), cols(cols), data(rows * cols, fill) {}

  T& operator()(std::size_t r, std::size_t c) { return data[r * cols + c]; }
  const T& operator()(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
  std::size_t size() const { return data.size(); }
};

// For every non-zero pixel the squared Euclidean distance, in pixels, from its centre to the
// centre of the nearest zero pixel of the raster; 0 on zero pixels. A raster without any zero
// pixel gives -1 on every pixel (there is nothing to measure to).
Raster<std::int64_t> squared_distance_transform(const Raster<std::uint8_t>& mask);

// The square root of the above, exact to the last bit; +infinity when the raster has no zero pixel.
Raster<double> distance_transform_edt(const Raster<std::uint8_t>& mask);

// 8-connected components of the non-zero pixels. Labels run 1 .. count in the order in which a
// row-major scan first meets each component; zero pixels keep 0.
struct Labels {
  Raster<std::int32_t> labels;
  std::int32_t count = 0;
};
Labels label_8(const Raster<std::uint8_t>& mask);

// Medial axis by one thinning pass: foreground pixels are visited by increasing distance to the
// background, then by increasing cornerness (the number of background pixels in their 3 by 3
// neighbourhood), and each is removed unless it is needed to keep its neighbourhood connected or
// it has at most one foreground neighbour. Pixels equal in both are taken in raster order (row
// by row, column by column), so the same raster always gives the same skeleton.
struct MedialAxis {
  Raster<std::uint8_t> skeleton;  // 1 on the axis
  Raster<double> distance;        // distance_transform_edt of the input
};
MedialAxis medial_axis(const Raster<std::uint8_t>& mask);

}  // namespace wexbay
