#pragma once
// The slicers' own descriptions of a package's objects: the Bambu slicer's objects and parts,
// PrusaSlicer's objects and volumes. Elements are matched by plain tag names (an element in a
// namespace is not found), direct children only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "work/model_files/package.hpp"

namespace wexbay::model_files {

using OptionalText = std::optional<std::string>;

struct BambuObjectSettings {
  OptionalText name;
  OptionalText extruder;  // an extruder number from 1, as written
};

struct BambuPartSettings {
  OptionalText name;
  std::string subtype = "normal_part";
  OptionalText extruder;
};

struct PrusaVolume {
  std::int64_t first = 0;  // first triangle of the object's mesh
  std::int64_t last = 0;   // last triangle, inclusive
  OptionalText name;
  std::string type;  // "volume_type", else "ParameterModifier" for "modifier" "1", else "ModelPart"
  OptionalText extruder;
};

struct BambuSettings {
  std::map<std::pair<OptionalText, OptionalText>, BambuPartSettings> parts;  // (object id, part id)
  std::map<OptionalText, BambuObjectSettings> objects;                      // object id
};

struct PrusaSettings {
  std::map<OptionalText, std::vector<PrusaVolume>> volumes;  // object id
  std::map<OptionalText, OptionalText> objects;              // object id to its extruder
};

// BAMBU_SETTINGS; empty maps when the member is absent or empty. UserError when it is not
// well-formed XML.
BambuSettings bambu_settings(Package& pkg);
// PRUSA_SETTINGS; empty maps when the member is absent or empty. UserError when it is not
// well-formed XML or a volume's firstid or lastid is not a whole number.
PrusaSettings prusa_volumes(Package& pkg);

}  // namespace wexbay::model_files
