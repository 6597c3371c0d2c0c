/*
 * Turns a mesh so that a picked normal points up, reads the raised outlines on it, and says for
 * each face which piece a conversion would change. feature_map gathers the shared data first: the
 * extraction, face centres, locked features and grown height regions. It then runs one_mode three
 * times on threads that only read that data, so everything they use must be complete before the
 * first one starts. Work is done in the processed frame, and lifted and lines_of carry points back
 * to the source frame. The to_json methods turn the finished records into ordered JSON.
 */
#include "work/orientation/feature_map.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <future>
#include <set>
#include <string>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/feature_selection/converted_features.hpp"
#include "engine/feature_selection/selection_plan.hpp"
#include "engine/footprint/extraction.hpp"
#include "engine/footprint/outline_limit.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/orientation/tolerances.hpp"

namespace wexbay::orientation {

namespace {

const char* const kModule = "orientation";

namespace fs = feature_selection;

// feature_map runs three combinations: neither flag, exclude_border alone, and both together.
struct ModeFlags {
  bool exclude_border;
  bool attached;
};

// Positions come from `vertices` and not from the mesh itself, so a target's faces can be read
// with its vertices already turned into the processed frame. The output keeps the order of
// mesh.faces, which is what lets a label's position stand for a face.
Triangles corners(const Mesh& mesh, const std::vector<Vec3>& vertices) {
  const auto n = static_cast<std::int64_t>(vertices.size());
  Triangles out;
  out.reserve(mesh.faces.size());
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    std::array<Vec3, 3> t{};
    for (int k = 0; k < 3; ++k) {
      const std::int64_t v = mesh.faces[f][k];
      // This must come before vertices[v] is read. An index equal to n is already one past the
      // end.
      if (v < 0 || v >= n) {
        throw IndexError(kModule, "Face " + std::to_string(f) + " uses vertex " + std::to_string(v) +
                                      ", which the mesh does not have.");
      }
      t[k] = vertices[v];
    }
    out.push_back(t);
  }
  return out;
}

// max(2 t, 8 s), s the largest float32 spacing of the processed mesh's horizontal bounds.
double map_tolerance(const Mesh& mesh, double tolerance) {
  double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
  for (const Vec3& v : mesh.vertices) {
    lo_x = std::min(lo_x, v[0]);
    lo_y = std::min(lo_y, v[1]);
    hi_x = std::max(hi_x, v[0]);
    hi_y = std::max(hi_y, v[1]);
  }
  double s = 0.0;
  // With no vertices the four bounds are still infinite and have no useful spacing, so s stays 0
  // and the result is 2 t.
  if (!mesh.vertices.empty()) {
    // Near 100 the float32 spacing is 2^-17, about 7.6e-6, so 8 s is about 6.1e-5 and decides the
    // result only when t is below about 3.05e-5. abs keeps the size of the spacing whatever its
    // sign at a negative bound.
    for (double b : {lo_x, lo_y, hi_x, hi_y}) s = std::max(s, std::abs(float32_spacing(b)));
  }
  return std::max(2.0 * tolerance, 8.0 * s);
}

std::vector<Point2> xy_of(const std::vector<Vec3>& centres) {
  std::vector<Point2> out;
  out.reserve(centres.size());
  for (const Vec3& c : centres) out.push_back({c[0], c[1]});
  return out;
}

// The largest height among the regions (already grown) that hold p; 0.0 for none.
double height_at(const std::vector<footprint::HeightRegion>& grown, const Point2& p) {
  double best = 0.0;
  // Lets the first region found set the height even when that height is not above 0.0, the
  // starting value.
  bool any = false;
  for (const auto& r : grown) {
    if (r.region.contains_point(p) && (!any || r.height > best)) {
      best = r.height;
      any = true;
    }
  }
  return best;
}

FeatureMapPiece map_piece(const fs::SelectionPiece& p, const std::vector<footprint::HeightRegion>& grown,
                          double base_z, double tolerance, const ProcessedModel& frame) {
  FeatureMapPiece out;
  out.area = p.polygon.area();
  out.component = p.component;
  out.height = height_at(grown, p.point);
  out.point = lifted(p.point, base_z + out.height, frame.rotation, frame.pivot);
  if (!p.polygon.is_empty() && out.area > 0.0) {
    // The circle search gets coarser as the piece grows but never finer than the tolerance. A
    // piece of area 400 has a root of 20, which gives a precision of 0.02 unless the tolerance is
    // larger. An empty or zero-area piece skips the search and keeps width 0.0.
    const double precision = std::max(tolerance, 0.001 * std::sqrt(out.area));
    out.width = 2.0 * p.polygon.maximum_inscribed_circle(precision).radius;
  }
  return out;
}

// base_z plus the largest height of a region overlapping a frame by more than tolerance squared.
double top_height(const footprint::FeatureExtraction& x, const std::vector<Polygon>& frames, double tolerance) {
  double best = 0.0;
  bool any = false;
  for (const auto& r : x.source_height_regions) {
    // A region no higher than the best so far cannot change the answer, so its intersections are
    // not computed.
    if (any && r.height <= best) continue;
    for (const Polygon& f : frames) {
      // With a tolerance of 0.01 the shared area must exceed 0.0001, so a region that only touches
      // a frame along an edge does not count. One overlapping frame is enough, hence the break.
      if (r.region.intersection(f).area() > tolerance * tolerance) {
        best = r.height;
        any = true;
        break;
      }
    }
  }
  return x.base_z + best;
}

FeatureMapInner inner_of(const fs::SelectionPlan& plan, const footprint::FeatureExtraction& x,
                         double tolerance, const ProcessedModel& frame) {
  std::vector<Polygon> frames;
  for (const fs::BorderRow& row : plan.runs) {
    // A border row whose outside_inner_face is unset counts as a frame; only an explicit true
    // leaves it out. With no frames left, top_height returns base_z.
    if (!row.border || row.outside_inner_face.value_or(false)) continue;
    // The sign is tested first because a negative number cast to size_t would become a huge index.
    if (row.component < 0 || std::size_t(row.component) >= x.polygons.size()) {
      throw IndexError(kModule, "A border row names feature " + std::to_string(row.component) +
                                    ", which the extraction does not have.");
    }
    frames.push_back(x.polygons[std::size_t(row.component)]);
  }
  const double top = top_height(x, frames, tolerance);
  FeatureMapInner inner;
  inner.lines = lines_of(plan.interior, top, frame.rotation, frame.pivot);
  inner.walls = lines_of(plan.walls, top, frame.rotation, frame.pivot);
  for (const fs::InnerFaceDoubt& d : plan.doubts) {
    FeatureMapDoubt out;
    out.why = d.why;
    // The radius is copied only together with a point, so a doubt without a position carries just
    // its reason.
    if (d.has_point() && d.y) {
      out.point = lifted({*d.x, *d.y}, top, frame.rotation, frame.pivot);
      out.radius = d.r;
    }
    inner.doubts.push_back(std::move(out));
  }
  return inner;
}

}  // namespace

