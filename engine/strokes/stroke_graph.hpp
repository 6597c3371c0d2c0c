#pragma once
// The stroke graph of a rasterised outline: the medial axis of the outline's raster, one node per
// cluster of tips and junction pixels, and one Stroke per branch between nodes and per closed
// ring. Millimetres in the plane of the face.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/geometry/polygon.hpp"
#include "engine/strokes/raster.hpp"
#include "engine/strokes/stroke.hpp"

namespace wexbay {

inline constexpr double GRAPH_RES = 0.045;          // raster pixel size
inline constexpr double MIN_BRANCH_LENGTH = 0.16;   // shorter branches between nodes are dropped
inline constexpr double SAMPLE_STEP = 0.12;         // spacing of resampled centre-line points
inline constexpr double BASE_OVERLAP = 0.05;        // how far a swept stroke roof reaches below its base
// Rasters beyond this many pixels (about 180 mm square) are refused rather than exhausting memory.
inline constexpr std::int64_t MAX_GRAPH_PIXELS = 16'000'000;

// A raster pixel as (row, column); pixels compare by row, then column.
using Pixel = std::array<std::int64_t, 2>;

// The unordered pixel edge a-b as one key, the smaller pixel first.
std::array<Pixel, 2> edge_key(const Pixel& a, const Pixel& b);

// The raster of an outline: pixel (row i, column j) samples the point (xs[j], ys[i]) and is
// inside when that point lies strictly inside the outline. The samples run from the bounds less
// a margin of 4 pixels, in steps of GRAPH_RES, up to (not including) the far bounds plus the
// margin plus one step.
struct OutlineRaster {
  std::vector<double> xs;
  std::vector<double> ys;
  Raster<std::uint8_t> inside;
};
// GeometryError for an empty or non-polygonal outline, non-finite coordinates, or a raster of
// more than MAX_GRAPH_PIXELS pixels.
OutlineRaster rasterize_outline(const Polygon& poly);

struct TracedComponent {
  std::vector<Stroke> strokes;               // branches in the order traced, then closed rings
  std::map<std::int64_t, Point2> node_xy;    // cluster centroids; closed rings have no entry
  std::int64_t next_node = 0;                // the next free node id
  std::int64_t pixel_count = 0;              // skeleton pixels
};

// Traces the strokes of one non-empty polygon part (holes allowed). Node ids start at
// `node_offset`: clusters of special pixels in raster-scan order, then one id per closed ring.
// Special pixels are enumerated in raster order (lowest y row first, then lowest x), which fixes
// the order and the direction of the strokes.
TracedComponent trace_component(const Polygon& poly, std::int64_t component_id, std::int64_t node_offset);

// Douglas-Peucker simplification at 0.8 GRAPH_RES, then ceil(length / SAMPLE_STEP) + 1 points
// (at least 2) evenly spaced along the simplified line, with the first and last points exact.
// Fewer than 4 points come back unchanged. `closed` changes nothing: a ring is resampled as the
// open line from its first to its last point.
std::vector<Point2> simplify_centerline(const std::vector<Point2>& points, bool closed = false);

}  // namespace wexbay
