// The robust joint circle fit on Ceres, kept in its own file so that only it pays for Ceres.
#include <algorithm>
#include <cmath>

#include <ceres/ceres.h>

#include "engine/base/errors.hpp"
#include "engine/tangent_roofs/arc_models.hpp"

namespace wexbay {

namespace {

constexpr double LOSS_SCALE = 0.01;
constexpr double TOLERANCE = 1e-8;
constexpr int MAX_ITERATIONS = 200;

// |p - centre| - rho for one point, with its exact derivatives. At the centre itself the
// distance has no gradient; zero is used there.
class WallDistance final : public ceres::SizedCostFunction<1, 2, 1> {
public:
  explicit WallDistance(const Point2& p) : p_(p) {}

  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    const double dx = p_[0] - parameters[0][0];
    const double dy = p_[1] - parameters[0][1];
    const double d = std::sqrt(dx * dx + dy * dy);
    residuals[0] = d - parameters[1][0];
    if (jacobians) {
      if (jacobians[0]) {
        jacobians[0][0] = d > 0.0 ? -dx / d : 0.0;
        jacobians[0][1] = d > 0.0 ? -dy / d : 0.0;
      }
      if (jacobians[1]) jacobians[1][0] = -1.0;
    }
    return true;
  }

private:
  Point2 p_;
};

}  // namespace

ArcFitParameters fit_arc_pair(const ArcPair& pair, const ArcFitParameters& start) {
  const auto finite = [](const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); };
  bool ok = std::all_of(start.begin(), start.end(), [](double x) { return std::isfinite(x); });
  for (const auto* set : {&pair.pa, &pair.pb})
    ok = ok && std::all_of(set->begin(), set->end(), finite);
  if (!ok) throw GeometryError("tangent_roofs.arc_fit", "An arc fit was given a number that is not finite.");
  double centre[2] = {start[0], start[1]};
  double rho_a = start[2];
  double rho_b = start[3];

  // The loss acts on the squared norm of a whole block, so every residual is a block of its
  // own; one shared loss object serves them all.
  ceres::SoftLOneLoss loss(LOSS_SCALE);
  ceres::Problem::Options problem_options;
  problem_options.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  ceres::Problem problem(problem_options);
  problem.AddParameterBlock(centre, 2);
  problem.AddParameterBlock(&rho_a, 1);
  problem.AddParameterBlock(&rho_b, 1);
  for (const Point2& p : pair.pa) problem.AddResidualBlock(new WallDistance(p), &loss, centre, &rho_a);
  for (const Point2& p : pair.pb) problem.AddResidualBlock(new WallDistance(p), &loss, centre, &rho_b);

  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_QR;
  options.function_tolerance = TOLERANCE;
  options.parameter_tolerance = TOLERANCE;
  options.gradient_tolerance = TOLERANCE;
  options.max_num_iterations = MAX_ITERATIONS;
  options.num_threads = 1;
  options.logging_type = ceres::SILENT;
  options.minimizer_progress_to_stdout = false;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  // The parameters are used whatever the termination: the acceptance tests judge them.
  return {centre[0], centre[1], rho_a, rho_b};
}

}  // namespace wexbay
