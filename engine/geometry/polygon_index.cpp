/*
 * Answers repeated containment, intersection and distance questions against geometry that stays
 * fixed. A prepared polygon tries its own index of ring edges for batches of points and for
 * triangles; the index settles a case from floating-point signs or leaves it to a GEOS predicate.
 * That index is built on the first such query and kept, and a geometry that cannot have one is
 * remembered too. The tree half finds candidates by bounding box, as indices into its geometry
 * list, then narrows them by an exact predicate or distance. Both classes own a GEOS handle
 * together with the storage it points into, so the two must move and die together.
 */
#include "engine/geometry/polygon.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/polygon_geos.hpp"

namespace wexbay {
using namespace polygon_geos;

// ---------------------------------------------------------------------------------------------
// Prepared geometry

namespace {
// Sign of the orientation of (a, b, c) when floating point settles it (Shewchuk's first
// filter), else 0.
int sure_orientation(const Point2& a, const Point2& b, const Point2& c) {
  constexpr double eps = 0x1p-53;
  // An eps of 2^-53 is the largest relative error of one rounded operation, which makes this about
  // 3.33e-16. With left and right both near 1, det must pass about 6.7e-16 before its sign is
  // believed.
  constexpr double bound = (3.0 + 16.0 * eps) * eps;
  const double left = (a[0] - c[0]) * (b[1] - c[1]);
  const double right = (a[1] - c[1]) * (b[0] - c[0]);
  const double det = left - right;
  // With opposite signs the subtraction adds magnitudes, so rounding cannot flip the result: left
  // = 2 and right = -3 give det = 5 and the answer 1.
  if ((left > 0.0 && right <= 0.0) || (left < 0.0 && right >= 0.0)) return det > 0.0 ? 1 : -1;
  if (left == 0.0) return right < 0.0 ? 1 : (right > 0.0 ? -1 : 0);
  const double sum = std::abs(left) + std::abs(right);
  // Products that overflow make det or the threshold infinite or NaN; neither comparison then
  // holds and the answer is 0, which callers treat as undecided.
  if (det > bound * sum) return 1;
  if (-det > bound * sum) return -1;
  return 0;
}

}  // namespace

// Edges of a valid polygonal geometry sorted into horizontal bands. Inside is decided by the
// parity of edge crossings of a ray towards +x, which for a valid geometry is the same as
// GEOS's answer everywhere off the boundary.
struct PreparedPolygon::PointIndex {
  struct Edge {
    Point2 a, b;
  };
  double miny = 0.0, maxy = 0.0, minx = 0.0, maxx = 0.0;
  double band_height = 1.0;
  std::vector<std::size_t> band_start;  // edges of band k: edges[band_start[k] .. band_start[k + 1])
  std::vector<Edge> edges;
  // The edges again in a grid of cells over the bounds, for areas: those of cell c are
  // cell_edges[cell_start[c] .. cell_start[c + 1]); edges across many cells are in `wide`.
  // Built on the first area test.
  mutable bool cells_built = false;
  mutable std::size_t cells_x = 1, cells_y = 1;
  mutable double cell_w = 1.0, cell_h = 1.0;
  mutable std::vector<std::size_t> cell_start;
  mutable std::vector<Edge> cell_edges, wide;
  std::vector<Edge> rings;  // every edge once, as the rings give them

  // Points off the grid are clamped to the border cells: with minx = 0, cell_w = 2 and 5 columns,
  // x = 5 gives column 2, x = 10 gives 4 and x = -3 gives 0. The mapping never decreases along an
  // axis, so the cells of a box's two corners enclose the cells of everything in that box. Filling
  // and searching the grid both depend on this.
  std::pair<std::size_t, std::size_t> cell_of(const Point2& p) const {
    const auto along = [](double v, double lo, double size, std::size_t count) {
      const double k = std::floor((v - lo) / size);
      if (!(k > 0.0)) return std::size_t{0};
      return static_cast<std::size_t>(std::min(k, static_cast<double>(count - 1)));
    };
    return {along(p[0], minx, cell_w, cells_x), along(p[1], miny, cell_h, cells_y)};
  }

