// Quotients without a division instruction, as the many-core set forms
// them: from the operands' significands, a reciprocal estimate of the
// divisor's significand with relative error below 2^-28, one refinement of
// that reciprocal and one correction of the quotient, scaled back by the
// difference of the exponents. The small-matrix LU of that set divides this
// way, and its blocked TRSM drivers form their packed diagonal, -1/x, so.
//
//   estimated_division<Estimate>  this quotient; Estimate::reciprocal(y)
//                                 approximates 1/y for y in [1, 2) up to
//                                 sign (Rcp28Estimate: the processor's
//                                 vrcp28sd; tests use a portable one)
//   ieee_division                 the ordinary quotient
//
// Everything lives in the per-set namespace, so each set's copy is compiled
// with that set's instruction flags and never shared with another set.
#pragma once

#include <cmath>

#include "blas/kernel/common/kset.h"

#if defined(__AVX512F__)
#include <immintrin.h>
#endif

namespace ZMT_KSET_NS {
namespace quotients {

inline bool finite_nonzero(double x) { return x != 0.0 && std::isfinite(x); }

// Significand in [1, 2) with the sign of x, and the exponent as a double.
// Only called for finite non-zero x (a subnormal x without denormals-are-
// zero has its true exponent, below -1022).
inline void split_significand(double x, double& mant, double& expo) {
#if defined(__AVX512F__)
  const __m128d v = _mm_set_sd(x);
  mant = _mm_cvtsd_f64(_mm_getmant_sd(v, v, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src));
  expo = _mm_cvtsd_f64(_mm_getexp_sd(v, v));
#else
  int e = 0;
  const double f = std::frexp(x, &e);  // f in [0.5, 1)
  mant = 2.0 * f;
  expo = static_cast<double>(e - 1);
#endif
}

// q * 2^k with one rounding.
inline double scale_by_power(double q, double k) {
#if defined(__AVX512F__)
  return _mm_cvtsd_f64(_mm_scalef_sd(_mm_set_sd(q), _mm_set_sd(k)));
#else
  return std::ldexp(q, static_cast<int>(k));
#endif
}

struct ieee_division {
  static double quotient(double x, double y) { return x / y; }
};

// Any estimate within 2^-28 gives results within the last bit of the true
// quotient.
template <class Estimate>
struct estimated_division {
  // x / y. Zero, infinite and NaN operands (and subnormal ones under
  // denormals-are-zero, which compare equal to zero) take the ordinary
  // quotient: -1/±0 is ∓inf, -1/±inf is ∓0. A subnormal y otherwise gives
  // its exact reciprocal's overflow, an infinity.
  static double quotient(double x, double y) {
    if (!finite_nonzero(x) || !finite_nonzero(y)) return x / y;
    double mx, ex, my, ey;
    split_significand(x, mx, ex);
    split_significand(y, my, ey);
    const double y0 = Estimate::reciprocal(my);
    const double q0 = y0 * mx;
    const double e = std::fma(-y0, my, 1.0);
    const double res = std::fma(-q0, my, mx);
    const double yr = std::fma(e, y0, y0);
    const double q1 = std::fma(res, yr, q0);
    return scale_by_power(q1, ex - ey);
  }
};

#if defined(__AVX512ER__)
// The many-core processors' 28-bit reciprocal estimate (vrcp28sd).
struct Rcp28Estimate {
  static double reciprocal(double y) {
    const __m128d v = _mm_set_sd(y);
    return _mm_cvtsd_f64(_mm_rcp28_sd(v, v));
  }
};
#endif

}  // namespace quotients
}  // namespace ZMT_KSET_NS
