#pragma once
// An opened 3MF package: the zip archive held in memory, its root model member, and caches of
// parsed members and object indexes, so each member is parsed once and every edit is made on
// that one tree. Members are read with caps on their inflated size, counted while inflating;
// member names only index the archive and never become paths.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "work/model_files/xml.hpp"

namespace wexbay::model_files {

// Inflated-size caps of one member and of all members read from one package.
inline constexpr std::uint64_t MAX_MEMBER_BYTES = std::uint64_t{1} << 30;
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = std::uint64_t{2} << 30;

struct ZipLimits {
  std::uint64_t member = MAX_MEMBER_BYTES;
  std::uint64_t package = MAX_PACKAGE_BYTES;
};

// Object `id` text (absent for an object without one) to its `object` element.
using ObjectIndex = std::map<std::optional<std::string>, XmlElement>;

// One entry of the archive's central directory, as the writer carries it over.
struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;
  bool directory = false;
  std::int32_t compression = 0;  // ZIP_CM_* of the source entry
  std::int64_t mtime = 0;        // time_t
  std::uint8_t opsys = 0;
  std::uint32_t external_attributes = 0;
};

class Package {
 public:
  // Reads the whole file into memory and opens the archive over that copy. MissingPathError or
  // FileError when the file cannot be read; UserError when it is not a zip archive, or when its
  // relationships name a 3D model without a Target.
  explicit Package(const std::filesystem::path& path, ZipLimits limits = {});
  // The same over bytes already in memory; `path` is only kept.
  static Package from_bytes(std::string bytes, std::string path = {}, ZipLimits limits = {});

  Package(Package&&) noexcept;
  Package& operator=(Package&&) noexcept;
  ~Package();

  const std::string& path() const;
  // The root model member, "3D/3dmodel.model" unless "_rels/.rels" names another.
  const std::string& root() const;

  // The parsed root element of a member (a leading "/" removed), parsed on first use and cached.
  // UserError when the archive has no such member, or it is damaged or not well-formed XML.
  XmlElement tree(std::string_view name);
  // The object index of a model member's first `resources` (a leading "/" removed), cached;
  // a later object with a repeated id replaces the earlier. UserError without `resources`.
  const ObjectIndex& objects(std::string_view name);
  // The bytes of the member named exactly so (no "/" removed), or none when there is none.
  std::optional<std::string> read(std::string_view name);

  // Whether `tree` has parsed the member (a leading "/" removed).
  bool parsed(std::string_view name) const;
  // The archive's entries in central-directory order, and the content of one of them.
  std::vector<ZipEntry> entries() const;
  std::string read_entry(const ZipEntry& entry);

 private:
  struct Impl;
  Package(std::string bytes, std::string path, ZipLimits limits);
  std::unique_ptr<Impl> impl_;
};

// A member name without its leading "/" characters.
std::string_view strip_slashes(std::string_view name);

}  // namespace wexbay::model_files
