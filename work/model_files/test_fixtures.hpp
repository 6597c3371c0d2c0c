/*
 * Builds packages from the inside out: cube_mesh yields a mesh text, object wraps it, model sets
 * it in a model member, package adds the relationships and zips the lot, and write_file puts the
 * bytes on disk. unzip and read_bytes go the other way, for checking results. Texts are joined as
 * given, without escaping, so callers pass text that is already XML. Files of one run share a
 * temporary folder.
 */
#pragma once
// For tests only: 3MF packages built in memory from member texts, written to a temporary folder.
#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "work/model_files/part.hpp"

namespace wexbay::model_files::fixtures {

using Members = std::vector<std::pair<std::string, std::string>>;

// A zip archive of the members in order; deflated unless `stored`.
inline std::string make_zip(const Members& members, bool stored = false) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty source with no data of its own, which libzip fills in memory as the archive is
  // written.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close releases the archive's hold on the source. This extra reference keeps the written
  // bytes alive until they are read back below.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const auto& [name, content] : members) {
    // The final 0 leaves ownership with the caller. The content is read only when the archive is
    // closed, so `members` must stay alive until then.
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  // Compression and writing happen here, so the buffer can be read only after this call.
  zip_close(archive);
  std::string bytes;
  zip_source_open(buffer);
  char chunk[65536];
  // Reading stops at 0, the end, or at a negative value, an error.
  for (zip_int64_t n; (n = zip_source_read(buffer, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

// The members of a zip archive, in central-directory order, with their compression methods.
struct Entry {
  std::string name;
  std::string content;
  int method = 0;
  std::int64_t mtime = 0;
};
// Gives an empty list when the bytes cannot be opened as an archive. The source reads straight
// from `bytes`, which stays valid throughout the call.
inline std::vector<Entry> unzip(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  std::vector<Entry> out;
  if (!archive) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    Entry entry{st.name, {}, st.comp_method, static_cast<std::int64_t>(st.mtime)};
    // An entry that cannot be opened is still listed, with empty content.
    if (zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
      char chunk[65536];
      for (zip_int64_t n; (n = zip_fread(file, chunk, sizeof chunk)) > 0;) entry.content.append(chunk, static_cast<std::size_t>(n));
      zip_fclose(file);
    }
    out.push_back(std::move(entry));
  }
  // Closes the archive without writing anything back, and releases its source too.
  zip_discard(archive);
  zip_error_fini(&error);
  return out;
}

// A folder of its own for each test program run, removed at exit.
inline const std::filesystem::path& temp_folder() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      // The process id keeps test programs that run at the same time in separate folders.
      path = std::filesystem::temp_directory_path() /
             ("wexbay_model_files_" + std::to_string(::getpid()) + "_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      // With an error code, a failed removal is ignored. An exception leaving a destructor would
      // end the program.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  // Created on the first call and destroyed at normal exit, which is when the folder is removed.
  static Folder folder;
  return folder.path;
}

// Each call gets a numbered subfolder, so tests can reuse a file name without overwriting an
// earlier file. The counter is atomic, so calls from several threads get different numbers.
inline std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
  static std::atomic<int> counter{0};
  const std::filesystem::path dir = temp_folder() / std::to_string(counter++);
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / name;
  // The temporary stream closes at the end of this statement, so the file is written out before
  // its path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A file that cannot be opened reads as an empty text.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A model member: `resources` and `build` are the inner texts of those elements (no build
// element when `build` is "-").
inline std::string model(const std::string& resources, const std::string& build) {
  // The prefixes p and m are declared on the root element, so the inner texts can use them
  // directly.
  std::string out = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xmlns=\"") + CORE +
                    "\" xmlns:p=\"" + PROD + "\" xmlns:m=\"" + MATERIAL + "\">\n <resources>" + resources + "</resources>\n";
  if (build != "-") out += " <build>" + build + "</build>\n";
  return out + "</model>\n";
}

// The vertices and triangles of an axis-aligned cube [x, x + 1] x [0, 1] x [0, 1], outward.
inline std::string cube_mesh(double x = 0.0, const std::string& triangle_extra = "") {
  std::string out = "<mesh><vertices>";
  // The bits of i pick the corner: bit 0 for x, bit 1 for y, bit 2 for z. Vertex 5 is (x + 1, 0,
  // 1).
  for (int i = 0; i < 8; ++i) {
    out += "<vertex x=\"" + std::to_string(x + (i & 1)) + "\" y=\"" + std::to_string((i >> 1) & 1) + "\" z=\"" +
           std::to_string((i >> 2) & 1) + "\"/>";
  }
  out += "</vertices><triangles>";
  // Counter-clockwise seen from outside: 0, 2, 1 runs (0,0,0), (0,1,0), (1,0,0) for x = 0, and its
  // normal points down, out of the bottom.
  const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (const auto& f : faces) {
    // `triangle_extra` goes into each triangle tag as it is, so it must start with a space.
    out += "<triangle v1=\"" + std::to_string(f[0]) + "\" v2=\"" + std::to_string(f[1]) + "\" v3=\"" +
           std::to_string(f[2]) + "\"" + triangle_extra + "/>";
  }
  return out + "</triangles></mesh>";
}

// `extra` holds further attributes for the opening tag and needs a leading space.
inline std::string object(const std::string& id, const std::string& body, const std::string& extra = "") {
  return "<object id=\"" + id + "\" type=\"model\"" + extra + ">" + body + "</object>";
}

// A package with the relationships file and the given root model member text.
inline std::string package(const std::string& model_text, Members extra = {}) {
  // The relationship's target must match the name of the model member below, or a reader following
  // it would not find the model.
  Members members = {{"_rels/.rels",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/"
                      "package/2006/relationships\"><Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
                      "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>"},
                     {"3D/3dmodel.model", model_text}};
  members.insert(members.end(), extra.begin(), extra.end());
  return make_zip(members);
}

// Three rows of the linear part, then the translation, here zero.
inline const char* const IDENTITY_TEXT = "1 0 0 0 1 0 0 0 1 0 0 0";

}  // namespace wexbay::model_files::fixtures
