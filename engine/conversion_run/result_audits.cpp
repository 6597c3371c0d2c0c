/*
 * Measures a finished mesh against its source and writes the findings into JSON records, throwing
 * only when roof area lands where the source had none or on its floor. The drainage and coverage
 * audits read one AuditInputs bundle, whose source_floor the coverage audit also narrows in place.
 * Coverage first builds plan-view masks in which roof is allowed or forbidden, then sums the
 * overlap of each upward triangle with them. ClippedArea makes the floor sum affordable by
 * clipping rings directly instead of running a general overlay per triangle.
 */
#include "engine/conversion_run/result_audits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/base/numerics.hpp"
#include "engine/base/support.hpp"
#include "engine/conversion_run/export_trials.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/polygon_coverage.hpp"
#include "engine/roof_surfaces/roof_surface.hpp"

namespace wexbay::conversion_run {
namespace {

using json = nlohmann::ordered_json;

Polygon plan_triangle(const Mesh& mesh, const Face& f) {
  return Polygon::from_rings({{mesh.vertices[f[0]][0], mesh.vertices[f[0]][1]},
                              {mesh.vertices[f[1]][0], mesh.vertices[f[1]][1]},
                              {mesh.vertices[f[2]][0], mesh.vertices[f[2]][1]}});
}

// Half the absolute cross product of two edges in x and y, so facing does not matter and a
// vertical wall gives 0. Corners (0,0), (4,0), (0,3) give 6.
double plan_area(const Mesh& mesh, const Face& f) {
  const Vec3& a = mesh.vertices[f[0]];
  const Vec3& b = mesh.vertices[f[1]];
  const Vec3& c = mesh.vertices[f[2]];
  return 0.5 * std::abs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
}

// Three ways to be absent count alike: a null pointer, an unset optional and an empty polygon. The
// tests run in that order because each makes the next dereference valid.
bool filled(const std::optional<Polygon>* p) { return p && *p && !(*p)->is_empty(); }

using Box = std::array<double, 4>;  // min x, min y, max x, max y

// Touching boxes count as meeting. The inverted infinite box that an empty ring would produce
// meets no finite box.
bool meets(const Box& a, const Box& b) { return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3]; }

Box box_of(const Contour& ring) {
  Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const Point2& p : ring) b = {std::min(b[0], p[0]), std::min(b[1], p[1]), std::max(b[2], p[0]), std::max(b[3], p[1])};
  return b;
}

void grow(Box& b, const Point2& p) {
  b = {std::min(b[0], p[0]), std::min(b[1], p[1]), std::max(b[2], p[0]), std::max(b[3], p[1])};
}


// A polygon area cut by many small triangles: the area of its overlap with each, by clipping
// the rings whose boxes meet the triangle's, first to that box (cheap, and it leaves only the
// few points near the triangle of a ring however long) and then to the triangle's sides. A
// convex clip keeps each ring's winding, so holes count against their part. The library's
// overlay of each triangle gives the same sums to about 1e-10 (its noding rounds the slivers
// otherwise) at many times the cost.
class ClippedArea {
public:
  // Keeps a reference to `area`, which must outlive this object. Any geometry that is neither a
  // polygon nor a multipolygon leaves usable_ false, and intersection_area then falls back to the
  // library's overlay.
  explicit ClippedArea(const Polygon& area) : area_(area) {
    const std::string type = area.geom_type();
    if (type != "Polygon" && type != "MultiPolygon") return;
    for (const Polygon& part : area.geoms()) {
      add(part.exterior(), 1.0);
      for (const Contour& hole : part.interiors()) add(hole, -1.0);
    }
    usable_ = true;
  }

