#pragma once
// Planar geometry on GEOS: a polygon with holes, or any point, line or collection geometry.
//
// Every call goes through the re-entrant GEOS API with one context per thread, so Polygons may be
// used on several threads at once as long as one Polygon object is not shared between threads
// while being used (copies are deep clones and are safe to hand over). GEOS failures surface as
// GeometryLibraryError. Defaults are those of shapely, spelled out here so results match it.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/geometry/region.hpp"

// GEOS's opaque types, declared here so that no GEOS header reaches the project's headers.
struct GEOSGeom_t;
struct GEOSPrepGeom_t;
struct GEOSSTRtree_t;

namespace wexbay {

// WKT read by from_wkt nests at most this many levels of parentheses.
constexpr int MAX_WKT_NESTING = 100;
// Segments per quarter circle of buffers and offset curves.
constexpr int MAX_QUAD_SEGS = 1000;
// Points that segmentize may make, and points that a densified Hausdorff distance may visit.
constexpr long long MAX_DENSIFIED_POINTS = 10000000;

enum class CapStyle { Round = 1, Flat = 2, Square = 3 };
enum class JoinStyle { Round = 1, Mitre = 2, Bevel = 3 };

struct BufferOptions {
  int quad_segs = 16;  // at most MAX_QUAD_SEGS either way (a negative count is a mitre limit)
  CapStyle cap_style = CapStyle::Round;
  JoinStyle join_style = JoinStyle::Round;
  double mitre_limit = 5.0;
  bool single_sided = false;
};

enum class PrecisionMode { ValidOutput, Pointwise, KeepCollapsed };
enum class MakeValidMethod { Linework, Structure };

// minx, miny, maxx, maxy; all NaN for an empty geometry.
using Bounds = std::array<double, 4>;

struct InscribedCircle {
  Point2 center;
  Point2 boundary_point;  // a nearest point of the boundary
  double radius = 0.0;
};

struct PolygonizeResult;

class Polygon {
public:
  // An empty polygon ("POLYGON EMPTY").
  Polygon();
  ~Polygon();
  Polygon(const Polygon& other);
  Polygon& operator=(const Polygon& other);
  Polygon(Polygon&& other) noexcept;
  Polygon& operator=(Polygon&& other) noexcept;

  // ---- construction. Rings may or may not repeat their first point at the end. A coordinate
  // that is not finite raises GeometryError here: no Polygon ever holds one (results of
  // operations that overflow are refused too).
  static Polygon from_rings(const Contour& exterior, const std::vector<Contour>& holes = {});
  // GeometryError for more than MAX_WKT_NESTING levels of parentheses.
  static Polygon from_wkt(std::string_view wkt);
  static Polygon point(const Point2& p);
  static Polygon multi_point(const std::vector<Point2>& points);
  static Polygon line_string(const std::vector<Point2>& points);
  static Polygon linear_ring(const std::vector<Point2>& points);
  static Polygon multi_line_string(const std::vector<std::vector<Point2>>& lines);
  static Polygon box(double minx, double miny, double maxx, double maxy);
  // Each part must be a Polygon (MultiPolygon parts are taken apart).
  static Polygon multi_polygon(const std::vector<Polygon>& parts);
  // Parts passed as temporaries that alone own their geometry are moved in, not copied.
  static Polygon collection(std::vector<Polygon> parts);
  static Polygon empty_collection();

  // ---- reading
  // shapely's WKT: full precision, trimmed ("POLYGON ((0 0, 1 0, 1 1, 0 0))"). A finite
  // coordinate of magnitude 1e100 or more raises GeometryError.
  std::string wkt() const;
  // Rounded to `decimals` places, for readable test expectations.
  std::string wkt(int decimals) const;
  // "Point", "LineString", "LinearRing", "Polygon", "MultiPoint", "MultiLineString",
  // "MultiPolygon", "GeometryCollection".
  std::string geom_type() const;
  bool is_empty() const;
  bool is_valid() const;
  std::string validity_reason() const;
  // GEOS's simplicity test (shapely's is_simple): for line work, no crossing or touching except
  // at the ends of open lines, so two closed rings that touch are not simple.
  bool is_simple() const;
  bool is_polygonal() const;  // Polygon or MultiPolygon
  bool is_multipart() const;  // Multi* or GeometryCollection
  int num_geometries() const;
  // A part of a multi-part geometry; it keeps this geometry's storage alive. For a single
  // geometry, index 0 is the geometry itself.
  Polygon geometry_n(int index) const;
  std::vector<Polygon> geoms() const;
  // Rings without their repeated closing point. Only for a Polygon (GeometryError otherwise);
  // an empty polygon has an empty exterior.
  Contour exterior() const;
  std::vector<Contour> interiors() const;
  int num_interior_rings() const;
  // All coordinates as stored, depth first (rings keep their closing point; for a polygon the
  // exterior, then each hole), as shapely's get_coordinates.
  std::vector<Point2> coords() const;
  int num_points() const;  // all coordinates, summed over parts and rings

