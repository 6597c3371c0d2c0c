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
// Ownership

Polygon Polygon::adopt(GEOSGeom_t* geom) {
  if (!geom) fail("operation");
  Polygon p(nullptr_tag{});
  p.owner_ = std::shared_ptr<GEOSGeom_t>(geom, GeometryDeleter{});
  p.geom_ = geom;
  compute_boxes(geom);
  return p;
}

Polygon::Polygon(nullptr_tag) {}

GEOSGeom_t* Polygon::take_root(Polygon&& p) {
  const GEOSGeom_t* geom = p.g();
  if (p.owner_.use_count() == 1 && p.owner_.get() == geom) {
    std::get_deleter<GeometryDeleter>(p.owner_)->armed = false;
    GEOSGeom_t* root = p.owner_.get();
    p.owner_.reset();
    p.geom_ = nullptr;
    return root;
  }
  return check(GEOSGeom_clone_r(ctx(), geom), "clone");
}

Polygon::Polygon() : Polygon(adopt(check(GEOSGeom_createEmptyPolygon_r(ctx()), "empty polygon"))) {}

Polygon::~Polygon() = default;

Polygon::Polygon(const Polygon& other) {
  if (other.geom_) {
    owner_ = std::shared_ptr<GEOSGeom_t>(check(GEOSGeom_clone_r(ctx(), other.geom_), "clone"),
                                         GeometryDeleter{});
    geom_ = owner_.get();
    compute_boxes(geom_);
  }
}

