// The earlier program's avx2 matrix-vector product y := alpha op(A) x +
// beta y: y scaled by beta in a pass of its own (cleared to +0.0 for beta
// 0), then one loop kernel chosen by the letter and the increments.
//  - A, unit strides: blocks of eight columns, each row taking
//    (P + Q) + (R + S) with P = fma(A4, t4, fma(A6, t6, y)),
//    Q = fma(A5, t5, A7 t7), R = fma(A0, t0, A2 t2), S = fma(A1, t1, A3 t3);
//    the other columns as one chain of fused multiply-adds in column order.
//  - A, strided x or y: every column in the chain (a strided y through a
//    512-row buffer on the stack).
//  - A**T, contiguous x, m a positive multiple of 4, n >= 4, incy >= 1:
//    dgemvt11 (four-lane sums, the first four rows multiplied, the rest
//    fused, reduced as (lane 2 + lane 3) + (lane 0 + lane 1)).
//  - A**T otherwise: per column the starting product x(1) A(1, j), then
//    groups of four columns with four-lane sums of separate products and
//    additions, pairs (incy = 1) and single columns with their own
//    accumulator layouts, reductions (lane 0 + lane 2) + (lane 1 + lane 3);
//    y(j) := fma(sum, alpha, y(j)).
// t_j = alpha x(j) is rounded once. Returns for m <= 0 or n <= 0, and for
// alpha 0 with beta 1.
#if ZMT_BITS == 64

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "blas/kernel/avx2/prev/desc_avx2.h"

