/*
 * Maps points between model space and the unrolled plane for cylinders and cones. On the way out,
 * to_flat measures each point with polar against the surface's frame and seam, then unrolls axial
 * distance, radius and turn; to_3d undoes the unrolling and lets point rebuild the position from
 * the same frame. Both directions shift the turn by pi, so the cut lies at the edges of the plane
 * and the line opposite it in the middle. Constructors check the numbers, so descriptions are
 * checked here mainly for keys and types. The direction helpers use only the two maps and so work
 * for any FlatMap.
 */
#include "work/curved/surfaces.hpp"

#include <cmath>
#include <string>

#include "engine/base/general_format.hpp"

namespace wexbay::curved {

namespace {

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

Vec3 divided(const Vec3& a, double k) { return {a[0] / k, a[1] / k, a[2] / k}; }

bool finite(const Vec3& a) {
  return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]);
}

[[noreturn]] void bad_surface() {
  throw GeometryError("curved", "A curved surface needs finite numbers and an axis that is not zero.");
}

nlohmann::ordered_json vector_json(const Vec3& v) { return nlohmann::ordered_json::array({v[0], v[1], v[2]}); }

// A description's vector entry: three finite numbers.
Vec3 read_vector(const SurfaceDescription& d, const char* key) {
  if (!d.contains(key)) throw MissingKeyError("curved", std::string("The surface description has no \"") + key + "\".");
  // The contains check has to come first: operator[] on a const JSON object must not be given a
  // key that is absent.
  const auto& v = d[key];
  if (!v.is_array() || v.size() != 3) bad_surface();
  Vec3 out{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!v[i].is_number()) bad_surface();
    // Integers are accepted and converted. Whether the values are finite is left to the surface's
    // constructor.
    out[i] = v[i].get<double>();
  }
  return out;
}

double read_number(const SurfaceDescription& d, const char* key) {
  if (!d.contains(key)) throw MissingKeyError("curved", std::string("The surface description has no \"") + key + "\".");
  if (!d[key].is_number()) bad_surface();
  return d[key].get<double>();
}

// Returns a reference into the description, so it is valid only while the description lives and is
// not changed.
const nlohmann::ordered_json& read_entry(const SurfaceDescription& d, const char* key) {
  if (!d.contains(key)) throw MissingKeyError("curved", std::string("The surface description has no \"") + key + "\".");
  return d[key];
}

}  // namespace

// Three significant digits, not three decimals: 0.1234 reads 0.123 and 12.345 reads 12.3.
std::string fit_error_text(double error) {
  return "That face isn't a cylinder or a cone, so it can't be used as a curved base face (it's " +
         general_format(error, 3) +
         " mm off the closest one). A face blended into its neighbours by a fillet can't be used either.";
}

// The axis must not be zero, since it is divided by its length; the Surface constructor checks
// this before calling.
Frame frame(const Vec3& axis) {
  const Vec3 a = divided(axis, norm(axis));
  // A reference nearly parallel to the axis would give a tiny cross product and a poor direction.
  // Switching at 0.9 keeps that product's length above 0.43. For the axis (0, 0, 1) the result is
  // e1 = (0, 1, 0) and e2 = (-1, 0, 0).
  const Vec3 u = std::fabs(a[0]) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
  const Vec3 c = cross(a, u);
  const Vec3 e1 = divided(c, norm(c));
  return {a, e1, cross(a, e1)};
}

Surface::Surface(const Vec3& origin_, const Vec3& axis_, double side_, double seam_) {
  // The length is tested besides the components because squaring can overflow, as with 1e200. An
  // infinite side passes, since only its sign is used.
  if (!finite(origin_) || !finite(axis_) || std::isnan(side_) || !std::isfinite(seam_) || norm(axis_) == 0.0 ||
      !std::isfinite(norm(axis_)))
    bad_surface();
  const Frame f = frame(axis_);
  origin = origin_;
  axis = f.axis;
  e1 = f.e1;
  e2 = f.e2;
  side = side_ >= 0 ? 1 : -1;
  // Negative angles wrap upward: -pi/2 is stored as 1.5 pi.
  seam = python_mod(seam_, TAU);
}

