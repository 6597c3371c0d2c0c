#include "engine/strokes/raster.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

namespace wexbay {
namespace {

// Floor of a / b for b > 0 (C++ division truncates towards zero).
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

// Bit k of a 3 by 3 neighbourhood index stands for the cell (k / 3, k % 3), row above first;
// bit 4 is the centre.
constexpr int CENTRE_BIT = 1 << 4;

int components_3x3(int pattern) {
  int seen = 0, count = 0;
  for (int start = 0; start < 9; ++start) {
    if (!(pattern >> start & 1) || (seen >> start & 1)) continue;
    ++count;
    int stack[9], top = 0;
    stack[top++] = start;
    seen |= 1 << start;
    while (top > 0) {
      const int cell = stack[--top];
      for (int other = 0; other < 9; ++other) {
        if (!(pattern >> other & 1) || (seen >> other & 1)) continue;
        if (std::abs(other / 3 - cell / 3) <= 1 && std::abs(other % 3 - cell % 3) <= 1) {
          seen |= 1 << other;
          stack[top++] = other;
        }
      }
    }
  }
  return count;
}

// keep[index]: a foreground centre stays when removing it changes the number of 8-connected
// pieces of its neighbourhood, or when it has at most one foreground neighbour (a tip).
const std::array<std::uint8_t, 512>& keep_table() {
  static const std::array<std::uint8_t, 512> table = [] {
    std::array<std::uint8_t, 512> t{};
    for (int index = 0; index < 512; ++index) {
      if (!(index & CENTRE_BIT)) continue;
      const bool splits = components_3x3(index) != components_3x3(index & ~CENTRE_BIT);
      t[index] = splits || std::popcount(static_cast<unsigned>(index)) < 3;
    }
    return t;
  }();
  return table;
}

// The raster with a frame of zero pixels around it, so that neighbourhoods need no bounds tests.
Raster<std::uint8_t> framed(const Raster<std::uint8_t>& mask) {
  Raster<std::uint8_t> out(mask.rows + 2, mask.cols + 2, 0);
  for (std::size_t r = 0; r < mask.rows; ++r)
    for (std::size_t c = 0; c < mask.cols; ++c) out(r + 1, c + 1) = mask(r, c) != 0;
  return out;
}

int neighbourhood(const std::uint8_t* p, std::ptrdiff_t stride) {
  return p[-stride - 1] | p[-stride] << 1 | p[-stride + 1] << 2 | p[-1] << 3 | p[0] << 4 | p[1] << 5 |
         p[stride - 1] << 6 | p[stride] << 7 | p[stride + 1] << 8;
}

Raster<double> root(const Raster<std::int64_t>& sq) {
  Raster<double> out(sq.rows, sq.cols, 0.0);
  for (std::size_t i = 0; i < sq.size(); ++i)
    out.data[i] = sq.data[i] < 0 ? std::numeric_limits<double>::infinity() : std::sqrt(static_cast<double>(sq.data[i]));
  return out;
}

}  // namespace

Raster<std::int64_t> squared_distance_transform(const Raster<std::uint8_t>& mask) {
  const std::size_t rows = mask.rows, cols = mask.cols;
  Raster<std::int64_t> out(rows, cols, 0);
  if (out.size() == 0) return out;
  if (std::none_of(mask.data.begin(), mask.data.end(), [](std::uint8_t v) { return v == 0; })) {
    std::fill(out.data.begin(), out.data.end(), -1);
    return out;
  }
  // Two passes (Meijster et al.): the distance down each column to the nearest zero pixel,
  // then along each row the lower envelope of the parabolas (x - i)^2 + g(i)^2.
  const std::int64_t far = static_cast<std::int64_t>(rows + cols);  // beyond any real distance
  Raster<std::int64_t> g(rows, cols, 0);
  for (std::size_t c = 0; c < cols; ++c) g(0, c) = mask(0, c) ? far : 0;
  for (std::size_t r = 1; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) g(r, c) = mask(r, c) ? std::min(far, g(r - 1, c) + 1) : 0;
  for (std::size_t r = rows - 1; r-- > 0;)
    for (std::size_t c = 0; c < cols; ++c) g(r, c) = std::min(g(r, c), g(r + 1, c) + 1);

  std::vector<std::int64_t> s(cols), t(cols);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::int64_t* gr = &g.data[r * cols];
    auto f = [&](std::int64_t x, std::int64_t i) { return (x - i) * (x - i) + gr[i] * gr[i]; };
    auto sep = [&](std::int64_t i, std::int64_t u) {
      return floor_div(u * u - i * i + gr[u] * gr[u] - gr[i] * gr[i], 2 * (u - i));
    };
    std::int64_t q = 0;
    s[0] = 0;
    t[0] = 0;
    const std::int64_t m = static_cast<std::int64_t>(cols);
    for (std::int64_t u = 1; u < m; ++u) {
      while (q >= 0 && f(t[q], s[q]) > f(t[q], u)) --q;
      if (q < 0) {
        q = 0;
        s[0] = u;
      } else {
        const std::int64_t w = 1 + sep(s[q], u);
        if (w < m) {
          ++q;
          s[q] = u;
          t[q] = w;
        }
      }
    }
    for (std::int64_t u = m - 1; u >= 0; --u) {
      out(r, static_cast<std::size_t>(u)) = f(u, s[q]);
      if (u == t[q]) --q;
    }
  }
  return out;
}

