#include "engine/continuity/skeleton_events.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "engine/base/errors.hpp"

namespace wexbay {

namespace {

const char* const MODULE = "continuity.skeleton_events";

bool is_event(const Vec3& v) { return v[2] > EVENT_HEIGHT; }

double plane_distance(const Vec3& a, const Vec3& b) {
  const double dx = a[0] - b[0];
  const double dy = a[1] - b[1];
  return std::sqrt(dx * dx + dy * dy);
}

void check_graph(const std::vector<Vec3>& vertices, const std::vector<RidgeFace>& faces) {
  for (const Vec3& v : vertices)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
      throw GeometryError(MODULE, "A ridge graph vertex has a coordinate that is not finite.");
  const auto n = static_cast<std::int64_t>(vertices.size());
  for (const RidgeFace& face : faces)
    for (std::int64_t i : face)
      if (i < 0 || i >= n)
        throw IndexError(MODULE, "A ridge graph face names vertex " + std::to_string(i) + " of " +
                                     std::to_string(n) + ".");
}

// Maps every face index through `parent` (already pointing at representatives), drops
// consecutive repeats, a closing repeat and faces left under 3 indices, and keeps the used rows
// of `rows`, renumbered in ascending old order.
RidgeGraph rewrite_faces(const std::vector<Vec3>& rows, const std::vector<RidgeFace>& faces,
                         const std::vector<std::int64_t>& parent) {
  std::vector<RidgeFace> kept;
  kept.reserve(faces.size());
  for (const RidgeFace& face : faces) {
    RidgeFace out;
    out.reserve(face.size());
    for (std::int64_t i : face) {
      const std::int64_t r = parent[static_cast<std::size_t>(i)];
      if (out.empty() || out.back() != r) out.push_back(r);
    }
    if (out.size() > 1 && out.front() == out.back()) out.pop_back();
    if (out.size() >= 3) kept.push_back(std::move(out));
  }
  std::vector<std::int64_t> index(rows.size(), -1);
  for (const RidgeFace& face : kept)
    for (std::int64_t i : face) index[static_cast<std::size_t>(i)] = 0;
  RidgeGraph g;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (index[i] < 0) continue;
    index[i] = static_cast<std::int64_t>(g.vertices.size());
    g.vertices.push_back(rows[i]);
  }
  for (RidgeFace& face : kept)
    for (std::int64_t& i : face) i = index[static_cast<std::size_t>(i)];
  g.faces = std::move(kept);
  return g;
}

}  // namespace

RidgeGraph collapse_short_events(const std::vector<Vec3>& vertices, const std::vector<RidgeFace>& faces,
                                 double tolerance) {
  check_graph(vertices, faces);
  if (!std::isfinite(tolerance)) throw GeometryError(MODULE, "The event collapse tolerance is not finite.");
  const std::size_t n = vertices.size();
  std::vector<std::int64_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::int64_t>(i);
  // Path halving: each step makes the walked vertex point at its grandparent.
  const auto root = [&parent](std::int64_t i) {
    while (parent[static_cast<std::size_t>(i)] != i) {
      const std::int64_t grand = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
      parent[static_cast<std::size_t>(i)] = grand;
      i = grand;
    }
    return i;
  };
  for (const RidgeFace& face : faces) {
    for (std::size_t k = 0; k < face.size(); ++k) {
      const std::int64_t a = face[k];
      const std::int64_t b = face[(k + 1) % face.size()];
      const Vec3& va = vertices[static_cast<std::size_t>(a)];
      const Vec3& vb = vertices[static_cast<std::size_t>(b)];
      if (!is_event(va) || !is_event(vb)) continue;
      if (plane_distance(va, vb) <= tolerance) {
        const std::int64_t ra = root(a);
        parent[static_cast<std::size_t>(root(b))] = ra;
      }
    }
  }
  // Group members in ascending order, summed row by row as a mean over axis 0 adds them.
  std::vector<std::int64_t> rep(n);
  std::vector<Vec3> sum(n, Vec3{0.0, 0.0, 0.0});
  std::vector<std::int64_t> count(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t r = root(static_cast<std::int64_t>(i));
    rep[i] = r;
    Vec3& s = sum[static_cast<std::size_t>(r)];
    for (int d = 0; d < 3; ++d) s[static_cast<std::size_t>(d)] += vertices[i][static_cast<std::size_t>(d)];
    ++count[static_cast<std::size_t>(r)];
  }
  std::vector<Vec3> rows = vertices;
  for (std::size_t i = 0; i < n; ++i) {
    if (count[i] < 2) continue;
    for (int d = 0; d < 3; ++d)
      rows[i][static_cast<std::size_t>(d)] = sum[i][static_cast<std::size_t>(d)] / static_cast<double>(count[i]);
  }
  return rewrite_faces(rows, faces, rep);
}

nlohmann::ordered_json JunctionSite::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["model"] = model;
  j["point"] = nlohmann::ordered_json::array({point[0], point[1]});
  j["parameter"] = parameter;
  j["span"] = span;
  j["reference_tolerance"] = reference_tolerance;
  if (kind) j["kind"] = *kind;
  return j;
}

nlohmann::ordered_json EventReport::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["moved_events"] = moved_events;
  j["proximity_or_unclassified_events"] = proximity_or_unclassified_events;
  return j;
}

}  // namespace wexbay
