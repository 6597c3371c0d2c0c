/*
 * Builds a fixed-height roof from the triangulation of an outline, steered by stroke models.
 * graph_dual_roof runs the chain: line models are cut back at terminal crossings, the triangulated
 * outline becomes a ridge graph, its junctions are merged and regularised onto the cut models, and
 * the edges that do not follow a model go to the graph roof along with the models. Faces from the
 * merging step are read with vertices from the regularising step, so both must number the vertices
 * alike.
 */
#include "engine/graph_roofs/constrained_dual_roof.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/continuity/checks.hpp"
#include "engine/continuity/junction_continuity.hpp"
#include "engine/continuity/model_geometry.hpp"
#include "engine/continuity/profiles.hpp"
#include "engine/graph_roofs/dual_triangulation.hpp"
#include "engine/graph_roofs/graph_roof.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

constexpr const char* kModule = "constrained_dual_roof";
// Lines closer to parallel than this never cut each other.
constexpr double PARALLEL_DOT = 0.98;
// Keeps ridge vertices above the outline corners at z = 0 even where the outline is thinner than
// this.
constexpr double MIN_CLEARANCE = 1e-08;
// A chordal-axis edge runs along a stroke when every sample lies this many half widths from
// some centre-line.
constexpr double SUPPORT_REACH = 1.05;

Point2 along(const Point2& p, const Point2& d, double t) { return {p[0] + t * d[0], p[1] + t * d[1]}; }
double dist(const Point2& a, const Point2& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

void check_inputs(const Polygon& poly, const std::vector<StrokeModel>& models) {
  continuity::check_outline(poly, kModule);
  for (const StrokeModel& m : models) continuity::check_model(m, kModule);
}

// The parameter on `model` of the nearest accepted terminal crossing with the other models
// within `step` of `bound`, if any.
std::optional<double> terminal_cut(const std::vector<StrokeModel>& models, std::size_t index, double length,
                                   double bound, const PreparedPolygon& inside) {
  const StrokeModel& model = models[index];
  std::optional<double> best;
  for (std::size_t k = 0; k < models.size(); ++k) {
    if (k == index) continue;
    const StrokeModel& parent = models[k];
    // The absolute value makes opposite directions count as parallel too. An arc has no single
    // direction and skips the test.
    if (parent.is_line() && std::abs(model.direction[0] * parent.direction[0] +
                                     model.direction[1] * parent.direction[1]) > PARALLEL_DOT)
      continue;
    for (const Point2& p : intersections(model, parent)) {
      const double t = project(model, p).t;
      const double s = project(parent, p).t;
      // Crossings on the line's extension are dropped, so a cut can shorten the model but not
      // lengthen it.
      if (!(t >= 0.0 && t <= length)) continue;
      const double step = 2.0 * std::max(model.half_width, parent.half_width);
      if (std::abs(t - bound) > step) continue;
      std::array<Point2, 2> probes;
      if (parent.is_line()) {
        const double parent_length = dist(parent.start, parent.end);
        // A line parent needs a full step left on both sides of the crossing. This tells a T,
        // where the bar runs on, from a corner, where both strokes end.
        if (std::min(s, parent_length - s) < step) continue;
        probes = {along(p, parent.direction, -step), along(p, parent.direction, step)};
      } else {
        // An arc's parameter is an angle, so the step is divided by the radius: a step of 1 on
        // radius 5 probes 0.2 radians either way.
        probes = {profile_point(parent, s - step / parent.radius), profile_point(parent, s + step / parent.radius)};
      }
      // The parent must carry on through the crossing on both sides.
      bool through = true;
      for (const Point2& probe : probes) {
        if (!in_domain(parent, project(parent, probe).t) || !inside.contains(probe)) {
          through = false;
          break;
        }
      }
      // The nearest to the bound wins, the first found on ties.
      if (through && (!best || std::abs(t - bound) < std::abs(*best - bound))) best = t;
    }
  }
  return best;
}

// Being close is not enough: the foot must also lie in the model's domain, so a point past a
// stroke's end is not covered by that stroke.
bool covered(const std::vector<StrokeModel>& models, const Point2& p) {
  for (const StrokeModel& m : models) {
    const Projection pr = project(m, p);
    if (in_domain(m, pr.t) && dist(p, pr.foot) <= SUPPORT_REACH * m.half_width) return true;
  }
  return false;
}

// Multiplying the first hash generally keeps (x, y) and (y, x) apart; a plain xor would also send
// each point with x = y to zero.
struct PairHash {
  std::size_t operator()(const std::pair<double, double>& k) const {
    const std::hash<double> h;
    return h(k.first) * 1000003u ^ h(k.second);
  }
};

}  // namespace

