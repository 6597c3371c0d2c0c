#include "engine/geometry/polygon.hpp"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>
#include <cstdint>
#include <string>
#include <utility>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

constexpr const char* kModule = "polygon";

// Set once this thread's context is gone, so that geometries destroyed later in thread or
// process shutdown still find a context to be destroyed with.
thread_local bool context_finished = false;

struct GeosContext {
  GEOSContextHandle_t handle = nullptr;
  std::string last_error;

  GeosContext() {
    handle = GEOS_init_r();
    GEOSContext_setErrorMessageHandler_r(handle, &GeosContext::on_error, this);
    GEOSContext_setNoticeMessageHandler_r(handle, &GeosContext::on_notice, this);
  }
  ~GeosContext() {
    GEOS_finish_r(handle);
    context_finished = true;
  }
  GeosContext(const GeosContext&) = delete;
  GeosContext& operator=(const GeosContext&) = delete;

  // GEOS reports through these while unwinding its own exceptions; throwing here would cross C
  // frames, so the message is kept and raised once the call has returned its failure value.
  static void on_error(const char* message, void* self) {
    static_cast<GeosContext*>(self)->last_error = message ? message : "";
  }
  static void on_notice(const char*, void*) {}
};

GeosContext& context_state() {
  thread_local GeosContext state;
  return state;
}

GEOSContextHandle_t ctx() { return context_state().handle; }

[[noreturn]] void fail(const char* operation) {
  std::string detail = std::move(context_state().last_error);
  context_state().last_error.clear();
  std::string message = std::string("GEOS ") + operation + " failed";
  if (!detail.empty()) message += ": " + detail;
  throw GeometryLibraryError(kModule, message);
}

void destroy_geometry(GEOSGeometry* g) {
  if (context_finished) {
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSGeom_destroy_r(h, g);
    GEOS_finish_r(h);
  } else {
    GEOSGeom_destroy_r(ctx(), g);
  }
}

struct GeometryDeleter {
  bool armed = true;  // false once the geometry has been handed on to a collection
  void operator()(GEOSGeometry* g) const {
    if (armed && g) destroy_geometry(g);
  }
};
using OwnedGeometry = std::unique_ptr<GEOSGeometry, GeometryDeleter>;

GEOSGeometry* check(GEOSGeometry* g, const char* operation) {
  if (!g) fail(operation);
  return g;
}

bool check_predicate(char result, const char* operation) {
  if (result == 2) fail(operation);
  return result == 1;
}

std::string take_string(char* s, const char* operation) {
  if (!s) fail(operation);
  std::string out(s);
  GEOSFree_r(ctx(), s);
  return out;
}

void require_finite(double value, const std::string& what) {
  if (!std::isfinite(value)) throw GeometryError(kModule, what + " is not a finite number.");
}

void require_finite(const Point2& p, const std::string& what) {
  if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
    throw GeometryError(kModule, what + " has a coordinate that is not a finite number.");
}

// A tolerance or grid size: finite and not negative.
void require_tolerance(double value, const std::string& what) {
  if (!(value >= 0.0) || !std::isfinite(value))
    throw GeometryError(kModule, what + " is not a finite number of zero or more.");
}

GEOSCoordSequence* make_sequence(const std::vector<Point2>& points, bool close) {
  // GEOS gives no error for them, but its simplification never returns and its buffers and
  // interior points are garbage.
  for (const Point2& p : points) require_finite(p, "A point of the geometry");
  const bool add_closing = close && !points.empty() && points.front() != points.back();
  const auto n = static_cast<unsigned int>(points.size() + (add_closing ? 1 : 0));
  std::vector<double> buffer;
  buffer.reserve(2 * n);
  for (const Point2& p : points) {
    buffer.push_back(p[0]);
    buffer.push_back(p[1]);
  }
  if (add_closing) {
    buffer.push_back(points.front()[0]);
    buffer.push_back(points.front()[1]);
  }
  GEOSCoordSequence* seq = GEOSCoordSeq_copyFromBuffer_r(ctx(), buffer.data(), n, 0, 0);
  if (!seq) fail("coordinate sequence");
  return seq;
}

GEOSGeometry* make_ring(const std::vector<Point2>& points) {
  const bool closed = points.size() >= 2 && points.front() == points.back();
  if (points.size() - (closed ? 1 : 0) < 3)
    throw GeometryError(kModule, "A ring needs at least three points.");
  return check(GEOSGeom_createLinearRing_r(ctx(), make_sequence(points, true)), "ring");
}

std::vector<Point2> read_sequence(const GEOSCoordSequence* seq) {
  unsigned int n = 0;
  if (!GEOSCoordSeq_getSize_r(ctx(), seq, &n)) fail("coordinate size");
  std::vector<double> buffer(2 * static_cast<std::size_t>(n));
  if (n > 0 && !GEOSCoordSeq_copyToBuffer_r(ctx(), seq, buffer.data(), 0, 0)) fail("coordinates");
  std::vector<Point2> out(n);
  for (unsigned int i = 0; i < n; ++i) out[i] = {buffer[2 * i], buffer[2 * i + 1]};
  return out;
}

// Coordinates of a point, line string or ring as stored.
std::vector<Point2> simple_coords(const GEOSGeometry* g) {
  if (GEOSisEmpty_r(ctx(), g) == 1) return {};
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(ctx(), g);
  if (!seq) fail("coordinate sequence");
  return read_sequence(seq);
}

// Calls f on every point, line string and ring of `root`, depth first (a polygon's exterior, then
// its holes). Without recursion: collections can be nested deeper than the stack allows.
template <class F>
void for_each_simple(const GEOSGeometry* root, F&& f) {
  std::vector<const GEOSGeometry*> pending{root};
  while (!pending.empty()) {
    const GEOSGeometry* g = pending.back();
    pending.pop_back();
    const int type = GEOSGeomTypeId_r(ctx(), g);
    if (type == GEOS_POINT || type == GEOS_LINESTRING || type == GEOS_LINEARRING) {
      f(g);
    } else if (type == GEOS_POLYGON) {
      if (GEOSisEmpty_r(ctx(), g) == 1) continue;
      f(GEOSGetExteriorRing_r(ctx(), g));
      const int holes = GEOSGetNumInteriorRings_r(ctx(), g);
      for (int i = 0; i < holes; ++i) f(GEOSGetInteriorRingN_r(ctx(), g, i));
    } else {
      for (int i = GEOSGetNumGeometries_r(ctx(), g) - 1; i >= 0; --i)
        pending.push_back(GEOSGetGeometryN_r(ctx(), g, i));
    }
  }
}

