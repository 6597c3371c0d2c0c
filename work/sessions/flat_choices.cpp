/*
 * Keeps a session's answers about nearly level planes as a growing list and turns the matching one
 * into a snap distance. A request with JSON values goes through the second set_flat, which reads
 * them into numbers and hands over to the first; that one validates, normalizes the normal and
 * appends. flat_choice searches the same list from the back. Both sides take flat_mutex, so a
 * lookup cannot meet a list that is being extended.
 */
#include "work/sessions/flat_choices.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <cmath>
#include <mutex>

#include "engine/base/errors.hpp"
#include "work/orientation/tolerances.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {

namespace {

constexpr const char* MODULE = "server";
// Normals of one plane: less than about a quarter of a degree apart.
constexpr double SAME_NORMAL = 0.99999;
// The least offset allowance, for choices about tiny distances.
constexpr double LEAST_ALLOWANCE = 0.0001;

const char* const CHOICE_TEXT = "Choice must be 'include' or 'leave'";

bool known_choice(const std::optional<std::string>& choice) {
  return choice && (*choice == "include" || *choice == "leave");
}

// A JSON number, or a text holding one (surrounding blanks allowed); not-a-number otherwise.
std::optional<double> number_of(const nlohmann::ordered_json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  const std::size_t first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  const std::size_t last = text.find_last_not_of(" \t\n\r\f\v");
  std::string_view digits(text.data() + first, last - first + 1);
  // from_chars accepts a minus sign but no plus, so a leading plus is dropped first.
  if (digits.front() == '+') digits.remove_prefix(1);
  double x = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), x);
  // The whole text must be used up: "1.5 mm" stops at the blank and is refused, and a lone "+"
  // leaves nothing to read. Texts such as "inf" and "nan" do parse, so set_flat tests for finite
  // values later.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return x;
}

double read_number(const nlohmann::ordered_json& value, const char* what) {
  const std::optional<double> x = number_of(value);
  if (!x) throw UserError(MODULE, std::string("The ") + what + " must be a number");
  return *x;
}

}  // namespace

nlohmann::ordered_json FlatChoice::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["object"] = object;
  out["normal"] = nlohmann::ordered_json::array({normal[0], normal[1], normal[2]});
  out["offset"] = offset;
  out["distance"] = distance;
  out["snap"] = snap;
  return out;
}

std::optional<double> flat_choice(const Session& s, std::int64_t g, const Vec3& normal, double offset) {
  const Vec3 n = orientation::unit(normal);
  std::lock_guard guard(s.flat_mutex);
  // Newest first, so a changed answer wins over the older entry, which stays in the list.
  for (auto it = s.flat_choices.rbegin(); it != s.flat_choices.rend(); ++it) {
    if (it->object != g) continue;
    const double along = it->normal[0] * n[0] + it->normal[1] * n[1] + it->normal[2] * n[2];
    // The negated comparison also skips a product that is not a number.
    if (!(along > SAME_NORMAL)) continue;
    // The allowance grows with the recorded distance: 0.01 allows offsets up to 0.04 apart, while
    // 0.00001 would give 0.00004 and so falls back to 0.0001.
    if (std::abs(it->offset - offset) <= std::max(4.0 * it->distance, LEAST_ALLOWANCE)) return it->snap;
  }
  return std::nullopt;
}

nlohmann::ordered_json set_flat(std::string_view sid, std::int64_t g, const Vec3& normal, double offset,
                                double distance, const std::optional<std::string>& choice) {
  if (!known_choice(choice)) throw UserError(MODULE, CHOICE_TEXT);
  // An infinite distance would become an infinite snap for the preview and the job.
  if (!(distance > 0.0) || !std::isfinite(distance)) throw UserError(MODULE, "No distance given");
  if (!std::isfinite(normal[0]) || !std::isfinite(normal[1]) || !std::isfinite(normal[2]) || !std::isfinite(offset))
    throw UserError(MODULE, "The plane's normal and offset must be finite numbers");
  const SessionPtr s = sessions.at(sid);
  FlatChoice entry;
  entry.object = g;
  entry.normal = orientation::unit(normal);
  entry.offset = offset;
  entry.distance = distance;
  // Including a plane at distance 0.05 stores a snap of 0.1. Leaving it stores 0.0, which
  // flat_choice returns as a value, distinct from the empty result for a plane with no answer.
  entry.snap = *choice == "include" ? 2.0 * distance : 0.0;
  {
    std::lock_guard guard(s->flat_mutex);
    s->flat_choices.push_back(entry);
  }
  return {{"ok", true}};
}

nlohmann::ordered_json set_flat(std::string_view sid, std::int64_t g, const nlohmann::ordered_json& normal,
                                const nlohmann::ordered_json& offset, const nlohmann::ordered_json& distance,
                                const std::optional<std::string>& choice) {
  if (!known_choice(choice)) throw UserError(MODULE, CHOICE_TEXT);
  const double d = read_number(distance, "distance");
  // The overload repeats this test, but here it runs before the normal and offset are read, so a
  // bad distance is reported first.
  if (!(d > 0.0) || !std::isfinite(d)) throw UserError(MODULE, "No distance given");
  Vec3 n{};
  if (!normal.is_array() || normal.size() != 3) throw UserError(MODULE, "The normal must be a list of three numbers");
  for (std::size_t k = 0; k < 3; ++k) n[k] = read_number(normal[k], "normal");
  return set_flat(sid, g, n, read_number(offset, "offset"), d, choice);
}

}  // namespace wexbay::server
