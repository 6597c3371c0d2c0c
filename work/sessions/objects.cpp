/*
 * Resolves an object number to the parts and faces behind it and produces one mesh and file for
 * it. In joined_for, members_of collects the faces, submesh cuts them out, the base part is
 * picked, chosen gaps are closed, the pieces are joined, and the result goes into the version's
 * cache. The session overloads take the current snapshot and pass it on; the snapshot overloads
 * let a caller stay on one state while others publish new ones.
 */
#include "work/sessions/objects.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/model_files/gaps.hpp"
#include "work/model_files/join.hpp"
#include "work/orientation/formats.hpp"
#include "work/sessions/gaps.hpp"
#include "work/sessions/open.hpp"

namespace wexbay::server {

namespace {

const ObjectGrouping& grouping_of(const SessionState& state) {
  if (!state.current.grouping) throw IndexError("server", "The session has no current version");
  return *state.current.grouping;
}

std::string object_file_name(std::int64_t g, std::size_t sequence) {
  char name[64];
  std::snprintf(name, sizeof name, "object_%03lld_%02zu.stl", static_cast<long long>(g), sequence);
  return name;
}

}  // namespace

Members members_of(const SessionState& state, std::int64_t g) {
  const auto& groups = grouping_of(state).groups;
  if (g < 0 || g >= static_cast<std::int64_t>(groups.size()))
    throw IndexError("server", "No object " + std::to_string(g));
  Members out;
  for (const auto& member : groups[static_cast<std::size_t>(g)]) {
    // A part that occurs again in the group has its faces added to its existing entry, so each
    // part appears once, at its first position.
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == member.part; });
    if (it == out.end()) {
      out.emplace_back(member.part, member.faces);
    } else {
      it->second.insert(it->second.end(), member.faces.begin(), member.faces.end());
    }
  }
  for (auto& [part, faces] : out) std::sort(faces.begin(), faces.end());
  return out;
}

Members members_of(const Session& s, std::int64_t g) { return members_of(*s.state(), g); }

std::string object_name(const Session& s, const std::vector<std::int64_t>& parts) {
  if (parts.empty()) throw IndexError("server", "An object needs at least one part");
  for (const std::int64_t i : parts)
    if (i < 0 || i >= static_cast<std::int64_t>(s.parts.size())) throw IndexError("server", "No part " + std::to_string(i));
  const std::string& first = s.parts[static_cast<std::size_t>(parts.front())].name;
  if (parts.size() == 1) return first;
  return first + " +" + std::to_string(parts.size() - 1);
}

std::array<double, 3> rounded_normal(const Vec3& normal) {
  std::array<double, 3> out{};
  for (int k = 0; k < 3; ++k) {
    const double r = std::nearbyint(normal[k] * 1e6) / 1e6;
    // Rounding -0.0000002 gives -0.0, which compares equal to 0.0 and is stored as the positive
    // zero. 0.70710678 becomes 0.707107.
    out[k] = r == 0.0 ? 0.0 : r;
  }
  return out;
}

JoinedObject joined_for(Session& s, std::int64_t g, const Vec3& normal) {
  // The snapshot is taken under the mutex, so the cache of the version current then is used.
  std::unique_lock guard(s.joined_mutex);
  const StatePtr state = s.state();
  // The overload below locks the same mutex, so it is released before the call.
  guard.unlock();
  return joined_for(s, *state, g, normal);
}

JoinedObject joined_for(Session& s, const SessionState& snapshot, std::int64_t g, const Vec3& normal) {
  // Tested before the key is made: a not-a-number component never equals itself, so such a key
  // could not be found again.
  for (const double x : normal)
    if (!std::isfinite(x)) throw UserError("server", "The picked normal must be three finite numbers");
  const JoinedKey key{g, rounded_normal(normal)};
  // Held through the joining and saving, so a second call for the same key waits and then finds
  // the stored result. It also keeps the entry count, which numbers the output file, from changing
  // in between.
  std::lock_guard guard(s.joined_mutex);
  const SessionState* state = &snapshot;
  const CurrentVersion& cur = state->current;
  JoinedCache& cache = *cur.joined;
  for (const auto& [stored, joined] : cache.entries)
    if (stored == key) return joined;

  const Members members = members_of(*state, g);
  model_files::MemberMap pieces;
  for (const auto& [part, faces] : members) {
    const Mesh& whole = *cur.meshes.at(static_cast<std::size_t>(part));
    pieces.emplace_back(part, std::make_shared<const Mesh>(submesh(whole, faces)));
  }
  const std::int64_t base = model_files::floor_part(pieces, normal);
  const auto pairs = closing(*state, g);

  JoinedObject result;
  const auto& [first_part, first_faces] = members.front();
  const auto& first_mesh = cur.meshes.at(static_cast<std::size_t>(first_part));
  // With one part, all its faces and a single body there is nothing to close or join, so the
  // part's existing file and mesh are reused and no file is written.
  if (members.size() == 1 && first_faces.size() == first_mesh->faces.size() && body_count(*first_mesh) == 1) {
    result = JoinedObject{cur.version->paths.at(static_cast<std::size_t>(first_part)), first_mesh, first_part};
  } else {
    const auto closed = model_files::close_gaps(pieces, pairs, base).first;
    std::vector<Mesh> meshes;
    meshes.reserve(closed.size());
    for (const auto& [part, mesh] : closed) meshes.push_back(*mesh);
    const Mesh joined = model_files::join(meshes).take();
    const std::filesystem::path path = cur.version->dir / object_file_name(g, cache.entries.size());
    save_stl(path.string(), joined);
    // Loading the saved file makes the returned mesh the one a reader of that file gets, including
    // the effects of saving.
    result = JoinedObject{path, std::make_shared<const Mesh>(orientation::load(path).mesh), base};
  }
  // Reached only when the steps above succeed, so a failed join is tried afresh on the next call.
  cache.entries.emplace_back(key, result);
  return result;
}

bool edited(const Session& s, const std::vector<std::int64_t>& parts) { return edited(*s.state(), parts); }

bool edited(const SessionState& snapshot, const std::vector<std::int64_t>& parts) {
  const SessionState* state = &snapshot;
  const auto& now = state->current.version->paths;
  const auto& first = state->versions.at(0)->paths;
  for (const std::int64_t i : parts) {
    const auto& current = now.at(static_cast<std::size_t>(i));
    // Compares file paths, not geometry, against version 0, which open_session fills. A part back
    // at its opening path counts as unedited.
    if (current.string() != first.at(static_cast<std::size_t>(i)).string() && !state->rebuilt.count(current.string()))
      return true;
  }
  return false;
}

}  // namespace wexbay::server
