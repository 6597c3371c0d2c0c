#pragma once
// The user's choices about parts that nearly touch: which pairs of an object are undecided or
// to be closed, the question the page shows, and recording the answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "work/model_files/physical.hpp"
#include "work/sessions/current.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

using model_files::NearPair;

nlohmann::ordered_json near_pair_json(const NearPair& pair);

// The near pairs of object g without a choice yet, in the object's near-list order.
std::vector<NearPair> unresolved(const SessionState& state, std::int64_t g);
std::vector<NearPair> unresolved(const Session& s, std::int64_t g);

// The near pairs of object g chosen to be closed, lower part first, in near-list order.
std::vector<std::pair<std::int64_t, std::int64_t>> closing(const SessionState& state, std::int64_t g);
std::vector<std::pair<std::int64_t, std::int64_t>> closing(const Session& s, std::int64_t g);

struct GapItem {
  std::array<std::int64_t, 2> parts{};
  std::array<std::string, 2> names;
  double distance = 0.0;
};

struct GapQuestion {
  std::vector<GapItem> gap;
  std::int64_t part = 0;
  std::int64_t face = 0;
  std::int64_t object = 0;
  std::string name;
  nlohmann::ordered_json to_json() const;
};

// The question about object g's undecided pairs, for a pick on `part` and `face`.
GapQuestion gap_question(const Session& s, std::int64_t g, std::int64_t part, std::int64_t face);
GapQuestion gap_question(const Session& s, const SessionState& state, std::int64_t g, std::int64_t part,
                         std::int64_t face);

// Records `choice` ("close" or "separate") for every undecided pair of object g, regroups every
// version as it next becomes current, and answers the model. The choice is checked before the
// session is looked up.
ModelAnswer set_gap(std::string_view sid, std::int64_t g, const std::optional<std::string>& choice);

}  // namespace wexbay::server
