// A set's recursive drivers and panel solvers as C routines,
// zmt_blas_<set>_dtrsm_left, _right, _left_ker and _right_ker, for the sets
// whose DTRSM entry builds a table of trsm_level records: the shared
// recursion (trsm_recursive.h) over the shared panel solvers
// (trsm_panel_solvers.h), every update through the set's blocked GEMM driver
// with the entry's descriptor (or the set's DGEMM without one). Include it
// from exactly one source of the set, compiled with the set's flags.
#pragma once

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_panel_entries.h"
#include "blas/kernel/common/trsm/trsm_panel_solvers.h"
#include "blas/kernel/common/trsm/trsm_recursive.h"
#include "blas/kernel/common/kset_interface.h"

#if ZMT_BITS == 64

ZMT_TRSM_RECURSIVE_DECLARE_FOR(ZMT_KSET)

namespace ZMT_KSET_NS {
namespace trsm_level_routines {

struct Levels {
  typedef trsm_level level;
  static zmt_int row_block(const level* t, zmt_int l) { return t[l].rows; }
  static zmt_int col_block(const level* t, zmt_int l) { return t[l].cols; }
  static constexpr trsm_recursive::solve_fn<level>* left = ZMT_BLAS_KSET(dtrsm_left);
  static constexpr trsm_recursive::solve_fn<level>* right = ZMT_BLAS_KSET(dtrsm_right);
  static constexpr trsm_recursive::solve_fn<level>* left_ker = ZMT_BLAS_KSET(dtrsm_left_ker);
  static constexpr trsm_recursive::solve_fn<level>* right_ker = ZMT_BLAS_KSET(dtrsm_right_ker);
  static void xdgemm(ZMT_KSET_GEMM_PARAMS) { ZMT_BLAS_KSET(xdgemm)(ZMT_KSET_GEMM_ARGS, 1, 1); }
  static void xdgemm_par(ZMT_KSET_GEMM_PARAMS, int version, gemm_kernel_desc* desc) {
    ZMT_BLAS_KSET(xdgemm_par)(ZMT_KSET_GEMM_ARGS, version, desc, 1, 1);
  }
  static void set_blks_size(zmt_int mb, zmt_int nb, zmt_int kb, gemm_kernel_desc* desc) {
    ZMT_BLAS_KSET(dgemm_set_blks_size)(mb, nb, kb, desc);
  }
};

}  // namespace trsm_level_routines
}  // namespace ZMT_KSET_NS

#define ZMT_TRSM_LEVEL_ARGS_ \
  upper, notrans, trans, diag, m, n, alpha, a, lda, b, ldb, level, last, table, desc

extern "C" {

ZMT_TRSM_LEVEL_FN_FOR(ZMT_KSET, dtrsm_left) {
  ZMT_KSET_NS::trsm_recursive::left<ZMT_KSET_NS::trsm_level_routines::Levels>(
      ZMT_TRSM_LEVEL_ARGS_);
}

ZMT_TRSM_LEVEL_FN_FOR(ZMT_KSET, dtrsm_right) {
  ZMT_KSET_NS::trsm_recursive::right<ZMT_KSET_NS::trsm_level_routines::Levels>(
      ZMT_TRSM_LEVEL_ARGS_);
}

ZMT_TRSM_LEVEL_FN_FOR(ZMT_KSET, dtrsm_left_ker) {
  ZMT_KSET_NS::trsm_panel_solvers::left(ZMT_TRSM_LEVEL_ARGS_);
}

ZMT_TRSM_LEVEL_FN_FOR(ZMT_KSET, dtrsm_right_ker) {
  ZMT_KSET_NS::trsm_panel_solvers::right(ZMT_TRSM_LEVEL_ARGS_);
}

}  // extern "C"

#undef ZMT_TRSM_LEVEL_ARGS_

#endif  // ZMT_BITS == 64
