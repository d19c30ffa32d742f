// GEMV and TRSV of the avx512 set and of the many-core set (which compiles
// the same sources with its own T-kernel and transposed-TRSV orders), called
// directly, every case once per set (64-bit program).
//
// GEMV orders, checked bit for bit against scalar models:
//   N (both sets): c_j = alpha·x_j, y_r := fma(A(r,j), c_j, y_r) for j in
//     column order, so strided vectors (copied through buffers) give the
//     unit-stride bits;
//   T, avx512: per column 8 lane sums of fused products (lane l: rows
//     l mod 8); the last n mod 4 columns split each lane into P (first half
//     of 16-row steps, plus rows past the last 16-row step) and Q (second
//     halves), v = P + Q; w_i = v_i + v_(i+4), d = (w0+w1)+(w2+w3);
//     y_j := fma(d, alpha, y_j);
//   T, avx512_hc: one 8-lane sum P per column; the first 8·⌊n/8⌋ columns
//     take y_j := fma(alpha, P_k, y_j) for k = 0..7 in turn, the rest
//     s_k = P_k + P_(k+4), r = (s1+s2)+(s0+s3), y_j := fma(alpha, r, y_j);
//   strided vectors repeat the T order per block of 1000 rows and 128
//   columns.
// TRSV is compared with a plain substitution within a bound for every
// letter case, and bit for bit where the order cannot differ (the column
// kernels) or is the set's (the many-core set's transposed kernels). The
// 32-bit program's transposed kernels (4-lane sums, unfused remainders) run
// here natively under test names, bit for bit against their own model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "blas/dispatch/kset_built.h"
#include "blas/kernel/avx512/avx512_kernels.h"
#if ZMT_KSET_BUILT_avx512_hc
#include "blas/kernel/avx512_hc/avx512_hc_kernels.h"
#endif
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/page_end.h"

ZMT_KSET_DECLARE_SET(avx512)
#if ZMT_KSET_BUILT_avx512_hc
ZMT_KSET_DECLARE_SET(avx512_hc)
#endif

#ifdef ZMT_TEST_AVX512_TRSV32
// The 32-bit program's transposed kernels, compiled natively under test
// names (avx512_gemv.cmake).
extern "C" {
#define TRSV32_KERNEL_(name)                                                               \
  void zmt_test32_avx512_##name(const zmt_int* n, const double* a, const zmt_int* lda, \
                                double* x, const zmt_int* incx)
TRSV32_KERNEL_(dtrsv_utn);
TRSV32_KERNEL_(dtrsv_utu);
TRSV32_KERNEL_(dtrsv_ltn);
TRSV32_KERNEL_(dtrsv_ltu);
#undef TRSV32_KERNEL_
}
#endif

