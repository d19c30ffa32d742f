// The avx512 set's matrix-vector product of the 32-bit program,
// y := alpha·op(A)·x + beta·y, shaped for the eight vector registers of
// 32-bit mode (never more than four vector accumulators). Its kernels are
// inline; no decision depends on an operand's address, so equal values
// give equal bits wherever they lie.
//
// Paths: both increments 1 (unit-stride product / dot products) or anything
// else (general product / dot products). u_k = alpha·x_(c+k) per column.
// Orders of one row without transposition (a_k = A(i, c+k), y the current
// y_i):
//   8 columns, 8-row steps (V8):
//     [fma(u4,a4,fma(u6,a6,y)) + fma(u5,a5,u7·a7)]
//       + [fma(u0,a0,u2·a2) + fma(u1,a1,u3·a3)]
//   8 columns, 5-7 rows left, one masked step (C8): the chain u0 .. u7
//   8 columns, 1-4 rows left, one row at a time (S8):
//     [fma(u3,a3,fma(u1,a1,y)) + fma(u2,a2,u0·a0)]
//       + [fma(u7,a7,u4·a4) + fma(u6,a6,u5·a5)]
//   unit-stride 4 columns / pair / single: the chain u0 .. u3 / u0, u1 / u0
//   general 4 columns, incy != 0 (SCAL4):
//     fma(u0,a0,fma(u2,a2,y)) + fma(u1,a1,u3·a3)
// fold8(h) = ((h0+h4)+(h2+h6)) + ((h1+h5)+(h3+h7)).
//
// The 64-bit program builds the same code with 32-bit integers as a
// test-only export, so this configuration runs natively in its tests.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/packed_kernel_tile8x6.h"
#include "blas/kernel/avx512/unpacked_rows.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace gemv32 {
namespace {

using idx = std::ptrdiff_t;
using unpacked::lane_mask;

inline double fold8(__m512d v) { return unpacked::reduce_halves(v); }

inline __m512d ld(const double* p) { return _mm512_loadu_pd(p); }
inline __m512d ldz(__mmask8 k, const double* p) { return _mm512_maskz_loadu_pd(k, p); }
inline __m512d bc(double u) { return _mm512_set1_pd(u); }
// acc := fma(u, a, acc) in the lanes of k; the other lanes keep acc.
inline __m512d fma_k(__mmask8 k, __m512d u, __m512d a, __m512d acc) {
  return _mm512_mask3_fmadd_pd(u, a, acc, k);
}

// Column scalars are broadcast from memory inside the instruction: held in
// registers, eight of them would not fit beside the operands in 32-bit mode.
// fma(*u, a, c) (the lanes of k; the others keep c), and *u·a.
[[gnu::always_inline]] inline __m512d fma_u(const double* u, __m512d a, __m512d c) {
  asm("vfmadd231pd %2%{1to8%}, %1, %0" : "+v"(c) : "v"(a), "m"(*u));
  return c;
}
[[gnu::always_inline]] inline __m512d fma_u(__mmask8 k, const double* u, __m512d a, __m512d c) {
  asm("vfmadd231pd %2%{1to8%}, %1, %0%{%3%}" : "+v"(c) : "v"(a), "m"(*u), "Yk"(k));
  return c;
}
[[gnu::always_inline]] inline __m512d mul_u(const double* u, __m512d a) {
  __m512d r;
  asm("vmulpd %2%{1to8%}, %1, %0" : "=v"(r) : "v"(a), "m"(*u));
  return r;
}

// 32-bit element offsets 0, inc, .., 7·inc.
inline __m256i offsets(idx inc) {
  return _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                            _mm256_set1_epi32(static_cast<int>(inc)));
}
inline __m512d gather(__mmask8 k, __m256i off, const double* p) {
  return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), k, off, p, 8);
}

// ---- beta pass ----------------------------------------------------------

