// The GEMM front of the descriptor-design sets (sx, sx3, and avx in the
// 32-bit program): C := alpha*op(A)*op(B) + beta*C on the calling thread. A set instantiates it with a policy that supplies
//   static void small(ZMT_KSET_GEMM_PARAMS);      // small-matrix dispatcher
//   static void mscale(m, n, beta, c, ldc);        // C := beta*C
//   static void pst(ZMT_KSET_GEMM_PARAMS);         // unpacked GEMM
//   static void zero_desc(gemm_kernel_desc*);
//   static void get_optimal_kernel(gemm_kernel_desc*);
//   static int kernel_version(ZMT_KSET_GEMM_PARAMS, gemm_kernel_desc*);
//   static int par(ZMT_KSET_GEMM_PARAMS, int version, gemm_kernel_desc*);
//   static constexpr bool kSmallRoad;             // false: no small road
// and the version rule shared by those sets: the whole B block of one
// column block packed by the driver (order 2) once it would pass 4 MiB,
// otherwise B streamed by the kernel (order 4).
#pragma once

#include <cstdint>

#include "blas/kernel/common/desc/gemm_kernel_desc.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace desc_front {

inline int kernel_version(const zmt_int* n, const zmt_int* k, const gemm_kernel_desc* d) {
  const zmt_int np = d->nb < *n ? d->nb : *n;
  const zmt_int kp = d->kb < *k ? d->kb : *k;
  const std::uint64_t bytes = 8 * static_cast<std::uint64_t>(np) * static_cast<std::uint64_t>(kp);
  return bytes > 4194304u ? 2 : 4;
}

template <class Set>
void run(ZMT_KSET_GEMM_PARAMS) {
  if (*m <= 0 || *n <= 0) return;
  if constexpr (Set::kSmallRoad) {
    if (*m <= 10 && *n <= 10 && *k >= 1 && *k <= 10 && *beta == 1.0) {
      Set::small(ZMT_KSET_GEMM_ARGS);
      return;
    }
  }
  gemm_kernel_desc d{};
  Set::zero_desc(&d);
  Set::get_optimal_kernel(&d);
  double local_beta = *beta;
  if (!(local_beta == 1.0)) {
    Set::mscale(m, n, beta, c, ldc);
    local_beta = 1.0;
  }
  if (*alpha == 0.0) return;
  if (*m < d.unroll_m || *n < d.unroll_n || *k < d.unroll_k) {
    Set::pst(transa, transb, m, n, k, alpha, a, lda, b, ldb, &local_beta, c, ldc);
    return;
  }
  d.get_blks_size(m, n, k, &d);
  const int version =
      Set::kernel_version(transa, transb, m, n, k, alpha, a, lda, b, ldb, &local_beta, c, ldc, &d);
  Set::par(transa, transb, m, n, k, alpha, a, lda, b, ldb, &local_beta, c, ldc, version, &d);
}

}  // namespace desc_front
}  // namespace ZMT_KSET_NS
