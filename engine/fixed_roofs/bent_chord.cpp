/*
 * Thins each ring of an outline to a few chords, roofs the polygon they form, and bends that roof
 * sideways until its foot follows the original curve. bent_chord_roof drives it: kept picks the
 * chord ends, each chord is stored with the outline vertices it spans, the chord roof is
 * subdivided, and bend moves its vertices by those stretches. The bent mesh must then pass the
 * closedness, volume and roof_faces_up checks before it is joined to a slab. Unsuitable shapes
 * give an empty result, while bad arguments and non-finite coordinates throw.
 */
#include "engine/fixed_roofs/bent_chord.hpp"
#include "engine/fixed_roofs/bent_chord_detail.hpp"

#include <algorithm>
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/fixed_roofs/native_roof.hpp"
#include "engine/fixed_roofs/subdivision.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

constexpr double SIMPLIFY_TOLERANCE = 1e-4;
constexpr double MAX_EDGE = 2.0;
constexpr std::size_t FACE_LIMIT = 400000;
constexpr double SHADOW_TOLERANCE = 1e-4;  // per unit of outline length
constexpr double RAD_TO_DEG = 57.29577951308232;

// The cross and dot products go to atan2 unscaled, so edge lengths need no normalising; the
// absolute value makes left and right turns count alike.
double turn_at(const Point2& a, const Point2& b, const Point2& c) {
  const double ux = b[0] - a[0], uy = b[1] - a[1];
  const double wx = c[0] - b[0], wy = c[1] - b[1];
  return std::abs(std::atan2(ux * wy - uy * wx, ux * wx + uy * wy)) * RAD_TO_DEG;
}

Contour pick(const Contour& ring, const std::vector<std::int64_t>& ids) {
  Contour out;
  out.reserve(ids.size());
  for (std::int64_t i : ids) out.push_back(ring[static_cast<std::size_t>(i)]);
  return out;
}

// The first point is repeated so that the closing edge takes part in the distance measurement. The
// ring must not be empty.
Polygon closed_line(const Contour& ring) {
  Contour line = ring;
  line.push_back(ring.front());
  return Polygon::line_string(line);
}

// The point at arc length s along a polyline whose cumulative lengths are r (numpy's interp).
Point2 along(const std::vector<Point2>& p, const std::vector<double>& r, double s) {
  if (!(s > r.front())) return p.front();
  if (s >= r.back()) return p.back();
  // upper_bound gives r[j] <= s < r[j + 1], so dr is positive even where repeated points have
  // equal lengths: for r = {0, 2, 2, 5} and s = 2, j is 2 and dr is 3. The two returns above keep
  // j + 1 in range.
  const std::size_t j = static_cast<std::size_t>(std::upper_bound(r.begin(), r.end(), s) - r.begin()) - 1;
  const double dr = r[j + 1] - r[j];
  Point2 out;
  for (int k = 0; k < 2; ++k) out[k] = (p[j + 1][k] - p[j][k]) / dr * (s - r[j]) + p[j][k];
  return out;
}

void check_finite(const std::vector<Point2>& ring) {
  for (const Point2& p : ring)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
      throw GeometryError("fixed_roofs", "A chord ring needs finite coordinates.");
}

double longest_edge(const Mesh& mesh) {
  double longest = 0.0;
  for (const Face& f : mesh.faces)
    for (int i = 0; i < 3; ++i) {
      const Vec3& a = mesh.vertices[static_cast<std::size_t>(f[i])];
      const Vec3& b = mesh.vertices[static_cast<std::size_t>(f[(i + 1) % 3])];
      longest = std::max(longest, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
    }
  return longest;
}

}  // namespace

