/*
 * Reads triangle meshes from binary or ASCII STL and writes them as binary STL. Loading passes the
 * file's bytes to from_stl_bytes, which chooses the format by size first and by leading text
 * second; both readers yield a flat list of corners, three per triangle, that mesh_of_corners
 * turns into a mesh. Saving builds the complete byte string in memory before it touches the disk.
 * put and get keep the stored numbers little-endian on either kind of host.
 */
#include "engine/geometry/stl.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>

#include "engine/base/errors.hpp"
#include "engine/base/file_read.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay {
namespace {

const char* const MODULE = "stl";
constexpr std::size_t HEADER_BYTES = 80;
constexpr std::size_t PREFIX_BYTES = HEADER_BYTES + 4;
// A record is 12 bytes of normal, 36 of corners and a 2-byte attribute field; the sum is not a
// multiple of 4, so floats in later records are unaligned.
constexpr std::size_t RECORD_BYTES = 50;

// put and get either copy the bytes or reverse them, so a mixed byte order would be stored
// wrongly.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
  out.append(bytes, sizeof(T));
}

// The bytes are copied out instead of casting the pointer, because a record's floats need not be
// aligned: the first corner of the second record starts at byte 84 + 50 + 12 = 146.
template <class T>
T get(const char* at) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, at, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

std::string count_phrase(std::uint64_t triangles) {
  return std::to_string(triangles) + (triangles == 1 ? " triangle" : " triangles");
}

// Needs a corner count divisible by 3; the binary reader adds three per record and the ASCII
// reader checks each facet. No corner is shared here: triangle 2 gets the indices 6, 7, 8, even if
// its points repeat earlier ones.
Mesh mesh_of_corners(std::vector<Vec3> corners, bool process) {
  std::vector<Face> faces(corners.size() / 3);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const auto i = static_cast<std::int64_t>(3 * f);
    faces[f] = {i, i + 1, i + 2};
  }
  return make_mesh(std::move(corners), std::move(faces), process);
}

