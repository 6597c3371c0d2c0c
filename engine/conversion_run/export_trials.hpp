#pragma once
// The export trials: every candidate is cleaned, written as binary STL in memory, read back as
// any program would read the file and checked; the best one that passes is kept, its bytes
// unchanged. Further candidates are made only when the list runs out without a pass.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/continuity/skeleton_events.hpp"
#include "engine/continuity/stroke_model.hpp"
#include "engine/conversion_run/export_candidates.hpp"
#include "engine/footprint/extraction.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::conversion_run {

// Raised roof faces with flat tops above this share of the raised roof area fail the flat audit.
inline constexpr double UNEXPECTED_FLAT_LIMIT = 0.0001;

struct ExportInputs {
  std::vector<Candidate> candidates;  // grows while the trials run
  const Mesh* source = nullptr;       // the source in the processed frame
  const Mesh* original_mesh = nullptr;
  double base_z = 0.0;
  double tolerance = 0.0;
  double step = 0.0;
  std::optional<double> target;  // fixed-height mode: the shared ridge height above the floor
  const std::vector<StrokeModel>* models = nullptr;
  const std::vector<JunctionSite>* sites = nullptr;
  const PreparedPolygon* kept_mask = nullptr;
  const footprint::HeightRegions* source_height_regions = nullptr;
  const Polygon* footprint = nullptr;
  const Polygon* backing = nullptr;
  nlohmann::ordered_json features_touching_holes = false;
  bool outside = false;            // the model outside the rebuilt region is kept
  bool bounded_by_border = false;  // that region is bounded by a border's inner face
  bool preserve_unselected = false;
  std::function<std::optional<Candidate>()> next_collapse;
  std::function<Candidate()> simplification;
  std::function<Solid(const Solid& base)> assemble;
};

struct ExportResult {
  Mesh saved;        // the kept candidate as read back from `blob`
  std::string blob;  // its binary STL bytes, written unchanged
  nlohmann::ordered_json validation;
  nlohmann::ordered_json export_trials = nlohmann::ordered_json::array();
  // The kept candidate was rebuilt on the source's floor strip (not merely named so).
  bool strip_base = false;
};

// The areas of the flat faces (normal z above 0.99999999) among the raised roof faces (centre
// above base_z + 10 x tolerance, normal z above 1e-05), and of all raised roof faces; `flat_mask`
// gets one flag per face when given.
std::pair<double, double> flat_and_roof_area(const Mesh& mesh, double base_z, double tolerance,
                                             std::vector<bool>* flat_mask = nullptr);

// One candidate cleaned and written: the bytes, the mesh read back and the counts of its
// clean-up. Exposed for the audits' tests and the benchmark.
struct PreparedExport {
  std::string blob;
  Mesh saved;
  std::int64_t removed_fins = 0;
  std::int64_t flat_triangles = 0;
  std::optional<nlohmann::ordered_json> surface_fill;
};
PreparedExport prepare_export(const Mesh& candidate, const std::string& precision, double base_z, double tolerance,
                              bool fixed_height);

// Runs the trials over `in.candidates` (appending to it). GeometryError whose details are the
// export failure record when no candidate passes; errors of the steps pass unchanged.
ExportResult export_trials(ExportInputs& in);

}  // namespace wexbay::conversion_run
