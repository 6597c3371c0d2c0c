/*
 * Checks colour-like texts, reads placements from their text form and moves points with them. A
 * placement is a 4 by 4 matrix applied to row vectors: the first three rows turn and scale, the
 * last row shifts, and the fourth column stays 0, 0, 0, 1. matrix fills it from twelve numbers,
 * world applies it, and to_local undoes it within rounding.
 */
#include "work/model_files/part.hpp"

#include <Eigen/Dense>

#include <cctype>
#include <cmath>

#include "engine/base/errors.hpp"
#include "work/model_files/numbers.hpp"

namespace wexbay::model_files {
namespace {

const char* const MODULE = "model_files";
const char* const MALFORMED_PLACEMENT =
    "This 3MF has a malformed placement (transform); re-export it from your slicer";

}  // namespace

bool HEX(std::string_view text) {
  // Only the first seven characters are checked, so "#12AB34FF" passes as well, while "#12AB3" is
  // too short.
  if (text.size() < 7 || text[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string C(std::string_view tag) { return std::string("{") + CORE + "}" + std::string(tag); }

Placement identity_placement() {
  Placement M{};
  for (int i = 0; i < 4; ++i) M[i][i] = 1.0;
  return M;
}

Placement matrix(const std::optional<std::string>& text) {
  Placement M = identity_placement();
  // Absent or empty text means no movement. A text of blanks alone is not empty: it yields no
  // numbers and is refused by the count below.
  if (!text || text->empty()) return M;
  std::vector<double> values;
  std::size_t at = 0;
  const std::string& s = *text;
  while (at < s.size()) {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
    std::size_t end = at;
    while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
    if (end == at) break;
    const std::string_view token(s.data() + at, end - at);
    const std::optional<double> value = parse_float(token);
    if (!value) {
      throw UserError(MODULE, "This 3MF has a placement (transform) holding \"" + std::string(token.substr(0, 40)) +
                                  "\", which is not a number; re-export it from your slicer");
    }
    // parse_float accepts "inf" and "nan", which would spread to every point placed with them.
    if (!std::isfinite(*value)) throw UserError(MODULE, MALFORMED_PLACEMENT);
    values.push_back(*value);
    at = end;
  }
  if (values.size() != 12) throw UserError(MODULE, MALFORMED_PLACEMENT);
  for (int r = 0; r < 4; ++r) {
    // Values 9 to 11 land in row 3, the shift: "1 0 0 0 1 0 0 0 1 5 0 0" takes (1, 2, 3) to (6, 2,
    // 3).
    for (int c = 0; c < 3; ++c) M[r][c] = values[static_cast<std::size_t>(r * 3 + c)];
  }
  return M;
}

Vec3 world(const Vec3& p, const Placement& M) {
  Vec3 out;
  for (int c = 0; c < 3; ++c) out[c] = p[0] * M[0][c] + p[1] * M[1][c] + p[2] * M[2][c] + M[3][c];
  return out;
}

std::vector<Vec3> world(const std::vector<Vec3>& local, const Placement& M) {
  std::vector<Vec3> out;
  out.reserve(local.size());
  for (const Vec3& p : local) out.push_back(world(p, M));
  return out;
}

std::vector<Vec3> to_local(const std::vector<Vec3>& points, const Placement& M) {
  Eigen::Matrix3d block;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) block(r, c) = M[r][c];
  }
  // As LAPACK's inverse: singular exactly when LU with partial pivoting meets a zero pivot.
  const Eigen::PartialPivLU<Eigen::Matrix3d> lu(block);
  // Checked first, since a NaN pivot would not compare equal to zero.
  bool singular = !block.allFinite();
  for (int i = 0; i < 3 && !singular; ++i) singular = lu.matrixLU()(i, i) == 0.0;
  Eigen::Matrix3d inverse;
  if (!singular) {
    inverse = lu.inverse();
    // A pivot of 1e-310 is not zero, yet its reciprocal overflows to infinity.
    singular = !inverse.allFinite();
  }
  if (singular) throw LinearAlgebraError(MODULE, "Singular matrix: the placement's 3 by 3 block cannot be inverted.");
  std::vector<Vec3> out;
  out.reserve(points.size());
  for (const Vec3& p : points) {
    const double d[3] = {p[0] - M[3][0], p[1] - M[3][1], p[2] - M[3][2]};
    Vec3 q;
    for (int c = 0; c < 3; ++c) q[c] = d[0] * inverse(0, c) + d[1] * inverse(1, c) + d[2] * inverse(2, c);
    out.push_back(q);
  }
  return out;
}

}  // namespace wexbay::model_files
