// The skeleton of the other vendor's GEMM strategies (bdz_strategies.cpp,
// brc_strategies.cpp): a template over where the kernel reads op(B) from, so
// the sets that carry the bdz family alone reference no brc routine.
//
// Every strategy entry: scale C by beta (unless beta is exactly 1, and
// where the set's strategies scale at all), return when alpha is 0, hand
// thin shapes to the unpacked routine, then block the product as columns
// (outer), depth (middle) and rows (inner): a block of op(B) is packed once
// per column and depth block (or read in place by the kernel), a block of
// alpha*op(A) once per row block, and the tile kernel adds their product
// into C. Rows that do not fill a tile go to the unpacked routine per column
// and depth block, columns that do not fill one to the matrix-vector
// product. A work buffer that cannot be had sends the whole product to the
// unpacked routine.
#pragma once

#include "blas/kernel/common/gemm/gemv_tail.h"
#include "blas/kernel/common/vendor_gemm/vendor_gemm.h"
#include "service/messages/error_handler.h"

#if ZMT_BITS == 64

namespace ZMT_KSET_NS {
namespace {

enum class b_source { bdz_packed, brc_packed, in_place };

struct strategy {
  vendor_blk_info_fn blk_info;
  bool return_on_empty;  // m <= 0 or n <= 0 returns before anything
  bool strict;           // the size test wants more than the minimum
  gemm_int min_m, min_n, min_k;
  gemm_int row_unit;  // the packed path covers rows up to a multiple of this
  gemm_int col_unit;  // and columns up to a multiple of this
  int variant;        // brc: 1 packs every row, 0 whole 4-row panels only
};

inline bool plain(const char* t) { return (*t & ~0x20) == 'N'; }

template <b_source B>
void run(const strategy& s, bdz_kernel_fn bdz_kernel, ZMT_KSET_GEMM_PARAMS) {
  constexpr bool bdz = B == b_source::bdz_packed;
  static_assert(bdz || kCarriesBrc, "the brc family belongs to the baseline sets");
  static const double kOne = 1.0;
  const gemm_int M0 = *m, N0 = *n, K0 = *k;
  if (s.return_on_empty && (M0 <= 0 || N0 <= 0)) return;
  if constexpr (kScalesBeta)
    if (!(*beta == 1.0)) kBetaScale(m, n, beta, c, ldc);
  if (*alpha == 0.0) return;
  const bool size_ok = s.strict ? (M0 > s.min_m && N0 > s.min_n && K0 > s.min_k)
                                : (M0 >= s.min_m && N0 >= s.min_n && K0 >= s.min_k);
  if (!size_ok) {
    ZMT_BLAS_KSET(dgemm_pst_brc)(transa, transb, m, n, k, alpha, a, lda, b, ldb, &kOne, c, ldc);
    return;
  }

  gemm_int mb = 0, nb = 0, kb = 0, mr = 0, nr = 0, kr = 0;
  s.blk_info(m, n, k, &mb, &nb, &kb, &mr, &nr, &kr);
  void* buffer = nullptr;
  void* scratch = nullptr;
  double* pa = nullptr;
  double* pb = nullptr;
  if constexpr (bdz) {
    const gemm_int kd = vendor_up(K0, 2);  // the whole depth
    ZMT_BLAS_KSET(dgemm_getbufs_bdz)(&mb, &nb, &kd, &buffer, &pa, &pb, &scratch);
  } else {
    const gemm_int nb_b = B == b_source::in_place ? 0 : nb;
    ZMT_BLAS_KSET(dgemm_getbufs_brc)(&mb, &nb_b, &kb, &buffer, &pa, &pb, &scratch);
  }
  // The earlier release reports the missing buffer through the error
  // handler before taking the same way out.
#if ZMT_PREV_RELEASE
  const bool no_buffer = zmt_serv_check_ptr(buffer, kBufferReportName) != 0;
#else
  const bool no_buffer = zmt_serv_check_ptr_and_warn(buffer, "DGEMM") != 0;
#endif
  if (no_buffer) {
    ZMT_BLAS_KSET(dgemm_pst_brc)(transa, transb, m, n, k, alpha, a, lda, b, ldb, &kOne, c, ldc);
    return;
  }

  const bool a_plain = plain(transa), b_plain = plain(transb);
  const gemm_int LDA = *lda, LDB = *ldb, LDC = *ldc;
  const gemm_int M = M0 / s.row_unit * s.row_unit, N = N0 / s.col_unit * s.col_unit;
  const gemm_int ldpb = 4 * vendor_min(kb, vendor_up(K0, 4));

  for (gemm_int j0 = 0; j0 < N; j0 += nb) {
    gemm_int nblk = vendor_min(nb, N - j0);
    for (gemm_int p0 = 0; p0 < K0; p0 += kb) {
      gemm_int kblk = vendor_min(kb, K0 - p0);
      gemm_int kpad = vendor_up(kblk, kr);
      gemm_int ldpa = 4 * kpad;
      const double* bblock = b_plain ? b + p0 + j0 * LDB : b + j0 + p0 * LDB;
      if constexpr (bdz) {
        (b_plain ? ZMT_BLAS_KSET(dgemm_copybn_bdz) : ZMT_BLAS_KSET(dgemm_copybt_bdz))(
            &kblk, &nblk, bblock, ldb, pb, nullptr);
      } else if constexpr (B == b_source::brc_packed) {
        (b_plain ? ZMT_BLAS_KSET(dgemm_copybn_brc) : ZMT_BLAS_KSET(dgemm_copybt_brc))(
            &kblk, &nblk, bblock, ldb, pb, &ldpb, nullptr);
      }

      for (gemm_int i0 = 0; i0 < M; i0 += mb) {
        gemm_int mblk = vendor_min(mb, M - i0);
        const double* ablock = a_plain ? a + i0 + p0 * LDA : a + p0 + i0 * LDA;
        double* cblock = c + i0 + j0 * LDC;
        if constexpr (bdz) {
          (a_plain ? ZMT_BLAS_KSET(dgemm_copyan_bdz) : ZMT_BLAS_KSET(dgemm_copyat_bdz))(
              &mblk, &kblk, ablock, lda, pa, alpha);
          const bdz_kernel_params prm{pa, pb, cblock, mblk, nblk, kblk, LDC};
          bdz_kernel(&prm, nullptr);
        } else {
          if (s.variant == 1) {
            (a_plain ? ZMT_BLAS_KSET(dgemm_copyan_1_brc) : ZMT_BLAS_KSET(dgemm_copyat_1_brc))(
                &mblk, &kblk, ablock, lda, pa, &ldpa, alpha);
          } else {
            (a_plain ? ZMT_BLAS_KSET(dgemm_copyan_0_brc) : ZMT_BLAS_KSET(dgemm_copyat_0_brc))(
                &mblk, &kblk, ablock, lda, pa, &ldpa, alpha);
          }
          if constexpr (B == b_source::in_place) {
            (s.variant == 1 ? ZMT_BLAS_KSET(dgemm_kernel1_1_brc)
                            : ZMT_BLAS_KSET(dgemm_kernel0_1_brc))(
                nullptr, transb, &mblk, &nblk, &kblk, nullptr, pa, &ldpa, bblock, ldb, nullptr,
                cblock, ldc, scratch);
          } else {
            (s.variant == 1 ? ZMT_BLAS_KSET(dgemm_kernel1_0_brc)
                            : ZMT_BLAS_KSET(dgemm_kernel0_0_brc))(
                nullptr, nullptr, &mblk, &nblk, &kpad, nullptr, pa, &ldpa, pb, &ldpb, nullptr,
                cblock, ldc, scratch);
          }
        }
      }

      if (M < M0) {
        gemm_int rows = M0 - M;
        const double* arows = a_plain ? a + M + p0 * LDA : a + p0 + M * LDA;
        if constexpr (bdz) {
          ZMT_BLAS_KSET(dgemm_pst_brc)(transa, transb, &rows, &nblk, &kblk, alpha, arows, lda,
                                       bblock, ldb, &kOne, c + M + j0 * LDC, ldc);
        } else {
          ZMT_BLAS_KSET(dgemm_pst)(transa, transb, &rows, &nblk, &kblk, alpha, arows, lda, bblock,
                                   ldb, &kOne, c + M + j0 * LDC, ldc);
        }
      }
    }
  }

  // The last columns: one matrix-vector product each.
  gemv_tail_columns<kBdzTailThroughGenericGemv>(a_plain, b_plain, a_plain ? M0 : K0,
                                                a_plain ? K0 : M0, N, N0, alpha, a, lda, b, ldb,
                                                c, LDC);

  if constexpr (bdz) {
    ZMT_BLAS_KSET(dgemm_freebufs_bdz)(buffer);
  } else {
    ZMT_BLAS_KSET(dgemm_freebufs_brc)(buffer);
  }
}

}  // namespace
}  // namespace ZMT_KSET_NS

#endif  // ZMT_BITS == 64
