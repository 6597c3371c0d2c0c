#pragma once
// What the application holds of an opened model file: the Part record, the module settings of
// the model-file code, and the placement matrices of 3MF transforms.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "work/model_files/triangle_attributes.hpp"

namespace wexbay::model_files {

// ---- module settings ------------------------------------------------------------------------

inline constexpr const char* CORE = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
inline constexpr const char* PROD = "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";
inline constexpr const char* MATERIAL = "http://schemas.microsoft.com/3dmanufacturing/material/2015/02";
inline constexpr const char* BAMBU_SETTINGS = "Metadata/model_settings.config";
inline constexpr const char* BAMBU_PROJECT = "Metadata/project_settings.config";
inline constexpr const char* PRUSA_SETTINGS = "Metadata/Slic3r_PE_model.config";
inline constexpr const char* PRUSA_PROJECT = "Metadata/Slic3r_PE.config";
inline const std::set<std::string, std::less<>> PHYSICAL_BAMBU = {"normal_part"};
inline const std::set<std::string, std::less<>> PHYSICAL_PRUSA = {"ModelPart"};
// Contact kinds between parts.
inline constexpr int TOUCH = 1;
inline constexpr int NEAR = 2;

// The colour pattern "#[0-9a-fA-F]{6}", matched at the start of a text (longer texts that begin
// so are accepted).
bool HEX(std::string_view text);

// "{CORE}tag": the expanded name of an element of the core namespace.
std::string C(std::string_view tag);

// ---- placements -------------------------------------------------------------------------------

// A 3MF placement in row-vector form: the upper-left 3 by 3 block is the linear part and row 3
// (the fourth row) holds the translation, so a point p maps to p * block + row 3. This is the
// transpose of the column-vector form that transform_point of the mesh layer takes.
using Placement = Matrix4;

Placement identity_placement();

// The placement of a `transform` attribute: twelve numbers m00 m01 m02 m10 ... m32, the first
// nine filling the block row by row, the last three the translation. Absent or empty text gives
// the identity. UserError when the text does not hold exactly twelve finite numbers.
Placement matrix(const std::optional<std::string>& text);

// Object coordinates to world coordinates: p * block + translation.
std::vector<Vec3> world(const std::vector<Vec3>& local, const Placement& M);
Vec3 world(const Vec3& local, const Placement& M);

// The inverse of world for the same M. LinearAlgebraError when the block is singular.
std::vector<Vec3> to_local(const std::vector<Vec3>& points, const Placement& M);

// ---- the part record ----------------------------------------------------------------------

using Rgb = std::array<std::uint8_t, 3>;
// Extruder colours, first extruder first; an entry is absent where the slicer's value is not a
// colour.
using Palette = std::vector<std::optional<std::string>>;

// One printable piece of a model: an STL file's mesh, a placed 3MF mesh object or one volume
// of it. Keys repeat when an object is placed more than once; parts are identified by their
// position in the model's list, never by key.
struct Part {
  std::string key;                          // "stl", "3D/3dmodel.model#1", "...#1/v0", "...#1#2"
  std::string name;                         // shown to the user
  Mesh mesh;                                // world coordinates, in the file's own unit
  bool physical = true;                     // printed as solid model material
  std::string kind = "model";               // the object's 3MF type
  std::optional<std::string> file;          // model member of the object, no leading "/"
  std::optional<std::string> object_id;     // the object's id as written
  std::optional<std::int64_t> volume;       // PrusaSlicer volume index, from 0
  std::optional<std::string> root_id;       // objectid of the build item reached through
  Placement transform = identity_placement();  // object to world, row-vector form
  std::int64_t instances = 1;               // build leaves placing the same object
  std::optional<std::string> color;         // "#rrggbb"
  std::optional<std::vector<Rgb>> face_colors;  // one colour per face of mesh
  std::optional<AttributeList> attrs;       // one map per face of mesh
  std::optional<Palette> palette;           // the model's extruder colours
};

}  // namespace wexbay::model_files