namespace {

using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::pos;
using zmt_test::same_bits;
using zmt_test::span;

using idx = zmt_int;

double value(idx i, int salt) { return hashed_value(i, salt) * (1.0 + 1e-3 * (i % 7)); }

// value() scaled by 2^e, e spread over [lo, hi]: sums of such products round
// differently in every other order.
double spread(idx i, int salt, int lo, int hi) {
  const int e = lo + static_cast<int>((hashed_value(i, salt + 101) + 0.5) * (hi - lo + 1));
  return std::ldexp(value(i, salt), e);
}

std::vector<double> filled(idx count, int salt) {
  std::vector<double> v(count);
  for (idx q = 0; q < count; ++q) v[q] = value(q, salt);
  return v;
}

std::vector<double> spread_filled(idx count, int salt) {
  std::vector<double> v(count);
  for (idx q = 0; q < count; ++q) v[q] = spread(q, salt, -20, 20);
  return v;
}

using gemv_kernel_fn = void (*)(const zmt_int*, const zmt_int*, const double*, const double*,
                                const zmt_int*, const double*, double*);
using gemv_model_fn = void (*)(idx, idx, double, const double*, idx, const double*, double*);
using trsv_kernel_fn = void (*)(const zmt_int*, const double*, const zmt_int*, double*,
                                const zmt_int*);
// Transposed block solve (upper or lower, unit diagonal or not) in place
// on contiguous b, in the order of the unit-stride path or of the strided
// one.
using trsv_model_fn = void (*)(bool upper, bool unit, bool strided, idx n, const double* a,
                               idx lda, double* b);

void model_t_avx512(idx m, idx n, double alpha, const double* a, idx lda, const double* x,
                    double* y);
void model_t_hc(idx m, idx n, double alpha, const double* a, idx lda, const double* x, double* y);
void model_dots_avx512(bool upper, bool unit, bool strided, idx n, const double* a, idx lda,
                       double* b);
void model_dots_hc(bool upper, bool unit, bool strided, idx n, const double* a, idx lda,
                   double* b);

// One row per set: what the processor must offer, its routines and the
// models of its own orders.
struct GemvSet {
  const char* name;
  bool zmt_test::host_features::*needs;
  const char* needs_text;
  ZMT_KSET_FN_T(xdgemv) * xdgemv;
  ZMT_KSET_FN_T(xdtrsv) * xdtrsv;
  gemv_kernel_fn n_kernel, t_kernel;
  trsv_kernel_fn trsv[8];  // unn unu lnn lnu utn utu ltn ltu
  gemv_model_fn model_t;
  trsv_model_fn model_dots;
};

#define GEMV_SET(set, needs, text, model_t, model_dots)                                         \
  GemvSet {                                                                                     \
    #set, &zmt_test::host_features::needs, text, zmt_blas_##set##_xdgemv,                       \
        zmt_blas_##set##_xdtrsv, zmt_blas_##set##_dgemv_n_intrinsics,                           \
        zmt_blas_##set##_dgemv_t_intrinsics,                                                    \
        {zmt_blas_##set##_dtrsv_unn, zmt_blas_##set##_dtrsv_unu, zmt_blas_##set##_dtrsv_lnn,    \
         zmt_blas_##set##_dtrsv_lnu, zmt_blas_##set##_dtrsv_utn, zmt_blas_##set##_dtrsv_utu,    \
         zmt_blas_##set##_dtrsv_ltn, zmt_blas_##set##_dtrsv_ltu},                               \
        model_t, model_dots                                                                     \
  }
const GemvSet kSets[] = {
    GEMV_SET(avx512, avx512, "AVX-512 F/CD/BW/DQ/VL", model_t_avx512, model_dots_avx512),
#if ZMT_KSET_BUILT_avx512_hc
    GEMV_SET(avx512_hc, avx512fcd, "AVX-512 F/CD", model_t_hc, model_dots_hc),
#endif
};
#undef GEMV_SET

// Test names show the set, not the row's bytes.
void PrintTo(const GemvSet& set, std::ostream* os) { *os << set.name; }
std::string set_name(const ::testing::TestParamInfo<GemvSet>& info) { return info.param.name; }

class Avx512Gemv : public ::testing::TestWithParam<GemvSet> {
 protected:
  void SetUp() override {
    if (!(zmt_test::host_cpu().*set().needs))
      GTEST_SKIP() << "the " << set().name << " set needs " << set().needs_text
                   << ", which this processor (or emulator) does not offer";
  }
  const GemvSet& set() const { return GetParam(); }
};
class Avx512Trsv : public Avx512Gemv {};

// y += alpha·A·x on contiguous vectors.
void model_n(idx m, idx n, double alpha, const double* a, idx lda, const double* x, double* y) {
  for (idx j = 0; j < n; ++j) {
    const double c = alpha * x[j];
    for (idx r = 0; r < m; ++r) y[r] = std::fma(a[r + j * lda], c, y[r]);
  }
}

// y += alpha·A^T·x on contiguous vectors, one kernel call: the avx512 set.
void model_t_avx512(idx m, idx n, double alpha, const double* a, idx lda, const double* x,
                    double* y) {
  const idx narrow_from = n - n % 4, full16 = m - m % 16;
  for (idx j = 0; j < n; ++j) {
    const double* col = a + j * lda;
    double p[8] = {}, q[8] = {};
    for (idx r = 0; r < m; ++r) {
      const bool second_half = j >= narrow_from && r < full16 && r % 16 >= 8;
      double& s = second_half ? q[r % 8] : p[r % 8];
      s = std::fma(col[r], x[r], s);
    }
    double v[8], w[4];
    for (int l = 0; l < 8; ++l) v[l] = j >= narrow_from ? p[l] + q[l] : p[l];
    for (int l = 0; l < 4; ++l) w[l] = v[l] + v[l + 4];
    y[j] = std::fma((w[0] + w[1]) + (w[2] + w[3]), alpha, y[j]);
  }
}

// The same, the many-core set.
void model_t_hc(idx m, idx n, double alpha, const double* a, idx lda, const double* x, double* y) {
  const idx full8 = n - n % 8;
  std::vector<double> p(8 * n, 0.0);  // lane l of column j at p[8j + l]
  for (idx j = 0; j < n; ++j)
    for (idx r = 0; r < m; ++r) p[8 * j + r % 8] = std::fma(a[r + j * lda], x[r], p[8 * j + r % 8]);
  for (idx j = 0; j < full8; ++j)
    for (int k = 0; k < 8; ++k) y[j] = std::fma(alpha, p[8 * j + k], y[j]);
  for (idx j = full8; j < n; ++j) {
    const double* v = &p[8 * j];
    double s[4];
    for (int k = 0; k < 4; ++k) s[k] = v[k] + v[k + 4];
    y[j] = std::fma(alpha, (s[1] + s[2]) + (s[0] + s[3]), y[j]);
  }
}

// ((v0+v4)+(v2+v6)) + ((v1+v5)+(v3+v7)).
double halves(const double* v) {
  return ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]));
}

// The avx512 set's transposed block solves (see the head of its source).
// Unit stride: the first row of a pair sums the even and the odd eights of
// every 32 apart (added after the last full step), the second row and the
// masked rest into one; a single row keeps four vectors. Other strides:
// four two-lane sums over 8-row chunks from the far end, then the rest.
void model_dots_avx512(bool upper, bool unit, bool strided, idx n, const double* a, idx lda,
                       double* b) {
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  auto finish = [&](double t, idx j) { return unit ? t : t / A(j, j); };
  if (!strided) {
    idx s = 0;
    for (; n - s >= 2; s += 2) {
      const idx j = upper ? s : n - 1 - s, j2 = upper ? j + 1 : j - 1;
      const idx first = upper ? 0 : j + 1, cnt = upper ? j : n - 1 - j;
      const double *x = b + first, *c1 = a + first + j * lda, *c2 = a + first + j2 * lda;
      double p[8] = {}, q[8] = {}, r[8] = {};
      idx i = 0;
      for (; cnt - i >= 32; i += 32)
        for (int g = 0; g < 4; ++g)
          for (int l = 0; l < 8; ++l) {
            const idx e = i + 8 * g + l;
            double& acc = g % 2 == 0 ? p[l] : q[l];
            acc = std::fma(-c1[e], x[e], acc);
            r[l] = std::fma(-c2[e], x[e], r[l]);
          }
      for (int l = 0; l < 8; ++l) p[l] += q[l];
      for (; i < cnt; ++i) {
        p[i % 8] = std::fma(-c1[i], x[i], p[i % 8]);
        r[i % 8] = std::fma(-c2[i], x[i], r[i % 8]);
      }
      b[j] = finish(b[j] + halves(p), j);
      b[j2] = finish(std::fma(-b[j], A(j, j2), b[j2] + halves(r)), j2);
    }
    if (s < n) {
      const idx rw = upper ? n - 1 : 0, first = upper ? 0 : 1, cnt = n - 1;
      const double *x = b + first, *c = a + first + rw * lda;
      double v[4][8] = {}, t[8];
      idx i = 0;
      for (; cnt - i >= 32; i += 32)
        for (int g = 0; g < 4; ++g)
          for (int l = 0; l < 8; ++l) v[g][l] = std::fma(-c[i + 8 * g + l], x[i + 8 * g + l], v[g][l]);
      for (int l = 0; l < 8; ++l) t[l] = (v[0][l] + v[1][l]) + (v[2][l] + v[3][l]);
      for (; i < cnt; ++i) t[i % 8] = std::fma(-c[i], x[i], t[i % 8]);
      b[rw] = finish(b[rw] + halves(t), rw);
    }
    return;
  }
  for (idx s = 0; s < n; ++s) {
    const idx j = upper ? s : n - 1 - s, cnt = upper ? j : n - 1 - j;
    auto row = [&](idx q) { return upper ? q : n - 1 - q; };
    double p[4][2] = {};
    idx q = 0;
    for (; cnt - q >= 8; q += 8)
      for (int h = 0; h < 4; ++h)
        for (int l = 0; l < 2; ++l) {
          const idx i = row(q + 2 * h + l);
          p[h][l] = std::fma(-A(i, j), b[i], p[h][l]);
        }
    double w[2];
    for (int l = 0; l < 2; ++l) w[l] = (p[0][l] + p[1][l]) + (p[2][l] + p[3][l]);
    double t = b[j] + (w[0] + w[1]);
    for (; q < cnt; ++q) t = std::fma(-A(row(q), j), b[row(q)], t);
    b[j] = finish(t, j);
  }
}