  // Fills the grid in two passes, counting the edges of each cell and then placing them, so that
  // all cells share one array. It needs at least one edge in rings, because it divides by their
  // number; point_index gives out no index without edges.
  void build_cells() const {
    cells_built = true;
    // About one cell per edge, shaped like the bounds.
    const double w = maxx - minx, h = maxy - miny, n = static_cast<double>(rings.size());
    // For bounds of 40 by 10 and 100 edges the side is sqrt(400 / 100) = 2, giving 20 by 5 cells.
    // Bounds with no width or no height have no area to divide, so their longer extent is split by
    // the edge count instead.
    const double side = w > 0.0 && h > 0.0 ? std::sqrt(w * h / n) : std::max(w, h) / n;
    const auto count = [&](double length) {
      // Each axis gets between 1 and 4096 cells; a side of zero or a quotient that is not finite
      // gives one.
      return side > 0.0 && std::isfinite(length / side) ? std::clamp<std::size_t>(static_cast<std::size_t>(length / side), 1, 1u << 12)
                                                         : std::size_t{1};
    };
    cells_x = count(w);
    cells_y = count(h);
    // The smallest positive normal double stands in for a zero extent, so that cell_of never
    // divides by zero.
    cell_w = std::max(w / static_cast<double>(cells_x), std::numeric_limits<double>::min());
    cell_h = std::max(h / static_cast<double>(cells_y), std::numeric_limits<double>::min());
    // An edge whose box covers 8 by 8 cells is still copied into all 64; one covering 10 by 7 goes
    // to `wide`, which each triangle that reaches the grid checks in full. This bounds the copies
    // a long edge can cause.
    constexpr std::size_t WIDE_CELLS = 64;
    std::vector<std::array<std::size_t, 4>> spans;
    spans.reserve(rings.size());
    std::vector<std::size_t> counts(cells_x * cells_y + 1, 0);
    for (const Edge& e : rings) {
      const auto [x0, y0] = cell_of({std::min(e.a[0], e.b[0]), std::min(e.a[1], e.b[1])});
      const auto [x1, y1] = cell_of({std::max(e.a[0], e.b[0]), std::max(e.a[1], e.b[1])});
      spans.push_back({x0, y0, x1, y1});
      if ((x1 - x0 + 1) * (y1 - y0 + 1) > WIDE_CELLS) continue;
      // Counts are stored one place late, at c + 1, so the running sum below yields start offsets
      // directly: cells holding 2, 0 and 3 edges give starts 0, 2, 2, 5.
      for (std::size_t y = y0; y <= y1; ++y)
        for (std::size_t x = x0; x <= x1; ++x) ++counts[y * cells_x + x + 1];
    }
    cell_start.assign(counts.size(), 0);
    for (std::size_t c = 0; c + 1 < counts.size(); ++c) cell_start[c + 1] = cell_start[c] + counts[c + 1];
    cell_edges.resize(cell_start.back());
    // A separate write position per cell, so that cell_start keeps the offsets classify reads.
    std::vector<std::size_t> next(cell_start.begin(), cell_start.end() - 1);
    for (std::size_t i = 0; i < rings.size(); ++i) {
      const auto [x0, y0, x1, y1] = spans[i];
      // This must skip exactly the edges the counting pass skipped, or the writes would run over
      // into the next cell's range.
      if ((x1 - x0 + 1) * (y1 - y0 + 1) > WIDE_CELLS) {
        wide.push_back(rings[i]);
        continue;
      }
      for (std::size_t y = y0; y <= y1; ++y)
        for (std::size_t x = x0; x <= x1; ++x) cell_edges[next[y * cells_x + x]++] = rings[i];
    }
  }

  std::size_t band_of(double y) const {
    // Over a y range beyond the double range the height is infinite and y - miny may be too:
    // their NaN quotient, like anything below the first band, is band 0.
    const double k = std::floor((y - miny) / band_height);
    // The last band, since band_start has one entry more than there are bands. With 4 bands, y =
    // maxy gives k = 4 and is brought back to 3. band_start must already have its full size here,
    // as the unsigned subtraction needs at least two entries.
    const double last = static_cast<double>(band_start.size() - 2);
    if (!(k > 0.0)) return 0;
    return static_cast<std::size_t>(std::min(k, last));
  }

