/*
 * Carries out flat runs for a curved face, gathers their results, and turns a finished mesh into
 * file bytes that read back closed. Include points are first assigned to rings by their nearest
 * face, and each run then receives just the points of its own number. Runs add their roofs,
 * reports, corrections and swap solids to one shared state, so their order shows in the lists. For
 * saving, candidate meshes are produced one at a time, from the unchanged mesh to more altered
 * ones, and the first that passes the closed check is kept.
 */
#include "work/curved/face_runs.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_query.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/geometry/vertex_tree.hpp"
#include "work/orientation/formats.hpp"

namespace wexbay::curved {

using nlohmann::ordered_json;

FaceRuns::FaceRuns(std::optional<Points> chosen, std::vector<long> owner, std::optional<Vec3> floor_point,
                   std::optional<Points> inner_walls, BoundRun flat)
    : chosen_(std::move(chosen)),
      owner_(std::move(owner)),
      floor_point_(floor_point),
      inner_walls_(std::move(inner_walls)),
      flat_(std::move(flat)) {
  // The checks read the members because the parameters have already been moved from. Owners are
  // matched to points by index, so the two lists need equal lengths.
  if (chosen_ && owner_.size() != chosen_->size()) throw IndexError("curved", "One owner per include point is needed");
  if (inner_walls_ && inner_walls_->empty()) inner_walls_.reset();
}

// With owners 0, 1, 0, run 0 gets the first and third points. A point owned by -1 goes to no run
// numbered from 0.
PointRecord FaceRuns::points_for(long k) const {
  PointRecord p;
  if (chosen_) {
    // An empty list differs from no list: it says points were chosen but none belong here, and run
    // then skips the work. Without a list, run goes ahead.
    p.include_points = Points{};
    for (std::size_t i = 0; i < chosen_->size(); ++i)
      if (owner_[i] == k) p.include_points->push_back((*chosen_)[i]);
  }
  p.inner_walls = inner_walls_;
  p.floor_point = floor_point_;
  return p;
}

void FaceRuns::run(const FlatMap& surface, const Polygon& face, const std::vector<Solid>& raised,
                   const PointRecord& points, bool correct, double run_step,
                   std::optional<std::vector<std::optional<Polygon>>> ends) {
  if (raised.empty() || (points.include_points && points.include_points->empty())) return;
  FlatRun r = flat_(surface, face, raised, points, correct, run_step, std::move(ends));
  for (RoofEntry& e : r.roofs)
    if (!e.roof.is_empty()) state.cad.push_back(std::move(e));
  // The first mode that isn't empty stays; later runs can't replace it.
  if (!state.replace || state.replace->empty()) state.replace = r.mode;
  state.reports.push_back(std::move(r.report));
  state.corrections.push_back(r.corrected);
  // Moves the solids list by list into the matching shared list, leaving out empty ones.
  for (auto [from, to] : {std::pair{&r.swaps.add, &state.swaps.add}, {&r.swaps.cut, &state.swaps.cut},
                          {&r.swaps.off, &state.swaps.off}})
    for (Solid& m : *from)
      if (!m.is_empty()) to->push_back(std::move(m));
}

// Each point takes the number of the ring holding its nearest mesh face, or -1 if none does. If
// two rings share that face, the later ring wins.
std::vector<long> include_owners(const Mesh& mesh, const Points& chosen,
                                 const std::vector<std::vector<std::int64_t>>& rings) {
  std::vector<long> owner(chosen.size(), -1);
  if (rings.empty() || chosen.empty()) return owner;
  const MeshQuery query(mesh);
  const auto nearest = query.closest_points(chosen);
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const std::set<std::int64_t> ring(rings[k].begin(), rings[k].end());
    for (std::size_t i = 0; i < nearest.size(); ++i)
      if (ring.count(nearest[i].face)) owner[i] = static_cast<long>(k);
  }
  return owner;
}