  // The area's overlap with the triangle `corners`.
  double intersection_area(const std::array<Point2, 3>& corners) const {
    if (!usable_) {
      const Polygon tri = Polygon::from_rings({corners[0], corners[1], corners[2]});
      return tri.intersection(area_).area();
    }
    std::array<Point2, 3> t = corners;
    // The side tests below take the left of each edge as inside, so a clockwise triangle is turned
    // by swapping two corners; otherwise they would keep the wrong side.
    if (cross(t[0], t[1], t[2]) < 0.0) std::swap(t[1], t[2]);
    Box box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const Point2& c : t) grow(box, c);
    double total = 0.0;
    std::vector<Point2> a, b;
    for (const Ring& ring : rings_) {
      if (!meets(ring.box, box)) continue;
      // Each ring is clipped from a fresh copy, as the passes overwrite both buffers. They
      // alternate between a and b, so after seven passes the result is in b; adding or removing
      // one pass moves it to a.
      a = ring.points;
      // The box's four sides, then the triangle's three (counter-clockwise: inside on the left).
      clip(a, b, [&](const Point2& p) { return p[0] - box[0]; });
      clip(b, a, [&](const Point2& p) { return box[2] - p[0]; });
      clip(a, b, [&](const Point2& p) { return p[1] - box[1]; });
      clip(b, a, [&](const Point2& p) { return box[3] - p[1]; });
      clip(a, b, [&](const Point2& p) { return cross(t[0], t[1], p); });
      clip(b, a, [&](const Point2& p) { return cross(t[1], t[2], p); });
      clip(a, b, [&](const Point2& p) { return cross(t[2], t[0], p); });
      // Measuring from a triangle corner keeps the products small for a model far from the origin,
      // where large coordinates would cancel and lose digits.
      total += ring.weight * signed_area(b, t[0]);
    }
    // What is left of a ring and its holes cancelling over the whole triangle is rounding.
    return total > 64.0 * std::numeric_limits<double>::epsilon() * std::abs(cross(t[0], t[1], t[2])) ? total : 0.0;
  }

private:
  struct Ring {
    std::vector<Point2> points;
    Box box;
    double weight;  // +1 for a part's exterior, -1 for a hole, times the ring's own orientation
  };

  // Twice the signed area of a, b, p: positive when p lies left of the line from a to b, zero on
  // it.
  static double cross(const Point2& a, const Point2& b, const Point2& p) {
    return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
  }

  // Shoelace sum, positive for a counter-clockwise ring. A ring clipped away to nothing gives 0,
  // because the loop does not run.
  static double signed_area(const std::vector<Point2>& ring, const Point2& origin) {
    double s = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const Point2& p = ring[i];
      const Point2& q = ring[(i + 1) % ring.size()];
      s += (p[0] - origin[0]) * (q[1] - origin[1]) - (q[0] - origin[0]) * (p[1] - origin[1]);
    }
    return 0.5 * s;
  }

  // The ring `in` cut to where `side` is not negative (Sutherland-Hodgman), into `out`.
  template <class Side>
  static void clip(const std::vector<Point2>& in, std::vector<Point2>& out, const Side& side) {
    out.clear();
    const std::size_t n = in.size();
    if (n == 0) return;
    // Starting from the last point makes the closing edge the first one tested, so the ring needs
    // no repeated end point.
    Point2 p = in[n - 1];
    double fp = side(p);
    for (std::size_t i = 0; i < n; ++i) {
      const Point2& q = in[i];
      const double fq = side(q);
      if ((fp >= 0.0) != (fq >= 0.0)) {
        // The two values lie on different sides of zero, so the divisor cannot be zero. With fp =
        // 1 and fq = -3, u is 0.25 and the new point sits a quarter of the way from p to q.
        const double u = fp / (fp - fq);
        out.push_back({p[0] + u * (q[0] - p[0]), p[1] + u * (q[1] - p[1])});
      }
      if (fq >= 0.0) out.push_back(q);
      p = q;
      fp = fq;
    }
  }

  void add(const Contour& ring, double role) {
    if (ring.size() < 3) return;
    Ring r{ring, box_of(ring), 0.0};
    const double own = signed_area(r.points, r.points[0]);
    if (own == 0.0) return;
    // Makes the sum independent of how rings are wound. A clockwise hole gets -1 * -1 = +1 and its
    // clipped area is negative; a counter-clockwise one gets -1 and a positive area. Both
    // subtract.
    r.weight = role * (own > 0.0 ? 1.0 : -1.0);
    rings_.push_back(std::move(r));
  }

  const Polygon& area_;
  std::vector<Ring> rings_;
  bool usable_ = false;
};
}  // namespace

std::string lost_features_message(std::int64_t lost, const std::optional<std::string>& cause) {
  const bool many = lost > 1;
  return "Chamfering would have removed " + std::to_string(lost) + " raised feature" + (many ? "s" : "") +
         " instead of chamfering " + (many ? "them" : "it") + ", so nothing was changed. " +
         (cause ? *cause + " " : std::string()) + "If it keeps happening, send the model to " + SUPPORT;
}

json floor_strip_record(double base_z, double step) {
  json record;
  record["method"] = "source_lower_mesh_and_measured_floor_strip";
  // For base_z 2 and step 0.01 the cut lies at 1.9, ten steps under the floor.
  record["cut_z"] = base_z - 10.0 * step;
  record["top_z"] = base_z;
  record["reason"] = "Exact coplanar source trim could not survive STL coordinate serialization";
  return record;
}