// The 32-bit program's transposed block solves (see the head of the set's
// source): the same pairs with 4-lane sums and unfused scalar remainders.
// Unit stride: the first row of a pair sums groups 1 and 3, 2 and 4 of every
// 16 elements apart (added after the last full step), the second row into
// one; the rest 4 at a time into those; (v0+v2)+(v1+v3); then the last
// cnt mod 4 one at a time, s - c·x. A single row keeps four vectors. Other
// strides: chunks of 8 in two 4-lane sums, then the rest unfused.
void model_dots_avx512_32(bool upper, bool unit, bool strided, idx n, const double* a, idx lda,
                          double* b) {
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  auto finish = [&](double t, idx j) { return unit ? t : t / A(j, j); };
  auto lanes = [](const double* v) { return (v[0] + v[2]) + (v[1] + v[3]); };
  if (!strided) {
    idx s = 0;
    for (; n - s >= 2; s += 2) {
      const idx j = upper ? s : n - 1 - s, j2 = upper ? j + 1 : j - 1;
      const idx first = upper ? 0 : j + 1, cnt = upper ? j : n - 1 - j;
      const double *x = b + first, *c1 = a + first + j * lda, *c2 = a + first + j2 * lda;
      double p[4] = {}, q[4] = {}, r[4] = {};
      idx i = 0;
      for (; cnt - i >= 16; i += 16)
        for (int g = 0; g < 4; ++g)
          for (int l = 0; l < 4; ++l) {
            const idx e = i + 4 * g + l;
            double& acc = g % 2 == 0 ? p[l] : q[l];
            acc = std::fma(-c1[e], x[e], acc);
            r[l] = std::fma(-c2[e], x[e], r[l]);
          }
      for (int l = 0; l < 4; ++l) p[l] += q[l];
      for (; cnt - i >= 4; i += 4)
        for (int l = 0; l < 4; ++l) {
          p[l] = std::fma(-c1[i + l], x[i + l], p[l]);
          r[l] = std::fma(-c2[i + l], x[i + l], r[l]);
        }
      double s1 = lanes(p), s2 = lanes(r);
      for (; i < cnt; ++i) {
        s1 = s1 - c1[i] * x[i];
        s2 = s2 - c2[i] * x[i];
      }
      b[j] = finish(b[j] + s1, j);
      b[j2] = finish(std::fma(-b[j], A(j, j2), b[j2] + s2), j2);
    }
    if (s < n) {
      const idx rw = upper ? n - 1 : 0, first = upper ? 0 : 1, cnt = n - 1;
      const double *x = b + first, *c = a + first + rw * lda;
      double v[4][4] = {}, t[4];
      idx i = 0;
      for (; cnt - i >= 16; i += 16)
        for (int g = 0; g < 4; ++g)
          for (int l = 0; l < 4; ++l) v[g][l] = std::fma(-c[i + 4 * g + l], x[i + 4 * g + l], v[g][l]);
      for (int l = 0; l < 4; ++l) t[l] = (v[0][l] + v[1][l]) + (v[2][l] + v[3][l]);
      for (; cnt - i >= 4; i += 4)
        for (int l = 0; l < 4; ++l) t[l] = std::fma(-c[i + l], x[i + l], t[l]);
      double sum = lanes(t);
      for (; i < cnt; ++i) sum = sum - c[i] * x[i];
      b[rw] = finish(b[rw] + sum, rw);
    }
    return;
  }
  for (idx s = 0; s < n; ++s) {
    const idx j = upper ? s : n - 1 - s, cnt = upper ? j : n - 1 - j;
    auto row = [&](idx q) { return upper ? q : n - 1 - q; };
    double p[2][4] = {};
    idx q = 0;
    for (; cnt - q >= 8; q += 8)
      for (int h = 0; h < 2; ++h)
        for (int l = 0; l < 4; ++l) {
          const idx i = row(q + 4 * h + l);
          p[h][l] = std::fma(-A(i, j), b[i], p[h][l]);
        }
    double w[4];
    for (int l = 0; l < 4; ++l) w[l] = p[0][l] + p[1][l];
    double t = b[j] + lanes(w);
    for (; q < cnt; ++q) t = t - A(row(q), j) * b[row(q)];
    b[j] = finish(t, j);
  }
}

