/*
 * Mends one object by working on copies of its parts' meshes and keeping the result as a new
 * version. repair_model undoes folds, presses touching parts together, joins the pieces and has
 * model_faults judge them. Only when no fault is left does it take a serial number, write the
 * changed parts and append the version. The server lock is held from the busy check to the append,
 * so the snapshot and the new version belong together.
 */
#include "work/sessions/repair.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#include "engine/base/errors.hpp"
#include "engine/conformity/folds.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/model_files/gaps.hpp"
#include "work/model_files/join.hpp"
#include "work/model_files/pressing.hpp"
#include "work/model_files/triangle_attributes.hpp"
#include "work/sessions/faults.hpp"
#include "work/sessions/files.hpp"
#include "work/sessions/gaps.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {

using nlohmann::ordered_json;

namespace {

using model_files::PartMeshes;

// The pattern must take exactly one long long: "v%03lld" with 7 gives "v007", and with 1234
// "v1234", as the width is only a minimum.
std::string numbered(const char* pattern, std::int64_t n) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, static_cast<long long>(n));
  return name;
}

model_files::MemberMap member_map(const PartMeshes& meshes) {
  model_files::MemberMap out;
  for (const auto& [i, mesh] : meshes) out.emplace_back(i, std::make_shared<const Mesh>(mesh));
  return out;
}

}  // namespace

ModelAnswer repair_model(std::string_view sid, std::int64_t g) {
  const SessionPtr s = sessions.at(sid);
  {
    std::lock_guard guard(lock);
    if (s->busy) throw UserError("server", WAIT_FOR_CONVERSION);
    const StatePtr state = s->state();
    const CurrentVersion& cur = state->current;
    Members members = members_of(*state, g);
    const auto paths = cur.version->paths;
    const Vec3 normal{0.0, 0.0, 1.0};

    // Entry n of members, meshes and attrs is the same part throughout, so the three must keep the
    // same order. The meshes are copies; the snapshot's own stay untouched for the comparison
    // further down.
    PartMeshes meshes;
    std::vector<std::shared_ptr<const AttributeList>> attrs;
    for (const auto& [i, faces] : members) {
      meshes.emplace_back(i, *cur.meshes.at(static_cast<std::size_t>(i)));
      attrs.push_back(attrs_at(*s, paths.at(static_cast<std::size_t>(i))));
    }

    for (std::size_t n = 0; n < members.size(); ++n) {
      auto& faces = members[n].second;
      Mesh& mesh = meshes[n].second;
      // Only the object's faces decide whether a part needs work, but the folds are undone on the
      // whole mesh, because the whole part is written out.
      if (conformity::fold_count(submesh(mesh, faces)) == 0) continue;
      conformity::FoldsUndone undone = conformity::folds_undone(mesh);
      const std::set<std::int64_t> old(faces.begin(), faces.end());
      // origin[k] is the old number of new face k. With old faces {2, 3} and origin {0, 2, 3}, the
      // object now owns faces 1 and 2.
      std::vector<std::int64_t> renumbered;
      for (std::size_t k = 0; k < undone.origin.size(); ++k)
        if (old.count(undone.origin[k])) renumbered.push_back(static_cast<std::int64_t>(k));
      faces = std::move(renumbered);
      // The attributes follow the same map as the faces; otherwise paint would move to other
      // triangles.
      if (attrs[n] && !attrs[n]->empty()) {
        AttributeList remapped;
        remapped.reserve(undone.origin.size());
        for (const std::int64_t k : undone.origin) remapped.push_back(attrs[n]->at(static_cast<std::size_t>(k)));
        attrs[n] = std::make_shared<const AttributeList>(std::move(remapped));
      }
      mesh = std::move(undone.out);
    }

    // Cuts each part down to the object's faces. It reads members by reference, so it must run
    // after the faces have been renumbered.
    auto pieces_of = [&](const PartMeshes& whole_meshes) {
      PartMeshes out;
      for (std::size_t n = 0; n < members.size(); ++n)
        out.emplace_back(members[n].first, submesh(whole_meshes[n].second, members[n].second));
      return out;
    };
    const std::int64_t base = model_files::floor_part(member_map(pieces_of(meshes)), normal);
    const auto gaps = closing(*state, g);
    auto joined_of = [&](const PartMeshes& ms) {
      const auto closed = model_files::close_gaps(member_map(ms), gaps, base).first;
      std::vector<Mesh> list;
      for (const auto& [i, mesh] : closed) list.push_back(*mesh);
      return model_files::join(list).take();
    };
    // An empty answer leaves the meshes as they are. Results are matched by part index, not by
    // position.
    if (auto pressed = model_files::contacts_pressed(meshes, members, base, joined_of)) {
      for (auto& [i, mesh] : pressed->meshes)
        for (auto& [j, kept] : meshes)
          if (i == j) kept = std::move(mesh);
    }

    // Cut again after pressing, so that the fault check sees the meshes that will be written.
    const PartMeshes whole = pieces_of(meshes);
    std::vector<std::string> left;
    // A join that fails with a UserError counts as one more fault, so the user gets the same
    // refusal with the reason in it.
    try {
      left = model_faults(*s, *state, g, joined_of(PartMeshes(whole)), MemberMeshes(whole));
    } catch (const UserError& e) {
      left = {e.what()};
    }
    if (!left.empty()) {
      std::string message = "Repair model couldn't fix this model: ";
      for (std::size_t n = 0; n < left.size(); ++n) message += (n ? "; " : "") + left[n];
      throw UserError("server", message + ". " + FIX_ELSEWHERE);
    }

    // The comparison is exact, so a part that came through unaltered keeps its present file and
    // gets no copy.
    std::vector<std::size_t> changed;
    for (std::size_t n = 0; n < members.size(); ++n) {
      const Mesh& before = *cur.meshes.at(static_cast<std::size_t>(members[n].first));
      if (meshes[n].second.faces != before.faces || meshes[n].second.vertices != before.vertices) changed.push_back(n);
    }

    // The number is used up even if a write below fails, so a later attempt gets a folder of its
    // own.
    const std::int64_t serial = ++s->serial;
    const std::filesystem::path folder = s->dir / "versions" / numbered("v%03lld", serial);
    std::filesystem::create_directories(folder);
    auto version = std::make_shared<VersionRecord>();
    version->paths = paths;
    std::vector<std::string> written;
    for (const std::size_t n : changed) {
      const std::int64_t i = members[n].first;
      const std::filesystem::path file = folder / numbered("repaired_%03lld.stl", i);
      save_stl(file.string(), meshes[n].second);
      // Written before the version is appended: attrs_at reads a path once per session, so the
      // sidecar must be there before anyone asks for it.
      if (attrs[n] && !attrs[n]->empty()) write_file_replacing(sidecar_path(file), model_files::attrs_json(*attrs[n]));
      version->paths.at(static_cast<std::size_t>(i)) = file;
      version->changed.push_back(i);
      version->inputs[i] = paths.at(static_cast<std::size_t>(i));
      version->outputs[i] = file;
      written.push_back(file.string());
    }
    std::vector<std::int64_t> ascending;
    for (const auto& [i, faces] : members) ascending.push_back(i);
    std::sort(ascending.begin(), ascending.end());
    const std::string name = object_name(*s, ascending);
    version->dir = folder;
    version->label = "Repaired \u00b7 " + name;
    version->kind = "repair";
    version->params = ordered_json::object();
    version->params["object"] = name;
    append_version(*s, version, std::nullopt, written);
  }
  return model_answer(*s);
}

}  // namespace wexbay::server
