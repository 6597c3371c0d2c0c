#pragma once
// Internal seam between the Polygon translation units: the GEOS context of this thread, error
// raising, ownership and the coordinate helpers they share. Not for use outside engine/geometry.
#include <geos_c.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/geometry/polygon.hpp"

namespace wexbay::polygon_geos {

constexpr const char* kModule = "polygon";

GEOSContextHandle_t ctx();
// The message GEOS left for the last failed call on this thread.
std::string& last_error();

[[noreturn]] void fail(const char* operation);

void destroy_geometry(GEOSGeometry* g);

struct GeometryDeleter {
  bool armed = true;  // false once the geometry has been handed on to a collection
  void operator()(GEOSGeometry* g) const {
    if (armed && g) destroy_geometry(g);
  }
};
using OwnedGeometry = std::unique_ptr<GEOSGeometry, GeometryDeleter>;

GEOSGeometry* check(GEOSGeometry* g, const char* operation);
bool check_predicate(char result, const char* operation);
std::string take_string(char* s, const char* operation);

void require_finite(double value, const std::string& what);
void require_finite(const Point2& p, const std::string& what);
// A tolerance or grid size: finite and not negative.
void require_tolerance(double value, const std::string& what);

GEOSCoordSequence* make_sequence(const std::vector<Point2>& points, bool close);
GEOSGeometry* make_ring(const std::vector<Point2>& points);
std::vector<Point2> read_sequence(const GEOSCoordSequence* seq);
// Coordinates of a point, line string or ring as stored.
std::vector<Point2> simple_coords(const GEOSGeometry* g);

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

void collect_coords(const GEOSGeometry* g, std::vector<Point2>& out);

// GEOS computes a geometry's box on first use and stores it without a lock, so threads that
// first use a shared geometry at once free one box twice. Computing every box of g, at every
// level, before g is handed out leaves only reads.
void compute_boxes(const GEOSGeometry* g);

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

bool all_finite(const GEOSGeometry* g);

// GEOS takes ownership of the rings and parts handed to its constructors, even when it fails;
// until then they are owned here, so a ring refused part way does not leak the others.
std::vector<GEOSGeometry*> release_all(std::vector<OwnedGeometry>& owned);
GEOSGeometry* make_collection(int type, std::vector<OwnedGeometry> parts);
std::vector<OwnedGeometry> clones_of(const std::vector<Polygon>& parts);
Point2 point_xy(const GEOSGeometry* p);

// A new geometry made by GEOS. Coordinates that overflowed to infinity are refused here, so that
// no Polygon ever holds a coordinate that is not finite.
Polygon made(GEOSGeometry* geom, const char* operation);

void require_quad_segs(int quad_segs);

// The power of two to scale g by before an operation that squares coordinate differences: 0 when
// it needs none.
int safe_scale_exponent(const GEOSGeometry* g, const char* operation);
Polygon scaled_by(const Polygon& g, int exponent);

bool has_empty_part(const GEOSGeometry* g);
// A copy of a collection without its empty parts (at any depth).
GEOSGeometry* without_empty_parts(const GEOSGeometry* g);

}  // namespace wexbay::polygon_geos
