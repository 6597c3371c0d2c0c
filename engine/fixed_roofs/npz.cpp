/*
 * Writes a mesh as a zip archive of two NPY arrays, vertices and faces, stored without
 * compression. write_npz builds both members in memory and gives libzip pointers to them; the data
 * is read when zip_close writes the archive, so the strings must live until then. A libzip failure
 * after opening goes through abandon, which drops the archive, and then fail, which picks the
 * exception type from the system error code.
 */
#include <zip.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/fixed_roofs/native_roof_detail.hpp"

namespace wexbay::native_roof_detail {
namespace {

static_assert(std::endian::native == std::endian::little, "NPY members are written little-endian");

// An NPY 1.0 file: magic, version, header length, a Python dict literal padded with spaces to a
// multiple of 64 bytes and ended by a newline, then the C-order data.
std::string npy(const char* descr, std::size_t rows, const void* data, std::size_t bytes) {
  std::string header = std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (" +
                       std::to_string(rows) + ", 3), }";
  // Ten bytes precede the dict: six of magic, two of version, two of header length; the last 1 is
  // the newline. With "<f8" and 8 rows the dict has 59 characters, so total is 70, 58 spaces are
  // added and the data starts at byte 128.
  const std::size_t total = 10 + header.size() + 1;
  header.append((64 - total % 64) % 64, ' ');
  header.push_back('\n');
  // The explicit length keeps the final zero byte, where a plain C string would stop.
  std::string out("\x93NUMPY\x01\x00", 8);
  // Low byte first; the length counts the padding and the newline.
  out.push_back(static_cast<char>(header.size() & 0xff));
  out.push_back(static_cast<char>(header.size() >> 8));
  out += header;
  out.append(static_cast<const char*>(data), bytes);
  return out;
}

[[noreturn]] void fail(const std::string& path, int zip_code, int system_code) {
  zip_error_t error;
  zip_error_init(&error);
  zip_error_set(&error, zip_code, system_code);
  const std::string message = "Cannot write " + path + ": " + zip_error_strerror(&error);
  zip_error_fini(&error);
  if (system_code == ENOENT || system_code == ENOTDIR) throw MissingPathError("fixed_roofs", message, path);
  if (system_code == EACCES || system_code == EPERM || system_code == EROFS)
    throw PermissionError("fixed_roofs", message, path);
  throw FileError("fixed_roofs", message, path);
}

// Discards the unfinished archive and raises its error.
[[noreturn]] void abandon(const std::string& path, zip_t* archive) {
  const zip_error_t* error = zip_get_error(archive);
  // Both codes are copied out first, because the error belongs to the archive that zip_discard
  // frees.
  const int zip_code = zip_error_code_zip(error), system_code = zip_error_code_system(error);
  zip_discard(archive);
  fail(path, zip_code, system_code);
}

}  // namespace

void write_npz(const std::string& path, const Mesh& mesh) {
  // The shape (rows, 3) holds only while Vec3 is three packed doubles and Face three packed 64-bit
  // integers.
  const std::string members[2] = {
      npy("<f8", mesh.vertices.size(), mesh.vertices.data(), mesh.vertices.size() * sizeof(Vec3)),
      npy("<i8", mesh.faces.size(), mesh.faces.data(), mesh.faces.size() * sizeof(Face))};
  const char* names[2] = {"vertices.npy", "faces.npy"};

  int code = 0;
  errno = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) fail(path, code, errno);
  for (int i = 0; i < 2; ++i) {
    // The final 0 leaves the buffer owned by members; libzip must not free it.
    zip_source_t* source = zip_source_buffer(archive, members[i].data(), members[i].size(), 0);
    if (source == nullptr) abandon(path, archive);
    const zip_int64_t index = zip_file_add(archive, names[i], source, ZIP_FL_OVERWRITE);
    if (index < 0) {
      // The archive takes over the source only when the add succeeds, so after a failure it is
      // freed here.
      zip_source_free(source);
      abandon(path, archive);
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)
      abandon(path, archive);
  }
  // A failed zip_close leaves the archive open, so abandon can still read its error and discard
  // it.
  if (zip_close(archive) != 0) abandon(path, archive);
}

}  // namespace wexbay::native_roof_detail
