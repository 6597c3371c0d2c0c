#pragma once
// The per-triangle attribute record that paint reads and writes: attribute name -> text, in the
// order the model file lists them (a namespaced name is "{uri}local"). It is the model files'
// record; these helpers keep paint's code independent of how the record holds its entries.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "work/model_files/part.hpp"
#include "work/model_files/triangle_attributes.hpp"

namespace wexbay::paint {

using AttributeEntries = std::vector<std::pair<std::string, std::string>>;
using Attributes = model_files::TriangleAttributes;
// One record per face; an empty record is a triangle without attributes. The whole list may be
// absent (a part that carries no attribute at all).
using AttributeList = model_files::AttributeList;
// Colour texts of paint states 1, 2, ...; an absent or empty entry has no colour.
using Palette = model_files::Palette;

inline const AttributeEntries& entries(const Attributes& record) { return record.entries; }
inline AttributeEntries& entries(Attributes& record) { return record.entries; }

inline Attributes record_of(std::initializer_list<std::pair<std::string, std::string>> list) {
  Attributes record;
  entries(record).assign(list.begin(), list.end());
  return record;
}

// The value of `key`, or null when the record lacks it.
inline const std::string* find_value(const Attributes& record, std::string_view key) { return record.find(key); }

}  // namespace wexbay::paint
