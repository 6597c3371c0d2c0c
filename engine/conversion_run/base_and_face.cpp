/*
 * Builds the solid the roofs will stand on, then sorts the roofs into lists and decides what
 * bounds the work. build_base has three routes: an open source is rebuilt from its lower part or
 * bottom face, a run that preserves unselected features takes the converted ones off the source,
 * and otherwise the source is cut at the floor. roof_lists_and_face then reads the carvings and
 * bare roofs already in FinishState. It leaves the lists and the interior that keep_outside and
 * assemble use later.
 */
#include "engine/conversion_run/base_and_face.hpp"

#include <algorithm>
#include <cmath>

#include "engine/conversion_run/assembly.hpp"
#include "engine/footprint/kept.hpp"
#include "engine/geometry/capped_slice.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/roof_build/take_off.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::conversion_run {

using nlohmann::ordered_json;

namespace {

constexpr const char* MODULE = "conversion_run";

// One solid is extruded for each separate part of the region, and the union makes them a single
// solid.
Solid prisms(const Polygon& region, double z0, double z1) {
  std::vector<Solid> solids;
  for (const Polygon& part : polygon_parts(region)) solids.push_back(poly_solid(part, z0, z1));
  return Solid::batch_union(solids);
}

// The faces looking straight down at the lowest level, projected on the plane.
Polygon bottom_face(const Mesh& source, double bottom_z, double tolerance) {
  const std::vector<Vec3> normals = face_normals(source);
  std::vector<Polygon> triangles;
  for (std::size_t i = 0; i < source.faces.size(); ++i) {
    // Admits only normals within about 0.08 degrees of straight down.
    if (!(normals[i][2] < -0.999999)) continue;
    const Face& f = source.faces[i];
    double cz = 0.0;
    Contour ring;
    for (std::int64_t v : f) {
      const Vec3& p = source.vertices[static_cast<std::size_t>(v)];
      cz += p[2] / 3.0;
      ring.push_back({p[0], p[1]});
    }
    // The mean height of the three corners decides, so a downward face higher up, such as the roof
    // of a recess, is left out.
    if (std::abs(cz - bottom_z) >= 2.0 * tolerance) continue;
    triangles.push_back(Polygon::from_rings(ring));
  }
  return triangles.empty() ? Polygon() : Polygon::unary_union(triangles);
}

void lower_slice(const RunState& s, FinishState& f, const Polygon& bottom, double difference) {
  // The slice stops 10 steps below the floor while the backing prism starts 20 below, so the two
  // overlap by 10 steps and unite as volumes. With a floor at 2 and a step of 0.01 they meet
  // between 1.8 and 1.9.
  const double cut_z = s.base_z() - 10.0 * s.step();
  const Mesh lower = capped_slice_below(s.source, cut_z);
  // The slice has to be closed and consistently wound before it can become a solid; otherwise the
  // conversion stops here.
  if (lower.empty() || !is_watertight(lower) || !is_winding_consistent(lower))
    throw GeometryError(MODULE, NO_BACKING_ERROR);
  f.base = Solid::batch_union(
      {solid_mesh(lower), prisms(f.backing, s.base_z() - 20.0 * s.step(), s.base_z())});
  f.backing_repair = ordered_json{{"method", "original_lower_mesh_slice"},
                                  {"cut_z", cut_z},
                                  {"top_z", s.base_z()},
                                  {"lower_mesh_watertight", true},
                                  {"original_bottom_area", bottom.area()},
                                  {"upper_lower_footprint_disagreement", difference}};
}

// Extrudes the bottom face up to the floor. The caller sends only bottoms that differ from the
// backing by at most 0.1% of their area, a measure a small hole could slip under, so holes are
// tested one by one.
void bottom_prism(const RunState& s, FinishState& f, const Polygon& bottom, double bottom_z, double difference) {
  std::int64_t holes = 0;
  for (const Polygon& part : polygon_parts(bottom))
    for (const Contour& ring : part.interiors()) {
      ++holes;
      // Shrinking the hole by five tolerances ignores slight overlap along its rim. Beyond that
      // the backing may cover 0.01% of the hole, or 0.00001 if that is more: 0.0004 for a hole of
      // area 4.
      const Polygon hole = Polygon::from_rings(ring).buffer(-5.0 * s.tolerance());
      if (f.backing.intersection(hole).area() > std::max(0.00001, 0.0001 * hole.area()))
        throw GeometryError(MODULE, THROUGH_HOLE_ERROR);
    }
  f.base = prisms(bottom, bottom_z, s.base_z());
  f.backing_repair = ordered_json{{"method", "original_bottom_face_prism"},
                                  {"bottom_z", bottom_z},
                                  {"top_z", s.base_z()},
                                  {"original_bottom_area", bottom.area()},
                                  {"upper_lower_footprint_disagreement", difference},
                                  {"original_through_holes", holes}};
}

}  // namespace

Solid cut_with_clean_top(const Solid& whole, double base_z, double depth) {
  const double cut_z = base_z - depth;
  // With the normal pointing down, the trim keeps what lies at or below cut_z.
  const Solid lower = whole.trim_by_plane({0.0, 0.0, -1.0}, -cut_z);
  Mesh mesh = lower.to_mesh();
  // Nothing lies below the lower cut, so there is no cap to raise and the solid is cut at the
  // floor directly.
  if (mesh.faces.empty()) return whole.trim_by_plane({0.0, 0.0, -1.0}, -base_z);
  // Lifting the cap's vertices to the floor restores the height. The section was taken below the
  // feet of the features, so their outlines leave no edges in the top.
  for (Vec3& v : mesh.vertices)
    if (v[2] == cut_z) v[2] = base_z;
  return Solid::from_mesh(mesh);
}