FaceReading faces_of(const Triangles& triangles, double base_z, double tolerance) {
  FaceReading out;
  out.centres.reserve(triangles.size());
  out.raised.reserve(triangles.size());
  const double margin = 10.0 * tolerance;
  for (const auto& t : triangles) {
    Vec3 c{};
    for (int k = 0; k < 3; ++k) c[k] = (t[0][k] + t[1][k] + t[2][k]) / 3.0;
    const double lowest = std::min({t[0][2], t[1][2], t[2][2]});
    out.centres.push_back(c);
    // With base_z 2 and tolerance 0.001 the centre must be above 2.01 and the lowest corner at
    // 1.99 or higher. A wall triangle with heights 2, 2 and 3 has its centre at 2.33 and is
    // raised. One with heights 0, 5 and 5 has its centre at 3.33 but starts far below the floor,
    // so the second test drops it.
    out.raised.push_back(c[2] > base_z + margin && lowest >= base_z - margin);
  }
  return out;
}

Vec3 lifted(const Point2& xy, double z, const Matrix3& rotation, const Vec3& pivot) {
  return map_to_source({Vec3{xy[0], xy[1], z}}, rotation, pivot)[0];
}

Polylines lines_of(const std::optional<Polygon>& geometry, double z, const Matrix3& rotation,
                   const Vec3& pivot) {
  Polylines out;
  if (!geometry || geometry->is_empty()) return out;
  auto add = [&](const std::vector<Point2>& points) {
    std::vector<Vec3> flat;
    flat.reserve(points.size());
    for (const Point2& p : points) flat.push_back({p[0], p[1], z});
    out.push_back(map_to_source(flat, rotation, pivot));
  };
  // Repeats the first point at the end so that the polyline closes: a box's four corners become
  // five points. An empty ring is left alone, since front() on an empty vector is undefined.
  auto closed = [](Contour ring) {
    if (!ring.empty()) ring.push_back(ring.front());
    return ring;
  };
  // Must be asked before is_multipart: a geometry of several polygons would otherwise go through
  // the line branch, where rings are neither separated nor closed here.
  if (geometry->is_polygonal()) {
    for (const Polygon& part : fs::parts(*geometry)) {
      add(closed(part.exterior()));
      for (const Contour& hole : part.interiors()) add(closed(hole));
    }
    return out;
  }
  if (geometry->is_multipart()) {
    for (const Polygon& member : geometry->geoms()) add(member.coords());
  } else {
    add(geometry->coords());
  }
  return out;
}