namespace dual_detail {

// Turns separate triangles into shared points, index triples and an edge table. Corners are shared
// on exact equality, which works because a constrained Delaunay triangulation adds no vertices of
// its own. Corners differing in the last bit would become two points, and the edge there would
// look like outline.
DualTriangulation dual_triangulation(const Polygon& oriented, bool counter_clockwise, const char* module) {
  const Polygon cells = oriented.constrained_delaunay_triangles();
  DualTriangulation out;
  // Corners keyed by their exact coordinates (-0.0 and 0.0 alike).
  std::unordered_map<std::pair<double, double>, std::int64_t, PairHash> lookup;
  for (const Polygon& cell : cells.geoms()) {
    const Contour ring = cell.exterior();
    if (ring.size() != 3) throw GeometryLibraryError(module, "The constrained triangulation gave a cell that is not a triangle.");
    std::array<std::int64_t, 3> ids{};
    for (std::size_t c = 0; c < 3; ++c) {
      const std::pair<double, double> key{ring[c][0] + 0.0, ring[c][1] + 0.0};
      auto [it, fresh] = lookup.try_emplace(key, static_cast<std::int64_t>(out.points.size()));
      if (fresh) out.points.push_back(ring[c]);
      ids[c] = it->second;
    }
    if (counter_clockwise) {
      const Point2 &a = out.points[ids[0]], &b = out.points[ids[1]], &c = out.points[ids[2]];
      // Twice the signed area is negative for a clockwise triangle, and swapping two corners
      // reverses it: (0,0), (0,1), (1,0) gives 0*0 - 1*1 = -1.
      if ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]) < 0.0) std::swap(ids[1], ids[2]);
    }
    out.tris.push_back(ids);
  }
  // The map only finds an edge's slot; edge_faces keeps the order of first appearance, which fixes
  // the order of the midpoints in dual_seed. An outline edge ends up with one triangle, an
  // interior edge with two.
  std::map<EdgeKey, std::size_t> edge_slot;
  for (std::size_t i = 0; i < out.tris.size(); ++i) {
    const auto& t = out.tris[i];
    for (int e = 0; e < 3; ++e) {
      const EdgeKey key = edge_key(t[e], t[(e + 1) % 3]);
      auto [it, fresh] = edge_slot.try_emplace(key, out.edge_faces.size());
      if (fresh) out.edge_faces.push_back({key, {}});
      out.edge_faces[it->second].second.push_back(i);
    }
  }
  return out;
}

}  // namespace dual_detail

// Different models may cover different samples, so an edge passing from one stroke to a touching
// one can still count. Nothing between the samples is looked at.
bool runs_along_models(const std::vector<StrokeModel>& models, const Point2& a, const Point2& b) {
  for (double f : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    const Point2 p{a[0] * (1.0 - f) + b[0] * f, a[1] * (1.0 - f) + b[1] * f};
    if (!covered(models, p)) return false;
  }
  return true;
}

TrimmedPaths trim_terminal_paths(const Polygon& poly, const std::vector<StrokeModel>& models) {
  check_inputs(poly, models);
  TrimmedPaths out{models, 0};
  if (std::none_of(models.begin(), models.end(), [](const StrokeModel& m) { return m.is_line(); })) return out;
  const PreparedPolygon inside(poly);
  for (std::size_t index = 0; index < models.size(); ++index) {
    const StrokeModel& model = models[index];
    if (!model.is_line()) continue;
    const double length = dist(model.start, model.end);
    std::array<double, 2> bounds{0.0, length};
    for (int end = 0; end < 2; ++end) {
      // Crossings are sought among the given models, not the shortened copies, so no cut depends
      // on an earlier one.
      if (const std::optional<double> cut = terminal_cut(models, index, length, bounds[end], inside)) {
        bounds[end] = *cut;
        ++out.trimmed;
      }
    }
    // One crossing within reach of both ends sets both bounds to the same t and leaves nothing;
    // the ends then stay, though trimmed has already counted them. With half width 0.5 the
    // remainder must exceed 0.05.
    if (bounds[1] - bounds[0] > std::max(1e-05, 0.1 * model.half_width)) {
      out.models[index].start = along(model.start, model.direction, bounds[0]);
      out.models[index].end = along(model.start, model.direction, bounds[1]);
    }
  }
  return out;
}