Polygon& Polygon::operator=(const Polygon& other) {
  if (this != &other) {
    Polygon copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Polygon::Polygon(Polygon&& other) noexcept
    : owner_(std::move(other.owner_)), geom_(std::exchange(other.geom_, nullptr)) {}

Polygon& Polygon::operator=(Polygon&& other) noexcept {
  owner_ = std::move(other.owner_);
  geom_ = std::exchange(other.geom_, nullptr);
  return *this;
}

const GEOSGeom_t* Polygon::g() const {
  if (!geom_) throw GeometryError(kModule, "A moved-from Polygon was used.");
  return geom_;
}

// ---------------------------------------------------------------------------------------------
// Construction

Polygon Polygon::from_rings(const Contour& exterior, const std::vector<Contour>& holes) {
  if (exterior.empty()) return Polygon();
  OwnedGeometry shell(make_ring(exterior));
  std::vector<OwnedGeometry> owned_holes;
  for (const Contour& h : holes)
    if (!h.empty()) owned_holes.emplace_back(make_ring(h));
  std::vector<GEOSGeometry*> raw_holes;
  for (auto& h : owned_holes) raw_holes.push_back(h.get());
  GEOSGeometry* poly = GEOSGeom_createPolygon_r(ctx(), shell.get(), raw_holes.data(),
                                                static_cast<unsigned>(raw_holes.size()));
  if (!poly) fail("polygon");
  shell.release();
  for (auto& h : owned_holes) h.release();
  return adopt(poly);
}

Polygon Polygon::from_wkt(std::string_view wkt) {
  // GEOS's reader recurses once per level of nesting and would overflow the stack on deep input.
  int depth = 0;
  for (const char c : wkt) {
    if (c == '(' && ++depth > MAX_WKT_NESTING) {
      throw GeometryError(kModule, "The WKT text nests more than " + std::to_string(MAX_WKT_NESTING) +
                                       " levels of parentheses.");
    }
    if (c == ')') --depth;
  }
  GEOSWKTReader* reader = GEOSWKTReader_create_r(ctx());
  if (!reader) fail("WKT reader");
  const std::string text(wkt);
  GEOSGeometry* g = GEOSWKTReader_read_r(ctx(), reader, text.c_str());
  GEOSWKTReader_destroy_r(ctx(), reader);
  Polygon out = adopt(check(g, "WKT read"));
  if (!all_finite(out.raw()))
    throw GeometryError(kModule, "The WKT text holds a coordinate that is not a finite number.");
  return out;
}

Polygon Polygon::point(const Point2& p) {
  require_finite(p, "The point");
  return adopt(check(GEOSGeom_createPointFromXY_r(ctx(), p[0], p[1]), "point"));
}

Polygon Polygon::multi_point(const std::vector<Point2>& points) {
  std::vector<OwnedGeometry> parts;
  parts.reserve(points.size());
  for (const Point2& p : points) {
    require_finite(p, "A point of the geometry");
    parts.emplace_back(check(GEOSGeom_createPointFromXY_r(ctx(), p[0], p[1]), "point"));
  }
  return adopt(make_collection(GEOS_MULTIPOINT, std::move(parts)));
}

Polygon Polygon::line_string(const std::vector<Point2>& points) {
  if (points.empty()) return adopt(check(GEOSGeom_createEmptyLineString_r(ctx()), "line"));
  return adopt(check(GEOSGeom_createLineString_r(ctx(), make_sequence(points, false)), "line"));
}

Polygon Polygon::linear_ring(const std::vector<Point2>& points) {
  return adopt(make_ring(points));
}

Polygon Polygon::multi_line_string(const std::vector<std::vector<Point2>>& lines) {
  std::vector<Polygon> parts;
  parts.reserve(lines.size());
  for (const auto& l : lines) parts.push_back(line_string(l));
  return adopt(make_collection(GEOS_MULTILINESTRING, clones_of(parts)));
}

Polygon Polygon::box(double minx, double miny, double maxx, double maxy) {
  return from_rings({{maxx, miny}, {maxx, maxy}, {minx, maxy}, {minx, miny}});
}

Polygon Polygon::multi_polygon(const std::vector<Polygon>& parts) {
  std::vector<Polygon> singles;
  for (const Polygon& p : parts) {
    const std::string type = p.geom_type();
    if (type == "Polygon") {
      singles.push_back(p);
    } else if (type == "MultiPolygon") {
      for (Polygon& q : p.geoms()) singles.push_back(std::move(q));
    } else {
      throw GeometryError(kModule, "A multi-polygon can only be made of polygons, not of a " + type + ".");
    }
  }
  return collection_of(GEOS_MULTIPOLYGON, std::move(singles));
}

Polygon Polygon::collection(std::vector<Polygon> parts) {
  return collection_of(GEOS_GEOMETRYCOLLECTION, std::move(parts));
}

Polygon Polygon::collection_of(int type, std::vector<Polygon> parts) {
  std::vector<OwnedGeometry> owned;
  owned.reserve(parts.size());
  for (Polygon& p : parts) owned.emplace_back(take_root(std::move(p)));
  return adopt(make_collection(type, std::move(owned)));
}

Polygon Polygon::empty_collection() {
  return adopt(check(GEOSGeom_createEmptyCollection_r(ctx(), GEOS_GEOMETRYCOLLECTION), "collection"));
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {
// GEOS 3.11 formats each trimmed number into a 128-byte stack buffer in positional notation, so a
// coordinate with more than about 125 integer digits overruns it; refuse those well before.
constexpr double WKT_MAX_MAGNITUDE = 1e100;

std::string write_wkt(const GEOSGeometry* g, int decimals) {
  std::vector<Point2> coords;
  collect_coords(g, coords);
  for (const Point2& p : coords) {
    for (double c : p) {
      if (std::isfinite(c) && std::fabs(c) >= WKT_MAX_MAGNITUDE) {
        throw GeometryError(kModule, "The geometry has a coordinate too large to write as WKT "
                                     "(magnitude 1e100 or more).");
      }
    }
  }
  GEOSWKTWriter* writer = GEOSWKTWriter_create_r(ctx());
  if (!writer) fail("WKT writer");
  GEOSWKTWriter_setTrim_r(ctx(), writer, 1);
  GEOSWKTWriter_setRoundingPrecision_r(ctx(), writer, decimals);
  GEOSWKTWriter_setOutputDimension_r(ctx(), writer, 2);
  char* s = GEOSWKTWriter_write_r(ctx(), writer, g);
  GEOSWKTWriter_destroy_r(ctx(), writer);
  return take_string(s, "WKT write");
}
}  // namespace

std::string Polygon::wkt() const { return write_wkt(g(), -1); }
std::string Polygon::wkt(int decimals) const { return write_wkt(g(), decimals); }

std::string Polygon::geom_type() const { return take_string(GEOSGeomType_r(ctx(), g()), "type"); }

bool Polygon::is_empty() const { return check_predicate(GEOSisEmpty_r(ctx(), g()), "is_empty"); }
bool Polygon::is_valid() const { return check_predicate(GEOSisValid_r(ctx(), g()), "is_valid"); }
bool Polygon::is_simple() const { return check_predicate(GEOSisSimple_r(ctx(), g()), "is_simple"); }
std::string Polygon::validity_reason() const {
  return take_string(GEOSisValidReason_r(ctx(), g()), "validity reason");
}

bool Polygon::is_polygonal() const {
  const int t = GEOSGeomTypeId_r(ctx(), g());
  return t == GEOS_POLYGON || t == GEOS_MULTIPOLYGON;
}

bool Polygon::is_multipart() const {
  const int t = GEOSGeomTypeId_r(ctx(), g());
  return t == GEOS_MULTIPOINT || t == GEOS_MULTILINESTRING || t == GEOS_MULTIPOLYGON ||
         t == GEOS_GEOMETRYCOLLECTION;
}

int Polygon::num_geometries() const {
  const int n = GEOSGetNumGeometries_r(ctx(), g());
  if (n < 0) fail("number of geometries");
  return n;
}

Polygon Polygon::geometry_n(int index) const {
  if (!is_multipart()) {
    if (index != 0) throw IndexError(kModule, "Index " + std::to_string(index) + " is out of range.");
    return *this;
  }
  if (index < 0 || index >= num_geometries())
    throw IndexError(kModule, "Index " + std::to_string(index) + " is out of range.");
  const GEOSGeometry* part = GEOSGetGeometryN_r(ctx(), g(), index);
  if (!part) fail("part");
  Polygon p(nullptr_tag{});
  p.owner_ = owner_;
  p.geom_ = part;
  return p;
}

std::vector<Polygon> Polygon::geoms() const {
  std::vector<Polygon> out;
  if (!is_multipart()) {
    out.push_back(*this);
    return out;
  }
  const int n = num_geometries();
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(geometry_n(i));
  return out;
}

namespace {
void require_polygon(const GEOSGeometry* g, const char* what) {
  if (GEOSGeomTypeId_r(ctx(), g) != GEOS_POLYGON)
    throw GeometryError(kModule, std::string("Only a Polygon has ") + what + ".");
}

Contour open_ring(const GEOSGeometry* ring) {
  Contour c = simple_coords(ring);
  if (c.size() >= 2 && c.front() == c.back()) c.pop_back();
  return c;
}
}  // namespace

Contour Polygon::exterior() const {
  require_polygon(g(), "an exterior ring");
  if (is_empty()) return {};
  const GEOSGeometry* ring = GEOSGetExteriorRing_r(ctx(), g());
  if (!ring) fail("exterior ring");
  return open_ring(ring);
}

std::vector<Contour> Polygon::interiors() const {
  const int n = num_interior_rings();
  std::vector<Contour> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const GEOSGeometry* ring = GEOSGetInteriorRingN_r(ctx(), g(), i);
    if (!ring) fail("interior ring");
    out.push_back(open_ring(ring));
  }
  return out;
}

int Polygon::num_interior_rings() const {
  require_polygon(g(), "interior rings");
  if (is_empty()) return 0;
  const int n = GEOSGetNumInteriorRings_r(ctx(), g());
  if (n < 0) fail("number of interior rings");
  return n;
}

std::vector<Point2> Polygon::coords() const {
  std::vector<Point2> out;
  collect_coords(g(), out);
  return out;
}

int Polygon::num_points() const {
  const int n = GEOSGetNumCoordinates_r(ctx(), g());
  if (n < 0) fail("number of coordinates");
  return n;
}

}  // namespace wexbay
