// The recursive drivers zmt_blas_<set>_dtrsm_left and _right of the sets
// whose DTRSM entry builds a table of nine-word band records (avx, avx2):
// the shared recursion (trsm_recursive.h) over the set's panel solvers
// (trsm_a4_panel.h), every update through the set's blocked GEMM driver with
// the entry's descriptor, or through its DGEMM without one. Word 0 of a
// record is the row block, word 1 the column block. Include it from one
// source of the set, after the declarations of the set's DGEMM entries.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_a4_entries.h"
#include "blas/kernel/common/trsm/trsm_recursive.h"
#include "blas/kernel/common/kset_interface.h"

#define ZMT_TRSM_BAND_DECLARE_KSET_(set) \
  extern "C" {                           \
  ZMT_TRSM_BAND_FN_(set, dtrsm_left)     \
  ZMT_TRSM_BAND_FN_(set, dtrsm_right)    \
  ZMT_TRSM_BAND_FN_(set, dtrsm_left_ker) \
  ZMT_TRSM_BAND_FN_(set, dtrsm_right_ker)\
  }
#define ZMT_TRSM_BAND_DECLARE_FOR_(set) ZMT_TRSM_BAND_DECLARE_KSET_(set)
ZMT_TRSM_BAND_DECLARE_FOR_(ZMT_KSET)

namespace ZMT_KSET_NS {
namespace trsm_band {

constexpr std::int64_t kWords = 9;  // words of a band record

struct Bands {
  typedef std::int64_t level;
  static zmt_int row_block(const level* t, zmt_int l) { return t[kWords * l]; }
  static zmt_int col_block(const level* t, zmt_int l) { return t[kWords * l + 1]; }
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

}  // namespace trsm_band
}  // namespace ZMT_KSET_NS

#define ZMT_TRSM_BAND_DRIVER_(name, side)                                                       \
  void ZMT_BLAS_KSET(name)(const unsigned char* upper, const unsigned char* notrans,           \
                           const unsigned char* trans, const char* diag, const zmt_int* m,     \
                           const zmt_int* n, const double* alpha, const double* a,             \
                           const zmt_int* lda, double* b, const zmt_int* ldb, zmt_int level,   \
                           const zmt_int* last, const std::int64_t* table,                     \
                           gemm_kernel_desc* desc) {                                           \
    ZMT_KSET_NS::trsm_recursive::side<ZMT_KSET_NS::trsm_band::Bands>(                          \
        upper, notrans, trans, diag, m, n, alpha, a, lda, b, ldb, level, last, table, desc);   \
  }
#define ZMT_TRSM_BAND_DRIVERS()                   \
  extern "C" {                                    \
  ZMT_TRSM_BAND_DRIVER_(dtrsm_left, left)         \
  ZMT_TRSM_BAND_DRIVER_(dtrsm_right, right)       \
  }
