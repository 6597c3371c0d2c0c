#pragma once
// The user's answers to the nearly-level question: recorded per object and plane, and found
// again by a later pick, inner-walls request or conversion of the same plane.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

// The snap of the newest choice for object g whose unit normal lies within 0.99999 (dot product)
// of `normal` and whose offset is within max(4 x its distance, 0.0001) of `offset`; none when
// no choice matches. A normal of zero length matches nothing.
std::optional<double> flat_choice(const Session& s, std::int64_t g, const Vec3& normal, double offset);

// Records `choice` ("include" or "leave") for the plane and answers {"ok": true}. The choice and
// the distance (finite and above 0) are checked before the session is looked up; a normal or
// offset that is not finite is refused too. Takes no lock and works while a conversion runs.
nlohmann::ordered_json set_flat(std::string_view sid, std::int64_t g, const Vec3& normal, double offset,
                                double distance, const std::optional<std::string>& choice);

// The same with the values as a request sends them: numbers, or texts holding numbers. They are
// read after the choice, the distance first, so the refusals come in the same order; a value that
// does not read as a number is refused.
nlohmann::ordered_json set_flat(std::string_view sid, std::int64_t g, const nlohmann::ordered_json& normal,
                                const nlohmann::ordered_json& offset, const nlohmann::ordered_json& distance,
                                const std::optional<std::string>& choice);

}  // namespace wexbay::server
