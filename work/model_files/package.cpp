/*
 * Opens a zip archive over bytes kept in memory and hands out its members as text, as parsed XML
 * or as an index of objects. One private constructor does the opening and also reads the
 * relationships, which settle the name of the root model. Content then takes one path: an entry,
 * found by name or given by index, is inflated under both size limits, and tree and objects parse
 * and cache on top of that. The object indexes point into the cached trees, so the two live
 * together in Impl.
 */
#include "work/model_files/package.hpp"

#include <zip.h>

#include <new>

#include "engine/base/errors.hpp"
#include "engine/base/file_read.hpp"
#include "work/model_files/part.hpp"

namespace wexbay::model_files {
namespace {

const char* const MODULE = "model_files";

struct ZipClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Only a regular file is read, and no more than its size: a pipe or a device named like a 3MF
// neither blocks nor fills the memory.
std::string read_file(const std::filesystem::path& path) { return read_regular_file(path.string(), MODULE, "a model file"); }

}  // namespace

std::string_view strip_slashes(std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return name;
}

// Lives on the heap behind a unique_ptr, so moving a Package keeps the address of bytes, on which
// the open archive depends. Members are destroyed in reverse order: zip must stay declared after
// bytes, so that the archive closes before its buffer goes.
struct Package::Impl {
  std::string path;
  std::string bytes;  // the archive; libzip reads it in place
  ZipLimits limits;
  std::unique_ptr<zip_t, ZipClose> zip;
  std::string root = "3D/3dmodel.model";
  std::map<std::string, XmlDocument, std::less<>> trees;
  // Points at elements owned by trees and is filled once per member; an object added to or removed
  // from a tree later does not update it.
  std::map<std::string, ObjectIndex, std::less<>> index;
  // Grows with each inflation, so reading one member twice through read counts it twice, while
  // repeated tree calls count it once.
  std::uint64_t inflated = 0;  // bytes inflated from this package so far

