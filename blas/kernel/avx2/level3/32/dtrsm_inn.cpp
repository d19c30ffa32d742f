// The avx2 set's unblocked triangular solve of the earlier 32-bit program
// (dtrsm_i), the leaf of its right-side blocking: B := alpha·op(A)^-1·B
// (side "L") or alpha·B·op(A)^-1 in place, every side, uplo and transa, no
// packing and no work memory. Letters by zmt_serv_lsame; n = 0 returns
// before anything else is read.
//
// Every sweep down a column of B takes 16 elements (four unaligned 4-wide
// vectors) a step and the 0 to 15 left one by one; updates y := y - s·x are
// one fused multiply-subtract each. Left side: non-transposed cases scale B
// by alpha in a pass of their own (only when alpha is not 1, NaN included)
// and divide by the diagonal; transposed ones start each unknown at
// alpha·B(i, j) (always formed), subtract the dot product with the solved
// values (below 16 terms one product at a time; from 16 on four 4-lane
// sums over blocks of 16, product then subtraction, combined as
// (s0 + s1) + (s2 + s3) and lanes (0 + 2) + (1 + 3), then the rest one at a
// time) and divide. Right side: each column is multiplied by the reciprocal
// of its diagonal element; the transposed cases update the other columns
// two at a time. alpha 0 is not special and a zero multiplier still updates.
#include "blas/kernel/avx2/level3/32/trsm32.h"

#if ZMT_AVX2_TRSM32

#include "blas/kernel/common/api2/column_sweeps.h"
#include "blas/kernel/common/kset.h"
#include "service/base/numeric.h"

namespace ZMT_KSET_NS {
namespace {

using sweeps::idx;

void scale(idx len, double f, double* y) { sweeps::scale<false>(len, f, y); }
void sub_scaled(idx len, double s, const double* x, double* y) {
  sweeps::sub_scaled<false>(len, s, x, y);
}
double dot(idx len, double t, const double* x, const double* y) {
  return sweeps::dot<true, false, false>(len, t, x, y);
}

void inner_solve(bool left, bool upper, bool notrans, bool nonunit, idx m, idx n, double alpha,
                 const double* a, idx lda, double* b, idx ldb) {
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  auto col = [&](idx j) { return b + j * ldb; };
  const bool scaled = alpha != 1.0;  // a NaN alpha scales
  if (left && notrans) {
    if (scaled && m > 0)
      for (idx j = 0; j < n; ++j) scale(m, alpha, col(j));
    for (idx j = 0; j < n; ++j) {
      double* bj = col(j);
      if (upper) {
        for (idx r = m - 1; r >= 0; --r) {
          if (nonunit) bj[r] = bj[r] / A(r, r);
          sub_scaled(r, bj[r], a + r * lda, bj);
        }
      } else {
        for (idx r = 0; r < m; ++r) {
          if (nonunit) bj[r] = bj[r] / A(r, r);
          sub_scaled(m - r - 1, bj[r], a + r + 1 + r * lda, bj + r + 1);
        }
      }
    }
  } else if (left) {
    for (idx j = 0; j < n; ++j) {
      double* bj = col(j);
      if (upper) {
        for (idx i = 0; i < m; ++i) {
          double x = dot(i, alpha * bj[i], a + i * lda, bj);
          if (nonunit) x = x / A(i, i);
          bj[i] = x;
        }
      } else {
        for (idx i = m - 1; i >= 0; --i) {
          double x = dot(m - i - 1, alpha * bj[i], a + i + 1 + i * lda, bj + i + 1);
          if (nonunit) x = x / A(i, i);
          bj[i] = x;
        }
      }
    }
  } else if (notrans) {
    auto solve_column = [&](idx j, idx k0, idx k1) {
      double* bj = col(j);
      if (scaled) scale(m, alpha, bj);
      for (idx k = k0; k < k1; ++k) sub_scaled(m, A(k, j), col(k), bj);
      if (nonunit) scale(m, 1.0 / A(j, j), bj);
    };
    if (upper) {
      for (idx j = 0; j < n; ++j) solve_column(j, 0, j);
    } else {
      for (idx j = n - 1; j >= 0; --j) solve_column(j, j + 1, n);
    }
  } else {
    // Column j, once solved, updates columns [c0, c1) two at a time.
    auto use_column = [&](idx j, idx c0, idx c1) {
      double* bj = col(j);
      if (nonunit) scale(m, 1.0 / A(j, j), bj);
      idx c = c0;
      for (; c + 2 <= c1; c += 2)
        sweeps::sub_scaled2<false>(m, A(c, j), A(c + 1, j), bj, col(c), col(c + 1));
      if (c < c1) sub_scaled(m, A(c, j), bj, col(c));
      if (scaled) scale(m, alpha, bj);
    };
    if (upper) {
      for (idx j = n - 1; j >= 0; --j) use_column(j, 0, j);
    } else {
      for (idx j = 0; j < n; ++j) use_column(j, j + 1, n);
    }
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::k32::i32;

extern "C" void ZMT_K32(dtrsm_i)(const char* side, const char* uplo, const char* transa,
                                 const char* diag, const i32* m, const i32* n,
                                 const double* alpha, const double* a, const i32* lda, double* b,
                                 const i32* ldb, zmt_strlen, zmt_strlen, zmt_strlen,
                                 zmt_strlen) {
  const bool left = zmt_serv_lsame(side, "L") != 0;
  const bool nonunit = zmt_serv_lsame(diag, "N") != 0;
  const bool upper = zmt_serv_lsame(uplo, "U") != 0;
  if (*n == 0) return;
  const bool notrans = zmt_serv_lsame(transa, "N") != 0;
  ZMT_KSET_NS::inner_solve(left, upper, notrans, nonunit, *m, *n, *alpha, a, *lda, b, *ldb);
}

#endif  // ZMT_AVX2_TRSM32
