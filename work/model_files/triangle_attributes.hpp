#pragma once
// The attributes of one 3MF triangle beyond its corners (paint strings, property indices), and
// the ".attrs.json" form in which a part's list of them is kept beside its mesh file.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wexbay::model_files {

// Name to value, in the order the attributes stand in the element. A namespaced attribute is
// keyed "{uri}local"; values are kept as written, never parsed.
struct TriangleAttributes {
  std::vector<std::pair<std::string, std::string>> entries;

  bool empty() const { return entries.empty(); }
  // The value under `key`, or nullptr.
  const std::string* find(std::string_view key) const;
  // Replaces the value in place, or appends the key at the end.
  void set(std::string_view key, std::string value);

  friend bool operator==(const TriangleAttributes&, const TriangleAttributes&) = default;
};

using AttributeList = std::vector<TriangleAttributes>;

// True when some map in the list holds an entry; an optional list is none otherwise.
bool any_attributes(const AttributeList& list);

// ".attrs.json": a JSON array with one object per triangle, keys in order.
nlohmann::ordered_json attrs_to_json(const AttributeList& list);
std::string attrs_json(const AttributeList& list);
// The inverse; UserError when the text is not such an array of objects of texts.
AttributeList attrs_from_json(std::string_view text);

}  // namespace wexbay::model_files