// -sum col(i)·x(i) over cnt positions as the many-core set's
// two-accumulator dot: P takes the first, Q the second eight of every 16,
// the rest goes to P; t = P + Q, u_k = t_k + t_(k+4), (u1+u2)+(u0+u3).
template <class X>
double two_acc_model(idx cnt, const double* col, X x) {
  double p[8] = {}, q[8] = {};
  idx i = 0;
  for (; cnt - i >= 16; i += 16)
    for (int l = 0; l < 8; ++l) {
      p[l] = std::fma(-col[i + l], x(i + l), p[l]);
      q[l] = std::fma(-col[i + 8 + l], x(i + 8 + l), q[l]);
    }
  for (; i < cnt; ++i) p[i % 8] = std::fma(-col[i], x(i), p[i % 8]);
  double u[4];
  for (int k = 0; k < 4; ++k) u[k] = (p[k] + q[k]) + (p[k + 4] + q[k + 4]);
  return (u[1] + u[2]) + (u[0] + u[3]);
}

// The many-core set's transposed block solves (see the head of the file of
// the set's sources): b + r where a row has solved rows before it.
void model_dots_hc(bool upper, bool unit, bool strided, idx n, const double* a, idx lda,
                   double* b) {
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  auto finish = [&](double t, idx j) { return unit ? t : t / A(j, j); };
  auto plus = [](double v, double r, idx cnt) { return cnt > 0 ? v + r : v; };
  if (!strided) {
    idx s = 0;
    for (; n - s >= 2; s += 2) {
      const idx j = upper ? s : n - 1 - s, j2 = upper ? j + 1 : j - 1;
      const idx first = upper ? 0 : j + 1, cnt = upper ? j : n - 1 - j;
      auto xv = [&](idx i) { return b[first + i]; };
      const double r1 = two_acc_model(cnt, a + first + j * lda, xv);
      const double r2 = two_acc_model(cnt, a + first + j2 * lda, xv);
      b[j] = finish(plus(b[j], r1, cnt), j);
      b[j2] = finish(std::fma(-b[j], A(j, j2), plus(b[j2], r2, cnt)), j2);
    }
    if (s < n) {
      const idx r = upper ? n - 1 : 0, first = upper ? 0 : 1;
      auto xv = [&](idx i) { return b[first + i]; };
      b[r] = finish(plus(b[r], two_acc_model(n - 1, a + first + r * lda, xv), n - 1), r);
    }
    return;
  }
  if (upper) {
    for (idx j = 0; j < n; ++j)
      b[j] = finish(plus(b[j], two_acc_model(j, a + j * lda, [&](idx i) { return b[i]; }), j), j);
    return;
  }
  for (idx j = n - 1; j >= 0; --j) {
    const idx c = n - 1 - j;
    double p[4][2] = {};
    idx q = 0;
    for (; c - q >= 8; q += 8) {
      const idx m = n - 1 - q;
      for (int h = 0; h < 4; ++h)
        for (int l = 0; l < 2; ++l)
          p[h][l] = std::fma(-A(m - 2 * h - l, j), b[m - 2 * h - l], p[h][l]);
    }
    double t = b[j];
    for (; q < c; ++q) t = std::fma(-A(n - 1 - q, j), b[n - 1 - q], t);
    if (c > 0) {
      double w[2];
      for (int l = 0; l < 2; ++l) w[l] = (p[0][l] + p[1][l]) + (p[2][l] + p[3][l]);
      t = (w[0] + w[1]) + t;
    }
    b[j] = finish(t, j);
  }
}

struct gemv_case {
  bool trans;
  idx m, n;
};

// Runs xdgemv with the given strides on copies of x and y; returns y's
// elements in order.
std::vector<double> run_gemv(ZMT_KSET_FN_T(xdgemv) * gemv, const gemv_case& g, double alpha, double beta, const std::vector<double>& a,
                             idx lda, const std::vector<double>& x, idx incx,
                             const std::vector<double>& y, idx incy) {
  const idx lenx = g.trans ? g.m : g.n, leny = g.trans ? g.n : g.m;
  std::vector<double> xs(span(lenx, incx)), ys(span(leny, incy), kNaN);
  for (idx i = 0; i < lenx; ++i) xs[pos(i, lenx, incx)] = x[i];
  for (idx i = 0; i < leny; ++i) ys[pos(i, leny, incy)] = y[i];
  gemv(g.trans ? "T" : "N", &g.m, &g.n, &alpha, a.data(), &lda, xs.data(), &incx, &beta, ys.data(),
       &incy, 1);
  std::vector<double> out(leny);
  for (idx i = 0; i < leny; ++i) out[i] = ys[pos(i, leny, incy)];
  return out;
}

