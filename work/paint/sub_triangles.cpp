/*
 * Expands painted faces into flat arrays of coloured triangles, and holds the colour and
 * barycentric helpers for that kind of work. For each painted record the paint text is decoded
 * into leaves, whose barycentric corners are mapped onto the face's vertices. Each leaf state is
 * then looked up in the palette, with the base colour as fallback. Positions, face numbers and
 * colours grow together, so one leaf has the same place in all three arrays.
 */
#include "work/paint/sub_triangles.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/paint/paint_string.hpp"

namespace wexbay::paint {
namespace {

const char* const MODULE = "paint";
constexpr Rgb GREY = {185, 182, 174};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool finite(const Vec3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

Rgb rgb(const std::string& colour) {
  if (colour.empty()) return GREY;
  Rgb out{};
  for (std::size_t channel = 0; channel < 3; ++channel) {
    const std::size_t from = 1 + 2 * channel;
    const std::size_t to = std::min(from + 2, colour.size());
    // "#1234" ends before blue: `from` is 5 and `to` is min(7, 5) = 5, so the channel has no
    // characters.
    if (from >= to) throw UserError(MODULE, "The colour \"" + colour + "\" lacks a channel; colours are \"#\" and six hexadecimal digits.");
    int value = 0;
    for (std::size_t i = from; i < to; ++i) {
      const int digit = hex_digit(colour[i]);
      if (digit < 0) throw UserError(MODULE, "The colour \"" + colour + "\" is not hexadecimal; colours are \"#\" and six hexadecimal digits.");
      // Two digits make one byte: "b9" gives 11 * 16 + 9 = 185.
      value = value * 16 + digit;
    }
    out[channel] = static_cast<std::uint8_t>(value);
  }
  return out;
}

// For the corners (0,0,0), (2,0,0), (0,2,0) and the point (1,0.5,3), d00 = d11 = 4, d01 = 0, d02 =
// 2 and d12 = 1. That gives u = 8/16 = 0.5 and v = 4/16 = 0.25, so the result is (0.25, 0.5,
// 0.25). The height of 3 drops out because it is perpendicular to both edges.
Vec3 barycentric_unchecked(const std::array<Vec3, 3>& t, const Vec3& point) {
  const Vec3 e0{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
  const Vec3 e1{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
  const Vec3 w{point[0] - t[0][0], point[1] - t[0][1], point[2] - t[0][2]};
  // The normal equations of w = u e0 + v e1, solved by Cramer's rule.
  const double d00 = dot(e0, e0), d01 = dot(e0, e1), d11 = dot(e1, e1);
  const double d02 = dot(e0, w), d12 = dot(e1, w);
  // The divisor is the squared length of the cross product of the edges, so it is zero when the
  // triangle has no area.
  const double inverse = 1.0 / (d00 * d11 - d01 * d01);
  const double v = (d00 * d12 - d01 * d02) * inverse;
  const double u = (d11 * d02 - d01 * d12) * inverse;
  return {1.0 - u - v, u, v};
}

Vec3 barycentric(const std::array<Vec3, 3>& triangle, const Vec3& point) {
  // Testing the input first lets a non-finite result below be put down to the triangle's shape.
  if (!finite(triangle[0]) || !finite(triangle[1]) || !finite(triangle[2]) || !finite(point)) {
    throw GeometryError(MODULE, "The triangle or the point has a coordinate that is not a finite number.");
  }
  const Vec3 result = barycentric_unchecked(triangle, point);
  if (!finite(result)) throw GeometryError(MODULE, "The triangle has no area to place a point in.");
  return result;
}

std::optional<PaintedSubTriangles> sub_triangles(const Mesh& mesh, const std::optional<AttributeList>& attrs,
                                                 const Palette& palette,
                                                 const std::optional<std::string>& base) {
  // Without attributes the result is absent before the faces are even checked.
  if (!attrs) return std::nullopt;
  // Has to run before the loop below uses face entries as indices into the vertices.
  check_faces(mesh.faces, mesh.vertices.size());
  // Colours are read only when a leaf uses them, so an unused bad entry fails nothing.
  std::vector<std::optional<Rgb>> entry_colour(palette.size());
  std::optional<Rgb> base_colour;
  // State k uses palette entry k - 1. State 0, a state past the end of the palette and an absent
  // or empty entry all fall back to the base colour, and an absent base gives the grey.
  auto colour_of = [&](int state) -> Rgb {
    if (state >= 1 && static_cast<std::size_t>(state) <= palette.size() && !palette[state - 1].value_or("").empty()) {
      auto& known = entry_colour[state - 1];
      if (!known) known = rgb(*palette[state - 1]);
      return *known;
    }
    if (!base_colour) base_colour = rgb(base.value_or(""));
    return *base_colour;
  };

  PaintedSubTriangles out;
  // Stands in for a text that does not decode: one leaf covering the face, with state 0.
  const std::vector<PaintLeaf> whole = {{{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}, 0}};
  for (std::size_t f = 0; f < attrs->size(); ++f) {
    const std::optional<std::string> key = paint_key((*attrs)[f]);
    if (!key) continue;
    // Surplus records are tolerated as long as they carry no paint. The second test keeps the face
    // number within the 32 bits it is stored in.
    if (f >= mesh.faces.size() || f > static_cast<std::size_t>(INT32_MAX)) {
      throw IndexError(MODULE, "A painted triangle attribute (" + std::to_string(f) + ") has no face in the mesh.");
    }
    std::array<Vec3, 3> corner;
    for (int i = 0; i < 3; ++i) {
      corner[i] = mesh.vertices[mesh.faces[f][i]];
      // Only painted faces get this far, so a bad vertex used by unpainted faces alone does no
      // harm.
      if (!finite(corner[i])) throw GeometryError(MODULE, "A painted face has a corner that is not a finite point.");
    }
    std::vector<PaintLeaf> leaves;
    try {
      leaves = decode(*find_value((*attrs)[f], *key));
    } catch (const PaintFormatError&) {
      leaves = whole;
    }
    for (const PaintLeaf& leaf : leaves) {
      for (int i = 0; i < 3; ++i)
        for (int axis = 0; axis < 3; ++axis) {
          // Each leaf corner is a weighted sum of the face's corners: (0, 0.5, 0.5) lands halfway
          // between corners 1 and 2. The sum is taken in double and narrowed to float only when
          // stored.
          const double x = leaf.corners[i][0] * corner[0][axis] + leaf.corners[i][1] * corner[1][axis] +
                           leaf.corners[i][2] * corner[2][axis];
          out.positions.push_back(static_cast<float>(x));
        }
      out.faces.push_back(static_cast<std::int32_t>(f));
      const Rgb c = colour_of(leaf.state);
      // Every leaf adds nine floats, one face number and three colour bytes; the arrays must stay
      // in step.
      out.colors.insert(out.colors.end(), c.begin(), c.end());
    }
  }
  // Each painted face yields at least one leaf, so empty arrays mean that no face was painted.
  if (out.faces.empty()) return std::nullopt;
  return out;
}

}  // namespace wexbay::paint
