#pragma once
// The component roof drivers: `component` rebuilds one footprint region's roof by one of four
// methods and writes it with its record into the development tree's "work" folder; `assemble`
// joins every component's roof with the sample's plate and checks the written file.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/region.hpp"
#include "tools/diagnostics/dev_settings.hpp"
#include "tools/diagnostics/mesh_report.hpp"

namespace wexbay::diagnostics {

// The one component whose primitive records the envelope and primitive methods use.
inline constexpr std::int64_t PRIMITIVE_COMPONENT = 5;
inline constexpr double COMPONENT_SIMPLIFY = 0.005;
inline constexpr double COMPONENT_SLAB = 0.05;  // the CGAL roof's slab under the base
inline constexpr const char* CGAL_ROOF_METHOD = "CGAL_coherent_boundary_roof";
inline constexpr const char* ENVELOPE_ROOF_METHOD = "coherent_boundary_roof_limited_by_analytic_feature_roofs";
inline constexpr const char* PRIMITIVE_ROOF_METHOD = "analytic_roof_union_without_vertical_outline_clipping";
inline constexpr const char* TOPOLOGY_FAILED = "Serialized STL failed topology checks";

// work/coherent_<ci><extension>
std::filesystem::path component_file(const DevSettings& settings, std::int64_t ci, const std::string& extension);

namespace component_detail {
// A ring's points as (x, y, 0.0), without its closing point when it repeats the first.
std::vector<Vec3> xyz(const std::vector<Point2>& ring);

// The roof over the rings from CGAL's straight skeleton: every skeleton face lifted by its
// vertices' offset times, closed by the floor at z = 0. roof_edges counts the skeleton's
// bisector edges (arcs between two faces; the outline's own edges are not counted). The exterior
// must run counter-clockwise and the holes clockwise.
struct CgalRoof {
  Mesh mesh;
  std::size_t roof_edges = 0;
};
CgalRoof cgal_extrude(const std::vector<Vec3>& points, const std::vector<std::vector<Vec3>>& holes);
}  // namespace component_detail

// Rebuilds component `ci` ("boundary", "cgal", "cgal-envelope" or "primitives"; any other text,
// and "primitives" for a component other than PRIMITIVE_COMPONENT, builds the boundary roof),
// writes work/coherent_<ci>.stl, then its record as work/coherent_<ci>.json, prints the
// "building" line and the record to `out`, and returns the record. IndexError for an index
// outside the components and UserError for a scale that is not a positive number, or a
// tolerance or angle that is not finite, before anything is written.
nlohmann::ordered_json component(const DevSettings& settings, std::int64_t ci, double tolerance = 0.006,
                                 double scale = 1.0, double angle = 0.0, const std::string& method = "boundary",
                                 std::ostream& out = std::cout);

// Joins the plate and every component's STL file into `output` (work/coherent_all.stl when
// empty), prints the "assembled" line and returns the read-back measures. GeometryError
// TOPOLOGY_FAILED, after the file is written, unless it reads back as one closed, consistently
// wound body. Only ".stl" outputs are written (UserError otherwise).
ReloadValidation assemble(const DevSettings& settings, const std::filesystem::path& output = {},
                          std::ostream& out = std::cout);

}  // namespace wexbay::diagnostics
