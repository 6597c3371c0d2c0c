/*
 * Decides which features, or parts of them, a conversion may change and what stays as it is.
 * plan_with checks its input, finds the border features from one shared envelope, splits them into
 * rim band and joined part on request, and then seeks the inner face. That search feeds back into
 * earlier results: thick rim pieces inside the face go to the joined part, and features mostly
 * outside it become border. Pieces, kept parts and the band are therefore built last, from the
 * final border set and rims.
 */
#include "engine/feature_selection/selection_plan.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/feature_selection/geometry_helpers.hpp"
#include "engine/feature_selection/inner_face.hpp"
#include "engine/feature_selection/inner_walls.hpp"
#include "engine/feature_selection/rim_band.hpp"

namespace wexbay::feature_selection {

using detail::require_finite;
using detail::require_tolerance;

namespace {

// A border feature's attached part must exceed this share of its area to be converted.
constexpr double LEAST_ATTACHED_SHARE = 0.01;
// Rim pieces inside the inner face thinner than about twice this many tolerances stay put.
constexpr double THIN_RIM_PIECE = 10.0;
// A feature with more than this share of its area outside the inner face joins the border.
constexpr double MOSTLY_OUTSIDE = 0.5;

// A border feature cut in two: `band` stays and `joined` can be converted. `index` is its position
// in the input polygons. Area moves only from `band` to `joined`, so the two together keep
// covering the same ground.
struct RimEntry {
  int index = 0;
  Polygon band;
  Polygon joined;
};

}  // namespace

// Each doubt is compared only with those already kept, so the order matters and a dropped doubt
// hides nothing. With radii of 5 and points at 0, 4 and 8 on a line, the second is dropped and the
// third stays, being 8 from the first.
std::vector<InnerFaceDoubt> detail::without_near_duplicates(std::vector<InnerFaceDoubt> doubts) {
  std::vector<InnerFaceDoubt> kept;
  for (InnerFaceDoubt& d : doubts) {
    bool duplicate = false;
    if (d.has_point()) {
      for (const InnerFaceDoubt& k : kept) {
        if (!k.has_point()) continue;
        const double apart = detail::distance({*k.x, *k.y}, {*d.x, *d.y});
        // A missing radius counts as 0, so two doubts without one are duplicates only at the very
        // same point.
        if (apart <= std::max(k.r.value_or(0.0), d.r.value_or(0.0))) {
          duplicate = true;
          break;
        }
      }
    }
    if (!duplicate) kept.push_back(std::move(d));
  }
  return kept;
}

namespace {

// Moves the pieces of each rim band that fall inside the inner face over to the joined part.
void move_rim_pieces_inside(std::vector<RimEntry>& rims, const Polygon& interior, double tolerance,
                            const std::optional<Polygon>& walls, std::vector<InnerFaceDoubt>& doubts) {
  const double boundary_length = interior.length();
  for (RimEntry& entry : rims) {
    std::vector<Polygon> moved;
    // With a tolerance of 0.01 the piece shrinks by 0.1 from every side, so one less than 0.2
    // across vanishes and stays in the band.
    for (Polygon& piece : parts(entry.band.intersection(interior)))
      if (!piece.buffer(-THIN_RIM_PIECE * tolerance).is_empty()) moved.push_back(std::move(piece));
    if (moved.empty()) continue;
    for (const Polygon& piece : moved) {
      const Point2 c = detail::representative_point(piece);
      const Bounds box = piece.bounds();
      const double size = std::max(box[2] - box[0], box[3] - box[1]);
      // Every piece in `moved` changes over, but only one that is large against the face's
      // perimeter also raises a doubt.
      if (size > DOUBT_BREAK * boundary_length) {
        for (InnerFaceDoubt& d : resolved({InnerFaceDoubt::at(c[0], c[1], size / 2.0, "moved")}, walls))
          doubts.push_back(std::move(d));
      }
    }
    // The same union is taken from the band and added to the joined part, so no area is lost or
    // held by both.
    const Polygon m = Polygon::unary_union(moved);
    entry.band = entry.band.difference(m);
    entry.joined = entry.joined.union_with(m);
  }
}

}  // namespace

namespace detail {

SelectionPlan plan_with(const std::vector<Polygon>& polygons, const Polygon& /*backing*/, double tolerance,
                        const PlanOptions& options, bool border_outside) {
  require_tolerance(tolerance);
  require_finite(polygons, "feature outlines");
  if (options.include_points) require_finite(std::span<const Point2>(*options.include_points), "clicked points");
  if (options.inner_walls) require_finite(std::span<const Point2>(*options.inner_walls), "clicked walls");
  // Signed, so that a negative locked index compares as negative and is refused.
  const int count = static_cast<int>(polygons.size());
  for (const int i : options.locked) {
    if (i < 0 || i >= count)
      throw IndexError(MODULE, "The locked feature " + std::to_string(i) + " is not one of the " +
                                   std::to_string(count) + " features.");
  }
  const bool exclude = options.exclude_border;

  SelectionPlan out;
  // The border rows and the rim bands read the same envelope of all features.
  const Envelope envelope = envelope_edge(polygons, tolerance);
  // Filled by border_report_on under the feature's index and handed on to rim_on below; a feature
  // without an entry passes a null pointer.
  std::map<int, Polygon> strips;
  out.runs = border_report_on(polygons, envelope, tolerance, &strips);
  std::set<int> border;
  for (const BorderRow& row : out.runs)
    if (row.border) border.insert(row.component);

  std::vector<RimEntry> rims;
  if (exclude && options.attached) {
    for (const int i : border) {
      const auto made = strips.find(i);
      RimSplit split = rim_on(polygons[i], envelope, tolerance, made != strips.end() ? &made->second : nullptr);
      // Without an entry in `rims` the whole feature remains border. A frame of 1900 with a bump
      // of 15 has a share of 15 / 1915, about 0.8 percent, and gets none.
      if (!split.attached.is_empty() && split.attached.area() > LEAST_ATTACHED_SHARE * polygons[i].area())
        rims.push_back({i, std::move(split.band), std::move(split.attached)});
    }
  }

  if (exclude && options.inner_walls && !options.inner_walls->empty())
    out.walls = wall_runs(options.inner_walls, polygons, tolerance);

  std::vector<InnerFaceDoubt> doubts;
  // Recorded apart from `interior`, so a caller can tell a search that found nothing from one that
  // was not made.
  out.interior_sought = exclude && !border.empty() && border_outside;
  if (out.interior_sought) {
    // What the face is expected to enclose: the joined parts and every feature that is not border.
    // The border features themselves go in whole as `frames`.
    std::vector<Polygon> inside;
    for (const RimEntry& entry : rims) inside.push_back(entry.joined);
    for (int i = 0; i < count; ++i)
      if (!border.contains(i)) inside.push_back(polygons[i]);
    std::vector<Polygon> frames;
    for (const int i : border) frames.push_back(polygons[i]);
    out.interior = interior_face(frames, polygons, inside, tolerance, out.walls, &doubts);
    if (!out.interior) {
      // Replaces whatever doubts the failed search collected with a single one that has no point.
      doubts = {InnerFaceDoubt::missing()};
    } else {
      move_rim_pieces_inside(rims, *out.interior, tolerance, out.walls, doubts);
      for (BorderRow& row : out.runs) {
        const Polygon& q = polygons[row.component];
        const double area = q.area();
        // A feature without area has no share to compare and keeps its row as it is; the negated
        // test also catches a NaN area.
        if (row.border || !(area > 0.0)) continue;
        // A 10 by 3 feature with 2 of its height outside has 20 of 30 out there, more than half,
        // and joins the border.
        if (q.difference(*out.interior).area() > MOSTLY_OUTSIDE * area) {
          row.border = true;
          row.outside_inner_face = true;
          // The row and the set must change together: the steps below read only the set, while
          // callers see the row.
          border.insert(row.component);
        }
      }
    }
  }
  out.doubts = without_near_duplicates(std::move(doubts));

  const std::set<int> locked(options.locked.begin(), options.locked.end());
  std::map<int, const RimEntry*> rim_of;
  // These pointers into `rims` hold only because nothing is added to it from here on.
  for (const RimEntry& entry : rims) rim_of[entry.index] = &entry;
  std::vector<std::optional<Polygon>> partial(polygons.size());
  std::set<int> roofed;
  for (int i = 0; i < count; ++i) {
    if (locked.contains(i)) continue;
    const auto entry = rim_of.find(i);
    const bool has_rim = entry != rim_of.end();
    // Also guards the `entry->second` below: past this line an excluded border feature is sure to
    // have a rim entry.
    if (exclude && border.contains(i) && !has_rim) continue;
    SelectionPiece piece;
    piece.component = i;
    piece.polygon = exclude && border.contains(i) ? entry->second->joined : polygons[i];
    piece.point = representative_point(piece.polygon);
    if (!options.include_points) {
      piece.selected = true;
    } else if (!options.include_points->empty() && !piece.polygon.is_empty()) {
      // Growing the piece lets a click up to one tolerance outside its outline still select it.
      const PreparedPolygon grown(piece.polygon.buffer(tolerance));
      piece.selected = std::any_of(options.include_points->begin(), options.include_points->end(),
                                   [&](const Point2& p) { return grown.contains(p); });
    }
    if (piece.selected) roofed.insert(i);
    // Set for every rim feature, but read further down only if its piece was selected.
    if (has_rim) partial[i] = entry->second->band;
    out.pieces.push_back(std::move(piece));
  }

  out.excluded.reserve(polygons.size());
  // An unselected or locked feature is kept whole, a selected one not at all, and a selected
  // border feature keeps just its rim band.
  for (int i = 0; i < count; ++i)
    out.excluded.push_back(roofed.contains(i) ? partial[i] : std::optional<Polygon>(polygons[i]));

  // Built from the border set alone, so locked border features count too. A rim feature gives only
  // its band here, even if its joined part was not selected and `excluded` holds it whole.
  if (exclude && !border.empty()) {
    std::vector<Polygon> kept;
    for (const int i : border) {
      const auto entry = rim_of.find(i);
      kept.push_back(entry != rim_of.end() ? entry->second->band : polygons[i]);
    }
    out.band = Polygon::unary_union(kept);
  }

  out.locked = options.locked;
  // Sorted but not made unique: an index locked twice appears twice.
  std::sort(out.locked.begin(), out.locked.end());
  for (const RimEntry& entry : rims) out.attached.push_back(entry.index);
  std::sort(out.attached.begin(), out.attached.end());
  return out;
}

}  // namespace detail

SelectionPlan plan(const std::vector<Polygon>& polygons, const Polygon& /*footprint*/, const Polygon& backing,
                   double tolerance, const PlanOptions& options) {
  return detail::plan_with(polygons, backing, tolerance, options, BORDER_OUTSIDE);
}

}  // namespace wexbay::feature_selection
