#pragma once
// Where a cylinder or cone face is cut open: an angular histogram of triangles round the axis,
// and the seam placed in the widest free angular run.
#include <optional>
#include <vector>

#include "work/curved/surfaces.hpp"

namespace wexbay::curved {

inline constexpr int SEAM_BINS = 720;
// Bins kept clear either side of a feature when the seam crosses the face.
inline constexpr int SEAM_SPREAD = 4;

// Per bin of `bins` round the axis (absolute angles from e1, bin i from i TAU / bins), the number
// of triangles whose span touches it, summed over the 2 spread + 1 bins round it when spread > 0.
// `triangles` holds the corners in threes. GeometryError for non-finite corners, a count that is
// not a multiple of three, bins < 1 or a spread outside 0 to (bins - 1) / 2.
std::vector<double> occupancy(const Surface& surface, const Points& triangles, int bins = SEAM_BINS,
                              int spread = SEAM_SPREAD);

// Angle of the centre of bin i.
double bin_angle(double i, int bins = SEAM_BINS);

struct FreeRun {
  long length = 0;     // bins
  double angle = 0.0;  // the centre of its middle bin
};

// The widest run of zero entries, a run through angle 0 counted as one and preferred in a tie;
// nothing when no entry is zero.
std::optional<FreeRun> widest(const std::vector<double>& occ);

struct SeamPlan {
  double seam = 0.0;   // absolute angle of the cut, in [0, TAU)
  bool whole = false;  // the face goes all the way round
};

// `region`: the face's triangles with its features'; `feature_points`: the triangles of the
// features outside every ring. Problem when the face goes round and no gap between features is
// wide enough for the cut.
SeamPlan plan_cuts(const Surface& surface, const Points& region, const Points& feature_points);

inline constexpr const char* NO_SEAM_TEXT =
    "Features stand at every angle round this face, so there's nowhere to unroll it from. Chamfer "
    "some of them first, or join the ones that run all the way round into one band.";

}  // namespace wexbay::curved