void collect_coords(const GEOSGeometry* g, std::vector<Point2>& out) {
  for_each_simple(g, [&](const GEOSGeometry* part) {
    const auto c = simple_coords(part);
    out.insert(out.end(), c.begin(), c.end());
  });
}

// Calls f on every x and y value of g.
template <class F>
void for_each_value(const GEOSGeometry* g, F&& f) {
  std::vector<double> buffer;
  for_each_simple(g, [&](const GEOSGeometry* part) {
    if (GEOSisEmpty_r(ctx(), part) == 1) return;
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(ctx(), part);
    unsigned int n = 0;
    if (!seq || !GEOSCoordSeq_getSize_r(ctx(), seq, &n)) fail("coordinates");
    buffer.resize(2 * static_cast<std::size_t>(n));
    if (n > 0 && !GEOSCoordSeq_copyToBuffer_r(ctx(), seq, buffer.data(), 0, 0)) fail("coordinates");
    for (double c : buffer) f(c);
  });
}

bool all_finite(const GEOSGeometry* g) {
  bool finite = true;
  for_each_value(g, [&finite](double c) { finite = finite && std::isfinite(c); });
  return finite;
}

Contour open_ring(const GEOSGeometry* ring) {
  Contour c = simple_coords(ring);
  if (c.size() >= 2 && c.front() == c.back()) c.pop_back();
  return c;
}

GEOSGeometry* oriented_ring(const GEOSGeometry* ring, bool want_ccw_or_zero, bool want_cw_or_zero) {
  std::vector<Point2> c = simple_coords(ring);
  const double a = signed_ring_area(c);
  const bool keep = want_ccw_or_zero ? a >= 0.0 : (want_cw_or_zero ? a <= 0.0 : true);
  if (!keep) std::reverse(c.begin(), c.end());
  return make_ring(c);
}

// GEOS takes ownership of the rings and parts handed to its constructors, even when it fails;
// until then they are owned here, so a ring refused part way does not leak the others.
std::vector<GEOSGeometry*> release_all(std::vector<OwnedGeometry>& owned) {
  std::vector<GEOSGeometry*> raw;
  raw.reserve(owned.size());
  for (auto& o : owned) raw.push_back(o.release());
  return raw;
}

GEOSGeometry* orient_geometry(const GEOSGeometry* g, double sign) {
  const int type = GEOSGeomTypeId_r(ctx(), g);
  if (type == GEOS_POLYGON) {
    if (GEOSisEmpty_r(ctx(), g) == 1) return check(GEOSGeom_clone_r(ctx(), g), "clone");
    const bool positive = sign >= 0.0;
    // A ring of zero area is left as it is, whichever way it is wanted.
    OwnedGeometry shell(oriented_ring(GEOSGetExteriorRing_r(ctx(), g), positive, !positive));
    const int n = GEOSGetNumInteriorRings_r(ctx(), g);
    std::vector<OwnedGeometry> holes;
    holes.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      holes.emplace_back(oriented_ring(GEOSGetInteriorRingN_r(ctx(), g, i), !positive, positive));
    std::vector<GEOSGeometry*> raw_holes = release_all(holes);
    return check(GEOSGeom_createPolygon_r(ctx(), shell.release(), raw_holes.data(),
                                          static_cast<unsigned>(n)),
                 "polygon");
  }
  if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
    const int n = GEOSGetNumGeometries_r(ctx(), g);
    std::vector<OwnedGeometry> parts;
    for (int i = 0; i < n; ++i) parts.emplace_back(orient_geometry(GEOSGetGeometryN_r(ctx(), g, i), sign));
    std::vector<GEOSGeometry*> raw_parts = release_all(parts);
    return check(GEOSGeom_createCollection_r(ctx(), type, raw_parts.data(), static_cast<unsigned>(n)),
                 "collection");
  }
  return check(GEOSGeom_clone_r(ctx(), g), "clone");
}

GEOSGeometry* make_collection(int type, std::vector<OwnedGeometry> parts) {
  std::vector<GEOSGeometry*> raw = release_all(parts);
  return check(GEOSGeom_createCollection_r(ctx(), type, raw.data(), static_cast<unsigned>(raw.size())),
               "collection");
}

std::vector<OwnedGeometry> clones_of(const std::vector<Polygon>& parts) {
  std::vector<OwnedGeometry> clones;
  clones.reserve(parts.size());
  for (const Polygon& p : parts) clones.emplace_back(check(GEOSGeom_clone_r(ctx(), p.raw()), "clone"));
  return clones;
}

Point2 point_xy(const GEOSGeometry* p) {
  double x = 0.0, y = 0.0;
  if (!GEOSGeomGetX_r(ctx(), p, &x) || !GEOSGeomGetY_r(ctx(), p, &y)) fail("point coordinates");
  return {x, y};
}

struct BufferParamsDeleter {
  void operator()(GEOSBufferParams* p) const { GEOSBufferParams_destroy_r(ctx(), p); }
};

struct TransformCall {
  const std::function<Point2(const Point2&)>* f;
  std::exception_ptr error;
};

