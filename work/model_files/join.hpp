#pragma once
// Joining the parts of one physical object into one closed mesh for conversion.
#include <optional>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::model_files {

// A mesh handed back by an operation that may leave its input as it was: either one of the given
// meshes itself (no copy; valid while the caller keeps that mesh) or a new one.
class MeshResult {
public:
  static MeshResult same(const Mesh& given) { return MeshResult(&given, std::nullopt); }
  static MeshResult made(Mesh mesh) { return MeshResult(nullptr, std::move(mesh)); }
  const Mesh& mesh() const { return given_ ? *given_ : *made_; }
  // True when mesh() is the caller's own mesh, unchanged.
  bool unchanged() const { return given_ != nullptr; }
  // The mesh as a value (a copy when unchanged()).
  Mesh take() && { return given_ ? *given_ : std::move(*made_); }

private:
  MeshResult(const Mesh* given, std::optional<Mesh> made) : given_(given), made_(std::move(made)) {}
  const Mesh* given_;
  std::optional<Mesh> made_;
};

inline constexpr const char* OPEN_PART_MESSAGE =
    "These parts touch, but at least one is not a closed solid, so they cannot be combined for "
    "conversion. Repair the open part, or convert a single closed part";

// The object's parts (each the part's faces of the object, model coordinates) as one mesh of one
// body. A single mesh of one body comes back as itself, open or not. UserError with the open
// part sentence when a part is not a closed solid, or with the body count when the union does
// not form one body once pieces of at most 1e-9 of its volume are dropped.
MeshResult join(const std::vector<Mesh>& meshes);

}  // namespace wexbay::model_files