json drainage_audit(const AuditInputs& in) {
  const Mesh& saved = *in.saved;
  std::optional<std::vector<bool>> audited;
  if (in.outside && filled(in.interior)) {
    // Only vertices more than ten reaches inside the interior are audited. Without a usable
    // interior the mask is all false, and outside this mode no mask is passed at all.
    const PreparedPolygon inner((*in.interior)->buffer(-10.0 * in.reach));
    std::vector<Point2> points;
    points.reserve(saved.vertices.size());
    for (const Vec3& v : saved.vertices) points.push_back({v[0], v[1]});
    audited = inner.contains(points);
  } else if (in.outside) {
    audited = std::vector<bool>(saved.vertices.size(), false);
  }
  double top = -std::numeric_limits<double>::infinity();
  for (const Vec3& v : saved.vertices) top = std::max(top, v[2]);
  // An empty mesh leaves top at minus infinity, so 0 is used instead. At a top of 100 neighbouring
  // float32 values lie about 7.6e-06 apart; eight such gaps, 6.1e-05, exceed the 1e-05 minimum.
  const double t = std::max(1e-05, 8.0 * std::abs(float32_spacing(saved.vertices.empty() ? 0.0 : top)));
  json record = surface_minima(saved, in.base_z, t, audited).to_json();
  // Only the report of the filling is used; the saved mesh is not altered.
  const DepressionFillResult drainage = fill_surface_depressions(saved, in.base_z, 1e-05, audited);
  record["remaining_undrained_vertices"] = drainage.report.raised_bowl_vertices;
  const bool clean = record["strict_interior_minima"].get<std::int64_t>() == 0 &&
                     drainage.report.raised_bowl_vertices == 0;
  record["status"] = clean ? "PASS" : "REVIEW";
  // Flared feet leave valleys between close features, and carvings are pockets by design.
  if (in.chamfer_down) {
    record["expected_chamfer_down_valleys"] = true;
    record["status"] = "PASS";
  }
  if (in.emboss) {
    record["expected_emboss_pockets"] = true;
    record["status"] = "PASS";
  }
  return record;
}

