#pragma once
// The small measures the face set-up leans on: how high above a curved face material still counts
// as a feature of it, which triangles stand on the face, the levels of a set of feature heights,
// and a model mesh as a solid.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/geometry/solid.hpp"
#include "work/curved/surfaces.hpp"

namespace wexbay::curved {

// One row per level, ascending: (lowest height, highest height, the height that stands for it).
using HeightLevels = std::vector<std::array<double, 3>>;

// Height off the face above which raised material is no feature of it: half an outside cylinder's
// radius up to 50, 0.45 of a bore's radius, and for a cone half the median distance of the corners
// of `faces` from the axis, up to 50. IndexError for an index out of range; GeometryError for a
// cone with no faces.
double _ceiling(const Surface& surf, const Mesh& mesh, const std::vector<std::int64_t>& faces);

// Ascending indices of the mesh triangles whose centre stands strictly between `lift` and
// `ceiling` off the face and strictly within the axial extent of the corners of `faces`.
std::vector<std::int64_t> _feature_points(const Surface& surf, const Mesh& mesh,
                                          const std::vector<std::int64_t>& faces, double lift, double ceiling);

// The sorted heights cut wherever two neighbours lie more than tolerance / 4 apart; a run of two
// or more heights above 0 that spans at most `tolerance` is a level. GeometryError for non-finite
// heights or a tolerance that is not a positive number.
HeightLevels levels(const std::vector<double>& h, double tolerance);

struct Solid64 {
  Solid solid;  // empty unless status is NoError
  SolidStatus status = SolidStatus::NoError;
};

// The mesh as a solid; never throws for a bad mesh: its status says whether it formed one.
Solid64 solid64(const std::vector<Vec3>& vertices, const std::vector<Face>& faces);

}  // namespace wexbay::curved