FeatureMap feature_map(const Mesh& source, const Vec3& normal, bool edit, const std::vector<Mesh>& targets,
                       const std::optional<Vec3>& floor_point,
                       const std::optional<std::vector<Vec3>>& inner_walls, std::optional<double> snap) {
  // std::max(x, NaN) returns x, so without this check a NaN limit would be dropped in silence,
  // while an infinite one would win.
  if (snap && !std::isfinite(*snap)) {
    throw UserError(kModule, "The snap limit must be a finite number.");
  }
  // The caller's value can raise the limit above what plane_snap gives but never lower it.
  const double snap_limit = std::max(plane_snap(source, normal), snap.value_or(0.0));
  const ProcessedModel frame = processed_frame(source, unit(normal), snap_limit);
  std::optional<double> floor;
  if (floor_point) floor = processed_z(*floor_point, frame.rotation, frame.pivot);
  const footprint::FeatureExtraction x = footprint::extract(frame.mesh, floor);
  // Two tolerances are in use from here on. The extraction's own decides which faces are raised;
  // this one, at least twice as large, serves the plan, the labels and the grown outlines.
  const double tolerance = map_tolerance(frame.mesh, x.tolerance);

  // The processed mesh first, then each target turned into the processed frame.
  std::vector<FaceReading> readings;
  // The source must stay first: one_mode takes the first label list as the source's and the others
  // as the targets', in order.
  readings.push_back(faces_of(corners(frame.mesh, frame.mesh.vertices), x.base_z, x.tolerance));
  for (const Mesh& t : targets) {
    readings.push_back(
        faces_of(corners(t, map_to_processed(t.vertices, frame.rotation, frame.pivot)), x.base_z, x.tolerance));
  }
  std::vector<std::vector<Point2>> centres_xy;
  for (const FaceReading& r : readings) centres_xy.push_back(xy_of(r.centres));

  FeatureMap map;
  map.base_z = x.base_z;
  map.heights = x.heights;
  // One simplification of each over-limit outline serves the refusal and the note.
  footprint::OutlineLimits limits(x);
  map.too_detailed = limits.too_detailed();
  map.simplified = footprint::simplification_note(limits.simplified());

  std::set<std::int64_t> locked;
  // Without `edit`, or with a mesh that is not closed, the set stays empty, so no face becomes
  // LOCKED and the count is 0.
  if (edit && is_watertight(frame.mesh)) {
    locked = fs::converted_features(frame.mesh, x.polygons, x.base_z, tolerance);
  }
  // Which raised faces lie in a locked feature's grown outline: the same in every mode, so each
  // outline is grown once and tested once over all centres of each mesh.
  std::vector<std::vector<bool>> in_locked;
  for (std::size_t m = 0; m < readings.size(); ++m) in_locked.emplace_back(readings[m].raised.size(), false);
  for (std::int64_t i : locked) {
    if (i < 0 || std::size_t(i) >= x.polygons.size()) continue;
    // Grows the outline by the same 4 * tolerance that label_faces uses as its reach. The prepared
    // form is built once because it is tested against the centres of each mesh.
    const PreparedPolygon grown(x.polygons[std::size_t(i)].buffer(4.0 * tolerance));
    for (std::size_t m = 0; m < readings.size(); ++m) {
      const std::vector<bool> inside = grown.contains(centres_xy[m]);
      for (std::size_t f = 0; f < inside.size(); ++f) {
        if (inside[f] && readings[m].raised[f]) in_locked[m][f] = true;
      }
    }
  }

  std::optional<std::vector<Point2>> wall_points;
  // An empty list is treated like an absent one, so the plan receives no wall points in either
  // case.
  if (inner_walls && !inner_walls->empty()) {
    wall_points = to_processed(*inner_walls, frame.rotation, frame.pivot);
  }

  std::vector<footprint::HeightRegion> grown_regions;
  // Growing by the tolerance lets a piece's point that falls on or just outside a region's edge
  // still find its height. top_height reads the regions as extracted, not these.
  for (const auto& r : x.source_height_regions) {
    grown_regions.push_back({r.region.buffer(tolerance), r.height});
  }

  // Captures by reference and writes only to its own locals, which is what allows three copies to
  // run at once. Anything added here must not change the shared data.
  auto one_mode = [&](ModeFlags flags) {
    fs::PlanOptions options;
    options.exclude_border = flags.exclude_border;
    options.attached = flags.attached;
    options.locked.assign(locked.begin(), locked.end());
    options.inner_walls = wall_points;
    const fs::SelectionPlan plan = fs::plan(x.polygons, x.footprint, x.backing, tolerance, options);

    FeatureMapMode mode;
    std::vector<Polygon> piece_polygons;
    // Keeps the plan's order, as the loop filling mode.pieces does, so label k and mode.pieces[k]
    // mean the same piece.
    for (const fs::SelectionPiece& p : plan.pieces) piece_polygons.push_back(p.polygon);
    // The labels read only the piece outlines and the band, so they are found beside the pieces'
    // records.
    std::future<std::vector<FaceLabels>> labelled = std::async(std::launch::async, [&] {
      std::vector<FaceLabels> out;
      for (std::size_t m = 0; m < readings.size(); ++m) {
        FaceLabels labels = label_faces(centres_xy[m], readings[m].raised, piece_polygons, plan.band, tolerance);
        // A face a piece already claims keeps its piece.
        for (std::size_t f = 0; f < labels.size(); ++f) {
          // Every negative label gives way, so a face in the band that also lies in a locked
          // outline becomes LOCKED and not BORDER.
          if (labels[f] < 0 && in_locked[m][f]) labels[f] = LOCKED;
        }
        out.push_back(std::move(labels));
      }
      return out;
    });
    for (const fs::SelectionPiece& p : plan.pieces) {
      mode.pieces.push_back(map_piece(p, grown_regions, x.base_z, tolerance, frame));
    }
    // get waits for the labels and rethrows a failure from that thread. If map_piece throws first,
    // the future's destructor still waits, and it runs before the plan and outlines the thread
    // reads are destroyed.
    std::vector<FaceLabels> labels = labelled.get();
    mode.labels = std::move(labels.front());
    for (std::size_t m = 1; m < labels.size(); ++m) mode.targets.push_back(std::move(labels[m]));
    mode.locked = static_cast<std::int64_t>(locked.size());
    mode.band_area = plan.band.area();
    for (const fs::BorderRow& row : plan.runs) {
      if (row.border) mode.border_runs.push_back(row);
    }
    if (plan.interior_sought) mode.inner = inner_of(plan, x, tolerance, frame);
    return mode;
  };
  // The modes share only what is read above, so each runs on a thread of its own; each answer
  // depends on its inputs alone, and a failure surfaces in mode order as it would one by one.
  std::future<FeatureMapMode> all = std::async(std::launch::async, one_mode, ModeFlags{false, false});
  std::future<FeatureMapMode> border = std::async(std::launch::async, one_mode, ModeFlags{true, false});
  std::future<FeatureMapMode> attached = std::async(std::launch::async, one_mode, ModeFlags{true, true});
  // If one get throws, the destructors of the other futures wait for their threads before the
  // locals they refer to go away. This relies on the futures being declared after that data and
  // coming from std::async.
  map.all = all.get();
  map.border = border.get();
  map.attached = attached.get();
  return map;
}