TEST_P(Avx512Gemv, ProductsFollowTheirOrdersForEveryStride) {
  // 129 columns and 1001 rows make two buffer blocks each on strided paths.
  const gemv_case cases[] = {{false, 1, 1},     {false, 7, 3},    {false, 33, 5},
                             {false, 63, 7},    {false, 1001, 9}, {false, 40, 15},
                             {false, 50, 129},  {false, 1001, 129}, {true, 1, 1},
                             {true, 7, 3},      {true, 33, 5},    {true, 40, 15},
                             {true, 1001, 9},   {true, 50, 129},  {true, 1001, 131},
                             {false, 1000, 128}, {true, 1000, 128}, {true, 1001, 13}};
  const double alpha = 0.625, beta = 1.5;
  for (const gemv_case& g : cases) {
    const idx lda = g.m + 3, lenx = g.trans ? g.m : g.n, leny = g.trans ? g.n : g.m;
    const auto a = spread_filled(lda * g.n, 1), x = spread_filled(lenx, 2), y = filled(leny, 3);
    // Unit strides: beta first (one product), then one kernel call.
    std::vector<double> want = y;
    for (double& v : want) v *= beta;
    (g.trans ? set().model_t : model_n)(g.m, g.n, alpha, a.data(), lda, x.data(), want.data());
    const auto unit = run_gemv(set().xdgemv, g, alpha, beta, a, lda, x, 1, y, 1);
    for (idx i = 0; i < leny; ++i)
      ASSERT_TRUE(same_bits(unit[i], want[i])) << g.trans << " " << g.m << "x" << g.n << " " << i;
    // Strided: N gives the same bits; T one partial product per block.
    if (g.trans) {
      want = y;
      for (double& v : want) v *= beta;
      for (idx jb = 0; jb < g.n; jb += 128)
        for (idx ib = 0; ib < g.m; ib += 1000)
          set().model_t(std::min<idx>(1000, g.m - ib), std::min<idx>(128, g.n - jb), alpha,
                  a.data() + ib + jb * lda, lda, x.data() + ib, want.data() + jb);
    }
    for (auto inc : {std::pair<idx, idx>{2, 1}, {1, -3}, {-1, -1}, {3, 2}}) {
      const auto got = run_gemv(set().xdgemv, g, alpha, beta, a, lda, x, inc.first, y, inc.second);
      for (idx i = 0; i < leny; ++i)
        ASSERT_TRUE(same_bits(got[i], want[i]))
            << g.trans << " " << g.m << "x" << g.n << " inc " << inc.first << "," << inc.second
            << " element " << i;
    }
  }
}

TEST_P(Avx512Gemv, BetaAlphaAndLetterRules) {
  const idx m = 20, n = 9, lda = 21, one = 1, two = 2;
  const auto a = filled(lda * n, 1), x = filled(m, 2);
  const double alpha = 0.5, nil = 0.0, unit = 1.0;
  // beta 0 never reads y (short and long, unit and strided y).
  for (idx rows : {5, 12, 13, 20}) {
    for (idx incy : {one, two}) {
      std::vector<double> y(span(rows, incy), kNaN), want(rows, 0.0);
      set().xdgemv("N", &rows, &n, &alpha, a.data(), &lda, x.data(), &one, &nil,
                             y.data(), &incy, 1);
      model_n(rows, n, alpha, a.data(), lda, x.data(), want.data());
      for (idx i = 0; i < rows; ++i) ASSERT_TRUE(same_bits(y[i * incy], want[i])) << rows;
    }
  }
  // Empty shapes and alpha 0 with beta 1 leave y alone; y sits on an
  // unreadable page, A and x are null.
  zmt_test::page_end pe(0);
  ASSERT_TRUE(pe.end());
  const idx zero = 0;
  set().xdgemv("N", &m, &n, &nil, nullptr, &lda, nullptr, &one, &unit, pe.end(), &one, 1);
  set().xdgemv("N", &zero, &n, &alpha, nullptr, &lda, nullptr, &one, &nil, pe.end(), &one, 1);
  set().xdgemv("T", &m, &zero, &alpha, nullptr, &lda, nullptr, &one, &nil, pe.end(), &one, 1);
  // alpha 0: beta 0 clears, another beta only scales; A and x are not read.
  std::vector<double> y = {kNaN, 1.0, -2.0};
  const idx three = 3;
  const double b3 = 3.0;
  set().xdgemv("N", &three, &n, &nil, nullptr, &lda, nullptr, &one, &b3, y.data(), &one, 1);
  EXPECT_TRUE(std::isnan(y[0]));
  EXPECT_EQ(y[1], 3.0);
  EXPECT_EQ(y[2], -6.0);
  set().xdgemv("N", &three, &n, &nil, nullptr, &lda, nullptr, &one, &nil, y.data(), &one, 1);
  EXPECT_EQ(y, std::vector<double>(3, 0.0));
  // incy 0: the one entry takes beta^leny (2^10 for ten rows), then alpha 0
  // adds nothing; the same with 45 factors of -0.5.
  for (auto pw : {std::pair<idx, double>{10, 2.0}, {45, -0.5}}) {
    double y0 = 3.0;
    set().xdgemv("N", &pw.first, &n, &nil, nullptr, &lda, nullptr, &one, &pw.second, &y0,
                           &zero, 1);
    EXPECT_EQ(y0, 3.0 * std::pow(pw.second, static_cast<double>(pw.first))) << pw.first;
  }
  // Any letter but N/n is the transposed product.
  std::vector<double> want(n, 0.0);
  set().model_t(m, n, alpha, a.data(), lda, x.data(), want.data());
  for (const char* letter : {"T", "t", "C", "Q"}) {
    std::vector<double> got(n, kNaN);
    set().xdgemv(letter, &m, &n, &alpha, a.data(), &lda, x.data(), &one, &nil, got.data(),
                           &one, 1);
    for (idx j = 0; j < n; ++j) ASSERT_TRUE(same_bits(got[j], want[j])) << letter;
  }
}

// The T kernel alone over its column groups (13 = 8 + 4 + 1) and row steps
// (16-row steps, one 8-row step, the masked rest); y past n is not written.
TEST_P(Avx512Gemv, TransposedKernelFollowsTheSetsOrder) {
  const double alpha = -0.7;
  for (idx n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 16, 17, 24, 29}) {
    for (idx m : {1, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 47}) {
      const idx lda = m + 3;
      const auto a = spread_filled(lda * n, 4), x = spread_filled(m, 5);
      std::vector<double> y = spread_filled(n + 8, 6);
      for (idx j = n; j < n + 8; ++j) y[j] = kNaN;
      std::vector<double> want = y;
      set().model_t(m, n, alpha, a.data(), lda, x.data(), want.data());
      set().t_kernel(&m, &n, &alpha, a.data(), &lda, x.data(), y.data());
      for (idx j = 0; j < n + 8; ++j)
        ASSERT_TRUE(same_bits(y[j], want[j])) << set().name << " " << m << "x" << n << " y" << j;
    }
  }
}

