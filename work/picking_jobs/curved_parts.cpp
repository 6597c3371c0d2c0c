/*
 * Finds the smoothly curved pieces of a mesh and links a picked face to the piece it stands on.
 * Faces are joined across edges with small angles; components that bend enough are kept, largest
 * first, in an entry cached per part in the session. curved_candidate judges from the mesh alone
 * whether a picked region is a fragment of a larger curved area. curved_anchor uses the cached
 * entry, fits surfaces to its pieces on demand and stores each outcome there. The cache and the
 * fit results are shared between picks and guarded by picks_mutex, while the slow work runs
 * outside it.
 */
#include "work/picking_jobs/curved_parts.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <numeric>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/curved/fitting.hpp"
#include "work/picking_jobs/pick_region.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

namespace {

constexpr const char* MODULE = "server";

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double radians(double degrees) { return degrees * PI / 180.0; }

// Pairs of faces sharing an edge of exactly two faces, with the angle between their normals.
struct Adjacency {
  // The two lists run in parallel: angles[k], in radians, belongs to pairs[k].
  std::vector<std::array<std::int64_t, 2>> pairs;
  std::vector<double> angles;
};

Adjacency adjacency_of(const Mesh& mesh, const std::vector<Vec3>& normals) {
  FaceAdjacency a = face_adjacency(mesh.faces);
  Adjacency out;
  out.angles.reserve(a.pairs.size());
  // Rounding can push the dot product of two equal unit normals just above 1, where acos gives
  // NaN, hence the clamp.
  for (const auto& [i, j] : a.pairs)
    out.angles.push_back(std::acos(std::clamp(dot(normals[static_cast<std::size_t>(i)], normals[static_cast<std::size_t>(j)]), -1.0, 1.0)));
  out.pairs = std::move(a.pairs);
  return out;
}

// Finds the representative of a face's set and shortens the path on the way by pointing entries at
// their grandparent. With 5 -> 3 -> 1, looking up 5 sets its parent to 1 and returns 1.
std::int64_t root(std::vector<std::int64_t>& parent, std::int64_t i) {
  while (parent[static_cast<std::size_t>(i)] != i) {
    parent[static_cast<std::size_t>(i)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
    i = parent[static_cast<std::size_t>(i)];
  }
  return i;
}

// Components over the smooth pairs, ordered by their lowest face, faces ascending; those with
// fewer than `least` faces left out.
std::vector<std::vector<std::int64_t>> smooth_components(std::size_t faces, const Adjacency& adjacency,
                                                         double limit, std::size_t least) {
  std::vector<std::int64_t> parent(faces);
  std::iota(parent.begin(), parent.end(), 0);
  for (std::size_t k = 0; k < adjacency.pairs.size(); ++k) {
    // Written as a negation so that a NaN angle does not join two faces either.
    if (!(adjacency.angles[k] < limit)) continue;
    const std::int64_t a = root(parent, adjacency.pairs[k][0]);
    const std::int64_t b = root(parent, adjacency.pairs[k][1]);
    // The higher root always goes under the lower, so a set's root is its lowest face. Joining
    // roots 4 and 2 sets parent[4] to 2.
    if (a != b) parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
  }
  std::vector<std::int64_t> slot(faces, -1);
  std::vector<std::vector<std::int64_t>> out;
  // Walking the faces upwards is what gives the promised order, and curved_candidate's binary
  // search relies on it. slot maps a root to its place in out, or -1 until its set is first met.
  for (std::size_t f = 0; f < faces; ++f) {
    const auto r = static_cast<std::size_t>(root(parent, static_cast<std::int64_t>(f)));
    if (slot[r] < 0) {
      slot[r] = static_cast<std::int64_t>(out.size());
      out.emplace_back();
    }
    out[static_cast<std::size_t>(slot[r])].push_back(static_cast<std::int64_t>(f));
  }
  std::vector<std::vector<std::int64_t>> kept;
  for (auto& c : out)
    if (c.size() >= least) kept.push_back(std::move(c));
  return kept;
}

double sum_area(const std::vector<double>& areas, const std::vector<std::int64_t>& faces) {
  double total = 0.0;
  for (const std::int64_t f : faces) total += areas[static_cast<std::size_t>(f)];
  return total;
}

// The entry holds on to its mesh, so that curved_anchor can tell by pointer whether a cached entry
// still belongs to the part's mesh.
std::shared_ptr<CurvedPartsEntry> build_entry(const std::shared_ptr<const Mesh>& mesh) {
  auto entry = std::make_shared<CurvedPartsEntry>();
  entry->mesh = mesh;
  const std::vector<Vec3> normals = face_normals(*mesh);
  const Adjacency adjacency = adjacency_of(*mesh, normals);
  const double smooth = radians(SMOOTH_DEGREES);
  const double bent = radians(0.5);
  bool any = false;
  for (const double angle : adjacency.angles) any = any || (angle < smooth && angle > bent);
  // If edges are all either sharp or within half a degree of flat, nothing is curved. The entry
  // without pieces is still cached, so later picks on this mesh skip the search.
  if (!any) return entry;
  const std::vector<double> areas = face_areas(*mesh);
  std::vector<std::pair<double, std::vector<std::int64_t>>> kept;
  // A piece counts as curved when some normal lies further than sin 5 degrees, about 0.087, from
  // the plain average of its normals. Two equal groups of normals 20 degrees apart lie sin 10,
  // about 0.174, from their average and are kept; 6 degrees apart gives about 0.052 and is
  // dropped.
  const double spread = std::sin(radians(5.0));
  for (auto& component : smooth_components(mesh->faces.size(), adjacency, smooth, 3)) {
    Vec3 mean{};
    for (const std::int64_t f : component)
      for (int j = 0; j < 3; ++j) mean[j] += normals[static_cast<std::size_t>(f)][j];
    for (double& x : mean) x /= static_cast<double>(component.size());
    double widest = 0.0;
    for (const std::int64_t f : component) {
      const Vec3& n = normals[static_cast<std::size_t>(f)];
      const Vec3 d{n[0] - mean[0], n[1] - mean[1], n[2] - mean[2]};
      widest = std::max(widest, std::sqrt(dot(d, d)));
    }
    // std::move is only a cast here: sum_area has finished reading the list before emplace_back
    // takes it over.
    if (widest > spread) kept.emplace_back(sum_area(areas, component), std::move(component));
  }
  // Largest area first decides both which pieces survive the PIECES_KEPT limit and which ones
  // curved_anchor tries first. Equal areas stay in order of their lowest face.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < kept.size() && i < PIECES_KEPT; ++i)
    entry->pieces.push_back(CurvedPiece{std::move(kept[i].second), FitState::not_tried, nullptr, 0.0});
  return entry;
}

// Fits a surface to the piece; rejected on any failure or a poor fit.
CurvedPiece fitted(const Mesh& mesh, CurvedPiece piece) {
  try {
    curved::SurfacePtr surface = curved::fit_surface(mesh, piece.faces);
    std::vector<std::int64_t> used;
    for (const std::int64_t f : piece.faces)
      for (const std::int64_t v : mesh.faces[static_cast<std::size_t>(f)]) used.push_back(v);
    // Neighbouring faces share vertices, so duplicates are removed and each corner is measured
    // once.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    curved::Points corners;
    corners.reserve(used.size());
    for (const std::int64_t v : used) corners.push_back(mesh.vertices[static_cast<std::size_t>(v)]);
    Vec3 low = corners.front(), high = corners.front();
    for (const Vec3& p : corners)
      for (int j = 0; j < 3; ++j) low[j] = std::min(low[j], p[j]), high[j] = std::max(high[j], p[j]);
    const double extent = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    double error = 0.0;
    for (const Vec3& q : surface->to_flat(corners)) error = std::max(error, std::abs(q[2]));
    // The worst height off the surface may reach 0.2% of the piece's longest side, but at least
    // 0.001 is allowed. A side of 50 allows 0.1; a side of 0.2 would give 0.0004, so 0.001
    // applies.
    if (std::isfinite(error) && error <= std::max(0.002 * extent, 0.001)) {
      piece.fit = FitState::accepted;
      piece.surface = std::move(surface);
      piece.error = error;
      return piece;
    }
  } catch (const std::exception&) {
  }
  // Reached by a poor fit and by an exception alike. Since curved_anchor stores the rejection, the
  // same piece is not fitted again on later picks.
  piece.fit = FitState::rejected;
  piece.surface = nullptr;
  return piece;
}

}  // namespace

// Answers yes when three things hold: the region ends somewhere on a smooth edge, the smooth
// component around the face really bends, and that component is much larger than the region.
// Throws IndexError for a face outside the mesh, whether the picked one or one in the region.
bool curved_candidate(const Mesh& mesh, std::int64_t face, const std::vector<std::int64_t>& region) {
  const auto count = static_cast<std::int64_t>(mesh.faces.size());
  if (face < 0 || face >= count) throw IndexError(MODULE, "Face " + std::to_string(face) + " is outside the mesh");
  std::vector<char> marked(mesh.faces.size(), 0);
  for (const std::int64_t f : region) {
    if (f < 0 || f >= count) throw IndexError(MODULE, "Face " + std::to_string(f) + " is outside the mesh");
    marked[static_cast<std::size_t>(f)] = 1;
  }
  const std::vector<Vec3> normals = face_normals(mesh);
  const Adjacency adjacency = adjacency_of(mesh, normals);
  const double smooth = radians(SMOOTH_DEGREES);
  bool smooth_boundary = false;
  for (std::size_t k = 0; k < adjacency.pairs.size() && !smooth_boundary; ++k) {
    const auto [a, b] = adjacency.pairs[k];
    // Exactly one face of the pair lies in the region and the edge between them is smooth, so the
    // surface carries on past the region's border.
    smooth_boundary = marked[static_cast<std::size_t>(a)] != marked[static_cast<std::size_t>(b)] && adjacency.angles[k] < smooth;
  }
  if (!smooth_boundary) return false;
  std::vector<std::int64_t> component;
  // A minimum of 1 keeps single faces too, so the picked face is found in some component.
  for (auto& c : smooth_components(mesh.faces.size(), adjacency, smooth, 1))
    if (std::binary_search(c.begin(), c.end(), face)) {
      component = std::move(c);
      break;
    }
  const std::vector<double> areas = face_areas(mesh);
  const Vec3& clicked = normals[static_cast<std::size_t>(face)];
  const double straight = std::cos(radians(1.0));
  double total = 0.0;
  double turned = 0.0;
  for (const std::int64_t f : component) {
    const double a = areas[static_cast<std::size_t>(f)];
    total += a;
    if (dot(normals[static_cast<std::size_t>(f)], clicked) < straight) turned += a;
  }
  // More than 1% of the component's area must face over one degree away from the picked face: of
  // 200, more than 2. A component without area also ends here, as 0 <= 0.
  if (turned <= 0.01 * total) return false;
  double region_area = 0.0;
  for (const std::int64_t f : region) region_area += areas[static_cast<std::size_t>(f)];
  // A region of 40 needs a component of more than 80.
  return total > 2.0 * region_area;
}

// Hands out the shared entry, not a copy. curved_anchor may still write fit results into its
// pieces, so reading those calls for picks_mutex again. Null when the part has no entry yet.
std::shared_ptr<const CurvedPartsEntry> curved_parts_entry(const Session& s, std::int64_t part) {
  std::lock_guard guard(s.picks_mutex);
  const auto it = s.curved_parts.find(part);
  return it == s.curved_parts.end() ? nullptr : it->second;
}

// Returns the face of a curved piece nearest to the picked one, or nothing when no examined piece
// fits under it. Pieces are tried from the largest down and the first match wins, even if a later
// piece lies closer.
std::optional<std::int64_t> curved_anchor(Session& s, std::int64_t part, const std::shared_ptr<const Mesh>& mesh,
                                          std::int64_t face) {
  if (!mesh) throw IndexError(MODULE, "The part has no mesh");
  if (face < 0 || face >= static_cast<std::int64_t>(mesh->faces.size()))
    throw IndexError(MODULE, "Face " + std::to_string(face) + " is outside the mesh");
  std::shared_ptr<CurvedPartsEntry> entry;
  {
    std::lock_guard guard(s.picks_mutex);
    const auto it = s.curved_parts.find(part);
    // An entry built for another mesh of the same part is ignored here and then replaced below.
    if (it != s.curved_parts.end() && it->second->mesh == mesh) entry = it->second;
  }
  if (!entry) {
    // Built outside the mutex: two picks may both build it; the later store wins, both alike.
    entry = build_entry(mesh);
    std::lock_guard guard(s.picks_mutex);
    s.curved_parts[part] = entry;
  }
  std::vector<CurvedPiece> pieces;
  {
    std::lock_guard guard(s.picks_mutex);
    // Works on a copy so that fitting does not hold the mutex. The entry's list keeps its length
    // and order once built, so index i means the same piece in both when results are written back.
    pieces = entry->pieces;
  }
  if (pieces.empty()) return std::nullopt;

  const Face& t = mesh->faces[static_cast<std::size_t>(face)];
  curved::Points corners;
  for (const std::int64_t v : t) corners.push_back(mesh->vertices[static_cast<std::size_t>(v)]);
  const Vec3 centre{(corners[0][0] + corners[1][0] + corners[2][0]) / 3.0,
                    (corners[0][1] + corners[1][1] + corners[2][1]) / 3.0,
                    (corners[0][2] + corners[1][2] + corners[2][2]) / 3.0};
  const std::vector<Vec3> normals = face_normals(*mesh);
  const std::vector<double> areas = face_areas(*mesh);
  const double area = areas[static_cast<std::size_t>(face)];
  const double smooth_cos = std::cos(radians(SMOOTH_DEGREES));

  std::size_t examined = 0;
  for (std::size_t i = 0; i < pieces.size() && examined < PIECES_EXAMINED; ++i) {
    CurvedPiece& piece = pieces[i];
    // The piece that holds the picked face cannot be its own base; skipping it does not use up one
    // of the PIECES_EXAMINED tries.
    if (std::find(piece.faces.begin(), piece.faces.end(), face) != piece.faces.end()) continue;
    ++examined;
    // The fit runs without the mutex, so two picks may fit the same piece at once, each writing
    // its own result. Only the copied-back fields change in the shared entry; its faces stay
    // untouched.
    if (piece.fit == FitState::not_tried) {
      piece = fitted(*mesh, std::move(piece));
      std::lock_guard guard(s.picks_mutex);
      entry->pieces[i].fit = piece.fit;
      entry->pieces[i].surface = piece.surface;
      entry->pieces[i].error = piece.error;
    }
    if (piece.fit != FitState::accepted) continue;
    const curved::Flat flat = piece.surface->to_flat(corners);
    const double low = std::min({flat[0][2], flat[1][2], flat[2][2]});
    const double high = std::max({flat[0][2], flat[1][2], flat[2][2]});
    const double tol = 2.0 * piece.error + 0.0001;
    // The corners must be about equally high over the surface and not sink below it; there is no
    // upper limit. With an error of 0.05 the tolerance is 0.1001, so heights 2.0, 2.0 and 2.05
    // pass, while 0, 0 and 1 do not.
    if (high - low > tol || low < -tol) continue;
    // Apart from faces of 0.0001 area or less, the face must also point roughly the way the
    // surface does beneath its centre, which rules out side walls.
    if (area > 0.0001 && dot(normals[static_cast<std::size_t>(face)], curved::normal_at(*piece.surface, centre)) < smooth_cos)
      continue;
    std::int64_t best = -1;
    double best_d = 0.0;
    // Compares straight-line distances between face centres. Faces are in ascending order and only
    // a smaller distance replaces the best, so a tie goes to the lower face number.
    for (const std::int64_t f : piece.faces) {
      const Face& u = mesh->faces[static_cast<std::size_t>(f)];
      Vec3 c{};
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) c[j] += mesh->vertices[static_cast<std::size_t>(u[k])][j] / 3.0;
      const Vec3 d{c[0] - centre[0], c[1] - centre[1], c[2] - centre[2]};
      const double dd = std::sqrt(dot(d, d));
      if (best < 0 || dd < best_d) best = f, best_d = dd;
    }
    return best;
  }
  return std::nullopt;
}

}  // namespace wexbay::server
