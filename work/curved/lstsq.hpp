#pragma once
// Minimum-norm linear least squares with numpy's default cut-off (rcond None): singular values
// below machine epsilon times the larger dimension, relative to the largest, count as zero.
#include <Eigen/Dense>
#include <algorithm>
#include <limits>

namespace wexbay::curved {

inline Eigen::VectorXd lstsq(const Eigen::MatrixXd& a, const Eigen::VectorXd& b) {
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
  svd.setThreshold(std::numeric_limits<double>::epsilon() * static_cast<double>(std::max(a.rows(), a.cols())));
  return svd.solve(b);
}

}  // namespace wexbay::curved
