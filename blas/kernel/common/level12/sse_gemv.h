// The two-wide SSE matrix-vector product y := alpha·op(A)·x + beta·y of the
// SSSE3- and SSE4.2-level sets: a front (special alpha and beta, the beta
// pass, staging of strided vectors in two stack buffers) and four kernels
// for unit strides, y += alpha·op(A)·x.
//
// One source for both sets, switched by Peel:
//  - Peel = true: the transposed kernels start each column sweep with a
//    single row when the column is 8 bytes past a 16-byte boundary, so the
//    split of the rows between the two partial sums follows the column's
//    address; the front sends operands that are not 8-byte aligned to plain
//    scalar loops.
//  - Peel = false: no single first row (even rows to the first partial
//    sum, odd rows to the second, whatever the address) and no alignment
//    gate.
// The plain product adds every column's term to y(i) in column order in
// either case, so its result never depends on the path taken.
//
// Internal linkage in the including set's namespace; the set's source
// defines its entries with ZMT_SSE_GEMV_ENTRIES(peel).
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace sse_gemv {
namespace {

using idx = std::ptrdiff_t;

inline std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
// Element access that tolerates addresses that are not multiples of 8.
inline double rd(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void wr(double* p, double v) { std::memcpy(p, &v, sizeof v); }
// One element into the low lane (the high one cleared), and back.
inline __m128d ld1(const double* p) { return _mm_set_sd(rd(p)); }
inline void st1(double* p, __m128d v) { wr(p, _mm_cvtsd_f64(v)); }
inline double lane_sum(__m128d v) { return _mm_cvtsd_f64(v) + _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

// y(i) += a(i, c)·t(c) for the K columns of a group, c in increasing order,
// every product rounded and added on its own.
template <int K>
void n_group(idx m, const double* a, idx ld, const double* t, double* y) {
  __m128d tv[K];
  _Pragma("GCC unroll 4")
  for (int c = 0; c < K; ++c) tv[c] = _mm_set1_pd(t[c]);
  auto rows2 = [&](idx i) {
    __m128d s = _mm_loadu_pd(y + i);
    _Pragma("GCC unroll 4")
    for (int c = 0; c < K; ++c) s = _mm_add_pd(s, _mm_mul_pd(_mm_loadu_pd(a + i + c * ld), tv[c]));
    _mm_storeu_pd(y + i, s);
  };
  idx i = 0;
  for (; i + 8 <= m; i += 8) {
    rows2(i);
    rows2(i + 2);
    rows2(i + 4);
    rows2(i + 6);
  }
  for (; i + 2 <= m; i += 2) rows2(i);
  if (i < m) {
    __m128d s = ld1(y + i);
    _Pragma("GCC unroll 4")
    for (int c = 0; c < K; ++c)
      s = _mm_add_sd(s, _mm_mul_sd(ld1(a + i + c * ld), tv[c]));
    st1(y + i, s);
  }
}

// Plain product kernel: columns in groups of four, then one group of the
// last one to three.
void n_kernel(idx m, idx n, double alpha, const double* a, idx ld, const double* x, double* y) {
  idx j = 0;
  double t[4];
  for (; j + 4 <= n; j += 4) {
    _Pragma("GCC unroll 4")
    for (int c = 0; c < 4; ++c) t[c] = rd(x + j + c) * alpha;
    n_group<4>(m, a + j * ld, ld, t, y);
  }
  const idx rest = n - j;
  for (idx c = 0; c < rest; ++c) t[c] = rd(x + j + c) * alpha;
  if (rest == 3) n_group<3>(m, a + j * ld, ld, t, y);
  if (rest == 2) n_group<2>(m, a + j * ld, ld, t, y);
  if (rest == 1) n_group<1>(m, a + j * ld, ld, t, y);
}

// Single first row of a transposed column sweep: 1 when the column starts
// 8 bytes past a 16-byte boundary (and the set peels), else 0.
template <bool Peel>
int first_rows(const double* col) {
  return Peel && addr(col) % 16 == 8 ? 1 : 0;
}

// One sweep over x for K columns that share the same first-row count p:
// per column s0 (lane 0) takes the single first row, then the first row of
// each pair and a leftover last row; s1 (lane 1) the second row of each
// pair. y(c) := (s0·alpha + s1·alpha) + y(c).
template <int K>
void t_sweep(idx m, const double* const* col, int p, const double* x, double alpha,
             double* const* yc) {
  __m128d acc[K];
  _Pragma("GCC unroll 4")
  for (int c = 0; c < K; ++c) acc[c] = _mm_setzero_pd();
  idx r = 0;
  if (p == 1) {
    const __m128d xv = ld1(x);
    _Pragma("GCC unroll 4")
    for (int c = 0; c < K; ++c) acc[c] = _mm_add_sd(acc[c], _mm_mul_sd(ld1(col[c]), xv));
    r = 1;
  }
  auto rows2 = [&](idx i) {
    const __m128d xv = _mm_loadu_pd(x + i);
    _Pragma("GCC unroll 4")
    for (int c = 0; c < K; ++c)
      acc[c] = _mm_add_pd(acc[c], _mm_mul_pd(_mm_loadu_pd(col[c] + i), xv));
  };
  for (; r + 8 <= m; r += 8) {
    rows2(r);
    rows2(r + 2);
    rows2(r + 4);
    rows2(r + 6);
  }
  for (; r + 2 <= m; r += 2) rows2(r);
  if (r < m) {
    const __m128d xv = ld1(x + r);
    _Pragma("GCC unroll 4")
    for (int c = 0; c < K; ++c)
      acc[c] = _mm_add_sd(acc[c], _mm_mul_sd(ld1(col[c] + r), xv));
  }
  const __m128d av = _mm_set1_pd(alpha);
  _Pragma("GCC unroll 4")
  for (int c = 0; c < K; ++c) wr(yc[c], lane_sum(_mm_mul_pd(acc[c], av)) + rd(yc[c]));
}

// Transposed kernel. With an even lda the columns of a group share one
// phase and go through one sweep; with an odd one the first and third, then
// the second and fourth (a group of two: one column per sweep).
template <bool Peel, bool OddLd>
void t_kernel(idx m, idx n, double alpha, const double* a, idx ld, const double* x, double* y) {
  idx j = 0;
  for (; j + 4 <= n; j += 4) {
    const double* c0 = a + j * ld;
    if (!OddLd) {
      const double* cols[4] = {c0, c0 + ld, c0 + 2 * ld, c0 + 3 * ld};
      double* ys[4] = {y + j, y + j + 1, y + j + 2, y + j + 3};
      t_sweep<4>(m, cols, first_rows<Peel>(c0), x, alpha, ys);
    } else {
      const double* even[2] = {c0, c0 + 2 * ld};
      const double* odd[2] = {c0 + ld, c0 + 3 * ld};
      double* ye[2] = {y + j, y + j + 2};
      double* yo[2] = {y + j + 1, y + j + 3};
      t_sweep<2>(m, even, first_rows<Peel>(even[0]), x, alpha, ye);
      t_sweep<2>(m, odd, first_rows<Peel>(odd[0]), x, alpha, yo);
    }
  }
  if (j + 2 <= n) {
    const double* c0 = a + j * ld;
    if (!OddLd) {
      const double* cols[2] = {c0, c0 + ld};
      double* ys[2] = {y + j, y + j + 1};
      t_sweep<2>(m, cols, first_rows<Peel>(c0), x, alpha, ys);
    } else {
      for (int c = 0; c < 2; ++c) {
        const double* col[1] = {c0 + c * ld};
        double* yc[1] = {y + j + c};
        t_sweep<1>(m, col, first_rows<Peel>(col[0]), x, alpha, yc);
      }
    }
    j += 2;
  }
  if (j < n) {
    const double* col[1] = {a + j * ld};
    double* yc[1] = {y + j};
    t_sweep<1>(m, col, first_rows<Peel>(col[0]), x, alpha, yc);
  }
}

// Position of element 0 of a vector of len elements walked with step inc.
inline idx start_of(idx len, idx inc) { return inc > 0 ? 0 : -(len - 1) * inc; }

void beta_pass(idx len, double beta, double* y, idx inc) {
  if (beta == 0.0) {
    if (inc == 1 && len > 12) {
      std::memset(static_cast<void*>(y), 0, static_cast<std::size_t>(len) * sizeof(double));
      return;
    }
    for (idx k = 0; k < len; ++k) wr(y + k * inc, 0.0);
    return;
  }
  if (inc == 1 && addr(y) % 8 == 0) {
    idx k = 0;
    if (len >= 8 && addr(y) % 16 == 8) {
      y[0] = y[0] * beta;
      k = 1;
    }
    const __m128d bv = _mm_set1_pd(beta);
    for (; k + 2 <= len; k += 2) _mm_storeu_pd(y + k, _mm_mul_pd(_mm_loadu_pd(y + k), bv));
    if (k < len) y[k] = y[k] * beta;
    return;
  }
  for (idx k = 0; k < len; ++k) wr(y + k * inc, rd(y + k * inc) * beta);
}

// Sum over i < m of col(i)·x(i) for the loops that take unaligned operands:
// eight partial sums after a single first row for a column 8 bytes past a
// 16-byte boundary; short or unaligned columns in plain order.
double generic_dot(idx m, const double* col, const double* x, idx incx) {
  double s = 0.0;
  const int p = addr(col) % 16 == 8 ? 1 : 0;
  if (m < 8 || addr(col) % 8 != 0 || m < p + 8) {
    for (idx i = 0; i < m; ++i) s += rd(col + i) * rd(x + i * incx);
    return s;
  }
  double g[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (p == 1) g[0] = rd(col) * rd(x);
  const idx q = (m - p) / 8;
  idx i = p;
  for (idx k = 0; k < q; ++k, i += 8)
    for (int r = 0; r < 8; ++r) g[r] += rd(col + i + r) * rd(x + (i + r) * incx);
  s = ((g[0] + g[2]) + (g[4] + g[6])) + ((g[1] + g[3]) + (g[5] + g[7]));
  for (; i < m; ++i) s += rd(col + i) * rd(x + i * incx);
  return s;
}

void generic_loops(bool plain, idx m, idx n, double alpha, const double* a, idx ld,
                   const double* x, idx incx, double* y, idx incy) {
  if (plain) {
    for (idx j = 0; j < n; ++j) {
      const double t = rd(x + j * incx) * alpha;
      for (idx i = 0; i < m; ++i) wr(y + i * incy, rd(a + i + j * ld) * t + rd(y + i * incy));
    }
    return;
  }
  for (idx j = 0; j < n; ++j) {
    const double s = generic_dot(m, a + j * ld, x, incx);
    wr(y + j * incy, s * alpha + rd(y + j * incy));
  }
}

using kernel_fn = void (*)(const zmt_int*, const zmt_int*, const double*, const double*,
                           const zmt_int*, const double*, double*);

// The front; kernel is the one for the product and lda parity.
template <bool Peel>
void front(const char* trans, const zmt_int* m, const zmt_int* n, const double* alpha,
           const double* a, const zmt_int* lda, const double* x, const zmt_int* incx,
           const double* beta, double* y, const zmt_int* incy, kernel_fn n_even, kernel_fn n_odd,
           kernel_fn t_even, kernel_fn t_odd) {
  const idx mm = *m, nn = *n;
  // Negative sizes are as empty as zero ones: the transposed kernels would
  // otherwise still write y.
  if (mm <= 0 || nn <= 0) return;
  const double al = *alpha, be = *beta;
  if (al == 0.0 && be == 1.0) return;
  const bool plain = *trans == 'N' || *trans == 'n';
  const idx ix = *incx, iy = *incy, ld = *lda;
  const idx lenx = plain ? nn : mm, leny = plain ? mm : nn;
  const double* x0 = x + start_of(lenx, ix);
  double* y0 = y + start_of(leny, iy);
  if (be != 1.0) beta_pass(leny, be, y0, iy);
  if (al == 0.0) return;
  if (Peel && (addr(x) % 8 != 0 || addr(a) % 8 != 0 || addr(y) % 8 != 0)) {
    generic_loops(plain, mm, nn, al, a, ld, x0, ix, y0, iy);
    return;
  }
  const kernel_fn kernel = plain ? (ld % 2 == 0 ? n_even : n_odd) : (ld % 2 == 0 ? t_even : t_odd);
  if (ix == 1 && iy == 1) {
    kernel(m, n, alpha, a, lda, x, y);
    return;
  }
  constexpr idx kCols = 128, kRows = 1000;
  alignas(16) double colbuf[kCols];
  alignas(16) double rowbuf[kRows];
  for (idx j0 = 0; j0 < nn; j0 += kCols) {
    const idx jb = nn - j0 < kCols ? nn - j0 : kCols;
    const zmt_int jbi = static_cast<zmt_int>(jb);
    if (plain) {
      for (idx k = 0; k < jb; ++k) colbuf[k] = x0[(j0 + k) * ix];
    } else {
      for (idx k = 0; k < jb; ++k) colbuf[k] = y0[(j0 + k) * iy];
    }
    for (idx i0 = 0; i0 < mm; i0 += kRows) {
      const idx ib = mm - i0 < kRows ? mm - i0 : kRows;
      const zmt_int ibi = static_cast<zmt_int>(ib);
      const double* blk = a + i0 + j0 * ld;
      if (plain) {
        for (idx k = 0; k < ib; ++k) rowbuf[k] = y0[(i0 + k) * iy];
        kernel(&ibi, &jbi, alpha, blk, lda, colbuf, rowbuf);
        for (idx k = 0; k < ib; ++k) y0[(i0 + k) * iy] = rowbuf[k];
      } else {
        for (idx k = 0; k < ib; ++k) rowbuf[k] = x0[(i0 + k) * ix];
        kernel(&ibi, &jbi, alpha, blk, lda, rowbuf, colbuf);
      }
    }
    if (!plain) {
      for (idx k = 0; k < jb; ++k) y0[(j0 + k) * iy] = colbuf[k];
    }
  }
}

}  // namespace
}  // namespace sse_gemv
}  // namespace ZMT_KSET_NS

#define ZMT_SSE_GEMV_KERNEL_(name, body)                                                      \
  void ZMT_BLAS_KSET(name)(const zmt_int* m, const zmt_int* n, const double* alpha,           \
                           const double* a, const zmt_int* lda, const double* x, double* y) { \
    body(*m, *n, *alpha, a, *lda, x, y);                                                      \
  }

// The set's xdgemv and its four kernels (inside an extern "C" block).
#define ZMT_SSE_GEMV_ENTRIES(peel)                                                               \
  ZMT_SSE_GEMV_KERNEL_(dgemv_n_even, ZMT_KSET_NS::sse_gemv::n_kernel)                            \
  ZMT_SSE_GEMV_KERNEL_(dgemv_n_odd, ZMT_KSET_NS::sse_gemv::n_kernel)                             \
  ZMT_SSE_GEMV_KERNEL_(dgemv_t_even, (ZMT_KSET_NS::sse_gemv::t_kernel<peel, false>))             \
  ZMT_SSE_GEMV_KERNEL_(dgemv_t_odd, (ZMT_KSET_NS::sse_gemv::t_kernel<peel, true>))               \
  void ZMT_BLAS_KSET(xdgemv)(const char* trans, const zmt_int* m, const zmt_int* n,              \
                             const double* alpha, const double* a, const zmt_int* lda,           \
                             const double* x, const zmt_int* incx, const double* beta,           \
                             double* y, const zmt_int* incy, zmt_strlen) {                       \
    ZMT_KSET_NS::sse_gemv::front<peel>(trans, m, n, alpha, a, lda, x, incx, beta, y, incy,       \
                                       ZMT_BLAS_KSET(dgemv_n_even), ZMT_BLAS_KSET(dgemv_n_odd),  \
                                       ZMT_BLAS_KSET(dgemv_t_even), ZMT_BLAS_KSET(dgemv_t_odd)); \
  }
