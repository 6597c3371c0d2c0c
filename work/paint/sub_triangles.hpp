#pragma once
// The painted faces of a part expanded into coloured leaf triangles for the page.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "work/paint/attributes.hpp"

namespace wexbay::paint {

// L leaf triangles: faces ascending, each face's leaves in decode order.
struct PaintedSubTriangles {
  std::vector<float> positions;     // L x 3 x 3: the leaf's corners in its corner order
  std::vector<std::int32_t> faces;  // L: the face each leaf comes from
  std::vector<std::uint8_t> colors; // L x 3: red, green, blue
};

using Rgb = model_files::Rgb;  // red, green, blue

// "#rrggbb" read from characters 1-2, 3-4 and 5-6; an empty text is the grey (185, 182, 174).
// A channel without characters, or with a character that is not hexadecimal, throws UserError.
Rgb rgb(const std::string& colour);

// Barycentric coordinates of the point with respect to the triangle's corners (one per row),
// least squares in the triangle's plane: a point off the plane gets those of its projection.
// Throws GeometryError on a non-finite input or a triangle without area.
Vec3 barycentric(const std::array<Vec3, 3>& triangle, const Vec3& point);

// The same arithmetic without checks: NaN or infinite coordinates for a triangle without area.
Vec3 barycentric_unchecked(const std::array<Vec3, 3>& triangle, const Vec3& point);

// Absent when no face is painted. A paint text that does not decode shows its face whole in the
// colour of state 0. Throws IndexError for a painted entry past the last face, UserError for a
// used colour that cannot be read, GeometryError for a painted face with a non-finite corner.
std::optional<PaintedSubTriangles> sub_triangles(const Mesh& mesh, const std::optional<AttributeList>& attrs,
                                                 const Palette& palette,
                                                 const std::optional<std::string>& base);

}  // namespace wexbay::paint
