/*
 * Looks for places where an object's surface meets itself along edges, and words them as a notice.
 * model_faults counts how many faces share each edge of the joined mesh; if none has more than
 * two, it stops at once. Otherwise it checks each member part for folds and measures which members
 * lie at the contact edges. fault_of puts a cache in front of this, stored in the session under
 * its own mutex and keyed by object and version.
 */
#include "work/sessions/faults.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "engine/conformity/edge_uses.hpp"
#include "engine/conformity/folds.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_query.hpp"
#include "work/sessions/objects.hpp"

namespace wexbay::server {

namespace {

// Box of the vertices the faces use; none for a mesh without faces.
std::optional<std::array<Vec3, 2>> used_box(const Mesh& m) {
  // Without this the infinite starting corners would be returned as if they were a box.
  if (m.faces.empty()) return std::nullopt;
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::array<Vec3, 2> b{Vec3{inf, inf, inf}, Vec3{-inf, -inf, -inf}};
  for (const Face& f : m.faces)
    for (const std::int64_t v : f) {
      const Vec3& p = m.vertices.at(static_cast<std::size_t>(v));
      for (int k = 0; k < 3; ++k) {
        b[0][k] = std::min(b[0][k], p[k]);
        b[1][k] = std::max(b[1][k], p[k]);
      }
    }
  return b;
}

std::string quoted(const std::string& name) { return "\u201c" + name + "\u201d"; }

}  // namespace

MemberMeshes member_meshes(const SessionState& state, std::int64_t g) {
  MemberMeshes out;
  // Faces are cut per part, so each member can later be tested and named on its own.
  for (const auto& [part, faces] : members_of(state, g))
    out.emplace_back(part, submesh(*state.current.meshes.at(static_cast<std::size_t>(part)), faces));
  return out;
}

double contact_tolerance(const Mesh& mesh) {
  const auto box = used_box(mesh);
  if (!box) return 1e-08;
  const double dx = (*box)[1][0] - (*box)[0][0], dy = (*box)[1][1] - (*box)[0][1], dz = (*box)[1][2] - (*box)[0][2];
  // A diagonal of 100 gives a tolerance of 0.0001. Below a diagonal of 0.01 the floor of 1e-08
  // takes over, so a tiny mesh does not end up with a tolerance near zero.
  return std::max(std::sqrt(dx * dx + dy * dy + dz * dz) * 1e-06, 1e-08);
}

std::vector<std::string> model_faults(const Session& s, const SessionState& state, std::int64_t g, const Mesh& joined,
                                      const std::optional<MemberMeshes>& meshes_in) {
  const Mesh m = as_float32(joined);
  std::vector<Edge> edges = mesh_edges_sorted(m.faces);
  // Equal edges must lie side by side, because the loop below counts runs.
  std::sort(edges.begin(), edges.end());
  std::vector<Edge> contacts;
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    // An edge between two faces appears twice and is ordinary. A run of four, as where two closed
    // pieces meet, is recorded as one contact edge.
    if (j - i > 2) contacts.push_back(edges[i]);
    i = j;
  }
  const std::int64_t touching = static_cast<std::int64_t>(contacts.size());
  // Folds by themselves are not reported: without a contact edge the answer is empty before any
  // member is examined.
  if (touching == 0) return {};

  const MemberMeshes meshes = meshes_in ? *meshes_in : member_meshes(state, g);
  auto name_of = [&](std::int64_t i) -> const std::string& { return s.parts.at(static_cast<std::size_t>(i)).name; };
  std::vector<std::string> out;
  for (const auto& [i, mesh] : meshes) {
    const std::int64_t n = conformity::fold_count(mesh);
    if (n <= 0) continue;
    out.push_back("in " + quoted(name_of(i)) + ", " + std::to_string(n) + " face" + (n > 1 ? "s are" : " is") +
                  " folded back onto " + (n > 1 ? "their neighbours" : "its neighbour"));
  }

  std::vector<Vec3> points;
  for (const Edge& e : contacts)
    for (const std::int64_t v : e) points.push_back(m.vertices.at(static_cast<std::size_t>(v)));
  std::sort(points.begin(), points.end());
  // Neighbouring contact edges share end points, so duplicates are removed to avoid measuring the
  // same point repeatedly. std::unique needs the sort above.
  points.erase(std::unique(points.begin(), points.end()), points.end());
  // Taken from the whole joined mesh, so all members are judged by the same distance.
  const double tol = contact_tolerance(m);

  std::vector<std::string> names;
  for (const auto& [i, mesh] : meshes) {
    const auto box = used_box(mesh);
    if (!box) continue;
    std::vector<Vec3> near;
    for (const Vec3& p : points) {
      bool inside = true;
      // The box is widened by the tolerance on every side, so a point lying just outside it is
      // still measured.
      for (int k = 0; k < 3; ++k) inside = inside && (*box)[0][k] - tol <= p[k] && p[k] <= (*box)[1][k] + tol;
      if (inside) near.push_back(p);
    }
    // Spares members far from the contacts the cost of building a query structure.
    if (near.empty()) continue;
    const MeshQuery query(mesh);
    double best = std::numeric_limits<double>::infinity();
    for (const ClosestPoint& c : query.closest_points(near)) best = std::min(best, c.distance);
    // One contact point within the tolerance is enough to name the member.
    if (best <= tol) names.push_back(quoted(name_of(i)));
  }
  std::string where;
  for (std::size_t n = 0; n < names.size(); ++n) {
    // Three names read as A, B and C: the last is joined with "and", the earlier ones with commas.
    if (n > 0) where += n + 1 == names.size() ? " and " : ", ";
    where += names[n];
  }
  // Contacts were found but no member lay close enough to be named. The list of names is then
  // empty, so the sentence takes the plural "touch".
  if (where.empty()) where = "its pieces";
  out.push_back(where + " " + (names.size() == 1 ? "touches itself" : "touch") + " along " + std::to_string(touching) +
                " edge" + (touching > 1 ? "s" : "") + " with nothing overlapping");
  return out;
}

std::shared_ptr<const FaultNotice> fault_of(Session& s, std::int64_t g, const Mesh& joined) {
  return fault_of(s, *s.state(), g, joined);
}

std::shared_ptr<const FaultNotice> fault_of(Session& s, const SessionState& snapshot, std::int64_t g, const Mesh& joined) {
  const SessionState* state = &snapshot;
  // The version's id is used and not its index, since a new version can take over the index of a
  // dropped one.
  const std::pair<std::int64_t, std::uint64_t> key{g, state->current.version->id};
  {
    // Held just for the lookup. The check itself runs unlocked, so a slow object does not block
    // requests for others.
    std::lock_guard guard(s.faults_mutex);
    const auto it = s.faults.find(key);
    if (it != s.faults.end()) return it->second;
  }
  const auto items = model_faults(s, *state, g, joined);
  // Stays null when there are no faults, and null is cached as well, so an object without faults
  // is not checked again.
  std::shared_ptr<const FaultNotice> notice;
  if (!items.empty()) {
    std::string message = "This model has faults that stop it being chamfered: ";
    for (std::size_t n = 0; n < items.size(); ++n) message += (n ? "; " : "") + items[n];
    message += ". Repair model tries to fix this by moving points less than 0.02 mm. You can undo it.";
    notice = std::make_shared<const FaultNotice>(FaultNotice{g, std::move(message)});
  }
  std::lock_guard guard(s.faults_mutex);
  // Two threads may have checked the same object at once. emplace keeps the entry that came first,
  // and both callers get that same notice.
  return s.faults.emplace(key, notice).first->second;
}

}  // namespace wexbay::server