// ---- records as the pick answer sends them ------------------------------------------------

namespace {

nlohmann::ordered_json point_json(const Vec3& p) { return nlohmann::ordered_json::array({p[0], p[1], p[2]}); }

nlohmann::ordered_json polylines_json(const Polylines& lines) {
  // Created as an array explicitly, because a default JSON value would be written as null when
  // there are no lines.
  auto out = nlohmann::ordered_json::array();
  for (const auto& line : lines) {
    auto points = nlohmann::ordered_json::array();
    for (const Vec3& p : line) points.push_back(point_json(p));
    out.push_back(std::move(points));
  }
  return out;
}

}  // namespace

// ordered_json keeps insertion order, so the order of the assignments in these methods is the
// order of keys in the answer.
nlohmann::ordered_json FeatureMapPiece::to_json() const {
  nlohmann::ordered_json j;
  j["point"] = point_json(point);
  j["area"] = area;
  j["component"] = component;
  j["height"] = height;
  j["width"] = width;
  return j;
}

nlohmann::ordered_json FeatureMapDoubt::to_json() const {
  nlohmann::ordered_json j;
  if (point) {
    // The radius is nested under the point: a radius with no point is not sent.
    j["point"] = point_json(*point);
    if (radius) j["radius"] = *radius;
  }
  j["why"] = why;
  return j;
}

