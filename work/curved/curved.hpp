#pragma once
// What all of the curved-face code shares: its tuning settings, its one refusal kind and the
// sentences it refuses with. Lengths in millimetres.
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"

namespace wexbay::curved {

// One full turn; angles about an axis are reduced modulo TAU.
inline constexpr double TAU = 2.0 * PI;
// Crease angle of a smooth face, and the normal-angle limit of faces on a surface (degrees).
inline constexpr double FLAT_DEGREES = 20.0;
// Sag allowed between a straight chord and the curved face.
inline constexpr double CHORD = 0.001;
// Facet sag above which a chamfer follows the mesh's flat facets instead of the fitted surface.
inline constexpr double SAG_FOLLOW = 0.005;
// Share of the face's lift by which the unrolled run grows a shape.
inline constexpr double WALL_SLACK = 0.1;
// Share of the feature height above which the facet sag marks the facets as coarse.
inline constexpr double SAG_WARN = 0.25;
// Least height tolerance when feature heights are grouped into levels.
inline constexpr double LEVEL = 0.0002;
// Lean allowed for a prism outline's foot: twice its area against FOOT_LEAN times its boundary.
inline constexpr double FOOT_LEAN = 0.02;

// A refusal the user can act on. Its whole text is the sentence it was raised with.
class Problem : public UserError {
public:
  explicit Problem(const std::string& sentence) : UserError("curved", sentence) {}
};

// The only refusal text with the words "is flat": callers send such a pick to the flat-face path.
inline constexpr const char* FLAT_FACE_TEXT =
    "That face is flat. Pick it as an ordinary flat base face.";

// The refusal of a poor fit, the distance written with three significant digits ("%.3g").
std::string fit_error_text(double error);

}  // namespace wexbay::curved