// incy = 0: y[0] takes beta^leny as one product of eight partial powers
// (leny = 4: (1.1·1.1)·(1.1·1.1), not ((1.1·1.1)·1.1)·1.1 = 1.4641000000000006).
TEST_P(Avx512Gemv, ZeroIncrementTakesBetaToThePowerOfTheLength) {
  const idx four = 4, three = 3, one = 1, zero = 0, lda = 4;
  const double nil = 0.0, beta = 1.1;
  for (const char* trans : {"N", "T"}) {
    const idx m = *trans == 'N' ? four : three, n = *trans == 'N' ? three : four;
    double y0 = 1.0;
    set().xdgemv(trans, &m, &n, &nil, nullptr, &lda, nullptr, &one, &beta, &y0, &zero, 1);
    EXPECT_EQ(y0, 1.4641000000000004) << trans;
  }
}

TEST_P(Avx512Gemv, OperandsEndingAtAnUnreadablePage) {
  const double alpha = 1.25, beta = 0.5;
  const idx one = 1;
  for (idx m = 1; m <= 35; ++m) {
    for (idx n : {1, 2, 3, 4, 7, 8, 13}) {
      for (bool trans : {false, true}) {
        const idx lenx = trans ? m : n, leny = trans ? n : m;
        zmt_test::page_end pa(m * n), px(lenx), py(leny);
        double *a = pa.last(m * n), *x = px.last(lenx), *y = py.last(leny);
        for (idx q = 0; q < m * n; ++q) a[q] = value(q, 1);
        for (idx q = 0; q < lenx; ++q) x[q] = value(q, 2);
        for (idx q = 0; q < leny; ++q) y[q] = value(q, 3);
        std::vector<double> want(y, y + leny);
        for (double& v : want) v *= beta;
        (trans ? set().model_t : model_n)(m, n, alpha, a, m, x, want.data());
        set().xdgemv(trans ? "T" : "N", &m, &n, &alpha, a, &m, x, &one, &beta, y, &one, 1);
        for (idx i = 0; i < leny; ++i) ASSERT_TRUE(same_bits(y[i], want[i])) << m << " " << n;
      }
    }
  }
}

// A well-conditioned triangle: diagonal 2 + |v|, off-diagonal entries small
// (smaller still in long triangles).
std::vector<double> triangle(idx n, idx lda, int salt) {
  std::vector<double> a(lda * n);
  const double off = n > 70 ? 32.0 / n : 0.5;
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < lda; ++i)
      a[i + j * lda] = i == j ? 2.0 + std::fabs(value(i, salt)) : value(i + j * lda, salt) * off;
  return a;
}

// Plain substitution for op(A)·x = b (contiguous b).
std::vector<double> plain_solve(bool upper, bool trans, bool unit, idx n, const std::vector<double>& a,
                                idx lda, std::vector<double> b) {
  auto A = [&](idx i, idx j) { return trans ? a[j + i * lda] : a[i + j * lda]; };
  const bool up = upper != trans;  // triangle of op(A)
  for (idx s = 0; s < n; ++s) {
    const idx i = up ? n - 1 - s : s;
    double t = b[i];
    if (up) {
      for (idx k = i + 1; k < n; ++k) t -= A(i, k) * b[k];
    } else {
      for (idx k = 0; k < i; ++k) t -= A(i, k) * b[k];
    }
    b[i] = unit ? t : t / A(i, i);
  }
  return b;
}

std::vector<double> run_trsv(ZMT_KSET_FN_T(xdtrsv) * trsv, const char* uplo, const char* trans, const char* diag, idx n,
                             const std::vector<double>& a, idx lda, const std::vector<double>& b,
                             idx incx) {
  std::vector<double> xs(span(n, incx), kNaN);
  for (idx i = 0; i < n; ++i) xs[pos(i, n, incx)] = b[i];
  trsv(uplo, trans, diag, &n, a.data(), &lda, xs.data(), &incx, 1, 1, 1);
  std::vector<double> out(n);
  for (idx i = 0; i < n; ++i) out[i] = xs[pos(i, n, incx)];
  return out;
}

TEST_P(Avx512Trsv, EveryLetterCaseSolvesWithinTheBound) {
  // Every order up to one block and a row, two blocks and a row, and the
  // LU's solve (31 blocks and 8 rows). The updates between blocks go
  // through the BLAS layer's DGEMV, here on one thread.
  zmt_test::FixedThreads one_thread(1);
  std::vector<idx> orders = {64, 65, 70, 1000};
  for (idx n = 1; n <= 33; ++n) orders.push_back(n);
  for (idx n : orders) {
    const idx lda = n + 2;
    auto a = triangle(n, lda, 4);
    const auto b = filled(n, 5);
    for (const char* uplo : {"U", "u", "L", "l"}) {
      for (const char* trans : {"N", "n", "T", "t", "C", "c"}) {
        for (const char* diag : {"N", "n", "U", "u"}) {
          const bool upper = *uplo == 'U' || *uplo == 'u';
          const bool tr = *trans != 'N' && *trans != 'n';
          const bool unit = *diag == 'U' || *diag == 'u';
          // A unit diagonal is never read, even when it holds NaN.
          auto adiag = a;
          if (unit)
            for (idx i = 0; i < n; ++i) adiag[i + i * lda] = kNaN;
          const auto want = plain_solve(upper, tr, unit, n, a, lda, b);
          for (idx incx : {1, -1, 2, -3}) {
            const auto got = run_trsv(set().xdtrsv, uplo, trans, diag, n, adiag, lda, b, incx);
            for (idx i = 0; i < n; ++i)
              ASSERT_NEAR(got[i], want[i], 1e-13 * (1.0 + std::fabs(want[i])))
                  << uplo << trans << diag << " n " << n << " incx " << incx << " row " << i;
          }
          // A negative stride walks the same elements in the same order.
          const auto p2 = run_trsv(set().xdtrsv, uplo, trans, diag, n, adiag, lda, b, 2);
          const auto m2 = run_trsv(set().xdtrsv, uplo, trans, diag, n, adiag, lda, b, -2);
          for (idx i = 0; i < n; ++i) ASSERT_TRUE(same_bits(p2[i], m2[i])) << uplo << trans << diag;
        }
      }
    }
  }
}

