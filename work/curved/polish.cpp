// The robust polish of a fitted surface on Ceres, kept in its own file so that only it pays for Ceres.
#include <cmath>
#include <deque>

#include <ceres/ceres.h>

#include "work/curved/refine.hpp"

namespace wexbay::curved {

namespace {

constexpr double TOLERANCE = 1e-8;
constexpr int MAX_ITERATIONS = 100;

// Parameters x: origin or apex (3), axis of any length (3), radius or half angle. With a the unit
// axis, d = p - origin, z = d . a, w = d - z a and rho = |w|, the exact derivatives follow; a point
// on the axis line, where rho has no gradient, takes zero there.
class SurfaceDistance final : public ceres::SizedCostFunction<1, 7> {
public:
  SurfaceDistance(const Vec3& p, bool cylinder) : p_(p), cylinder_(cylinder) {}

  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    const double* x = parameters[0];
    const double n = std::sqrt(x[3] * x[3] + x[4] * x[4] + x[5] * x[5]);
    const double a[3] = {x[3] / n, x[4] / n, x[5] / n};
    const double d[3] = {p_[0] - x[0], p_[1] - x[1], p_[2] - x[2]};
    const double z = d[0] * a[0] + d[1] * a[1] + d[2] * a[2];
    const double w[3] = {d[0] - z * a[0], d[1] - z * a[1], d[2] - z * a[2]};
    const double rho = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const double c = cylinder_ ? 1.0 : std::cos(x[6]);
    const double s = cylinder_ ? 0.0 : std::sin(x[6]);
    residuals[0] = cylinder_ ? rho - x[6] : rho * c - z * s;
    if (jacobians && jacobians[0]) {
      double* j = jacobians[0];
      const double u[3] = {rho > 0 ? w[0] / rho : 0.0, rho > 0 ? w[1] / rho : 0.0, rho > 0 ? w[2] / rho : 0.0};
      // d rho / d origin = -u, d z / d origin = -a; d rho / d axis = -z u / n, d z / d axis = w / n.
      for (int k = 0; k < 3; ++k) {
        j[k] = -c * u[k] + s * a[k];
        j[3 + k] = (-c * z * u[k] - s * w[k]) / n;
      }
      j[6] = cylinder_ ? -1.0 : -rho * s - z * c;
    }
    return true;
  }

private:
  Vec3 p_;
  bool cylinder_;
};

}  // namespace

SurfacePtr _polished(const Surface& surface, const Points& points, double scale) {
  const auto* cylinder = dynamic_cast<const Cylinder*>(&surface);
  double x[7] = {surface.origin[0], surface.origin[1], surface.origin[2],
                 surface.axis[0],   surface.axis[1],   surface.axis[2],
                 cylinder ? cylinder->radius : dynamic_cast<const Cone&>(surface).half_angle};
  for (const Vec3& p : points)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      throw GeometryError("curved", "A surface polish was given a point that is not finite.");
  if (!(scale > 0.0) || !std::isfinite(scale))
    throw GeometryError("curved", "A surface polish needs a positive, finite loss scale.");

  // The loss weighs the squared norm of a whole residual block, so every point is a block of its
  // own; one loss object serves them all.
  ceres::SoftLOneLoss loss(scale);
  std::deque<SurfaceDistance> distances;  // cost functions cannot move; a deque never moves them
  for (const Vec3& p : points) distances.emplace_back(p, cylinder != nullptr);
  ceres::Problem::Options problem_options;
  problem_options.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  problem_options.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  ceres::Problem problem(problem_options);
  problem.AddParameterBlock(x, 7);
  for (SurfaceDistance& distance : distances) problem.AddResidualBlock(&distance, &loss, x);

  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_QR;
  options.jacobi_scaling = true;  // variables scaled by the Jacobian's column norms
  options.function_tolerance = TOLERANCE;
  options.parameter_tolerance = TOLERANCE;
  options.gradient_tolerance = TOLERANCE;
  options.max_num_iterations = MAX_ITERATIONS;
  options.num_threads = 1;
  options.logging_type = ceres::SILENT;
  options.minimizer_progress_to_stdout = false;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  // The solution is taken whatever the termination: the caller's misfit comparison judges it.
  const Vec3 start{x[0], x[1], x[2]};
  const Vec3 axis{x[3], x[4], x[5]};
  if (cylinder) {
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const Vec3 a{axis[0] / n, axis[1] / n, axis[2] / n};
    const Vec3 d{start[0] - surface.origin[0], start[1] - surface.origin[1], start[2] - surface.origin[2]};
    const double t = d[0] * a[0] + d[1] * a[1] + d[2] * a[2];
    const Vec3 origin{start[0] - t * a[0], start[1] - t * a[1], start[2] - t * a[2]};
    return std::make_shared<Cylinder>(origin, a, x[6], surface.side, surface.seam);
  }
  return std::make_shared<Cone>(start, axis, x[6], surface.side, surface.seam);
}

}  // namespace wexbay::curved
