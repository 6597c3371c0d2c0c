/*
 * Finds a face of the current meshes again by geometry and returns it as a part and face index.
 * find_face filters by plane, then ranks by area or centroid distance; without an offset it hands
 * over to nearest_face, which ranks by distance to the triangle itself. Both skip parts that are
 * not physical and faces without a group, pick a winner per part and let Best choose among the
 * parts. They work on the state passed in; the one thing read from the live session under a mutex
 * is the latest curved pick.
 */
#include "work/picking_jobs/face_lookup.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/curved/surfaces.hpp"
#include "work/orientation/tolerances.hpp"
#include "work/picking_jobs/pick_region.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

namespace {

constexpr const char* MODULE = "server";

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add_scaled(const Vec3& a, const Vec3& d, double t) { return {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]}; }
double distance(const Vec3& a, const Vec3& b) {
  const Vec3 d = sub(a, b);
  return std::sqrt(dot(d, d));
}

void check_finite(const Vec3& v, const char* what) {
  for (const double x : v)
    if (!std::isfinite(x)) throw UserError(MODULE, std::string("The ") + what + " must be three finite numbers");
}

std::vector<Vec3> centroids(const Mesh& mesh) {
  std::vector<Vec3> out(mesh.faces.size());
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    Vec3 c{};
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) c[j] += mesh.vertices[static_cast<std::size_t>(mesh.faces[f][k])][j] / 3.0;
    out[f] = c;
  }
  return out;
}

// The part's object per face; -1 where the grouping says nothing.
std::vector<std::int32_t> groups_of(const SessionState& state, std::size_t part, std::size_t faces) {
  // Sized to the mesh, not to the grouping, so callers can index it by any face even when the
  // grouping is shorter or absent.
  std::vector<std::int32_t> out(faces, -1);
  if (!state.current.grouping) return out;
  const auto& all = state.current.grouping->face_group;
  if (part >= all.size()) return out;
  for (std::size_t f = 0; f < faces && f < all[part].size(); ++f) out[f] = all[part][f];
  return out;
}

bool printed_part(const Session& s, std::size_t part) { return part < s.parts.size() && s.parts[part].physical; }

// Keeps the offer with the lowest key. The comparison is strict, so on equal keys the first offer
// stays, and since parts are offered in ascending order the lower part wins a tie.
struct Best {
  double key = std::numeric_limits<double>::infinity();
  std::int64_t part = -1;
  std::int64_t face = -1;
  void offer(double k, std::int64_t p, std::int64_t f) {
    if (part < 0 || k < key) *this = Best{k, p, f};
  }
};

}  // namespace

// Decides from signed dot products whether p projects nearest to a corner, an edge or the inside,
// testing in that order; each early return relies on the earlier regions having been ruled out. d1
// to d6 are the projections of p, seen from a, b and c, on the edges ab and ac.
Vec3 closest_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return a;
  const Vec3 bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return b;
  // va, vb and vc are the unscaled barycentric weights of a, b and c; one that is not positive
  // puts p beyond the opposite edge. For a = (0,0,0), b = (2,0,0), c = (0,2,0) and p = (1,-1,0),
  // vc is -8 and the step along ab is 2 / (2 + 2) = 0.5, giving (1,0,0).
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return add_scaled(a, ab, d1 / (d1 - d3));
  const Vec3 cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return add_scaled(a, ac, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
    return add_scaled(b, sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const double denom = va + vb + vc;
  // Written as a negated comparison so that a NaN sum also takes this branch instead of being
  // divided by.
  if (!(denom > 0.0)) {
    // A triangle of no area: the nearest point of its three edges.
    Vec3 best = a;
    double best_d = distance(p, a);
    const std::array<std::pair<Vec3, Vec3>, 3> edges{{{a, b}, {b, c}, {c, a}}};
    for (const auto& [u, v] : edges) {
      const Vec3 e = sub(v, u);
      const double ee = dot(e, e);
      // An edge of no length keeps t at 0, so its start point stands for it and nothing is divided
      // by zero.
      const double t = ee > 0.0 ? std::clamp(dot(sub(p, u), e) / ee, 0.0, 1.0) : 0.0;
      const Vec3 q = add_scaled(u, e, t);
      const double d = distance(p, q);
      if (d < best_d) best = q, best_d = d;
    }
    return best;
  }
  // With the same triangle and p = (0.5,0.5,3) the weights are va = 8, vb = 4 and vc = 4, so v = w
  // = 0.25 and the result is (0.5,0.5,0).
  const double v = vb / denom, w = vc / denom;
  return {a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w};
}

PartFace find_face(const Session& s, const SessionState& state, const Vec3& normal, std::optional<double> offset,
                   const std::optional<Vec3>& point) {
  // This comes before the checks below because nearest_face validates the point and the normal
  // itself.
  if (!offset) return nearest_face(s, state, point, normal);
  check_finite(normal, "plane normal");
  if (!std::isfinite(*offset)) throw UserError(MODULE, "The plane offset must be a finite number");
  if (point) check_finite(*point, "point");
  const Vec3 n = orientation::unit(normal);
  Best best;
  // A zero normal has no direction: it matches no face.
  if (std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2])) {
    const auto& meshes = state.current.meshes;
    for (std::size_t part = 0; part < meshes.size(); ++part) {
      const Mesh& mesh = *meshes[part];
      if (!printed_part(s, part) || mesh.faces.empty()) continue;
      const std::vector<Vec3> normals = face_normals(mesh);
      const std::vector<double> areas = face_areas(mesh);
      const std::vector<Vec3> centres = centroids(mesh);
      const std::vector<std::int32_t> groups = groups_of(state, part, mesh.faces.size());
      // The tolerances are worked out per mesh, so the same plane can be matched more loosely on
      // one part than on another.
      const double snap = orientation::plane_snap(mesh, n);
      const double cos_limit = orientation::parallel_cos(mesh, snap);
      double part_key = 0.0;
      std::int64_t part_face = -1;
      for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        // Both geometric tests are negated comparisons, so a NaN from a face normal or centroid
        // rejects the face.
        if (!(dot(normals[f], n) > cos_limit)) continue;
        // With a snap of 0.001 and an offset of 1, centroids from 0.996 to 1.004 along the normal
        // count as lying on the plane.
        if (!(std::abs(dot(centres[f], n) - *offset) <= 4.0 * snap)) continue;
        if (groups[f] < 0) continue;
        // The lowest key wins in either case, so the area is negated to make the largest face come
        // first.
        const double key = point ? distance(centres[f], *point) : -areas[f];
        if (part_face < 0 || key < part_key) part_key = key, part_face = static_cast<std::int64_t>(f);
      }
      if (part_face >= 0) best.offer(part_key, static_cast<std::int64_t>(part), part_face);
    }
  }
  if (best.part < 0) throw UserError(MODULE, "That plane is no longer in the model");
  return {best.part, best.face};
}