  std::string read_index(zip_uint64_t i, const std::string& name) {
    std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(zip.get(), i, 0));
    if (!file) {
      throw UserError(MODULE, "This 3MF's member " + name +
                                  " cannot be opened (damaged, encrypted or packed in an unknown way); "
                                  "re-export it from your slicer");
    }
    std::string out;
    char buffer[1 << 16];
    // Reads on until zip_fread returns 0, because libzip can compare the checksum only when the
    // whole content has gone by; stopping earlier would leave damage unnoticed.
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0) {
        const int code = zip_error_code_zip(zip_file_get_error(file.get()));
        if (code == ZIP_ER_CRC) {
          throw UserError(MODULE, "This 3MF's member " + name + " is damaged (it fails its checksum); "
                                  "re-export it from your slicer");
        }
        throw UserError(MODULE, "This 3MF's member " + name + " is damaged and cannot be unpacked; "
                                "re-export it from your slicer");
      }
      if (n == 0) break;
      const auto count = static_cast<std::uint64_t>(n);
      inflated += count;
      // Tested before the append, so out never grows past the limit. Exactly the limit passes:
      // with 1 MiB and full 64 KiB buffers, sixteen reads fit and the seventeenth throws.
      if (out.size() + count > limits.member) {
        throw UserError(MODULE, "This 3MF's member " + name + " unpacks to more than " +
                                    std::to_string(limits.member >> 20) + " MiB, too large to open");
      }
      if (inflated > limits.package) {
        throw UserError(MODULE, "This 3MF unpacks to more than " + std::to_string(limits.package >> 20) +
                                    " MiB, too large to open");
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  std::optional<zip_uint64_t> locate(std::string_view name) const {
    // c_str() would end such a name at its NUL, and "a\0b" would find the member "a".
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string key(name);
    const zip_int64_t i = zip_name_locate(zip.get(), key.c_str(), 0);
    if (i < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(i);
  }
};

Package::Package(const std::filesystem::path& path, ZipLimits limits)
    : Package(read_file(path), path.string(), limits) {}

Package Package::from_bytes(std::string bytes, std::string path, ZipLimits limits) {
  return Package(std::move(bytes), std::move(path), limits);
}

Package::Package(std::string bytes, std::string path, ZipLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(path);
  impl_->bytes = std::move(bytes);
  impl_->limits = limits;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which impl_ owns.
  zip_source_t* source = zip_source_buffer_create(impl_->bytes.data(), impl_->bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    throw std::bad_alloc();
  }
  // On success the archive takes over source; on failure it is still ours, hence the
  // zip_source_free below. The code must be taken before zip_error_fini clears the error.
  impl_->zip.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!impl_->zip) {
    const int code = zip_error_code_zip(&error);
    zip_source_free(source);
    zip_error_fini(&error);
    if (code == ZIP_ER_NOZIP) {
      throw UserError(MODULE, "This file is not a 3MF: it is not a zip archive; re-export it from your slicer");
    }
    throw UserError(MODULE, "This 3MF's zip archive is damaged and cannot be opened; re-export it from your slicer");
  }
  zip_error_fini(&error);

  // Without this member the default root stays. Its size counts toward the package limit, and
  // damage in it makes the opening itself fail.
  if (const std::optional<std::string> rels = read("_rels/.rels")) {
    const XmlDocument doc = parse_xml(*rels, "_rels/.rels");
    for (xmlNode* child = xmlDocGetRootElement(doc.get())->children; child; child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      const std::string type = attribute(child, "Type").value_or("");
      // Just the ending is compared; a relationship without a Type is passed over. The first match
      // wins, through the break below.
      if (!type.ends_with("/3dmodel")) continue;
      const std::optional<std::string> target = attribute(child, "Target");
      if (!target) {
        throw UserError(MODULE, "This 3MF's relationships name its 3D model without saying where it is "
                                "(no Target); re-export it from your slicer");
      }
      // Zip names carry no leading slash, so "/3D/other.model" becomes "3D/other.model". Whether
      // such a member exists is not checked here; tree reports it.
      impl_->root = std::string(strip_slashes(*target));
      break;
    }
  }
}

Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

const std::string& Package::path() const { return impl_->path; }
const std::string& Package::root() const { return impl_->root; }

XmlElement Package::tree(std::string_view name) {
  name = strip_slashes(name);
  if (const auto found = impl_->trees.find(name); found != impl_->trees.end()) {
    return xmlDocGetRootElement(found->second.get());
  }
  const std::string key(name);
  // The cache is filled only after reading and parsing have succeeded, so a failed call leaves no
  // tree behind and the next call tries again.
  const std::optional<std::string> bytes = read(key);
  if (!bytes) {
    throw UserError(MODULE, "This 3MF has no member " + key + ", which it refers to; re-export it from your slicer");
  }
  XmlDocument doc = parse_xml(*bytes, key);
  XmlElement root = xmlDocGetRootElement(doc.get());
  impl_->trees.emplace(key, std::move(doc));
  return root;
}

// Goes through tree, so the index and the tree share their elements. The returned reference
// survives later calls, because std::map does not move its entries on insertion.
const ObjectIndex& Package::objects(std::string_view name) {
  name = strip_slashes(name);
  if (const auto found = impl_->index.find(name); found != impl_->index.end()) return found->second;
  const std::string key(name);
  XmlElement resources = first_child(tree(key), CORE, "resources");
  if (!resources) {
    throw UserError(MODULE, "This 3MF's model " + key + " has no resources; re-export it from your slicer");
  }
  ObjectIndex objects;
  for (XmlElement object : child_elements(resources, CORE, "object")) {
    objects.insert_or_assign(attribute(object, "id"), object);
  }
  return impl_->index.emplace(key, std::move(objects)).first->second;
}

std::optional<std::string> Package::read(std::string_view name) {
  const std::optional<zip_uint64_t> i = impl_->locate(name);
  if (!i) return std::nullopt;
  return impl_->read_index(*i, std::string(name));
}

bool Package::parsed(std::string_view name) const { return impl_->trees.count(strip_slashes(name)) > 0; }

std::vector<ZipEntry> Package::entries() const {
  std::vector<ZipEntry> out;
  const zip_int64_t count = zip_get_num_entries(impl_->zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(impl_->zip.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      throw UserError(MODULE, "This 3MF's zip archive is damaged and cannot be copied; re-export it from your slicer");
    }
    ZipEntry entry;
    entry.index = index;
    entry.name = st.name;
    entry.directory = !entry.name.empty() && entry.name.back() == '/';
    // What libzip does not mark as valid gets a default: deflate as the method, 0 as the time.
    // Attributes that cannot be read keep ZipEntry's zeros.
    entry.compression = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_DEFLATE;
    entry.mtime = (st.valid & ZIP_STAT_MTIME) ? static_cast<std::int64_t>(st.mtime) : 0;
    zip_uint8_t opsys = ZIP_OPSYS_DEFAULT;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(impl_->zip.get(), index, 0, &opsys, &attributes) == 0) {
      entry.opsys = opsys;
      entry.external_attributes = attributes;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// Goes by index without a name lookup, so the entry must come from entries() of this same package;
// the name serves only the error sentences.
std::string Package::read_entry(const ZipEntry& entry) { return impl_->read_index(entry.index, entry.name); }

}  // namespace wexbay::model_files