namespace bent_chord_detail {

// Every roof vertex moved sideways by the inverse-fourth-power blend of the chords' shifts.
void bend(std::vector<Vec3>& vertices, const std::vector<Chord>& chords) {
  // Shifts are summed over all chords before any vertex moves, so each distance is measured on the
  // unbent roof and chord order has no bias. There must be at least one chord, or the final
  // division is by zero.
  const std::size_t n = vertices.size();
  std::vector<double> sum_x(n, 0.0), sum_y(n, 0.0), sum_w(n, 0.0);
  std::vector<double> cumulative;
  for (const Chord& chord : chords) {
    const double dx = chord.end[0] - chord.start[0], dy = chord.end[1] - chord.start[1];
    // The floor keeps t at 0 for a chord of zero length instead of dividing zero by zero.
    const double length2 = std::max(dx * dx + dy * dy, 1e-300);
    // A two-point stretch is the chord itself: its shift is zero, but its weight still counts and
    // holds nearby vertices in place.
    const bool bent = chord.stretch.size() >= 3;
    if (bent) {
      cumulative.assign(1, 0.0);
      for (std::size_t i = 1; i < chord.stretch.size(); ++i)
        cumulative.push_back(cumulative.back() + std::hypot(chord.stretch[i][0] - chord.stretch[i - 1][0],
                                                            chord.stretch[i][1] - chord.stretch[i - 1][1]));
    }
    for (std::size_t i = 0; i < n; ++i) {
      const double x = vertices[i][0], y = vertices[i][1];
      const double t = std::clamp(((x - chord.start[0]) * dx + (y - chord.start[1]) * dy) / length2, 0.0, 1.0);
      const double px = chord.start[0] + t * dx, py = chord.start[1] + t * dy;
      const double d2 = (x - px) * (x - px) + (y - py) * (y - py);
      double sx = 0.0, sy = 0.0;
      if (bent) {
        const Point2 target = along(chord.stretch, cumulative, t * cumulative.back());
        sx = target[0] - px;
        sy = target[1] - py;
      }
      // The floor caps the weight at 1e48 for a vertex on the chord, which drowns out a chord 1
      // away (weight 1) or 2 away (weight 1/16). Where two chords meet both weigh the same, and
      // both shifts are zero there.
      const double m = std::max(d2, 1e-24);
      const double w = 1.0 / (m * m);
      sum_x[i] += w * sx;
      sum_y[i] += w * sy;
      sum_w[i] += w;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    vertices[i][0] += sum_x[i] / sum_w[i];
    vertices[i][1] += sum_y[i] / sum_w[i];
  }
}

bool roof_faces_up(const Mesh& mesh, const Polygon& outline) {
  double lowest = mesh.vertices.front()[2];
  for (const Vec3& v : mesh.vertices) lowest = std::min(lowest, v[2]);
  const std::vector<Vec3> normals = face_normals(mesh);
  const std::vector<double> areas = face_areas(mesh);
  double shadow = 0.0;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    bool base = true;
    for (std::int64_t v : mesh.faces[f]) base = base && std::abs(mesh.vertices[static_cast<std::size_t>(v)][2] - lowest) <= 1e-9;
    if (base) continue;
    // Zero is refused too, so a vertical wall fails as an overhang does.
    if (normals[f][2] <= 0.0) return false;
    // Area times the normal's z is the face's area in plan. Upward faces that overlap make the sum
    // too large: a 2 x 2 outline has length 8 and so allows a difference of 0.0008.
    shadow += areas[f] * normals[f][2];
  }
  return std::abs(shadow - outline.area()) <= SHADOW_TOLERANCE * outline.length();
}

}  // namespace bent_chord_detail

using namespace bent_chord_detail;

std::vector<double> turns(const std::vector<Point2>& ring) {
  check_finite(ring);
  const std::size_t n = ring.size();
  std::vector<double> out(n);
  // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero at i = 0.
  for (std::size_t i = 0; i < n; ++i) out[i] = turn_at(ring[(i + n - 1) % n], ring[i], ring[(i + 1) % n]);
  return out;
}

std::vector<std::int64_t> kept(const std::vector<Point2>& ring) {
  const std::size_t n = ring.size();
  // A turn depends only on the two remaining neighbours, so a removal changes theirs alone.
  std::vector<std::size_t> prev(n), next(n);
  for (std::size_t i = 0; i < n; ++i) {
    prev[i] = (i + n - 1) % n;
    next[i] = (i + 1) % n;
  }
  // This call also rejects non-finite coordinates before the loop compares any turns.
  std::vector<double> turn = turns(ring);
  std::vector<bool> gone(n, false);
  std::size_t left = n;
  while (left > 3) {
    // n means no candidate yet; the strict comparison below leaves ties with the lowest index.
    std::size_t best = n;
    for (std::size_t i = 0; i < n; ++i)
      if (!gone[i] && (best == n || turn[i] < turn[best])) best = i;
    if (!(turn[best] < CHORD_TURN)) break;
    gone[best] = true;
    --left;
    const std::size_t a = prev[best], c = next[best];
    next[a] = c;
    prev[c] = a;
    // At least three vertices remain, so both turns have distinct neighbours. With equal edges
    // turning by 1.2 degrees, one removal raises each neighbour to 1.8, above CHORD_TURN, so both
    // stay.
    turn[a] = turn_at(ring[prev[a]], ring[a], ring[c]);
    turn[c] = turn_at(ring[a], ring[c], ring[next[c]]);
  }
  std::vector<std::int64_t> out;
  out.reserve(left);
  for (std::size_t i = 0; i < n; ++i)
    if (!gone[i]) out.push_back(static_cast<std::int64_t>(i));
  return out;
}

