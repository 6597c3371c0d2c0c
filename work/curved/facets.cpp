/*
 * Measures how far flat triangles stand off a fitted surface and shifts vertices by that height.
 * Triangles go through near_facets, facet_points and to_flat, and the third coordinate of the flat
 * samples is the height that facet_sag and the FacetFloor constructor reduce to one largest value.
 * The constructor also interpolates the heights over the other two coordinates, for settle to add
 * later. on_surface tests whole mesh faces instead, and floor_tolerance derives a tolerance from a
 * JSON record.
 */
#include "work/curved/facets.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/scattered_linear.hpp"

namespace wexbay::curved {

namespace {

// More divisions than this per edge add samples without telling more about the sag.
constexpr int MAX_DIVISIONS = 32;

bool finite(const Vec3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

void check_triangles(const Points& triangles) {
  if (triangles.size() % 3 != 0) throw GeometryError("curved", "Triangle corners must come in threes.");
  for (const Vec3& p : triangles)
    if (!finite(p)) throw GeometryError("curved", "Triangle corners must be finite numbers.");
}

// Only NaN and infinities are refused. A negative margin passes and shrinks the window instead of
// growing it.
void check_length(double value, const char* what) {
  if (!std::isfinite(value)) throw GeometryError("curved", std::string("The ") + what + " must be a finite length.");
}

double distance(const Vec3& a, const Vec3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// Samples near the window and their flat coordinates, as the sag and the floor both take them.
Flat flat_samples(const FlatMap& surface, const Points& triangles, const Bounds& bounds, double spacing,
                  double margin) {
  // Triangles are filtered before sampling because one triangle can yield up to 33 * 34 / 2 = 561
  // points.
  const Points samples = facet_points(near_facets(surface, triangles, bounds, margin), spacing);
  return samples.empty() ? Flat{} : surface.to_flat(samples);
}

double largest_height(const Flat& flat) {
  double out = 0.0;
  for (const Vec3& f : flat) out = std::max(out, std::fabs(f[2]));
  return out;
}

}  // namespace

std::vector<std::int64_t> on_surface(const FlatMap& surf, const Mesh& mesh, const std::vector<std::int64_t>& faces,
                                     double tolerance) {
  // An infinite tolerance passes and leaves the decision to the normal test; a negative one admits
  // the listed faces alone, since heights are absolute.
  if (std::isnan(tolerance)) throw GeometryError("curved", "The tolerance of faces on a surface must be a number.");
  check_faces(mesh.faces, mesh.vertices.size());
  const auto face_count = static_cast<std::int64_t>(mesh.faces.size());
  for (std::int64_t f : faces)
    if (f < 0 || f >= face_count) throw IndexError("curved", "A face index lies outside the mesh.");
  for (const Vec3& p : mesh.vertices)
    if (!finite(p)) throw GeometryError("curved", "Mesh vertices must be finite numbers.");
  // One flag per face merges the tested and the listed faces, so duplicates collapse and the
  // output comes out ascending without a sort.
  std::vector<bool> marked(mesh.faces.size(), false);
  if (!mesh.faces.empty()) {
    const Flat vertex_flat = surf.to_flat(mesh.vertices);
    Points centres;
    centres.reserve(mesh.faces.size());
    for (const Face& face : mesh.faces) {
      Vec3 c{0.0, 0.0, 0.0};
      for (std::int64_t v : face)
        for (int k = 0; k < 3; ++k) c[k] += mesh.vertices[static_cast<std::size_t>(v)][k];
      for (int k = 0; k < 3; ++k) c[k] /= 3.0;
      centres.push_back(c);
    }
    const Flat c = surf.to_flat(centres);
    // The up direction at each centroid is a finite difference: the flat point and a copy raised
    // by 0.001 are both mapped back to space and subtracted. This needs nothing from the surface
    // but its two mappings.
    Flat raised = c;
    for (Vec3& r : raised) r[2] += 0.001;
    const Points low = surf.to_3d(c);
    const Points high = surf.to_3d(raised);
    const std::vector<Vec3> normals = face_normals(mesh);
    const double limit = std::cos(FLAT_DEGREES * PI / 180.0);
    for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
      double h = 0.0;
      for (std::int64_t v : mesh.faces[i]) h = std::max(h, std::fabs(vertex_flat[static_cast<std::size_t>(v)][2]));
      const Vec3 up{high[i][0] - low[i][0], high[i][1] - low[i][1], high[i][2] - low[i][2]};
      const double length = std::hypot(up[0], up[1], up[2]);
      // Cosine of the angle between the face normal and up. A smaller angle gives a larger cosine,
      // hence the test against limit with >; a face turned over gets a negative value and fails
      // even at height 0.
      const double along = (normals[i][0] * up[0] + normals[i][1] * up[1] + normals[i][2] * up[2]) / length;
      marked[i] = h <= tolerance && along > limit;
    }
  }
  for (std::int64_t f : faces) marked[static_cast<std::size_t>(f)] = true;
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < marked.size(); ++i)
    if (marked[i]) out.push_back(static_cast<std::int64_t>(i));
  return out;
}

Points facet_points(const Points& triangles, double spacing) {
  if (std::isnan(spacing)) throw GeometryError("curved", "The sample spacing must be a number.");
  check_triangles(triangles);
  const std::size_t m = triangles.size() / 3;
  if (m == 0) return {};
  const double step = std::max(spacing, 0.000001);
  std::vector<int> divisions(m);
  std::map<int, std::vector<std::size_t>> groups;  // ascending division counts
  for (std::size_t t = 0; t < m; ++t) {
    const Vec3& a = triangles[3 * t];
    const Vec3& b = triangles[3 * t + 1];
    const Vec3& c = triangles[3 * t + 2];
    const double longest = std::max({distance(a, b), distance(b, c), distance(c, a)});
    // Longest edge 2.5 at step 1 gives 3 divisions and 10 samples. The clamp comes before the cast
    // because an edge of 10000 at the smallest step gives 1e10, too large for an int. Coinciding
    // corners give 0, raised to 1 so that the weights don't divide by zero.
    const double n = std::ceil(longest / step);
    divisions[t] = static_cast<int>(std::clamp(n, 1.0, double(MAX_DIVISIONS)));
    groups[divisions[t]].push_back(t);
  }
  Points out;
  for (const auto& [n, members] : groups) {
    // The barycentric pattern of this division count, built once for all its triangles.
    std::vector<std::array<double, 3>> weights;
    // For n = 2 the weights run (0, 0, 1), (0, 0.5, 0.5), (0, 1, 0), (0.5, 0, 0.5), (0.5, 0.5, 0),
    // (1, 0, 0), from the third corner to the first.
    for (int a = 0; a <= n; ++a)
      for (int b = 0; a + b <= n; ++b)
        weights.push_back({double(a) / n, double(b) / n, double(n - a - b) / n});
    out.reserve(out.size() + members.size() * weights.size());
    for (std::size_t t : members) {
      const Vec3& p0 = triangles[3 * t];
      const Vec3& p1 = triangles[3 * t + 1];
      const Vec3& p2 = triangles[3 * t + 2];
      for (const auto& w : weights)
        out.push_back({w[0] * p0[0] + w[1] * p1[0] + w[2] * p2[0], w[0] * p0[1] + w[1] * p1[1] + w[2] * p2[1],
                       w[0] * p0[2] + w[1] * p1[2] + w[2] * p2[2]});
    }
  }
  return out;
}

Points near_facets(const FlatMap& surface, const Points& triangles, const Bounds& bounds, double margin) {
  check_triangles(triangles);
  for (double b : bounds)
    if (!std::isfinite(b)) throw GeometryError("curved", "A window's bounds must be finite numbers.");
  check_length(margin, "margin of a window");
  if (triangles.empty()) return triangles;
  const Flat flat = surface.to_flat(triangles);
  const auto [x0, y0, x1, y1] = bounds;
  // A window of 10 by 4 with margin 2 gives 14, and a triangle exactly 14 wide is dropped because
  // the comparison is strict.
  const double widest = std::max(x1 - x0, y1 - y0) + 2 * margin;
  // Collects the corners in space, not the unrolled ones: sampling must run across the flat facet
  // itself for its middle to show a height off a curved surface.
  Points out;
  for (std::size_t t = 0; t < triangles.size(); t += 3) {
    const double xs[3] = {flat[t][0], flat[t + 1][0], flat[t + 2][0]};
    const double ys[3] = {flat[t][1], flat[t + 1][1], flat[t + 2][1]};
    const double xlo = std::min({xs[0], xs[1], xs[2]}), xhi = std::max({xs[0], xs[1], xs[2]});
    const double ylo = std::min({ys[0], ys[1], ys[2]}), yhi = std::max({ys[0], ys[1], ys[2]});
    // Overlap is judged on the triangle's bounding box and includes touching, so a triangle whose
    // box alone reaches the window is kept too.
    if (xhi >= x0 - margin && xlo <= x1 + margin && yhi >= y0 - margin && ylo <= y1 + margin && xhi - xlo < widest)
      out.insert(out.end(), triangles.begin() + static_cast<std::ptrdiff_t>(t),
                 triangles.begin() + static_cast<std::ptrdiff_t>(t + 3));
  }
  return out;
}

double facet_sag(const FlatMap& surface, const Points& triangles, const Bounds& bounds, double spacing,
                 double margin) {
  return largest_height(flat_samples(surface, triangles, bounds, spacing, margin));
}

FacetFloor::FacetFloor(const FlatMap& surface, const Points& triangles, const Bounds& bounds, double spacing,
                       double span_, double band_, double margin) {
  check_length(span_, "span of a floor");
  if (!std::isfinite(band_) || band_ < 0.0)
    throw GeometryError("curved", "The band of a floor must be a finite length, not negative.");
  const Flat flat = flat_samples(surface, triangles, bounds, spacing, margin);
  sag = largest_height(flat);
  band = band_;
  // With sag 0.05, band 0.01 and a requested span of 0 this gives 0.21. A ramp of at least 4 sag
  // means the shift in settle changes by at most a quarter of any change in height, so vertices
  // above one place keep their order.
  span = std::max(span_, band + 4 * sag);
  if (flat.size() < 3) return;
  std::vector<Point2> sites;
  std::vector<double> values;
  sites.reserve(flat.size());
  values.reserve(flat.size());
  for (const Vec3& f : flat) {
    sites.push_back({f[0], f[1]});
    values.push_back(f[2]);
  }
  // Held by shared pointer so that the lambda stored in height keeps the interpolator alive, and
  // copies of the floor share it.
  auto field = std::make_shared<const LinearInterpolator>(sites, values, 0.0);
  if (!field->spans_area()) return;
  height = [field](const FlatXY& xy) {
    std::vector<Point2> points(xy.begin(), xy.end());
    return (*field)(points);
  };
}

Flat FacetFloor::settle(Flat v) const {
  if (!height) return v;
  for (const Vec3& p : v)
    if (!finite(p)) throw GeometryError("curved", "Vertices to settle must be finite numbers.");
  FlatXY xy;
  xy.reserve(v.size());
  for (const Vec3& p : v) xy.push_back({p[0], p[1]});
  const std::vector<double> under = height(xy);
  const double ramp = span - band;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double h = std::fabs(v[i][2]);
    // With band 0.01 and span 0.21, a vertex at 0.11 gets w = 0.5; over a facet height of 0.05 it
    // moves to 0.135, and one at -0.11 moves to -0.085.
    const double w = ramp > 0.0 ? std::clamp(1.0 - (h - band) / ramp, 0.0, 1.0) : (h <= band ? 1.0 : 0.0);
    // A NaN from the field counts as no facet, leaving the vertex at its height.
    const double facet = std::isnan(under[i]) ? 0.0 : under[i];
    v[i][2] = v[i][2] + w * facet;
  }
  return v;
}

double floor_tolerance(const nlohmann::ordered_json& curved_report) {
  auto number = [](const nlohmann::ordered_json& holder, const char* key) {
    if (!holder.is_object() || !holder.contains(key) || holder[key].is_null()) return 0.0;
    const auto& value = holder[key];
    if (!value.is_number() || !std::isfinite(value.get<double>()))
      throw GeometryError("curved", std::string("A curved block's \"") + key + "\" must be a finite number.");
    return value.get<double>();
  };
  if (!curved_report.is_object()) throw GeometryError("curved", "A curved block must be a JSON object.");
  const double error = number(curved_report, "fit_error");
  double sag = 0.0;
  if (curved_report.contains("facets") && !curved_report["facets"].is_null()) {
    const auto& facets = curved_report["facets"];
    if (facets.is_object())
      sag = number(facets, "sag");
    else if (!facets.empty())  // an empty list counts as no facets record
      throw GeometryError("curved", "A curved block's \"facets\" must be a JSON object.");
  }
  // The larger error governs, not the sum: a fit error of 0.02 and a sag of 0.05 contribute 0.1
  // before the CHORD allowance.
  return 2 * std::max(error, sag) + 12 * CHORD;
}

}  // namespace wexbay::curved
