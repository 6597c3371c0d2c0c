#pragma once
// What a paint transfer did, in the key order its JSON form keeps.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace wexbay::paint {

struct PaintTransferReport {
  bool painted = false;  // false: the old part carried no attribute at all, and no other key is set
  std::optional<std::int64_t> kept_faces;
  std::optional<std::int64_t> new_faces;
  std::optional<std::int64_t> on_surface;
  std::optional<std::int64_t> roof_faces;
  std::optional<std::int64_t> mixed_roofs;
  // Set only when the one-colour step ran.
  std::optional<std::int64_t> floor_recoloured;
  std::optional<std::int64_t> roofs_recoloured;

  // The keys that are set, in this order.
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const PaintTransferReport&, const PaintTransferReport&) = default;
};

}  // namespace wexbay::paint