  // Unsure is not a failure: the caller must then ask GEOS, which also decides points exactly on
  // the boundary.
  enum class Class { Inside, Outside, Unsure };
  // Reads a single band, the one holding p's y. An edge is stored in each band its y range
  // touches, so the band has every edge the ray can cross, and has it once, as parity requires.
  Class classify(const Point2& p) const {
    if (p[0] < minx || p[0] > maxx || p[1] < miny || p[1] > maxy) return Class::Outside;
    const std::size_t k = band_of(p[1]);
    bool inside = false;
    for (std::size_t i = band_start[k]; i < band_start[k + 1]; ++i) {
      const auto& e = edges[i];
      const double ylo = std::min(e.a[1], e.b[1]), yhi = std::max(e.a[1], e.b[1]);
      if (p[1] < ylo || p[1] > yhi) continue;
      const double xlo = std::min(e.a[0], e.b[0]), xhi = std::max(e.a[0], e.b[0]);
      if (xhi < p[0]) continue;  // wholly to the left: neither crossed nor touched
      // An end level with p counts as below it, so a vertex on the ray is not counted twice. For p
      // at y = 2, the edge from y = 0 to 2 does not straddle and the next one from 2 to 4 does:
      // one crossing.
      const bool straddles = (e.a[1] > p[1]) != (e.b[1] > p[1]);
      if (xlo > p[0]) {
        if (straddles) inside = !inside;
        continue;
      }
      // This comes before the straddle test so that a point on a horizontal edge is found: its
      // orientation is 0 and the answer is Unsure.
      const int side = sure_orientation(e.a, e.b, p);
      if (side == 0) return Class::Unsure;  // on the edge, or too close to tell
      // The crossing lies to the right of p when p is left of an upward edge or right of a
      // downward one. For the edge (0,0) to (4,4) and p = (1,2), side is 1 and the edge goes up,
      // so it counts: it meets y = 2 at x = 2.
      if (straddles && (side > 0) == (e.b[1] > e.a[1])) inside = !inside;
    }
    return inside ? Class::Inside : Class::Outside;
  }