int transform_callback(double* x, double* y, void* userdata) {
  auto* call = static_cast<TransformCall*>(userdata);
  try {
    const Point2 q = (*call->f)(Point2{*x, *y});
    require_finite(q, "A mapped point");
    *x = q[0];
    *y = q[1];
    return 1;
  } catch (const std::exception&) {
    call->error = std::current_exception();
    return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ownership

Polygon Polygon::adopt(GEOSGeom_t* geom) {
  if (!geom) fail("operation");
  Polygon p(nullptr_tag{});
  p.owner_ = std::shared_ptr<GEOSGeom_t>(geom, GeometryDeleter{});
  p.geom_ = geom;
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

namespace {
// A new geometry made by GEOS. Coordinates that overflowed to infinity are refused here, so that
// no Polygon ever holds a coordinate that is not finite.
Polygon made(GEOSGeometry* geom, const char* operation) {
  Polygon out = Polygon::adopt(check(geom, operation));
  if (!all_finite(out.raw())) {
    throw GeometryError(kModule, std::string("The result of ") + operation +
                                     " has a coordinate that is not a finite number.");
  }
  return out;
}

void require_quad_segs(int quad_segs) {
  // GEOS steps every round join and cap in that many pieces; a negative count is its mitre limit.
  if (quad_segs > MAX_QUAD_SEGS || quad_segs < -MAX_QUAD_SEGS) {
    throw GeometryError(kModule, "A buffer or offset takes at most " + std::to_string(MAX_QUAD_SEGS) +
                                     " segments per quarter circle.");
  }
}

// GEOS squares coordinate differences: below about 1e-154 they underflow to zero (its
// simplification then recurses without end and its inscribed circle loses the interior and
// crashes), and beyond about 1e154 they overflow. Such operations work on a geometry with a
// nonzero coordinate outside [2^-450, 2^450] scaled by a power of two that brings its largest
// near 1, which is exact both ways; one whose nonzero coordinates span more than 2^450 is refused.
constexpr int SAFE_EXPONENT = 450;

// The power of two to scale g by before such an operation: 0 when it needs none.
int safe_scale_exponent(const GEOSGeometry* g, const char* operation) {
  double largest = 0.0;
  double smallest = std::numeric_limits<double>::infinity();  // nonzero
  for_each_value(g, [&](double c) {
    const double a = std::abs(c);
    largest = std::max(largest, a);
    if (a > 0.0) smallest = std::min(smallest, a);
  });
  if (largest == 0.0) return 0;
  const int top = std::ilogb(largest);
  const int bottom = std::ilogb(smallest);
  if (bottom - top < -SAFE_EXPONENT) {
    throw GeometryError(kModule, std::string("The geometry mixes coordinates too far apart in size for ") +
                                     operation + " (a nonzero one below 2^-450 of the largest).");
  }
  if (top < SAFE_EXPONENT && bottom >= -SAFE_EXPONENT) return 0;
  return -top;
}

Polygon scaled_by(const Polygon& g, int exponent) {
  return g.map_points([exponent](const Point2& p) {
    return Point2{std::ldexp(p[0], exponent), std::ldexp(p[1], exponent)};
  });
}
}  // namespace

Polygon::Polygon() : Polygon(adopt(check(GEOSGeom_createEmptyPolygon_r(ctx()), "empty polygon"))) {}

Polygon::~Polygon() = default;

Polygon::Polygon(const Polygon& other) {
  if (other.geom_) {
    owner_ = std::shared_ptr<GEOSGeom_t>(check(GEOSGeom_clone_r(ctx(), other.geom_), "clone"),
                                         GeometryDeleter{});
    geom_ = owner_.get();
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

// ---------------------------------------------------------------------------------------------
// Measures

double Polygon::area() const {
  double a = 0.0;
  if (!GEOSArea_r(ctx(), g(), &a)) fail("area");
  return a;
}

double Polygon::length() const {
  double l = 0.0;
  if (!GEOSLength_r(ctx(), g(), &l)) fail("length");
  return l;
}

Bounds Polygon::bounds() const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (is_empty()) return {nan, nan, nan, nan};
  Bounds b{};
  if (!GEOSGeom_getExtent_r(ctx(), g(), &b[0], &b[1], &b[2], &b[3])) fail("extent");
  return b;
}

Point2 Polygon::centroid() const {
  if (is_empty()) throw GeometryError(kModule, "An empty geometry has no centroid.");
  OwnedGeometry c(check(GEOSGetCentroid_r(ctx(), g()), "centroid"));
  return point_xy(c.get());
}

namespace {
bool has_empty_part(const GEOSGeometry* g) {
  const int type = GEOSGeomTypeId_r(ctx(), g);
  if (type != GEOS_MULTIPOINT && type != GEOS_MULTILINESTRING && type != GEOS_MULTIPOLYGON &&
      type != GEOS_GEOMETRYCOLLECTION)
    return false;
  const int n = GEOSGetNumGeometries_r(ctx(), g);
  for (int i = 0; i < n; ++i) {
    const GEOSGeometry* part = GEOSGetGeometryN_r(ctx(), g, i);
    if (GEOSisEmpty_r(ctx(), part) == 1 || has_empty_part(part)) return true;
  }
  return false;
}

// A copy of a collection without its empty parts (at any depth); they add nothing to a point
// on the surface.
GEOSGeometry* without_empty_parts(const GEOSGeometry* g) {
  if (!has_empty_part(g)) return check(GEOSGeom_clone_r(ctx(), g), "clone");
  std::vector<OwnedGeometry> kept;
  const int n = GEOSGetNumGeometries_r(ctx(), g);
  for (int i = 0; i < n; ++i) {
    const GEOSGeometry* part = GEOSGetGeometryN_r(ctx(), g, i);
    if (GEOSisEmpty_r(ctx(), part) != 1) kept.emplace_back(without_empty_parts(part));
  }
  std::vector<GEOSGeometry*> raw = release_all(kept);
  return check(GEOSGeom_createCollection_r(ctx(), GEOSGeomTypeId_r(ctx(), g), raw.data(),
                                           static_cast<unsigned>(raw.size())),
               "collection");
}
}  // namespace

Point2 Polygon::point_on_surface() const {
  if (is_empty()) throw GeometryError(kModule, "An empty geometry has no point on its surface.");
  // GEOS 3.11 dereferences a null coordinate for an empty point or line among the parts.
  if (has_empty_part(g())) {
    OwnedGeometry cleaned(without_empty_parts(g()));
    OwnedGeometry c(check(GEOSPointOnSurface_r(ctx(), cleaned.get()), "point on surface"));
    return point_xy(c.get());
  }
  OwnedGeometry c(check(GEOSPointOnSurface_r(ctx(), g()), "point on surface"));
  return point_xy(c.get());
}

InscribedCircle Polygon::maximum_inscribed_circle(std::optional<double> tolerance) const {
  if (is_empty()) throw GeometryError(kModule, "An empty geometry has no inscribed circle.");
  // The search refines cells down to the tolerance: a zero tolerance would never end.
  if (tolerance && (!(*tolerance > 0.0) || !std::isfinite(*tolerance)))
    throw GeometryError(kModule, "The inscribed circle needs a positive tolerance.");
  const int k = safe_scale_exponent(g(), "the inscribed circle");
  const Polygon scaled = k == 0 ? Polygon(nullptr_tag{}) : scaled_by(*this, k);
  const GEOSGeometry* work = k == 0 ? g() : scaled.g();
  double tol = 0.0;
  if (tolerance) {
    tol = std::clamp(std::ldexp(*tolerance, k), std::numeric_limits<double>::min(),
                     std::numeric_limits<double>::max());
  } else {
    const Bounds b = k == 0 ? bounds() : scaled.bounds();
    tol = std::max(b[2] - b[0], b[3] - b[1]) / 1000.0;
    if (!(tol > 0.0) || !std::isfinite(tol))
      throw GeometryError(kModule, "The inscribed circle needs a positive tolerance.");
  }
  OwnedGeometry line(check(GEOSMaximumInscribedCircle_r(ctx(), work, tol), "maximum inscribed circle"));
  std::vector<Point2> c = simple_coords(line.get());
  if (c.size() != 2) fail("maximum inscribed circle");
  for (Point2& p : c) p = {std::ldexp(p[0], -k), std::ldexp(p[1], -k)};
  return {c[0], c[1], std::hypot(c[1][0] - c[0][0], c[1][1] - c[0][1])};
}

Point2 Polygon::polylabel(double tolerance) const {
  return maximum_inscribed_circle(tolerance).center;
}

double Polygon::distance(const Polygon& other) const {
  double d = 0.0;
  if (!GEOSDistance_r(ctx(), g(), other.g(), &d)) fail("distance");
  return d;
}

namespace {

// Line work as runs of points, each run a line string or ring.
std::optional<std::vector<std::vector<Point2>>> line_parts(const GEOSGeometry* g) {
  std::vector<std::vector<Point2>> parts;
  bool lines_only = true;
  for_each_simple(g, [&](const GEOSGeometry* part) {
    const int type = GEOSGeomTypeId_r(ctx(), part);
    if (type != GEOS_LINESTRING && type != GEOS_LINEARRING) lines_only = false;
    if (lines_only) parts.push_back(simple_coords(part));
  });
  if (!lines_only) return std::nullopt;
  return parts;
}

// Segments in a bounding-box tree, for the nearest segment of a point.
class SegmentTree {
 public:
  explicit SegmentTree(const std::vector<std::vector<Point2>>& parts) {
    for (const auto& run : parts) {
      for (std::size_t i = 1; i < run.size(); ++i) segments_.push_back({run[i - 1], run[i]});
    }
    order_.resize(segments_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint32_t>(i);
    if (!segments_.empty()) build(0, static_cast<std::uint32_t>(segments_.size()));
  }

  bool empty() const { return segments_.empty(); }

  // The distance from p to its nearest segment, computed as GEOS computes it (projection onto the
  // segment, else the nearer end), so the discrete Hausdorff distance keeps its value. Stops at
  // the first segment within `enough`. `slack` covers rounding between box and segment distances.
  double nearest(const Point2& p, double enough, double slack, std::uint32_t& hint) const {
    double best = segment_distance(p, segments_[hint]);
    if (best <= enough) return best;
    std::vector<std::uint32_t>& stack = stack_;
    stack.clear();
    stack.push_back(0);
    while (!stack.empty()) {
      const Node& node = nodes_[stack.back()];
      stack.pop_back();
      if (box_distance(p, node) > best + slack) continue;
      if (node.left == 0) {
        for (std::uint32_t i = node.begin; i < node.end; ++i) {
          const double d = segment_distance(p, segments_[order_[i]]);
          if (d < best) {
            best = d;
            hint = order_[i];
            if (best <= enough) return best;
          }
        }
        continue;
      }
      const double dl = box_distance(p, nodes_[node.left]);
      const double dr = box_distance(p, nodes_[node.right]);
      // The nearer child is searched first.
      if (dl <= dr) {
        stack.push_back(node.right);
        stack.push_back(node.left);
      } else {
        stack.push_back(node.left);
        stack.push_back(node.right);
      }
    }
    return best;
  }

 private:
  struct Segment {
    Point2 a, b;
  };
  struct Node {
    double box[4];
    std::uint32_t begin = 0, end = 0, left = 0, right = 0;
  };
  static constexpr std::uint32_t LEAF_SIZE = 8;

  static double segment_distance(const Point2& p, const Segment& s) {
    Point2 c;
    double f = 0.0;
    if (p == s.a) {
      f = 0.0;
    } else if (p == s.b) {
      f = 1.0;
    } else {
      const double dx = s.b[0] - s.a[0];
      const double dy = s.b[1] - s.a[1];
      f = ((p[0] - s.a[0]) * dx + (p[1] - s.a[1]) * dy) / (dx * dx + dy * dy);
    }
    if (f > 0.0 && f < 1.0) {
      c = {s.a[0] + f * (s.b[0] - s.a[0]), s.a[1] + f * (s.b[1] - s.a[1])};
    } else {
      c = point_distance(s.a, p) < point_distance(s.b, p) ? s.a : s.b;
    }
    return point_distance(c, p);
  }

  static double point_distance(const Point2& a, const Point2& b) {
    const double dx = a[0] - b[0];
    const double dy = a[1] - b[1];
    return std::sqrt(dx * dx + dy * dy);
  }

  static double box_distance(const Point2& p, const Node& n) {
    const double dx = std::max({n.box[0] - p[0], 0.0, p[0] - n.box[2]});
    const double dy = std::max({n.box[1] - p[1], 0.0, p[1] - n.box[3]});
    return std::sqrt(dx * dx + dy * dy);
  }

  std::uint32_t build(std::uint32_t begin, std::uint32_t end) {
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({});
    double box[4] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (std::uint32_t i = begin; i < end; ++i) {
      for (const Point2& q : {segments_[order_[i]].a, segments_[order_[i]].b}) {
        box[0] = std::min(box[0], q[0]);
        box[1] = std::min(box[1], q[1]);
        box[2] = std::max(box[2], q[0]);
        box[3] = std::max(box[3], q[1]);
      }
    }
    std::copy(box, box + 4, nodes_[index].box);
    nodes_[index].begin = begin;
    nodes_[index].end = end;
    if (end - begin <= LEAF_SIZE) return index;
    const int axis = box[2] - box[0] >= box[3] - box[1] ? 0 : 1;
    const std::uint32_t mid = begin + (end - begin) / 2;
    // Ties broken by index: the tree's shape depends on the input alone.
    std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                     [&](std::uint32_t x, std::uint32_t y) {
                       const double cx = segments_[x].a[axis] + segments_[x].b[axis];
                       const double cy = segments_[y].a[axis] + segments_[y].b[axis];
                       return cx < cy || (cx == cy && x < y);
                     });
    const std::uint32_t left = build(begin, mid);
    const std::uint32_t right = build(mid, end);
    nodes_[index].left = left;
    nodes_[index].right = right;
    return index;
  }

  std::vector<Segment> segments_;
  std::vector<std::uint32_t> order_;
  std::vector<Node> nodes_;
  mutable std::vector<std::uint32_t> stack_;
};

// Below this many vertex-segment pairs GEOS's own scan is as quick.
constexpr double INDEXED_HAUSDORFF_PAIRS = 20000.0;

// GEOS's discrete Hausdorff distance of two line works: the largest distance from a vertex of
// either to the nearest segment of the other. GEOS compares every vertex with every segment,
// which takes seconds on outlines of tens of thousands of points; the tree gives the same value.
std::optional<double> indexed_hausdorff(const GEOSGeometry* a, const GEOSGeometry* b) {
  const auto pa = line_parts(a);
  const auto pb = line_parts(b);
  if (!pa || !pb) return std::nullopt;
  const SegmentTree ta(*pa);
  const SegmentTree tb(*pb);
  if (ta.empty() || tb.empty()) return std::nullopt;
  double scale = 0.0;
  for (const auto* parts : {&*pa, &*pb}) {
    for (const auto& run : *parts) {
      for (const Point2& p : run) scale = std::max({scale, std::abs(p[0]), std::abs(p[1])});
    }
  }
  if (!std::isfinite(scale)) return std::nullopt;
  const double slack = 64.0 * std::numeric_limits<double>::epsilon() * scale;
  double worst = 0.0;
  const auto sweep = [&](const std::vector<std::vector<Point2>>& from, const SegmentTree& to) {
    std::uint32_t hint = 0;
    for (const auto& run : from) {
      for (const Point2& p : run) worst = std::max(worst, to.nearest(p, worst, slack, hint));
    }
  };
  sweep(*pa, tb);
  sweep(*pb, ta);
  return worst;
}

}  // namespace

double Polygon::hausdorff_distance(const Polygon& other, std::optional<double> densify) const {
  if (densify) {
    if (!(*densify > 0.0 && *densify <= 1.0))
      throw GeometryError(kModule, "The densify fraction of a Hausdorff distance must lie in (0, 1].");
    // Each segment is split into 1 / densify pieces, and every piece end is measured.
    const double visited = static_cast<double>(num_points() + other.num_points()) / *densify;
    if (visited > static_cast<double>(MAX_DENSIFIED_POINTS)) {
      throw GeometryError(kModule, "That densify fraction would measure more than " +
                                       std::to_string(MAX_DENSIFIED_POINTS) +
                                       " points; choose a larger fraction.");
    }
  }
  if (!densify && static_cast<double>(num_points()) * other.num_points() > INDEXED_HAUSDORFF_PAIRS) {
    if (const auto d = indexed_hausdorff(g(), other.g())) return *d;
  }
  double d = 0.0;
  const int ok = densify ? GEOSHausdorffDistanceDensify_r(ctx(), g(), other.g(), *densify, &d)
                         : GEOSHausdorffDistance_r(ctx(), g(), other.g(), &d);
  if (!ok) fail("Hausdorff distance");
  return d;
}

// ---------------------------------------------------------------------------------------------
// Predicates

bool Polygon::contains(const Polygon& o) const { return check_predicate(GEOSContains_r(ctx(), g(), o.g()), "contains"); }
bool Polygon::covers(const Polygon& o) const { return check_predicate(GEOSCovers_r(ctx(), g(), o.g()), "covers"); }
bool Polygon::covered_by(const Polygon& o) const { return check_predicate(GEOSCoveredBy_r(ctx(), g(), o.g()), "covered_by"); }
bool Polygon::intersects(const Polygon& o) const { return check_predicate(GEOSIntersects_r(ctx(), g(), o.g()), "intersects"); }
bool Polygon::within(const Polygon& o) const { return check_predicate(GEOSWithin_r(ctx(), g(), o.g()), "within"); }
bool Polygon::touches(const Polygon& o) const { return check_predicate(GEOSTouches_r(ctx(), g(), o.g()), "touches"); }
bool Polygon::overlaps(const Polygon& o) const { return check_predicate(GEOSOverlaps_r(ctx(), g(), o.g()), "overlaps"); }
bool Polygon::crosses(const Polygon& o) const { return check_predicate(GEOSCrosses_r(ctx(), g(), o.g()), "crosses"); }
bool Polygon::disjoint(const Polygon& o) const { return check_predicate(GEOSDisjoint_r(ctx(), g(), o.g()), "disjoint"); }
bool Polygon::equals(const Polygon& o) const { return check_predicate(GEOSEquals_r(ctx(), g(), o.g()), "equals"); }
bool Polygon::equals_exact(const Polygon& o, double tolerance) const {
  require_tolerance(tolerance, "The tolerance");
  return check_predicate(GEOSEqualsExact_r(ctx(), g(), o.g(), tolerance), "equals_exact");
}
bool Polygon::contains_point(const Point2& p) const { return contains(point(p)); }
bool Polygon::covers_point(const Point2& p) const { return covers(point(p)); }

// ---------------------------------------------------------------------------------------------
// Constructive operations

Polygon Polygon::buffer(double distance, const BufferOptions& options) const {
  // GEOS crashes on a NaN distance.
  require_finite(distance, "The buffer distance");
  require_finite(options.mitre_limit, "The mitre limit");
  require_quad_segs(options.quad_segs);
  std::unique_ptr<GEOSBufferParams, BufferParamsDeleter> params(GEOSBufferParams_create_r(ctx()));
  if (!params) fail("buffer parameters");
  if (!GEOSBufferParams_setEndCapStyle_r(ctx(), params.get(), static_cast<int>(options.cap_style)) ||
      !GEOSBufferParams_setJoinStyle_r(ctx(), params.get(), static_cast<int>(options.join_style)) ||
      !GEOSBufferParams_setMitreLimit_r(ctx(), params.get(), options.mitre_limit) ||
      !GEOSBufferParams_setQuadrantSegments_r(ctx(), params.get(), options.quad_segs) ||
      !GEOSBufferParams_setSingleSided_r(ctx(), params.get(), options.single_sided ? 1 : 0))
    fail("buffer parameters");
  return made(GEOSBufferWithParams_r(ctx(), g(), params.get(), distance), "buffer");
}

Polygon Polygon::simplify(double tolerance, bool preserve_topology) const {
  require_tolerance(tolerance, "The simplification tolerance");
  auto run = [preserve_topology](const GEOSGeometry* geom, double tol) {
    return made(preserve_topology ? GEOSTopologyPreserveSimplify_r(ctx(), geom, tol)
                                  : GEOSSimplify_r(ctx(), geom, tol),
                "simplify");
  };
  const int k = safe_scale_exponent(g(), "simplification");
  if (k == 0) return run(g(), tolerance);
  const Polygon scaled = scaled_by(*this, k);
  return scaled_by(run(scaled.g(), std::min(std::ldexp(tolerance, k), std::numeric_limits<double>::max())), -k);
}

Polygon Polygon::set_precision(double grid_size, PrecisionMode mode) const {
  require_tolerance(grid_size, "The grid size");
  int flags = GEOS_PREC_VALID_OUTPUT;
  if (mode == PrecisionMode::Pointwise) flags = GEOS_PREC_NO_TOPO;
  if (mode == PrecisionMode::KeepCollapsed) flags = GEOS_PREC_KEEP_COLLAPSED;
  return made(GEOSGeom_setPrecision_r(ctx(), g(), grid_size, flags), "set_precision");
}

Polygon Polygon::make_valid(MakeValidMethod method, bool keep_collapsed) const {
  if (method == MakeValidMethod::Linework) return made(GEOSMakeValid_r(ctx(), g()), "make_valid");
  GEOSMakeValidParams* params = GEOSMakeValidParams_create_r(ctx());
  if (!params) fail("make_valid parameters");
  GEOSMakeValidParams_setMethod_r(ctx(), params, GEOS_MAKE_VALID_STRUCTURE);
  GEOSMakeValidParams_setKeepCollapsed_r(ctx(), params, keep_collapsed ? 1 : 0);
  GEOSGeometry* out = GEOSMakeValidWithParams_r(ctx(), g(), params);
  GEOSMakeValidParams_destroy_r(ctx(), params);
  return made(out, "make_valid");
}

Polygon Polygon::intersection(const Polygon& o) const { return made(GEOSIntersection_r(ctx(), g(), o.g()), "intersection"); }
Polygon Polygon::difference(const Polygon& o) const { return made(GEOSDifference_r(ctx(), g(), o.g()), "difference"); }
Polygon Polygon::union_with(const Polygon& o) const { return made(GEOSUnion_r(ctx(), g(), o.g()), "union"); }
Polygon Polygon::symmetric_difference(const Polygon& o) const {
  return made(GEOSSymDifference_r(ctx(), g(), o.g()), "symmetric difference");
}
Polygon Polygon::unary_union() const { return made(GEOSUnaryUnion_r(ctx(), g()), "unary union"); }

Polygon Polygon::unary_union(const std::vector<Polygon>& parts) {
  const Polygon all = adopt(make_collection(GEOS_GEOMETRYCOLLECTION, clones_of(parts)));
  return all.unary_union();
}

Polygon Polygon::unary_union(const std::vector<Polygon>& parts, double grid_size) {
  require_tolerance(grid_size, "The grid size");
  const Polygon all = adopt(make_collection(GEOS_GEOMETRYCOLLECTION, clones_of(parts)));
  return made(GEOSUnaryUnionPrec_r(ctx(), all.g(), grid_size), "unary union");
}

Polygon Polygon::convex_hull() const { return made(GEOSConvexHull_r(ctx(), g()), "convex hull"); }
Polygon Polygon::envelope() const { return made(GEOSEnvelope_r(ctx(), g()), "envelope"); }
Polygon Polygon::boundary() const { return made(GEOSBoundary_r(ctx(), g()), "boundary"); }
Polygon Polygon::reverse() const { return made(GEOSReverse_r(ctx(), g()), "reverse"); }

Polygon Polygon::normalize() const {
  Polygon copy(*this);
  if (GEOSNormalize_r(ctx(), copy.owner_.get()) != 0) fail("normalize");
  return copy;
}

Polygon Polygon::orient(double sign) const {
  require_finite(sign, "The orientation sign");
  return adopt(orient_geometry(g(), sign));
}

Polygon Polygon::remove_repeated_points(double tolerance) const {
  require_tolerance(tolerance, "The tolerance");
  return made(GEOSRemoveRepeatedPoints_r(ctx(), g(), tolerance), "remove repeated points");
}

namespace {
// GEOS 3.11 dereferences the missing ring of an empty polygon part, so parts are densified one
// by one where there is one.
GEOSGeometry* densify(const GEOSGeometry* g, double max_segment_length) {
  if (!has_empty_part(g)) return check(GEOSDensify_r(ctx(), g, max_segment_length), "segmentize");
  std::vector<OwnedGeometry> parts;
  const int n = GEOSGetNumGeometries_r(ctx(), g);
  for (int i = 0; i < n; ++i) {
    const GEOSGeometry* part = GEOSGetGeometryN_r(ctx(), g, i);
    parts.emplace_back(GEOSisEmpty_r(ctx(), part) == 1 ? check(GEOSGeom_clone_r(ctx(), part), "clone")
                                                       : densify(part, max_segment_length));
  }
  return make_collection(GEOSGeomTypeId_r(ctx(), g), std::move(parts));
}
}  // namespace

Polygon Polygon::segmentize(double max_segment_length) const {
  if (!(max_segment_length > 0.0) || !std::isfinite(max_segment_length))
    throw GeometryError(kModule, "The segment length is not a finite number above zero.");
  if (length() / max_segment_length + num_points() > static_cast<double>(MAX_DENSIFIED_POINTS)) {
    throw GeometryError(kModule, "Segmentizing would make more than " + std::to_string(MAX_DENSIFIED_POINTS) +
                                     " points; choose a longer segment length.");
  }
  if (is_empty()) return *this;
  return made(densify(g(), max_segment_length), "segmentize");
}

Polygon Polygon::offset_curve(double distance, int quad_segs, JoinStyle join, double mitre_limit) const {
  require_finite(distance, "The offset distance");
  require_finite(mitre_limit, "The mitre limit");
  require_quad_segs(quad_segs);
  return made(GEOSOffsetCurve_r(ctx(), g(), distance, quad_segs, static_cast<int>(join), mitre_limit),
              "offset curve");
}

Polygon Polygon::snap(const Polygon& reference, double tolerance) const {
  require_tolerance(tolerance, "The snapping tolerance");
  return made(GEOSSnap_r(ctx(), g(), reference.g(), tolerance), "snap");
}

Polygon Polygon::clip_by_rect(double minx, double miny, double maxx, double maxy) const {
  require_finite(Point2{minx, miny}, "The clipping rectangle");
  require_finite(Point2{maxx, maxy}, "The clipping rectangle");
  return made(GEOSClipByRect_r(ctx(), g(), minx, miny, maxx, maxy), "clip by rectangle");
}

Polygon Polygon::minimum_rotated_rectangle() const {
  return made(GEOSMinimumRotatedRectangle_r(ctx(), g()), "minimum rotated rectangle");
}

Polygon Polygon::line_merge(bool directed) const {
  return made(directed ? GEOSLineMergeDirected_r(ctx(), g()) : GEOSLineMerge_r(ctx(), g()), "line merge");
}

Polygon Polygon::constrained_delaunay_triangles() const {
  return made(GEOSConstrainedDelaunayTriangulation_r(ctx(), g()), "constrained Delaunay triangulation");
}

Point2 Polygon::interpolate(double distance, bool normalized) const {
  require_finite(distance, "The distance along the line");
  if (is_empty()) throw GeometryError(kModule, "An empty line has no point to interpolate.");
  OwnedGeometry p(check(normalized ? GEOSInterpolateNormalized_r(ctx(), g(), distance)
                                   : GEOSInterpolate_r(ctx(), g(), distance),
                        "interpolate"));
  return point_xy(p.get());
}

double Polygon::project(const Point2& p, bool normalized) const {
  const Polygon q = point(p);  // refuses a point that is not finite
  context_state().last_error.clear();
  const double d = normalized ? GEOSProjectNormalized_r(ctx(), g(), q.g()) : GEOSProject_r(ctx(), g(), q.g());
  if (d == -1.0 && !context_state().last_error.empty()) fail("project");
  return d;
}

std::array<Point2, 2> Polygon::nearest_points(const Polygon& other) const {
  GEOSCoordSequence* seq = GEOSNearestPoints_r(ctx(), g(), other.g());
  if (!seq) fail("nearest points");
  std::vector<Point2> pts;
  try {
    pts = read_sequence(seq);
  } catch (const GeometryLibraryError&) {
    GEOSCoordSeq_destroy_r(ctx(), seq);
    throw;
  }
  GEOSCoordSeq_destroy_r(ctx(), seq);
  if (pts.size() != 2) fail("nearest points");
  return {pts[0], pts[1]};
}

// ---------------------------------------------------------------------------------------------
// Coordinate maps

Polygon Polygon::map_points(const std::function<Point2(const Point2&)>& f) const {
  TransformCall call{&f, nullptr};
  GEOSGeometry* out = GEOSGeom_transformXY_r(ctx(), g(), &transform_callback, &call);
  if (call.error) {
    if (out) destroy_geometry(out);
    std::rethrow_exception(call.error);
  }
  return made(out, "transform");
}

Polygon Polygon::affine(double a, double b, double d, double e, double xoff, double yoff) const {
  for (double c : {a, b, d, e, xoff, yoff}) require_finite(c, "A coefficient of the coordinate map");
  return map_points([=](const Point2& p) {
    return Point2{a * p[0] + b * p[1] + xoff, d * p[0] + e * p[1] + yoff};
  });
}

Polygon Polygon::translate(double dx, double dy) const { return affine(1.0, 0.0, 0.0, 1.0, dx, dy); }

Polygon Polygon::scale(double sx, double sy, const Point2& origin) const {
  return affine(sx, 0.0, 0.0, sy, origin[0] - sx * origin[0], origin[1] - sy * origin[1]);
}

namespace {

// The affine coefficients (a, b, d, e, xoff, yoff) of the rotation with cosine c and sine s
// about origin, in shapely's form.
std::array<double, 6> rotation_about(double c, double s, const Point2& origin) {
  return {c, -s, s, c, origin[0] - c * origin[0] + s * origin[1], origin[1] - s * origin[0] - c * origin[1]};
}

}  // namespace

Polygon Polygon::rotate(double radians, const Point2& origin) const {
  const auto m = rotation_about(std::cos(radians), std::sin(radians), origin);
  return affine(m[0], m[1], m[2], m[3], m[4], m[5]);
}

Polygon Polygon::rotate_degrees(double degrees, const Point2& origin) const {
  require_finite(degrees, "The angle of a rotation");
  double c = 0.0, s = 0.0;
  // Quarter turns by table, at any multiple of 90; other angles as shapely turns them, which
  // also rounds a sine or cosine below 2.5e-16 to zero.
  const double r = std::fmod(degrees, 360.0);
  if (r == 0.0) {
    c = 1.0;
  } else if (r == 90.0 || r == -270.0) {
    s = 1.0;
  } else if (r == 180.0 || r == -180.0) {
    c = -1.0;
  } else if (r == 270.0 || r == -90.0) {
    s = -1.0;
  } else {
    const double radians = degrees * std::numbers::pi / 180.0;
    c = std::cos(radians);
    s = std::sin(radians);
    if (std::abs(c) < 2.5e-16) c = 0.0;
    if (std::abs(s) < 2.5e-16) s = 0.0;
  }
  const auto m = rotation_about(c, s, origin);
  return affine(m[0], m[1], m[2], m[3], m[4], m[5]);
}

// ---------------------------------------------------------------------------------------------
// Polygonisation

Polygon Polygon::polygonize(const std::vector<Polygon>& lines) {
  std::vector<const GEOSGeometry*> raw;
  raw.reserve(lines.size());
  for (const Polygon& l : lines) raw.push_back(l.g());
  return made(GEOSPolygonize_r(ctx(), raw.data(), static_cast<unsigned>(raw.size())), "polygonize");
}

PolygonizeResult Polygon::polygonize_full(const std::vector<Polygon>& lines) {
  const Polygon input = collection(lines);
  GEOSGeometry* cuts = nullptr;
  GEOSGeometry* dangles = nullptr;
  GEOSGeometry* invalid = nullptr;
  GEOSGeometry* polys = GEOSPolygonize_full_r(ctx(), input.g(), &cuts, &dangles, &invalid);
  if (!polys) {
    for (GEOSGeometry* x : {cuts, dangles, invalid})
      if (x) destroy_geometry(x);
    fail("polygonize");
  }
  Polygon p = adopt(polys);
  Polygon c = cuts ? adopt(cuts) : empty_collection();
  Polygon d = dangles ? adopt(dangles) : empty_collection();
  Polygon i = invalid ? adopt(invalid) : empty_collection();
  return {std::move(p), std::move(c), std::move(d), std::move(i)};
}

// ---------------------------------------------------------------------------------------------
// Prepared geometry

namespace {
// Sign of the orientation of (a, b, c) when floating point settles it (Shewchuk's first
// filter), else 0.
int sure_orientation(const Point2& a, const Point2& b, const Point2& c) {
  constexpr double eps = 0x1p-53;
  constexpr double bound = (3.0 + 16.0 * eps) * eps;
  const double left = (a[0] - c[0]) * (b[1] - c[1]);
  const double right = (a[1] - c[1]) * (b[0] - c[0]);
  const double det = left - right;
  if ((left > 0.0 && right <= 0.0) || (left < 0.0 && right >= 0.0)) return det > 0.0 ? 1 : -1;
  if (left == 0.0) return right < 0.0 ? 1 : (right > 0.0 ? -1 : 0);
  const double sum = std::abs(left) + std::abs(right);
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

  std::size_t band_of(double y) const {
    // Over a y range beyond the double range the height is infinite and y - miny may be too:
    // their NaN quotient, like anything below the first band, is band 0.
    const double k = std::floor((y - miny) / band_height);
    const double last = static_cast<double>(band_start.size() - 2);
    if (!(k > 0.0)) return 0;
    return static_cast<std::size_t>(std::min(k, last));
  }

  enum class Class { Inside, Outside, Unsure };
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
      const bool straddles = (e.a[1] > p[1]) != (e.b[1] > p[1]);
      if (xlo > p[0]) {
        if (straddles) inside = !inside;
        continue;
      }
      const int side = sure_orientation(e.a, e.b, p);
      if (side == 0) return Class::Unsure;  // on the edge, or too close to tell
      if (straddles && (side > 0) == (e.b[1] > e.a[1])) inside = !inside;
    }
    return inside ? Class::Inside : Class::Outside;
  }
};

PreparedPolygon::PreparedPolygon(Polygon geometry) : geometry_(std::move(geometry)) {
  prepared_ = GEOSPrepare_r(ctx(), geometry_.raw());
  if (!prepared_) fail("prepare");
}

PreparedPolygon::~PreparedPolygon() {
  if (prepared_) GEOSPreparedGeom_destroy_r(ctx(), prepared_);
}

PreparedPolygon::PreparedPolygon(PreparedPolygon&& other) noexcept
    : geometry_(std::move(other.geometry_)),
      prepared_(std::exchange(other.prepared_, nullptr)),
      index_(std::move(other.index_)),
      index_built_(std::exchange(other.index_built_, false)) {}

PreparedPolygon& PreparedPolygon::operator=(PreparedPolygon&& other) noexcept {
  if (this != &other) {
    if (prepared_) GEOSPreparedGeom_destroy_r(ctx(), prepared_);
    geometry_ = std::move(other.geometry_);
    prepared_ = std::exchange(other.prepared_, nullptr);
    index_ = std::move(other.index_);
    index_built_ = std::exchange(other.index_built_, false);
  }
  return *this;
}

const PreparedPolygon::PointIndex* PreparedPolygon::point_index() const {
  if (index_built_) return index_.get();
  index_built_ = true;
  if (!geometry_.is_polygonal() || geometry_.is_empty() || !geometry_.is_valid()) return nullptr;
  auto index = std::make_unique<PointIndex>();
  for (const Polygon& part : geometry_.geoms()) {
    if (part.is_empty()) continue;
    std::vector<Contour> rings = part.interiors();
    rings.push_back(part.exterior());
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

bool PreparedPolygon::covers(const Point2& p) const {
  const Polygon q = Polygon::point(p);
  return check_predicate(GEOSPreparedCovers_r(ctx(), require_prepared(prepared_), q.raw()), "prepared covers");
}

namespace {
// Points the index settles are answered from it; the rest (or all, without an index) by `single`.
template <class Index, class Single>
std::vector<bool> test_points(const Index* index, const std::vector<Point2>& points, Single single) {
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
  require_prepared(prepared_);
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

int item_distance(const void* a, const void* b, double* distance, void* userdata) {
  auto* call = static_cast<NearestCall*>(userdata);
  auto geometry_of = [call](const void* item) {
    return item == call->query_item ? call->query
                                    : (*call->geometries)[*static_cast<const std::size_t*>(item)].raw();
  };
  return GEOSDistance_r(ctx(), geometry_of(a), geometry_of(b), distance);
}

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
      return check_predicate(GEOSRelatePattern_r(ctx(), g.raw(), t.raw(), "T**FF*FF*"), "contains properly");
  }
  return false;
}
}  // namespace

StrTree::StrTree(std::vector<Polygon> geometries, int node_capacity)
    : geometries_(std::move(geometries)) {
  tree_ = GEOSSTRtree_create_r(ctx(), static_cast<std::size_t>(std::max(node_capacity, 2)));
  if (!tree_) fail("STR tree");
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
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<std::size_t> StrTree::query_nearest(const Polygon& g, std::optional<double> max_distance,
                                                bool all_matches) const {
  if (!tree_) throw GeometryError(kModule, "A moved-from StrTree was used.");
  if (max_distance) require_tolerance(*max_distance, "The largest distance");
  if (g.is_empty()) return {};
  const bool any = std::any_of(geometries_.begin(), geometries_.end(),
                               [](const Polygon& p) { return !p.is_empty(); });
  if (!any) return {};
  const int marker = 0;
  NearestCall call{&geometries_, &marker, g.raw()};
  const void* found = GEOSSTRtree_nearest_generic_r(ctx(), tree_, &marker, g.raw(), &item_distance, &call);
  if (!found) fail("nearest");
  const double best = g.distance(geometries_[*static_cast<const std::size_t*>(found)]);
  if (max_distance && best > *max_distance) return {};
  // GEOS returns one of the geometries at that distance; gather them all, in index order.
  const Bounds b = g.bounds();
  const Polygon window = Polygon::box(b[0] - best, b[1] - best, b[2] + best, b[3] + best);
  std::vector<std::size_t> nearest;
  for (std::size_t i : query(window)) {
    if (g.distance(geometries_[i]) <= best) {
      nearest.push_back(i);
      if (!all_matches) break;
    }
  }
  if (nearest.empty()) nearest.push_back(*static_cast<const std::size_t*>(found));
  return nearest;
}

}  // namespace wexbay
