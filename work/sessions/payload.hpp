#pragma once
// The model as the page draws it: mesh buffers as base64 texts, objects, colours and paint.
#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64(std::string_view bytes);

// The values converted one by one to T (float, std::uint32_t, std::int32_t or std::uint8_t),
// laid out little-endian and encoded; the empty text for no values.
template <typename T, typename Source>
std::string b64(std::span<const Source> values) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 4);
  std::string bytes(values.size() * sizeof(T), '\0');
  char* out = bytes.data();
  for (const Source& value : values) {
    if constexpr (sizeof(T) == 1) {
      *out++ = static_cast<char>(static_cast<T>(value));
    } else {
      std::uint32_t word;
      if constexpr (std::is_same_v<T, float>)
        word = std::bit_cast<std::uint32_t>(static_cast<float>(value));
      else
        word = static_cast<std::uint32_t>(static_cast<T>(value));
      for (int k = 0; k < 4; ++k) *out++ = static_cast<char>((word >> (8 * k)) & 0xFF);
    }
  }
  return base64(bytes);
}

template <typename T, typename Source>
std::string b64(const std::vector<Source>& values) {
  return b64<T>(std::span<const Source>(values));
}

// One part as the page draws it. "watertight" only in a model payload; "face_colors" and "paint"
// only where the part has them.
struct PartPayload {
  std::int64_t index = 0;
  std::string name;
  bool physical = true;
  std::int64_t faces = 0;
  std::optional<bool> watertight;
  std::optional<std::string> color;
  std::string positions;  // float32, x y z per vertex
  std::string indices;    // uint32, 3 per face
  std::string object;     // int32, 1 per face
  std::optional<std::string> face_colors;  // uint8, r g b per face
  std::shared_ptr<const PaintView> paint;
  nlohmann::ordered_json to_json() const;
};

using Bounds = std::array<Vec3, 2>;

struct ModelPayload {
  std::vector<PartPayload> parts;
  Bounds bounds{};
  Vec3 extents{};
  std::int64_t faces = 0;
  bool watertight = true;
  std::int64_t objects = 0;
  // The keys in order, added to `out`.
  void add_to(nlohmann::ordered_json& out) const;
  nlohmann::ordered_json to_json() const;
};

struct VersionGeometry {
  std::vector<PartPayload> parts;
  Bounds bounds{};
  Vec3 extents{};
  nlohmann::ordered_json to_json() const;
};

// The payload of the snapshot's current version.
ModelPayload payload(Session& s);
ModelPayload payload(Session& s, const SessionState& state);

// The geometry of one version's part files (one path per part), or of the parts in `only`.
// UserError when no part taken has a face.
VersionGeometry geometry(Session& s, const std::vector<std::filesystem::path>& paths,
                         const std::optional<std::set<std::int64_t>>& only = std::nullopt);

// The painted sub-triangles of part i's file, nullptr when it is not painted; made once per path.
std::shared_ptr<const PaintView> paint_view(Session& s, std::int64_t i, const std::filesystem::path& path,
                                            const Mesh& mesh);

}  // namespace wexbay::server
