#include "engine/base/numerics.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "base.numerics";

// 10^n built as numpy builds it (exact up to 10^22, then repeated multiplication).
double power_of_ten(int n) {
  static constexpr double table[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  if (n < 9) return table[n];
  double result = 1e9;
  for (int i = 9; i < n; ++i) result *= 10.0;
  return result;
}

// Sorted copy, or an empty vector when a NaN is present (numpy's order statistics then give NaN).
std::vector<double> sorted_or_nan(std::span<const double> values, const char* what) {
  if (values.empty()) {
    throw GeometryError(MODULE, std::string("The ") + what + " of an empty sequence is undefined.");
  }
  std::vector<double> sorted(values.begin(), values.end());
  for (double v : sorted) {
    if (std::isnan(v)) return {};
  }
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

void check_quantile(double q) {
  if (!(q >= 0.0 && q <= 1.0)) {
    throw GeometryError(MODULE, "Quantiles must lie in the range [0, 1].");
  }
}

// numpy's 'linear' method on sorted values; an empty vector stands for data holding a NaN.
double sorted_quantile(const std::vector<double>& sorted, double q) {
  check_quantile(q);
  if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t n = sorted.size();
  const double virtual_index = static_cast<double>(n - 1) * q;
  if (virtual_index >= static_cast<double>(n - 1)) return sorted[n - 1];
  const double below = std::floor(virtual_index);
  const auto i = static_cast<std::size_t>(below);
  const double t = virtual_index - below;
  const double a = sorted[i];
  const double b = sorted[i + 1];
  // numpy's lerp: interpolate from the nearer end for accuracy.
  const double diff = b - a;
  return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

double sign(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

}  // namespace

double python_mod(double a, double b) {
  double mod = std::fmod(a, b);
  if (b == 0.0) return mod;
  if (mod != 0.0) {
    if ((b < 0.0) != (mod < 0.0)) mod += b;
  } else {
    mod = std::copysign(0.0, b);
  }
  return mod;
}

// numpy's pairwise summation of a contiguous float64 array (blocks of 128, eight accumulators).
double pairwise_sum(const double* a, std::size_t n) {
  if (n < 8) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += a[i];
    return sum;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    std::size_t i = 8;
    for (; i < n - n % 8; i += 8) {
      for (int j = 0; j < 8; ++j) r[j] += a[i + j];
    }
    double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) sum += a[i];
    return sum;
  }
  std::size_t half = n / 2;
  half -= half % 8;
  return pairwise_sum(a, half) + pairwise_sum(a + half, n - half);
}

double round_half_even(double x, int digits) {
  if (digits >= 0) {
    const double f = power_of_ten(digits);
    const double y = x * f;
    // Beyond the double range the value has no digits to drop.
    if (std::isinf(y) && std::isfinite(x)) return x;
    return std::nearbyint(y) / f;
  }
  const double f = power_of_ten(-digits);
  return std::nearbyint(x / f) * f;
}

float to_float32(double x) {
  // A plain cast of a double beyond the float range is undefined behaviour; numpy gives
  // the largest float up to half a step (2^103) past it, infinity beyond.
  constexpr double LARGEST = std::numeric_limits<float>::max();
  if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
  if (std::fabs(x) <= LARGEST) return static_cast<float>(x);
  const float limit = std::fabs(x) < LARGEST + std::ldexp(1.0, 103) ? std::numeric_limits<float>::max()
                                                                    : std::numeric_limits<float>::infinity();
  return x < 0 ? -limit : limit;
}

double float32_spacing(double x) {
  const float f = to_float32(x);  // a plain cast beyond the float range is undefined
  if (!std::isfinite(f)) return std::numeric_limits<double>::quiet_NaN();
  const float away = std::copysign(std::numeric_limits<float>::infinity(), f);
  return static_cast<double>(std::nextafter(f, away)) - static_cast<double>(f);
}

double median(std::span<const double> values) {
  const std::vector<double> sorted = sorted_or_nan(values, "median");
  if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

double quantile(std::span<const double> values, double q) {
  return sorted_quantile(sorted_or_nan(values, "quantile"), q);
}

std::vector<double> quantile(std::span<const double> values, std::span<const double> qs) {
  const std::vector<double> sorted = sorted_or_nan(values, "quantile");
  std::vector<double> result;
  result.reserve(qs.size());
  for (double q : qs) result.push_back(sorted_quantile(sorted, q));
  return result;
}

std::vector<double> unwrap(std::span<const double> phase, double discont, double period) {
  std::vector<double> result(phase.begin(), phase.end());
  const double high = period / 2.0;
  const double low = -high;
  double correction = 0.0;
  for (std::size_t i = 1; i < phase.size(); ++i) {
    const double d = phase[i] - phase[i - 1];
    double dmod = python_mod(d - low, period) + low;
    // A jump of exactly half a period keeps its own direction.
    if (dmod == low && d > 0.0) dmod = high;
    double step = dmod - d;
    if (std::fabs(d) < discont) step = 0.0;
    correction += step;
    result[i] = phase[i] + correction;
  }
  return result;
}

bool isclose(double a, double b, double rtol, double atol) {
  if (!std::isfinite(a) || !std::isfinite(b)) return a == b;
  return std::fabs(a - b) <= atol + rtol * std::fabs(b);
}

bool allclose(std::span<const double> a, std::span<const double> b, double rtol, double atol) {
  if (a.size() != b.size()) {
    throw GeometryError(MODULE, "Cannot compare sequences of different lengths (" +
                                    std::to_string(a.size()) + " and " +
                                    std::to_string(b.size()) + ").");
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!isclose(a[i], b[i], rtol, atol)) return false;
  }
  return true;
}

std::vector<double> gaussian_filter1d(std::span<const double> input, double sigma,
                                      double truncate) {
  if (!std::isfinite(sigma) || sigma < 0.0 || !std::isfinite(truncate) || truncate < 0.0) {
    throw GeometryError(MODULE, "The Gaussian filter needs a finite, non-negative sigma.");
  }
  if (sigma == 0.0 || input.empty()) return {input.begin(), input.end()};
  const auto radius = static_cast<std::ptrdiff_t>(truncate * sigma + 0.5);
  const std::size_t size = static_cast<std::size_t>(2 * radius + 1);
  std::vector<double> weights(size);
  const double factor = -0.5 / (sigma * sigma);
  for (std::ptrdiff_t k = -radius; k <= radius; ++k) {
    weights[static_cast<std::size_t>(k + radius)] = std::exp(factor * static_cast<double>(k * k));
  }
  const double total = pairwise_sum(weights.data(), weights.size());
  for (double& w : weights) w /= total;

  // Input extended by `radius` copies of each end value (mode 'nearest').
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  std::vector<double> line(static_cast<std::size_t>(n + 2 * radius));
  for (std::ptrdiff_t i = 0; i < n + 2 * radius; ++i) {
    line[static_cast<std::size_t>(i)] = input[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i - radius, 0, n - 1))];
  }
  // The kernel is symmetric: pair the two taps of each offset, outermost first, as scipy does.
  const double* w = weights.data() + radius;
  std::vector<double> output(input.size());
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double* centre = line.data() + i + radius;
    double sum = centre[0] * w[0];
    for (std::ptrdiff_t k = radius; k >= 1; --k) sum += (centre[-k] + centre[k]) * w[-k];
    output[static_cast<std::size_t>(i)] = sum;
  }
  return output;
}