PartFace nearest_face(const Session& s, const SessionState& state, const std::optional<Vec3>& point,
                      const std::optional<Vec3>& normal) {
  if (point) check_finite(*point, "point");
  if (normal) check_finite(*normal, "normal");
  std::optional<Vec3> n;
  if (normal) n = orientation::unit(*normal);
  // The latest curved pick's surface, read once.
  std::optional<LastCurved> last;
  // The pick is copied under the mutex and used after its release, so the search over the meshes
  // does not hold up other users of it. Without a normal it is not read at all, which switches the
  // band off.
  if (n) {
    std::lock_guard guard(s.picks_mutex);
    last = s.last_curved;
  }
  curved::SurfacePtr surface;
  if (last) surface = curved::from_description(last->surface);
  const double cos_smooth = std::cos(SMOOTH_DEGREES * PI / 180.0);
  Best best;
  const auto& meshes = state.current.meshes;
  // A null point skips the loop entirely and ends in the refusal below.
  for (std::size_t part = 0; part < meshes.size() && point; ++part) {
    const Mesh& mesh = *meshes[part];
    if (!printed_part(s, part) || mesh.faces.empty()) continue;
    const std::vector<std::int32_t> groups = groups_of(state, part, mesh.faces.size());
    std::vector<char> ok(mesh.faces.size());
    for (std::size_t f = 0; f < ok.size(); ++f) ok[f] = groups[f] >= 0;
    if (n) {
      const std::vector<Vec3> normals = face_normals(mesh);
      // A normal without a finite direction fails this comparison for each face, so no face is
      // left to compete.
      for (std::size_t f = 0; f < ok.size(); ++f) ok[f] = ok[f] && dot(normals[f], *n) > cos_smooth;
    }
    if (surface) {
      const curved::Flat flat = surface->to_flat(mesh.vertices);
      // The band is twice the recorded error plus a small floor, which keeps it open for an error
      // of zero: 0.001 gives 0.0021.
      const double band = 2.0 * last->error + 0.0001;
      std::vector<char> on(ok.size());
      bool any = false;
      for (std::size_t f = 0; f < ok.size(); ++f) {
        // The farthest corner decides, so a triangle that only touches the surface with one corner
        // stays outside the band.
        double far = 0.0;
        for (int k = 0; k < 3; ++k)
          far = std::max(far, std::abs(flat[static_cast<std::size_t>(mesh.faces[f][k])][2]));
        on[f] = ok[f] && far <= band;
        any = any || on[f];
      }
      // The band narrows the choice only when this part has a face on it; otherwise the faces that
      // passed the group and normal tests remain.
      if (any) ok = std::move(on);
    }
    double part_key = 0.0;
    std::int64_t part_face = -1;
    for (std::size_t f = 0; f < ok.size(); ++f) {
      if (!ok[f]) continue;
      const Face& t = mesh.faces[f];
      const Vec3 q = closest_on_triangle(*point, mesh.vertices[static_cast<std::size_t>(t[0])],
                                         mesh.vertices[static_cast<std::size_t>(t[1])],
                                         mesh.vertices[static_cast<std::size_t>(t[2])]);
      const double d = distance(q, *point);
      if (part_face < 0 || d < part_key) part_key = d, part_face = static_cast<std::int64_t>(f);
    }
    if (part_face >= 0) best.offer(part_key, static_cast<std::int64_t>(part), part_face);
  }
  if (best.part < 0) throw UserError(MODULE, "That face is no longer in the model");
  return {best.part, best.face};
}

}  // namespace wexbay::server
