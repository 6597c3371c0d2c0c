#pragma once
// The inner face of a border: the region inside the border features' inner edge, found from the
// bands of the features within their bridged outline, with the doubts gathered on the way.
#include <optional>
#include <vector>

#include "engine/feature_selection/doubts.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::feature_selection {

struct BridgedOutline {
  Polygon outline;      // the borders' envelope with its narrow bays closed
  double bridge = 0.0;  // mouths up to this length (mm) are bridged
};

// Closes the bays of the border features' envelope whose mouths onto its convex hull are at most
// BRIDGE times the hull perimeter. With `breaks`, every bridged mouth longer than DOUBT_BREAK
// times that perimeter is appended to it as a "break" doubt.
BridgedOutline bridged_outline(const std::vector<Polygon>& frames, double tolerance,
                               std::vector<InnerFaceDoubt>* breaks = nullptr);

// The holes of the union of the frames' bands that hold a feature of `inside`, or nullopt.
// `polygons` is accepted and not consulted. The doubts found, less those the clicked `walls`
// settle, are appended to `doubts` when it is given, whether or not a face is found.
std::optional<Polygon> interior_face(const std::vector<Polygon>& frames, const std::vector<Polygon>& polygons,
                                     const std::vector<Polygon>& inside, double tolerance,
                                     const std::optional<Polygon>& walls = std::nullopt,
                                     std::vector<InnerFaceDoubt>* doubts = nullptr);

// The doubts the clicked walls do not settle: a located doubt whose point lies within twice its
// radius of a wall is dropped. Without walls, all of them.
std::vector<InnerFaceDoubt> resolved(const std::vector<InnerFaceDoubt>& doubts, const std::optional<Polygon>& walls);

}  // namespace wexbay::feature_selection
