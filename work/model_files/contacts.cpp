/*
 * Decides whether two meshes touch, nearly touch or are apart, within a tolerance that grows with
 * their joint size. The test goes from cheap to costly: bounding boxes, then a union when both
 * have solids, then distances from the vertices of each to the surface of the other, and
 * containment where no union could tell. ContactShape keeps the bounds and the costly per-mesh
 * results, so one shape can serve several pairs.
 */
#include "work/model_files/contacts.hpp"

#include <algorithm>
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/base/random.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::model_files {

namespace {

const char* const MODULE = "model_files";
constexpr double TOLERANCE_SHARE = 1e-6;
constexpr double TOLERANCE_FLOOR = 1e-8;
// Vertices measured per direction; beyond this a seeded draw keeps the test cheap and repeatable.
constexpr std::size_t MEASURED = 20000;
// Candidates tested for containment.
constexpr std::size_t CONTAINED = 2000;

std::array<Vec3, 2> checked_bounds(const Mesh& mesh) {
  if (mesh.faces.empty()) throw UserError(MODULE, "A contact test needs meshes with faces.");
  check_faces(mesh.faces, mesh.vertices.size());
  for (const Vec3& v : mesh.vertices)
    for (double c : v)
      if (!std::isfinite(c)) throw UserError(MODULE, "A mesh has a coordinate that is not finite.");
  return mesh_bounds(mesh);
}

bool within(const Vec3& p, const std::array<Vec3, 2>& box, double tol) {
  for (int k = 0; k < 3; ++k)
    if (!(box[0][k] - tol <= p[k] && p[k] <= box[1][k] + tol)) return false;
  return true;
}

}  // namespace

namespace detail {

// Only the addresses of the mesh and the optional solid are stored, so both must outlive the
// shape. Computing the bounds also validates the mesh, before any other method can use it.
ContactShape::ContactShape(const Mesh& mesh, const std::optional<Solid>& solid)
    : mesh_(&mesh), solid_(&solid), bounds_(checked_bounds(mesh)) {}

bool ContactShape::watertight() const {
  if (!watertight_) watertight_ = is_watertight(*mesh_);
  return *watertight_;
}

const MeshQuery* ContactShape::query() const {
  if (!query_made_) {
    // A separate flag marks the attempt, because a null query is a valid result: it means that no
    // face has a positive area, and it is not worked out again.
    query_made_ = true;
    const std::vector<double> areas = face_areas(*mesh_);
    if (std::any_of(areas.begin(), areas.end(), [](double a) { return a > 0.0; }))
      query_ = std::make_unique<MeshQuery>(*mesh_);
  }
  return query_.get();
}

double pair_tolerance(const ContactShape& a, const ContactShape& b) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double d = std::max(a.bounds()[1][k], b.bounds()[1][k]) - std::min(a.bounds()[0][k], b.bounds()[0][k]);
    sum += d * d;
  }
  // Joint bounds of 300 by 400 by 0 have a diagonal of 500 and give 0.0005; the floor takes over
  // for diagonals below 0.01.
  return std::max(TOLERANCE_SHARE * std::sqrt(sum), TOLERANCE_FLOOR);
}

bool boxes_meet(const ContactShape& a, const ContactShape& b) {
  const double tol = pair_tolerance(a, b);
  for (int k = 0; k < 3; ++k) {
    if (a.bounds()[0][k] > b.bounds()[1][k] + tol || b.bounds()[0][k] > a.bounds()[1][k] + tol) return false;
  }
  return true;
}

Contact touching(const ContactShape& a, const ContactShape& b) {
  if (!boxes_meet(a, b)) return {};
  const double tol = pair_tolerance(a, b);
  const bool solid = a.solid() && b.solid();
  if (solid && a.solid()->union_with(*b.solid()).decompose().size() == 1) return {TOUCH, 0.0};

  std::optional<double> gap;
  // Both directions are needed: a small part resting on the middle of a large face has vertices
  // near it, while the large face's own corners may be far away.
  for (const auto& [p, q] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    std::vector<Vec3> candidates;
    for (const Vec3& v : p->mesh().vertices)
      if (within(v, q->bounds(), tol)) candidates.push_back(v);
    if (candidates.empty()) continue;
    if (candidates.size() > MEASURED) {
      Random draw(0);
      std::vector<Vec3> drawn;
      drawn.reserve(MEASURED);
      for (std::size_t i : draw.sample_without_replacement(candidates.size(), MEASURED)) drawn.push_back(candidates[i]);
      candidates = std::move(drawn);
    }
    const MeshQuery* query = q->query();
    if (query) {
      double nearest = std::numeric_limits<double>::infinity();
      for (const ClosestPoint& c : query->closest_points(candidates)) nearest = std::min(nearest, c.distance);
      if (nearest <= tol) gap = gap ? std::min(*gap, nearest) : nearest;
    }
    // Catches a mesh lying deep inside the other, where no surface is within tolerance. With two
    // solids the union has already settled that case.
    if (!solid && query && q->watertight()) {
      const std::size_t n = std::min(candidates.size(), CONTAINED);
      const std::vector<Vec3> first(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(n));
      for (bool inside : query->contains(first))
        if (inside) return {TOUCH, 0.0};
    }
  }
  if (!gap) return {};
  // With two solids the union stayed in separate pieces, so a small gap means only NEAR; without
  // them closeness is the best evidence and counts as TOUCH.
  return {solid ? NEAR : TOUCH, gap};
}

}  // namespace detail

double pair_tolerance(const Mesh& a, const Mesh& b) {
  const std::optional<Solid> none;
  return detail::pair_tolerance(detail::ContactShape(a, none), detail::ContactShape(b, none));
}

Contact touching(const Mesh& a, const Mesh& b, const std::optional<Solid>& ma, const std::optional<Solid>& mb) {
  return detail::touching(detail::ContactShape(a, ma), detail::ContactShape(b, mb));
}

}  // namespace wexbay::model_files