// Column updates in substitution order, one fused step per element and
// column, and a true division: the same bits for every stride.
TEST_P(Avx512Trsv, ColumnKernelsMatchTheirModelBitForBit) {
  for (idx n : {1, 5, 17, 31, 32}) {
    const idx lda = n + 1;
    const auto a = triangle(n, lda, 6), b = filled(n, 7);
    for (bool upper : {true, false}) {
      for (bool unit : {false, true}) {
        std::vector<double> want = b;
        for (idx s = 0; s < n; ++s) {
          const idx j = upper ? n - 1 - s : s;
          if (!unit) want[j] = want[j] / a[j + j * lda];
          for (idx i = upper ? 0 : j + 1; i < (upper ? j : n); ++i)
            want[i] = std::fma(-want[j], a[i + j * lda], want[i]);
        }
        for (idx incx : {1, -1, 3}) {
          const auto got = run_trsv(set().xdtrsv, upper ? "U" : "L", "N", unit ? "U" : "N", n, a, lda, b, incx);
          for (idx i = 0; i < n; ++i)
            ASSERT_TRUE(same_bits(got[i], want[i])) << upper << unit << " n " << n << " " << incx;
        }
      }
    }
  }
}

// The transposed diagonal-block kernels against their set's model, with
// values over many binades, every order 1-32 and strides 1, -1, -3, 2; the
// unit kernels with NaN on the diagonal. The upper kernels take the block's
// lowest address, the lower ones its element 0.
TEST_P(Avx512Trsv, TransposedKernelsFollowTheSetsOrder) {
  for (idx n = 1; n <= 32; ++n) {
    const idx lda = n + 3;
    std::vector<double> a(lda * n);
    for (idx q = 0; q < lda * n; ++q)
      a[q] = q % lda == q / lda ? 1.5 + std::fabs(value(q, 8)) : spread(q, 8, -20, 0);
    std::vector<double> b(n);
    for (idx i = 0; i < n; ++i) b[i] = spread(i, 9, -10, 10);
    // The first unknown solved has no sum to add: -0 stays -0.
    b[0] = b[n - 1] = -0.0;
    for (bool upper : {true, false}) {
      for (bool unit : {false, true}) {
        auto ak = a;
        if (unit)
          for (idx i = 0; i < n; ++i) ak[i + i * lda] = kNaN;
        const trsv_kernel_fn kernel = set().trsv[4 + (upper ? 0 : 2) + (unit ? 1 : 0)];
        for (idx inc : {1, -1, -3, 2}) {
          std::vector<double> want = b;
          set().model_dots(upper, unit, inc != 1, n, a.data(), lda, want.data());
          std::vector<double> xs(span(n, inc), kNaN);
          for (idx i = 0; i < n; ++i) xs[pos(i, n, inc)] = b[i];
          kernel(&n, ak.data(), &lda, upper ? xs.data() : xs.data() + pos(0, n, inc), &inc);
          for (idx i = 0; i < n; ++i)
            ASSERT_TRUE(same_bits(xs[pos(i, n, inc)], want[i]))
                << set().name << (upper ? " ut" : " lt") << (unit ? "u" : "n") << " n " << n
                << " inc " << inc << " x" << i;
          for (std::size_t q = 0; q < xs.size(); ++q)
            if ((inc > 0 ? q % inc : q % -inc) != 0) {
              ASSERT_TRUE(std::isnan(xs[q])) << q;
            }
        }
      }
    }
  }
}

// The eight block kernels with the triangle and x ending where an
// unreadable page begins: masked chunks and gathers read nothing past them,
// and the results equal those of the same call on ordinary memory.
TEST_P(Avx512Trsv, BlockKernelsReadNothingPastTheirOperands) {
  if (zmt_test::under_emulator())
    GTEST_SKIP() << "the emulator faults on masked lanes that reach an unmapped page";
  for (idx n = 1; n <= 32; ++n) {
    std::vector<double> a(n * n), b(n);
    for (idx q = 0; q < n * n; ++q)
      a[q] = q % n == q / n ? 1.5 + std::fabs(value(q, 10)) : spread(q, 10, -20, 0);
    for (idx i = 0; i < n; ++i) b[i] = spread(i, 11, -10, 10);
    zmt_test::page_end pa(n * n);
    ASSERT_TRUE(pa.end());
    double* ap = pa.last(n * n);
    std::copy(a.begin(), a.end(), ap);
    for (int k = 0; k < 8; ++k) {
      const bool lowest = k == 4 || k == 5;  // ut*: the block's lowest address
      for (idx inc : {1, 2, -1}) {
        const idx len = span(n, inc);
        std::vector<double> want(len, kNaN);
        for (idx i = 0; i < n; ++i) want[pos(i, n, inc)] = b[i];
        zmt_test::page_end px(len);
        double* xp = px.last(len);
        std::copy(want.begin(), want.end(), xp);
        const idx at = lowest ? 0 : pos(0, n, inc);
        set().trsv[k](&n, a.data(), &n, want.data() + at, &inc);
        set().trsv[k](&n, ap, &n, xp + at, &inc);
        for (idx q = 0; q < len; ++q)
          ASSERT_TRUE(same_bits(xp[q], want[q])) << set().name << " kernel " << k << " n " << n
                                                 << " inc " << inc << " cell " << q;
      }
    }
  }
}

