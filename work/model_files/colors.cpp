/*
 * Reads filament palettes from slicer project members and resolves material colours for an object
 * and its triangles. The palette comes from the JSON member when that parses, otherwise from
 * comment lines in the text member, and pick_color then selects from it by 1-based extruder
 * number. For materials, triangle_colors has material_colors collect the groups of one model
 * member and looks up each triangle in them through group_color. An absent optional stands for "no
 * colour" throughout, while input of the wrong form raises UserError.
 */
#include "work/model_files/colors.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "engine/base/errors.hpp"
#include "work/model_files/numbers.hpp"
#include "work/model_files/xml.hpp"

namespace wexbay::model_files {
namespace {

const char* const MODULE = "model_files";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Python's splitlines over the line breaks a config file can hold.
std::vector<std::string_view> split_lines(std::string_view text) {
  // A "\r\n" pair counts as one break, and a break at the end adds no empty last line: "a\r\nb\n"
  // gives "a" and "b". The pieces are views, so the text must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// ";\s*(extruder_colour|filament_colour)\s*=\s*(.*)" matched from the line's first character.
std::optional<std::pair<std::string_view, std::string_view>> colour_line(std::string_view line) {
  if (line.empty() || line[0] != ';') return std::nullopt;
  std::size_t at = 1;
  while (at < line.size() && is_blank(line[at])) ++at;
  std::string_view key;
  for (std::string_view candidate : {std::string_view("extruder_colour"), std::string_view("filament_colour")}) {
    if (line.substr(at, candidate.size()) == candidate) key = candidate;
  }
  if (key.empty()) return std::nullopt;
  at += key.size();
  while (at < line.size() && is_blank(line[at])) ++at;
  // The '=' must follow the key after blanks at most, which rejects longer names that merely start
  // with it: "; filament_colour_x = 1" stops here at the '_'. The value returned below may be
  // empty and keeps its trailing blanks.
  if (at >= line.size() || line[at] != '=') return std::nullopt;
  ++at;
  while (at < line.size() && is_blank(line[at])) ++at;
  return std::make_pair(key, line.substr(at));
}

std::vector<std::string> split_semicolons(std::string_view text) {
  // Empty pieces are kept because a piece's position is its extruder number less one: "a;;b" gives
  // "a", "" and "b". Even an empty text gives one empty piece.
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(';', start);
    pieces.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

// Has three outcomes: absent when the bytes are not JSON, which lets the caller try the other
// member; UserError when the JSON has the wrong shape; and otherwise a palette. That palette may
// be empty when the key is missing or null, and it still ends the caller's search.
std::optional<Palette> bambu_palette(const std::string& bytes) {
  nlohmann::json data;
  try {
    data = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // not JSON: PrusaSlicer's member decides
  }
  if (!data.is_object()) {
    throw UserError(MODULE, std::string("This 3MF's project settings (") + BAMBU_PROJECT +
                                ") are not in the form the slicer writes; re-export it from your slicer");
  }
  Palette palette;
  const auto found = data.find("filament_colour");
  if (found == data.end() || found->is_null()) return palette;
  if (!found->is_array()) {
    throw UserError(MODULE, std::string("This 3MF's project settings (") + BAMBU_PROJECT +
                                ") hold filament colours in a form the slicer never writes; re-export it from your slicer");
  }
  for (const auto& entry : *found) {
    // A value that is not a text is no colour, like an empty one.
    if (entry.is_string() && HEX(entry.get_ref<const std::string&>())) {
      palette.push_back(entry.get_ref<const std::string&>().substr(0, 7));
    } else {
      // The absent entry holds the slot, so the colours after it keep their extruder numbers.
      palette.push_back(std::nullopt);
    }
  }
  return palette;
}

// Python's decode with errors="replace": each invalid sequence becomes U+FFFD.
std::string utf8_replaced(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  while (i < bytes.size()) {
    const unsigned char c = b[i];
    std::size_t length = 0;
    std::uint32_t code = 0, minimum = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) length = 2, code = c & 0x1F, minimum = 0x80;
    else if ((c & 0xF0) == 0xE0) length = 3, code = c & 0x0F, minimum = 0x800;
    else if ((c & 0xF8) == 0xF0) length = 4, code = c & 0x07, minimum = 0x10000;
    bool ok = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      ok = (b[i + k] & 0xC0) == 0x80;
      code = (code << 6) | (b[i + k] & 0x3F);
    }
    // The minimum refuses overlong forms: C0 AF would decode to 0x2F, which is below 0x80.
    // Surrogates and codes above 0x10FFFF are refused too. A stray continuation byte never gets
    // this far, since it leaves length at 0.
    ok = ok && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (ok) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// When a key occurs on several lines, the last one replaces the earlier ones. The two lists are
// padded to the same length and merged by position: extruder "#FF0000;;#0000FF" with filament
// "#111111;#00FF00" gives #FF0000, #00FF00, #0000FF.
Palette prusa_palette(const std::string& bytes) {
  const std::string text = utf8_replaced(bytes);
  std::vector<std::string> extruder, filament;
  for (std::string_view line : split_lines(text)) {
    if (const auto match = colour_line(line)) {
      (match->first == "extruder_colour" ? extruder : filament) = split_semicolons(match->second);
    }
  }
  const std::size_t n = std::max(extruder.size(), filament.size());
  extruder.resize(n);
  filament.resize(n);
  Palette palette;
  for (std::size_t i = 0; i < n; ++i) {
    if (HEX(extruder[i])) palette.push_back(extruder[i]);
    else if (HEX(filament[i])) palette.push_back(filament[i]);
    else palette.push_back(std::nullopt);
  }
  return palette;
}

// Entry `index` of group `pid`, when the group exists and the index lies inside it. An index that
// must be looked up but is not a whole number is an error.
std::optional<std::string> group_color(const ColorGroups& groups, const std::optional<std::string>& pid,
                                       const std::optional<std::string>& index, XmlElement where) {
  // The group is looked up before the index is parsed, so a malformed index is an error only when
  // its group exists. An absent pid is a key like another and matches a resource without an id.
  const auto group = groups.find(pid);
  if (group == groups.end() || !index) return std::nullopt;
  const std::optional<std::int64_t> n = parse_int(*index);
  if (!n) {
    std::string place = member_of(where);
    if (const long line = line_of(where); line > 0) place += ", line " + std::to_string(line);
    throw UserError(MODULE, "This 3MF has a colour index that is not a whole number (" + place +
                                "); re-export it from your slicer");
  }
  if (*n < 0 || *n >= static_cast<std::int64_t>(group->second.size())) return std::nullopt;
  return group->second[static_cast<std::size_t>(*n)];
}

// Needs two hex digits at `at` and checks neither the length nor the characters, so callers pass
// only text that HEX accepted or the grey constant. For "#b9b6ae" at 1 the digits are 11 and 9,
// giving 11 * 16 + 9 = 185.
std::uint8_t hex_pair(std::string_view text, std::size_t at) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  };
  return static_cast<std::uint8_t>(digit(text[at]) * 16 + digit(text[at + 1]));
}

std::string first_seven(std::optional<std::string> text) {
  std::string out = text.value_or("");
  // Seven characters, not bytes: a multi-byte character is kept whole.
  std::size_t bytes = 0, characters = 0;
  while (bytes < out.size() && characters < 7) {
    ++bytes;
    while (bytes < out.size() && (static_cast<unsigned char>(out[bytes]) & 0xC0) == 0x80) ++bytes;
    ++characters;
  }
  out.resize(bytes);
  return out;
}

}  // namespace

Palette extruder_colors(Package& pkg) {
  // An empty member counts as missing here and below, so an empty JSON member still lets the text
  // member decide.
  if (const std::optional<std::string> bambu = pkg.read(BAMBU_PROJECT); bambu && !bambu->empty()) {
    if (std::optional<Palette> palette = bambu_palette(*bambu)) return std::move(*palette);
  }
  const std::optional<std::string> prusa = pkg.read(PRUSA_PROJECT);
  if (!prusa || prusa->empty()) return {};
  return prusa_palette(*prusa);
}

std::optional<std::string> pick_color(const Palette& colors, std::initializer_list<std::optional<std::string>> extruders) {
  for (const std::optional<std::string>& candidate : extruders) {
    if (!candidate) continue;
    const std::optional<std::int64_t> k = parse_int(*candidate);
    if (!k) continue;
    // A number past the end settles the result as no colour and does not pass on to the next
    // candidate. With three colours, "0" then "2" gives colors[1], while "5" then "1" gives
    // nothing.
    if (*k >= 1) {
      if (*k <= static_cast<std::int64_t>(colors.size())) return colors[static_cast<std::size_t>(*k - 1)];
      return std::nullopt;
    }
  }
  if (colors.empty()) return std::nullopt;
  return colors.front();
}

ColorGroups material_colors(Package& pkg, std::string_view name) {
  ColorGroups groups;
  XmlElement resources = first_child(pkg.tree(name), CORE, "resources");
  if (!resources) return groups;
  for (xmlNode* child = resources->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    const std::string_view local = reinterpret_cast<const char*>(child->name);
    std::vector<std::string> colours;
    if (local == "basematerials") {
      for (XmlElement base : child_elements(child, CORE, "base")) colours.push_back(first_seven(attribute(base, "displaycolor")));
    } else if (local == "colorgroup") {
      for (XmlElement color : child_elements(child, MATERIAL, "color")) colours.push_back(first_seven(attribute(color, "color")));
    } else {
      continue;
    }
    // Both kinds of resource share one id space, and a later resource with the same id replaces
    // the earlier one. Missing colour attributes were stored as empty texts, so indices still
    // match the entries' positions.
    groups.insert_or_assign(attribute(child, "id"), std::move(colours));
  }
  return groups;
}

std::pair<std::optional<std::string>, std::optional<std::vector<Rgb>>> triangle_colors(Package& pkg,
                                                                                     std::string_view name,
                                                                                     XmlElement obj) {
  const ColorGroups groups = material_colors(pkg, name);
  if (groups.empty()) return {std::nullopt, std::nullopt};
  const std::optional<std::string> pid = attribute(obj, "pid");
  const std::optional<std::string> pindex = attribute(obj, "pindex");
  // Resolved before the triangles are looked at, so a malformed pindex on a known group raises
  // UserError even if each triangle has a colour of its own.
  const std::optional<std::string> fallback = group_color(groups, pid, pindex, obj);
  const bool fallback_valid = fallback && HEX(*fallback);
  std::vector<XmlElement> triangles;
  if (XmlElement list = first_child(first_child(obj, CORE, "mesh"), CORE, "triangles")) {
    triangles = child_elements(list, CORE, "triangle");
  }
  const bool any_p1 = std::any_of(triangles.begin(), triangles.end(),
                                  [](XmlElement t) { return attribute(t, "p1").has_value(); });
  if (!any_p1) return {fallback_valid ? fallback : std::nullopt, std::nullopt};
  std::vector<Rgb> rgb;
  rgb.reserve(triangles.size());
  std::map<std::string, std::size_t> counts;
  for (XmlElement t : triangles) {
    // Group and index are inherited separately: a triangle with only p1 reads the object's group
    // at its own index, and one with only a pid reads its own group at the object's pindex.
    std::optional<std::string> group = attribute(t, "pid");
    if (!group) group = pid;
    std::optional<std::string> index = attribute(t, "p1");
    if (!index) index = pindex;
    std::optional<std::string> colour = group_color(groups, group, index, t);
    std::string text = colour && HEX(*colour) ? *colour : fallback_valid ? *fallback : NEUTRAL_GREY;
    rgb.push_back({hex_pair(text, 1), hex_pair(text, 3), hex_pair(text, 5)});
    // Counting goes by text, so "#FF0000" and "#ff0000" are separate entries, and triangles on the
    // default or the grey count as well. The text is moved from here, so the RGB values must be
    // taken first.
    ++counts[std::move(text)];
  }
  // The map is sorted by character codes, so the first of the largest count wins a tie.
  const auto best = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  // At least one triangle has p1 at this point, so counts is not empty and best can be
  // dereferenced.
  return {best->first, std::move(rgb)};
}

}  // namespace wexbay::model_files
