/*
 * Lays a fixed-height roof over an outline and closes it into a solid standing on BASE. The
 * surface is built and its peaks projected, then floor and walls are added, and a processed copy
 * must pass the closure test before the optional audit and the solid. Faces hold point indices, so
 * projection can move vertices in place. The raw mesh is kept because the closure diagnostics and
 * the audit still read it.
 */
#include "engine/graph_roofs/fixed_dual_roof.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/continuity/checks.hpp"
#include "engine/continuity/junction_continuity.hpp"
#include "engine/continuity/model_geometry.hpp"
#include "engine/continuity/skeleton_events.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/graph_roofs/dual_triangulation.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

constexpr const char* kModule = "constrained_dual_roof";

// Twice the signed area seen from above, heights ignored: positive for counter-clockwise corners,
// zero for collinear ones.
double plane_cross(const Vec3& a, const Vec3& b, const Vec3& c) {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

double plane_distance(const Point2& a, const Point2& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

std::string coordinates_text(const Vec3& v) {
  std::string text = "[";
  for (int k = 0; k < 3; ++k) {
    if (k) text += ", ";
    text += float_repr(v[k]);
  }
  return text += "]";
}

}  // namespace

double dual_grid(const std::vector<StrokeModel>& models) {
  double grid = 1e-05;
  for (const StrokeModel& m : models) grid = std::max(grid, m.graph_precision.value_or(1e-05));
  return grid;
}

std::int64_t project_dual_peaks(std::vector<Vec3>& points, const std::vector<Face>& top,
                                const std::vector<StrokeModel>& models, const Polygon& poly, double grid) {
  std::vector<std::vector<std::size_t>> incident(points.size());
  for (std::size_t f = 0; f < top.size(); ++f)
    for (std::int64_t v : top[f]) {
      // Runs ahead of the early return below, so a bad index is reported even without models.
      if (v < 0 || static_cast<std::size_t>(v) >= points.size())
        throw IndexError(kModule, "A roof face names a vertex outside the roof.");
      incident[v].push_back(f);
    }
  if (models.empty()) return 0;
  const PreparedPolygon inside(poly);
  const double reach = 2.0 * grid;
  std::int64_t moved = 0;
  for (std::size_t v = 0; v < points.size(); ++v) {
    // Outline corners sit at height 0 and stay put, so the outline keeps its shape.
    if (!(points[v][2] > 0.0)) continue;
    const Point2 at{points[v][0], points[v][1]};
    struct Candidate {
      double key;
      Point2 foot;
    };
    std::vector<Candidate> candidates;
    for (const StrokeModel& m : models) {
      const Projection pr = project(m, at);
      const double d = plane_distance(at, pr.foot);
      // Dividing by the half width favours the wider stroke at equal distance: 0.3 away gives key
      // 0.6 for half width 0.5 and 0.75 for 0.4. The 1e-12 floor avoids dividing by zero.
      if (d <= m.half_width && in_domain(m, pr.t) && inside.covers(pr.foot))
        candidates.push_back({d / std::max(m.half_width, 1e-12), pr.foot});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
    for (const Candidate& c : candidates) {
      // The move is tried in place because the cross products below read the vertex through the
      // face indices. Vertices of lower index may already have moved, so the result depends on
      // index order.
      points[v][0] = c.foot[0];
      points[v][1] = c.foot[1];
      bool accepted = true;
      for (std::size_t f : incident[v]) {
        const Face& t = top[f];
        if (!(plane_cross(points[t[0]], points[t[1]], points[t[2]]) > DUAL_FOLD_CROSS)) accepted = false;
        // With a grid of 1e-05, a neighbour 2e-05 from the foot refuses the move and one at 3e-05
        // does not.
        for (std::int64_t w : t)
          if (static_cast<std::size_t>(w) != v && !(plane_distance({points[w][0], points[w][1]}, c.foot) > reach))
            accepted = false;
        if (!accepted) break;
      }
      if (accepted) {
        ++moved;
        break;
      }
      points[v][0] = at[0];
      points[v][1] = at[1];
    }
  }
  return moved;
}

FixedDualSurface fixed_dual_surface(const Polygon& poly, double height, const std::vector<StrokeModel>& models) {
  // A height above zero is also what lets project_dual_peaks tell raised vertices from corners.
  if (!std::isfinite(height) || !(height > 0.0))
    throw GeometryError(kModule, "The dual roof's height must be a finite number above zero.");
  continuity::check_outline(poly, kModule);
  for (const StrokeModel& m : models) continuity::check_model(m, kModule);

  FixedDualSurface s;
  s.oriented = poly.orient(1.0);
  const dual_detail::DualTriangulation cdt = dual_detail::dual_triangulation(s.oriented, true, kModule);
  // Corners go in first so that the triangulation's indices stay valid in s.points; midpoints
  // follow, then centres.
  for (const Point2& p : cdt.points) s.points.push_back({p[0], p[1], 0.0});
  auto raise = [&](const Point2& p) {
    s.points.push_back({p[0], p[1], height});
    return static_cast<std::int64_t>(s.points.size()) - 1;
  };

  std::map<dual_detail::EdgeKey, std::int64_t> mids;
  // An edge with two triangles is an inner chord, and both share its one raised midpoint, so their
  // fans meet without a gap. An edge with one triangle lies on the outline and later carries a
  // wall.
  for (const auto& [key, users] : cdt.edge_faces) {
    if (users.size() == 2) {
      const Point2 &a = cdt.points[key.first], &b = cdt.points[key.second];
      mids.emplace(key, raise({(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0}));
    } else if (users.size() == 1) {
      s.outline_edges.push_back({key.first, key.second});
    }
  }

  for (const auto& t : cdt.tris) {
    std::vector<std::int64_t> ring, peaks;
    for (int e = 0; e < 3; ++e) {
      ring.push_back(t[e]);
      if (auto it = mids.find(dual_detail::edge_key(t[e], t[(e + 1) % 3])); it != mids.end()) {
        ring.push_back(it->second);
        peaks.push_back(it->second);
      }
    }
    if (peaks.size() == 1) {
      // A terminal triangle: fanned from its one midpoint.
      std::rotate(ring.begin(), std::find(ring.begin(), ring.end(), peaks[0]), ring.end());
      // A midpoint lies in line with its chord's ends, so fanning from either end would make a
      // flat triangle. Corners a, b, c with midpoint m on a-b give the ring m, b, c, a and the
      // faces (m, b, c) and (m, c, a).
      for (std::size_t i = 1; i + 1 < ring.size(); ++i) s.top.push_back({ring[0], ring[i], ring[i + 1]});
      continue;
    }
    Point2 centre;
    if (peaks.size() == 2) {
      const Vec3 &a = s.points[peaks[0]], &b = s.points[peaks[1]];
      centre = {(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0};
    } else {
      // The incentre: corners weighted by the lengths of their opposite sides.
      const Point2 &p0 = cdt.points[t[0]], &p1 = cdt.points[t[1]], &p2 = cdt.points[t[2]];
      // Corners (0, 0), (4, 0), (0, 3) get weights 5, 3, 4, total 12, and the centre (12 / 12, 12
      // / 12) = (1, 1). A lone triangle without chords also comes here.
      const double w0 = plane_distance(p1, p2), w1 = plane_distance(p2, p0), w2 = plane_distance(p0, p1);
      const double total = w0 + w1 + w2;
      centre = {(w0 * p0[0] + w1 * p1[0] + w2 * p2[0]) / total, (w0 * p0[1] + w1 * p1[1] + w2 * p2[1]) / total};
    }
    const std::int64_t c = raise(centre);
    // One face per ring entry, wrapping to the first: 3 without chords, 5 with two, 6 with three.
    for (std::size_t i = 0; i < ring.size(); ++i) s.top.push_back({ring[i], ring[(i + 1) % ring.size()], c});
  }

  s.grid = dual_grid(models);
  s.moved = project_dual_peaks(s.points, s.top, models, poly, s.grid);
  // Projection tests only faces around vertices it tries to move, so every face is tested here,
  // against zero rather than DUAL_FOLD_CROSS.
  for (const Face& f : s.top)
    if (!(plane_cross(s.points[f[0]], s.points[f[1]], s.points[f[2]]) > 0.0)) throw GeometryError(kModule, DUAL_ROOF_FOLDED);
  return s;
}

// Roof vertex i has its floor copy at i + n. A surface of 5 points, 4 faces and 4 outline edges
// becomes 10 vertices and 4 + 4 + 8 = 16 faces.
Mesh closed_dual_mesh(const FixedDualSurface& s) {
  const auto n = static_cast<std::int64_t>(s.points.size());
  Mesh mesh;
  for (const Vec3& v : s.points) mesh.vertices.push_back({v[0], v[1], v[2] + BASE});
  for (const Vec3& v : s.points) mesh.vertices.push_back({v[0], v[1], BASE - 0.05});
  mesh.faces = s.top;
  for (const Face& t : s.top) mesh.faces.push_back({t[2] + n, t[1] + n, t[0] + n});
  for (const Edge& e : s.outline_edges) {
    // Outline edges are sorted pairs, so a wall's winding may disagree with the roof face beside
    // it; fixed_dual_roof runs fix_normals afterwards.
    mesh.faces.push_back({e[0], e[1], e[1] + n});
    mesh.faces.push_back({e[0], e[1] + n, e[0] + n});
  }
  return mesh;
}

std::string dual_closure_lines(const Mesh& raw, const Mesh& processed) {
  std::map<Edge, std::int64_t> uses;
  for (const Edge& e : mesh_edges_sorted(raw.faces)) ++uses[e];
  std::map<std::int64_t, std::int64_t> multiplicities;
  // Regroups by use count: 84 edges used once and 14 used three times print as [[1, 84], [3, 14]].
  for (const auto& [edge, count] : uses) ++multiplicities[count];
  std::string counts = "[";
  for (const auto& [times, edges] : multiplicities) {
    if (counts.size() > 1) counts += ", ";
    counts += '[';
    counts += std::to_string(times);
    counts += ", ";
    counts += std::to_string(edges);
    counts += ']';
  }
  counts += "]";
  std::string nonmanifold = "[";
  std::size_t listed = 0;
  for (const auto& [edge, count] : uses) {
    if (count <= 2) continue;
    if (listed == DUAL_CLOSURE_EDGES) break;
    if (listed++) nonmanifold += ", ";
    nonmanifold += "[[";
    nonmanifold += std::to_string(edge[0]);
    nonmanifold += ", ";
    nonmanifold += std::to_string(edge[1]);
    nonmanifold += "], [";
    // The edge indices come from raw's faces, so the coordinates must be read from raw too.
    nonmanifold += coordinates_text(raw.vertices[edge[0]]);
    nonmanifold += ", ";
    nonmanifold += coordinates_text(raw.vertices[edge[1]]);
    nonmanifold += "]]";
  }
  nonmanifold += "]";
  auto flag = [](bool b) { return b ? "True" : "False"; };
  return std::string("Dual mesh closure: raw ") + flag(is_watertight(raw)) + " processed " +
         flag(is_watertight(processed)) + " edge counts " + counts + " vertices " +
         std::to_string(raw.vertices.size()) + " " + std::to_string(processed.vertices.size()) +
         "\nNonmanifold dual edges " + nonmanifold + "\n";
}

Solid fixed_dual_roof(const Polygon& poly, double height, const std::vector<StrokeModel>& models,
                      ContinuityReport* continuity_report, bool curve_only) {
  const FixedDualSurface surface = fixed_dual_surface(poly, height, models);
  const Mesh raw = closed_dual_mesh(surface);
  const Mesh processed = fix_normals(make_mesh(raw.vertices, raw.faces, true));
  if (!is_watertight(processed)) {
    std::cout << dual_closure_lines(raw, processed) << std::flush;
    throw GeometryError(kModule, DUAL_ROOF_NOT_CLOSED);
  }

  if (continuity_report != nullptr) {
    // regularize_events gets heights measured from the outline plane, so the lift is taken off a
    // copy; check_mesh gets the lifted mesh and hence BASE + height.
    std::vector<Vec3> lowered = raw.vertices;
    for (Vec3& v : lowered) v[2] -= BASE;
    std::vector<RidgeFace> faces;
    faces.reserve(raw.faces.size());
    for (const Face& f : raw.faces) faces.push_back({f[0], f[1], f[2]});
    RegularizedEvents events = regularize_events(lowered, faces, models, surface.oriented, curve_only);
    const ContinuityCheck check = check_mesh(processed, models, events.sites, BASE + height);
    ContinuityReport& report = *continuity_report;
    // Cleared only after both calls above have returned, so an exception from them leaves the
    // caller's report intact. The sites are moved out below, once check_mesh has read them.
    report.clear();
    report.merge(check);
    report.set_sites(std::move(events.sites));
    report.set("topology_rebuild", std::string(FIXED_DUAL_TOPOLOGY));
    report.set("safely_projected_peak_vertices", surface.moved);
    report.set("unclassified_connectors",
               std::string("constrained chordal-axis approximation; not source-fitted primary paths"));
  }
  return solid_mesh(processed);
}

}  // namespace wexbay
