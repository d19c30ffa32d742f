// Names and integer type of the 32-bit program's own GEMM kernels (the
// avx 4x4 tiles, the two-row tiles of sx3 and of sx's second descriptor,
// their edge kernels and entries, the baseline set's 104-deep kernels and
// packers). Their integers are 32 bits wide and passed by address.
//
// The sources build for the 32-bit current program. A 64-bit test-only
// object library compiles them once more with ZMT_TEST_KERNELS32 defined:
// the exports are then named zmt_test32_<set>_<name>, so the full bitwise
// tables run natively against the same code.
//
// The earlier 32-bit program builds the avx set's 4x4 kernels, edge kernel,
// entry and packers too (the edge kernel with that release's column
// stages), the sx3 set's two-row kernels and the sx set's two descriptors'
// kernels and packers, and its avx2 set builds the
// avx ones once more under its own names (in their avx2 forms where the
// sources say so); its baseline sets have the current program's 104-deep
// GEMM.
#pragma once

#include <cstdint>

#include "blas/kernel/common/kset.h"

#if (ZMT_BITS == 32 && !ZMT_PREV_RELEASE) || defined(ZMT_TEST_KERNELS32) || \
    (ZMT_BITS == 32 && ZMT_PREV_RELEASE &&                                     \
     (defined(ZMT_KSET_IS_avx2) || defined(ZMT_KSET_IS_avx) || defined(ZMT_KSET_IS_sx3) || \
      defined(ZMT_KSET_IS_sx)))
#define ZMT_KERNELS32 1
#elif ZMT_BITS == 32 && (defined(ZMT_KSET_IS_def) || defined(ZMT_KSET_IS_cnr_def))
#define ZMT_KERNELS32 1  // the earlier program's baseline sets: the same 104-deep GEMM
#else
#define ZMT_KERNELS32 0
#endif

#ifdef ZMT_TEST_KERNELS32
#define ZMT_K32(name) ZMT_KSET_CAT3(zmt_test32_, ZMT_KSET, _##name)
#else
#define ZMT_K32(name) ZMT_BLAS_KSET(name)
#endif

namespace ZMT_KSET_NS {
namespace k32 {
typedef std::int32_t i32;
}  // namespace k32
}  // namespace ZMT_KSET_NS
