#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/strokes/raster.hpp"

namespace wexbay {
namespace {

// Rows of '#' (foreground) and '.' (background).
Raster<std::uint8_t> parse(const std::vector<std::string>& rows) {
  Raster<std::uint8_t> out(rows.size(), rows.empty() ? 0 : rows[0].size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) out(r, c) = rows[r][c] == '#';
  return out;
}

std::vector<std::string> draw(const Raster<std::uint8_t>& m) {
  std::vector<std::string> out(m.rows, std::string(m.cols, '.'));
  for (std::size_t r = 0; r < m.rows; ++r)
    for (std::size_t c = 0; c < m.cols; ++c)
      if (m(r, c)) out[r][c] = '#';
  return out;
}

std::int64_t brute_squared_distance(const Raster<std::uint8_t>& m, std::size_t r, std::size_t c) {
  if (!m(r, c)) return 0;
  std::int64_t best = -1;
  for (std::size_t i = 0; i < m.rows; ++i)
    for (std::size_t j = 0; j < m.cols; ++j) {
      if (m(i, j)) continue;
      const std::int64_t dr = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(r);
      const std::int64_t dc = static_cast<std::int64_t>(j) - static_cast<std::int64_t>(c);
      const std::int64_t d = dr * dr + dc * dc;
      if (best < 0 || d < best) best = d;
    }
  return best;
}

// Seeded blobs: mostly foreground with scattered background, so that nearest zeros lie in every
// direction and at every distance.
Raster<std::uint8_t> scatter(std::size_t rows, std::size_t cols, std::uint32_t seed, int one_in) {
  Raster<std::uint8_t> m(rows, cols, 1);
  std::uint32_t s = seed;
  for (auto& v : m.data) {
    s = s * 1664525u + 1013904223u;
    if ((s >> 16) % static_cast<std::uint32_t>(one_in) == 0) v = 0;
  }
  return m;
}

TEST(RasterTest, DistanceTransformIsExact) {
  const Raster<std::uint8_t> cases[] = {
      scatter(23, 31, 7, 9), scatter(40, 17, 3, 40), scatter(1, 25, 5, 6), scatter(30, 1, 9, 6),
      scatter(12, 12, 1, 150),
      parse({"#########", "#########", "####.####", "#########"}),
  };
  for (const auto& m : cases) {
    const Raster<std::int64_t> sq = squared_distance_transform(m);
    const Raster<double> d = distance_transform_edt(m);
    for (std::size_t r = 0; r < m.rows; ++r)
      for (std::size_t c = 0; c < m.cols; ++c) {
        const std::int64_t want = brute_squared_distance(m, r, c);
        ASSERT_EQ(sq(r, c), want) << r << "," << c;
        ASSERT_EQ(d(r, c), std::sqrt(static_cast<double>(want)));
      }
  }
}

TEST(RasterTest, DistanceWithoutBackgroundIsInfinite) {
  const Raster<std::uint8_t> m(3, 4, 1);
  EXPECT_EQ(squared_distance_transform(m).data, std::vector<std::int64_t>(12, -1));
  EXPECT_EQ(distance_transform_edt(m)(1, 1), std::numeric_limits<double>::infinity());
  EXPECT_EQ(distance_transform_edt(Raster<std::uint8_t>()).size(), 0u);
}

TEST(RasterTest, LabelsRunInRasterOrderWithDiagonalContact) {
  const Raster<std::uint8_t> m = parse({
      ".....#....#",
      "#....#...#.",
      "#.....###..",
      ".#.........",
      "..........#",
  });
  const Labels l = label_8(m);
  EXPECT_EQ(l.count, 3);
  EXPECT_EQ(l.labels(0, 5), 1);   // first met, though the V joins it only on row 2
  EXPECT_EQ(l.labels(0, 10), 1);  // joined through corner contacts
  EXPECT_EQ(l.labels(2, 7), 1);
  EXPECT_EQ(l.labels(1, 0), 2);
  EXPECT_EQ(l.labels(3, 1), 2);  // diagonal neighbour
  EXPECT_EQ(l.labels(4, 10), 3);
  EXPECT_EQ(l.labels(0, 0), 0);
}

int components(const Raster<std::uint8_t>& m) { return label_8(m).count; }

TEST(RasterTest, MedialAxisOfAnEvenBarIsOneStraightRow) {
  // Ties in distance and cornerness are taken in raster order, so the axis of a bar four pixels
  // high settles on one of its two middle rows instead of zigzagging between them.
  std::vector<std::string> rows(8, std::string(30, '.'));
  for (int r = 2; r < 6; ++r) rows[static_cast<std::size_t>(r)] = "..##########################..";
  const MedialAxis axis = medial_axis(parse(rows));
  const auto drawn = draw(axis.skeleton);
  EXPECT_EQ(drawn[4].substr(6, 18), std::string(18, '#'));
  EXPECT_EQ(drawn[3].substr(6, 18), std::string(18, '.'));
  EXPECT_EQ(components(axis.skeleton), 1);
  EXPECT_EQ(axis.distance(4, 10), 2.0);
}

TEST(RasterTest, MedialAxisKeepsTopology) {
  // A ring keeps its hole, two separate blobs stay two, and the axis stays inside the shape.
  Raster<std::uint8_t> m(41, 61, 0);
  for (std::size_t r = 0; r < m.rows; ++r)
    for (std::size_t c = 0; c < m.cols; ++c) {
      const double dr = static_cast<double>(r) - 20.0, dc = static_cast<double>(c) - 20.0;
      const double rad = std::hypot(dr, dc);
      if (rad > 8.0 && rad < 15.0) m(r, c) = 1;
      if (c > 45 && c < 58 && r > 5 && r < 30) m(r, c) = 1;
    }
  const MedialAxis axis = medial_axis(m);
  EXPECT_EQ(components(axis.skeleton), 2);
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (axis.skeleton.data[i]) {
      EXPECT_TRUE(m.data[i]);
    }
  }
  // The ring's axis is a closed curve of one pixel width: every pixel has two axis neighbours.
  for (std::size_t r = 1; r + 1 < m.rows; ++r)
    for (std::size_t c = 1; c < 40; ++c) {
      if (!axis.skeleton(r, c)) continue;
      int nb = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
          if ((dr || dc) && axis.skeleton(r + static_cast<std::size_t>(dr), c + static_cast<std::size_t>(dc))) ++nb;
      EXPECT_EQ(nb, 2) << r << "," << c;
    }
}

TEST(RasterTest, MedialAxisOfTinyShapes) {
  EXPECT_EQ(draw(medial_axis(parse({"...", ".#.", "..."})).skeleton), (std::vector<std::string>{"...", ".#.", "..."}));
  EXPECT_EQ(draw(medial_axis(parse({"##"})).skeleton), (std::vector<std::string>{"##"}));
  EXPECT_EQ(components(medial_axis(Raster<std::uint8_t>(5, 5, 1)).skeleton), 1);
  EXPECT_EQ(medial_axis(Raster<std::uint8_t>()).skeleton.size(), 0u);
}

}  // namespace
}  // namespace wexbay