// Upper transposed kernels with |incx| past 2^28 (8·incx leaves 32 bits):
// x lies in a sparse mapping of which only the n elements are touched, and
// the solve follows the strided order.
TEST_P(Avx512Trsv, UpperTransposedKernelsServeStridesBeyond32BitOffsets) {
  const idx n = 19, lda = n, big = (idx{1} << 28) + 3;
  const std::size_t bytes = static_cast<std::size_t>(span(n, big)) * sizeof(double);
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "no room for a sparse mapping of " << bytes << " bytes";
  double* xs = static_cast<double*>(map);
  std::vector<double> a(lda * n), b(n);
  for (idx q = 0; q < lda * n; ++q)
    a[q] = q % lda == q / lda ? 1.5 + std::fabs(value(q, 12)) : spread(q, 12, -20, 0);
  for (idx i = 0; i < n; ++i) b[i] = spread(i, 13, -10, 10);
  std::vector<double> want = b;
  set().model_dots(true, false, true, n, a.data(), lda, want.data());
  for (idx inc : {big, -big}) {
    for (idx i = 0; i < n; ++i) xs[pos(i, n, inc)] = b[i];
    set().trsv[4](&n, a.data(), &lda, xs, &inc);
    for (idx i = 0; i < n; ++i)
      ASSERT_TRUE(same_bits(xs[pos(i, n, inc)], want[i])) << set().name << " inc " << inc << " x" << i;
  }
  munmap(map, bytes);
}

TEST_P(Avx512Trsv, OrderOneDividesOrLeavesXAlone) {
  zmt_test::page_end pe(0);  // a unit diagonal of order 1 is never read
  ASSERT_TRUE(pe.end());
  const idx n = 1, one = 1;
  double x = 3.0;
  for (const char* uplo : {"U", "L"})
    for (const char* trans : {"N", "T"}) {
      set().xdtrsv(uplo, trans, "U", &n, pe.end(), &one, &x, &one, 1, 1, 1);
      EXPECT_EQ(x, 3.0);
    }
  const double a = 7.0;
  set().xdtrsv("L", "N", "N", &n, &a, &one, &x, &one, 1, 1, 1);
  EXPECT_EQ(x, 3.0 / 7.0);
  const idx zero = 0;
  set().xdtrsv("L", "N", "N", &zero, nullptr, &one, nullptr, &one, 1, 1, 1);
}

#ifdef ZMT_TEST_AVX512_TRSV32
// The 32-bit program's transposed kernels (compiled here natively under
// test names) against the 4-lane model, with values over 40 binades, every
// order 1-32 and strides 1, -1, -3, 2, the unit kernels with NaN on the
// diagonal. On these data the 64-bit order gives other bits for most orders
// (counted below), e.g. ltn with unit stride at n = 32.
TEST(Avx512Trsv32, TransposedKernelsFollowTheFourLaneOrder) {
  if (!zmt_test::host_cpu().avx512)
    GTEST_SKIP() << "the avx512 set needs AVX-512 F/CD/BW/DQ/VL, which this processor lacks";
  const trsv_kernel_fn kernels[4] = {zmt_test32_avx512_dtrsv_utn, zmt_test32_avx512_dtrsv_utu,
                                     zmt_test32_avx512_dtrsv_ltn, zmt_test32_avx512_dtrsv_ltu};
  int differ_from_64 = 0;
  for (idx n = 1; n <= 32; ++n) {
    const idx lda = n + 3;
    std::vector<double> a(lda * n);
    for (idx q = 0; q < lda * n; ++q)
      a[q] = q % lda == q / lda ? 1.5 + std::fabs(value(q, 8)) : spread(q, 8, -20, 0);
    std::vector<double> b(n);
    for (idx i = 0; i < n; ++i) b[i] = spread(i, 9, -10, 10);
    for (bool upper : {true, false}) {
      for (bool unit : {false, true}) {
        auto ak = a;
        if (unit)
          for (idx i = 0; i < n; ++i) ak[i + i * lda] = kNaN;
        const trsv_kernel_fn kernel = kernels[(upper ? 0 : 2) + (unit ? 1 : 0)];
        for (idx inc : {1, -1, -3, 2}) {
          std::vector<double> want = b, other = b;
          model_dots_avx512_32(upper, unit, inc != 1, n, a.data(), lda, want.data());
          model_dots_avx512(upper, unit, inc != 1, n, a.data(), lda, other.data());
          std::vector<double> xs(span(n, inc), kNaN);
          for (idx i = 0; i < n; ++i) xs[pos(i, n, inc)] = b[i];
          kernel(&n, ak.data(), &lda, upper ? xs.data() : xs.data() + pos(0, n, inc), &inc);
          bool differs = false;
          for (idx i = 0; i < n; ++i) {
            ASSERT_TRUE(same_bits(xs[pos(i, n, inc)], want[i]))
                << (upper ? "ut" : "lt") << (unit ? "u" : "n") << " n " << n << " inc " << inc
                << " x" << i;
            differs = differs || !same_bits(other[i], want[i]);
          }
          differ_from_64 += differs;
          if (!upper && !unit && inc == 1 && n == 32) {
            EXPECT_TRUE(differs);
          }
        }
      }
    }
  }
  EXPECT_GT(differ_from_64, 200) << "the data must tell the 4-lane order from the 8-lane one";
}
#endif

INSTANTIATE_TEST_SUITE_P(Sets, Avx512Gemv, ::testing::ValuesIn(kSets), set_name);
INSTANTIATE_TEST_SUITE_P(Sets, Avx512Trsv, ::testing::ValuesIn(kSets), set_name);

}  // namespace
