#pragma once
// Outline cleaning ahead of every straight-skeleton roof: short edges merged away, topology-
// preserving simplification, and a hard bound on how far the boundary may move.
#include "engine/geometry/polygon.hpp"

namespace wexbay {

inline constexpr double MERGE_EDGE_LENGTH = 0.01;     // edges this short or shorter are merged
inline constexpr double CLEANUP_SIMPLIFY = 0.002;       // topology-preserving simplification
inline constexpr double CLEANUP_TOLERANCE = 0.011;      // largest Hausdorff move accepted
inline constexpr int SYMBOL_MAX_EDGES = 30;
inline constexpr double SYMBOL_MIN_EDGE = 0.12;       // every edge strictly longer

inline constexpr const char* CLEANUP_EXCEEDED = "Source boundary cleanup exceeded tolerance";
inline constexpr const char* NON_FINITE_OUTLINE = "Outline has a non-finite coordinate";

// GeometryError NON_FINITE_OUTLINE, raised for `module`, when a coordinate of `poly` is NaN or
// infinite.
void require_finite_outline(const Polygon& poly, const char* module);

namespace cleaning {
// One ring (no closing repeat) with its shortest edge merged into its midpoint while that edge
// is at most MERGE_EDGE_LENGTH long; never below 3 points. GeometryError NON_FINITE_OUTLINE for
// a non-finite point.
Contour ring(const Contour& r);
}  // namespace cleaning

// Merged rings, simplified; GeometryError CLEANUP_EXCEEDED when the result is invalid or its
// boundary lies farther than CLEANUP_TOLERANCE from the input's, NON_FINITE_OUTLINE for a NaN or
// infinite coordinate. `poly` must be a Polygon.
Polygon clean_boundary(const Polygon& poly);

// Whether the cleaned outline has at most SYMBOL_MAX_EDGES edges, all longer than
// SYMBOL_MIN_EDGE. Cleaning errors pass through.
bool planar_symbol(const Polygon& poly);

}  // namespace wexbay
