#pragma once
// One label per face for the pick screen: the feature piece a face belongs to, the border, or
// nothing. Pure functions; safe to call from several threads at once.
#include <cstdint>
#include <vector>

#include "engine/geometry/polygon.hpp"

namespace wexbay::orientation {

// The face is not part of a raised feature, or nothing claims it.
inline constexpr std::int32_t NOT_RAISED = -1;
// The face lies in, or close to, the border's rim band.
inline constexpr std::int32_t BORDER = -2;
// The face lies in a feature that an earlier conversion already converted (set by feature_map).
inline constexpr std::int32_t LOCKED = -3;

// One entry per face: a piece position (0 or more), NOT_RAISED, BORDER or LOCKED.
using FaceLabels = std::vector<std::int32_t>;

// Labels each raised face by its centre's x and y: inside a piece (a centre on an outline is
// outside), then inside the band, then the nearer of piece and band within 4 * tolerance (a piece
// wins a tie), else NOT_RAISED. Faces that are not raised keep NOT_RAISED. Among pieces holding a
// centre, or equally near to it, the lowest index wins. Throws UserError when `raised` and
// `centers` differ in length, for a tolerance that is not finite and positive, and for a raised
// centre that is not finite.
FaceLabels label_faces(const std::vector<Point2>& centers, const std::vector<bool>& raised,
                       const std::vector<Polygon>& pieces, const Polygon& band, double tolerance);

}  // namespace wexbay::orientation
