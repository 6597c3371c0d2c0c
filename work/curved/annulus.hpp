#pragma once
// A ring band of a cylinder or cone face unrolled into a flat annulus: the distance across the
// band becomes the flat radius, the turn round the axis the polar angle, h the height off the face.
#include <vector>

#include "work/curved/surfaces.hpp"

namespace wexbay::curved {

// Band coordinates: s across the band (along a cylinder's axis from its origin, along a cone's
// side line from its apex), a the absolute angle in (-pi, pi], h the height off the face.
struct BandCoordinates {
  std::vector<double> s;
  std::vector<double> a;
  std::vector<double> h;
};

class Annulus final : public FlatMap {
public:
  static constexpr std::string_view KIND = "annulus";
  SurfacePtr base;        // shared with whoever built the band
  double middle = 0.0;    // band coordinate of the middle line
  double r0 = 0.0;        // flat radius of the middle line: its true distance from the axis
  int side = 1;
  Vec3 origin{};
  Vec3 axis{};
  Vec3 e1{};
  Vec3 e2{};

  // Throws GeometryError for a missing base or a non-finite middle.
  Annulus(SurfacePtr base, double middle);
  std::string_view kind() const override { return KIND; }
  BandCoordinates along(const Points& points) const;
  // (rho cos a, rho sin a, h) with rho = r0 + (s - middle).
  Flat to_flat(const Points& points) const override;
  Points to_3d(const Flat& flat) const override;
  int handedness() const override { return hand_; }
  // The base surface's description: a band is never described as a band.
  SurfaceDescription describe() const override { return base->describe(); }

private:
  bool cylinder_ = true;
  double radius_ = 0.0;  // a cylinder base's radius
  double c_ = 1.0;       // a cone base's cosine and sine of the half angle
  double s_ = 0.0;
  int hand_ = 1;
};

}  // namespace wexbay::curved
