// Unbuffered TRSM and TRMM: the whole operation on the caller's matrices,
// without packing or work memory, in the column-oriented loop orders of the
// reference DTRSM and DTRMM, the inner loops on 8-lane vectors with masked
// remainders. The fallbacks of the blocked drivers (a subnormal diagonal
// element, or no buffers).
//
// Column updates are fused (y - s x, y + s x per element), so their results
// do not depend on the vector width; the dot products of the left,
// transposed cases have the set's fixed order (trxm_unbuffered_dot,
// blas/kernel/common/api2/dot_orders.h): in the avx512 set four
// accumulators over blocks of 32 elements, combined as (acc0 + acc1) +
// (acc2 + acc3), the rest added in masked 8-lane steps, the lanes reduced
// by halves; in the many-core set two accumulators over steps of 16, an
// empty sum adding nothing. The solve divides on the
// diagonal and tests nothing for zero; the product skips a zero B(k, j) in
// the left, untransposed cases.
#include <immintrin.h>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/avx512/unpacked_rows.h"
#include "blas/kernel/common/kset.h"
#include ZMT_KSET_STR(blas/kernel/ZMT_KSET/panel_config.h)
#include "service/base/numeric.h"

namespace ZMT_KSET_NS {
namespace {

using unpacked::idx;

inline __mmask8 lanes(idx r) { return static_cast<__mmask8>((1u << (r < 8 ? r : 8)) - 1u); }

// y := y - s x
void col_fnma(idx len, double s, const double* x, double* y) {
  const __m512d sv = _mm512_set1_pd(s);
  idx i = 0;
  for (; i + 16 <= len; i += 16) {
    const __m512d y0 = _mm512_fnmadd_pd(sv, _mm512_loadu_pd(x + i), _mm512_loadu_pd(y + i));
    const __m512d y1 =
        _mm512_fnmadd_pd(sv, _mm512_loadu_pd(x + i + 8), _mm512_loadu_pd(y + i + 8));
    _mm512_storeu_pd(y + i, y0);
    _mm512_storeu_pd(y + i + 8, y1);
  }
  for (; i < len; i += 8) {
    const __mmask8 k = lanes(len - i);
    const __m512d v =
        _mm512_fnmadd_pd(sv, _mm512_maskz_loadu_pd(k, x + i), _mm512_maskz_loadu_pd(k, y + i));
    _mm512_mask_storeu_pd(y + i, k, v);
  }
}

// y := y + s x
void col_fma(idx len, double s, const double* x, double* y) {
  const __m512d sv = _mm512_set1_pd(s);
  idx i = 0;
  for (; i + 8 <= len; i += 8)
    _mm512_storeu_pd(y + i, _mm512_fmadd_pd(sv, _mm512_loadu_pd(x + i), _mm512_loadu_pd(y + i)));
  if (i < len) {
    const __mmask8 k = lanes(len - i);
    const __m512d v =
        _mm512_fmadd_pd(sv, _mm512_maskz_loadu_pd(k, x + i), _mm512_maskz_loadu_pd(k, y + i));
    _mm512_mask_storeu_pd(y + i, k, v);
  }
}

// y := s y
void col_scale(idx len, double s, double* y) {
  const __m512d sv = _mm512_set1_pd(s);
  idx i = 0;
  for (; i + 16 <= len; i += 16) {
    _mm512_storeu_pd(y + i, _mm512_mul_pd(sv, _mm512_loadu_pd(y + i)));
    _mm512_storeu_pd(y + i + 8, _mm512_mul_pd(sv, _mm512_loadu_pd(y + i + 8)));
  }
  for (; i < len; i += 8) {
    const __mmask8 k = lanes(len - i);
    _mm512_mask_storeu_pd(y + i, k, _mm512_mul_pd(sv, _mm512_maskz_loadu_pd(k, y + i)));
  }
}

// y := y / s
void col_div(idx len, double s, double* y) {
  const __m256d sv = _mm256_set1_pd(s);
  idx i = 0;
  for (; i + 16 <= len; i += 16)
#pragma GCC unroll 4
    for (int q = 0; q < 16; q += 4)
      _mm256_storeu_pd(y + i + q, _mm256_div_pd(_mm256_loadu_pd(y + i + q), sv));
  for (; i < len; i += 4) {
    const __mmask8 k = static_cast<__mmask8>((1u << (len - i < 4 ? len - i : 4)) - 1u);
#ifdef __AVX512VL__
    _mm256_mask_storeu_pd(y + i, k, _mm256_div_pd(_mm256_maskz_loadu_pd(k, y + i), sv));
#else
    // AVX-512F only (the many-core set): the same lanes of a full vector.
    _mm512_mask_storeu_pd(y + i, k,
                          _mm512_div_pd(_mm512_maskz_loadu_pd(k, y + i), _mm512_set1_pd(s)));
#endif
  }
}

void col_zero(idx len, double* y) {
  const __m512d z = _mm512_setzero_pd();
  idx i = 0;
  for (; i + 8 <= len; i += 8) _mm512_storeu_pd(y + i, z);
  if (i < len) _mm512_mask_storeu_pd(y + i, lanes(len - i), z);
}

// t + sum_p x[p] y[p] (Neg: t minus the sum, by fused negative
// multiply-adds) in the set's order.
template <bool Neg>
double add_dot(double t, idx len, const double* x, const double* y) {
  return panel_config::trxm_unbuffered_dot::template add_sum<Neg>(t, len, x, y);
}

struct trx_args {
  bool left, upper, notrans, nonunit;
  idx m, n;
  double alpha;
  const double* a;
  idx lda;
  double* b;
  idx ldb;
  const double& A(idx i, idx j) const { return a[i + j * lda]; }
  double* col(idx j) const { return b + j * ldb; }
};

// B := 0; true when alpha is zero.
bool zero_alpha(const trx_args& s) {
  if (!(s.alpha == 0.0)) return false;
  for (idx j = 0; j < s.n; ++j) col_zero(s.m, s.col(j));
  return true;
}

void trsm(const trx_args& s) {
  const idx m = s.m, n = s.n;
  const double alpha = s.alpha;
  const bool scale = !(alpha == 1.0);
  if (s.left) {
    for (idx j = 0; j < n; ++j) {
      double* bj = s.col(j);
      if (s.notrans) {
        if (scale) col_scale(m, alpha, bj);
        if (s.upper) {
          for (idx k = m - 1; k >= 0; --k) {
            if (s.nonunit) bj[k] = bj[k] / s.A(k, k);
            col_fnma(k, bj[k], &s.A(0, k), bj);
          }
        } else {
          for (idx k = 0; k < m; ++k) {
            if (s.nonunit) bj[k] = bj[k] / s.A(k, k);
            col_fnma(m - k - 1, bj[k], &s.A(k + 1, k), bj + k + 1);
          }
        }
      } else if (s.upper) {
        for (idx i = 0; i < m; ++i) {
          double t = alpha * bj[i];
          t = add_dot<true>(t, i, &s.A(0, i), bj);
          if (s.nonunit) t = t / s.A(i, i);
          bj[i] = t;
        }
      } else {
        for (idx i = m - 1; i >= 0; --i) {
          double t = alpha * bj[i];
          t = add_dot<true>(t, m - i - 1, &s.A(i + 1, i), bj + i + 1);
          if (s.nonunit) t = t / s.A(i, i);
          bj[i] = t;
        }
      }
    }
    return;
  }
  if (s.notrans) {
    auto column = [&](idx j, idx k0, idx k1) {
      double* bj = s.col(j);
      if (scale) col_scale(m, alpha, bj);
      for (idx k = k0; k < k1; ++k) col_fnma(m, s.A(k, j), s.col(k), bj);
      if (s.nonunit) col_div(m, s.A(j, j), bj);
    };
    if (s.upper)
      for (idx j = 0; j < n; ++j) column(j, 0, j);
    else
      for (idx j = n - 1; j >= 0; --j) column(j, j + 1, n);
    return;
  }
  auto column = [&](idx k, idx j0, idx j1) {
    double* bk = s.col(k);
    if (s.nonunit) col_div(m, s.A(k, k), bk);
    for (idx j = j0; j < j1; ++j) col_fnma(m, s.A(j, k), bk, s.col(j));
    if (scale) col_scale(m, alpha, bk);
  };
  if (s.upper)
    for (idx k = n - 1; k >= 0; --k) column(k, 0, k);
  else
    for (idx k = 0; k < n; ++k) column(k, k + 1, n);
}

void trmm(const trx_args& s) {
  const idx m = s.m, n = s.n;
  const double alpha = s.alpha;
  if (s.left) {
    for (idx j = 0; j < n; ++j) {
      double* bj = s.col(j);
      if (s.notrans) {
        if (s.upper) {
          for (idx k = 0; k < m; ++k) {
            if (bj[k] == 0.0) continue;
            double t = alpha * bj[k];
            col_fma(k, t, &s.A(0, k), bj);
            if (s.nonunit) t = t * s.A(k, k);
            bj[k] = t;
          }
        } else {
          for (idx k = m - 1; k >= 0; --k) {
            if (bj[k] == 0.0) continue;
            const double t = alpha * bj[k];
            bj[k] = s.nonunit ? t * s.A(k, k) : t;
            col_fma(m - k - 1, t, &s.A(k + 1, k), bj + k + 1);
          }
        }
      } else if (s.upper) {
        for (idx i = m - 1; i >= 0; --i) {
          double t = bj[i];
          if (s.nonunit) t = t * s.A(i, i);
          t = add_dot<false>(t, i, &s.A(0, i), bj);
          bj[i] = t * alpha;
        }
      } else {
        for (idx i = 0; i < m; ++i) {
          double t = bj[i];
          if (s.nonunit) t = t * s.A(i, i);
          t = add_dot<false>(t, m - i - 1, &s.A(i + 1, i), bj + i + 1);
          bj[i] = t * alpha;
        }
      }
    }
    return;
  }
  if (s.notrans) {
    auto column = [&](idx j, idx k0, idx k1) {
      double* bj = s.col(j);
      col_scale(m, s.nonunit ? alpha * s.A(j, j) : alpha, bj);
      for (idx k = k0; k < k1; ++k) col_fma(m, alpha * s.A(k, j), s.col(k), bj);
    };
    if (s.upper)
      for (idx j = n - 1; j >= 0; --j) column(j, 0, j);
    else
      for (idx j = 0; j < n; ++j) column(j, j + 1, n);
    return;
  }
  auto column = [&](idx k, idx j0, idx j1) {
    double* bk = s.col(k);
    for (idx j = j0; j < j1; ++j) col_fma(m, alpha * s.A(j, k), bk, s.col(j));
    const double t = s.nonunit ? alpha * s.A(k, k) : alpha;
    if (t != 1.0) col_scale(m, t, bk);
  };
  if (s.upper)
    for (idx k = 0; k < n; ++k) column(k, 0, k);
  else
    for (idx k = n - 1; k >= 0; --k) column(k, k + 1, n);
}

bool letter(const char* t, char upper) { return *t == upper || *t == (upper | 0x20); }

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

extern "C" {

void ZMT_BLAS_KSET(dtrsm_nobuf)(const char* side, const char* uplo, const char* transa,
                                const char* diag, const zmt_int* m, const zmt_int* n,
                                const double* alpha, const double* a, const zmt_int* lda,
                                double* b, const zmt_int* ldb) {
  if (*m == 0 || *n == 0) return;
  const trx_args s{letter(side, 'L'), letter(uplo, 'U'), letter(transa, 'N'), letter(diag, 'N'),
                   *m, *n, *alpha, a, *lda, b, *ldb};
  if (!zero_alpha(s)) trsm(s);
}

void ZMT_BLAS_KSET(dtrmm_nobuf)(const char* side, const char* uplo, const char* transa,
                                const char* diag, const zmt_int* m, const zmt_int* n,
                                const double* alpha, const double* a, const zmt_int* lda,
                                double* b, const zmt_int* ldb) {
  if (*n == 0) return;
  const trx_args s{zmt_serv_lsame(side, "L") != 0, zmt_serv_lsame(uplo, "U") != 0,
                   zmt_serv_lsame(transa, "N") != 0, zmt_serv_lsame(diag, "N") != 0,
                   *m, *n, *alpha, a, *lda, b, *ldb};
  if (!zero_alpha(s)) trmm(s);
}

}  // extern "C"
