#include "engine/geometry/polygon_geos.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "engine/base/errors.hpp"

namespace wexbay::polygon_geos {
namespace {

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

}  // namespace

GEOSContextHandle_t ctx() { return context_state().handle; }

std::string& last_error() { return context_state().last_error; }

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

void collect_coords(const GEOSGeometry* g, std::vector<Point2>& out) {
  for_each_simple(g, [&](const GEOSGeometry* part) {
    const auto c = simple_coords(part);
    out.insert(out.end(), c.begin(), c.end());
  });
}

void compute_boxes(const GEOSGeometry* root) {
  std::vector<const GEOSGeometry*> pending{root};
  while (!pending.empty()) {
    const GEOSGeometry* g = pending.back();
    pending.pop_back();
    const int type = GEOSGeomTypeId_r(ctx(), g);
    const bool collection = type == GEOS_MULTIPOINT || type == GEOS_MULTILINESTRING || type == GEOS_MULTIPOLYGON ||
                            type == GEOS_GEOMETRYCOLLECTION;
    // A collection's emptiness is asked of its members in turn, each time, so deep nesting made
    // the walk cubic; its box comes from its members' cached boxes instead.
    if (collection || GEOSisEmpty_r(ctx(), g) == 1) {
      // The reading calls skip an empty geometry; its box is made as that of a new one is.
      destroy_geometry(check(GEOSEnvelope_r(ctx(), g), "box"));
    } else {
      double x = 0.0;
      GEOSGeom_getXMin_r(ctx(), g, &x);
    }
    if (type == GEOS_POLYGON) {
      if (GEOSisEmpty_r(ctx(), g) == 1) continue;
      pending.push_back(GEOSGetExteriorRing_r(ctx(), g));
      const int holes = GEOSGetNumInteriorRings_r(ctx(), g);
      for (int i = 0; i < holes; ++i) pending.push_back(GEOSGetInteriorRingN_r(ctx(), g, i));
    } else if (collection) {
      const int n = GEOSGetNumGeometries_r(ctx(), g);
      for (int i = 0; i < n; ++i) pending.push_back(GEOSGetGeometryN_r(ctx(), g, i));
    }
  }
}

bool all_finite(const GEOSGeometry* g) {
  bool finite = true;
  for_each_value(g, [&finite](double c) { finite = finite && std::isfinite(c); });
  return finite;
}

std::vector<GEOSGeometry*> release_all(std::vector<OwnedGeometry>& owned) {
  std::vector<GEOSGeometry*> raw;
  raw.reserve(owned.size());
  for (auto& o : owned) raw.push_back(o.release());
  return raw;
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

}  // namespace wexbay::polygon_geos