RunTotals run_totals(const std::vector<Correction>& corrections, const std::vector<std::optional<Polygon>>& ends) {
  RunTotals t;
  for (const Correction& c : corrections) {
    t.sag = std::max(t.sag, c.sag);
    t.followed = t.followed || c.followed;
  }
  t.ends = std::count_if(ends.begin(), ends.end(), [](const auto& e) { return e.has_value(); });
  return t;
}

std::optional<RestoreCandidate> RestoreCandidates::next() {
  std::optional<RestoreCandidate> c;
  if (phase_ == 0) {
    phase_ = 1;
    c = RestoreCandidate{"direct", out_, std::nullopt};
  } else if (phase_ == 1) {
    phase_ = 2;
    // The cleanup works on a copy, so the collapse stage still starts from the untouched mesh.
    Mesh copy = out_;
    auto [m, removed] = orientation::float32_cleanup(copy);
    c = RestoreCandidate{"float32_cleanup", std::move(m), orientation::to_json(removed)};
  } else {
    // The collapse source is built once, and only if the first two candidates weren't enough,
    // which puts off the vertex search in pinned.
    if (phase_ == 2) {
      phase_ = 3;
      collapses_.emplace(conformity::float32_collapses(out_, pinned()));
    }
    while (auto item = collapses_->next()) {
      // An item with no collapsed edge is passed over. When the source runs out, the result stays
      // empty and tells the caller to stop.
      if (item->count == 0) continue;
      c = RestoreCandidate{"float32_after_short_edge_collapse_" + std::to_string(item->reach) + "_steps",
                           std::move(item->mesh), ordered_json{{"collapsed_edges", item->count}}};
      break;
    }
  }
  if (c) ++made_;
  return c;
}

// Marks the output vertices that coincide with a source vertex. With no source vertices, none is
// marked and no tree is built.
std::vector<bool> RestoreCandidates::pinned() const {
  std::vector<bool> out(out_.vertices.size(), false);
  if (source_.vertices.empty()) return out;
  std::vector<std::int64_t> ids(source_.vertices.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i);
  // The subset points at both lists, so the ids must outlive the tree's searches.
  const VertexSubset subset{&source_.vertices, &ids};
  VertexTree tree(3, subset);
  tree.buildIndex();
  // Within 1e-12 inclusive: the tree's squared distances, compared one float above 1e-24.
  const double r2 = std::nextafter(1e-24, 1.0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::size_t index = 0;
    double d2 = 0.0;
    tree.knnSearch(out_.vertices[i].data(), 1, &index, &d2);
    out[i] = d2 < r2;
  }
  return out;
}

SavedResult saved_closed(RestoreCandidates& candidates, const std::string& kind, const std::string& unit,
                         const ordered_json& report) {
  SavedResult saved;
  ordered_json trials = ordered_json::array();
  bool accepted = false;
  while (auto c = candidates.next()) {
    saved.bytes = kind == "stl" ? orientation::serialize(c->mesh, "stl") : orientation::serialize(c->mesh, "3mf", unit);
    // The check runs on the mesh read back from the bytes, not on the candidate, so whatever
    // writing changes, such as rounding, is judged too.
    const Mesh back = kind == "stl" ? from_stl_bytes(saved.bytes, true) : orientation::deserialize(saved.bytes, "3mf");
    const orientation::MeshValidation v = orientation::mesh_validation(back);
    saved.validation = orientation::to_json(v);
    saved.validation["restore_candidate"] = c->name;
    if (c->cleanup) saved.validation["cleanup"] = *c->cleanup;
    trials.push_back({{"restore_candidate", c->name},
                      {"watertight", v.watertight},
                      {"winding_consistent", v.winding_consistent},
                      {"body_count", v.body_count},
                      {"faces", v.faces}});
    if (orientation::closed(v, &report)) {
      accepted = true;
      break;
    }
  }
  // Added after the loop because every pass replaces the validation record.
  saved.validation["restore_trials"] = trials;
  if (!accepted) throw GeometryError("curved", NOT_CLOSED_TEXT);
  return saved;
}

}  // namespace wexbay::curved