namespace {

using idx = zmt_int;

inline __m256d ld(const double* p) { return _mm256_loadu_pd(p); }
inline void st(double* p, __m256d v) { _mm256_storeu_pd(p, v); }
inline __m256d bc(double x) { return _mm256_set1_pd(x); }
inline __m256d gather(const double* x, idx inc) {
  return _mm256_set_pd(x[3 * inc], x[2 * inc], x[inc], x[0]);
}
// (lane 0 + lane 2) + (lane 1 + lane 3)
inline double fold02(__m256d v) {
  const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
}
// (lane 2 + lane 3) + (lane 0 + lane 1)
inline double fold23(__m256d v) {
  alignas(32) double l[4];
  _mm256_store_pd(l, v);
  return (l[2] + l[3]) + (l[0] + l[1]);
}

void scale_y(idx len, double beta, double* y, idx incy) {
  if (incy == 1) {
    if (beta == 0.0) {
      std::memset(y, 0, static_cast<std::size_t>(len) * sizeof(double));
    } else {
      for (idx i = 0; i < len; ++i) y[i] = beta * y[i];
    }
    return;
  }
  for (idx i = 0; i < len; ++i) {
    double& e = y[i * incy];
    e = beta == 0.0 ? 0.0 : beta * e;
  }
}

// y(0..m-1) (contiguous) += columns c0..c1-1 of A times t, as one chain of
// fused multiply-adds per element in column order.
void chain(idx m, const double* a, idx lda, const double* t, idx c0, idx c1, double* y) {
  idx i = 0;
  for (; i + 4 <= m; i += 4) {
    __m256d v = ld(y + i);
    for (idx j = c0; j < c1; ++j) v = _mm256_fmadd_pd(ld(a + i + j * lda), bc(t[j - c0]), v);
    st(y + i, v);
  }
  for (; i < m; ++i) {
    double v = y[i];
    for (idx j = c0; j < c1; ++j) v = std::fma(a[i + j * lda], t[j - c0], v);
    y[i] = v;
  }
}

// Eight columns from c, the (P + Q) + (R + S) form.
void block8(idx m, const double* a, idx lda, const double* t, double* y) {
  const double* A[8];
  for (int q = 0; q < 8; ++q) A[q] = a + q * lda;
  idx i = 0;
  for (; i + 4 <= m; i += 4) {
    const __m256d y0 = ld(y + i);
    const __m256d P = _mm256_fmadd_pd(ld(A[4] + i), bc(t[4]),
                                      _mm256_fmadd_pd(ld(A[6] + i), bc(t[6]), y0));
    const __m256d Q = _mm256_fmadd_pd(ld(A[5] + i), bc(t[5]), _mm256_mul_pd(ld(A[7] + i), bc(t[7])));
    const __m256d R = _mm256_fmadd_pd(ld(A[0] + i), bc(t[0]), _mm256_mul_pd(ld(A[2] + i), bc(t[2])));
    const __m256d S = _mm256_fmadd_pd(ld(A[1] + i), bc(t[1]), _mm256_mul_pd(ld(A[3] + i), bc(t[3])));
    st(y + i, _mm256_add_pd(_mm256_add_pd(P, Q), _mm256_add_pd(R, S)));
  }
  for (; i < m; ++i) {
    const double P = std::fma(A[4][i], t[4], std::fma(A[6][i], t[6], y[i]));
    const double Q = std::fma(A[5][i], t[5], A[7][i] * t[7]);
    const double R = std::fma(A[0][i], t[0], A[2][i] * t[2]);
    const double S = std::fma(A[1][i], t[1], A[3][i] * t[3]);
    y[i] = (P + Q) + (R + S);
  }
}

void gemv_n(idx m, idx n, double alpha, const double* a, idx lda, const double* x, idx incx,
            double* y, idx incy) {
  double t[8];
  const auto mult = [&](idx j0, idx cnt) {
    for (idx q = 0; q < cnt; ++q) t[q] = alpha * x[(j0 + q) * incx];
  };
  if (incy == 1) {
    idx j = 0;
    if (incx == 1)
      for (; j + 8 <= n; j += 8) {
        mult(j, 8);
        block8(m, a + j * lda, lda, t, y);
      }
    for (; j + 4 <= n; j += 4) {
      mult(j, 4);
      chain(m, a, lda, t, j, j + 4, y);
    }
    for (; j < n; ++j) {
      mult(j, 1);
      chain(m, a, lda, t, j, j + 1, y);
    }
    return;
  }
  double buf[512];
  for (idx r = 0; r < m; r += 512) {
    const idx q = m - r < 512 ? m - r : 512;
    for (idx i = 0; i < q; ++i) buf[i] = y[(r + i) * incy];
    idx j = 0;
    for (; j + 4 <= n; j += 4) {
      mult(j, 4);
      chain(q, a + r, lda, t, j, j + 4, buf);
    }
    for (; j < n; ++j) {
      mult(j, 1);
      chain(q, a + r, lda, t, j, j + 1, buf);
    }
    for (idx i = 0; i < q; ++i) y[(r + i) * incy] = buf[i];
  }
}

// Transposed, general: x(0) at x, stride incx >= or < 0 already resolved
// to the first element; y(j) at y + j*incy.
void gemv_t(idx m, idx n, double alpha, const double* a, idx lda, const double* x, idx incx,
            double* y, idx incy) {
  const auto xv = [&](idx i) { return incx == 1 ? ld(x + i) : gather(x + i * incx, incx); };
  const auto tail = [&](double s, const double* col, idx from) {
    for (idx i = from; i < m; ++i) s = s + x[i * incx] * col[i];
    return s;
  };
  const auto put = [&](idx j, double s) {
    double& e = y[j * incy];
    e = std::fma(s, alpha, e);
  };
  idx j = 0;
  for (; j + 4 <= n; j += 4) {
    const double* c[4] = {a + j * lda, a + (j + 1) * lda, a + (j + 2) * lda, a + (j + 3) * lda};
    __m256d acc[4];
    for (int q = 0; q < 4; ++q) acc[q] = _mm256_set_pd(0.0, 0.0, 0.0, x[0] * c[q][0]);
    idx i = 1;
    if (m - 1 >= 4)
      for (; i + 4 <= m; i += 4) {
        const __m256d X = xv(i);
        for (int q = 0; q < 4; ++q) acc[q] = _mm256_add_pd(acc[q], _mm256_mul_pd(X, ld(c[q] + i)));
      }
    for (int q = 0; q < 4; ++q) {
      const double s = i == 1 ? tail(x[0] * c[q][0], c[q], 1) : tail(fold02(acc[q]), c[q], i);
      put(j + q, s);
    }
  }
  if (incy == 1)
    for (; j + 2 <= n; j += 2) {
      const double* C = a + j * lda;
      const double* D = a + (j + 1) * lda;
      __m256d S1 = _mm256_set_pd(0.0, 0.0, 0.0, x[0] * C[0]), S2 = _mm256_setzero_pd();
      __m256d T = _mm256_set_pd(0.0, 0.0, 0.0, x[0] * D[0]);
      idx i = 1;
      if (m - 1 >= 16)
        for (; i + 16 <= m; i += 16) {
          const __m256d X0 = xv(i), X1 = xv(i + 4), X2 = xv(i + 8), X3 = xv(i + 12);
          S1 = _mm256_add_pd(S1, _mm256_fmadd_pd(X0, ld(C + i), _mm256_mul_pd(X2, ld(C + i + 8))));
          S2 = _mm256_add_pd(S2, _mm256_fmadd_pd(X1, ld(C + i + 4), _mm256_mul_pd(X3, ld(C + i + 12))));
          T = _mm256_add_pd(
              _mm256_fmadd_pd(X0, ld(D + i), _mm256_fmadd_pd(X2, ld(D + i + 8), T)),
              _mm256_fmadd_pd(X1, ld(D + i + 4), _mm256_mul_pd(X3, ld(D + i + 12))));
        }
      if (i == 1) {
        put(j, tail(x[0] * C[0], C, 1));
        put(j + 1, tail(x[0] * D[0], D, 1));
      } else {
        put(j, tail(fold02(_mm256_add_pd(S1, S2)), C, i));
        put(j + 1, tail(fold02(T), D, i));
      }
    }
  for (; j < n; ++j) {
    const double* C = a + j * lda;
    const double start = x[0] * C[0];
    idx i = 1;
    __m256d v = _mm256_setzero_pd();
    bool any = false;
    if (m - 1 >= 32) {
      __m256d s[8];
      for (int q = 0; q < 8; ++q) s[q] = _mm256_setzero_pd();
      for (; i + 32 <= m; i += 32)
        for (int q = 0; q < 8; ++q)
          s[q] = _mm256_add_pd(s[q], _mm256_mul_pd(xv(i + 4 * q), ld(C + i + 4 * q)));
      v = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(s[0], s[1]), _mm256_add_pd(s[2], s[3])),
                        _mm256_add_pd(_mm256_add_pd(s[4], s[5]), _mm256_add_pd(s[6], s[7])));
      any = true;
    }
    for (; i + 4 <= m; i += 4) {
      v = _mm256_add_pd(v, _mm256_mul_pd(xv(i), ld(C + i)));
      any = true;
    }
    put(j, tail(any ? start + fold02(v) : start, C, i));
  }
}

}  // namespace

