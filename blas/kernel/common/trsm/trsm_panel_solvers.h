// The panel solvers of the recursive triangular solve (trsm_recursive.h)
// for the sets with the two-wide packed-triangle kernels (trsm_panel.h): a
// diagonal block of order at most 32 is packed once and one kernel runs over
// the part of the panel that fills whole groups of four; rows or columns left
// over go to the set's unpacked solve (on the left after an update by its
// unpacked GEMM), and a non-unit block with a subnormal diagonal element is
// solved wholly by the unpacked solve, which divides where the kernels
// multiply by reciprocals. Alpha is never read (B arrives scaled).
//
// The solvers read the packed-triangle buffer, the scratch and the
// right-side solution stride from the level record they are given (struct
// trsm_level); the set's routines are reached by their C names (the packing,
// the four kernels, the unpacked solve and the unpacked GEMM,
// zmt_blas_<set>_*). blas/kernel/common/trsm/trsm_level_routines.h makes them, with the
// recursion over them, a set's C routines.
#pragma once

#include <cstdint>
#include <cstring>

#include "blas/kernel/common/desc/gemm_kernel_desc.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_panel_entries.h"
#include "blas/kernel/common/kset_interface.h"

#if ZMT_BITS == 64

ZMT_TRSM_DECLARE_FOR(ZMT_KSET)
extern "C" void ZMT_BLAS_KSET(dgemm_pst)(ZMT_KSET_GEMM_PARAMS);

