/*
 * Turns line records into closed solids, one for each group linked by mitres. A stroke becomes a
 * tube between two five-point sections, capped at free and joined ends but open at a mitre, where
 * the neighbour's section has to supply the same points. The records are checked before their
 * partner indices are followed. A group's tubes are then welded and rewound, and must be
 * watertight before conversion.
 */
#include "engine/solids/strips.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/input_checks.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/junctions.hpp"

namespace wexbay {

namespace {

constexpr double FOOT_DEPTH = 0.05;

double axis_length(const PrimitiveRecord& q) {
  return std::hypot(q.end[0] - q.start[0], q.end[1] - q.start[1]);
}

bool finite(const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

std::string index_set(const std::set<int>& group) {
  std::string out = "{";
  for (int i : group) {
    if (out.size() > 1) out += ", ";
    out += std::to_string(i);
  }
  return out + "}";
}

}  // namespace

Mesh line_strip_mesh(const PrimitiveRecord& q) {
  const double length = axis_length(q);
  // The comparison is negated so that a NaN length fails it too, and it has to come before the
  // division by length.
  if (!finite(q.start) || !finite(q.end) || !(length >= junctions::MIN_SOLVED_LENGTH) ||
      !std::isfinite(q.width))
    throw GeometryError("solids", "Degenerate line strip: the stroke's ends are closer than 1e-7 or not finite");
  const Point2 d{(q.end[0] - q.start[0]) / length, (q.end[1] - q.start[1]) / length};
  const Point2 n{-d[1], d[0]};
  const double h = q.width / 2.0;

  Mesh mesh;
  mesh.vertices.reserve(10);
  for (End e : ENDS) {
    const Point2& c = q.point(e);
    const double sign = e == End::Start ? -1.0 : 1.0;
    Point2 left, right;
    if (const auto& miter = q.miter(e)) {
      // Signed distance from the end point along the left normal n. The inner point lies left or
      // right depending on the corner's turn, and swapped sides would cross the tube's walls.
      const auto side = [&](const Point2& m) { return (m[0] - c[0]) * n[0] + (m[1] - c[1]) * n[1]; };
      const bool inner_left = side(miter->inner_xy) > side(miter->outer_xy);
      left = inner_left ? miter->inner_xy : miter->outer_xy;
      right = inner_left ? miter->outer_xy : miter->inner_xy;
    } else {
      // A free end moves its feet h outward while the ridge stays at the end point, giving the
      // 45-degree hip: width 2 and a start at x = 0 along +x put them at x = -1.
      const double reach = q.join(e) ? 0.0 : sign * h;
      const Point2 f{c[0] + reach * d[0], c[1] + reach * d[1]};
      left = {f[0] + h * n[0], f[1] + h * n[1]};
      right = {f[0] - h * n[0], f[1] - h * n[1]};
    }
    mesh.vertices.push_back({left[0], left[1], BASE});
    mesh.vertices.push_back({c[0], c[1], BASE + h});
    mesh.vertices.push_back({right[0], right[1], BASE});
    mesh.vertices.push_back({right[0], right[1], BASE - FOOT_DEPTH});
    mesh.vertices.push_back({left[0], left[1], BASE - FOOT_DEPTH});
  }
  for (const Vec3& v : mesh.vertices)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
      throw GeometryError("solids", "Degenerate line strip: a mitre point is not finite");

  for (std::int64_t j = 0; j < 5; ++j) {
    const std::int64_t k = (j + 1) % 5;
    mesh.faces.push_back({j, k, 5 + k});
    mesh.faces.push_back({j, 5 + k, 5 + j});
  }
  for (End e : ENDS) {
    if (q.miter(e)) continue;
    const std::int64_t off = e == End::Start ? 0 : 5;
    mesh.faces.push_back({off, off + 1, off + 2});
    mesh.faces.push_back({off, off + 2, off + 3});
    mesh.faces.push_back({off, off + 3, off + 4});
  }
  return mesh;
}

std::vector<Solid> build_joined_lines(const std::vector<PrimitiveRecord>& records) {
  checks::records(records, "solids");
  const int count = static_cast<int>(records.size());
  std::set<int> pending;
  for (int i = 0; i < count; ++i)
    if (records[i].type == "line") pending.insert(i);

  std::vector<Solid> solids;
  while (!pending.empty()) {
    std::set<int> group;
    std::vector<int> stack{*pending.begin()};
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      // An index can be stacked twice before its first visit; the failed insert drops the repeat,
      // so a closed frame ends the walk.
      if (!group.insert(i).second) continue;
      for (End e : ENDS) {
        const auto& miter = records[i].miter(e);
        if (!miter) continue;
        const int partner = miter->partner;
        if (partner >= 0 && partner < count && records[partner].type == "line" && !group.count(partner))
          stack.push_back(partner);
      }
    }
    for (int i : group) pending.erase(i);

    // Only a lone record without mitres may be skipped. In other cases a stroke without an axis
    // reaches line_strip_mesh, which throws.
    if (group.size() == 1) {
      const PrimitiveRecord& q = records[*group.begin()];
      // A stroke with no axis left has no volume of its own.
      if (!q.start_miter && !q.end_miter &&
          !(finite(q.start) && finite(q.end) && axis_length(q) >= junctions::MIN_SOLVED_LENGTH))
        continue;
    }
    std::vector<Mesh> strips;
    strips.reserve(group.size());
    for (int i : group) strips.push_back(line_strip_mesh(records[i]));
    // Strips share no vertices until the weld, so it must precede the watertightness test. Ridge
    // tips that differ in height stay apart: widths 1.0 and 1.0 + 5e-7 leave a gap of 2.5e-7, and
    // the group is refused.
    const Mesh mesh = fix_normals(merge_vertices(concatenate(strips), 8), true);
    if (!is_watertight(mesh))
      throw GeometryError("solids", "Unclosed paired corner strips: " + index_set(group));
    solids.push_back(solid_mesh(mesh));
  }
  return solids;
}

}  // namespace wexbay
