#pragma once
// Model files in their source format, geometry only: the format of a name, the unit a 3MF
// declares, one joined mesh read from an STL or 3MF, and a mesh written as STL or 3MF bytes and
// read back. Coordinates are never scaled; the unit travels beside the mesh as a name. Nothing is
// kept between calls.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/geometry/mesh.hpp"

namespace wexbay::orientation {

// Lower-case extension to format kind.
inline const std::map<std::string, std::string, std::less<>> FORMATS = {{".stl", "stl"}, {".3mf", "3mf"}};
// The units a 3MF model may declare.
inline const std::set<std::string, std::less<>> THREEMF_UNITS = {"micron", "millimeter", "centimeter",
                                                                 "inch",   "foot",       "meter"};

// A mesh read by load: `objects` is the number of placed mesh instances of a 3MF (an object
// placed twice counts twice), absent for an STL (readers take 1).
struct LoadedMesh {
  Mesh mesh;
  std::optional<std::int64_t> objects;
};

// "stl" or "3mf" by the last extension of the final path component (a leading dot alone is no
// extension). UserError "Unsupported file type '<ext>'; use .stl or .3mf", the extension as written.
std::string file_format(const std::filesystem::path& path);

// The unit declared on the root model member of the 3MF at `path`, "millimeter" when none.
// UserError "Unknown 3MF unit '<unit>'" for a name outside THREEMF_UNITS (case counts).
std::string threemf_unit(const std::filesystem::path& path);

// An STL or 3MF file as one mesh built with processing; every placed leaf of a 3MF build joined in
// world coordinates. UserError for an unsupported name, and for a 3MF without triangles.
LoadedMesh load(const std::filesystem::path& path);

// Binary STL bytes for "stl"; any other kind a minimal 3MF package (one object, one build item)
// whose model member declares `unit`, coordinates in round-trip form, every entry deflated.
std::string serialize(const Mesh& mesh, std::string_view kind, const std::string& unit = "millimeter");

// The inverse of serialize: the mesh those bytes hold ("stl" as STL, anything else as 3MF).
Mesh deserialize(std::string_view blob, std::string_view kind);

}  // namespace wexbay::orientation