RidgeGraph dual_seed(const Polygon& poly) {
  continuity::check_outline(poly, kModule);
  const Polygon oriented = poly.orient(1.0);

  std::size_t outline_vertices = oriented.exterior().size();
  for (const Contour& hole : oriented.interiors()) outline_vertices += hole.size();
  // Printed before the triangulation, so the line is out even when that step throws.
  std::cout << "Dual seed triangulation " << outline_vertices << " vertices; valid source "
            << (oriented.is_valid() ? "True" : "False") << std::endl;

  const dual_detail::DualTriangulation cdt = dual_detail::dual_triangulation(oriented, false, kModule);
  const std::vector<Point2>& points = cdt.points;
  const auto& tris = cdt.tris;
  const auto& edge_faces = cdt.edge_faces;
  using dual_detail::edge_key;

  RidgeGraph graph;
  graph.vertices.reserve(points.size() + edge_faces.size() + tris.size());
  for (const Point2& p : points) graph.vertices.push_back({p[0], p[1], 0.0});
  const DistanceFunction clearance = indexed_distance(oriented.boundary());
  auto add = [&](const Point2& p) {
    const auto index = static_cast<std::int64_t>(graph.vertices.size());
    graph.vertices.push_back({p[0], p[1], std::max(MIN_CLEARANCE, clearance(p))});
    return index;
  };

  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> midpoints;
  for (const auto& [key, users] : edge_faces) {
    if (users.size() != 2) continue;
    const Point2& a = points[key.first];
    const Point2& b = points[key.second];
    midpoints.emplace(key, add({(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0}));
  }

  std::vector<std::array<std::int64_t, 2>> links;
  for (const auto& t : tris) {
    std::vector<std::int64_t> mids;
    for (int e = 0; e < 3; ++e)
      if (auto it = midpoints.find(edge_key(t[e], t[(e + 1) % 3])); it != midpoints.end()) mids.push_back(it->second);
    // Two interior sides make a passage, and the ridge runs from midpoint to midpoint. One side (a
    // dead end) or three (a junction) go through the incentre; none, when the triangle is the
    // whole outline, gives no ridge.
    if (mids.size() == 2) {
      links.push_back({mids[0], mids[1]});
    } else if (!mids.empty()) {
      // The incentre: corners weighted by the lengths of their opposite sides.
      const Point2 &p0 = points[t[0]], &p1 = points[t[1]], &p2 = points[t[2]];
      // Corners (0,0), (4,0), (0,3) get weights 5, 3, 4, so the centre is (12/12, 12/12) = (1, 1).
      const double w0 = dist(p1, p2), w1 = dist(p2, p0), w2 = dist(p0, p1);
      const double total = w0 + w1 + w2;
      const std::int64_t center = add({(w0 * p0[0] + w1 * p1[0] + w2 * p2[0]) / total,
                                       (w0 * p0[1] + w1 * p1[1] + w2 * p2[1]) / total});
      for (std::int64_t m : mids) links.push_back({m, center});
    }
  }
  graph.faces.reserve(links.size());
  for (const auto& [a, b] : links) graph.faces.push_back({a, b, 0});
  return graph;
}

Solid graph_dual_roof(const Polygon& poly, double height, const std::vector<StrokeModel>& models,
                      ContinuityReport* continuity_report, bool curve_only) {
  if (!std::isfinite(height)) throw GeometryError(kModule, "The dual roof's height is not a finite number.");
  check_inputs(poly, models);
  const TrimmedPaths trimmed = trim_terminal_paths(poly, models);
  std::cout << "Source terminal paths trimmed " << trimmed.trimmed << std::endl;
  const std::vector<StrokeModel>& paths = trimmed.models;

  const RidgeGraph seeded = dual_seed(poly);
  const RidgeGraph merged = merge_continuation_junctions(seeded.vertices, seeded.faces, paths, poly, curve_only);
  const RegularizedEvents events = regularize_events(merged.vertices, merged.faces, paths, poly, curve_only);

  // Edges along the centre-lines are laid by the graph roof itself; only the connectors go in.
  std::vector<RidgeFace> retained;
  for (const RidgeFace& face : merged.faces) {
    // Indexing the regularised vertices with merged faces holds only while regularising neither
    // drops nor reorders vertices. The moved positions decide, so an edge shifted onto a stroke is
    // dropped even if it began beside it.
    const Vec3& a = events.vertices[face[0]];
    const Vec3& b = events.vertices[face[1]];
    if (!runs_along_models(paths, {a[0], a[1]}, {b[0], b[1]})) retained.push_back(face);
  }
  const auto [roof, mesh] = graph_roof(poly, height, events.vertices, retained, paths);

  // The report is not touched before the roof exists, so a failure up to here leaves the caller's
  // contents alone.
  if (continuity_report != nullptr) {
    ContinuityReport& report = *continuity_report;
    report.record_rebuild(events.report, check_mesh(mesh, paths, events.sites, BASE + height), events.sites,
                          "source_constrained_dual_graph");
    report.set("terminal_paths_trimmed", std::int64_t{trimmed.trimmed});
    report.set("unclassified_connectors",
               std::string("constrained chordal-axis approximation; not source-fitted primary paths"));
  }
  return roof;
}

}  // namespace wexbay
