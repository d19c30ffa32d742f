// The avx2 set's four-row TRSM micro-kernels of the recursive solve
// (blas/kernel/common/trsm/trsm_a4.h): every update one fused multiply-subtract.
#include <immintrin.h>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "blas/kernel/common/trsm/trsm_a4.h"

namespace ZMT_KSET_NS {
namespace {
struct fused_update {
  // y - c·x, rounded once.
  [[gnu::always_inline]] static __m256d fnma(__m256d c, __m256d x, __m256d y) {
    return _mm256_fnmadd_pd(c, x, y);
  }
};
}  // namespace
}  // namespace ZMT_KSET_NS

ZMT_TRSM_A4_DEFINE(ZMT_KSET_NS::fused_update)
