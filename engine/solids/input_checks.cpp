#include "engine/solids/input_checks.hpp"

#include <cctype>
#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/solids/primitives.hpp"

namespace wexbay::checks {

namespace {

bool all_finite(const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }
bool all_finite(const Vec3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

[[noreturn]] void not_finite(const char* module, std::string_view what, const char* kind) {
  throw GeometryError(module, std::string(what) + kind);
}

std::string lowercase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

constexpr const char* NUMBER = " is not a finite number.";
constexpr const char* POINT = " has a coordinate that is not a finite number.";

// The fields of item `position` (called `noun`), judged one by one; a message is only built for
// a field that fails.
class Fields {
public:
  Fields(const char* module, const char* noun, std::size_t position)
      : module_(module), noun_(noun), position_(position) {}
  void number(double v, const char* field) const {
    if (!std::isfinite(v)) fail(field, NUMBER);
  }
  void point(const Point2& p, const char* field) const {
    if (!all_finite(p)) fail(field, POINT);
  }
  void index(int i, std::size_t count, const char* field) const {
    if (i < 0 || static_cast<std::size_t>(i) >= count)
      throw IndexError(module_, name(field) + " names record " + std::to_string(i) + ", but there are " +
                                    std::to_string(count) + " records.");
  }

private:
  std::string name(const char* field) const {
    if (position_ == UNNAMED) return std::string("The ") + lowercase(noun_) + "'s " + field;
    return std::string(noun_) + " " + std::to_string(position_) + "'s " + field;
  }
  [[noreturn]] void fail(const char* field, const char* kind) const { not_finite(module_, name(field), kind); }

  const char* module_;
  const char* noun_;
  std::size_t position_;
};

}  // namespace

void finite(double value, const char* module, std::string_view what) {
  if (!std::isfinite(value)) not_finite(module, what, NUMBER);
}

void finite(const Point2& p, const char* module, std::string_view what) {
  if (!all_finite(p)) not_finite(module, what, POINT);
}

void finite(const Vec3& p, const char* module, std::string_view what) {
  if (!all_finite(p)) not_finite(module, what, POINT);
}

void finite(std::span<const Point2> points, const char* module, std::string_view what) {
  for (const Point2& p : points) finite(p, module, what);
}

void finite(std::span<const Vec3> points, const char* module, std::string_view what) {
  for (const Vec3& p : points) finite(p, module, what);
}

void finite(const Polygon& g, const char* module, std::string_view what) {
  const std::vector<Point2> coords = g.coords();
  finite(std::span<const Point2>(coords), module, what);
}

void record(const PrimitiveRecord& r, std::size_t position, const char* module) {
  const Fields f(module, "Record", position);
  f.number(r.width, "width");
  if (r.is_circle()) {
    f.point(r.center, "centre");
    f.number(r.radius, "radius");
    return;
  }
  f.point(r.start, "start");
  f.point(r.end, "end");
  f.point(r.direction, "direction");
  f.number(r.boundary_support, "boundary support");
  f.point({r.support_interval[0], r.support_interval[1]}, "support interval");
  for (End e : ENDS)
    if (const auto& m = r.miter(e)) {
      f.point(m->tip_xy, "mitre tip");
      f.point(m->inner_xy, "inner mitre point");
      f.point(m->outer_xy, "outer mitre point");
      f.number(m->ridge_z_mm, "mitre ridge height");
    }
}

void records(const std::vector<PrimitiveRecord>& records, const char* module) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const PrimitiveRecord& r = records[i];
    record(r, i, module);
    const Fields f(module, "Record", i);
    for (End e : ENDS)
      if (const auto& m = r.miter(e)) f.index(m->partner, records.size(), "mitre");
  }
}

void candidates(const std::vector<OutlineCandidate>& candidates, const char* module) {
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const OutlineCandidate& q = candidates[i];
    const Fields f(module, "Candidate", i);
    f.number(q.width, "width");
    // A stroke of no width would turn the inward buffer into an outward one.
    if (!(q.width > 0.0))
      throw GeometryError(module, "Candidate " + std::to_string(i) + "'s width is not positive.");
    f.number(q.support, "support");
    if (q.is_arc()) {
      f.point(q.c, "centre");
      f.number(q.r, "radius");
      continue;
    }
    f.point(q.d, "direction");
    f.point(q.n, "normal");
    f.number(q.off, "offset");
    for (const auto& [a, b] : q.intervals) f.point({a, b}, "interval");
  }
}

void mesh(const std::vector<Vec3>& vertices, const std::vector<Face>& faces, const char* module) {
  check_faces(faces, vertices.size());
  for (const Face& face : faces)
    for (std::int64_t v : face)
      if (!all_finite(vertices[static_cast<std::size_t>(v)]))
        throw GeometryError(module, "Vertex " + std::to_string(v) +
                                        " of the mesh has a coordinate that is not a finite number.");
}

void mesh(const Mesh& m, const char* module) { mesh(m.vertices, m.faces, module); }

}  // namespace wexbay::checks
