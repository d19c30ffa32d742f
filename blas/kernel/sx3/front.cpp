// The sx3 set's GEMM entry and the descriptor routines around it: the shared
// front over the set's two-entry table (the second kernel family on
// processors of microarchitecture code 66), the blocked driver always
// packing B itself (version 2), and the set's constants. The 32-bit
// program has one descriptor, no small-matrix road, and packs B in the
// driver only for column blocks of more than 6 MiB (version 2; 4 below).

#include "blas/kernel/common/desc/desc_front.h"
#include "blas/kernel/common/desc/desc_scheme.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/sx3/sx3_gemm.h"
#include "service/cpu/cpu_model.h"

namespace ZMT_KSET_NS {
namespace {

struct Sx3Front {
#if ZMT_BITS == 64
  static constexpr bool kSmallRoad = true;
  static void small(ZMT_KSET_GEMM_PARAMS) { zmt_blas_sx3_dgemm_sm_01_10(ZMT_KSET_GEMM_ARGS, 1, 1); }
#else
  static constexpr bool kSmallRoad = false;
#endif
  static void mscale(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                     const zmt_int* ldc) {
    zmt_blas_sx3_dgemm_mscale(m, n, beta, c, ldc);
  }
  static void pst(ZMT_KSET_GEMM_PARAMS) { zmt_blas_sx3_dgemm_pst(ZMT_KSET_GEMM_ARGS); }
  static void zero_desc(gemm_kernel_desc* d) { zmt_blas_sx3_dgemm_zero_desc(d); }
  static void get_optimal_kernel(gemm_kernel_desc* d) { zmt_blas_sx3_dgemm_get_optimal_kernel(d); }
  static int kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc* d) {
    return zmt_blas_sx3_dgemm_get_kernel_version(ZMT_KSET_GEMM_ARGS, d);
  }
  static int par(ZMT_KSET_GEMM_PARAMS, int version, gemm_kernel_desc* d) {
    return zmt_blas_sx3_xdgemm_par(ZMT_KSET_GEMM_ARGS, version, d, 1, 1);
  }
};

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" {

void zmt_blas_sx3_xdgemm(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  ZMT_KSET_NS::desc_front::run<ZMT_KSET_NS::Sx3Front>(ZMT_KSET_GEMM_ARGS);
}

void zmt_blas_sx3_dgemm_zero_desc(gemm_kernel_desc* desc) {
  ZMT_KSET_NS::desc_scheme::zero_desc(desc);
}

void zmt_blas_sx3_dgemm_get_optimal_kernel(gemm_kernel_desc* desc) {
#if ZMT_BITS == 64
  ZMT_KSET_NS::desc_scheme::get_optimal_kernel(
      zmt_sx3_d_all_gemm_ker, zmt_sx3_d_opt_gemm_ker[zmt_serv_get_microarchitecture() == 66 ? 1 : 0],
      desc);
#else
  ZMT_KSET_NS::desc_scheme::get_optimal_kernel(zmt_sx3_d_all_gemm_ker, zmt_sx3_d_opt_gemm_ker[0],
                                               desc);
#endif
}

void zmt_blas_sx3_dgemm_set_blks_size(zmt_int mb, zmt_int nb, zmt_int kb, gemm_kernel_desc* desc) {
  ZMT_KSET_NS::desc_scheme::set_blks_size(mb, nb, kb, desc);
}

int zmt_blas_sx3_dgemm_get_kernel_version(const char*, const char*, const zmt_int*,
                                          const zmt_int* n, const zmt_int* k, const double*,
                                          const double*, const zmt_int*, const double*,
                                          const zmt_int*, const double*, double*, const zmt_int*,
                                          gemm_kernel_desc* desc) {
#if ZMT_BITS == 64
  (void)n, (void)k, (void)desc;
  return 2;
#else
  const std::uint64_t np = static_cast<std::uint64_t>(desc->nb < *n ? desc->nb : *n);
  const std::uint64_t kp = static_cast<std::uint64_t>(desc->kb < *k ? desc->kb : *k);
  return np * 8 * kp > 6291456u ? 2 : 4;
#endif
}

// The earlier 64-bit program has the API support level only.
#if !ZMT_PREV_RELEASE
int zmt_blas_sx3_get_kernel_api_version(void) { return 1; }
int zmt_blas_sx3_get_ikernel_api_version(void) { return 1; }
#endif
int zmt_blas_sx3_dgemm_api_support(void) { return 1; }

}  // extern "C"
