// The earlier many-core set's DTRSM: the entry (alpha applied once, one
// buffer block for the call, two levels of blocks by the order of the
// triangle) and the shared recursive drivers over this set's leaf
// solvers. Every off-diagonal update runs through the set's
// blocked driver on the entry's descriptor (kernel version 2).
//
// Leaf solvers: the triangle packed into the level's triangle buffer
// (trsm_kernels.cpp), whole groups of 8 rows (right side) or of 8 columns
// over the triangle's part of order m rounded down to 8 (left side) solved
// by the micro-kernels in passes of 16 and 8 with the level's work buffer;
// the rest by the unpacked solve (the left side's other rows first updated
// by the unpacked GEMM).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "blas/kernel/avx512_hc/prev/desc_hc.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_entry_rules.h"
#include "blas/kernel/common/trsm/trsm_panel_entries.h"
#include "blas/kernel/common/trsm/trsm_recursive.h"
#include "service/memory/memory.h"

ZMT_TRSM_RECURSIVE_DECLARE(avx512_hc)

namespace ZMT_KSET_NS {
namespace {

using idx = std::int64_t;

struct HcLevels {
  typedef trsm_level level;
  static zmt_int row_block(const level* t, zmt_int l) { return t[l].rows; }
  static zmt_int col_block(const level* t, zmt_int l) { return t[l].cols; }
  static constexpr trsm_recursive::solve_fn<level>* left = zmt_blas_avx512_hc_dtrsm_left;
  static constexpr trsm_recursive::solve_fn<level>* right = zmt_blas_avx512_hc_dtrsm_right;
  static constexpr trsm_recursive::solve_fn<level>* left_ker = zmt_blas_avx512_hc_dtrsm_left_ker;
  static constexpr trsm_recursive::solve_fn<level>* right_ker =
      zmt_blas_avx512_hc_dtrsm_right_ker;
  static void xdgemm(ZMT_KSET_GEMM_PARAMS) { zmt_blas_avx512_hc_xdgemm(ZMT_KSET_GEMM_ARGS, 1, 1); }
  static void xdgemm_par(ZMT_KSET_GEMM_PARAMS, int version, gemm_kernel_desc* desc) {
    zmt_blas_avx512_hc_xdgemm_par(ZMT_KSET_GEMM_ARGS, version, desc, 1, 1);
  }
  static void set_blks_size(zmt_int mb, zmt_int nb, zmt_int kb, gemm_kernel_desc* desc) {
    zmt_blas_avx512_hc_dgemm_set_blks_size(mb, nb, kb, desc);
  }
};


void unpacked(const char* side, bool upper, bool notrans, const char* diag, idx m, idx n,
              const double* a, zmt_int lda, double* b, zmt_int ldb) {
  static const double one = 1.0;
  const zmt_int M = m, N = n;
  zmt_blas_avx512_hc_dtrsm_pst(side, upper ? "U" : "L", notrans ? "N" : "T", diag, &M, &N, &one,
                               a, &lda, b, &ldb, 1, 1, 1, 1);
}

using pass_fn = void(const zmt_int*, const zmt_int*, const double*, double*, double*,
                     const zmt_int*);

// The micro-kernels of a leaf: [left][backward][unit] -> {8 lanes, 16 lanes}.
constexpr pass_fn* kKernels[2][2][2][2] = {
    {{{zmt_blas_avx512_hc_dtrsm_ker_run_a8_b8, zmt_blas_avx512_hc_dtrsm_ker_run_a8_b16},
      {zmt_blas_avx512_hc_dtrsm_ker_ruu_a8_b8, zmt_blas_avx512_hc_dtrsm_ker_ruu_a8_b16}},
     {{zmt_blas_avx512_hc_dtrsm_ker_rln_a8_b8, zmt_blas_avx512_hc_dtrsm_ker_rln_a8_b16},
      {zmt_blas_avx512_hc_dtrsm_ker_rlu_a8_b8, zmt_blas_avx512_hc_dtrsm_ker_rlu_a8_b16}}},
    {{{zmt_blas_avx512_hc_dtrsm_ker_lln_a8_b8, zmt_blas_avx512_hc_dtrsm_ker_lln_a8_b16},
      {zmt_blas_avx512_hc_dtrsm_ker_llu_a8_b8, zmt_blas_avx512_hc_dtrsm_ker_llu_a8_b16}},
     {{zmt_blas_avx512_hc_dtrsm_ker_lun_a8_b8, zmt_blas_avx512_hc_dtrsm_ker_lun_a8_b16},
      {zmt_blas_avx512_hc_dtrsm_ker_luu_a8_b8, zmt_blas_avx512_hc_dtrsm_ker_luu_a8_b16}}}};

// Packs the triangle of order `order` and runs the 16-lane kernel over the
// lanes that fill passes of 16, the 8-lane one over a last pass of 8.
void packed_passes(bool left, bool upper, bool notrans, const char* diag, idx order, idx lanes,
                   const double* a, zmt_int lda, double* b, zmt_int ldb, double* packed,
                   double* work) {
  const bool backward = left ? upper == notrans : upper != notrans;
  pass_fn* const* k = kKernels[left][backward][trsm_entry::is(diag, 'U')];
  const zmt_int n = order, l16 = lanes / 16 * 16, l8 = lanes - l16;
  zmt_blas_avx512_hc_dtrsm_copya_a8(left ? "L" : "R", upper ? "U" : "L", notrans ? "N" : "T",
                                    diag, &n, a, &lda, packed);
  if (l16 > 0) k[1](&n, &l16, packed, work, b, &ldb);
  if (l8 > 0) k[0](&n, &l8, packed, work, left ? b + l16 * ldb : b + l16, &ldb);
}

// Right leaf: the rows in passes of 16 and 8 on the packed triangle, the
// last m mod 8 rows by the unpacked solve.
void right_leaf(bool upper, bool notrans, const char* diag, idx m, idx n, const double* a,
                idx lda, double* b, idx ldb, double* packed, double* work) {
  if (m <= 0 || n <= 0) return;
  const idx m8 = m / 8 * 8;
  if (m8 > 0) packed_passes(false, upper, notrans, diag, n, m8, a, lda, b, ldb, packed, work);
  if (m > m8) unpacked("R", upper, notrans, diag, m - m8, n, a, lda, b + m8, ldb);
}

// Left leaf: the triangle's leading (forward) or trailing (backward) part of
// order m rounded down to 8, packed, over the columns in passes of 16 and
// 8; its other m mod 8 rows updated by the unpacked GEMM and solved
// unpacked; the last n mod 8 columns solved unpacked whole.
void left_leaf(bool upper, bool notrans, const char* diag, idx m, idx n, const double* a,
               idx lda, double* b, idx ldb, double* packed, double* work) {
  if (m <= 0 || n <= 0) return;
  const idx m8 = m / 8 * 8, mr = m - m8, n8 = n / 8 * 8, nr = n - n8;
  const bool fwd = trsm_recursive::forward(true, upper, notrans);
  const char* t = notrans ? "N" : "T";
  const auto A = [&](idx i, idx j) { return a + i + j * lda; };
  if (n8 > 0 && m8 > 0) {
    const idx o = fwd ? 0 : mr;
    packed_passes(true, upper, notrans, diag, m8, n8, A(o, o), lda, b + o, ldb, packed, work);
    if (mr > 0) {
      static const double minus_one = -1.0, one = 1.0;
      const zmt_int M = mr, N = n8, K = m8, LA = lda, LB = ldb;
      // The unsolved rows -= op(A block) X(solved rows).
      const double* ab = fwd ? (notrans ? A(m8, 0) : A(0, m8)) : (notrans ? A(0, mr) : A(mr, 0));
      double* const rest = fwd ? b + m8 : b;
      zmt_blas_avx512_hc_dgemm_pst(t, "N", &M, &N, &K, &minus_one, ab, &LA, b + o, &LB, &one,
                                   rest, &LB);
      const idx d = fwd ? m8 : 0;
      unpacked("L", upper, notrans, diag, mr, n8, A(d, d), lda, rest, ldb);
    }
  } else if (n8 > 0) {
    unpacked("L", upper, notrans, diag, m, n8, a, lda, b, ldb);
  }
  if (nr > 0) unpacked("L", upper, notrans, diag, m, nr, a, lda, b + n8 * ldb, ldb);
}

}  // namespace
}  // namespace ZMT_KSET_NS