Polar Surface::polar(const Points& points) const {
  Polar p;
  const std::size_t n = points.size();
  p.z.resize(n);
  p.r.resize(n);
  p.turn.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 d{points[i][0] - origin[0], points[i][1] - origin[1], points[i][2] - origin[2]};
    const double x = dot(d, e1);
    const double y = dot(d, e2);
    p.z[i] = dot(d, axis);
    p.r[i] = std::hypot(x, y);
    // The difference can be negative, so it is reduced to a turn counted from the seam. For a
    // point on the axis atan2 gives 0, so its turn is minus the seam, reduced.
    p.turn[i] = python_mod(std::atan2(y, x) - seam, TAU);
  }
  return p;
}

std::vector<double> Surface::angle(const Points& points) const {
  std::vector<double> out(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec3 d{points[i][0] - origin[0], points[i][1] - origin[1], points[i][2] - origin[2]};
    out[i] = std::atan2(dot(d, e2), dot(d, e1));
  }
  return out;
}

Vec3 Surface::direction(double a) const {
  const double c = std::cos(a);
  const double s = std::sin(a);
  return {c * e1[0] + s * e2[0], c * e1[1] + s * e2[1], c * e1[2] + s * e2[2]};
}

Points Surface::point(const std::vector<double>& z, const std::vector<double>& r,
                      const std::vector<double>& turn) const {
  // The loop indexes all three arrays by the length of z, so unequal lengths must be refused
  // first.
  if (z.size() != r.size() || z.size() != turn.size())
    throw IndexError("curved", "The axial, radial and turn arrays of a surface point differ in length.");
  Points out(z.size());
  for (std::size_t i = 0; i < z.size(); ++i) {
    // No reduction is needed here, since sine and cosine repeat with every full turn.
    const double t = seam + turn[i];
    const double rc = r[i] * std::cos(t);
    const double rs = r[i] * std::sin(t);
    for (int k = 0; k < 3; ++k) out[i][k] = origin[k] + z[i] * axis[k] + rc * e1[k] + rs * e2[k];
  }
  return out;
}

// ---- cylinder -----------------------------------------------------------------------------

Cylinder::Cylinder(const Vec3& origin_, const Vec3& axis_, double radius_, double side_, double seam_)
    : Surface(origin_, axis_, side_, seam_), radius(radius_) {
  if (!std::isfinite(radius)) bad_surface();
}

SurfacePtr Cylinder::at(double new_seam) const {
  // The copy keeps frame, side and radius, so only the cut moves; holders of the present surface
  // see no change.
  auto out = std::make_shared<Cylinder>(*this);
  if (!std::isfinite(new_seam)) bad_surface();
  out->seam = python_mod(new_seam, TAU);
  return out;
}

