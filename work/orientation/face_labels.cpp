#include "work/orientation/face_labels.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <algorithm>

#include "engine/base/errors.hpp"

namespace wexbay::orientation {

namespace {

const char* const kModule = "orientation";

// The boundary segments of polygonal geometries as two-point lines, each with the position of
// the geometry it came from. A centre outside a polygon is as far from it as from the nearest of
// its segments, so a tree over these finds exact distances while reading only nearby segments.
struct Edges {
  std::vector<Polygon> segments;
  std::vector<std::int32_t> owner;
};

void add_edges(Edges& edges, const Polygon& geometry, std::int32_t owner) {
  auto add_ring = [&](const Contour& ring) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      edges.segments.push_back(Polygon::line_string({ring[i], ring[(i + 1) % ring.size()]}));
      edges.owner.push_back(owner);
    }
  };
  for (const Polygon& part : geometry.geoms()) {
    if (part.is_empty() || part.geom_type() != "Polygon") continue;
    add_ring(part.exterior());
    for (const Contour& hole : part.interiors()) add_ring(hole);
  }
}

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
  // A leftover centre lies in no piece's interior and not in the band's, so its distance to
  // each is its least distance to that one's boundary segments.
  Edges piece_edges;
  for (std::size_t k = 0; k < pieces.size(); ++k) add_edges(piece_edges, pieces[k], std::int32_t(k));
  Edges band_edges;
  if (has_band) add_edges(band_edges, band, 0);
  std::vector<std::int32_t> piece_owner = std::move(piece_edges.owner);
  const StrTree piece_tree(std::move(piece_edges.segments));
  const StrTree band_tree(std::move(band_edges.segments));
  std::vector<double> reach_of(pieces.size(), inf);
  for (std::size_t r : rows) {
    if (labels[r] != NOT_RAISED) continue;
    const Point2& c = centers[r];
    const Polygon point = Polygon::point(c);
    const Polygon window = Polygon::box(c[0] - reach, c[1] - reach, c[0] + reach, c[1] + reach);
    double piece_distance = inf;
    std::int32_t nearest = NOT_RAISED;
    for (std::size_t k : piece_tree.query(window)) {
      const double d = point.distance(piece_tree.geometry(k));
      const std::int32_t owner = piece_owner[k];
      // The lowest piece index wins among equal distances.
      if (d < piece_distance || (d == piece_distance && owner < nearest)) {
        piece_distance = d;
        nearest = owner;
      }
    }
    if (piece_distance > reach) {
      piece_distance = inf;
      nearest = NOT_RAISED;
    }
    double band_distance = inf;
    for (std::size_t k : band_tree.query(window)) {
      band_distance = std::min(band_distance, point.distance(band_tree.geometry(k)));
    }
    labels[r] = (band_distance <= reach && band_distance < piece_distance) ? BORDER : nearest;
  }
  return labels;
}

}  // namespace wexbay::orientation
