#pragma once
// Display colours of 3MF parts: the slicers' extruder palettes and the colours of the 3MF
// materials extension (base materials and colour groups referenced by objects and triangles).
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "work/model_files/package.hpp"
#include "work/model_files/part.hpp"

namespace wexbay::model_files {

// The colour of a triangle with no valid colour of its own and no valid object default.
inline constexpr const char* NEUTRAL_GREY = "#b9b6ae";

// The file's extruder palette: the Bambu project's "filament_colour" (each cut to "#rrggbb"),
// or else PrusaSlicer's "extruder_colour" falling back on "filament_colour" per position (kept
// whole). Possibly empty. UserError when the Bambu project is JSON of another shape.
Palette extruder_colors(Package& pkg);

// The colour the candidates select: the first that is a decimal integer decides when it is 1 or
// more (entry k - 1, absent past the end); 0 or less, or no number, gives way to the next; with
// none deciding, the palette's first entry. Never fails.
std::optional<std::string> pick_color(const Palette& colors, std::initializer_list<std::optional<std::string>> extruders);

// Resource id (absent when the resource has none) to its colour texts, each cut to seven
// characters, not validated.
using ColorGroups = std::map<std::optional<std::string>, std::vector<std::string>>;
ColorGroups material_colors(Package& pkg, std::string_view name);

// The object's part colour (its most frequent triangle colour, ties to the text first by
// character codes, or its valid default when no triangle has `p1`) and its per-triangle colours.
// UserError when an index to look up is not a whole number.
std::pair<std::optional<std::string>, std::optional<std::vector<Rgb>>> triangle_colors(Package& pkg,
                                                                                     std::string_view name,
                                                                                     XmlElement obj);

}  // namespace wexbay::model_files
