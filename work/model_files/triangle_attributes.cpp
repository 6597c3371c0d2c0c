/*
 * Stores each triangle's attributes as an ordered list of name and value pairs, and converts a
 * whole list to JSON text and back. Ordered JSON objects keep the names in sequence, and the
 * position in the array ties each object to its triangle.
 */
#include "work/model_files/triangle_attributes.hpp"

#include <algorithm>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"

namespace wexbay::model_files {

// The pointer refers into `entries` and may dangle once an entry is added or removed.
const std::string* TriangleAttributes::find(std::string_view key) const {
  for (const auto& [name, value] : entries) {
    if (name == key) return &value;
  }
  return nullptr;
}

void TriangleAttributes::set(std::string_view key, std::string value) {
  for (auto& [name, existing] : entries) {
    if (name == key) {
      existing = std::move(value);
      return;
    }
  }
  entries.emplace_back(std::string(key), std::move(value));
}

bool any_attributes(const AttributeList& list) {
  return std::any_of(list.begin(), list.end(), [](const TriangleAttributes& a) { return !a.empty(); });
}

nlohmann::ordered_json attrs_to_json(const AttributeList& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const TriangleAttributes& attrs : list) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // Should a name occur twice, the last value wins. A triangle without attributes still yields
    // an empty object, so later ones keep their positions.
    for (const auto& [name, value] : attrs.entries) object[name] = value;
    out.push_back(std::move(object));
  }
  return out;
}

std::string attrs_json(const AttributeList& list) { return dumps(attrs_to_json(list)); }

// Syntax errors and wrong shapes end in the same UserError, and no partial list is returned. An
// empty object is valid and gives a triangle with no attributes.
AttributeList attrs_from_json(std::string_view text) {
  const auto bad = [] {
    return UserError("model_files", "The triangle attribute file is damaged: it is not a JSON list of "
                                    "objects of texts.");
  };
  nlohmann::ordered_json data;
  try {
    data = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::parse_error&) {
    throw bad();
  }
  if (!data.is_array()) throw bad();
  AttributeList out;
  out.reserve(data.size());
  for (const auto& object : data) {
    if (!object.is_object()) throw bad();
    TriangleAttributes attrs;
    for (const auto& [name, value] : object.items()) {
      if (!value.is_string()) throw bad();
      attrs.entries.emplace_back(name, value.get<std::string>());
    }
    out.push_back(std::move(attrs));
  }
  return out;
}

}  // namespace wexbay::model_files