BoundedMinimum minimize_scalar_bounded(const std::function<double(double)>& f, double lo,
                                       double hi, double xatol, int maxiter) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    throw GeometryError(MODULE, "Optimization bounds must be finite numbers.");
  }
  if (lo > hi) throw GeometryError(MODULE, "The lower bound exceeds the upper bound.");

  // Constants exactly as the reference writes them; they decide the evaluation points.
  const double sqrt_eps = std::sqrt(2.2e-16);
  const double golden_mean = 0.5 * (3.0 - std::sqrt(5.0));

  double a = lo;
  double b = hi;
  // xf: best point so far; nfc: second best; fulc: previous second best.
  double fulc = a + golden_mean * (b - a);
  double nfc = fulc;
  double xf = fulc;
  double rat = 0.0;
  double e = 0.0;
  double x = xf;
  double fx = f(x);
  int num = 1;
  double fu = std::numeric_limits<double>::infinity();
  double ffulc = fx;
  double fnfc = fx;
  double xm = 0.5 * (a + b);
  double tol1 = sqrt_eps * std::fabs(xf) + xatol / 3.0;
  double tol2 = 2.0 * tol1;
  int status = 0;

  while (std::fabs(xf - xm) > (tol2 - 0.5 * (b - a))) {
    bool golden = true;
    if (std::fabs(e) > tol1) {
      // Try a parabola through the three best points.
      golden = false;
      double r = (xf - nfc) * (fx - ffulc);
      double q = (xf - fulc) * (fx - fnfc);
      double p = (xf - fulc) * q - (xf - nfc) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      r = e;
      e = rat;
      if (std::fabs(p) < std::fabs(0.5 * q * r) && p > q * (a - xf) && p < q * (b - xf)) {
        rat = (p + 0.0) / q;
        x = xf + rat;
        if ((x - a) < tol2 || (b - x) < tol2) {
          const double si = sign(xm - xf) + ((xm - xf) == 0.0 ? 1.0 : 0.0);
          rat = tol1 * si;
        }
      } else {
        golden = true;
      }
    }
    if (golden) {
      e = xf >= xm ? a - xf : b - xf;
      rat = golden_mean * e;
    }

    const double si = sign(rat) + (rat == 0.0 ? 1.0 : 0.0);
    x = xf + si * std::max(std::fabs(rat), tol1);
    fu = f(x);
    ++num;

    if (fu <= fx) {
      if (x >= xf) {
        a = xf;
      } else {
        b = xf;
      }
      fulc = nfc;
      ffulc = fnfc;
      nfc = xf;
      fnfc = fx;
      xf = x;
      fx = fu;
    } else {
      if (x < xf) {
        a = x;
      } else {
        b = x;
      }
      if (fu <= fnfc || nfc == xf) {
        fulc = nfc;
        ffulc = fnfc;
        nfc = x;
        fnfc = fu;
      } else if (fu <= ffulc || fulc == xf || fulc == nfc) {
        fulc = x;
        ffulc = fu;
      }
    }

    xm = 0.5 * (a + b);
    tol1 = sqrt_eps * std::fabs(xf) + xatol / 3.0;
    tol2 = 2.0 * tol1;

    if (num >= maxiter) {
      status = 1;
      break;
    }
  }
  if (std::isnan(xf) || std::isnan(fx) || std::isnan(fu)) status = 2;

  BoundedMinimum result;
  result.x = xf;
  result.fun = fx;
  result.nfev = num;
  result.status = status;
  result.success = status == 0;
  return result;
}

