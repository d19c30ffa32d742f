// The sx set's GEMM entry and the descriptor routines around it: the shared
// front over the set's two-entry table (plain, or qtw on processors of the
// newer generation), its version rule and its constants. The 32-bit
// programs' front has no small-matrix road; the earlier 32-bit program's set
// answers only the API support level among the constants.

#include "blas/kernel/common/desc/desc_front.h"
#include "blas/kernel/common/desc/desc_scheme.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/sx/sx_gemm.h"
#include "service/cpu/cpu_model.h"

namespace ZMT_KSET_NS {
namespace {

struct SxFront {
#if ZMT_BITS == 64
  static constexpr bool kSmallRoad = true;
  static void small(ZMT_KSET_GEMM_PARAMS) { zmt_blas_sx_dgemm_sm_01_10(ZMT_KSET_GEMM_ARGS, 1, 1); }
#else
  static constexpr bool kSmallRoad = false;
#endif
  static void mscale(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                     const zmt_int* ldc) {
    zmt_blas_sx_dgemm_mscale(m, n, beta, c, ldc);
  }
  static void pst(ZMT_KSET_GEMM_PARAMS) { zmt_blas_sx_dgemm_pst(ZMT_KSET_GEMM_ARGS); }
  static void zero_desc(gemm_kernel_desc* d) { zmt_blas_sx_dgemm_zero_desc(d); }
  static void get_optimal_kernel(gemm_kernel_desc* d) { zmt_blas_sx_dgemm_get_optimal_kernel(d); }
  static int kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc* d) {
    return zmt_blas_sx_dgemm_get_kernel_version(ZMT_KSET_GEMM_ARGS, d);
  }
  static int par(ZMT_KSET_GEMM_PARAMS, int version, gemm_kernel_desc* d) {
    return zmt_blas_sx_xdgemm_par(ZMT_KSET_GEMM_ARGS, version, d, 1, 1);
  }
};

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" {

void zmt_blas_sx_xdgemm(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  ZMT_KSET_NS::desc_front::run<ZMT_KSET_NS::SxFront>(ZMT_KSET_GEMM_ARGS);
}

void zmt_blas_sx_dgemm_zero_desc(gemm_kernel_desc* desc) {
  ZMT_KSET_NS::desc_scheme::zero_desc(desc);
}

void zmt_blas_sx_dgemm_get_optimal_kernel(gemm_kernel_desc* desc) {
  ZMT_KSET_NS::desc_scheme::get_optimal_kernel(
      zmt_sx_d_all_gemm_ker, zmt_sx_d_opt_gemm_ker[zmt_serv_cpuhasjqw() != 0 ? 1 : 0], desc);
}

void zmt_blas_sx_dgemm_set_blks_size(zmt_int mb, zmt_int nb, zmt_int kb, gemm_kernel_desc* desc) {
  ZMT_KSET_NS::desc_scheme::set_blks_size(mb, nb, kb, desc);
}

int zmt_blas_sx_dgemm_get_kernel_version(const char*, const char*, const zmt_int*,
                                         const zmt_int* n, const zmt_int* k, const double*,
                                         const double*, const zmt_int*, const double*,
                                         const zmt_int*, const double*, double*, const zmt_int*,
                                         gemm_kernel_desc* desc) {
  return ZMT_KSET_NS::desc_front::kernel_version(n, k, desc);
}

int zmt_blas_sx_dgemm_api_support(void) { return 1; }
#if ZMT_BITS == 64 || !ZMT_PREV_RELEASE
int zmt_blas_sx_get_kernel_api_version(void) { return 1; }
int zmt_blas_sx_get_ikernel_api_version(void) { return 1; }
#endif

}  // extern "C"