void coverage_audit(const AuditInputs& in, json& validation) {
  const Mesh& saved = *in.saved;
  const Mesh& source = *in.source;
  const Polygon& footprint = *in.footprint;
  const auto b = mesh_bounds(source);
  double m = 0.0;
  for (double c : {b[0][0], b[0][1], b[1][0], b[1][1]}) m = std::max(m, std::abs(float32_spacing(c)));
  // The margin covers both the run's tolerance and the coordinate rounding at the source's largest
  // plan bound, so a roof edge that moved by rounding is not taken for an overrun.
  const double roundoff = std::max(2.0 * in.tolerance, 8.0 * m);
  const double floor_z = in.base_z + 2.0 * in.tolerance;

  Polygon allowed = footprint.buffer(roundoff);
  if (in.preserve_unselected || in.outside) {
    const std::vector<Vec3> normals = face_normals(source);
    std::vector<Polygon> raised;
    for (std::size_t i = 0; i < source.faces.size(); ++i) {
      const Face& f = source.faces[i];
      const double high = std::max({source.vertices[f[0]][2], source.vertices[f[1]][2], source.vertices[f[2]][2]});
      if (normals[i][2] > 1e-09 && high > floor_z && plan_area(source, f) > 1e-15)
        raised.push_back(plan_triangle(source, f));
    }
    // The upward faces of a source without overhangs tile their shadow edge to edge: joined
    // along the edges they do not share, then overlaid with the footprint alone.
    if (std::optional<Polygon> shadow = coverage_union(raised)) {
      allowed = footprint.union_with(*shadow).buffer(roundoff);
    } else {
      // Without a joined shadow, the general union takes the footprint and all raised triangles
      // together and gives the mask the same meaning.
      raised.insert(raised.begin(), footprint);
      allowed = Polygon::unary_union(raised).buffer(roundoff);
    }
  }
  if (filled(in.kept_beyond_top)) allowed = allowed.union_with((*in.kept_beyond_top)->buffer(roundoff));
  Polygon floor = in.source_floor ? *in.source_floor : Polygon();
  // Shrinking the floor by the same margin that widens `allowed` leaves a neutral band along the
  // boundary, where roof counts neither as outside nor as core intrusion.
  Polygon core = floor.buffer(-roundoff);
  std::optional<Polygon> added;
  if (in.feet && !in.feet->empty()) {
    std::vector<Polygon> outlines;
    for (const auto& [index, foot] : *in.feet) outlines.push_back(foot);
    // Only the part of the feet beyond the footprint is new; the footprint itself is already
    // allowed.
    added = Polygon::unary_union(outlines).difference(footprint);
  }
  for (const std::optional<Polygon>* extra : std::initializer_list<const std::optional<Polygon>*>{&added, in.fdm_added}) {
    if (!filled(extra)) continue;
    const Polygon grown = (*extra)->buffer(roundoff);
    allowed = allowed.union_with(grown);
    core = core.difference(grown);
  }
  if (in.outside && filled(in.taken)) {
    // Restricts both checks to the taken area: the core is cut to it, and everything else within
    // the source's bounds plus 1 becomes allowed.
    core = core.intersection(**in.taken);
    const Polygon frame = Polygon::box(b[0][0] - 1.0, b[0][1] - 1.0, b[1][0] + 1.0, b[1][1] + 1.0);
    allowed = allowed.union_with(frame.difference(**in.taken));
  }
  if (in.overhang_pieces && !in.overhang_pieces->empty()) {
    const Polygon kept_as_is = Polygon::unary_union(*in.overhang_pieces).buffer(in.selection_tolerance);
    floor = floor.difference(kept_as_is);
    // The caller's polygon changes here, so code that runs after this audit sees the floor without
    // the overhang pieces.
    if (in.source_floor) *in.source_floor = floor;
    core = core.difference(kept_as_is);
    allowed = allowed.union_with(kept_as_is);
  }
  // Built only now that the three masks are final; a later change to floor, core or allowed would
  // not be sure to reach these helpers.
  const PreparedPolygon allowed_p(allowed), floor_p(floor), core_p(core);
  const ClippedArea floor_clipped(floor);

  double floor_overlap = 0.0, floor_error = 0.0, outside_area = 0.0;
  const std::vector<Vec3> normals = face_normals(saved);
  for (std::size_t i = 0; i < saved.faces.size(); ++i) {
    const Face& f = saved.faces[i];
    const double high = std::max({saved.vertices[f[0]][2], saved.vertices[f[1]][2], saved.vertices[f[2]][2]});
    // Leaves out downward faces, walls, faces wholly at floor level and slivers, whose plan area
    // would add only noise.
    if (normals[i][2] <= 1e-09 || high <= floor_z || plan_area(saved, f) < 1e-12) continue;
    const std::array<Point2, 3> corners{Point2{saved.vertices[f[0]][0], saved.vertices[f[0]][1]},
                                        Point2{saved.vertices[f[1]][0], saved.vertices[f[1]][1]},
                                        Point2{saved.vertices[f[2]][0], saved.vertices[f[2]][1]}};
    if (floor_p.intersects(corners)) floor_overlap += floor_clipped.intersection_area(corners);
    if (core_p.intersects(corners)) floor_error += plan_triangle(saved, f).intersection(core).area();
    // A triangle wholly inside the mask adds nothing, so the costly difference runs only for those
    // that stray.
    if (!allowed_p.covers(corners)) outside_area += plan_triangle(saved, f).difference(allowed).area();
  }
  // Recorded before the limits are tested, so the figures survive a throw. The plain floor overlap
  // is reported but has no limit of its own.
  validation["source_floor_intrusion_area"] = floor_overlap;
  validation["roof_outside_source_top_area"] = outside_area;
  validation["source_floor_core_intrusion_area"] = floor_error;
  validation["source_boundary_roundoff_tolerance"] = roundoff;
  const double footprint_area = footprint.area();
  // The limit grows with the footprint but has a minimum: 0.001 for an area of 100, 0.00001 for an
  // area of 1 or less.
  if (outside_area > std::max(1e-05, 1e-05 * footprint_area))
    throw GeometryError("conversion_run",
                        "Roof surfaces extend outside the original raised top-face mask: " + float_repr(outside_area));
  if (floor_error > std::max(1e-06, 1e-06 * footprint_area))
    throw GeometryError("conversion_run", "A roof intrudes into an original floor region");
}

void flat_roof_recount(const Mesh& saved, double base_z, double tolerance, json& validation) {
  const auto [flat, roof] = flat_and_roof_area(saved, base_z, tolerance);
  double peak = -std::numeric_limits<double>::infinity();
  for (const Vec3& v : saved.vertices) peak = std::max(peak, v[2]);
  validation["flat_roof_area"] = flat;
  // The lower bound on the divisor keeps a mesh without roof area from dividing by zero. A flat
  // area of 0.5 in a roof of 1.366 gives about 0.366.
  validation["flat_roof_area_fraction"] = flat / std::max(roof, 1e-12);
  validation["exported_peak_z"] = peak;
}

}  // namespace wexbay::conversion_run
