/*
 * Turns STL and 3MF files into one joined mesh and turns a mesh back into STL or 3MF bytes. When
 * reading 3MF, both load and deserialize go through joined_build, which flattens the placed leaves
 * into a single vertex and face list. When writing, model_member produces the XML and zip_members
 * packs it in memory beside two constant members. Faults in the caller's file or unit surface as
 * UserError, while libzip failures surface as plain Error. The STL header is blanked and the ZIP
 * times are fixed, so neither varies between runs.
 */
#include "work/orientation/formats.hpp"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/model_files/build.hpp"
#include "work/model_files/package.hpp"
#include "work/model_files/write_3mf.hpp"
#include "work/model_files/xml.hpp"
#include "work/orientation/mesh_facts.hpp"

namespace wexbay::orientation {
namespace {

namespace mf = model_files;
using detail::MODULE;

// Binary STL opens with 80 free-form bytes and then a 4-byte triangle count, so clearing exactly
// this many leaves the count intact.
constexpr std::size_t STL_HEADER = 80;
// 1980-01-01, the earliest ZIP time: written packages do not depend on the clock.
constexpr time_t PACKAGE_TIME = 315532800;
// ZIP member names carry no leading slash, but RELS points at this same member as
// "/3D/3dmodel.model"; change the two together.
constexpr const char* MODEL_MEMBER = "3D/3dmodel.model";

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // non-ASCII bytes become where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The mesh of every placed leaf in world coordinates, joined and processed; the count of leaves
// that hold triangles.
std::pair<Mesh, std::int64_t> joined_build(mf::Package& pkg) {
  std::vector<Vec3> vertices;
  std::vector<Face> faces;
  std::int64_t placed = 0;
  for (const mf::BuildLeaf& leaf : mf::leaves(pkg)) {
    mf::MeshArrays arrays = mf::mesh_arrays(mf::first_child(leaf.element, mf::CORE, "mesh"));
    // Skipping here, before any vertex is appended, keeps a leaf without triangles from adding
    // loose points or raising the count.
    if (arrays.triangles.empty()) continue;
    const auto n = static_cast<std::int64_t>(arrays.vertices.size());
    // Indices are checked against this leaf's own vertices before the offset is added. Later,
    // index 8 of an 8-vertex cube would silently mean the first vertex of the next leaf.
    for (const Face& f : arrays.triangles) {
      for (std::int64_t v : f) {
        if (v < 0 || v >= n) {
          throw UserError(MODULE, "This 3MF has a malformed mesh: a triangle of object " +
                                      leaf.object_id.value_or("None") + " in " + leaf.file + " uses vertex " +
                                      std::to_string(v) + ", which the object does not have; re-export it from your slicer");
        }
      }
    }
    // Must be read before this leaf's vertices are pushed. For two 8-vertex cubes the second gets
    // offset 8, so its face {0, 1, 2} becomes {8, 9, 10}.
    const auto offset = static_cast<std::int64_t>(vertices.size());
    for (const Vec3& p : mf::world(arrays.vertices, leaf.transform)) {
      // Finite coordinates can still overflow to infinity or NaN once multiplied by a finite
      // transform, so the test runs on the world positions.
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
        throw UserError(MODULE, "This 3MF places object " + leaf.object_id.value_or("None") +
                                    " so far away that its coordinates overflow; re-export it from your slicer");
      }
      vertices.push_back(p);
    }
    for (const Face& f : arrays.triangles) faces.push_back({f[0] + offset, f[1] + offset, f[2] + offset});
    ++placed;
  }
  return {make_mesh(std::move(vertices), std::move(faces), true), placed};
}

// Exact, case-sensitive match. serialize has to call this before model_member, which pastes the
// unit into the XML unescaped.
void check_unit(const std::string& unit) {
  if (!THREEMF_UNITS.contains(unit)) throw UserError(MODULE, "Unknown 3MF unit '" + unit + "'");
}

std::string model_member(const Mesh& mesh, const std::string& unit) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model xmlns=\"";
  xml += mf::CORE;
  xml += "\" unit=\"" + unit + "\" xml:lang=\"en-US\"><resources><object id=\"1\" type=\"model\"><mesh><vertices>";
  for (const Vec3& p : mesh.vertices) {
    xml += "<vertex x=\"" + mf::fmt(p[0]) + "\" y=\"" + mf::fmt(p[1]) + "\" z=\"" + mf::fmt(p[2]) + "\"/>";
  }
  xml += "</vertices><triangles>";
  for (const Face& f : mesh.faces) {
    xml += "<triangle v1=\"" + std::to_string(f[0]) + "\" v2=\"" + std::to_string(f[1]) + "\" v3=\"" +
           std::to_string(f[2]) + "\"/>";
  }
  xml += "</triangles></mesh></object></resources><build><item objectid=\"1\"/></build></model>\n";
  return xml;
}

