// Solid on CGAL Surface_mesh with exact predicates and rounded constructions: reading meshes,
// measures, decomposition and simplification. Booleans are in solid_boolean.cpp, affine maps and
// trims in solid_transform.cpp, sections and extrusion in solid_section.cpp, the surface
// building blocks in solid_surface.cpp.
#include "engine/geometry/solid.hpp"

#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Side_of_triangle_mesh.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <optional>

#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/kernel/simplify.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/solid_impl.hpp"

namespace wexbay {
namespace PMP = CGAL::Polygon_mesh_processing;
using namespace solid_impl;

namespace {

// Crossings reaching no farther than this (relative to the largest coordinate) are taken as left
// by a rounding or a near miss of the code that built the mesh, and mended by small moves first.
constexpr double ROUNDING_DEPTH = 1e-5;
// Rounds of cutting again what the rounding of a cut made beside the origin folds where the
// surface stands.
constexpr int SNAP_ROUNDS = 6;
// Pieces thinner on average than this many units in the last place of the coordinates hold no
// volume where the surface stands.
constexpr double FLAT_PIECE_ULPS = 16;

// The connected pieces of a surface (by vertex index, one pass with union-find), each as a
// surface of its own, with its signed volume; in order of their lowest face. A surface of one
// piece gives none (the caller keeps it whole), so the common case copies nothing.
struct Shells {
  std::vector<SM> parts;
  std::vector<double> vol;
};

Shells split_shells(const SM& sm) {
  Shells out;
  const std::size_t nv = sm.num_vertices(), nf = sm.number_of_faces();
  std::vector<std::uint32_t> parent(nv);
  std::iota(parent.begin(), parent.end(), 0u);
  auto find = [&](std::uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::vector<std::array<std::uint32_t, 3>> tri;
  tri.reserve(nf);
  for (FI f : sm.faces()) {
    const HI h = sm.halfedge(f);
    const std::array<std::uint32_t, 3> t{static_cast<std::uint32_t>(sm.source(h)), static_cast<std::uint32_t>(sm.target(h)),
                                         static_cast<std::uint32_t>(sm.target(sm.next(h)))};
    tri.push_back(t);
    for (int k = 1; k < 3; ++k) {
      const std::uint32_t a = find(t[0]), b = find(t[k]);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  // Pieces numbered by their first face.
  std::vector<std::int64_t> piece_of_root(nv, -1);
  std::vector<std::uint32_t> piece(tri.size());
  std::size_t count = 0;
  for (std::size_t f = 0; f < tri.size(); ++f) {
    const std::uint32_t r = find(tri[f][0]);
    if (piece_of_root[r] < 0) piece_of_root[r] = static_cast<std::int64_t>(count++);
    piece[f] = static_cast<std::uint32_t>(piece_of_root[r]);
  }
  if (count <= 1) return out;
  std::vector<Mesh> meshes(count);
  std::vector<std::int64_t> local(nv, -1);
  for (std::size_t f = 0; f < tri.size(); ++f) {
    Mesh& m = meshes[piece[f]];
    Face g;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t v = tri[f][k];
      if (local[v] < 0) {
        local[v] = static_cast<std::int64_t>(m.vertices.size());
        const Point& p = sm.point(VI(v));
        m.vertices.push_back({p.x(), p.y(), p.z()});
      }
      g[k] = local[v];
    }
    m.faces.push_back(g);
  }
  out.parts.resize(count);
  out.vol.resize(count);
  for (std::size_t c = 0; c < count; ++c) {
    // Each piece of a valid surface is closed with one fan per vertex: built directly.
    if (build_surface(meshes[c].vertices, meshes[c].faces, false, out.parts[c]) != SolidStatus::NoError)
      throw GeometryLibraryError("solid", "A shell of the solid is not closed");
    out.vol[c] = signed_volume(out.parts[c]);
  }
  return out;
}

// The given faces of sm as a surface of their own for CGAL's inside test, without faces of zero
// area: such a face has no side and can leave every ray of the test undecided, so that it would
// retry for ever; rays that miss its segment count the same without it.
SM sided_part(const SM& sm, const std::vector<FI>& faces) {
  SM part;
  std::vector<VI> map(sm.num_vertices(), SM::null_vertex());
  for (FI f : faces) {
    const HI h = sm.halfedge(f);
    if (CGAL::collinear(sm.point(sm.source(h)), sm.point(sm.target(h)), sm.point(sm.target(sm.next(h))))) continue;
    std::array<VI, 3> vs;
    int k = 0;
    for (VI v : CGAL::vertices_around_face(h, sm)) {
      if (map[v] == SM::null_vertex()) map[v] = part.add_vertex(sm.point(v));
      vs[k++] = map[v];
    }
    part.add_face(vs[0], vs[1], vs[2]);
  }
  return part;
}

// For each shell wound inwards (a cavity), the smallest shell wound outwards around it; SIZE_MAX
// for a shell wound outwards, and for a cavity that lies in no body (then the surface is no
// solid). A cavity may touch its body, so it is probed at its first vertex off the body's surface.
std::vector<std::size_t> cavity_owners(const std::vector<SM>& parts, const std::vector<double>& vol) {
  std::vector<std::size_t> bodies;
  for (std::size_t c = 0; c < parts.size(); ++c)
    if (vol[c] >= 0) bodies.push_back(c);
  std::sort(bodies.begin(), bodies.end(), [&](std::size_t a, std::size_t b) { return vol[a] < vol[b]; });
  std::vector<std::size_t> owner(parts.size(), SIZE_MAX);
  // Each body's inside test is built once, on first need.
  std::vector<std::unique_ptr<SM>> sided(parts.size());
  std::vector<std::unique_ptr<CGAL::Side_of_triangle_mesh<SM, K>>> sides(parts.size());
  for (std::size_t c = 0; c < parts.size(); ++c) {
    if (vol[c] >= 0) continue;
    for (std::size_t b : bodies) {
      if (!sides[b]) {
        sided[b] = std::make_unique<SM>(sided_part(parts[b], std::vector<FI>(parts[b].faces().begin(), parts[b].faces().end())));
        sides[b] = std::make_unique<CGAL::Side_of_triangle_mesh<SM, K>>(*sided[b]);
      }
      const CGAL::Side_of_triangle_mesh<SM, K>& side = *sides[b];
      CGAL::Bounded_side where = CGAL::ON_BOUNDARY;
      for (VI v : parts[c].vertices()) {
        where = side(parts[c].point(v));
        if (where != CGAL::ON_BOUNDARY) break;
      }
      if (where == CGAL::ON_BOUNDED_SIDE) {
        owner[c] = b;
        break;
      }
    }
  }
  return owner;
}

}  // namespace

namespace solid_detail {

bool drop_flat_pieces(Mesh& m, double thin) {
  std::map<Vec3, std::int64_t> position;
  std::vector<std::int64_t> id(m.vertices.size());
  for (std::size_t i = 0; i < m.vertices.size(); ++i)
    id[i] = position.emplace(m.vertices[i], static_cast<std::int64_t>(position.size())).first->second;
  const std::size_t nf = m.faces.size();
  std::vector<Face> g(nf);
  std::vector<char> needle(nf, 0);
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> by_edge;
  bool crowded = false;
  for (std::size_t f = 0; f < nf; ++f) {
    g[f] = {id[m.faces[f][0]], id[m.faces[f][1]], id[m.faces[f][2]]};
    needle[f] = g[f][0] == g[f][1] || g[f][1] == g[f][2] || g[f][2] == g[f][0];
    if (needle[f]) continue;  // left to the reading, which drops it
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = g[f][k], b = g[f][(k + 1) % 3];
      auto& faces = by_edge[{std::min(a, b), std::max(a, b)}];
      faces.push_back(f);
      crowded = crowded || faces.size() > 2;
    }
  }
  if (!crowded) return false;
  // Pieces: faces joined across edges of exactly two faces.
  std::vector<char> seen(needle), drop(nf, 0);
  bool any = false;
  for (std::size_t f0 = 0; f0 < nf; ++f0) {
    if (seen[f0]) continue;
    std::vector<std::size_t> piece{f0};
    seen[f0] = 1;
    bool hangs = false;
    std::map<std::pair<std::int64_t, std::int64_t>, int> balance;
    for (std::size_t i = 0; i < piece.size(); ++i)
      for (int k = 0; k < 3; ++k) {
        const std::int64_t a = g[piece[i]][k], b = g[piece[i]][(k + 1) % 3];
        balance[{std::min(a, b), std::max(a, b)}] += a < b ? 1 : -1;
        const auto& faces = by_edge[{std::min(a, b), std::max(a, b)}];
        if (faces.size() != 2) {
          hangs = true;
          continue;
        }
        for (std::size_t h : faces)
          if (!seen[h]) seen[h] = 1, piece.push_back(h);
      }
    if (!hangs || !std::all_of(balance.begin(), balance.end(), [](const auto& e) { return e.second == 0; })) continue;
    const Vec3 o = m.vertices[m.faces[piece[0]][0]];
    double six_vol = 0, area = 0;
    for (std::size_t f : piece) {
      const Vec3 p = sub3(m.vertices[m.faces[f][0]], o), q = sub3(m.vertices[m.faces[f][1]], o), r = sub3(m.vertices[m.faces[f][2]], o);
      six_vol += dot3(p, cross3(q, r));
      const Vec3 n = cross3(sub3(q, p), sub3(r, p));
      area += 0.5 * std::sqrt(dot3(n, n));
    }
    if (std::fabs(six_vol) / 6 <= thin * area) {
      for (std::size_t f : piece) drop[f] = 1;
      any = true;
    }
  }
  if (!any) return false;
  std::vector<Face> kept;
  for (std::size_t f = 0; f < nf; ++f)
    if (!drop[f]) kept.push_back(m.faces[f]);
  m.faces = std::move(kept);
  return true;
}

}  // namespace solid_detail

namespace solid_impl {

// Six times the volume of the tetrahedron (o, p, q, r). Summed about a point of the solid, the
// differences are exact for a solid far from the origin, so the sum keeps its precision there.
double tetra6(const Point& o, const Point& p, const Point& q, const Point& r) {
  const Vec3 a{p.x() - o.x(), p.y() - o.y(), p.z() - o.z()};
  const Vec3 b{q.x() - o.x(), q.y() - o.y(), q.z() - o.z()};
  const Vec3 c{r.x() - o.x(), r.y() - o.y(), r.z() - o.z()};
  return dot3(a, cross3(b, c));
}

double signed_volume(const SM& sm) {
  if (sm.is_empty()) return 0.0;
  const Point o = sm.point(*sm.vertices().begin());
  double sum = 0.0;
  for (FI f : sm.faces()) {
    HI h = sm.halfedge(f);
    sum += tetra6(o, sm.point(sm.source(h)), sm.point(sm.target(h)), sm.point(sm.target(sm.next(h))));
  }
  return sum / 6.0;
}

// Whether a closed surface bounds a solid: positive volume, and every cavity inside a body.
bool holds_body(const SM& sm) {
  if (sm.is_empty() || !CGAL::is_closed(sm) || !(signed_volume(sm) > 0)) return false;
  const Shells shells = split_shells(sm);
  const std::vector<std::size_t> owner = cavity_owners(shells.parts, shells.vol);
  for (std::size_t c = 0; c < shells.parts.size(); ++c)
    if (shells.vol[c] < 0 && owner[c] == SIZE_MAX) return false;
  return true;
}

}  // namespace solid_impl

const char* status_name(SolidStatus status) {
  switch (status) {
    case SolidStatus::NoError: return "NoError";
    case SolidStatus::NonFiniteVertex: return "NonFiniteVertex";
    case SolidStatus::VertexOutOfBounds: return "VertexOutOfBounds";
    case SolidStatus::NotManifold: return "NotManifold";
    case SolidStatus::DegenerateInput: return "DegenerateInput";
    case SolidStatus::InvalidConstruction: return "InvalidConstruction";
    case SolidStatus::InsideOut: return "InsideOut";
  }
  return "Unknown";
}

SolidStatusError::SolidStatusError(SolidStatus status)
    : GeometryError("solid", status_name(status)), status_(status) {}
SolidStatusError::SolidStatusError(SolidStatus status, const std::string& message)
    : GeometryError("solid", message), status_(status) {}

// -----------------------------------------------------------------------------------------------

Solid::Solid() = default;
Solid::~Solid() = default;
Solid::Solid(const Solid&) = default;
Solid::Solid(Solid&&) noexcept = default;
Solid& Solid::operator=(const Solid&) = default;
Solid& Solid::operator=(Solid&&) noexcept = default;
Solid::Solid(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

Solid Solid::from_mesh(const Mesh& mesh) { return *from_mesh_as(mesh, false); }

std::optional<Solid> Solid::from_valid_mesh(const Mesh& mesh) {
  // Bad numbers are refused as from_mesh refuses them, not passed off as a surface that fails the check.
  for (const Vec3& p : mesh.vertices)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) throw SolidStatusError(SolidStatus::NonFiniteVertex);
  for (const Face& f : mesh.faces)
    for (std::int64_t v : f)
      if (v < 0 || static_cast<std::size_t>(v) >= mesh.vertices.size()) throw SolidStatusError(SolidStatus::VertexOutOfBounds);
  if (!solid_detail::topology_defect(mesh).empty()) return std::nullopt;
  return from_mesh_as(mesh, true);
}

std::optional<Solid> Solid::from_mesh_as(const Mesh& mesh, bool valid_only) {
  if (mesh.faces.empty()) {
    for (const Vec3& p : mesh.vertices)
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        throw SolidStatusError(SolidStatus::NonFiniteVertex);
    return Solid();
  }
  SM sm;
  SolidStatus status = build_surface(mesh.vertices, mesh.faces, false, sm);
  if (status != SolidStatus::NoError) throw SolidStatusError(status);
  {
    std::vector<Vec3> used;
    used.reserve(sm.number_of_vertices());
    for (VI v : sm.vertices()) used.push_back({sm.point(v).x(), sm.point(v).y(), sm.point(v).z()});
    check_range(used);
  }

  // Shells by vertex index. A flat one (all its points in one plane) holds no volume and is
  // dropped, as the reference's booleans drop it; one wound inwards must be a cavity of a body.
  auto cmap = sm.add_property_map<FI, std::size_t>("f:comp", 0).first;
  const std::size_t count = PMP::connected_components(sm, cmap);
  std::vector<std::vector<FI>> faces_of(count);
  for (FI f : sm.faces()) faces_of[cmap[f]].push_back(f);
  sm.remove_property_map(cmap);
  std::vector<char> flat(count, 0);
  std::vector<double> vol(count, 0.0);
  bool any_flat = false;
  for (std::size_t c = 0; c < count; ++c) {
    std::vector<Point> pts;
    for (FI f : faces_of[c])
      for (VI v : CGAL::vertices_around_face(sm.halfedge(f), sm)) pts.push_back(sm.point(v));
    // Flat when no four of its points span a volume (exact predicates).
    std::size_t i1 = 1, i2;
    while (i1 < pts.size() && pts[i1] == pts[0]) ++i1;
    for (i2 = i1 + 1; i2 < pts.size() && CGAL::collinear(pts[0], pts[i1], pts[i2]); ++i2) {
    }
    flat[c] = 1;
    for (std::size_t i = i2 + 1; i < pts.size() && flat[c]; ++i)
      if (!CGAL::coplanar(pts[0], pts[i1], pts[i2], pts[i])) flat[c] = 0;
    any_flat = any_flat || flat[c];
    double sum = 0.0;
    for (FI f : faces_of[c]) {
      HI h = sm.halfedge(f);
      sum += tetra6(pts[0], sm.point(sm.source(h)), sm.point(sm.target(h)), sm.point(sm.target(sm.next(h))));
    }
    vol[c] = sum / 6.0;
  }
  if (any_flat) {
    // The flat shells count in the check of the whole mesh.
    if (valid_only && !solid_detail::geometry_defect(surface_to_mesh(sm), nullptr).empty()) return std::nullopt;
    Mesh kept;
    std::vector<std::int64_t> index(sm.num_vertices(), -1);
    for (std::size_t c = 0; c < count; ++c) {
      if (flat[c]) continue;
      for (FI f : faces_of[c]) {
        Face g;
        int k = 0;
        for (VI v : CGAL::vertices_around_face(sm.halfedge(f), sm)) {
          if (index[v] < 0) {
            index[v] = static_cast<std::int64_t>(kept.vertices.size());
            kept.vertices.push_back({sm.point(v).x(), sm.point(v).y(), sm.point(v).z()});
          }
          g[k++] = index[v];
        }
        kept.faces.push_back(g);
      }
    }
    return from_mesh(kept);
  }
  // A shell wound inwards must be a cavity, unless faces cross: then the winding number decides.
  const Mesh m = surface_to_mesh(sm);
  const bool clean = solid_detail::geometry_defect(m, nullptr).empty();
  if (valid_only && !clean) return std::nullopt;
  bool inside_out = false;
  // Each body's inside test is built once, on first need, whatever the number of cavities.
  std::vector<std::unique_ptr<SM>> body_parts(count);
  std::vector<std::unique_ptr<CGAL::Side_of_triangle_mesh<SM, K>>> body_sides(count);
  // Shell boxes, taken when the first cavity needs them.
  std::vector<CGAL::Bbox_3> shell_box;
  auto box_holds = [](const CGAL::Bbox_3& outer, const CGAL::Bbox_3& inner) {
    for (int k = 0; k < 3; ++k)
      if (inner.min(k) < outer.min(k) || inner.max(k) > outer.max(k)) return false;
    return true;
  };
  for (std::size_t c = 0; c < count && !inside_out; ++c) {
    if (vol[c] >= 0) continue;
    if (clean && shell_box.empty()) {
      shell_box.resize(count);
      for (std::size_t s = 0; s < count; ++s)
        for (FI f : faces_of[s])
          for (VI v : CGAL::vertices_around_face(sm.halfedge(f), sm)) shell_box[s] += sm.point(v).bbox();
    }
    // A cavity lies inside a body wound outwards; an inside-out body lies in none. A cavity may
    // touch its body where they share a position, so it is probed at its first point off the
    // body's surface (its points, then the centres of its faces).
    std::vector<Point> probes;
    for (FI f : faces_of[c])
      for (VI v : CGAL::vertices_around_face(sm.halfedge(f), sm)) probes.push_back(sm.point(v));
    for (FI f : faces_of[c]) {
      const HI h = sm.halfedge(f);
      probes.push_back(CGAL::centroid(sm.point(sm.source(h)), sm.point(sm.target(h)), sm.point(sm.target(sm.next(h)))));
    }
    bool inside = false;
    for (std::size_t b = 0; b < count && !inside; ++b) {
      if (vol[b] <= 0) continue;
      // Without crossings a cavity lies wholly inside a body or wholly outside it, so a body
      // whose box cannot hold the cavity's has it outside (with crossings the probes decide).
      if (clean && !box_holds(shell_box[b], shell_box[c])) continue;
      if (!body_sides[b]) {
        body_parts[b] = std::make_unique<SM>(sided_part(sm, faces_of[b]));
        body_sides[b] = std::make_unique<CGAL::Side_of_triangle_mesh<SM, K>>(*body_parts[b]);
      }
      const CGAL::Side_of_triangle_mesh<SM, K>& side = *body_sides[b];
      for (const Point& probe : probes) {
        const CGAL::Bounded_side where = side(probe);
        if (where == CGAL::ON_BOUNDARY) continue;
        inside = where == CGAL::ON_BOUNDED_SIDE;
        break;
      }
    }
    inside_out = inside_out || !inside;
  }
  if (inside_out && clean) throw SolidStatusError(SolidStatus::InsideOut);
  if (clean) return Solid(wrap(finish_body(std::move(sm), true)));
  // Faces that cross are resolved now, so that every solid holds the valid form. Crossings no
  // deeper than a rounding are mended by small moves first (cutting them exactly would leave
  // pieces too small to survive a later rounding); deeper ones are taken by the winding number
  // at once; what neither resolves is refused.
  const auto pairs = solid_detail::crossing_face_pairs(m);
  // What is judged a rounding and a sliver scales with the shape's extent, so that a surface far
  // from the origin is resolved as it is near it; a surface on float32 values will be rounded to
  // float32 again, so there the size of its coordinates counts too.
  double scale = 1.0, reach = 0.0;
  {
    Vec3 lo = m.vertices[0], hi = m.vertices[0];
    bool on_float32 = true;
    for (const Vec3& p : m.vertices)
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
        reach = std::max(reach, std::fabs(p[k]));
        on_float32 = on_float32 && static_cast<double>(static_cast<float>(p[k])) == p[k];
      }
    scale = std::max({1.0, hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    if (on_float32) scale = std::max(scale, reach);
  }
  const bool deep = solid_detail::crossing_depth(m, pairs) > ROUNDING_DEPTH * scale;
  auto mended = [&]() -> std::optional<Solid> {
    if (inside_out) return std::nullopt;
    try {
      return Solid(wrap(mended_body(m, true)));
    } catch (const GeometryError&) {
      return std::nullopt;
    }
  };
  // A cut's points are rounded to doubles, which can leave faces crossing by a rounding; the
  // cut is taken once more then, and no further.
  thread_local int resolving = 0;
  // A resolution whose volume strays from the cut's by more than a rounding of the surface (a
  // mending pass moving points by its reach) is kept only when no other way gives one that does.
  std::optional<Solid> loose;
  auto wound = [&]() -> std::optional<Solid> {
    Mesh w;
    if (resolving >= 2 || !solid_detail::winding_surface(m, pairs, w) || w.faces.empty()) return std::nullopt;
    struct Guard {
      Guard() { ++resolving; }
      ~Guard() { --resolving; }
    } guard;
    try {
      // Crumbs of no volume the cut leaves where several faces cross near one point are
      // dropped; pieces a later float32 rounding would fold (slivers of the cut, points a
      // rounding apart) are collapsed where the surface stays closed.
      kernel::drop_empty_shells(w, nullptr, CUT_SLIVER * scale);
      kernel::collapse_degenerate(w, CUT_SLIVER * scale);
      // The cut's own volume is what the solid must hold: a cut that held only crumbs, or a
      // resolution that loses its volume, is no resolution (far from the origin a second cut
      // was seen to come out empty).
      const double cut_volume = kernel::volume(w);
      if (w.faces.empty() || !(cut_volume > 0)) return std::nullopt;
      Solid s = from_mesh(w);
      const double strayed = std::fabs(s.volume() - cut_volume);
      if (!(strayed <= 1e-6 * cut_volume)) return std::nullopt;
      if (strayed <= wexbay::surface_area(w) * (1e-10 * scale + 8 * 0x1p-52 * reach)) return s;
      if (!loose) loose = std::move(s);
      return std::nullopt;
    } catch (const GeometryError&) {
      return std::nullopt;
    }
  };
  // Far from the origin, where the cut there fails, it is made beside the origin (the surface
  // exactly moved there) and the solid moved back: the cut's points rounded far out can fold
  // where the cut's slivers are thinner than a unit in the last place there. The cut where the
  // surface stands comes first: what it gives shares the rounding of solids made there, which
  // later booleans with them decide more often.
  auto cut = [&]() -> std::optional<Solid> {
    if (auto s = wound()) return s;
    Vec3 shift;
    if (resolving == 0 && solid_detail::local_frame_shift(m, shift)) {
      Mesh near = m;
      for (Vec3& p : near.vertices)
        for (int k = 0; k < 3; ++k) p[k] -= shift[k];
      std::optional<Solid> beside;
      try {
        beside = from_mesh(near);
      } catch (const GeometryError&) {
      }
      if (beside && !beside->is_empty()) {
        // Moved back, its points round where it stands, which can fold it where it is thinner
        // than a unit in the last place there (slabs and wedges a hundredth of that thick, left
        // where the far input's own rounding put walls of the sweep nearly onto one another).
        // Then the folded faces are cut again beside the origin, on the points as they round far
        // out, and the cut's new points rounded once more, until the surface reads: each round
        // only cuts the few faces the last rounding folded.
        const double want = beside->volume();
        Mesh cur = beside->to_mesh();
        for (int round = 0; round < SNAP_ROUNDS; ++round) {
          Mesh snapped = cur, there = cur;
          bool exact = true;
          for (std::size_t v = 0; v < cur.vertices.size(); ++v)
            for (int k = 0; k < 3; ++k) {
              there.vertices[v][k] = cur.vertices[v][k] + shift[k];
              snapped.vertices[v][k] = there.vertices[v][k] - shift[k];
              exact = exact && snapped.vertices[v][k] + shift[k] == there.vertices[v][k];
            }
          if (!exact) break;
          const double slack = wexbay::surface_area(snapped) * (1e-10 * scale + 8 * 0x1p-52 * reach);
          if (round == 0) {
            // Most come back whole.
            SM sm;
            if (build_surface(there.vertices, there.faces, false, sm) == SolidStatus::NoError && solid_detail::geometry_defect(there, nullptr).empty() &&
                std::fabs(signed_volume(sm) - want) <= slack)
              return Solid(wrap(finish_body(std::move(sm), true)));
          }
          // Far out a unit in the last place flattens pieces thinner than that onto the body
          // they touch; they are dropped rather than read.
          solid_detail::drop_flat_pieces(there, FLAT_PIECE_ULPS * 0x1p-52 * reach);
          try {
            Body body = mended_body(there);
            if (!body.sm.is_empty() && std::fabs(signed_volume(body.sm) - want) <= slack)
              return Solid(wrap(std::move(body)));
          } catch (const GeometryError&) {
          }
          const auto folded = solid_detail::crossing_face_pairs(snapped);
          Mesh w;
          if (folded.empty() || !solid_detail::winding_surface(snapped, folded, w) || w.faces.empty()) break;
          kernel::drop_empty_shells(w, nullptr, CUT_SLIVER * scale);
          kernel::collapse_degenerate(w, CUT_SLIVER * scale);
          cur = std::move(w);
        }
      }
    }
    return std::move(loose);
  };
  if (auto s = deep ? cut() : mended()) return *s;
  if (auto s = deep ? mended() : cut()) return *s;
  if (inside_out) throw SolidStatusError(SolidStatus::InsideOut);
  throw SolidStatusError(SolidStatus::NotManifold, "Faces of the mesh cross one another and cannot be resolved");
}

Solid Solid::from_mesh32(const Mesh& mesh) {
  Mesh rounded = mesh;
  for (Vec3& p : rounded.vertices)
    for (double& x : p) x = solid_impl::to_float32(x);
  return from_mesh(rounded);
}

Mesh Solid::to_mesh() const { return impl_ ? surface_to_mesh(impl_->sm) : Mesh(); }

Mesh Solid::to_mesh32() const {
  Mesh mesh = to_mesh();
  for (Vec3& p : mesh.vertices)
    for (double& x : p) x = solid_impl::to_float32(x);
  // Collapse the edges whose ends now coincide; their two faces vanish with them.
  std::vector<std::int64_t> parent(mesh.vertices.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::int64_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  bool collapsed = false;
  for (const Face& f : mesh.faces)
    for (int k = 0; k < 3; ++k) {
      std::int64_t a = f[k], b = f[(k + 1) % 3];
      if (mesh.vertices[a] == mesh.vertices[b]) {
        a = find(a), b = find(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b), collapsed = true;
      }
    }
  if (!collapsed) return mesh;
  Mesh out;
  std::vector<std::int64_t> index(mesh.vertices.size(), -1);
  for (const Face& f : mesh.faces) {
    Face g{find(f[0]), find(f[1]), find(f[2])};
    if (g[0] == g[1] || g[1] == g[2] || g[0] == g[2]) continue;
    for (auto& v : g) {
      if (index[v] < 0) {
        index[v] = static_cast<std::int64_t>(out.vertices.size());
        out.vertices.push_back(mesh.vertices[v]);
      }
      v = index[v];
    }
    out.faces.push_back(g);
  }
  return out;
}

std::vector<Solid> Solid::decompose() const {
  std::vector<Solid> out;
  if (is_empty()) return out;
  Shells shells = split_shells(impl_->sm);
  const std::size_t count = shells.parts.size();
  if (count <= 1) return {*this};
  const std::vector<double>& vol = shells.vol;
  // A shell wound inwards is a cavity: it belongs to the smallest body around it.
  const std::vector<std::size_t> owner = cavity_owners(shells.parts, vol);
  std::vector<SM>& result = shells.parts;
  for (std::size_t c = 0; c < count; ++c) {
    if (vol[c] >= 0) continue;
    if (owner[c] == SIZE_MAX) throw GeometryLibraryError("solid", "Solid has a cavity outside every body");
    append(result[owner[c]], result[c]);
  }
  for (std::size_t b = 0; b < count; ++b)
    if (vol[b] >= 0) out.push_back(Solid(wrap(finish_body(std::move(result[b]), impl_->clean))));
  return out;
}

double Solid::volume() const { return is_empty() ? 0.0 : signed_volume(impl_->sm); }

double Solid::surface_area() const {
  if (is_empty()) return 0.0;
  double sum = 0.0;
  const SM& sm = impl_->sm;
  for (FI f : sm.faces()) {
    HI h = sm.halfedge(f);
    const Point& p = sm.point(sm.source(h));
    const Point& q = sm.point(sm.target(h));
    const Point& r = sm.point(sm.target(sm.next(h)));
    const Vec3 c = cross3({q.x() - p.x(), q.y() - p.y(), q.z() - p.z()}, {r.x() - p.x(), r.y() - p.y(), r.z() - p.z()});
    sum += 0.5 * std::sqrt(dot3(c, c));
  }
  return sum;
}

std::array<Vec3, 2> Solid::bounding_box() const {
  if (is_empty()) return {Vec3{0, 0, 0}, Vec3{0, 0, 0}};
  const CGAL::Bbox_3 b = bbox_of(impl_->sm);
  return {Vec3{b.xmin(), b.ymin(), b.zmin()}, Vec3{b.xmax(), b.ymax(), b.zmax()}};
}

Solid Solid::simplify(double tolerance) const {
  if (!(std::isfinite(tolerance) && tolerance >= 0.0)) throw UserError("solid", "Tolerance must be finite and not negative");
  if (is_empty() || tolerance == 0.0 || impl_->touching() || !impl_->clean) return *this;
  const Mesh m = kernel::simplify_mesh(surface_to_mesh(impl_->sm), tolerance);
  if (m.faces.size() == impl_->sm.number_of_faces()) return *this;
  SM sm;
  if (build_surface(m.vertices, m.faces, false, sm) != SolidStatus::NoError) return *this;
  return Solid(wrap(finish_body(std::move(sm), true)));
}

bool Solid::is_empty() const { return !impl_ || impl_->sm.is_empty(); }
std::size_t Solid::num_triangles() const { return impl_ ? impl_->sm.number_of_faces() : 0; }
std::size_t Solid::num_vertices() const { return impl_ ? impl_->sm.number_of_vertices() : 0; }

SolidStatus Solid::status() const {
  if (is_empty()) return SolidStatus::NoError;
  for (VI v : impl_->sm.vertices()) {
    const Point& p = impl_->sm.point(v);
    if (!(std::isfinite(CGAL::to_double(p.x())) && std::isfinite(CGAL::to_double(p.y())) &&
          std::isfinite(CGAL::to_double(p.z()))))
      return SolidStatus::NonFiniteVertex;
  }
  return CGAL::is_closed(impl_->sm) ? SolidStatus::NoError : SolidStatus::NotManifold;
}

Solid Solid::set_tolerance(double tolerance) const { return simplify(tolerance); }

}  // namespace wexbay
