#pragma once
// Dividing a converted object among the parts it was joined from.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh.hpp"
#include "work/model_files/gaps.hpp"
#include "work/model_files/join.hpp"

namespace wexbay::model_files {

// A division that cannot be made; the text is one of split's fixed sentences.
class SplitError : public Error {
public:
  using Error::Error;
};

// How a division went. For an object of one part only `method` ("single_part") is reported.
struct SplitReport {
  std::string method = "single_part";
  std::int64_t snapped_vertices = 0;
  double removed_volume = 0.0;
  double added_volume = 0.0;
  std::int64_t added_pieces = 0;
  double reassembly_mismatch_volume = 0.0;
  std::vector<std::int64_t> changed_parts;

  // The report's keys in their fixed order.
  nlohmann::ordered_json to_json() const;
};

// One entry per member, in member order: the part's new mesh, or none when the conversion left
// the part as it was.
using ShareMap = std::vector<std::pair<std::int64_t, std::optional<Mesh>>>;

// Divides `converted` (the conversion of `joined`) among the members: removed material comes
// off the parts it lay in, added pieces go to `base` when it is a member, else to the nearest
// part on average. SplitError when the solids are not closed, a member is not a closed solid,
// the parts do not reassemble into the converted solid, or a part would vanish.
std::pair<ShareMap, SplitReport> split(const MemberMap& members, const Mesh& joined, const Mesh& converted,
                                       std::optional<std::int64_t> base = std::nullopt);

// Moves vertices of `mesh` exactly onto their nearest vertex of `reference` closer than
// `tolerance`, a reference vertex taken by at most one vertex; vertices that then coincide are
// merged. With no vertex moved, `mesh` itself comes back with the count 0.
std::pair<MeshResult, std::int64_t> snap(const Mesh& mesh, const std::vector<Vec3>& reference, double tolerance);

// The faces of `part_mesh` outside `members_faces`, in order, followed by `new_mesh`, without
// merging; `new_mesh` itself when no face stays. IndexError for a face index out of range.
MeshResult replace_shells(const Mesh& part_mesh, const std::vector<std::int64_t>& members_faces, const Mesh& new_mesh);

}  // namespace wexbay::model_files
