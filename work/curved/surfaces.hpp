#pragma once
// The curved surface kinds (cylinder and cone) and their maps between model space and the
// unrolled plane. Flat coordinates are (x, y, h): x and y in the unrolled plane, h the height off
// the face, positive on the side where features stand. Every map takes and returns whole arrays,
// one row per point. A surface is a value: nothing changes it once it has been handed on.
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "work/curved/curved.hpp"

namespace wexbay::curved {

using Points = std::vector<Vec3>;
using Flat = std::vector<Vec3>;
using FlatXY = std::vector<std::array<double, 2>>;
// SurfaceDescription: {"kind", "origin" | "apex", "axis", "radius" | "half_angle_degrees", "side"}.
using SurfaceDescription = nlohmann::ordered_json;

// What a cylinder, a cone and a ring band share, so the curved conversion can use them alike.
class FlatMap {
public:
  virtual ~FlatMap() = default;
  virtual std::string_view kind() const = 0;
  virtual Flat to_flat(const Points& points) const = 0;
  virtual Points to_3d(const Flat& flat) const = 0;
  // +1 when the map from flat to 3D keeps a solid's orientation, -1 when it mirrors it.
  virtual int handedness() const = 0;
  virtual SurfaceDescription describe() const = 0;
};

struct Frame {
  Vec3 axis;
  Vec3 e1;
  Vec3 e2;
};
// Right-handed frame (e1, e2, axis) of a non-zero direction; e1 = axis x u, with u = (1, 0, 0)
// unless |axis.x| >= 0.9, then (0, 1, 0).
Frame frame(const Vec3& axis);

struct Polar {
  std::vector<double> z;     // along the axis from the origin
  std::vector<double> r;     // distance from the axis
  std::vector<double> turn;  // angle from the seam, in [0, TAU]
};

class Surface;
using SurfacePtr = std::shared_ptr<const Surface>;

class Surface : public FlatMap {
public:
  Vec3 origin{};  // a point of the axis; a cone's apex
  Vec3 axis{};    // unit
  Vec3 e1{};
  Vec3 e2{};
  int side = 1;       // +1: the face looks away from the axis; -1: toward it (a bore)
  double seam = 0.0;  // absolute angle of the cut, in [0, TAU)

  // Same kind and fields with the given absolute seam angle (reduced modulo TAU).
  virtual SurfacePtr at(double seam) const = 0;
  Polar polar(const Points& points) const;
  // Absolute angles from e1 toward e2, in (-pi, pi]; a point on the axis gets 0.
  std::vector<double> angle(const Points& points) const;
  Vec3 direction(double angle) const;
  // origin + z axis + r cos(seam + turn) e1 + r sin(seam + turn) e2; the three of equal length.
  Points point(const std::vector<double>& z, const std::vector<double>& r,
               const std::vector<double>& turn) const;
  // The factor by which lengths round the axis grow at height h; one h for all points or one each.
  virtual std::vector<double> stretch(const FlatXY& flat_xy, const std::vector<double>& h) const = 0;
  // The length that characterises the curvature: a cylinder's radius; a cone has none.
  virtual std::optional<double> scale() const = 0;

protected:
  // Throws GeometryError for non-finite numbers or a zero axis; side >= 0 counts as +1.
  Surface(const Vec3& origin, const Vec3& axis, double side, double seam);
};

class Cylinder final : public Surface {
public:
  static constexpr std::string_view KIND = "cylinder";
  double radius = 0.0;

  Cylinder(const Vec3& origin, const Vec3& axis, double radius, double side = 1, double seam = 0.0);
  std::string_view kind() const override { return KIND; }
  SurfacePtr at(double seam) const override;
  // (radius (turn - pi), z, side (r - radius))
  Flat to_flat(const Points& points) const override;
  Points to_3d(const Flat& flat) const override;
  std::vector<double> stretch(const FlatXY& flat_xy, const std::vector<double>& h) const override;
  std::optional<double> scale() const override { return radius; }
  int handedness() const override { return side; }
  SurfaceDescription describe() const override;
};

class Cone final : public Surface {
public:
  static constexpr std::string_view KIND = "cone";
  double half_angle = 0.0;  // radians, between the axis and the side lines
  double c = 1.0;           // cos(half_angle)
  double s = 0.0;           // sin(half_angle)

  Cone(const Vec3& apex, const Vec3& axis, double half_angle, double side = 1, double seam = 0.0);
  std::string_view kind() const override { return KIND; }
  SurfacePtr at(double seam) const override;
  // The developed sector: apex at (0, 0), the line opposite the seam along +x.
  Flat to_flat(const Points& points) const override;
  Points to_3d(const Flat& flat) const override;
  std::vector<double> stretch(const FlatXY& flat_xy, const std::vector<double>& h) const override;
  std::optional<double> scale() const override { return std::nullopt; }
  int handedness() const override { return -side; }
  SurfaceDescription describe() const override;
};

// The surface a description names, with seam 0. Any kind but "cylinder" is read as a cone; any
// side but "outside" is inside. A missing key throws MissingKeyError, a value of the wrong form
// GeometryError.
SurfacePtr from_description(const SurfaceDescription& d);

// Per point, the unit direction in which the height off the face grows.
Points directions(const FlatMap& surface, const Points& points);
Vec3 normal_at(const FlatMap& surface, const Vec3& point);

}  // namespace wexbay::curved