void beta_pass(idx len, double beta, double* y, idx inc) {
  if (beta == 1.0) return;
  if (beta == 0.0) {
    if (inc == 1) {
      if (len > 12) {
        std::memset(y, 0, static_cast<std::size_t>(len) * 8);
        return;
      }
      idx i = 0;
      if (len >= 8) {
        _mm512_storeu_pd(y, _mm512_setzero_pd());
        i = 8;
      }
      for (; i < len; ++i) y[i] = 0.0;
    } else if (inc == 0) {
      y[0] = 0.0;
    } else {
      idx i = 0;
      if (len >= 16) {
        const __m256i off = offsets(inc);
        for (; len - i >= 16; i += 16) {
          _mm512_i32scatter_pd(y + i * inc, off, _mm512_setzero_pd(), 8);
          _mm512_i32scatter_pd(y + (i + 8) * inc, off, _mm512_setzero_pd(), 8);
        }
      }
      for (; i < len; ++i) y[i * inc] = 0.0;
    }
    return;
  }
  if (inc == 1) {
    const __m512d b = bc(beta);
    idx i = 0;
    for (; len - i >= 16; i += 16) {
      _mm512_storeu_pd(y + i, _mm512_mul_pd(ld(y + i), b));
      _mm512_storeu_pd(y + i + 8, _mm512_mul_pd(ld(y + i + 8), b));
    }
    for (; i < len; i += 8) {
      const __mmask8 k = lane_mask(len - i);
      _mm512_mask_storeu_pd(y + i, k, _mm512_mul_pd(ldz(k, y + i), b));
    }
  } else if (inc == 0) {
    // beta^len in eight lanes, combined like fold8 with products.
    const __m512d b = bc(beta);
    __m512d p = bc(1.0);
    for (idx g = 0; g < len / 32; ++g)
      for (int r = 0; r < 4; ++r) p = _mm512_mul_pd(p, b);
    for (idx q = 0; q < len % 32; q += 8) p = _mm512_mask_mul_pd(p, lane_mask(len % 32 - q), p, b);
    alignas(64) double w[8];
    _mm512_store_pd(w, p);
    y[0] = y[0] * (((w[0] * w[4]) * (w[2] * w[6])) * ((w[1] * w[5]) * (w[3] * w[7])));
  } else {
    for (idx i = 0; i < len; ++i) y[i * inc] = beta * y[i * inc];
  }
}

// ---- unit-stride product ------------------------------------------------