#define ZMT_HC_LEVEL_ARGS_ \
  upper, notrans, trans, diag, m, n, alpha, a, lda, b, ldb, level, last, table, desc

extern "C" {

ZMT_TRSM_LEVEL_FN_FOR(avx512_hc, dtrsm_left) {
  ZMT_KSET_NS::trsm_recursive::left<ZMT_KSET_NS::HcLevels>(ZMT_HC_LEVEL_ARGS_);
}
ZMT_TRSM_LEVEL_FN_FOR(avx512_hc, dtrsm_right) {
  ZMT_KSET_NS::trsm_recursive::right<ZMT_KSET_NS::HcLevels>(ZMT_HC_LEVEL_ARGS_);
}
ZMT_TRSM_LEVEL_FN_FOR(avx512_hc, dtrsm_left_ker) {
  (void)trans, (void)alpha, (void)desc;
  ZMT_KSET_NS::left_leaf(*upper, *notrans, diag, *m, *n, a, *lda, b, *ldb, table[level].packed,
                         table[level].work);
}
ZMT_TRSM_LEVEL_FN_FOR(avx512_hc, dtrsm_right_ker) {
  (void)trans, (void)alpha, (void)desc;
  ZMT_KSET_NS::right_leaf(*upper, *notrans, diag, *m, *n, a, *lda, b, *ldb, table[level].packed,
                          table[level].work);
}

void zmt_blas_avx512_hc_xdtrsm(const char* side, const char* uplo, const char* transa,
                               const char* diag, const zmt_int* m, const zmt_int* n,
                               const double* alpha, const double* a, const zmt_int* lda,
                               double* b, const zmt_int* ldb, zmt_strlen, zmt_strlen, zmt_strlen,
                               zmt_strlen) {
  using trsm_entry::is;
  const std::int64_t M = *m, N = *n;
  if (N < 1 || M < 1) return;
  if (*alpha == 0.0) {
    zmt_blas_avx512_hc_dgemm_mscale(m, n, alpha, b, ldb);
    return;
  }
  const unsigned char upper = is(uplo, 'U'), notrans = is(transa, 'N'), trans = is(transa, 'T');
  const bool left = is(side, 'L');
  // Level blocks: the triangle's block (rows on the left, columns on the
  // right) by its order; the other size 512.
  std::int64_t t0, t1;
  if (left) {
    if (M < 256) t0 = t1 = 256;
    else if (M < 4096) t0 = t1 = 128;
    else t0 = 512, t1 = 128;
  } else {
    if (N < 256) t0 = t1 = 256;
    else if (N < 512) t0 = t1 = 128;
    else if (N < 2048 || (N < 4096 && M < 200)) t0 = 128, t1 = 32;
    else t0 = 512, t1 = 128;
  }
  gemm_kernel_desc desc;
  zmt_blas_avx512_hc_dgemm_zero_desc(&desc);
  zmt_blas_avx512_hc_dgemm_get_optimal_kernel(&desc);
  zmt_blas_avx512_hc_dgemm_set_blks_size(t1 / 2 + 2, 128, t1, &desc);
  const zmt_int none = 0;
  desc.get_bufs_size(103, 108, &none, &none, &none, &desc);
  void* block = nullptr;
  desc.get_bufs(100, &block, &desc);
  if (trsm_entry::missing(block)) {
    // Solved unpacked (the unpacked solve does not read alpha).
    if (trsm_entry::kSolveWithoutBuffers) {
      if (!(*alpha == 1.0)) zmt_blas_avx512_hc_dgemm_mscale(m, n, alpha, b, ldb);
      static const double one_ = 1.0;
      zmt_blas_avx512_hc_dtrsm_pst(side, uplo, transa, diag, m, n, &one_, a, lda, b, ldb, 1, 1,
                                   1, 1);
    }
    return;
  }
  if (!(*alpha == 1.0)) zmt_blas_avx512_hc_dgemm_mscale(m, n, alpha, b, ldb);
  trsm_level table[2];
  if (left) {
    table[0] = {t0, 512, 0, desc.a_buffer, desc.b_buffer, 0};
    table[1] = {t1, 512, 0, desc.a_buffer, desc.b_buffer, 0};
  } else {
    table[0] = {512, t0, 0, desc.a_buffer, desc.b_buffer, 0};
    table[1] = {512, t1, 0, desc.a_buffer, desc.b_buffer, 0};
  }
  desc.kernel_version = (left || !(desc.version_mask & 4)) ? 2 : 4;
  const zmt_int last = 1;
  static const double one = 1.0;
  (left ? zmt_blas_avx512_hc_dtrsm_left : zmt_blas_avx512_hc_dtrsm_right)(
      &upper, &notrans, &trans, diag, m, n, &one, a, lda, b, ldb, 0, &last, table, &desc);
  zmt_blas_avx512_hc_dgemm_free_bufs(block);
}

}  // extern "C"
#undef ZMT_HC_LEVEL_ARGS_
