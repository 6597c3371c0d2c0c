/*
 * Turns the finished base, roofs and carvings into one result solid, optionally around a copy of
 * the source that stays untouched outside the worked region. keep_outside comes first and depends
 * on the bounds and report fields already set in FinishState; it fills in the region, the two
 * clipping columns and, on success, `outside`. assemble then starts from `outside` if it is set
 * and from the base otherwise, subtracts the carvings and adds the roofs. assemble_result stores
 * that solid and the meshes made from it. clear_of_base_walls stands apart and trims roofs against
 * a base passed to it.
 */
#include "engine/conversion_run/assembly.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/base/numerics.hpp"
#include "engine/conversion_run/progress.hpp"
#include "engine/fixed_roofs/native_roof_detail.hpp"
#include "engine/footprint/touching.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::conversion_run {

namespace {

// Mitred joins keep corners sharp, so a box grown by the distance stays a box instead of gaining
// rounded, many-sided corners. A negative distance shrinks the region.
Polygon mitred(const Polygon& region, double distance) {
  BufferOptions options;
  options.join_style = JoinStyle::Mitre;
  options.mitre_limit = 2.0;
  return region.buffer(distance, options);
}

}  // namespace

double joining_reach(const Mesh& source, double selection_tolerance) {
  double largest = 0.0;
  // Bounds are taken only when there are vertices; otherwise the largest coordinate stays 0.
  if (!source.vertices.empty()) {
    const auto bounds = mesh_bounds(source);
    for (const Vec3& corner : bounds)
      for (double c : corner) largest = std::max(largest, std::abs(c));
  }
  // At 10,000 a float32 step is 2^-10, so 256 steps give 0.25 and outweigh 20 * 1e-4 = 0.002; near
  // the origin the tolerance term wins.
  return std::max(20.0 * selection_tolerance, 256.0 * std::abs(float32_spacing(largest)));
}

// The cap takes over at a tolerance of 1e-5: 1e-6 gives 1e-8, while 1e-3 still gives 1e-7.
double solid_tolerance(double tolerance) { return std::min(tolerance * 0.01, 1e-07); }

Polygon taken_region(const Polygon& reached, const Polygon& kept, const std::vector<Polygon>& roofed_parts,
                     double reach) {
  // With nothing kept there is no margin to hold, so the roofed parts have no influence.
  if (kept.is_empty()) return reached;
  std::vector<Polygon> near;
  // Clipping to `reached` before growing leaves out portions of a feature beyond the worked
  // region. The growth then spans the margin, and subtracting `kept` stops it at the kept edge.
  for (const Polygon& q : roofed_parts) near.push_back(mitred(q.intersection(reached), reach));
  const Polygon joined = Polygon::unary_union(near).difference(kept);
  return reached.difference(mitred(kept, reach)).union_with(joined);
}

void keep_outside(const RunState& s, FinishState& f, const std::function<Solid(const Mesh&)>& whole) {
  // Returning here leaves `outside` as roof_lists_and_face reset it, so assemble works from the
  // base.
  if (!f.interior || f.skip_outside) return;
  // One unit of headroom below and above the source keeps the columns' end faces off its own
  // bottom and top planes.
  const auto bounds = mesh_bounds(s.source);
  f.lo = bounds[0][2] - 1.0;
  f.hi = bounds[1][2] + 1.0;
  f.reach = joining_reach(s.source, s.selection_tolerance);
  const Polygon& reached = *f.interior;
  f.taken = taken_region(reached, f.kept, s.roofed_parts, f.reach);

  std::vector<Solid> columns;
  // Parts no larger than a reach squared get no column, so the source stays as it is there.
  // Columns start at the floor, which leaves everything below it in `outside`.
  for (const Polygon& part : polygon_parts(*f.taken))
    if (part.area() > f.reach * f.reach) columns.push_back(poly_solid(part, s.base_z(), f.hi));
  f.above_column = Solid::batch_union(columns);
  std::vector<Solid> widened;
  // This column is a reach wider than the region and runs the full height. Roofs clipped to it in
  // assemble can therefore overlap the kept model sideways and below the floor instead of merely
  // touching it.
  for (const Polygon& part : polygon_parts(mitred(reached, f.reach))) widened.push_back(poly_solid(part, f.lo, f.hi));
  f.grown = Solid::batch_union(widened);

  // The columns are built before the try, so a GeometryError from them goes to the caller; only
  // making the whole solid and cutting it fall back to a note.
  try {
    f.outside = whole(s.source).difference(*f.above_column);
  } catch (const GeometryError& e) {
    // Any failed step of the solid (not only its conversion) leaves the model outside unkept.
    if (f.bounded_by == "face") {
      if (f.face_report) (*f.face_report)["note"] = std::string(FACE_NOT_KEPT_NOTE) + e.what() + ")";
    } else {
      const std::string note = std::string(BORDER_NOT_SOLID_NOTE) + e.what() + BORDER_NOT_SOLID_TAIL;
      if (f.selection_report) (*f.selection_report)["border_note"] = note;
      progress("Note: " + note);
    }
    // Clearing this makes assemble use the base and `joins` in place of the kept model and
    // `overlapping`.
    f.outside.reset();
    return;
  }
  if (f.bounded_by == "face") {
    if (f.face_report) (*f.face_report)["kept_exactly_outside_face"] = true;
  } else if (f.selection_report) {
    (*f.selection_report)["kept_exactly_outside_inner_face"] = true;
  }
}