void group8(idx m, const double* a, idx lda, const double* u, double* y) {
  const double *a0 = a, *a1 = a + lda, *a2 = a + 2 * lda, *a3 = a + 3 * lda;
  const double *a4 = a + 4 * lda, *a5 = a + 5 * lda, *a6 = a + 6 * lda, *a7 = a + 7 * lda;
  idx i = 0;
  // Rows of the 8-row steps through two column pointers (columns 0-3 and
  // 4-7 at multiples of lda): 32-bit mode has too few general registers
  // for eight.
  {
    const double* p = a;
    const double* q = a + 4 * lda;
    double* yy = y;
    for (; m - i >= 8; i += 8, p += 8, q += 8, yy += 8) {
      const __m512d lo = _mm512_add_pd(fma_u(u + 0, ld(p), mul_u(u + 2, ld(p + 2 * lda))),
                                       fma_u(u + 1, ld(p + lda), mul_u(u + 3, ld(p + 3 * lda))));
      const __m512d h1 = fma_u(u + 5, ld(q + lda), mul_u(u + 7, ld(q + 3 * lda)));
      const __m512d h0 = fma_u(u + 4, ld(q), fma_u(u + 6, ld(q + 2 * lda), ld(yy)));
      _mm512_storeu_pd(yy, _mm512_add_pd(_mm512_add_pd(h0, h1), lo));
    }
  }
  const idx rest = m - i;
  if (rest >= 5) {
    const __mmask8 k = lane_mask(rest);
    __m512d v = ldz(k, y + i);
    const double* col[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    for (int t = 0; t < 8; ++t) v = fma_u(u + t, ldz(k, col[t] + i), v);
    _mm512_mask_storeu_pd(y + i, k, v);
    return;
  }
  for (; i < m; ++i) {
    const double l = std::fma(u[3], a3[i], std::fma(u[1], a1[i], y[i])) + std::fma(u[2], a2[i], u[0] * a0[i]);
    const double h = std::fma(u[7], a7[i], u[4] * a4[i]) + std::fma(u[6], a6[i], u[5] * a5[i]);
    y[i] = l + h;
  }
}

// The chain fma(u_(W-1), a_(W-1), .. fma(u0, a0, y)) on W = 4, 2 or 1
// columns.
template <int W>
inline __m512d chain(__mmask8 k, const double* a, idx lda, const double* u, const double* y) {
  __m512d v = ldz(k, y);
  for (int t = 0; t < W; ++t) v = fma_u(u + t, ldz(k, a + t * lda), v);
  return v;
}
template <int W>
inline double chain1(const double* a, idx lda, const double* u, double y) {
  for (int t = 0; t < W; ++t) y = std::fma(u[t], a[t * lda], y);
  return y;
}

// Four columns or a pair: 16 rows a step; the rest in masked steps of 8
// (four columns) or one row at a time (pair).
template <int W>
void group_narrow(idx m, const double* a, idx lda, const double* u, double* y) {
  idx i = 0;
  for (; m - i >= 16; i += 16) {
    const __m512d v0 = chain<W>(0xFF, a + i, lda, u, y + i);
    const __m512d v1 = chain<W>(0xFF, a + i + 8, lda, u, y + i + 8);
    _mm512_storeu_pd(y + i, v0);
    _mm512_storeu_pd(y + i + 8, v1);
  }
  if (W == 4) {
    for (; i < m; i += 8) {
      const __mmask8 k = lane_mask(m - i);
      _mm512_mask_storeu_pd(y + i, k, chain<W>(k, a + i, lda, u, y + i));
    }
  } else {
    for (; i < m; ++i) y[i] = chain1<W>(a + i, lda, u, y[i]);
  }
}

void single_unit(idx m, const double* a, double u, double* y) {
  idx i = 0;
  for (; m - i >= 8; i += 8) _mm512_storeu_pd(y + i, _mm512_fmadd_pd(bc(u), ld(a + i), ld(y + i)));
  if (i < m) {
    const __mmask8 k = lane_mask(m - i);
    _mm512_mask_storeu_pd(y + i, k, _mm512_fmadd_pd(bc(u), ldz(k, a + i), ldz(k, y + i)));
  }
}

void product_unit(idx m, idx n, double alpha, const double* a, idx lda, const double* x,
                  double* y) {
  const idx g = n / 4, r = n - 4 * g;
  double u[8];
  idx c = 0;
  for (idx q = 0; q < g / 2; ++q, c += 8) {
    for (int t = 0; t < 8; ++t) u[t] = alpha * x[c + t];
    group8(m, a + c * lda, lda, u, y);
  }
  if (g % 2) {
    for (int t = 0; t < 4; ++t) u[t] = alpha * x[c + t];
    group_narrow<4>(m, a + c * lda, lda, u, y);
    c += 4;
  }
  if (r >= 2) {
    for (int t = 0; t < 2; ++t) u[t] = alpha * x[c + t];
    group_narrow<2>(m, a + c * lda, lda, u, y);
    c += 2;
  }
  if (r % 2) single_unit(m, a + c * lda, alpha * x[c], y);
}

// ---- general product ----------------------------------------------------

// The chain u0 .. u3 of four columns into acc, lanes of k.
inline __m512d chain4_acc(__mmask8 k, const double* a, idx lda, const double* u, __m512d acc) {
  for (int t = 0; t < 4; ++t) acc = fma_u(k, u + t, ldz(k, a + t * lda), acc);
  return acc;
}

void product_general(idx m, idx n, double alpha, const double* a, idx lda, const double* x,
                     idx incx, double* y, idx incy) {
  const idx g = n / 4;
  double u[4];
  for (idx c = 0; c < 4 * g; c += 4) {
    for (int t = 0; t < 4; ++t) u[t] = alpha * x[(c + t) * incx];
    const double *a0 = a + c * lda, *a1 = a0 + lda, *a2 = a1 + lda, *a3 = a2 + lda;
    if (incy != 0) {
      for (idx i = 0; i < m; ++i) {
        double& yi = y[i * incy];
        yi = std::fma(u[0], a0[i], std::fma(u[2], a2[i], yi)) + std::fma(u[1], a1[i], u[3] * a3[i]);
      }
      continue;
    }
    const double s = y[0];
    __m512d p = _mm512_setzero_pd(), q = p;
    idx i = 0;
    for (; m - i >= 32; i += 32) {
      p = chain4_acc(0xFF, a0 + i, lda, u, p);
      q = chain4_acc(0xFF, a0 + i + 8, lda, u, q);
      p = chain4_acc(0xFF, a0 + i + 16, lda, u, p);
      q = chain4_acc(0xFF, a0 + i + 24, lda, u, q);
    }
    p = _mm512_add_pd(p, q);
    for (; i < m; i += 8) p = chain4_acc(lane_mask(m - i), a0 + i, lda, u, p);
    y[0] = s + fold8(p);
  }
  for (idx c = 4 * g; c < n; ++c) {
    const double u0 = alpha * x[c * incx];
    const double* a0 = a + c * lda;
    if (incy != 0) {
      for (idx i = 0; i < m; ++i) y[i * incy] = std::fma(u0, a0[i], y[i * incy]);
      continue;
    }
    const double s = y[0];
    const __m512d uv = bc(u0);
    __m512d b0 = _mm512_setzero_pd(), b1 = b0, b2 = b0, b3 = b0;
    idx i = 0;
    for (; m - i >= 32; i += 32) {
      b0 = _mm512_fmadd_pd(uv, ld(a0 + i), b0);
      b1 = _mm512_fmadd_pd(uv, ld(a0 + i + 8), b1);
      b2 = _mm512_fmadd_pd(uv, ld(a0 + i + 16), b2);
      b3 = _mm512_fmadd_pd(uv, ld(a0 + i + 24), b3);
    }
    b0 = _mm512_add_pd(_mm512_add_pd(b0, b1), _mm512_add_pd(b2, b3));
    for (; i < m; i += 8) {
      const __mmask8 k = lane_mask(m - i);
      b0 = fma_k(k, uv, ldz(k, a0 + i), b0);
    }
    y[0] = s + fold8(b0);
  }
}

// ---- dot products -------------------------------------------------------

// x_i .. x_(i+7) of the lanes of k: a load (unit stride) or a gather.
struct x_unit {
  const double* x;
  __m512d at(__mmask8 k, idx i) const { return k == 0xFF ? ld(x + i) : ldz(k, x + i); }
};
struct x_strided {
  const double* x;
  idx inc;
  __m256i off;
  __m512d at(__mmask8 k, idx i) const { return gather(k, off, x + i * inc); }
};

// Four columns c .. c+3 (a at column c); t_k into t.
template <class X>
void dots4(idx m, const double* a, idx lda, const X& xs, double x1, double* t) {
  __m512d acc[4];
  for (int k = 0; k < 4; ++k) {
    t[k] = x1 * a[k * lda];
    acc[k] = _mm512_castpd128_pd512(_mm_set_sd(t[k]));
    acc[k] = _mm512_maskz_mov_pd(1, acc[k]);
  }
  if (m == 1) return;
  idx i = 1;
  bool body = false;
  for (; m - i >= 8; i += 8) {
    const __m512d xv = xs.at(0xFF, i);
    for (int k = 0; k < 4; ++k) acc[k] = _mm512_fmadd_pd(xv, ld(a + k * lda + i), acc[k]);
    body = true;
  }
  if (body) {
    for (int k = 0; k < 4; ++k) t[k] = fold8(acc[k]);
    if (i == m) return;
    for (int k = 0; k < 4; ++k) acc[k] = _mm512_maskz_mov_pd(1, _mm512_castpd128_pd512(_mm_set_sd(t[k])));
  }
  const __mmask8 km = lane_mask(m - i);
  const __m512d xv = xs.at(km, i);
  for (int k = 0; k < 4; ++k) {
    acc[k] = fma_k(km, xv, ldz(km, a + k * lda + i), acc[k]);
    t[k] = fold8(acc[k]);
  }
}

// Column pair c, c+1 (unit stride only): t0, t1.
void dots2(idx m, const double* a, idx lda, const double* x, double* t) {
  const double* a0 = a;
  const double* a1 = a + lda;
  const double s0 = x[0] * a0[0], s1 = x[0] * a1[0];
  if (m == 1) {
    t[0] = s0;
    t[1] = s1;
    return;
  }
  __m512d e = _mm512_setzero_pd(), f = e, g = e;
  idx i = 1;
  for (; m - i >= 32; i += 32) {
    for (int v = 0; v < 4; v += 2) {
      const __m512d x0 = ld(x + i + 8 * v);
      e = _mm512_fmadd_pd(x0, ld(a0 + i + 8 * v), e);
      g = _mm512_fmadd_pd(x0, ld(a1 + i + 8 * v), g);
      const __m512d x1 = ld(x + i + 8 * v + 8);
      f = _mm512_fmadd_pd(x1, ld(a0 + i + 8 * v + 8), f);
      g = _mm512_fmadd_pd(x1, ld(a1 + i + 8 * v + 8), g);
    }
  }
  e = _mm512_add_pd(e, f);
  for (; i < m; i += 8) {
    const __mmask8 k = lane_mask(m - i);
    const __m512d xv = ldz(k, x + i);
    e = fma_k(k, xv, ldz(k, a0 + i), e);
    g = fma_k(k, xv, ldz(k, a1 + i), g);
  }
  t[0] = fold8(e) + s0;
  t[1] = fold8(g) + s1;
}

// One column: t.
template <class X>
double dot1(idx m, const double* a, const X& xs, double x1) {
  const double s = x1 * a[0];
  if (m == 1) return s;
  __m512d b0 = _mm512_setzero_pd(), b1 = b0, b2 = b0, b3 = b0;
  idx i = 1;
  for (; m - i >= 32; i += 32) {
    b0 = _mm512_fmadd_pd(xs.at(0xFF, i), ld(a + i), b0);
    b1 = _mm512_fmadd_pd(xs.at(0xFF, i + 8), ld(a + i + 8), b1);
    b2 = _mm512_fmadd_pd(xs.at(0xFF, i + 16), ld(a + i + 16), b2);
    b3 = _mm512_fmadd_pd(xs.at(0xFF, i + 24), ld(a + i + 24), b3);
  }
  b0 = _mm512_add_pd(_mm512_add_pd(b0, b1), _mm512_add_pd(b2, b3));
  for (; i < m; i += 8) {
    const __mmask8 k = lane_mask(m - i);
    b0 = fma_k(k, xs.at(k, i), ldz(k, a + i), b0);
  }
  return fold8(b0) + s;
}

template <class X>
void dots(idx m, idx n, double alpha, const double* a, idx lda, const X& xs, double x1, bool pair,
          double* y, idx incy) {
  const idx g = n / 4;
  double t[4];
  idx c = 0;
  for (; c < 4 * g; c += 4) {
    dots4(m, a + c * lda, lda, xs, x1, t);
    for (int k = 0; k < 4; ++k) y[(c + k) * incy] = std::fma(alpha, t[k], y[(c + k) * incy]);
  }
  if (pair && n - c >= 2) {
    dots2(m, a + c * lda, lda, xs.x, t);
    for (int k = 0; k < 2; ++k) y[(c + k) * incy] = std::fma(alpha, t[k], y[(c + k) * incy]);
    c += 2;
  }
  for (; c < n; ++c) y[c * incy] = std::fma(alpha, dot1(m, a + c * lda, xs, x1), y[c * incy]);
}

template <class Idx>
void gemv(const char* trans, const Idx* pm, const Idx* pn, const double* palpha, const double* a,
          const Idx* plda, const double* x, const Idx* pincx, const double* pbeta, double* y,
          const Idx* pincy) {
  const idx m = *pm, n = *pn, lda = *plda, incx = *pincx, incy = *pincy;
  const double alpha = *palpha, beta = *pbeta;
  if (m == 0 || n == 0) return;
  if (alpha == 0.0 && beta == 1.0) return;
  const bool tr = !(*trans == 'N' || *trans == 'n');
  const idx lenx = tr ? m : n, leny = tr ? n : m;
  const double* xs = incx > 0 ? x : x - (lenx - 1) * incx;
  double* ys = incy > 0 ? y : y - (leny - 1) * incy;
  beta_pass(leny, beta, ys, incy);
  if (alpha == 0.0) return;
  const bool unit = incx == 1 && incy == 1;
  if (!tr) {
    if (unit) {
      product_unit(m, n, alpha, a, lda, xs, ys);
    } else {
      product_general(m, n, alpha, a, lda, xs, incx, ys, incy);
    }
    return;
  }
  const double x1 = xs[0];
  if (unit) {
    dots(m, n, alpha, a, lda, x_unit{xs}, x1, true, ys, incy);
  } else {
    dots(m, n, alpha, a, lda, x_strided{xs, incx, offsets(incx)}, x1, false, ys, incy);
  }
}

}  // namespace
}  // namespace gemv32
}  // namespace ZMT_KSET_NS

#if ZMT_BITS == 32
extern "C" void ZMT_BLAS_KSET(xdgemv)(const char* trans, const zmt_int* m, const zmt_int* n,
                                      const double* alpha, const double* a, const zmt_int* lda,
                                      const double* x, const zmt_int* incx, const double* beta,
                                      double* y, const zmt_int* incy, zmt_strlen) {
  ZMT_KSET_NS::gemv32::gemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}
#else
// The 32-bit program's routine, for tests of the 64-bit one.
extern "C" void zmt_blas_avx512_tile8x6_xdgemv(const char* trans, const std::int32_t* m,
                                               const std::int32_t* n, const double* alpha,
                                               const double* a, const std::int32_t* lda,
                                               const double* x, const std::int32_t* incx,
                                               const double* beta, double* y,
                                               const std::int32_t* incy) {
  ZMT_KSET_NS::gemv32::gemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}
#endif