const char* const RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
    "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>\n";
// Types are assigned by extension, one entry for each of the other two members; a member with a
// new extension would need its own entry.
const char* const CONTENT_TYPES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>"
    "</Types>\n";

[[noreturn]] void zip_failure(const std::string& what) {
  throw Error(MODULE, "The 3MF package could not be built in memory: " + what);
}

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// A deflated ZIP archive of the members, in their order.
std::string zip_members(const std::vector<std::pair<std::string, std::string>>& members) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    zip_error_fini(&error);
    zip_failure("no memory");
  }
  // Two references are needed: the opened archive takes one and zip_close drops it, and the other
  // keeps the buffer alive for reading the bytes back.
  zip_source_keep(buffer.get());
  std::unique_ptr<zip_t, ZipDiscard> out(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  zip_error_fini(&error);
  if (!out) {
    zip_source_free(buffer.get());  // the reference the failed open did not take
    zip_failure("libzip refused an archive in memory");
  }
  for (const auto& [name, content] : members) {
    // The final 0 leaves ownership with the caller and libzip does not copy the data, so `members`
    // must stay alive until zip_close has compressed it.
    zip_source_t* data = zip_source_buffer(out.get(), content.data(), content.size(), 0);
    if (!data) zip_failure("no memory for member " + name);
    const zip_int64_t index = zip_file_add(out.get(), name.c_str(), data, ZIP_FL_ENC_UTF_8);
    // A successful add hands `data` to the archive; after a refusal it is still ours to free.
    if (index < 0) {
      zip_source_free(data);
      zip_failure("member " + name + " was refused");
    }
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(out.get(), at, ZIP_CM_DEFLATE, 6);
    zip_file_set_mtime(out.get(), at, PACKAGE_TIME, 0);
  }
  // The compression and writing happen here. On failure the archive stays open, so its message can
  // be read and `out` discards it during unwinding; on success libzip has freed it, hence the
  // release that follows.
  if (zip_close(out.get()) != 0) zip_failure(zip_strerror(out.get()));
  out.release();
  if (zip_source_open(buffer.get()) != 0) zip_failure("the archive in memory cannot be read");
  std::string bytes;
  char chunk[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_source_read(buffer.get(), chunk, sizeof chunk);
    if (n < 0) {
      zip_source_close(buffer.get());
      zip_failure("the archive in memory cannot be read");
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(buffer.get());
  return bytes;
}

}  // namespace

std::string file_format(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  std::string extension;
  // The dot must not belong to the leading run of dots. In ".stl" the last dot is at 0 and the
  // first other character at 1, so there is no extension; in "model.tar.3mf" they are at 9 and 0,
  // giving ".3mf".
  if (dot != std::string::npos && name.find_first_not_of('.') != std::string::npos &&
      dot >= name.find_first_not_of('.')) {
    extension = name.substr(dot);
  }
  if (const auto found = FORMATS.find(lower(extension)); found != FORMATS.end()) return found->second;
  throw UserError(MODULE, "Unsupported file type '" + extension + "'; use .stl or .3mf");
}

std::string threemf_unit(const std::filesystem::path& path) {
  mf::Package pkg(path);
  const std::string unit = mf::attribute(pkg.tree(pkg.root()), "unit").value_or("millimeter");
  check_unit(unit);
  return unit;
}

LoadedMesh load(const std::filesystem::path& path) {
  // The name is judged before the file is opened, so an unsupported extension is refused even when
  // no such file exists.
  if (file_format(path) == "stl") return {load_stl(path.string(), true), std::nullopt};
  mf::Package pkg(path);
  auto [mesh, placed] = joined_build(pkg);
  if (mesh.faces.empty()) {
    throw UserError(MODULE, "The 3MF has no mesh objects that can be read; slicer projects that keep objects in "
                            "separate model parts may need exporting as a plain 3MF or STL");
  }
  return {std::move(mesh), placed};
}

std::string serialize(const Mesh& mesh, std::string_view kind, const std::string& unit) {
  detail::check_mesh(mesh);
  if (kind == "stl") {
    std::string bytes = to_stl_bytes(mesh);
    std::fill_n(bytes.begin(), STL_HEADER, '\0');
    return bytes;
  }
  check_unit(unit);
  return zip_members({{MODEL_MEMBER, model_member(mesh, unit)}, {"_rels/.rels", RELS},
                      {"[Content_Types].xml", CONTENT_TYPES}});
}

Mesh deserialize(std::string_view blob, std::string_view kind) {
  if (kind == "stl") return from_stl_bytes(blob, true);
  mf::Package pkg = mf::Package::from_bytes(std::string(blob));
  // Unlike load, this drops the leaf count and returns an empty mesh without complaint.
  return joined_build(pkg).first;
}

}  // namespace wexbay::orientation