// With radius 10 and seam 0 about the z axis, (10, 0, 5) has turn 1.5 pi and so becomes (5 pi, 5,
// 0).
Flat Cylinder::to_flat(const Points& points) const {
  const Polar p = polar(points);
  Flat out(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    out[i] = {radius * (p.turn[i] - PI), p.z[i], side * (p.r[i] - radius)};
  return out;
}

Points Cylinder::to_3d(const Flat& flat) const {
  const std::size_t n = flat.size();
  std::vector<double> z(n), r(n), turn(n);
  for (std::size_t i = 0; i < n; ++i) {
    z[i] = flat[i][1];
    // Side is +1 or -1 and so is its own inverse: multiplying by it again turns height back into a
    // radial offset. The next line needs a radius other than zero.
    r[i] = radius + side * flat[i][2];
    turn[i] = flat[i][0] / radius + PI;
  }
  return point(z, r, turn);
}

std::vector<double> Cylinder::stretch(const FlatXY&, const std::vector<double>& h) const {
  std::vector<double> out(h.size());
  for (std::size_t i = 0; i < h.size(); ++i) out[i] = 1.0 + side * h[i] / radius;
  return out;
}

// The seam is not written, so a surface rebuilt from this has seam 0. The order of assignment is
// the order of keys in the ordered JSON.
SurfaceDescription Cylinder::describe() const {
  SurfaceDescription d;
  d["kind"] = std::string(KIND);
  d["origin"] = vector_json(origin);
  d["axis"] = vector_json(axis);
  d["radius"] = radius;
  d["side"] = side > 0 ? "outside" : "inside";
  return d;
}

// ---- cone ---------------------------------------------------------------------------------

Cone::Cone(const Vec3& apex, const Vec3& axis_, double half_angle_, double side_, double seam_)
    : Surface(apex, axis_, side_, seam_), half_angle(half_angle_), c(std::cos(half_angle_)), s(std::sin(half_angle_)) {
  if (!std::isfinite(half_angle)) bad_surface();
}

SurfacePtr Cone::at(double new_seam) const {
  auto out = std::make_shared<Cone>(*this);
  if (!std::isfinite(new_seam)) bad_surface();
  out->seam = python_mod(new_seam, TAU);
  return out;
}

Flat Cone::to_flat(const Points& points) const {
  const Polar p = polar(points);
  Flat out(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Axial distance and radius are rotated by the half angle: rho runs along the side line from
    // the apex, h at right angles to it. Behind the apex rho can be negative, and such a point
    // does not come back through to_3d.
    const double rho = p.z[i] * c + p.r[i] * s;
    const double h = side * (p.r[i] * c - p.z[i] * s);
    // The circle at rho has radius rho times s, so angles shrink by s to keep arc lengths: at 30
    // degrees a full turn becomes half a turn.
    const double phi = (p.turn[i] - PI) * s;
    out[i] = {rho * std::cos(phi), rho * std::sin(phi), h};
  }
  return out;
}

Points Cone::to_3d(const Flat& flat) const {
  const std::size_t n = flat.size();
  std::vector<double> z(n), r(n), turn(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double rho = std::hypot(flat[i][0], flat[i][1]);
    const double phi = std::atan2(flat[i][1], flat[i][0]);
    const double h = side * flat[i][2];
    z[i] = rho * c - h * s;
    r[i] = rho * s + h * c;
    // An angle beyond pi times s gives a turn past the seam, which wraps onto the surface instead
    // of failing.
    turn[i] = phi / s + PI;
  }
  return point(z, r, turn);
}

std::vector<double> Cone::stretch(const FlatXY& flat_xy, const std::vector<double>& h) const {
  // A single height serves all flat points; otherwise heights and points are paired by index.
  const std::size_t n = h.size() == 1 ? flat_xy.size() : h.size();
  if (h.size() != 1 && flat_xy.size() != h.size())
    throw IndexError("curved", "A cone's stretch needs one height, or one per flat point.");
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double rho = std::hypot(flat_xy[i][0], flat_xy[i][1]);
    // The face's radius at rho is rho times s, and height h moves the point c times h away from or
    // toward the axis. At the apex rho is 0 and there is no finite factor.
    out[i] = 1.0 + side * h[h.size() == 1 ? 0 : i] * c / (rho * s);
  }
  return out;
}

SurfaceDescription Cone::describe() const {
  SurfaceDescription d;
  d["kind"] = std::string(KIND);
  d["apex"] = vector_json(origin);
  d["axis"] = vector_json(axis);
  d["half_angle_degrees"] = half_angle * 180.0 / PI;
  d["side"] = side > 0 ? "outside" : "inside";
  return d;
}

// ---- descriptions and directions ----------------------------------------------------------

SurfacePtr from_description(const SurfaceDescription& d) {
  if (!d.is_object()) bad_surface();
  // Exact, case-sensitive comparison; a value that is not a string is simply unequal and so means
  // inside.
  const double side = read_entry(d, "side") == "outside" ? 1.0 : -1.0;
  if (read_entry(d, "kind") == "cylinder")
    return std::make_shared<Cylinder>(read_vector(d, "origin"), read_vector(d, "axis"), read_number(d, "radius"), side);
  return std::make_shared<Cone>(read_vector(d, "apex"), read_vector(d, "axis"),
                                read_number(d, "half_angle_degrees") * PI / 180.0, side);
}

Points directions(const FlatMap& surface, const Points& points) {
  const Flat f = surface.to_flat(points);
  Flat up = f;
  // The step's size hardly matters, because both surfaces' maps are linear in the height and the
  // difference is scaled to length 1.
  for (Vec3& row : up) row[2] += 0.001;
  const Points a = surface.to_3d(up);
  // The base point is mapped back too, not taken from the input, so both ends share the same
  // rounding and the same treatment of points that do not come back.
  const Points b = surface.to_3d(f);
  Points out(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec3 d{a[i][0] - b[i][0], a[i][1] - b[i][1], a[i][2] - b[i][2]};
    out[i] = divided(d, norm(d));
  }
  return out;
}

Vec3 normal_at(const FlatMap& surface, const Vec3& point) {
  const Vec3 d = directions(surface, Points{point})[0];
  return divided(d, norm(d));
}

}  // namespace wexbay::curved
