#pragma once
// The band of one border feature between the outer edge and the border's inner edge, found by
// casting rays inward from the bridged outline and joining their ends. Rays that run much deeper
// than their neighbours (where other material joins the inner edge) are cut back.
#include <optional>
#include <span>
#include <vector>

#include "engine/feature_selection/doubts.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::feature_selection {

// One ray cast from a point of an outline ring.
struct BandRay {
  Point2 base{};
  std::optional<Point2> normal;  // unit, pointing into the outline; none where the ring has no direction
  std::optional<double> depth;   // none when the ray meets no piece of the feature near its base
  bool fixed = false;            // the depth comes from a clicked wall
};

// The band of `poly` inside `outline` (the bridged outline of all border features), or nullopt
// when no ring gave a band. `walls` are the clicked inner-wall runs; "joined" doubts are
// appended to `doubts` when it is given.
std::optional<Polygon> inner_face_band(const Polygon& outline, const Polygon& poly, double bridge,
                                       double tolerance, const std::optional<Polygon>& walls = std::nullopt,
                                       std::vector<InnerFaceDoubt>* doubts = nullptr);

// `fallback` with the positions marked `clipped` (taken cyclically) interpolated between the
// medians of up to ACROSS_RAYS good depths on either side.
std::vector<double> across(std::span<const double> depths, const std::vector<bool>& clipped,
                           std::span<const double> fallback);

}  // namespace wexbay::feature_selection
