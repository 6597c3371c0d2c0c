/*
 * Turns a transfer report into a JSON object whose keys keep their insertion order, leaving out
 * counts that were never set.
 */
#include "work/paint/transfer_report.hpp"

namespace wexbay::paint {

nlohmann::ordered_json PaintTransferReport::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["painted"] = painted;
  const std::pair<const char*, const std::optional<std::int64_t>*> counts[] = {
      {"kept_faces", &kept_faces},   {"new_faces", &new_faces},   {"on_surface", &on_surface},
      {"roof_faces", &roof_faces},   {"mixed_roofs", &mixed_roofs}, {"floor_recoloured", &floor_recoloured},
      {"roofs_recoloured", &roofs_recoloured}};
  // A count of 0 is still written, because the test is for presence and not for value.
  for (const auto& [key, value] : counts)
    if (value->has_value()) out[key] = **value;
  return out;
}

}  // namespace wexbay::paint
