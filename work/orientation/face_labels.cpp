#include "work/orientation/face_labels.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "engine/base/errors.hpp"

namespace wexbay::orientation {

namespace {

const char* const kModule = "orientation";

}  // namespace

FaceLabels label_faces(const std::vector<Point2>& centers, const std::vector<bool>& raised,
                       const std::vector<Polygon>& pieces, const Polygon& band, double tolerance) {
  if (raised.size() != centers.size()) {
    throw UserError(kModule, "The face labels need one raised flag per face centre (" +
                                 std::to_string(centers.size()) + " centres, " +
                                 std::to_string(raised.size()) + " flags).");
  }
  if (!std::isfinite(tolerance) || tolerance <= 0.0) {
    throw UserError(kModule, "The face labels need a finite, positive tolerance.");
  }
  FaceLabels labels(centers.size(), NOT_RAISED);
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < raised.size(); ++i) {
    if (!raised[i]) continue;
    if (!std::isfinite(centers[i][0]) || !std::isfinite(centers[i][1])) {
      throw UserError(kModule, "Face centre " + std::to_string(i) + " is not a finite point.");
    }
    rows.push_back(i);
  }
  if (rows.empty()) return labels;

  // Inside a piece: the tree narrows each centre to the pieces whose envelope holds it, then one
  // prepared test per piece settles its candidates together (a point on the outline is outside).
  std::optional<StrTree> tree;
  if (!pieces.empty()) {
    tree.emplace(pieces);
    std::vector<std::vector<std::size_t>> candidates(pieces.size());
    for (std::size_t r : rows) {
      for (std::size_t k : tree->query(Polygon::point(centers[r]))) candidates[k].push_back(r);
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (candidates[k].empty() || !pieces[k].is_polygonal()) continue;
      std::vector<Point2> points;
      points.reserve(candidates[k].size());
      for (std::size_t r : candidates[k]) points.push_back(centers[r]);
      const std::vector<bool> inside = PreparedPolygon(pieces[k]).contains(points);
      // Pieces go in ascending order, so the lowest index holding a centre keeps it.
      for (std::size_t j = 0; j < inside.size(); ++j) {
        if (inside[j] && labels[candidates[k][j]] == NOT_RAISED) labels[candidates[k][j]] = std::int32_t(k);
      }
    }
  }

  // Inside the band.
  const bool has_band = !band.is_empty();
  if (has_band) {
    std::vector<std::size_t> open;
    std::vector<Point2> points;
    for (std::size_t r : rows) {
      if (labels[r] != NOT_RAISED) continue;
      open.push_back(r);
      points.push_back(centers[r]);
    }
    if (!open.empty() && band.is_polygonal()) {
      const std::vector<bool> inside = PreparedPolygon(band).contains(points);
      for (std::size_t j = 0; j < inside.size(); ++j) {
        if (inside[j]) labels[open[j]] = BORDER;
      }
    }
  }

  // The rest: the nearer of piece and band within reach, a piece winning a tie.
  const double reach = 4.0 * tolerance;
  const double inf = std::numeric_limits<double>::infinity();
  Bounds band_box{};
  if (has_band) band_box = band.bounds();
  for (std::size_t r : rows) {
    if (labels[r] != NOT_RAISED) continue;
    const Point2& c = centers[r];
    const Polygon point = Polygon::point(c);
    double piece_distance = inf;
    std::int32_t nearest = NOT_RAISED;
    if (tree) {
      // A window query first: most leftover centres have no piece within reach at all.
      const Polygon window = Polygon::box(c[0] - reach, c[1] - reach, c[0] + reach, c[1] + reach);
      if (!tree->query(window).empty()) {
        const std::vector<std::size_t> found = tree->query_nearest(point, reach, false);
        if (!found.empty()) {
          nearest = std::int32_t(found.front());
          piece_distance = point.distance(pieces[found.front()]);
        }
      }
    }
    double band_distance = inf;
    // Beyond the band's envelope grown by the reach, the band cannot be within reach.
    if (has_band && c[0] >= band_box[0] - reach && c[0] <= band_box[2] + reach &&
        c[1] >= band_box[1] - reach && c[1] <= band_box[3] + reach) {
      band_distance = point.distance(band);
    }
    labels[r] = (band_distance <= reach && band_distance < piece_distance) ? BORDER : nearest;
  }
  return labels;
}

}  // namespace wexbay::orientation
