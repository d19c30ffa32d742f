/*
 * Stateless arithmetic helpers with C linkage. The power, conversion, rounding and ceiling entries
 * read their arguments through pointers and hand them to templates shared by the single and double
 * versions. The three range splitters compute one thread's start and length from the inputs alone,
 * so threads that pass the same range and thread count get adjoining pieces without talking to
 * each other. Magnitudes and complex square roots, single precision included, go through one
 * scaled double-precision routine.
 */
#include "service/base/numeric.h"

#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <limits>

namespace {

// Plain character arithmetic, so the result does not depend on the locale as tolower would.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// x to the power n by repeated squaring, every step in T's precision. The
// exponent's magnitude is taken in 64 bits: the most negative 32-bit
// exponent has no 32-bit magnitude.
template <typename T>
T powi(T x, int32_t n) {
  // A negative power multiplies copies of the reciprocal. For n = 0 the loop does not run and the
  // result is 1, even for x = 0.
  T base = n < 0 ? T(1) / x : x;
  T result = T(1);
  int64_t e = n < 0 ? -static_cast<int64_t>(n) : n;
  while (e != 0) {
    // For n = 5, result becomes x, base goes to x^2 and x^4 while e falls 4, 2, 1, then result
    // becomes x^5. The last step is an odd one, so base is not squared once more than needed.
    if (e & 1) {
      result *= base;
      e -= 1;
    } else {
      base *= base;
      e /= 2;
    }
  }
  return result;
}

// Truncation toward zero into 32 bits, defined for every input: NaN gives
// 0, values beyond the range its nearest end.
template <typename T>
int32_t to_int32(T x) {
  if (std::isnan(x)) return 0;
  if (x >= T(2147483648.0)) return std::numeric_limits<int32_t>::max();
  // In float this bound rounds to -2147483648, which gives the same minimum either way.
  if (x <= T(-2147483649.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

template <typename T>
int32_t round_half_away(T x) {
  // 2.5 becomes 3.0 and -2.5 becomes -3.0 before truncation. NaN takes the second branch, stays
  // NaN and ends as 0.
  T shifted = x > T(0) ? x + T(0.5) : x - T(0.5);
  return to_int32(shifted);
}

// A 64-bit integer converted to T and really rounded to T: the 32-bit
// programs convert through the x87 unit, whose wider registers could
// otherwise carry the exact integer on to the comparison below.
template <typename T>
T rounded(int64_t n) {
  volatile T stored = static_cast<T>(n);
  return stored;
}

template <typename T>
T int_ceil(int64_t n) {
  constexpr T kTwo63 = T(9223372036854775808.0);
  T r = rounded<T>(n);
  // 2^63 does not fit int64_t, so this must return before the cast back below.
  if (r >= kTwo63) return kTwo63;
  // For float and n = 16777217, r is 16777216, below n, and moves up to 16777218.
  if (static_cast<int64_t>(r) < n) {
    // Round-to-nearest missed by at most one step of the representation.
    r = std::nextafter(r, std::numeric_limits<T>::infinity());
    if (r >= kTwo63) return kTwo63;
  }
  return r;
}

}  // namespace

extern "C" {

int zmt_serv_lsame(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  return fold(*a) == fold(*b) ? 1 : 0;
}

int64_t zmt_serv_divbythreads(const int64_t* ithr, const int64_t* nthr, const int64_t* n,
                              int64_t* length) {
  const int64_t t = *ithr, p = *nthr, len = *n;
  if (p <= 1) {
    *length = t == 0 ? len : 0;
    return 0;
  }
  if (t < 0 || t >= p) {
    *length = 0;
    return 0;
  }
  // With n = 10 and 4 threads, q = 2 and r = 2: lengths 3, 3, 2, 2 from starts 0, 3, 6, 8.
  const int64_t q = len / p, r = len % p;
  *length = q + (t < r ? 1 : 0);
  return t * q + (t < r ? t : r);
}

int64_t zmt_serv_divbythreadsnb(const int64_t* ithr, const int64_t* nthr, const int64_t* n,
                                const int64_t* nb, int64_t* length) {
  const int64_t t = *ithr, p = *nthr, len = *n, unit = *nb;
  if (p <= 1 || unit <= 0) {
    *length = t == 0 ? len : 0;
    return 0;
  }
  if (t < 0 || t >= p) {
    *length = 0;
    return 0;
  }
  // With n = 23, nb = 4 and 3 threads, q = 1, r = 11 and f = 2: lengths 8, 8, 7 from starts 0, 8,
  // 16. The 3 leftover elements go to the last thread so that the starts stay multiples of nb.
  const int64_t q = len / (p * unit), r = len % (p * unit), f = r / unit;
  int64_t share = unit * q + (t < f ? unit : 0);
  if (t == p - 1) share += r % unit;
  *length = share;
  return unit * (t * q + (t < f ? t : f));
}

int64_t zmt_serv_divbythreadstr(const int64_t* ithr, const int64_t* nthr, const int64_t* n,
                                const char* uplo, int64_t* length) {
  const int64_t t = *ithr, p = *nthr, order = *n;
  if (p <= 1) {
    *length = t == 0 ? order : 0;
    return 0;
  }
  if (t < 0 || t >= p) {
    *length = 0;
    return 0;
  }
  const int64_t share = (order * (order + 1) / 2) / p;
  // Rows whose triangle holds k shares: solve r(r+1)/2 = k*share for r.
  auto rows = [share](int64_t k) {
    // For order 10 and 2 threads, share is 27 and rows(1) is 6: "U" gives rows 0-5 and 6-9,
    // otherwise 0-3 and 4-9.
    double v = (std::sqrt(8.0 * static_cast<double>(k) * static_cast<double>(share) + 1.0) - 1.0) * 0.5;
    return static_cast<int64_t>(v);
  };
  int64_t start, end;
  if (zmt_serv_lsame(uplo, "U")) {
    start = rows(t);
    end = rows(t + 1);
  } else {
    start = order - rows(p - t);
    end = order - rows(p - t - 1);
  }
  // Integer division and truncation can leave rows uncovered at the edges, so the outer bounds are
  // set outright. Inner bounds meet because one thread's end is the same expression as the next
  // one's start.
  if (t == p - 1) end = order;
  if (t == 0) start = 0;
  *length = end - start;
  return start;
}

int zmt_serv_libc_is_static(void) {
  Dl_info info;
  // dladdr returns 0 when it cannot match the address to a loaded object.
  return dladdr(reinterpret_cast<void*>(&std::printf), &info) == 0 ? 1 : 0;
}

// -0.0 does not compare below zero, so b = -0.0 gives |a|.
float zmt_serv_s_sign(const float* a, const float* b) {
  return *b < 0.0f ? -std::fabs(*a) : std::fabs(*a);
}

double zmt_serv_d_sign(const double* a, const double* b) {
  return *b < 0.0 ? -std::fabs(*a) : std::fabs(*a);
}

float zmt_serv_s_powi(const float* x, const int32_t* n) { return powi<float>(*x, *n); }
double zmt_serv_d_powi(const double* x, const int32_t* n) { return powi<double>(*x, *n); }

int32_t zmt_serv_s_int(const float* x) { return to_int32(*x); }
int32_t zmt_serv_d_int(const double* x) { return to_int32(*x); }
int32_t zmt_serv_s_round(const float* x) { return round_half_away(*x); }
int32_t zmt_serv_d_round(const double* x) { return round_half_away(*x); }

float zmt_serv_s_cos(const float* x) { return static_cast<float>(std::cos(static_cast<double>(*x))); }

double zmt_serv_hypot(double a, double b) {
  // Tested before NaN: an infinite part wins over a NaN in the other.
  if (std::isinf(a) || std::isinf(b)) return std::numeric_limits<double>::infinity();
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  a = std::fabs(a);
  b = std::fabs(b);
  if (a == 0.0) return b;
  if (b == 0.0) return a;
  const double big = a > b ? a : b;
  // Between these bounds the larger square stays in range. Beyond them both parts are scaled: a
  // value just under 2^1024 becomes one under 2^342, whose square is finite.
  const double kHigh = std::ldexp(1.0, 341), kLow = std::ldexp(1.0, -341);
  int scale = 0;
  if (big >= kHigh) {
    scale = 682;
  } else if (big < kLow) {
    scale = -682;
  }
  a = std::ldexp(a, -scale);
  b = std::ldexp(b, -scale);
  return std::ldexp(std::sqrt(a * a + b * b), scale);
}

void zmt_serv_sqrt(double* out_re, double* out_im, double re, double im) {
  const double r = zmt_serv_hypot(re, im);
  if (r == 0.0) {
    *out_re = 0.0;
    *out_im = 0.0;
  } else if (re > 0.0) {
    const double t = std::sqrt((re + r) * 0.5);
    *out_re = t;
    *out_im = im / (2.0 * t);
  } else {
    // For -3 + 4i, r = 5 and t = 2, giving 1 + 2i. With re not positive, r - re cannot cancel, as
    // re + r could.
    double t = std::sqrt((r - re) * 0.5);
    // Giving t the sign of im keeps the real part from turning negative.
    if (im < 0.0) t = -t;
    *out_im = t;
    *out_re = im / (2.0 * t);
  }
}

double zmt_serv_z_abs(const zmt_complex16* z) { return zmt_serv_hypot(z->re, z->im); }

float zmt_serv_c_abs(const zmt_complex8* z) { return static_cast<float>(zmt_serv_hypot(z->re, z->im)); }

void zmt_serv_z_sqrt(zmt_complex16* result, const zmt_complex16* z) {
  double re, im;
  // z is read in full before result is written, so both may be the same object.
  zmt_serv_sqrt(&re, &im, z->re, z->im);
  result->re = re;
  result->im = im;
}

void zmt_serv_c_sqrt(zmt_complex8* result, const zmt_complex8* z) {
  double re, im;
  zmt_serv_sqrt(&re, &im, z->re, z->im);
  result->re = static_cast<float>(re);
  result->im = static_cast<float>(im);
}

float zmt_serv_int2f_ceil(const int64_t* n) { return int_ceil<float>(*n); }
double zmt_serv_int2d_ceil(const int64_t* n) { return int_ceil<double>(*n); }
}
