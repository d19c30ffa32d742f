// The earlier 32-bit program's avx2 triangular solve with many right-hand
// sides: the four-row design (blas/kernel/common/trsm/trsm_four_row.h) over
// this set's unblocked inner solve (dtrsm_inn.cpp) and subnormal scan
// (dtrsm_has_denormal.cpp). The sources build for that program only; a
// 64-bit test-only object library compiles the inner solve and the scan
// once more with ZMT_TEST_KERNELS32, under the names zmt_test32_avx2_<name>.
#pragma once

#include "blas/kernel/common/desc/kernels32.h"
#include "blas/kernel/common/kset_interface.h"

#if (ZMT_BITS == 32 && ZMT_PREV_RELEASE) || defined(ZMT_TEST_KERNELS32)
#define ZMT_AVX2_TRSM32 1
#else
#define ZMT_AVX2_TRSM32 0
#endif

#if ZMT_AVX2_TRSM32
extern "C" {

// B := alpha·op(A)^-1·B (side "L") or alpha·B·op(A)^-1, in place; all but
// the four lengths by address, integers 32 bits wide.
void ZMT_K32(dtrsm_i)(const char* side, const char* uplo, const char* transa, const char* diag,
                      const ZMT_KSET_NS::k32::i32* m, const ZMT_KSET_NS::k32::i32* n,
                      const double* alpha, const double* a, const ZMT_KSET_NS::k32::i32* lda,
                      double* b, const ZMT_KSET_NS::k32::i32* ldb, zmt_strlen, zmt_strlen,
                      zmt_strlen, zmt_strlen);

// 1 when one of a[0], a[stride], ..., a[(count - 1)·stride] is subnormal.
int ZMT_K32(dtrsm_has_denormal)(const ZMT_KSET_NS::k32::i32* count, const double* a,
                                const ZMT_KSET_NS::k32::i32* stride);

}  // extern "C"
#endif