namespace {

void cut_at_floor(const RunState& s, FinishState& f) {
  const Solid& whole = s.source_solid();
  f.base = cut_with_clean_top(whole, s.base_z(), joining_reach(s.source, s.selection_tolerance));
  // Compares the volume the cut removed with the area times height of the known raised regions. If
  // 18.9 came off and 18 is explained, the fraction is 0.05; the small divisor floor covers a
  // source with no raised regions.
  const double raised = whole.volume() - f.base.volume();
  double explained = 0.0;
  for (const auto& r : s.source_height_regions()) explained += r.region.intersection(s.x.footprint).area() * r.height;
  f.unexplained_raised_volume_fraction = std::max(0.0, raised - explained) / std::max(explained, 1e-12);
  // The fraction is already stored by now, so leaving early skips only the kept shapes.
  if (!f.selection_report || (*f.selection_report)["kept_original_area"].get<double>() == 0.0) return;
  auto shaped = footprint::kept_shape(s.source, s.x, f.kept, s.roofed_parts, s.selection_tolerance);
  if (!shaped) return;
  f.base = f.base.union_with(shaped->first);
  (*f.selection_report)["kept_source_shape_area"] = shaped->second.area();
  // Moved out last, because the report line above still reads its area.
  f.kept_beyond_top = std::move(shaped->second);
}

}  // namespace

// Clears the results of an earlier call before choosing a route, since the routes don't all set
// the same fields.
void build_base(const RunState& s, FinishState& f) {
  f.tolerance = s.tolerance();
  f.source_bottom = s.source.vertices.empty() ? std::nullopt : std::optional<double>(mesh_bounds(s.source)[0][2]);
  f.backing = s.x.backing;
  f.backing_repair = nullptr;
  f.kept_beyond_top.reset();
  f.unexplained_raised_volume_fraction.reset();

  if (!is_watertight(s.source)) {
    const double bottom_z = mesh_bounds(s.source)[0][2];
    const Polygon bottom = bottom_face(s.source, bottom_z, s.tolerance());
    // With no bottom face found, the whole backing counts as disagreement.
    const double difference = bottom.is_empty() ? f.backing.area() : bottom.symmetric_difference(f.backing).area();
    // The prism needs a bottom below the floor that matches the backing to 0.1% of its area, for
    // instance within 0.072 for a bottom of 72; anything else goes to the slice.
    if (bottom.is_empty() || bottom_z >= s.base_z() || difference > 0.001 * bottom.area())
      lower_slice(s, f, bottom, difference);
    else
      bottom_prism(s, f, bottom, bottom_z, difference);
    return;
  }
  if (s.options.preserve_unselected) {
    // take_off is given the indices of the features to convert rather than the flags.
    std::vector<std::int64_t> converted;
    for (std::size_t i = 0; i < s.roofed.size(); ++i)
      if (s.roofed[i]) converted.push_back(static_cast<std::int64_t>(i));
    auto [solid, record] = roof_build::take_off(s.source, converted, s.polygons(), s.x, s.selection_tolerance);
    f.base = std::move(solid);
    f.backing_repair = record.to_json();
    return;
  }
  cut_at_floor(s, f);
}

void roof_lists_and_face(const RunState& s, FinishState& f) {
  f.roof_solids.clear();
  f.bare_roofs.clear();
  f.overlapping.clear();
  f.joins.clear();
  for (std::size_t i = 0; i < s.roofed.size(); ++i) {
    if (!s.roofed[i]) continue;
    if (s.roofs[i]) f.roof_solids.push_back({i, "join", *s.roofs[i]});
    // One feature can appear twice in `roof_solids`, once as a join and once as a cut.
    const auto carve = f.carves.find(i);
    if (carve != f.carves.end()) f.roof_solids.push_back({i, "cut", carve->second});
    if (s.options.emboss || !s.roofs[i]) continue;
    const auto bare = f.bare.find(i);
    // The bare version of a roof is preferred here, while `joins` below receives the full roof.
    f.bare_roofs.emplace_back(i, bare != f.bare.end() ? bare->second : *s.roofs[i]);
  }
  for (const auto& entry : f.bare_roofs) f.overlapping.push_back(entry.second);
  for (const auto& roof : s.roofs)
    if (roof) f.joins.push_back(*roof);
  f.outside.reset();

  // An interior from the selection takes precedence; the face serves as the bound only without
  // one.
  f.interior = s.selection ? s.selection->interior : std::nullopt;
  f.bounded_by = "border";
  if (s.face && !f.interior) {
    f.interior = *s.face;
    f.bounded_by = "face";
  }
  f.face_report.reset();
  if (s.face) f.face_report = ordered_json{{"off_face_features", s.off_face}, {"face_outline_area", s.face->area()}};
  f.skip_outside = false;
  // Turning the option off passes over a border only, so a run bounded by a face still goes on to
  // keep the outside.
  if (f.interior && !s.options.keep_outside && f.bounded_by == "border") {
    if (f.selection_report) (*f.selection_report)["border_note"] = BORDER_NOT_JOINED_NOTE;
    f.skip_outside = true;
  }
}

}  // namespace wexbay::conversion_run