extern "C" {

void zmt_blas_avx2_dgemvt11(const char*, const zmt_int* pm, const zmt_int* pn,
                            const double* alpha, const double* a, const zmt_int* plda,
                            const double* x, const zmt_int*, const double*, double* y,
                            const zmt_int* pincy, const double* mask) {
  const idx m = *pm, n = *pn, lda = *plda, incy = *pincy;
  const double al = *alpha;
  const __m256i lanes = _mm256_castpd_si256(_mm256_loadu_pd(mask));
  const auto column_sum = [&](const double* c) {
    __m256d s = _mm256_mul_pd(ld(x), ld(c));
    for (idx i = 4; i < m; i += 4) s = _mm256_fmadd_pd(ld(x + i), ld(c + i), s);
    return fold23(s);
  };
  for (idx j = 0; j < n; ++j) {
    double* yj = y + j * incy;
    const __m256d old = _mm256_maskload_pd(yj, lanes);
    const __m256d upd = _mm256_fmadd_pd(bc(column_sum(a + j * lda)), bc(al), old);
    _mm256_maskstore_pd(yj, lanes, upd);
  }
}

void zmt_blas_avx2_xdgemv(const char* trans, const zmt_int* pm, const zmt_int* pn,
                          const double* alpha, const double* a, const zmt_int* plda,
                          const double* x, const zmt_int* pincx, const double* beta, double* y,
                          const zmt_int* pincy, zmt_strlen) {
  const idx m = *pm, n = *pn, lda = *plda, incx = *pincx, incy = *pincy;
  const double al = *alpha, be = *beta;
  if (m <= 0 || n <= 0 || (al == 0.0 && be == 1.0)) return;
  const bool tn = (*trans & 0xDF) == 'N';
  const idx lenx = tn ? n : m, leny = tn ? m : n;
  const double* x0 = incx > 0 ? x : x - incx * (lenx - 1);
  double* y0 = incy > 0 ? y : y - incy * (leny - 1);
  if (!(be == 1.0)) scale_y(leny, be, y0, incy);
  if (al == 0.0) return;
  if (tn) {
    gemv_n(m, n, al, a, lda, x0, incx, y0, incy);
    return;
  }
  if (incx == 1 && incy >= 1 && m >= 4 && m % 4 == 0 && n >= 4) {
    static const double lane0[4] = {-1.0, 1.0, 1.0, 1.0};
    static const double one = 1.0;
    zmt_blas_avx2_dgemvt11("T", pm, pn, alpha, a, plda, x0, pincx, &one, y0, pincy, lane0);
    return;
  }
  gemv_t(m, n, al, a, lda, x0, incx, y0, incy);
}

}  // extern "C"

#endif  // ZMT_BITS == 64
