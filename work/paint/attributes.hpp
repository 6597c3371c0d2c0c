#pragma once
// The per-triangle attribute record that paint reads and writes: attribute name -> text, in the
// order the model file lists them (a namespaced name is "{uri}local").
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wexbay::paint {

using AttributeEntries = std::vector<std::pair<std::string, std::string>>;

// Stands in for the model files' record until that library is in place; same entries.
using Attributes = AttributeEntries;

// One record per face; an empty record is a triangle without attributes. The whole list may be
// absent (a part that carries no attribute at all).
using AttributeList = std::vector<Attributes>;

// Colour texts of paint states 1, 2, ...; an absent or empty entry has no colour.
using Palette = std::vector<std::optional<std::string>>;

inline const AttributeEntries& entries(const Attributes& record) { return record; }
inline AttributeEntries& entries(Attributes& record) { return record; }

inline Attributes record_of(std::initializer_list<std::pair<std::string, std::string>> list) {
  Attributes record;
  entries(record).assign(list.begin(), list.end());
  return record;
}

// The value of `key`, or null when the record lacks it.
inline const std::string* find_value(const Attributes& record, std::string_view key) {
  for (const auto& [name, value] : entries(record))
    if (name == key) return &value;
  return nullptr;
}

}  // namespace wexbay::paint
