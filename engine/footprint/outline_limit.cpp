/*
 * Measures every considered feature by its stored outline points and, for those above the limit,
 * either yields a slightly reduced outline or words the reason for refusing. Both methods of
 * OutlineLimits start from considered_sizes and share the results cached by simplified_of, so
 * asking one object for the refusal and then for the table repeats no search. The free functions
 * build a temporary object per call and therefore share nothing between calls. The table leaves
 * out features that could not be reduced, so only the refusal text reveals them.
 */
#include "engine/footprint/outline_limit.hpp"

#include <algorithm>

#include "engine/base/errors.hpp"
#include "engine/base/general_format.hpp"
#include "engine/footprint/detail.hpp"
#include "engine/footprint/outline_simplify.hpp"

namespace wexbay::footprint {
namespace {

using detail::MODULE;
using detail::with_thousands;

std::int64_t hole_count(const Polygon& p) {
  std::int64_t holes = 0;
  for (const Polygon& part : p.geoms()) {
    // Holes are summed over all polygon parts, and parts of other geometry types add nothing.
    if (part.geom_type() == "Polygon") holes += part.num_interior_rings();
  }
  return holes;
}

// The (outline points, index) of every considered feature, in index order.
std::vector<std::pair<std::int64_t, std::size_t>> considered_sizes(const FeatureExtraction& x,
                                                                   const FeatureFlags& roofed) {
  // Flags are matched to features by index: a list that is too short throws before any feature is
  // measured, while surplus flags are ignored.
  if (roofed && roofed->size() < x.polygons.size())
    throw IndexError(MODULE, "The feature flags hold " + std::to_string(roofed->size()) +
                                 " entries for " + std::to_string(x.polygons.size()) + " features.");
  std::vector<std::pair<std::int64_t, std::size_t>> sizes;
  for (std::size_t i = 0; i < x.polygons.size(); ++i) {
    if (roofed && !(*roofed)[i]) continue;
    sizes.emplace_back(outline_points(x.polygons[i]), i);
  }
  return sizes;
}

// The floor lies inside the feature's outer outline, so it is the bottom of the feature's holes.
bool surrounds_recesses(const Polygon& poly, const Polygon& floor) {
  // The empty floor must be ruled out here, because its area of 0 would pass the comparison at the
  // end (0 <= 0) and count as enclosed.
  if (hole_count(poly) < 1 || floor.is_empty()) return false;
  std::vector<Polygon> outers;
  for (const Polygon& part : poly.geoms()) {
    // Keeping just the exterior ring fills the holes, so a floor lying at the bottom of them
    // counts as covered.
    if (part.geom_type() == "Polygon" && !part.is_empty()) outers.push_back(Polygon::from_rings(part.exterior()));
  }
  const Polygon filled = outers.size() == 1 ? outers.front() : Polygon::unary_union(outers);
  // The allowance is relative, to absorb rounding in the overlay: a floor of 200 square mm may
  // stick out by 0.0002.
  return floor.difference(filled).area() <= 1e-6 * floor.area();
}

}  // namespace

std::int64_t outline_points(const Polygon& p) { return p.num_points(); }

std::optional<std::pair<Polygon, double>> simplified_outline(const Polygon& poly) {
  // A tolerance of 0.0 marks an untouched outline, which callers can tell apart from the empty
  // result of a failed search.
  if (outline_points(poly) <= MAX_OUTLINE_POINTS) return std::pair<Polygon, double>{poly, 0.0};
  const std::int64_t holes = hole_count(poly);
  OutlineSimplifier simplifier(poly);
  for (double t : OUTLINE_SIMPLIFY) {
    // The outline is pulled in by the same t that the simplification was given. Mitred joins
    // matter because rounded ones would add arc points and work against the limit.
    Polygon q = simplifier.simplified(t).buffer(-t, detail::mitre_joins());
    // The validity test, by far the dearest, goes last.
    if (q.geom_type() == "Polygon" && q.num_interior_rings() == holes && outline_points(q) <= MAX_OUTLINE_POINTS &&
        q.is_valid())
      return std::pair<Polygon, double>{std::move(q), t};
  }
  return std::nullopt;
}

SimplificationTable outlines_simplified(const FeatureExtraction& x, const FeatureFlags& roofed) {
  return OutlineLimits(x, roofed).simplified();
}

std::optional<std::string> simplification_note(const SimplificationTable& simplified) {
  if (simplified.empty()) return std::nullopt;
  const bool one = simplified.size() == 1;
  double t = 0.0;
  std::int64_t before = 0;
  std::int64_t after = 0;
  for (const auto& [index, entry] : simplified) {
    // The note quotes the largest tolerance but the sums of the points, so with several features
    // the total after simplification may exceed the limit for one.
    t = std::max(t, entry.tolerance);
    before += entry.points_before;
    after += entry.points_after;
  }
  std::string note = one ? "One feature is" : std::to_string(simplified.size()) + " features are";
  note += " too detailed to chamfer in one piece as drawn (";
  note += with_thousands(before);
  note += " outline points; up to ";
  note += with_thousands(MAX_OUTLINE_POINTS);
  note += " can be). ";
  note += one ? "Its outline is" : "Their outlines are";
  note += " simplified by ";
  note += general_format(t, 6);
  note += " mm to ";
  note += with_thousands(after);
  note += " points, too little to see or print.";
  return note;
}

std::optional<std::string> too_detailed(const FeatureExtraction& x, const FeatureFlags& roofed) {
  return OutlineLimits(x, roofed).too_detailed();
}

OutlineLimits::OutlineLimits(const FeatureExtraction& x, FeatureFlags roofed) : x_(x), roofed_(std::move(roofed)) {}

const std::optional<std::pair<Polygon, double>>& OutlineLimits::simplified_of(std::size_t index) {
  auto it = found_.find(index);
  // A failed search is stored too, as an empty optional, and is not run again. The returned
  // reference survives later insertions because map nodes do not move.
  if (it == found_.end()) it = found_.emplace(index, simplified_outline(x_.polygons[index])).first;
  return it->second;
}

SimplificationTable OutlineLimits::simplified() {
  SimplificationTable table;
  for (const auto& [points, i] : considered_sizes(x_, roofed_)) {
    // Within the limit the outline comes back unchanged with tolerance 0: no entry.
    if (points <= MAX_OUTLINE_POINTS) continue;
    const std::optional<std::pair<Polygon, double>>& found = simplified_of(i);
    if (!found || found->second == 0.0) continue;
    table.emplace(i, SimplifiedOutline{found->first, found->second, points, outline_points(found->first)});
  }
  return table;
}

std::optional<std::string> OutlineLimits::too_detailed() {
  const FeatureExtraction& x = x_;
  const std::vector<std::pair<std::int64_t, std::size_t>> sizes = considered_sizes(x, roofed_);
  if (sizes.empty()) return std::nullopt;
  // Pairs compare by points first and index second, so between equally large outlines the later
  // feature is taken.
  const auto [points, index] = *std::max_element(sizes.begin(), sizes.end());
  if (points <= MAX_OUTLINE_POINTS) return std::nullopt;

  const Polygon& poly = x.polygons[index];
  // This comes before any simplification and looks at the largest feature only; a smaller one that
  // surrounds the floor takes the general path below.
  if (surrounds_recesses(poly, x.source_floor)) {
    const std::int64_t holes = hole_count(poly);
    std::string text =
        "The face you picked is the floor of recesses cut into the surface, so the surface around "
        "them is one feature with ";
    text += std::to_string(holes);
    text += " hole";
    if (holes != 1) text += "s";
    text += " and ";
    text += with_thousands(points);
    text += " outline points, more than this version can chamfer in one piece (";
    text += with_thousands(MAX_OUTLINE_POINTS);
    text += "). Chamfering recessed patterns is planned for a later version";
    return text;
  }

  // The largest over-limit outline that no tolerance brings under the limit is quoted.
  std::vector<std::pair<std::int64_t, std::size_t>> largest_first = sizes;
  std::stable_sort(largest_first.begin(), largest_first.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::int64_t worst = 0;
  for (const auto& [count, i] : largest_first) {
    // Sizes are descending, so the first outline within the limit ends the search, and the first
    // failure is the largest one.
    if (count <= MAX_OUTLINE_POINTS) break;
    if (!simplified_of(i)) {
      worst = count;
      break;
    }
  }
  // Zero can stand for "none failed" because a failing count is above the limit.
  if (worst == 0) return std::nullopt;
  std::string text = "One feature is too detailed to chamfer in one piece: its outline has ";
  text += with_thousands(worst);
  text += " points, and this version handles up to ";
  text += with_thousands(MAX_OUTLINE_POINTS);
  text += " (simplified by up to ";
  text += general_format(OUTLINE_SIMPLIFY.back(), 6);
  text += " mm, it still has more). Select fewer or smaller features, or pick a different face as the base";
  return text;
}

}  // namespace wexbay::footprint