namespace ZMT_KSET_NS {
namespace trsm_panel_solvers {

using idx = std::int64_t;

inline bool subnormal(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & 0x7FF0000000000000ull) == 0 && (bits & 0x000FFFFFFFFFFFFFull) != 0;
}

// True when a non-unit triangle of order k has a subnormal diagonal element.
inline bool subnormal_diagonal(bool nonunit, idx k, const double* a, idx lda) {
  if (!nonunit) return false;
  for (idx j = 0; j < k; ++j)
    if (subnormal(a[j + j * lda])) return true;
  return false;
}

inline void unpacked(const char* side, const char* uplo, const char* t, const char* diag, idx m,
                     idx n, const double* a, zmt_int lda, double* b, zmt_int ldb) {
  static const double one = 1.0;
  const zmt_int M = m, N = n;
  ZMT_BLAS_KSET(dtrsm_pst)(side, uplo, t, diag, &M, &N, &one, a, &lda, b, &ldb, 1, 1, 1, 1);
}

// X op(A) = B on a panel of m rows, A of order n <= 32.
inline void right(const unsigned char* upper, const unsigned char* notrans, const unsigned char*,
           const char* diag, const zmt_int* pm, const zmt_int* pn, const double*,
           const double* a, const zmt_int* plda, double* b, const zmt_int* pldb, zmt_int level,
           const zmt_int*, const trsm_level* table, gemm_kernel_desc*) {
  const idx m = *pm, n = *pn;
  const zmt_int lda = *plda, ldb = *pldb;
  if (m < 1 || n < 1) return;
  const char* const t = *notrans ? "N" : "T";
  const char* const uplo = *upper ? "U" : "L";
  const zmt_int nonunit = (*diag & ~0x20) != 'U';
  if (subnormal_diagonal(nonunit, n, a, lda)) return unpacked("R", uplo, t, diag, m, n, a, lda, b, ldb);
  const zmt_int m4 = m & ~idx{3}, r = m - m4, order = n;
  // Upper with A or lower with A^T: the kernel walks the columns forward.
  const bool fwd = *upper == *notrans;
  const auto rows = [&] {
    if (r > 0) unpacked("R", uplo, t, diag, r, n, a, lda, b + m4, ldb);
  };
  if (!fwd) rows();
  if (m4 > 0) {
    double* const p = table[level].packed;
    double* const w = table[level].work;
    ZMT_BLAS_KSET(dtrsm_copya)("R", uplo, t, diag, &order, a, &lda, p);
    const zmt_int stride = *upper && *notrans ? static_cast<zmt_int>(table[level].stride) : 4 * n;
    if (fwd)
      ZMT_BLAS_KSET(dtrsm_rl)(&m4, &order, p, w, &stride, b, &ldb, &nonunit);
    else
      ZMT_BLAS_KSET(dtrsm_ru)(&m4, &order, p, w, &stride, b + (m4 - 2) + (n - 1) * ldb, &ldb,
                              &nonunit);
  }
  if (fwd) rows();
}

// op(A) X = B on a panel of n columns, A of order m <= 32.
inline void left(const unsigned char* upper, const unsigned char* notrans, const unsigned char*,
          const char* diag, const zmt_int* pm, const zmt_int* pn, const double*, const double* a,
          const zmt_int* plda, double* b, const zmt_int* pldb, zmt_int level, const zmt_int*,
          const trsm_level* table, gemm_kernel_desc*) {
  static const double one = 1.0, minus_one = -1.0;
  const idx m = *pm, n = *pn;
  const zmt_int lda = *plda, ldb = *pldb;
  if (m < 1 || n < 1) return;
  const char* const t = *notrans ? "N" : "T";
  const char* const uplo = *upper ? "U" : "L";
  const zmt_int nonunit = (*diag & ~0x20) != 'U';
  if (subnormal_diagonal(nonunit, m, a, lda)) return unpacked("L", uplo, t, diag, m, n, a, lda, b, ldb);
  const zmt_int m4 = m & ~idx{3}, rest = m - m4, nq = n & ~idx{3}, nr = n - nq;
  auto A = [&](idx i, idx j) { return a + i + j * lda; };
  auto B = [&](idx i, idx j) { return b + i + j * ldb; };
  if (nq >= 4 && m4 >= 4) {
    // Lower with A or upper with A^T: the first m4 rows are solved first.
    const bool fwd = *upper != *notrans;
    const idx k = fwd ? 0 : rest;  // the packed block's first row
    double* const p = table[level].packed;
    double* const w = table[level].work;
    ZMT_BLAS_KSET(dtrsm_copya)("L", uplo, t, diag, &m4, A(k, k), &lda, p);
    const zmt_int stride = !*upper && *notrans ? 4 * m4 : 0;
    if (fwd)
      ZMT_BLAS_KSET(dtrsm_ll)(&m4, &nq, p, w, &stride, B(0, 0), &ldb, &nonunit);
    else
      ZMT_BLAS_KSET(dtrsm_lu)(&m4, &nq, p, w, &stride, B(m - 1, 0), &ldb, &nonunit);
    if (rest > 0) {
      // The other rows: minus the solved rows' contribution, then solved.
      const double* ga;
      const double* gb;
      double* gc;
      const double* sa;
      if (fwd) {
        ga = *notrans ? A(m4, 0) : A(0, m4);
        gb = B(0, 0);
        gc = B(m4, 0);
        sa = A(m4, m4);
      } else {
        ga = *notrans ? A(0, rest) : A(rest, 0);
        gb = B(rest, 0);
        gc = B(0, 0);
        sa = A(0, 0);
      }
      ZMT_BLAS_KSET(dgemm_pst)(t, "N", &rest, &nq, &m4, &minus_one, ga, &lda, gb, &ldb, &one, gc,
                               &ldb);
      unpacked("L", uplo, t, diag, rest, nq, sa, lda, gc, ldb);
    }
  } else if (nq >= 4) {
    unpacked("L", uplo, t, diag, m, nq, a, lda, b, ldb);
  }
  if (nr > 0) unpacked("L", uplo, t, diag, m, nr, a, lda, B(0, nq), ldb);
}

}  // namespace trsm_panel_solvers
}  // namespace ZMT_KSET_NS

#endif  // ZMT_BITS == 64