void keep_outside(const RunState& s, FinishState& f) {
  keep_outside(s, f, [&s](const Mesh& source) {
    // The ready-made source solid is tried first. If the second attempt throws a GeometryError as
    // well, the catch in the overload above turns it into the note.
    try {
      return s.source_solid();
    } catch (const GeometryError&) {
      return footprint::whole_solid(source);  // touching surfaces taken apart
    }
  });
}

std::vector<Solid> clear_of_base_walls(const std::vector<Solid>& roofs, const Solid& base, double base_z,
                                       double reach) {
  // The base just under its top: the walls roofs can run along.
  const Polygon outline = base.slice(base_z - reach).to_polygon();
  // A base with no section just below its top has no walls to stray across.
  if (outline.is_empty()) return roofs;
  const Polygon inner = mitred(outline, -reach);
  const Polygon outer = mitred(outline, reach);
  // The cut runs clear of the band the strayed side lies in: a cut at the reach itself would
  // run along that side in its turn.
  const Polygon kept = mitred(outline, -CUT_BACK_REACHES * reach);
  const Polygon walls = outline.boundary();
  const Polygon near_walls = walls.buffer(reach);
  // A thousandth of the reach is the slack within which a roof's side counts as lying on the wall.
  const Polygon on_walls = walls.buffer(reach * 1e-3);
  const double least = reach * reach;
  std::vector<Solid> out;
  out.reserve(roofs.size());
  // Built at the first roof that needs cutting and reused for the later ones.
  std::optional<Solid> column;
  for (const Solid& roof : roofs) {
    const Polygon foot = roof.slice(base_z).to_polygon();
    // A roof clear of the walls, on them exactly, wholly inside them however close, or
    // overhanging on purpose unites cleanly as it is; only one whose side strays across a wall
    // within the reach, in and out, is cut. Corners where a roof on the walls meets another
    // wall give a reach or so of such side each; they are no cause.
    const bool overhangs = foot.difference(outer).area() > least;
    const bool crosses = foot.difference(outline).area() > 0.0;
    // The last two tests measure the stray side: more than a reach squared of the foot must lie
    // beyond the inner outline, and more than 100 reaches of its boundary must run near the walls
    // but off them. With a reach of 0.001 that is 0.1 of length, which a few corners don't add up
    // to.
    if (overhangs || !crosses || foot.difference(inner).area() <= least ||
        foot.boundary().intersection(near_walls).difference(on_walls).length() <= 100.0 * reach) {
      out.push_back(roof);
      continue;
    }
    // The column spans the heights of the base and all roofs with a unit to spare, so the
    // intersection trims sideways only.
    if (!column) {
      double lo = base.bounding_box()[0][2], hi = base.bounding_box()[1][2];
      for (const Solid& r : roofs) {
        lo = std::min(lo, r.bounding_box()[0][2]);
        hi = std::max(hi, r.bounding_box()[1][2]);
      }
      std::vector<Solid> parts;
      for (const Polygon& part : polygon_parts(kept)) parts.push_back(poly_solid(part, lo - 1.0, hi + 1.0));
      column = Solid::batch_union(parts);
    }
    // Pushed in input order like the untouched roofs, so the output matches the input index for
    // index.
    out.push_back(roof.intersection(*column));
  }
  return out;
}

Solid within_source_height(const Solid& added, const std::optional<double>& bottom) {
  // An absent bottom, an empty solid or one that ends at or above the bottom comes back uncut.
  // With the bottom at 0, a foot reaching to -0.05 is trimmed at 0.
  if (!bottom || added.is_empty() || !(added.bounding_box()[0][2] < *bottom)) return added;
  return added.trim_by_plane({0.0, 0.0, 1.0}, *bottom);
}

Solid assemble(const FinishState& f, const Solid& base) {
  Solid body = f.outside ? *f.outside : base;
  // Carvings come off before the roofs are added, so a carving can't bite into a roof.
  if (!f.carves.empty()) {
    std::vector<Solid> carves;
    for (const auto& entry : f.carves) carves.push_back(entry.second);
    body = body.difference(Solid::batch_union(carves));
  }
  std::vector<Solid> parts{body};
  // Beside the kept model the roofs are clipped to `grown`, so they can't spread over it further
  // than the joining margin.
  if (f.outside) {
    if (!f.overlapping.empty() && f.grown)
      parts.push_back(within_source_height(Solid::batch_union(f.overlapping).intersection(*f.grown), f.source_bottom));
  } else if (!f.joins.empty()) {
    parts.push_back(within_source_height(Solid::batch_union(f.joins), f.source_bottom));
  }
  return Solid::batch_union(parts).set_tolerance(solid_tolerance(f.tolerance));
}

std::string debug_dump_path() {
  const char* value = std::getenv("ROOF_DEBUG_DUMP");
  if (value == nullptr || *value == '\0') return {};
  std::string path = value;
  // The length test comes first because size() - 4 would wrap around for a shorter path. "dump"
  // becomes "dump.npz".
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".npz") != 0) path += ".npz";
  return path;
}

void assemble_result(FinishState& f, const std::string& dump_path) {
  f.result = assemble(f, f.base);
  f.om = f.result.to_mesh();
  f.original_mesh = make_mesh(f.om.vertices, f.om.faces, true);
  // The dump holds the mesh straight from the solid, not the one rebuilt by make_mesh.
  if (!dump_path.empty()) native_roof_detail::write_npz(dump_path, f.om);
}

}  // namespace wexbay::conversion_run