std::optional<Solid> bent_chord_roof(const Polygon& poly, double max_shift) {
  if (!std::isfinite(max_shift) || max_shift < 0.0)
    throw GeometryError("fixed_roofs", "The chord shift limit must be a finite number, not negative.");
  const Polygon outline = poly.simplify(SIMPLIFY_TOLERANCE, true);
  if (outline.geom_type() != "Polygon" || outline.is_empty() || !outline.is_valid()) return std::nullopt;

  // The exterior goes first because chord_rings.front() becomes the shell; rings, retained and
  // chord_rings share one index.
  std::vector<Contour> rings{outline.exterior()};
  for (Contour& hole : outline.interiors()) rings.push_back(std::move(hole));
  std::vector<std::vector<std::int64_t>> retained;
  std::vector<Contour> chord_rings;
  for (const Contour& ring : rings) {
    retained.push_back(kept(ring));
    chord_rings.push_back(pick(ring, retained.back()));
  }
  const Polygon chord_poly =
      Polygon::from_rings(chord_rings.front(), std::vector<Contour>(chord_rings.begin() + 1, chord_rings.end()));
  // Dropping vertices can make a hole's ring cross the exterior's even when the outline itself is
  // valid.
  if (!chord_poly.is_valid() || !(chord_poly.area() > 0.0)) return std::nullopt;
  double shift = 0.0;
  for (std::size_t r = 0; r < rings.size(); ++r)
    shift = std::max(shift, closed_line(rings[r]).hausdorff_distance(closed_line(chord_rings[r])));
  if (shift > max_shift) return std::nullopt;

  std::vector<Chord> chords;
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const Contour& ring = rings[r];
    const std::vector<std::int64_t>& ids = retained[r];
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const auto a = static_cast<std::size_t>(ids[k]), b = static_cast<std::size_t>(ids[(k + 1) % ids.size()]);
      Chord chord{ring[a], ring[b], {}};
      // Walks from a to b inclusive, wrapping past the ring's end. With six vertices and ids {0,
      // 2, 3, 4, 5}, the first stretch is 0, 1, 2 and the last is 5, 0.
      for (std::size_t i = a;; i = (i + 1) % ring.size()) {
        chord.stretch.push_back(ring[i]);
        if (i == b) break;
      }
      chords.push_back(std::move(chord));
    }
  }

  Mesh roof;
  try {
    roof = native_roof_mesh(chord_poly, false).first;
  } catch (const GeometryError&) {
    return std::nullopt;
  }
  // Every pass at least halves the longest edge, so an edge beyond MAX_EDGE * 2^passes can never
  // come down to size: say so now, before a face cap cuts the subdivision short and hides it.
  if (longest_edge(roof) > std::ldexp(MAX_EDGE, SUBDIVISION_PASSES))
    throw GeometryError("fixed_roofs", "Roof subdivision left an edge longer than the size limit");
  // Subdivision has to come before bending: bend moves only existing vertices, so a long unsplit
  // edge would stay straight across the curve.
  roof = subdivide_to_size(roof, MAX_EDGE, SUBDIVISION_PASSES, FACE_LIMIT, true);
  if (roof.faces.size() > FACE_LIMIT) return std::nullopt;

  bend(roof.vertices, chords);
  const Mesh bent = make_mesh(std::move(roof.vertices), std::move(roof.faces), true);
  // Moving vertices sideways can fold or invert faces without changing the connectivity, so volume
  // and facing are tested on the bent mesh, not on the chord roof.
  const EdgeTests tests = edge_tests(bent);
  if (!tests.watertight || !tests.winding_consistent || !(signed_volume(bent) > 0.0)) return std::nullopt;
  if (!roof_faces_up(bent, outline)) return std::nullopt;

  try {
    // The slab takes the simplified outline, not the chord polygon, to match the bent foot; a
    // failed union counts as a refusal.
    return solid_mesh(bent).union_with(poly_solid(outline, BASE - 0.05, BASE));
  } catch (const GeometryError&) {
    return std::nullopt;
  }
}

}  // namespace wexbay