// The caller must already have matched the size to the count: neither the reserve nor the pointer
// arithmetic below checks it.
Mesh read_binary(std::string_view bytes, std::uint64_t count, bool process) {
  std::vector<Vec3> corners;
  corners.reserve(3 * count);
  for (std::uint64_t f = 0; f < count; ++f) {
    // Skip the stored normal: it is recomputed from the corners when needed.
    const char* record = bytes.data() + PREFIX_BYTES + f * RECORD_BYTES + 12;
    for (int c = 0; c < 3; ++c) {
      Vec3 p;
      for (int d = 0; d < 3; ++d) {
        // Corner c, coordinate d: the y of the third corner lies 12 * 2 + 4 * 1 = 28 bytes after
        // the normal.
        const float value = get<float>(record + 12 * c + 4 * d);
        if (!std::isfinite(value)) {
          throw UserError(MODULE, "The STL file holds a coordinate that is not a finite number "
                                  "(triangle " + std::to_string(f + 1) + ").");
        }
        p[d] = value;
      }
      corners.push_back(p);
    }
  }
  return mesh_of_corners(std::move(corners), process);
}

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// Keywords are read in any case, as the reference reader does.
bool is_word(std::string_view word, std::string_view keyword) {
  // Only the word is lowered, so the keyword must be given in lower case.
  return word.size() == keyword.size() &&
         std::equal(word.begin(), word.end(), keyword.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Used by both looks_ascii and AsciiReader, so that a marked file recognised as text also parses
// from its first keyword.
std::string_view without_bom(std::string_view text) {
  return text.starts_with(UTF8_BOM) ? text.substr(UTF8_BOM.size()) : text;
}

// Reads "solid ... facet normal ... outer loop vertex x y z (3 times) endloop endfacet ...
// endsolid", one or more solids, tolerant of spacing, of the optional names, of the keywords'
// case and of a UTF-8 byte-order mark.
class AsciiReader {
public:
  explicit AsciiReader(std::string_view text) : text_(without_bom(text)) {}

  // A single pass over the words, with in_facet and facet_start as the only state. Vertices are
  // counted per facet, not per loop, so "outer loop" and "endloop" have no effect on the result.
  std::vector<Vec3> corners() {
    std::vector<Vec3> corners;
    std::size_t facet_start = 0;
    bool in_facet = false;
    bool any_solid = false;
    for (std::string_view word = next(); !word.empty(); word = next()) {
      if (is_word(word, "solid")) {
        any_solid = true;
        // A name may hold any words, even keywords, so the rest of the line must not reach the
        // word loop.
        skip_line();  // the optional name
      } else if (is_word(word, "endsolid")) {
        skip_line();
      } else if (is_word(word, "facet")) {
        if (in_facet) fail("a facet starts before the previous one ends");
        in_facet = true;
        facet_start = corners.size();
        expect("normal");
        // The normal's three numbers must be valid, but their values are dropped.
        for (int d = 0; d < 3; ++d) number();
      } else if (is_word(word, "outer")) {
        expect("loop");
      } else if (is_word(word, "vertex")) {
        if (!in_facet) fail("a vertex stands outside a facet");
        Vec3 p;
        for (int d = 0; d < 3; ++d) p[d] = number();
        corners.push_back(p);
      } else if (is_word(word, "endloop")) {
      } else if (is_word(word, "endfacet")) {
        if (!in_facet) fail("\"endfacet\" has no facet to end");
        // Keeps the corner total a multiple of three, as mesh_of_corners requires.
        if (corners.size() - facet_start != 3) fail("a facet does not have exactly three vertices");
        in_facet = false;
      } else {
        fail("the word \"" + std::string(word.substr(0, 40)) + "\" is not part of STL");
      }
    }
    if (!any_solid) fail("it does not start with \"solid\"");
    if (in_facet) fail("the last facet is not complete");
    return corners;
  }

private:
  [[noreturn]] void fail(const std::string& what) const {
    throw UserError(MODULE, "The ASCII STL file cannot be read: " + what + " (line " +
                                std::to_string(line_) + ").");
  }

  // Returns an empty view only at the end of the text, which ends the loop in corners(). The view
  // points into the caller's bytes, so these must outlive the reader.
  std::string_view next() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
      if (text_[at_] == '\n') ++line_;
      ++at_;
    }
    const std::size_t begin = at_;
    while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    return text_.substr(begin, at_ - begin);
  }

  // Stops on the newline without consuming it, so that next() counts it and line_ stays right.
  void skip_line() {
    while (at_ < text_.size() && text_[at_] != '\n') ++at_;
  }

  void expect(std::string_view word) {
    if (is_word(next(), word)) return;
    std::string what(1, '"');
    what.append(word);
    what.append("\" is missing");
    fail(what);
  }

  double number() {
    const std::string_view word = next();
    if (word.empty()) fail("a number is missing at the end of the file");
    const char* begin = word.data();
    if (*begin == '+') ++begin;  // from_chars does not take a leading plus
    double value = 0.0;
    const auto [end, error] = std::from_chars(begin, word.data() + word.size(), value);
    // The whole word must be used up: "1.5x" parses as 1.5 but leaves "x" and is refused. A value
    // beyond double range, such as 1e999, sets the error code and is refused too.
    if (error != std::errc() || end != word.data() + word.size()) {
      std::string what(1, '"');
      what.append(word.substr(0, 40));
      what.append("\" is not a number");
      fail(what);
    }
    // from_chars accepts "inf" and "nan", so they have to be caught here.
    if (!std::isfinite(value)) fail("a coordinate is not a finite number");
    return value;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

// Text that starts with "solid" and holds no control bytes near its start; binary files may
// start with "solid" too, but their float data soon holds zero bytes.
bool looks_ascii(std::string_view bytes) {
  bytes = without_bom(bytes);
  std::size_t start = 0;
  while (start < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[start]))) ++start;
  // Only the first five letters are compared; input shorter than that gives a shorter piece and
  // fails the match.
  if (!is_word(bytes.substr(start, 5), "solid")) return false;
  const std::size_t probe = std::min<std::size_t>(bytes.size(), 1024);
  for (std::size_t i = 0; i < probe; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // Tab to carriage return (9 to 13) pass as text, and so do bytes above 127, which names in
    // other alphabets may use.
    if (c < 9 || (c > 13 && c < 32)) return false;
  }
  return true;
}

}  // namespace

