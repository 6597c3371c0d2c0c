/*
 * Turns paint strings into lists of leaf triangles and back, and answers which state holds at a
 * point. Decoding trims the text, reverses its digits into a stream of 4-bit values and lets a
 * recursive reader consume them, one node at a time, starting from the whole triangle. Leaf
 * corners are barycentric, so the result does not depend on the shape of the face. Lookups scan
 * the leaves in decode order, which makes that order decide ties on shared edges. Only single-leaf
 * texts are ever written.
 */
#include "work/paint/paint_string.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <optional>

namespace wexbay::paint {
namespace {

// Leaves lie at depth 30 at most; a node deeper than that is malformed.
constexpr int MAX_DEPTH = 30;
// Slightly below zero, so that rounding does not push a point on an edge out of both neighbouring
// leaves.
constexpr double INSIDE = -1e-9;

const char* const TRUNCATED = "Truncated or malformed paint data";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Halving is exact here: down to depth 30 the coordinates are multiples of 2^-30, which a double
// holds without rounding.
Vec3 mid(const Vec3& p, const Vec3& q) { return {(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2}; }

class Reader {
public:
  // `out` is kept by reference and has to outlive the reader.
  Reader(std::vector<std::uint8_t> stream, std::vector<PaintLeaf>& out) : stream_(std::move(stream)), out_(out) {}

  // Reads one node and, through recursion, everything below it. The low two bits of a digit give
  // the kind of split, the high two a state or a rotation. "481" is read as 1, 8, 4: a split in
  // two, then leaves of state 2 and state 1.
  void node(const Corners& c, int depth) {
    // The depth test also bounds the recursion, however long the text is.
    if (at_ == stream_.size() || depth > MAX_DEPTH) throw PaintFormatError(TRUNCATED);
    const int code = stream_[at_++];
    const int split = code & 3;
    const int high = code >> 2;
    if (split == 0) {
      int state = high;
      // High bits of 3 mean that the state follows in a digit of its own: "2C" reads C, then 2,
      // and gives 2 + 3 = 5.
      if (high == 3) {
        if (at_ == stream_.size()) throw PaintFormatError("Truncated paint state");
        state = stream_[at_++] + 3;
      }
      out_.push_back({c, state});
      return;
    }
    // The rotation picks the corner the split starts from. A split in four ignores it, and a value
    // of 3 wraps to 0. In "485" the 5 has split 1 and high 1, so a, b, d are corners 1, 2, 0.
    const int turn = split == 3 ? 0 : high % 3;
    const Vec3& a = c[turn];
    const Vec3& b = c[(turn + 1) % 3];
    const Vec3& d = c[(turn + 2) % 3];
    // Children are stored last-listed first.
    if (split == 1) {
      const Vec3 m = mid(d, b);
      node({m, d, a}, depth + 1);
      node({a, b, m}, depth + 1);
    } else if (split == 2) {
      const Vec3 m1 = mid(b, a), m2 = mid(a, d);
      node({b, d, m2}, depth + 1);
      node({m1, b, m2}, depth + 1);
      node({a, m1, m2}, depth + 1);
    } else {
      const Vec3 m01 = mid(b, a), m12 = mid(d, b), m20 = mid(a, d);
      node({m01, m12, m20}, depth + 1);
      node({m12, d, m20}, depth + 1);
      node({m01, b, m12}, depth + 1);
      node({a, m01, m20}, depth + 1);
    }
  }

  bool used_up() const { return at_ == stream_.size(); }

private:
  std::vector<std::uint8_t> stream_;
  std::size_t at_ = 0;
  std::vector<PaintLeaf>& out_;
};

}  // namespace

std::string_view local(std::string_view key) {
  // The last brace counts, so a namespace that itself contains "}" is still cut off whole.
  const std::size_t brace = key.rfind('}');
  return brace == std::string_view::npos ? key : key.substr(brace + 1);
}

bool is_colour(std::string_view key) {
  const std::string_view name = local(key);
  return name == PAINT_KEYS[0] || name == PAINT_KEYS[1] || key == "p1" || key == "pid";
}

std::optional<std::string> paint_key(const Attributes& attrs) {
  for (const auto& [name, value] : entries(attrs)) {
    const std::string_view l = local(name);
    // Returns the full stored name, not the local one, so that it can be used to look up the
    // value.
    if (l == PAINT_KEYS[0] || l == PAINT_KEYS[1]) return name;
  }
  return std::nullopt;
}

std::vector<PaintLeaf> decode(std::string_view text) {
  std::size_t first = 0, last = text.size();
  while (first < last && is_blank(text[first])) ++first;
  while (last > first && is_blank(text[last - 1])) --last;
  std::vector<std::uint8_t> stream;
  stream.reserve(last - first);
  // The root of the tree is the last character, hence the backward walk.
  for (std::size_t i = last; i > first; --i) {
    const int value = nibble(text[i - 1]);
    if (value < 0) throw PaintFormatError("Paint data holds a character that is not a hexadecimal digit");
    stream.push_back(static_cast<std::uint8_t>(value));
  }
  std::vector<PaintLeaf> leaves;
  Reader reader(std::move(stream), leaves);
  reader.node({Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}, 0);
  // The root node must consume the whole stream: "44" is a complete leaf with one digit left over.
  if (!reader.used_up()) throw PaintFormatError("Trailing paint data");
  return leaves;
}

std::string encode(int state) {
  static const char* const DIGITS = "0123456789ABCDEF";
  if (state <= 0) return "";
  // The state sits in the high two bits above a split of 0: 1 gives "4" and 2 gives "8".
  if (state <= 2) return std::string(1, DIGITS[state * 4]);
  if (state > 18) throw PaintFormatError("Paint state " + std::to_string(state) + " is beyond the format");
  // The extension digit comes first in the text because reading starts at the end: 13 gives "AC".
  return std::string{DIGITS[state - 3], 'C'};
}

int state_in(const std::vector<PaintLeaf>& leaves, const Vec3& bary) {
  const Eigen::RowVector3d point(bary[0], bary[1], bary[2]);
  for (const PaintLeaf& leaf : leaves) {
    Eigen::Matrix3d c;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) c(i, j) = leaf.corners[i][j];
    // The rows of `c` are the leaf's corners, so point = w * c, and the inverse yields the weights
    // relative to the leaf.
    const Eigen::RowVector3d w = point * c.inverse();
    if (w[0] >= INSIDE && w[1] >= INSIDE && w[2] >= INSIDE) return leaf.state;
  }
  return 0;
}

int state_at(std::string_view text, const Vec3& bary) {
  // Decoding comes first, so a bad text is reported even when the point is bad too.
  std::vector<PaintLeaf> leaves = decode(text);
  if (!std::isfinite(bary[0]) || !std::isfinite(bary[1]) || !std::isfinite(bary[2])) {
    throw GeometryError("paint", "The point has a coordinate that is not a finite number.");
  }
  return state_in(leaves, bary);
}

// A text that decodes has at least one leaf, so an empty set always means that it did not decode.
std::set<int> states(std::string_view text) {
  std::set<int> found;
  try {
    for (const PaintLeaf& leaf : decode(text)) found.insert(leaf.state);
  } catch (const PaintFormatError&) {
    found.clear();
  }
  return found;
}

}  // namespace wexbay::paint
