/*
 * Rebuilds the roof of one footprint region into an STL file with a JSON record, and fuses such
 * roofs with the sample's plate into a single mesh. Both drivers cut the sample afresh and number
 * its regions by their place in the polygon_parts list, so the STL files in the work folder are
 * the only link between them. A roof must therefore have been written for each region before
 * assemble runs. Both results pass through quantized_surface before they are saved, which puts
 * roofs and assembly on one grid.
 */
#include "tools/diagnostics/component_roofs.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/geometry/straight_skeleton.hpp"
#include "engine/geometry/triangulate.hpp"
#include "engine/skeleton_roofs/analytic_envelope.hpp"
#include "engine/skeleton_roofs/cleaning.hpp"
#include "engine/skeleton_roofs/quantize.hpp"
#include "engine/skeleton_roofs/skeleton_roof.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/ridges.hpp"
#include "engine/solids/strips.hpp"
#include "engine/strokes/polygon_parts.hpp"
#include "tools/diagnostics/record_reader.hpp"
#include "tools/diagnostics/sample_section.hpp"
#include "tools/diagnostics/text_forms.hpp"

namespace wexbay::diagnostics {
namespace {

constexpr const char* MODULE = "diagnostics.component_roofs";

const char* truth(bool b) { return b ? "True" : "False"; }

// Keeps the order and number of the points, because cgal_extrude later finds skeleton nodes by a
// point's position in its ring.
Ring2 flat(const std::vector<Vec3>& points) {
  Ring2 ring;
  ring.reserve(points.size());
  for (const Vec3& p : points) ring.push_back({p[0], p[1]});
  return ring;
}

// The solid's surface with coincident vertices merged, snapped to the 1e-5 grid.
Mesh quantized_surface(const Solid& solid) {
  Mesh surface = solid.to_mesh();
  Mesh mesh = make_mesh(std::move(surface.vertices), std::move(surface.faces), true);
  quantize(mesh);
  return mesh;
}

void require_stl(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // The cast to unsigned char matters: std::tolower has undefined behaviour for the negative
  // values a plain char can hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The comparison ignores case, so "PLATE.STL" passes, while a path without an extension is
  // refused.
  if (extension != ".stl") throw UserError(MODULE, "The assembly " + path.string() + " must be an STL file (ending in .stl).");
}

}  // namespace

// The extension carries its own dot: ci 3 with ".stl" gives coherent_3.stl.
std::filesystem::path component_file(const DevSettings& settings, std::int64_t ci, const std::string& extension) {
  return settings.work() / ("coherent_" + std::to_string(ci) + extension);
}

namespace component_detail {

std::vector<Vec3> xyz(const std::vector<Point2>& ring) {
  std::size_t n = ring.size();
  // The n > 1 test keeps a single point, which equals itself, and stops front() and back() from
  // being called on an empty ring.
  if (n > 1 && ring.front() == ring.back()) --n;
  std::vector<Vec3> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back({ring[i][0], ring[i][1], 0.0});
  return out;
}

// Roof and floor share the outline's vertices, so the two sheets meet along the outline without
// side walls. The row table makes this work: it translates the floor triangulation's vertex
// numbers into the mesh's, and relies on the triangulation listing the exterior's points first and
// then each hole's, in the order given.
CgalRoof cgal_extrude(const std::vector<Vec3>& points, const std::vector<std::vector<Vec3>>& holes) {
  const Ring2 exterior = flat(points);
  std::vector<Ring2> hole_rings;
  for (const auto& h : holes) hole_rings.push_back(flat(h));
  const StraightSkeleton skeleton = cgal_straight_skeleton(exterior, hole_rings);
  LiftedSkeleton lifted = lift_skeleton(skeleton, 0.0);

  // The outline keeps its given points exactly, at z = 0.
  std::vector<std::int64_t> row;
  // Ring 0 is the exterior and hole h is ring h + 1, the numbering outline_node is asked with.
  std::vector<const Ring2*> rings{&exterior};
  for (const Ring2& h : hole_rings) rings.push_back(&h);
  for (std::size_t r = 0; r < rings.size(); ++r) {
    for (std::size_t i = 0; i < rings[r]->size(); ++i) {
      const std::int64_t id = skeleton.outline_node(static_cast<int>(r), static_cast<int>(i));
      lifted.mesh.vertices[static_cast<std::size_t>(id)] = {(*rings[r])[i][0], (*rings[r])[i][1], 0.0};
      row.push_back(id);
    }
  }
  // The floor, turned to face down.
  const PlanarTriangulation floor = triangulate_polygon(exterior, hole_rings);
  // Covers floor vertices beyond the outline's points. With a 4-point exterior and a 4-point hole,
  // row holds 8 entries, so a floor vertex 8 would get a new mesh vertex here; without extra
  // vertices the loop does nothing.
  for (std::size_t k = row.size(); k < floor.vertices.size(); ++k) {
    row.push_back(static_cast<std::int64_t>(lifted.mesh.vertices.size()));
    lifted.mesh.vertices.push_back({floor.vertices[k][0], floor.vertices[k][1], 0.0});
  }
  for (const auto& t : floor.triangles) {
    // Taking the corners as 0, 2, 1 reverses the triangle's winding.
    lifted.mesh.faces.push_back({row[static_cast<std::size_t>(t[0])], row[static_cast<std::size_t>(t[2])],
                                 row[static_cast<std::size_t>(t[1])]});
  }
  return {std::move(lifted.mesh), skeleton.arcs.size()};
}

}  // namespace component_detail

// Each branch leaves its solid in roof and its own fields in record; the common tail then
// simplifies, writes and measures. Nothing reaches the disk before that tail, so a failure in a
// branch leaves earlier files as they were.
nlohmann::ordered_json component(const DevSettings& settings, std::int64_t ci, double tolerance, double scale,
                                 double angle, const std::string& method, std::ostream& out) {
  // The finiteness test is needed because NaN compares false with everything and would slip past
  // "tolerance < 0.0".
  if (!std::isfinite(tolerance) || tolerance < 0.0)
    throw UserError(MODULE, "The simplification tolerance must be a finite number, zero or more.");
  if (!std::isfinite(scale) || !(scale > 0.0)) throw UserError(MODULE, "The scale must be a positive number.");
  if (!std::isfinite(angle)) throw UserError(MODULE, "The angle must be a finite number of degrees.");
  const SampleSection sample = extract(settings);
  const std::vector<Polygon> parts = polygon_parts(sample.footprint);
  // This check has to wait for the extraction, since only the footprint tells how many components
  // there are. With six, the valid indices are 0 to 5.
  if (ci < 0 || static_cast<std::size_t>(ci) >= parts.size()) {
    throw IndexError(MODULE, "Component " + std::to_string(ci) + " does not exist: the sample has " +
                                 std::to_string(parts.size()) + " components.");
  }
  const Polygon& poly = parts[static_cast<std::size_t>(ci)];
  // poly stays as extracted, because source_error below measures how far cleaning and simplifying
  // moved the outline.
  const Polygon clean = clean_boundary(poly).simplify(tolerance, true);
  std::size_t edges = 0;
  if (!clean.is_empty()) {
    edges += clean.exterior().size();
    for (const Contour& hole : clean.interiors()) edges += hole.size();
  }
  out << "building " << ci << " edges " << edges << std::endl;

  const bool primitive_component = ci == PRIMITIVE_COMPONENT;
  Solid roof;
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  if (method == "cgal" || method == "cgal-envelope") {
    // Gives the exterior a counter-clockwise and the holes a clockwise run, as cgal_extrude
    // requires.
    const Polygon oriented = clean.orient(1.0);
    std::vector<std::vector<Vec3>> holes;
    for (const Contour& h : oriented.interiors()) holes.push_back(component_detail::xyz(h));
    component_detail::CgalRoof extruded = component_detail::cgal_extrude(component_detail::xyz(oriented.exterior()), holes);
    // Only the mesh's arrays are moved out; extruded.roof_edges is still valid for the record
    // below.
    Mesh mesh = make_mesh(std::move(extruded.mesh.vertices), std::move(extruded.mesh.faces), true);
    for (Vec3& v : mesh.vertices) v[2] += BASE;
    // The lifted roof ends exactly at BASE. The slab under it reaches COMPONENT_SLAB lower, so the
    // roof can overlap the plate in assemble instead of merely touching it.
    roof = solid_mesh(mesh).union_with(poly_solid(clean, BASE - COMPONENT_SLAB, BASE));
    record["method"] = CGAL_ROOF_METHOD;
    record["roof_edges"] = extruded.roof_edges;
    // For another component "cgal-envelope" skips this block and keeps the plain CGAL roof along
    // with its method name.
    if (primitive_component && method == "cgal-envelope") {
      const std::vector<PrimitiveRecord> records = read_component_primitives(settings.REPORT, ci);
      auto [envelope, capped] = analytic_envelope(records, clean);
      // The envelope limits only the skeleton roof. The rings are added after the intersection and
      // so are not trimmed by it.
      std::vector<Solid> pieces{roof.intersection(envelope)};
      for (const PrimitiveRecord& r : records)
        if (r.is_circle()) pieces.push_back(ring_solid(r.center, r.radius, r.width));
      roof = Solid::batch_union(pieces);
      // Assigning to an existing key keeps its place, so "method" remains first in the record.
      record["method"] = ENVELOPE_ROOF_METHOD;
      record["secondary_height_limits"] = nlohmann::ordered_json::array();
      for (const SecondaryHeightLimit& c : capped) record["secondary_height_limits"].push_back(c.to_json());
    }
  } else if (primitive_component && method == "primitives") {
    const std::vector<PrimitiveRecord> records = read_component_primitives(settings.REPORT, ci);
    // The outline takes no part in this solid; here clean serves only the edge count and
    // source_error.
    std::vector<Solid> pieces = build_joined_lines(records);
    for (const PrimitiveRecord& r : records)
      if (r.is_circle()) pieces.push_back(ring_solid(r.center, r.radius, r.width));
    roof = Solid::batch_union(pieces);
    record["method"] = PRIMITIVE_ROOF_METHOD;
  } else {
    // Roofed at another size and angle, then brought back: heights and the foot scale with it.
    const Polygon q = clean.scale(scale, scale, {0.0, 0.0}).rotate_degrees(angle, {0.0, 0.0});
    auto [built, stats] = skeleton_roof(q);
    const double back = 1.0 / scale;
    // BASE is taken off first so that scaling leaves the base plane in place; otherwise it would
    // move to BASE / scale. At scale 2 back is 0.5, which also halves whatever reaches below BASE:
    // a foot of 0.05 becomes 0.025.
    roof = built.translate({0.0, 0.0, -BASE})
               .scale({back, back, back})
               .rotate({0.0, 0.0, -angle})
               .translate({0.0, 0.0, BASE});
    // Replaces the whole record, so boundary roofs carry no "method" key.
    record = stats.to_json();
  }

  // The triangle count and watertight flag below describe this mesh in memory, not the file read
  // back.
  const Mesh mesh = quantized_surface(roof.simplify(COMPONENT_SIMPLIFY));
  save_stl(component_file(settings, ci, ".stl").string(), mesh);
  record["component"] = ci;
  record["source_error"] = poly.boundary().hausdorff_distance(clean.boundary());
  record["triangles"] = mesh.faces.size();
  record["watertight"] = is_watertight(mesh);
  write_text_file(component_file(settings, ci, ".json"), dumps(record, {.indent = 2}));
  out << py_text(record) << std::endl;
  return record;
}

// The target's extension is checked before any work. A missing component file stops the run while
// loading, before the target is written.
ReloadValidation assemble(const DevSettings& settings, const std::filesystem::path& output, std::ostream& out) {
  const std::filesystem::path target = output.empty() ? settings.work() / "coherent_all.stl" : output;
  require_stl(target);
  const SampleSection sample = extract(settings);
  const Solid base = backed_base(sample.source);
  std::vector<Solid> solids{base};
  const std::size_t count = polygon_parts(sample.footprint).size();
  for (std::size_t ci = 0; ci < count; ++ci) {
    const Mesh roof = load_stl(component_file(settings, static_cast<std::int64_t>(ci), ".stl").string(), true);
    solids.push_back(solid_mesh(roof));
  }
  // A union rather than a plain concatenation removes the surfaces inside overlaps, which lets
  // plate and roofs count as one body.
  const Mesh mesh = quantized_surface(Solid::batch_union(solids));
  save_stl(target.string(), mesh);
  // Measured from the file because STL stores loose triangles: shared vertices must be found again
  // from the written coordinates.
  const ReloadValidation v = measure(load_stl(target.string(), true));
  out << "assembled " << truth(v.watertight) << " " << truth(v.winding_consistent) << " " << v.body_count << " "
      << v.faces << std::endl;
  // Thrown only after the measures are printed, so a failed assembly still shows what was wrong.
  if (!v.passes()) throw GeometryError(MODULE, TOPOLOGY_FAILED);
  return v;
}

}  // namespace wexbay::diagnostics