  // ---- measures
  double area() const;
  double length() const;
  Bounds bounds() const;
  // GeometryError for an empty geometry.
  Point2 centroid() const;
  Point2 point_on_surface() const;
  // tolerance: shapely's default, max(width, height) / 1000, when not given.
  InscribedCircle maximum_inscribed_circle(std::optional<double> tolerance = std::nullopt) const;
  // Pole of inaccessibility (shapely's polylabel).
  Point2 polylabel(double tolerance = 1.0) const;
  double distance(const Polygon& other) const;
  // Discrete Hausdorff distance; densify in (0, 1] splits each segment into that fraction, and
  // may not make more than MAX_DENSIFIED_POINTS points to measure.
  double hausdorff_distance(const Polygon& other, std::optional<double> densify = std::nullopt) const;

  // ---- predicates
  bool contains(const Polygon& other) const;
  bool covers(const Polygon& other) const;
  bool covered_by(const Polygon& other) const;
  bool intersects(const Polygon& other) const;
  bool within(const Polygon& other) const;
  bool touches(const Polygon& other) const;
  bool overlaps(const Polygon& other) const;
  bool crosses(const Polygon& other) const;
  bool disjoint(const Polygon& other) const;
  bool equals(const Polygon& other) const;  // topological equality
  bool equals_exact(const Polygon& other, double tolerance = 0.0) const;
  bool contains_point(const Point2& p) const;  // boundary points are not contained
  bool covers_point(const Point2& p) const;

  // ---- constructive operations (each returns a new geometry). Distances, coordinates and
  // coefficients must be finite, tolerances and grid sizes also not negative (GeometryError).
  Polygon buffer(double distance, const BufferOptions& options = {}) const;
  // Like the inscribed circle, works on a geometry with nonzero coordinates outside
  // [2^-450, 2^450] scaled by a power of two (GEOS squares coordinate differences), and refuses
  // one whose nonzero coordinates span more than 2^450.
  Polygon simplify(double tolerance, bool preserve_topology = true) const;
  Polygon set_precision(double grid_size, PrecisionMode mode = PrecisionMode::ValidOutput) const;
  Polygon make_valid(MakeValidMethod method = MakeValidMethod::Linework,
                     bool keep_collapsed = true) const;
  Polygon intersection(const Polygon& other) const;
  Polygon difference(const Polygon& other) const;
  Polygon union_with(const Polygon& other) const;
  Polygon symmetric_difference(const Polygon& other) const;
  Polygon unary_union() const;
  // "GEOMETRYCOLLECTION EMPTY" for no parts.
  static Polygon unary_union(const std::vector<Polygon>& parts);
  // The union computed on a grid of `grid_size` (shapely's union_all with grid_size).
  static Polygon unary_union(const std::vector<Polygon>& parts, double grid_size);
  Polygon convex_hull() const;
  Polygon envelope() const;
  Polygon boundary() const;
  Polygon reverse() const;
  Polygon normalize() const;
  // Exterior counter-clockwise and holes clockwise (sign >= 0), or the reverse (sign < 0), in
  // every polygon of the geometry; other kinds pass unchanged.
  Polygon orient(double sign = 1.0) const;
  Polygon remove_repeated_points(double tolerance = 0.0) const;
  // At most MAX_DENSIFIED_POINTS points in the result; empty parts stay as they are.
  Polygon segmentize(double max_segment_length) const;
  Polygon offset_curve(double distance, int quad_segs = 16, JoinStyle join = JoinStyle::Round,
                       double mitre_limit = 5.0) const;
  Polygon snap(const Polygon& reference, double tolerance) const;
  Polygon clip_by_rect(double minx, double miny, double maxx, double maxy) const;
  Polygon minimum_rotated_rectangle() const;
  Polygon line_merge(bool directed = false) const;
  // Triangles of the constrained Delaunay triangulation, as a GeometryCollection of Polygons.
  Polygon constrained_delaunay_triangles() const;
  // The point at `distance` along a line (a fraction of its length when normalized).
  Point2 interpolate(double distance, bool normalized = false) const;
  // The distance along a line of the point of it nearest to `p` (shapely's project).
  double project(const Point2& p, bool normalized = false) const;
  // The nearest points of this and other, in that order.
  std::array<Point2, 2> nearest_points(const Polygon& other) const;

  // ---- coordinate maps
  Polygon translate(double dx, double dy) const;
  // Scale about `origin`.
  Polygon scale(double sx, double sy, const Point2& origin = {0.0, 0.0}) const;
  // Counter-clockwise by `radians` about `origin`.
  Polygon rotate(double radians, const Point2& origin = {0.0, 0.0}) const;
  // Counter-clockwise by `degrees` about `origin`, as shapely rotates in degrees; exact at every
  // multiple of 90 degrees.
  Polygon rotate_degrees(double degrees, const Point2& origin = {0.0, 0.0}) const;
  // x' = a x + b y + xoff, y' = d x + e y + yoff (shapely's affine_transform order).
  Polygon affine(double a, double b, double d, double e, double xoff, double yoff) const;
  Polygon map_points(const std::function<Point2(const Point2&)>& f) const;

