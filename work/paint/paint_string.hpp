#pragma once
// The slicers' per-triangle paint strings: a hexadecimal digit stream, read from the last
// character, describing a tree of halved sub-triangles whose leaves carry paint states 0..18.
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh.hpp"
#include "work/paint/attributes.hpp"

namespace wexbay::paint {

// Local names of the attributes that hold paint strings.
inline constexpr std::array<std::string_view, 2> PAINT_KEYS = {"paint_color", "mmu_segmentation"};

// Every failure to read or write a paint string; callers that tolerate bad paint catch this kind.
class PaintFormatError : public Error {
public:
  explicit PaintFormatError(const std::string& message) : Error("paint", message) {}
};

// Row i: barycentric coordinates of the leaf's corner i with respect to the face's corners in
// their stored order.
using Corners = std::array<Vec3, 3>;

struct PaintLeaf {
  Corners corners;
  int state = 0;  // 0 unpainted, k = 1..18 the k-th paint colour
  friend bool operator==(const PaintLeaf&, const PaintLeaf&) = default;
};

// The part of an attribute name after its last "}".
std::string_view local(std::string_view key);
// A paint attribute, or exactly "p1" or "pid".
bool is_colour(std::string_view key);
// The first name in record order whose local name is a paint key; empty when there is none.
std::optional<std::string> paint_key(const Attributes& attrs);

// The leaves in decode order (depth first, last-listed child first). Throws PaintFormatError.
std::vector<PaintLeaf> decode(std::string_view text);
// The one-leaf text of a whole triangle of one state; "" for a state of 0 or below.
std::string encode(int state);
// The state of the first leaf in decode order that holds the point (within -1e-9), else 0.
// Decode failures pass through; a non-finite point throws GeometryError.
int state_at(std::string_view text, const Vec3& bary);
// The states that occur among the leaves; empty for a text that does not decode.
std::set<int> states(std::string_view text);

// state_at on leaves already decoded; a point that no leaf holds (NaN included) gives 0.
int state_in(const std::vector<PaintLeaf>& leaves, const Vec3& bary);

}  // namespace wexbay::paint
