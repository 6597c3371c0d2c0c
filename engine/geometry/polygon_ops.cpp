/*
 * Gives Polygon its predicates, constructive operations, coordinate maps and polygonisation on top
 * of GEOS. Most methods check their numbers first, call one GEOS function, and hand the raw result
 * to made, adopt or check together with the duty to free it. Results come back as new values, and
 * the geometry operated on is not changed. Translation, scaling and rotation all reduce to affine,
 * which runs through map_points and a C callback that carries exceptions past GEOS. Where a GEOS
 * call takes ownership of its inputs, they are held by owners until just before that call.
 */
#include "engine/geometry/polygon.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <numbers>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/polygon_geos.hpp"

namespace wexbay {
using namespace polygon_geos;

namespace {

// Copies a geometry by writing it to WKB and reading it back, so the copy is built by the reader
// and shares nothing with its source. The writer, the reader and the bytes each have a GEOS
// deleter, so they are freed on every way out, including a throw from fail.
Polygon on_default_factory(const GEOSGeometry* g) {
  const std::unique_ptr<GEOSWKBWriter, void (*)(GEOSWKBWriter*)> writer(
      GEOSWKBWriter_create_r(ctx()), [](GEOSWKBWriter* w) { GEOSWKBWriter_destroy_r(ctx(), w); });
  const std::unique_ptr<GEOSWKBReader, void (*)(GEOSWKBReader*)> reader(
      GEOSWKBReader_create_r(ctx()), [](GEOSWKBReader* r) { GEOSWKBReader_destroy_r(ctx(), r); });
  if (!writer || !reader) fail("set_precision");
  GEOSWKBWriter_setOutputDimension_r(ctx(), writer.get(), 3);  // a Z, where there is one, stays
  std::size_t size = 0;
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> bytes(
      GEOSWKBWriter_write_r(ctx(), writer.get(), g, &size), [](unsigned char* b) { GEOSFree_r(ctx(), b); });
  if (!bytes) fail("set_precision");
  return made(GEOSWKBReader_read_r(ctx(), reader.get(), bytes.get(), size), "set_precision");
}

// Builds a new ring that the caller owns, reversed if its signed area has the wrong sign.
// Counterclockwise is positive: the unit square (0,0), (1,0), (1,1), (0,1) has area 1, so it is
// kept when counterclockwise is wanted and reversed when clockwise is. The points pass through
// Point2, so the new ring carries x and y only.
GEOSGeometry* oriented_ring(const GEOSGeometry* ring, bool want_ccw_or_zero, bool want_cw_or_zero) {
  std::vector<Point2> c = simple_coords(ring);
  const double a = signed_ring_area(c);
  const bool keep = want_ccw_or_zero ? a >= 0.0 : (want_cw_or_zero ? a <= 0.0 : true);
  if (!keep) std::reverse(c.begin(), c.end());
  return make_ring(c);
}

// Returns a new geometry owned by the caller. A sign of zero or more gives counterclockwise shells
// and clockwise holes, and a negative sign the opposite. Multipolygons and collections recurse
// part by part and keep their type; points and lines have no orientation to set and are cloned.
GEOSGeometry* orient_geometry(const GEOSGeometry* g, double sign) {
  const int type = GEOSGeomTypeId_r(ctx(), g);
  if (type == GEOS_POLYGON) {
    // An empty polygon has no shell points to orient, so it is copied as it is.
    if (GEOSisEmpty_r(ctx(), g) == 1) return check(GEOSGeom_clone_r(ctx(), g), "clone");
    const bool positive = sign >= 0.0;
    // A ring of zero area is left as it is, whichever way it is wanted.
    OwnedGeometry shell(oriented_ring(GEOSGetExteriorRing_r(ctx(), g), positive, !positive));
    const int n = GEOSGetNumInteriorRings_r(ctx(), g);
    // Each hole has an owner while the rest are built, so an exception halfway frees those already
    // made.
    std::vector<OwnedGeometry> holes;
    holes.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      holes.emplace_back(oriented_ring(GEOSGetInteriorRingN_r(ctx(), g, i), !positive, positive));
    // GEOS takes over the shell and the holes, but not the array of pointers, which stays with the
    // vector. Ownership is released only here, once nothing is left to build.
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

// Lets a unique_ptr free the parameters, so buffer can fail at any setter without leaking them.
struct BufferParamsDeleter {
  void operator()(GEOSBufferParams* p) const { GEOSBufferParams_destroy_r(ctx(), p); }
};

// Travels through the void pointer of the GEOS callback: the map goes in, and an exception comes
// out. f is borrowed and must outlive the transform call; error stays null unless the map or the
// finite check threw.
struct TransformCall {
  const std::function<Point2(const Point2&)>* f;
  std::exception_ptr error;
};

int transform_callback(double* x, double* y, void* userdata) {
  auto* call = static_cast<TransformCall*>(userdata);
  // An exception must not unwind through the C interface of GEOS. It is stored instead, and the 0
  // returned tells GEOS to stop; map_points throws it again on the other side. The coordinates are
  // written only after the mapped point has passed its check.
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
// Predicates

bool Polygon::contains(const Polygon& o) const { return check_predicate(GEOSContains_r(ctx(), g(), o.g()), "contains"); }
// GEOS predicates return 1 for true, 0 for false and 2 for an exception. Read as a bool, that 2
// would be true, so each result goes through check_predicate.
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
  // The comparison runs vertex by vertex in order. The same square started from another corner is
  // equal under equals, but not here with a tolerance of 0.
  require_tolerance(tolerance, "The tolerance");
  return check_predicate(GEOSEqualsExact_r(ctx(), g(), o.g(), tolerance), "equals_exact");
}
bool Polygon::contains_point(const Point2& p) const { return contains(point(p)); }
// Differs from contains_point on the boundary: for the square from (0,0) to (4,4), the point (4,2)
// is covered but not contained.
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
  // The styles are cast straight to int, so the enum values must match the GEOS codes for caps and
  // joins. A setter returns 0 on failure, and the first failure ends the chain.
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
  // The topology-preserving form keeps rings from collapsing or crossing. The plain form works
  // line by line, and its result can be invalid or lose small rings.
  auto run = [preserve_topology](const GEOSGeometry* geom, double tol) {
    return made(preserve_topology ? GEOSTopologyPreserveSimplify_r(ctx(), geom, tol)
                                  : GEOSSimplify_r(ctx(), geom, tol),
                "simplify");
  };
  const int k = safe_scale_exponent(g(), "simplification");
  if (k == 0) return run(g(), tolerance);
  const Polygon scaled = scaled_by(*this, k);
  // The tolerance is scaled with the coordinates: with k = -3, a tolerance of 2 becomes 0.25. min
  // turns an overflow to infinity into the largest finite double, and the result is scaled back by
  // -k.
  return scaled_by(run(scaled.g(), std::min(std::ldexp(tolerance, k), std::numeric_limits<double>::max())), -k);
}

Polygon Polygon::set_precision(double grid_size, PrecisionMode mode) const {
  require_tolerance(grid_size, "The grid size");
  // The three modes exclude one another, so each assignment replaces the flags instead of adding
  // to them. Pointwise rounds each coordinate with no topology repair, so its result may be
  // invalid; KeepCollapsed keeps elements that shrink to a lower dimension on the grid.
  int flags = GEOS_PREC_VALID_OUTPUT;
  if (mode == PrecisionMode::Pointwise) flags = GEOS_PREC_NO_TOPO;
  if (mode == PrecisionMode::KeepCollapsed) flags = GEOS_PREC_KEEP_COLLAPSED;
  Polygon out = made(GEOSGeom_setPrecision_r(ctx(), g(), grid_size, flags), "set_precision");
  if (grid_size != 0.0) return out;
  // GEOS hands the result a factory of its own, counted by every geometry made from it with a
  // plain integer: geometries derived from it on several threads at once miscount and free the
  // factory while it is in use. A floating grid is what the shared default factory has, so the
  // result moves there (WKB keeps every coordinate bit for bit).
  return on_default_factory(out.raw());
}

Polygon Polygon::make_valid(MakeValidMethod method, bool keep_collapsed) const {
  // keep_collapsed has no effect on this path; it applies to the structure method only.
  if (method == MakeValidMethod::Linework) return made(GEOSMakeValid_r(ctx(), g()), "make_valid");
  GEOSMakeValidParams* params = GEOSMakeValidParams_create_r(ctx());
  if (!params) fail("make_valid parameters");
  GEOSMakeValidParams_setMethod_r(ctx(), params, GEOS_MAKE_VALID_STRUCTURE);
  GEOSMakeValidParams_setKeepCollapsed_r(ctx(), params, keep_collapsed ? 1 : 0);
  GEOSGeometry* out = GEOSMakeValidWithParams_r(ctx(), g(), params);
  // The parameters have no owner object, so they are destroyed before made gets the chance to
  // throw on a failed result.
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
  // The collection takes ownership of its members, so it is given clones and the caller's parts
  // stay intact. Gathering them lets GEOS merge everything in one pass instead of pair by pair.
  const Polygon all = adopt(make_collection(GEOS_GEOMETRYCOLLECTION, clones_of(parts)));
  return all.unary_union();
}

Polygon Polygon::unary_union(const std::vector<Polygon>& parts, double grid_size) {
  require_tolerance(grid_size, "The grid size");
  const Polygon all = adopt(make_collection(GEOS_GEOMETRYCOLLECTION, clones_of(parts)));
  // The union is computed on a grid of this size, so the output vertices lie on its multiples.
  return made(GEOSUnaryUnionPrec_r(ctx(), all.g(), grid_size), "unary union");
}

Polygon Polygon::convex_hull() const { return made(GEOSConvexHull_r(ctx(), g()), "convex hull"); }
Polygon Polygon::envelope() const { return made(GEOSEnvelope_r(ctx(), g()), "envelope"); }
Polygon Polygon::boundary() const { return made(GEOSBoundary_r(ctx(), g()), "boundary"); }
Polygon Polygon::reverse() const { return made(GEOSReverse_r(ctx(), g()), "reverse"); }

Polygon Polygon::normalize() const {
  // GEOS normalizes in place, so it is given the geometry of a copy. This relies on the copy
  // constructor cloning the geometry; a shared one would change this object too.
  Polygon copy(*this);
  // Here 0 means success and -1 failure, the reverse of the calls tested with `!`.
  if (GEOSNormalize_r(ctx(), copy.owner_.get()) != 0) fail("normalize");
  return copy;
}

Polygon Polygon::orient(double sign) const {
  // NaN has to be stopped here: it would fail the `sign >= 0.0` test in orient_geometry and pass
  // for a negative sign.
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
  // Without an empty part, GEOS takes the geometry whole. Otherwise empty parts are cloned and the
  // others recurse, so nested collections are handled too. The parts are then put together again
  // in their old order under the same type.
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
  // The comparison is negated so that NaN is refused along with zero and negative lengths.
  if (!(max_segment_length > 0.0) || !std::isfinite(max_segment_length))
    throw GeometryError(kModule, "The segment length is not a finite number above zero.");
  // An upper bound on the points made: a segment of length L gains fewer than L /
  // max_segment_length new ones. A ring of length 40 with 5 points and a limit of 0.5 counts as
  // 85. The test runs before any work, so a tiny length cannot exhaust memory.
  if (length() / max_segment_length + num_points() > static_cast<double>(MAX_DENSIFIED_POINTS)) {
    throw GeometryError(kModule, "Segmentizing would make more than " + std::to_string(MAX_DENSIFIED_POINTS) +
                                     " points; choose a longer segment length.");
  }
  // Returned only after the argument checks, so a bad length is an error for an empty geometry as
  // well. It also keeps densify from being called on an empty polygon.
  if (is_empty()) return *this;
  return made(densify(g(), max_segment_length), "segmentize");
}

Polygon Polygon::offset_curve(double distance, int quad_segs, JoinStyle join, double mitre_limit) const {
  require_finite(distance, "The offset distance");
  require_finite(mitre_limit, "The mitre limit");
  require_quad_segs(quad_segs);
  // The sign picks the side: positive distances lie to the left of the line's direction, negative
  // ones to the right.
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
  // A normalized distance is a fraction of the length: on a line of length 8, 0.25 gives the point
  // 2 along it. The other form would read 0.25 as a length.
  OwnedGeometry p(check(normalized ? GEOSInterpolateNormalized_r(ctx(), g(), distance)
                                   : GEOSInterpolate_r(ctx(), g(), distance),
                        "interpolate"));
  return point_xy(p.get());
}

double Polygon::project(const Point2& p, bool normalized) const {
  const Polygon q = point(p);  // refuses a point that is not finite
  // GEOS reports failure here only by returning -1, with no separate status. The message is
  // cleared first so that text left by an earlier failure cannot be taken for one from this call;
  // -1 with a message then means failure.
  last_error().clear();
  const double d = normalized ? GEOSProjectNormalized_r(ctx(), g(), q.g()) : GEOSProject_r(ctx(), g(), q.g());
  if (d == -1.0 && !last_error().empty()) fail("project");
  return d;
}

std::array<Point2, 2> Polygon::nearest_points(const Polygon& other) const {
  // The sequence is a raw pointer with no owner, so it is destroyed both on the throwing path and
  // on the normal one, before the count is tested.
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
  // The first point lies on this geometry and the second on other, so the order of the pair
  // matters to callers.
  return {pts[0], pts[1]};
}

// ---------------------------------------------------------------------------------------------
// Coordinate maps

Polygon Polygon::map_points(const std::function<Point2(const Point2&)>& f) const {
  // GEOS runs the callback during the transform call below, so pointers to f and to this local
  // stay valid for as long as they are used.
  TransformCall call{&f, nullptr};
  GEOSGeometry* out = GEOSGeom_transformXY_r(ctx(), g(), &transform_callback, &call);
  // Tested before out, because the stored exception is the real cause of the failure. made would
  // see only a missing result and lose the caller's own error type.
  if (call.error) {
    if (out) destroy_geometry(out);
    std::rethrow_exception(call.error);
  }
  return made(out, "transform");
}

Polygon Polygon::affine(double a, double b, double d, double e, double xoff, double yoff) const {
  // Finite coefficients can still overflow: 1e200 times a coordinate of 1e200 is infinite. The
  // check on each mapped point in transform_callback catches that case.
  for (double c : {a, b, d, e, xoff, yoff}) require_finite(c, "A coefficient of the coordinate map");
  return map_points([=](const Point2& p) {
    return Point2{a * p[0] + b * p[1] + xoff, d * p[0] + e * p[1] + yoff};
  });
}

Polygon Polygon::translate(double dx, double dy) const { return affine(1.0, 0.0, 0.0, 1.0, dx, dy); }

Polygon Polygon::scale(double sx, double sy, const Point2& origin) const {
  // The offsets keep origin in place. With origin x = 10 and sx = 2 the offset is 10 - 20 = -10,
  // so 10 maps to 10 and 12 maps to 14.
  return affine(sx, 0.0, 0.0, sy, origin[0] - sx * origin[0], origin[1] - sy * origin[1]);
}

namespace {

// The affine coefficients (a, b, d, e, xoff, yoff) of the rotation with cosine c and sine s
// about origin, in shapely's form.
std::array<double, 6> rotation_about(double c, double s, const Point2& origin) {
  // A quarter turn (c = 0, s = 1) about (2,1) gives offsets 3 and -1. The origin maps to itself
  // and (3,1) maps to (2,2), so a positive angle turns counterclockwise.
  return {c, -s, s, c, origin[0] - c * origin[0] + s * origin[1], origin[1] - s * origin[0] - c * origin[1]};
}

}  // namespace

Polygon Polygon::rotate(double radians, const Point2& origin) const {
  // The sine and cosine are used unrounded, so a quarter turn given as pi / 2 leaves a cosine near
  // 6e-17; rotate_degrees gives exact quarter turns. An infinite or NaN angle makes both NaN,
  // which affine refuses.
  const auto m = rotation_about(std::cos(radians), std::sin(radians), origin);
  return affine(m[0], m[1], m[2], m[3], m[4], m[5]);
}

Polygon Polygon::rotate_degrees(double degrees, const Point2& origin) const {
  require_finite(degrees, "The angle of a rotation");
  double c = 0.0, s = 0.0;
  // Quarter turns by table, at any multiple of 90; other angles as shapely turns them, which
  // also rounds a sine or cosine below 2.5e-16 to zero.
  const double r = std::fmod(degrees, 360.0);
  // fmod is exact and keeps the sign of the angle, so both signs are listed: 450 leaves 90, and
  // -450 leaves -90. Whichever of c and s a branch does not set stays 0.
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
  // These pointers are borrowed: GEOS reads the lines without taking them over, and the caller's
  // vector keeps them alive through the call.
  std::vector<const GEOSGeometry*> raw;
  raw.reserve(lines.size());
  for (const Polygon& l : lines) raw.push_back(l.g());
  return made(GEOSPolygonize_r(ctx(), raw.data(), static_cast<unsigned>(raw.size())), "polygonize");
}

PolygonizeResult Polygon::polygonize_full(const std::vector<Polygon>& lines) {
  const Polygon input = collection(lines);
  // Set to null first, so the code below can tell which of the extra outputs GEOS has filled.
  GEOSGeometry* cuts = nullptr;
  GEOSGeometry* dangles = nullptr;
  GEOSGeometry* invalid = nullptr;
  GEOSGeometry* polys = GEOSPolygonize_full_r(ctx(), input.g(), &cuts, &dangles, &invalid);
  // On failure, any extra output already filled still belongs to this function, so it is destroyed
  // before fail throws.
  if (!polys) {
    for (GEOSGeometry* x : {cuts, dangles, invalid})
      if (x) destroy_geometry(x);
    fail("polygonize");
  }
  Polygon p = adopt(polys);
  // A missing output becomes an empty collection, so callers can use all four fields without a
  // null test. Cuts are edges joined at both ends that bound no polygon, and dangles are edges
  // with a free end.
  Polygon c = cuts ? adopt(cuts) : empty_collection();
  Polygon d = dangles ? adopt(dangles) : empty_collection();
  Polygon i = invalid ? adopt(invalid) : empty_collection();
  return {std::move(p), std::move(c), std::move(d), std::move(i)};
}

}  // namespace wexbay