  // ---- polygonisation of line work
  static Polygon polygonize(const std::vector<Polygon>& lines);
  static PolygonizeResult polygonize_full(const std::vector<Polygon>& lines);

  // For code in engine/geometry only: the GEOS geometry, valid while this object lives.
  const GEOSGeom_t* raw() const { return g(); }
  // Takes ownership of a geometry made by GEOS (throws GeometryLibraryError for null).
  static Polygon adopt(GEOSGeom_t* geom);

private:
  struct nullptr_tag {};
  explicit Polygon(nullptr_tag);
  const GEOSGeom_t* g() const;  // geom_, or GeometryError when moved from
  // The geometry of p for a new owner: taken from p when p alone owns it, else a clone.
  static GEOSGeom_t* take_root(Polygon&& p);
  static Polygon collection_of(int type, std::vector<Polygon> parts);

  std::shared_ptr<GEOSGeom_t> owner_;  // the root geometry, shared with borrowed parts
  const GEOSGeom_t* geom_ = nullptr;   // this geometry: the root or a part of it
};

struct PolygonizeResult {
  Polygon polygons;       // GeometryCollection of Polygons
  Polygon cuts;           // cut edges
  Polygon dangles;
  Polygon invalid_rings;
};

// A geometry prepared for many predicate tests against it. Not for use from several threads at
// once (it builds its indexes on first use).
class PreparedPolygon {
public:
  explicit PreparedPolygon(Polygon geometry);
  ~PreparedPolygon();
  PreparedPolygon(const PreparedPolygon&) = delete;
  PreparedPolygon& operator=(const PreparedPolygon&) = delete;
  PreparedPolygon(PreparedPolygon&&) noexcept;
  PreparedPolygon& operator=(PreparedPolygon&&) noexcept;

  const Polygon& geometry() const { return geometry_; }
  // Points on the boundary are not contained (shapely's contains_xy). The batch forms answer a
  // valid polygonal geometry by a banded crossing count with exact-sign filtering, and ask GEOS
  // only about points whose answer that cannot settle (on or next to the boundary). A point
  // that is not finite raises GeometryError.
  bool contains(const Point2& p) const;
  std::vector<bool> contains(const std::vector<Point2>& points) const;
  bool covers(const Point2& p) const;
  std::vector<bool> covers(const std::vector<Point2>& points) const;
  bool contains(const Polygon& other) const;
  bool covers(const Polygon& other) const;
  bool intersects(const Polygon& other) const;
  // The same answers for the triangle with these corners (either turn) as for its polygon. A
  // triangle that the boundary of a valid polygonal geometry surely keeps clear of lies wholly
  // inside or wholly outside it, which one corner's crossing count settles; GEOS answers the
  // rest (touching or close calls, a triangle of no area).
  bool covers(const std::array<Point2, 3>& triangle) const;
  bool intersects(const std::array<Point2, 3>& triangle) const;

private:
  struct PointIndex;
  const PointIndex* point_index() const;  // null when the geometry is not valid and polygonal

  Polygon geometry_;
  const GEOSPrepGeom_t* prepared_ = nullptr;
  mutable std::unique_ptr<PointIndex> index_;
  mutable bool index_built_ = false;
};

enum class TreePredicate {
  None,  // envelope overlap only
  Intersects,
  Within,
  Contains,
  Overlaps,
  Crosses,
  Touches,
  Covers,
  CoveredBy,
  ContainsProperly,
};

// Sort-Tile-Recursive tree over a fixed list of geometries (shapely's STRtree).
class StrTree {
public:
  explicit StrTree(std::vector<Polygon> geometries, int node_capacity = 10);
  ~StrTree();
  StrTree(const StrTree&) = delete;
  StrTree& operator=(const StrTree&) = delete;
  StrTree(StrTree&&) noexcept;
  StrTree& operator=(StrTree&&) noexcept;

  std::size_t size() const { return geometries_.size(); }
  const Polygon& geometry(std::size_t index) const;  // IndexError beyond size()
  // Indices (ascending) of the tree geometries whose envelopes meet that of `g` and, for a
  // predicate, for which predicate(g, tree geometry) holds.
  std::vector<std::size_t> query(const Polygon& g, TreePredicate predicate = TreePredicate::None) const;
  // Index of a tree geometry nearest to `g` (the smallest index among equal distances);
  // nullopt for an empty tree.
  std::optional<std::size_t> nearest(const Polygon& g) const;
  // shapely's query_nearest: the indices (ascending) of all tree geometries at the least
  // distance from `g` (only the smallest index unless all_matches), none beyond max_distance.
  std::vector<std::size_t> query_nearest(const Polygon& g, std::optional<double> max_distance = std::nullopt,
                                         bool all_matches = true) const;

private:
  std::vector<Polygon> geometries_;
  std::vector<std::size_t> indices_;  // stable storage the tree's items point into
  GEOSSTRtree_t* tree_ = nullptr;
};

}  // namespace wexbay
