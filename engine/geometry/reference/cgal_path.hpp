#pragma once
// The CGAL path of Solid, kept beside the kernel for tests and benchmarks only: booleans by
// corefinement with the exact Nef path behind it, trims and maps on Nef where the rest refuse,
// and Nef booleans as the exact oracle of the fuzz tests. Not linked into the application.
#include <array>
#include <memory>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/solid_detail.hpp"

namespace wexbay::solid_detail {

// On (the default, and the only way in the application): Solid's booleans, trims and maps run
// on the kernel alone, and what it cannot decide is a GeometryError. Off: they take the CGAL
// path instead, to measure the kernel against it in one run. Process-wide.
void set_kernel_booleans(bool on);

// The exact (Nef) form of a solid.
struct ExactBody;
using ExactHandle = std::shared_ptr<const ExactBody>;

struct ExactResult {
  // Triangles wound outwards in a canonical order; shells that touch share positions but not
  // the fans around them, to be paired up by the caller.
  Mesh soup;
  ExactHandle exact;
};

// Exact boolean on Nef polyhedra. An operand is taken from its exact form where it has one and
// from its closed mesh elsewhere; the mesh must be valid (no crossing or zero-area faces),
// and its shells may touch one another and themselves.
ExactResult nef_boolean(const Mesh& a, const ExactHandle& exact_a, const Mesh& b, const ExactHandle& exact_b, BoolOp op);

// Exact intersection with the half-space a*x + b*y + c*z + d >= 0.
ExactResult nef_halfspace(const Mesh& a, const ExactHandle& exact_a, const std::array<double, 4>& plane);

// `a` mapped by the row-major 3x4 affine matrix exactly, its surface rounded from the exact one.
ExactResult nef_transformed(const Mesh& a, const ExactHandle& exact_a, const std::array<double, 12>& affine);

}  // namespace wexbay::solid_detail