  // Inside or Outside for a triangle that no edge surely comes near (each edge is separated
  // from it by a box side, a triangle side or its own line, all by sure signs), else Unsure.
  Class classify(const std::array<Point2, 3>& t) const {
    // The winding sign tells which side of each triangle side is the inner one, so corners may
    // come in either order. A triangle without a sure sign, such as a flat one, is left to GEOS.
    const int turn = sure_orientation(t[0], t[1], t[2]);
    if (turn == 0) return Class::Unsure;
    double lox = t[0][0], hix = t[0][0], loy = t[0][1], hiy = t[0][1];
    for (const Point2& c : t) {
      lox = std::min(lox, c[0]);
      hix = std::max(hix, c[0]);
      loy = std::min(loy, c[1]);
      hiy = std::max(hiy, c[1]);
    }
    if (hix < minx || lox > maxx || hiy < miny || loy > maxy) return Class::Outside;
    if (!cells_built) build_cells();
    // A false result means only that no separation was proved, not that the edge touches the
    // triangle.
    const auto apart = [&](const Edge& e) {
      if (std::max(e.a[0], e.b[0]) < lox || std::min(e.a[0], e.b[0]) > hix || std::max(e.a[1], e.b[1]) < loy ||
          std::min(e.a[1], e.b[1]) > hiy)
        return true;
      for (int i = 0; i < 3; ++i) {
        const Point2& p = t[i];
        const Point2& q = t[(i + 1) % 3];
        // Both ends lie beyond the same triangle side. For corners (0,0), (4,0), (0,4), turn is 1,
        // and the edge (3,3) to (5,2) overlaps the triangle's box but has sign -1 at both ends
        // against the side (4,0) to (0,4).
        if (sure_orientation(p, q, e.a) == -turn && sure_orientation(p, q, e.b) == -turn) return true;
      }
      const int side = sure_orientation(e.a, e.b, t[0]);
      return side != 0 && sure_orientation(e.a, e.b, t[1]) == side && sure_orientation(e.a, e.b, t[2]) == side;
    };
    // These edges are in no cell, so the search below would miss them.
    for (const Edge& e : wide)
      if (!apart(e)) return Class::Unsure;
    // An edge whose box meets the triangle's box shares at least one cell with it, so edges
    // outside this range are apart anyway. Meeting the same edge in several cells repeats a test
    // without changing the answer.
    const auto [x0, y0] = cell_of({lox, loy});
    const auto [x1, y1] = cell_of({hix, hiy});
    for (std::size_t y = y0; y <= y1; ++y)
      for (std::size_t x = x0; x <= x1; ++x) {
        const std::size_t c = y * cells_x + x;
        for (std::size_t i = cell_start[c]; i < cell_start[c + 1]; ++i)
          if (!apart(cell_edges[i])) return Class::Unsure;
      }
    // The boundary misses the triangle, so the triangle lies on one side of it throughout.
    return classify(t[0]);
  }
};

// The GEOS prepared handle refers to the geometry it was made from and does not copy it, so
// geometry_ has to live as long as prepared_.
PreparedPolygon::PreparedPolygon(Polygon geometry) : geometry_(std::move(geometry)) {
  prepared_ = GEOSPrepare_r(ctx(), geometry_.raw());
  if (!prepared_) fail("prepare");
}

PreparedPolygon::~PreparedPolygon() {
  if (prepared_) GEOSPreparedGeom_destroy_r(ctx(), prepared_);
}

// The source is left with a null handle, which require_prepared reports on later use, and with
// index_built_ reset to match its emptied index_.
PreparedPolygon::PreparedPolygon(PreparedPolygon&& other) noexcept
    : geometry_(std::move(other.geometry_)),
      prepared_(std::exchange(other.prepared_, nullptr)),
      index_(std::move(other.index_)),
      index_built_(std::exchange(other.index_built_, false)) {}

PreparedPolygon& PreparedPolygon::operator=(PreparedPolygon&& other) noexcept {
  if (this != &other) {
    // The old handle goes first, while the geometry it refers to still exists.
    if (prepared_) GEOSPreparedGeom_destroy_r(ctx(), prepared_);
    geometry_ = std::move(other.geometry_);
    prepared_ = std::exchange(other.prepared_, nullptr);
    index_ = std::move(other.index_);
    index_built_ = std::exchange(other.index_built_, false);
  }
  return *this;
}

// Returns null when the index cannot be used, and callers then send everything to GEOS. Edges are
// counted per band and then placed, as in build_cells.
const PreparedPolygon::PointIndex* PreparedPolygon::point_index() const {
  if (index_built_) return index_.get();
  // Set before the work, so that a null outcome is kept too and the validity test is not repeated
  // on each query.
  index_built_ = true;
  // Parity matches GEOS's answer only for valid polygonal input; overlapping parts, for example,
  // would cancel each other out.
  if (!geometry_.is_polygonal() || geometry_.is_empty() || !geometry_.is_valid()) return nullptr;
  auto index = std::make_unique<PointIndex>();
  for (const Polygon& part : geometry_.geoms()) {
    if (part.is_empty()) continue;
    // Holes go in beside the exterior without a mark: a ray from inside a hole crosses each of the
    // two rings an odd number of times, so the total is even and the point is outside.
    std::vector<Contour> rings = part.interiors();
    rings.push_back(part.exterior());
    // The modulo closes the ring: with four points, i = 3 gives the edge from point 3 back to
    // point 0.
    for (const Contour& ring : rings)
      for (std::size_t i = 0; i < ring.size(); ++i)
        index->edges.push_back({ring[i], ring[(i + 1) % ring.size()]});
  }
  if (index->edges.empty()) return nullptr;
  const Bounds b = geometry_.bounds();
  index->minx = b[0];
  index->miny = b[1];
  index->maxx = b[2];
  index->maxy = b[3];
  // About one band per edge keeps a few edges per band for outlines of any size.
  const std::size_t bands = std::clamp<std::size_t>(index->edges.size(), 1, 1u << 16);
  index->band_height = std::max((b[3] - b[1]) / static_cast<double>(bands), std::numeric_limits<double>::min());
  index->band_start.assign(bands + 1, 0);  // band_of reads the band count from it
  std::vector<std::size_t> counts(bands + 1, 0);
  auto band_range = [&](const PointIndex::Edge& e) {
    return std::pair{index->band_of(std::min(e.a[1], e.b[1])), index->band_of(std::max(e.a[1], e.b[1]))};
  };
  for (const auto& e : index->edges) {
    const auto [lo, hi] = band_range(e);
    for (std::size_t k = lo; k <= hi; ++k) ++counts[k + 1];
  }
  for (std::size_t k = 0; k < bands; ++k) index->band_start[k + 1] = index->band_start[k] + counts[k + 1];
  std::vector<PointIndex::Edge> banded(index->band_start.back());
  std::vector<std::size_t> next(index->band_start.begin(), index->band_start.end() - 1);
  for (const auto& e : index->edges) {
    const auto [lo, hi] = band_range(e);
    for (std::size_t k = lo; k <= hi; ++k) banded[next[k]++] = e;
  }
  // The unbanded list must be moved out before edges is overwritten. build_cells needs each edge
  // once, while the banded list repeats those that span several bands.
  index->rings = std::move(index->edges);
  index->edges = std::move(banded);
  index_ = std::move(index);
  return index_.get();
}

namespace {
const GEOSPreparedGeometry* require_prepared(const GEOSPreparedGeometry* p) {
  if (!p) throw GeometryError(kModule, "A moved-from PreparedPolygon was used.");
  return p;
}
}  // namespace

bool PreparedPolygon::contains(const Point2& p) const {
  const Polygon q = Polygon::point(p);
  return check_predicate(GEOSPreparedContains_r(ctx(), require_prepared(prepared_), q.raw()), "prepared contains");
}

// Differs from contains on the boundary: a point lying there is covered but not contained.
bool PreparedPolygon::covers(const Point2& p) const {
  const Polygon q = Polygon::point(p);
  return check_predicate(GEOSPreparedCovers_r(ctx(), require_prepared(prepared_), q.raw()), "prepared covers");
}

namespace {
// Points the index settles are answered from it; the rest (or all, without an index) by `single`.
template <class Index, class Single>
std::vector<bool> test_points(const Index* index, const std::vector<Point2>& points, Single single) {
  // The whole batch is checked before any point is tested, so one bad point throws and no partial
  // answer is given. A NaN would also pass the index's bounds comparisons.
  for (const Point2& p : points) require_finite(p, "A point to test");
  std::vector<bool> out(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto c = index ? index->classify(points[i]) : Index::Class::Unsure;
    out[i] = c == Index::Class::Unsure ? single(points[i]) : c == Index::Class::Inside;
  }
  return out;
}
}  // namespace

std::vector<bool> PreparedPolygon::contains(const std::vector<Point2>& points) const {
  // Checked before point_index, which would otherwise examine a moved-from geometry and record the
  // outcome.
  require_prepared(prepared_);
  // contains and covers can share the index because they differ only on the boundary, where it
  // answers Unsure and the single-point GEOS call decides.
  return test_points(point_index(), points, [this](const Point2& p) { return contains(p); });
}

std::vector<bool> PreparedPolygon::covers(const std::vector<Point2>& points) const {
  require_prepared(prepared_);
  return test_points(point_index(), points, [this](const Point2& p) { return covers(p); });
}

bool PreparedPolygon::contains(const Polygon& other) const {
  return check_predicate(GEOSPreparedContains_r(ctx(), require_prepared(prepared_), other.raw()), "prepared contains");
}
bool PreparedPolygon::covers(const Polygon& other) const {
  return check_predicate(GEOSPreparedCovers_r(ctx(), require_prepared(prepared_), other.raw()), "prepared covers");
}
bool PreparedPolygon::intersects(const Polygon& other) const {
  return check_predicate(GEOSPreparedIntersects_r(ctx(), require_prepared(prepared_), other.raw()),
                         "prepared intersects");
}

namespace {
Polygon triangle_polygon(const std::array<Point2, 3>& t) { return Polygon::from_rings({t[0], t[1], t[2]}); }
}  // namespace

bool PreparedPolygon::covers(const std::array<Point2, 3>& triangle) const {
  require_prepared(prepared_);
  for (const Point2& c : triangle) require_finite(c, "A triangle corner");
  const PointIndex* index = point_index();
  const PointIndex::Class c = index ? index->classify(triangle) : PointIndex::Class::Unsure;
  if (c != PointIndex::Class::Unsure) return c == PointIndex::Class::Inside;
  return covers(triangle_polygon(triangle));
}

bool PreparedPolygon::intersects(const std::array<Point2, 3>& triangle) const {
  require_prepared(prepared_);
  for (const Point2& c : triangle) require_finite(c, "A triangle corner");
  const PointIndex* index = point_index();
  const PointIndex::Class c = index ? index->classify(triangle) : PointIndex::Class::Unsure;
  // The same reading serves covers and intersects: a settled triangle lies wholly inside or wholly
  // outside, so both relations agree. A partial overlap leaves some edge not apart, hence Unsure.
  if (c != PointIndex::Class::Unsure) return c == PointIndex::Class::Inside;
  return intersects(triangle_polygon(triangle));
}

// ---------------------------------------------------------------------------------------------
// STR tree

namespace {
void collect_item(void* item, void* userdata) {
  static_cast<std::vector<std::size_t>*>(userdata)->push_back(*static_cast<const std::size_t*>(item));
}

struct NearestCall {
  const std::vector<Polygon>* geometries;
  const void* query_item;
  const GEOSGeometry* query;
};

// GEOS hands over tree items, not geometries, and the query may be either one. It is recognised by
// address before anything is read as an index. The returned status is that of GEOSDistance_r, so a
// failed distance reaches the tree search.
int item_distance(const void* a, const void* b, double* distance, void* userdata) {
  auto* call = static_cast<NearestCall*>(userdata);
  auto geometry_of = [call](const void* item) {
    return item == call->query_item ? call->query
                                    : (*call->geometries)[*static_cast<const std::size_t*>(item)].raw();
  };
  return GEOSDistance_r(ctx(), geometry_of(a), geometry_of(b), distance);
}

// The query g is the left operand: Within keeps tree geometries that contain g, and Contains keeps
// those lying in g.
bool tree_predicate(TreePredicate predicate, const Polygon& g, const Polygon& t) {
  switch (predicate) {
    case TreePredicate::None: return true;
    case TreePredicate::Intersects: return g.intersects(t);
    case TreePredicate::Within: return g.within(t);
    case TreePredicate::Contains: return g.contains(t);
    case TreePredicate::Overlaps: return g.overlaps(t);
    case TreePredicate::Crosses: return g.crosses(t);
    case TreePredicate::Touches: return g.touches(t);
    case TreePredicate::Covers: return g.covers(t);
    case TreePredicate::CoveredBy: return g.covered_by(t);
    case TreePredicate::ContainsProperly:
      // The pattern asks that the interiors meet and that t's interior and boundary touch neither
      // g's boundary nor its exterior. A t that reaches g's edge passes contains but fails here.
      return check_predicate(GEOSRelatePattern_r(ctx(), g.raw(), t.raw(), "T**FF*FF*"), "contains properly");
  }
  return false;
}
}  // namespace

StrTree::StrTree(std::vector<Polygon> geometries, int node_capacity)
    : geometries_(std::move(geometries)) {
  tree_ = GEOSSTRtree_create_r(ctx(), static_cast<std::size_t>(std::max(node_capacity, 2)));
  if (!tree_) fail("STR tree");
  // Sized once, before the inserts: the tree keeps the addresses of these elements, so growing the
  // vector later would leave it with dangling items.
  indices_.resize(geometries_.size());
  for (std::size_t i = 0; i < geometries_.size(); ++i) {
    indices_[i] = i;
    // Empty geometries have no envelope and can never be found; like shapely, leave them out.
    if (!geometries_[i].is_empty()) GEOSSTRtree_insert_r(ctx(), tree_, geometries_[i].raw(), &indices_[i]);
  }
  // The tree builds itself on its first query; do it now so later queries only read it.
  const Polygon probe = Polygon::point({0.0, 0.0});
  std::vector<std::size_t> ignored;
  GEOSSTRtree_query_r(ctx(), tree_, probe.raw(), &collect_item, &ignored);
}

StrTree::~StrTree() {
  if (tree_) GEOSSTRtree_destroy_r(ctx(), tree_);
}

// Moving a vector hands over its storage, so the item addresses held by the tree stay valid in the
// new object.
StrTree::StrTree(StrTree&& other) noexcept
    : geometries_(std::move(other.geometries_)),
      indices_(std::move(other.indices_)),
      tree_(std::exchange(other.tree_, nullptr)) {}

StrTree& StrTree::operator=(StrTree&& other) noexcept {
  if (this != &other) {
    if (tree_) GEOSSTRtree_destroy_r(ctx(), tree_);
    geometries_ = std::move(other.geometries_);
    indices_ = std::move(other.indices_);
    tree_ = std::exchange(other.tree_, nullptr);
  }
  return *this;
}

const Polygon& StrTree::geometry(std::size_t index) const {
  if (index >= geometries_.size())
    throw IndexError(kModule, "Index " + std::to_string(index) + " is out of range.");
  return geometries_[index];
}

// With None the result is every geometry whose box meets g's box, which need not touch g itself.
// Sorting gives index order, as the tree reports hits in its own order.
std::vector<std::size_t> StrTree::query(const Polygon& g, TreePredicate predicate) const {
  if (!tree_) throw GeometryError(kModule, "A moved-from StrTree was used.");
  std::vector<std::size_t> hits;
  if (g.is_empty()) return hits;
  GEOSSTRtree_query_r(ctx(), tree_, g.raw(), &collect_item, &hits);
  std::sort(hits.begin(), hits.end());
  if (predicate != TreePredicate::None) {
    std::erase_if(hits, [&](std::size_t i) { return !tree_predicate(predicate, g, geometries_[i]); });
  }
  return hits;
}

std::optional<std::size_t> StrTree::nearest(const Polygon& g) const {
  const std::vector<std::size_t> found = query_nearest(g, std::nullopt, false);
  // At most one index comes back with all_matches false: the first in index order that
  // query_nearest accepts, so ties do not depend on the tree's layout.
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<std::size_t> StrTree::query_nearest(const Polygon& g, std::optional<double> max_distance,
                                                bool all_matches) const {
  if (!tree_) throw GeometryError(kModule, "A moved-from StrTree was used.");
  // Infinity is refused along with negatives and NaN; an absent value is the way to ask for no
  // limit.
  if (max_distance) require_tolerance(*max_distance, "The largest distance");
  if (g.is_empty()) return {};
  // Empty geometries were never inserted, so a list of nothing else means an empty tree. Answering
  // that here lets a null from the search below be treated as a failure.
  const bool any = std::any_of(geometries_.begin(), geometries_.end(),
                               [](const Polygon& p) { return !p.is_empty(); });
  if (!any) return {};
  // Only the address matters: it names the query to item_distance and cannot equal that of an
  // element of indices_.
  const int marker = 0;
  NearestCall call{&geometries_, &marker, g.raw()};
  const void* found = GEOSSTRtree_nearest_generic_r(ctx(), tree_, &marker, g.raw(), &item_distance, &call);
  if (!found) fail("nearest");
  // Measured again with the same call as the filter below, so that `<= best` compares like with
  // like.
  const double best = g.distance(geometries_[*static_cast<const std::size_t*>(found)]);
  if (max_distance && best > *max_distance) return {};
  // GEOS returns one of the geometries at that distance; gather them all, in index order.
  const Bounds b = g.bounds();
  // For bounds (0, 0, 2, 2) and best = 3 the window is (-3, -3, 5, 5). A geometry starting at its
  // corner (5, 5) is about 4.24 away, which is why each candidate's distance is still checked.
  const Polygon window = Polygon::box(b[0] - best, b[1] - best, b[2] + best, b[3] + best);
  std::vector<std::size_t> nearest;
  for (std::size_t i : query(window)) {
    if (g.distance(geometries_[i]) <= best) {
      nearest.push_back(i);
      if (!all_matches) break;
    }
  }
  // If rounding in the window or the distances rejects every candidate, the geometry GEOS found is
  // still returned.
  if (nearest.empty()) nearest.push_back(*static_cast<const std::size_t*>(found));
  return nearest;
}

}  // namespace wexbay