Raster<double> distance_transform_edt(const Raster<std::uint8_t>& mask) {
  return root(squared_distance_transform(mask));
}

Labels label_8(const Raster<std::uint8_t>& mask) {
  Labels result{Raster<std::int32_t>(mask.rows, mask.cols, 0), 0};
  const std::int64_t rows = static_cast<std::int64_t>(mask.rows), cols = static_cast<std::int64_t>(mask.cols);
  std::vector<std::size_t> stack;
  for (std::size_t start = 0; start < mask.size(); ++start) {
    if (!mask.data[start] || result.labels.data[start]) continue;
    const std::int32_t label = ++result.count;
    result.labels.data[start] = label;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::size_t p = stack.back();
      stack.pop_back();
      const std::int64_t r = static_cast<std::int64_t>(p) / cols, c = static_cast<std::int64_t>(p) % cols;
      for (std::int64_t dr = -1; dr <= 1; ++dr) {
        for (std::int64_t dc = -1; dc <= 1; ++dc) {
          const std::int64_t rr = r + dr, cc = c + dc;
          if (rr < 0 || rr >= rows || cc < 0 || cc >= cols) continue;
          const std::size_t q = static_cast<std::size_t>(rr * cols + cc);
          if (!mask.data[q] || result.labels.data[q]) continue;
          result.labels.data[q] = label;
          stack.push_back(q);
        }
      }
    }
  }
  return result;
}

MedialAxis medial_axis(const Raster<std::uint8_t>& mask) {
  const std::size_t rows = mask.rows, cols = mask.cols;
  const Raster<std::int64_t> sq = squared_distance_transform(mask);
  MedialAxis out;
  out.distance = root(sq);

  const Raster<std::uint8_t> original = framed(mask);
  Raster<std::uint8_t> result = original;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(result.cols);

  // Foreground pixels (framed positions) in raster order with their sort keys: distance first,
  // then cornerness. Ties keep raster order because the sort below is stable.
  std::vector<std::size_t> pixels;
  std::vector<std::uint64_t> keys;
  std::uint64_t largest = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      if (!mask(r, c)) continue;
      const std::size_t p = (r + 1) * result.cols + c + 1;
      const std::uint64_t cornerness = 9 - std::popcount(static_cast<unsigned>(neighbourhood(&original.data[p], stride)));
      const std::int64_t d = sq(r, c) < 0 ? 0 : sq(r, c);  // no background: all equally deep
      const std::uint64_t key = static_cast<std::uint64_t>(d) * 16 + cornerness;
      pixels.push_back(p);
      keys.push_back(key);
      largest = std::max(largest, key);
    }
  }
  const std::size_t n = pixels.size();
  std::vector<std::size_t> order(n);
  if (largest <= 4 * n + 1024) {
    // Counting sort: the keys are small integers.
    std::vector<std::size_t> start(static_cast<std::size_t>(largest) + 2, 0);
    for (std::uint64_t k : keys) ++start[k + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    for (std::size_t i = 0; i < n; ++i) order[start[keys[i]]++] = i;
  } else {
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  }

  const auto& table = keep_table();
  for (std::size_t i : order) {
    std::uint8_t* p = &result.data[pixels[i]];
    *p = table[neighbourhood(p, stride) | CENTRE_BIT];
  }

  out.skeleton = Raster<std::uint8_t>(rows, cols, 0);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) out.skeleton(r, c) = result(r + 1, c + 1);
  return out;
}

}  // namespace wexbay
