// The avx2 set's matrix-vector product y := alpha·op(A)·x + beta·y and its
// two kernels (64-bit program).
//
// The entry applies beta to y, then hands the product to a kernel that
// streams the unit-stride vector: the "N" kernel needs y contiguous, the
// transposed one x. The other vector keeps its stride. A strided y ("N") or
// x (transposed) is staged 512 elements at a time in a one-page block of the
// memory manager; without the block the product is computed inline.
//
// Orders (bitwise, tests rely on them):
//   N kernel: per group of columns (4, then 2, then 1) t_j = alpha·x(j) is
//     rounded; y(i) receives one fused multiply-add per column in column
//     order, so the row blocking (16, 4, masked rest) never changes it.
//   T kernel: per column a 4-wide sum, lane k taking the rows i-1 = k mod 4;
//     an 8-row step adds fma(rows 1-4, x, rows 5-8 · x) to it, the 4-row and
//     masked steps are fused into it; (l0+l1)+(l2+l3);
//     y(j) := fma(alpha, dot, y(j)).
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/avx2/vector_masks.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"
#include "service/messages/error_handler.h"
#include "service/memory/memory.h"

#if ZMT_BITS == 64
namespace ZMT_KSET_NS {
namespace gemv {
namespace {

using avx2::at;
using avx2::idx;
using avx2::lane_mask;

// y(0..m-1) += sum over the W columns of t_c·col_c, column by column.
template <int W>
void n_group(idx m, const double* const* col, const double* t, double* y) {
  __m256d tv[W];
  for (int c = 0; c < W; ++c) tv[c] = _mm256_set1_pd(t[c]);
  idx i = 0;
  for (; m - i >= 16; i += 16) {
    __m256d s[4];
    for (int q = 0; q < 4; ++q) s[q] = _mm256_loadu_pd(y + i + 4 * q);
    for (int c = 0; c < W; ++c)
      for (int q = 0; q < 4; ++q) s[q] = _mm256_fmadd_pd(tv[c], _mm256_loadu_pd(col[c] + i + 4 * q), s[q]);
    for (int q = 0; q < 4; ++q) _mm256_storeu_pd(y + i + 4 * q, s[q]);
  }
  for (; m - i >= 4; i += 4) {
    __m256d s = _mm256_loadu_pd(y + i);
    for (int c = 0; c < W; ++c) s = _mm256_fmadd_pd(tv[c], _mm256_loadu_pd(col[c] + i), s);
    _mm256_storeu_pd(y + i, s);
  }
  if (i < m) {
    const __m256i k = lane_mask(m - i);
    __m256d s = _mm256_maskload_pd(y + i, k);
    for (int c = 0; c < W; ++c) s = _mm256_fmadd_pd(tv[c], _mm256_maskload_pd(col[c] + i, k), s);
    _mm256_maskstore_pd(y + i, k, s);
  }
}

void kernel_n(idx m, idx n, double alpha, const double* a, idx lda, const double* x, idx incx,
              double* y) {
  auto group = [&](auto width, idx j) {
    constexpr int W = decltype(width)::value;
    const double* col[W];
    double t[W];
    for (int c = 0; c < W; ++c) {
      col[c] = a + (j + c) * lda;
      t[c] = alpha * x[at(j + c, n, incx)];
    }
    n_group<W>(m, col, t, y);
  };
  idx j = 0;
  for (; n - j >= 4; j += 4) group(std::integral_constant<int, 4>(), j);
  if (n - j >= 2) {
    group(std::integral_constant<int, 2>(), j);
    j += 2;
  }
  if (j < n) group(std::integral_constant<int, 1>(), j);
}

// y(j..j+W-1) += alpha·(column · x) for W columns.
template <int W>
void t_group(idx m, double alpha, const double* const* col, const double* x, double* const* yj) {
  __m256d s[W];
  for (int c = 0; c < W; ++c) s[c] = _mm256_setzero_pd();
  idx i = 0;
  for (; m - i >= 8; i += 8) {
    const __m256d x0 = _mm256_loadu_pd(x + i), x1 = _mm256_loadu_pd(x + i + 4);
    for (int c = 0; c < W; ++c) {
      const __m256d hi = _mm256_mul_pd(_mm256_loadu_pd(col[c] + i + 4), x1);
      s[c] = _mm256_add_pd(s[c], _mm256_fmadd_pd(_mm256_loadu_pd(col[c] + i), x0, hi));
    }
  }
  if (m - i >= 4) {
    const __m256d x0 = _mm256_loadu_pd(x + i);
    for (int c = 0; c < W; ++c) s[c] = _mm256_fmadd_pd(_mm256_loadu_pd(col[c] + i), x0, s[c]);
    i += 4;
  }
  if (i < m) {
    const __m256i k = lane_mask(m - i);
    const __m256d x0 = _mm256_maskload_pd(x + i, k);
    for (int c = 0; c < W; ++c) s[c] = _mm256_fmadd_pd(_mm256_maskload_pd(col[c] + i, k), x0, s[c]);
  }
  for (int c = 0; c < W; ++c) *yj[c] = std::fma(alpha, avx2::fold_01_23(s[c]), *yj[c]);
}

void kernel_t(idx m, idx n, double alpha, const double* a, idx lda, const double* x, idx incy,
              double* y) {
  auto group = [&](auto width, idx j) {
    constexpr int W = decltype(width)::value;
    const double* col[W];
    double* yj[W];
    for (int c = 0; c < W; ++c) {
      col[c] = a + (j + c) * lda;
      yj[c] = y + at(j + c, n, incy);
    }
    t_group<W>(m, alpha, col, x, yj);
  };
  idx j = 0;
  for (; n - j >= 4; j += 4) group(std::integral_constant<int, 4>(), j);
  if (n - j >= 2) {
    group(std::integral_constant<int, 2>(), j);
    j += 2;
  }
  if (j < n) group(std::integral_constant<int, 1>(), j);
}

// y := beta·y over len elements (beta != 1).
void scale_y(idx len, double beta, double* y, idx incy) {
  if (incy == 1) {
    if (beta == 0.0) {
      std::memset(y, 0, static_cast<std::size_t>(len) * sizeof(double));
      return;
    }
    const __m256d b = _mm256_set1_pd(beta);
    idx i = 0;
    for (; len - i >= 4; i += 4) _mm256_storeu_pd(y + i, _mm256_mul_pd(_mm256_loadu_pd(y + i), b));
    for (; i < len; ++i) y[i] *= beta;
    return;
  }
  if (incy == 0) {
    // One element stands for all len: beta applies once per element.
    if (beta == 0.0) {
      y[0] = 0.0;
    } else {
      for (idx k = 0; k < len; ++k) y[0] *= beta;
    }
    return;
  }
  for (idx k = 0; k < len; ++k) {
    double* p = y + at(k, len, incy);
    *p = beta == 0.0 ? 0.0 : *p * beta;
  }
}

// The product without the staging block, in scalar loops.
void inline_product(bool trans, idx m, idx n, double alpha, const double* a, idx lda,
                    const double* x, idx incx, double* y, idx incy) {
  if (!trans) {
    for (idx j = 0; j < n; ++j) {
      const double t = alpha * x[at(j, n, incx)];
      const double* col = a + j * lda;
      for (idx i = 0; i < m; ++i) {
        double* p = y + at(i, m, incy);
        *p = std::fma(t, col[i], *p);
      }
    }
    return;
  }
  for (idx j = 0; j < n; ++j) {
    const double* col = a + j * lda;
    double p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    idx i = 0;
    for (; m - i >= 8; i += 8)
      for (int l = 0; l < 8; ++l) p[l] = std::fma(col[i + l], x[at(i + l, m, incx)], p[l]);
    double s = ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
    for (; i < m; ++i) s = std::fma(col[i], x[at(i, m, incx)], s);
    double* yj = y + at(j, n, incy);
    *yj = std::fma(alpha, s, *yj);
  }
}

constexpr idx kChunk = 512;  // one page of doubles

[[maybe_unused]] void gemv(bool trans, idx m, idx n, double alpha, const double* a, idx lda,
                           const double* x, idx incx, double beta, double* y, idx incy) {
  if (m <= 0 || n <= 0) return;
  if (alpha == 0.0 && beta == 1.0) return;
  const idx leny = trans ? n : m;
  if (!(beta == 1.0)) scale_y(leny, beta, y, incy);
  if (alpha == 0.0) return;
  if (!trans && incy == 1) {
    kernel_n(m, n, alpha, a, lda, x, incx, y);
    return;
  }
  if (trans && incx == 1) {
    kernel_t(m, n, alpha, a, lda, x, incy, y);
    return;
  }
  double* block = static_cast<double*>(zmt_serv_allocate(kChunk * sizeof(double), 128));
  if (zmt_serv_check_ptr_and_warn(block, "DGEMV")) {
    inline_product(trans, m, n, alpha, a, lda, x, incx, y, incy);
    return;
  }
  for (idx r = 0; r < m; r += kChunk) {
    const idx rows = m - r < kChunk ? m - r : kChunk;
    if (!trans) {
      for (idx k = 0; k < rows; ++k) block[k] = y[at(r + k, m, incy)];
      kernel_n(rows, n, alpha, a + r, lda, x, incx, block);
      for (idx k = 0; k < rows; ++k) y[at(r + k, m, incy)] = block[k];
    } else {
      for (idx k = 0; k < rows; ++k) block[k] = x[at(r + k, m, incx)];
      kernel_t(rows, n, alpha, a + r, lda, block, incy, y);
    }
  }
  zmt_serv_deallocate(block);
}

}  // namespace
}  // namespace gemv
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::gemv;

extern "C" {

void zmt_blas_avx2_xdgemv_n(const zmt_int* m, const zmt_int* n, const double* alpha,
                            const double* a, const zmt_int* lda, const double* x,
                            const zmt_int* incx, double* y) {
  kernel_n(*m, *n, *alpha, a, *lda, x, *incx, y);
}

void zmt_blas_avx2_xdgemv_t(const zmt_int* m, const zmt_int* n, const double* alpha,
                            const double* a, const zmt_int* lda, const double* x,
                            const zmt_int* incy, double* y) {
  kernel_t(*m, *n, *alpha, a, *lda, x, *incy, y);
}

// Returns for m <= 0 or n <= 0 (a negative size must not reach the beta
// pass or the kernels). The earlier program's entry is its own
// (blas/kernel/avx2/prev/xdgemv.cpp).
#if !ZMT_PREV_RELEASE
void ZMT_BLAS_KSET(xdgemv)(const char* trans, const zmt_int* m, const zmt_int* n,
                           const double* alpha, const double* a, const zmt_int* lda,
                           const double* x, const zmt_int* incx, const double* beta, double* y,
                           const zmt_int* incy, zmt_strlen) {
  const bool t = (*trans & ~0x20) != 'N';
  gemv(t, *m, *n, *alpha, a, *lda, x, *incx, *beta, y, *incy);
}
#endif

}  // extern "C"
#endif