std::string to_stl_bytes(const Mesh& mesh) {
  // Comes first because the loop below indexes the vertices with these face entries directly.
  check_faces(mesh.faces, mesh.vertices.size());
  // The count field is 32 bits wide; a larger number would wrap in the cast below.
  if (mesh.faces.size() > 0xffffffffULL) {
    throw UserError(MODULE, "The mesh has more triangles than binary STL can hold.");
  }
  std::string out;
  out.reserve(PREFIX_BYTES + RECORD_BYTES * mesh.faces.size());
  std::string header = "binary STL, Tolvane Wexbay";
  header.resize(HEADER_BYTES, ' ');
  out += header;
  put<std::uint32_t>(out, static_cast<std::uint32_t>(mesh.faces.size()));
  const std::vector<Vec3> normals = face_normals(mesh);
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    for (double c : normals[f]) put<float>(out, to_float32(c));
    for (std::int64_t v : mesh.faces[f]) {
      for (double c : mesh.vertices[v]) {
        // Tested after narrowing, since a finite double such as 1e39 exceeds the largest float,
        // about 3.4e38.
        const float stored = to_float32(c);
        if (!std::isfinite(stored)) {
          throw UserError(MODULE, "The mesh has a coordinate that binary STL cannot store: it is not "
                                  "a finite number or lies beyond the 32-bit float range.");
        }
        put<float>(out, stored);
      }
    }
    // The attribute field, left at zero, brings the record to 50 bytes.
    put<std::uint16_t>(out, 0);
  }
  return out;
}

Mesh from_stl_bytes(std::string_view bytes, bool process) {
  const std::uint64_t size = bytes.size();
  if (size >= PREFIX_BYTES) {
    const std::uint64_t count = get<std::uint32_t>(bytes.data() + HEADER_BYTES);
    // Computed in 64 bits, so even the largest 32-bit count cannot overflow. Twelve triangles give
    // 84 + 50 * 12 = 684 bytes.
    const std::uint64_t expected = PREFIX_BYTES + RECORD_BYTES * count;
    // The exact size is tried before the text test, so a binary file whose header starts with
    // "solid" is still read as binary. In a text file these four bytes are just characters, and
    // the size they imply will hardly ever match.
    if (size == expected) return read_binary(bytes, count, process);
    if (looks_ascii(bytes)) return mesh_of_corners(AsciiReader(bytes).corners(), process);
    if (size < expected) {
      throw UserError(MODULE, "The STL file is truncated: its header announces " +
                                  count_phrase(count) + " (" + std::to_string(expected) +
                                  " bytes), but the file has only " + std::to_string(size) +
                                  " bytes.");
    }
    throw UserError(MODULE, "The STL file's triangle count does not match its size: its header "
                            "announces " + count_phrase(count) + " (" + std::to_string(expected) +
                                " bytes), but the file has " + std::to_string(size) + " bytes.");
  }
  // A text file may be shorter than a binary header, for example an empty solid.
  if (looks_ascii(bytes)) return mesh_of_corners(AsciiReader(bytes).corners(), process);
  throw UserError(MODULE, "The STL file is too short: it has " + std::to_string(size) +
                              " bytes, fewer than the 84 bytes of a binary STL header.");
}

Mesh load_stl(const std::string& path, bool process) {
  return from_stl_bytes(read_regular_file(path, MODULE, "an STL file"), process);
}

void save_stl(const std::string& path, const Mesh& mesh) {
  // Done before any file is opened, so a mesh that cannot be stored leaves the disk untouched.
  const std::string bytes = to_stl_bytes(mesh);
  std::error_code error;
  // With the error code given, a failed query does not throw but counts as no directory, and
  // opening the file then reports the trouble.
  if (std::filesystem::is_directory(path, error)) {
    throw FileError(MODULE, "The path " + path + " is a directory; an STL file cannot be written there.", path);
  }
  // Written beside the target and renamed over it, so a failed write never leaves a cut file.
  const std::string temporary = path + ".partial";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) {
    if (errno == EACCES) {
      throw PermissionError(MODULE, "The file " + path + " cannot be written: permission denied.", path);
    }
    throw FileError(MODULE, "The file " + path + " cannot be created.", path);
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late failure such as a full disk shows in the stream state
  // tested next; the rename runs only if that state is good.
  out.close();
  if (!out || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw FileError(MODULE, "The file " + path + " could not be written completely.", path);
  }
}

}  // namespace wexbay
