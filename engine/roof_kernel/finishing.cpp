/*
 * Applies three roof steps and writes what each did into the caller's RoofStats. The steps take
 * the roof by const reference and return a solid, so the caller must carry the returned one on.
 * Divot filling turns a std::exception into a skip note headed by error_kind_name, while errors in
 * the other two steps reach the caller.
 */
#include "engine/roof_kernel/finishing.hpp"

#include "engine/base/errors.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/roof_kernel/divots.hpp"
#include "engine/roof_kernel/slope_change.hpp"
#include "engine/tangent_roofs/tangent_rules.hpp"

namespace wexbay {

// A cast to a base class also matches what derives from it, so a new error class must be tested
// above its base to be reported under its own name.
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


Solid tangent_rules_step(const Solid& roof, const Polygon& canonical, const DiscoveryData& source_geometry,
                         const std::vector<PrimitiveRecord>& records, const HeightAt& height_at,
                         const CoordinateFrame& frame, RoofStats& stats) {
  auto [rebuilt, report] = apply_tangent_rules(roof, canonical, source_geometry, records, height_at);
  // The flag is read here because the report is moved into the stats on the next line.
  if (report.reconstructed) stats.method = RoofMethod::SourceSupportedTangentRoof;
  stats.tangent_rules = TangentRulesEntry{std::move(report), frame};
  return rebuilt;
}

Solid divot_fill_step(const Solid& roof, const Solid& stroke_envelope, double unit, RoofStats& stats) {
  try {
    auto [filled, report] = fill_divots(roof, stroke_envelope, DIVOT_DEPTH / unit, DIVOT_EDGE / unit);
    if (!report) return roof;
    nlohmann::ordered_json j = report->to_json();
    // The fill works in width units, so a volume takes the cube of the unit: 0.7 at a unit of 0.2
    // mm becomes 0.0056 cubic mm.
    j["added_volume"] = report->added_volume * unit * unit * unit;
    j["depth"] = DIVOT_DEPTH;
    j["edge"] = DIVOT_EDGE;
    // Stored last, so an error while the entry is being built leaves no partial record.
    stats.divot_fill = std::move(j);
    return filled;
  } catch (const std::exception& e) {
    // Divot filling only improves a valid roof: whatever fails, the roof stays as it was.
    stats.divot_fill_skipped = error_kind_name(e) + ": " + e.what();
    return roof;
  }
}

Solid slope_step(const Solid& roof, double slope_degrees, bool height_cap, double height_offset, RoofStats& stats) {
  Solid out = slope_degrees != 45.0 ? steepen(roof, slope_degrees) : roof;
  // Written after steepen, so a refused slope leaves no profile behind.
  stats.variable_profile = VariableProfile{slope_degrees, height_cap, height_offset};
  return out;
}

}  // namespace wexbay