double brentq(const std::function<double(double)>& f, double a, double b, double xtol,
              double rtol, int maxiter) {
  if (!(xtol > 0.0)) throw GeometryError(MODULE, "The root tolerance xtol must be positive.");
  if (!(rtol >= 4.0 * DBL_EPSILON)) {
    throw GeometryError(MODULE, "The relative root tolerance rtol must be at least 4 eps.");
  }
  if (maxiter < 0) throw GeometryError(MODULE, "The iteration limit must not be negative.");
  auto eval = [&f](double x) {
    const double y = f(x);
    if (std::isnan(y)) {
      throw GeometryError(MODULE, "The function is NaN at " + std::to_string(x) +
                                      "; the root search cannot continue.");
    }
    return y;
  };

  // pre: previous iterate, cur: current best, blk: the point that keeps the sign change.
  double xpre = a;
  double xcur = b;
  double xblk = 0.0;
  double fblk = 0.0;
  double spre = 0.0;
  double scur = 0.0;
  double fpre = eval(xpre);
  double fcur = eval(xcur);
  if (fpre == 0.0) return xpre;
  if (fcur == 0.0) return xcur;
  if (std::signbit(fpre) == std::signbit(fcur)) {
    throw GeometryError(MODULE, "The function must change sign between the two ends of the bracket.");
  }
  for (int i = 0; i < maxiter; ++i) {
    if (fpre != 0.0 && fcur != 0.0 && std::signbit(fpre) != std::signbit(fcur)) {
      xblk = xpre;
      fblk = fpre;
      spre = scur = xcur - xpre;
    }
    if (std::fabs(fblk) < std::fabs(fcur)) {
      xpre = xcur;
      xcur = xblk;
      xblk = xpre;
      fpre = fcur;
      fcur = fblk;
      fblk = fpre;
    }

    const double delta = (xtol + rtol * std::fabs(xcur)) / 2.0;
    const double sbis = (xblk - xcur) / 2.0;
    if (fcur == 0.0 || std::fabs(sbis) < delta) return xcur;

    if (std::fabs(spre) > delta && std::fabs(fcur) < std::fabs(fpre)) {
      double stry;
      if (xpre == xblk) {
        // Secant step.
        stry = -fcur * (xcur - xpre) / (fcur - fpre);
      } else {
        // Inverse quadratic extrapolation.
        const double dpre = (fpre - fcur) / (xpre - xcur);
        const double dblk = (fblk - fcur) / (xblk - xcur);
        stry = -fcur * (fblk * dblk - fpre * dpre) / (dblk * dpre * (fblk - fpre));
      }
      if (2.0 * std::fabs(stry) < std::min(std::fabs(spre), 3.0 * std::fabs(sbis) - delta)) {
        spre = scur;
        scur = stry;
      } else {
        spre = sbis;
        scur = sbis;
      }
    } else {
      spre = sbis;
      scur = sbis;
    }

    xpre = xcur;
    fpre = fcur;
    if (std::fabs(scur) > delta) {
      xcur += scur;
    } else {
      xcur += (sbis > 0.0 ? delta : -delta);
    }
    fcur = eval(xcur);
  }
  throw GeometryError(MODULE, "The root search did not converge in " + std::to_string(maxiter) +
                                  " iterations.");
}

}  // namespace wexbay