nlohmann::ordered_json FeatureMapInner::to_json() const {
  nlohmann::ordered_json j;
  j["lines"] = polylines_json(lines);
  j["walls"] = polylines_json(walls);
  j["doubts"] = nlohmann::ordered_json::array();
  for (const auto& d : doubts) j["doubts"].push_back(d.to_json());
  return j;
}

nlohmann::ordered_json FeatureMapMode::to_json() const {
  nlohmann::ordered_json j;
  j["labels"] = labels;
  j["targets"] = nlohmann::ordered_json::array();
  for (const auto& t : targets) j["targets"].push_back(t);
  j["locked"] = locked;
  j["pieces"] = nlohmann::ordered_json::array();
  for (const auto& p : pieces) j["pieces"].push_back(p.to_json());
  j["band_area"] = band_area;
  j["border_runs"] = nlohmann::ordered_json::array();
  for (const auto& r : border_runs) j["border_runs"].push_back(r.to_json());
  // The key is left out entirely when there is no inner face, unlike too_detailed and simplified,
  // which are sent as null.
  if (inner) j["inner"] = inner->to_json();
  return j;
}

nlohmann::ordered_json FeatureMap::to_json() const {
  nlohmann::ordered_json j;
  j["base_z"] = base_z;
  j["heights"] = heights;
  j["too_detailed"] = too_detailed ? nlohmann::ordered_json(*too_detailed) : nlohmann::ordered_json(nullptr);
  j["simplified"] = simplified ? nlohmann::ordered_json(*simplified) : nlohmann::ordered_json(nullptr);
  j["all"] = all.to_json();
  j["border"] = border.to_json();
  j["attached"] = attached.to_json();
  return j;
}

}  // namespace wexbay::orientation
