#pragma once
// Numerics that reproduce numpy/scipy results to the last digit where the reference behaviour
// depends on them: rounding, float32 casts, order statistics, smoothing and scalar solvers.
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <vector>

namespace wexbay {

// numpy's round: nearbyint(x * 10^digits) / 10^digits, ties to even; negative digits round to
// tens, hundreds, ... (x / 10^-digits, rounded, times 10^-digits).
double round_half_even(double x, int digits = 0);

// Python's and numpy's float remainder: the result takes the sign of the divisor, so a negative
// `a` wraps down from `b`. b == 0 gives NaN.
double python_mod(double a, double b);

// numpy's pairwise summation of a contiguous float64 array (blocks of 128, eight accumulators),
// so sums agree with numpy's to the last bit.
double pairwise_sum(const double* a, std::size_t n);

// Cast to the nearest float32 (ties to even), as numpy's astype(float32): beyond the float
// range +-inf, NaN stays NaN; defined for every input.
float to_float32(double x);

// numpy.spacing of float32(x): the signed distance from float32(x) to the next float32 away from
// zero (negative for negative x). 1.0 gives 2^-23; infinities and NaN give NaN.
double float32_spacing(double x);

// numpy.median: the middle value, or the mean of the middle two. NaN if any value is NaN.
// Throws GeometryError for an empty sequence.
double median(std::span<const double> values);

// numpy.quantile with the default 'linear' method, q in [0, 1]. NaN if any value is NaN.
// Throws GeometryError for an empty sequence or q outside [0, 1].
double quantile(std::span<const double> values, double q);
std::vector<double> quantile(std::span<const double> values, std::span<const double> qs);

inline constexpr double PI = 3.141592653589793;

// numpy.unwrap: removes jumps larger than `discont` between neighbours by adding multiples of
// `period`.
std::vector<double> unwrap(std::span<const double> phase, double discont = PI,
                           double period = 2.0 * PI);

// numpy.isclose / allclose: |a - b| <= atol + rtol * |b| (not symmetric in a and b); infinities
// are close only to the same infinity, NaN to nothing. allclose throws GeometryError when the
// lengths differ.
bool isclose(double a, double b, double rtol = 1e-5, double atol = 1e-8);
bool allclose(std::span<const double> a, std::span<const double> b, double rtol = 1e-5,
              double atol = 1e-8);

// scipy.ndimage.gaussian_filter1d with mode 'nearest': kernel radius int(truncate * sigma + 0.5),
// normalised Gaussian weights. sigma == 0 returns the input; negative or non-finite sigma throws
// GeometryError.
std::vector<double> gaussian_filter1d(std::span<const double> input, double sigma,
                                      double truncate = 4.0);

struct BoundedMinimum {
  double x = 0.0;
  double fun = 0.0;
  int nfev = 0;
  bool success = false;  // false when maxiter was reached or a NaN appeared
  int status = 0;        // 0 solution found, 1 maxiter reached, 2 NaN encountered
};

// scipy.optimize.minimize_scalar(method='bounded'): Brent's golden-section/parabolic search on
// [lo, hi], evaluating f at the same points as scipy does. Throws GeometryError for non-finite
// bounds or lo > hi.
BoundedMinimum minimize_scalar_bounded(const std::function<double(double)>& f, double lo,
                                       double hi, double xatol = 1e-5, int maxiter = 500);

// scipy.optimize.brentq: a root of f in [a, b]; f(a) and f(b) must differ in sign. Throws
// GeometryError when they do not, when f gives NaN, or when maxiter iterations do not converge.
double brentq(const std::function<double(double)>& f, double a, double b, double xtol = 2e-12,
              double rtol = 4.0 * std::numeric_limits<double>::epsilon(),
              int maxiter = 100);

}  // namespace wexbay
