// The bdz tile kernel: 12x4 tiles of C in twelve 256-bit registers, one FMA4
// fused multiply-add per element and depth step. Compiled with AVX and FMA4;
// reached only on processors that have both.
#include <x86intrin.h>

#include "blas/kernel/common/vendor_gemm/bdz_kernel_body.h"

#if ZMT_BITS == 64

namespace ZMT_KSET_NS {
namespace {

struct fma4_vec {
  using vec = __m256d;
  static vec load_a(const double* p) { return _mm256_load_pd(p); }
  static vec load_c(const double* p) { return _mm256_loadu_pd(p); }
  static void store_c(double* p, vec v) { _mm256_storeu_pd(p, v); }
  static vec broadcast(const double* p) { return _mm256_broadcast_sd(p); }
  static vec fmadd(vec a, vec b, vec c) { return _mm256_macc_pd(a, b, c); }
};

}  // namespace
}  // namespace ZMT_KSET_NS

extern "C" void ZMT_BLAS_KSET(dgemm_kernel_bdz)(const ZMT_KSET_NS::bdz_kernel_params* prm,
                                                const void* spare) {
  ZMT_KSET_NS::bdz_kernel_body<ZMT_KSET_NS::fma4_vec>(*prm);
  _mm256_zeroupper();
}

#endif  // ZMT_BITS == 64
