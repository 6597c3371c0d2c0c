#pragma once
// The slope-correcting warp of one flat run: the around direction of the unrolled plane scaled by
// a factor before the flat conversion (forward) and back after it (back), so that chamfered walls
// keep their slope at one height once rolled onto the curved face; and the choice of that factor.
// Points are (x, y, h) rows; the warp reads and changes x and y only.
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/geometry/polygon.hpp"
#include "work/curved/surfaces.hpp"

namespace wexbay::curved {

class Squeeze {
public:
  struct Segments {
    std::vector<Point2> a, b;    // warped ends
    std::vector<Point2> a0, b0;  // unwarped ends
  };
  struct Cells {
    std::shared_ptr<const StrTree> tree;          // the warped triangles
    std::vector<std::array<Point2, 3>> tris;      // warped corners
    std::vector<std::array<Point2, 3>> origs;     // unwarped corners, same order
    double reach = 0.0;
  };

  std::string kind;
  double f = 1.0;
  std::optional<Segments> segments;
  std::optional<Cells> cells;
  double snap = 0.0;

  // GeometryError for a factor that is not a positive finite number.
  Squeeze(const FlatMap& surface, double factor);

  // Cylinder: x times f. Otherwise the polar angle times f at the same distance from the origin.
  Flat forward(const Flat& v) const;
  // The plain inverse; on a cone corrected by the kept edges (a vertex within `snap` of a kept
  // warped chord goes to the same fraction of the straight unwarped edge) and, over them, by the
  // kept cells (a vertex in a warped triangle, or within its reach, takes that triangle's affine
  // map back). Where several triangles could take a vertex the lowest index does.
  Flat back(const Flat& v) const;
  // Every ring edge of the polygon parts as a kept edge, and `snap`; nothing on a cylinder, with
  // f = 1, or when there is no edge (earlier tables then stay).
  void keep_outlines(const std::vector<Polygon>& polygons, double snap);
  // The constrained Delaunay triangles of the polygon parts (area 1e-12 and up) as kept cells.
  void keep_prisms(const std::vector<Polygon>& polygons, double reach);

private:
  bool linear() const { return kind == "cylinder"; }
  Point2 warp(const Point2& p) const;
};

struct SlopeFactor {
  double factor = 1.0;
  double stretch_at_low = 1.0;
  double stretch_at_high = 1.0;
};

// The surface's stretch at the middle of [low, high] (on a cone at the median distance of the
// points from the apex), capped by `limit`; and the stretches at `low` and at `high`, neither
// capped. GeometryError when a cone gets no point or a number is not finite.
SlopeFactor slope_factor(const Surface& surface, const FlatXY& flat_points, double low, double high,
                         std::optional<double> limit = std::nullopt);

}  // namespace wexbay::curved
