#pragma once
// The whole-sample driver: every footprint region of the sample roofed by primitives (large
// regions), by a skeleton roof (planar symbols) or by swept strokes with flat ends, stood on the
// sample's own plate, written as one STL file, read back and checked to be one closed body, with
// at most two retries that build the strokes near open edges from straight ridge pieces.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "tools/diagnostics/dev_settings.hpp"
#include "tools/diagnostics/mesh_report.hpp"

namespace wexbay::diagnostics {

inline constexpr double PRIMITIVE_AREA = 1000.0;      // larger regions are roofed by primitives
inline constexpr double AFFECTED_DISTANCE = 0.005;    // an open edge this near affects a region
inline constexpr int MAX_ATTEMPT = 2;                 // runs 0, 1 and 2
inline constexpr double ASSEMBLY_TOLERANCE = 0.001;
inline constexpr int CONE_SEGMENTS = 128;
inline constexpr const char* RETRY_TEXT = "Retrying tightly curled components with intersecting prisms:";
inline constexpr const char* STROKE_METHOD = "graph_with_boundary_constraints";
inline constexpr const char* PRIMITIVE_METHOD = "source_boundary_primitives";

using ComponentSet = std::set<std::int64_t>;
using Path2 = std::vector<Point2>;

// One region rebuilt.
struct ComponentBuild {
  Solid clipped;
  std::size_t solid_count = 0;     // solids united for it, before the union and the clip
  std::vector<Path2> paths;        // centre lines and primitive axes to draw
  nlohmann::ordered_json entry;    // its SampleComponentEntry
};

// Builds region `ci` of the footprint; `node_offset` is read and advanced by traced regions.
// GeometryError "Invalid stroke <ci>" for a swept stroke that is missing or open (never for a
// robust component), "Empty component <ci>" when the clipped solid is empty.
ComponentBuild build_component(const Polygon& poly, std::int64_t ci, bool robust, std::int64_t& node_offset);

// The 45-degree cone of height and radius r over c, on the base plane, with CONE_SEGMENTS sides.
Solid base_cone(const Point2& c, double r);

// Components of at most PRIMITIVE_AREA lying nearer than AFFECTED_DISTANCE to a point.
ComponentSet affected_components(const std::vector<Point2>& points, const std::vector<Polygon>& components);
// Whether a run at `attempt` whose file came back open retries: a newly affected component and
// attempts left.
bool plan_retry(const ComponentSet& affected, const ComponentSet& robust, int attempt);
// RETRY_TEXT followed by the components, ascending: "[1, 3]".
std::string retry_line(const ComponentSet& affected);
// "Export validation failed: " followed by the validation's printed dictionary form.
std::string validation_failure(const ReloadValidation& validation);

// The footprint's regions, largest first, on "#fafafa" ("#d6d9de", holes "#fafafa"), and the
// paths over them ("#1479b8", 2 pixels). PNG only.
void draw_paths(const Polygon& footprint, const std::vector<Path2>& paths, const std::filesystem::path& output);
// ROOT/outputs/object_id_11_corrected_centerlines.png
std::filesystem::path centerline_drawing(const DevSettings& settings);

namespace sample_rebuild {
// Writes OUT in every run, REPORT and the drawing in the run that passes, whose validation it
// returns. Progress lines go to `out`. GeometryError "Export validation failed: ..." when the
// file read back is not one closed, consistently wound body and no retry applies.
ReloadValidation main(const DevSettings& settings, const std::optional<ComponentSet>& robust_components = std::nullopt,
                      int attempt = 0, std::ostream& out = std::cout);
}  // namespace sample_rebuild

}  // namespace wexbay::diagnostics
