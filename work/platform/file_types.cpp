/*
 * Turns a dialog filter text into a description and a list of patterns, and that list into the
 * name patterns a case-sensitive file dialog needs. Parsing takes the last parenthesised group,
 * splits it at semicolons and throws Error unless both a description and a pattern remain.
 */
#include <cctype>
#include <string>

#include "engine/base/errors.hpp"
#include "work/platform/window.hpp"

namespace wexbay::platform {
namespace {

constexpr const char* MODULE = "platform.window";

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

FileType parse_file_type(const std::string& text) {
  const std::size_t open = text.rfind('(');
  if (open == std::string::npos || text.empty() || text.back() != ')' || open + 2 > text.size()) {
    throw Error(MODULE, "A file type must read 'Description (*.ext;*.ext)': " + text);
  }
  FileType type;
  type.description = trimmed(text.substr(0, open));
  // For "3D models (*.stl;*.3mf)" the parenthesis is at 10 and the size is 23, so 11 characters
  // lie inside.
  const std::string inside = text.substr(open + 1, text.size() - open - 2);
  std::size_t start = 0;
  // The bound includes the size itself: an empty group or a trailing semicolon gives one empty
  // piece, which is dropped.
  while (start <= inside.size()) {
    std::size_t stop = inside.find(';', start);
    if (stop == std::string::npos) stop = inside.size();
    const std::string pattern = trimmed(inside.substr(start, stop - start));
    if (!pattern.empty()) type.patterns.push_back(pattern);
    start = stop + 1;
  }
  if (type.description.empty() || type.patterns.empty()) {
    throw Error(MODULE, "A file type must read 'Description (*.ext;*.ext)': " + text);
  }
  return type;
}

std::vector<std::string> dialog_patterns(const FileType& type) {
  std::vector<std::string> patterns;
  for (const std::string& pattern : type.patterns) {
    if (pattern == "*.*" || pattern == "*") {
      patterns.push_back("*");
      continue;
    }
    patterns.push_back(pattern);
    std::string upper = pattern;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A pattern without lower-case letters equals its upper-case form and is added once.
    if (upper != pattern) patterns.push_back(upper);
  }
  return patterns;
}

}  // namespace wexbay::platform
