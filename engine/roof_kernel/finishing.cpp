#include "engine/roof_kernel/finishing.hpp"

#include "engine/base/errors.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/roof_kernel/divots.hpp"
#include "engine/roof_kernel/slope_change.hpp"
#include "engine/tangent_roofs/tangent_rules.hpp"

namespace wexbay {

std::string error_kind_name(const std::exception& e) {
  if (dynamic_cast<const SolidStatusError*>(&e)) return "SolidStatusError";
  if (dynamic_cast<const GeometryLibraryError*>(&e)) return "GeometryLibraryError";
  if (dynamic_cast<const GeometryError*>(&e)) return "GeometryError";
  if (dynamic_cast<const UserError*>(&e)) return "UserError";
  if (dynamic_cast<const MissingKeyError*>(&e)) return "MissingKeyError";
  if (dynamic_cast<const IndexError*>(&e)) return "IndexError";
  if (dynamic_cast<const LinearAlgebraError*>(&e)) return "LinearAlgebraError";
  if (dynamic_cast<const MissingPathError*>(&e)) return "MissingPathError";
  if (dynamic_cast<const PermissionError*>(&e)) return "PermissionError";
  if (dynamic_cast<const FileError*>(&e)) return "FileError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
  return "Error";
}

namespace {

bool tangent_rebuilt(const RoofStats& stats) { return stats.tangent_rules && stats.tangent_rules->report.reconstructed; }

}  // namespace

Solid apply_finishing(Solid roof, const FinishingInputs& in, RoofStats& stats) {
  if (in.use_primitives && !in.fixed_height && !in.filled) {
    auto [rebuilt, report] = apply_tangent_rules(roof, in.canonical, in.source_geometry, in.records, in.height_at);
    roof = std::move(rebuilt);
    if (report.reconstructed) stats.method = RoofMethod::SourceSupportedTangentRoof;
    stats.tangent_rules = TangentRulesEntry{std::move(report), in.frame};
  }

  if (in.preserve_source_boundary && in.stroke_envelope && !tangent_rebuilt(stats)) {
    const double unit = in.frame.unit;
    try {
      auto [filled, report] = fill_divots(roof, *in.stroke_envelope, DIVOT_DEPTH / unit, DIVOT_EDGE / unit);
      if (report) {
        nlohmann::ordered_json j = report->to_json();
        j["added_volume"] = report->added_volume * unit * unit * unit;
        j["depth"] = DIVOT_DEPTH;
        j["edge"] = DIVOT_EDGE;
        stats.divot_fill = std::move(j);
        roof = std::move(filled);
      }
    } catch (const std::exception& e) {
      // Divot filling only improves a valid roof: whatever fails, the roof stays as it was.
      stats.divot_fill_skipped = error_kind_name(e) + ": " + e.what();
    }
  }

  if (!in.fixed_height) {
    if (in.slope_degrees != 45.0) roof = steepen(roof, in.slope_degrees);
    stats.variable_profile = VariableProfile{in.slope_degrees, in.height_cap, in.height_offset};
  }
  return roof;
}

}  // namespace wexbay
