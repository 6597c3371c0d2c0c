#pragma once
// Faults that stop an object being converted, found on its joined mesh as a 32-bit file keeps it,
// and the notice the pick answer carries.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

// Part index -> the object's faces of that part as one mesh, in member order.
using MemberMeshes = std::vector<std::pair<std::int64_t, Mesh>>;

// The object's members cut from the snapshot's current meshes.
MemberMeshes member_meshes(const SessionState& state, std::int64_t g);

// The contact tolerance of a mesh: 1e-06 of its box diagonal, at least 1e-08.
double contact_tolerance(const Mesh& mesh);

// The fault sentences of object g: one per member part with folded faces, then one naming the
// parts where the joined mesh's pieces meet along edges with nothing overlapping. Empty when the
// joined mesh has no such edge. `meshes` defaults to the object's members in the snapshot.
std::vector<std::string> model_faults(const Session& s, const SessionState& state, std::int64_t g, const Mesh& joined,
                                      const std::optional<MemberMeshes>& meshes = std::nullopt);

// The notice for object g of the current version, nullptr when it has no faults; kept per object
// and version, so a repeated pick does not check again.
std::shared_ptr<const FaultNotice> fault_of(Session& s, std::int64_t g, const Mesh& joined);
std::shared_ptr<const FaultNotice> fault_of(Session& s, const SessionState& state, std::int64_t g, const Mesh& joined);

}  // namespace wexbay::server
