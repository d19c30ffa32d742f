// Types of the per-set constants of the level-3 framework (code compiled
// per kernel set only).
#pragma once

#include "blas/kernel/common/kset.h"
#include "blas/level3/level3.h"

namespace ZMT_KSET_NS {
namespace level3 {

// Placement and sizes of the packing buffers (bytes).
struct buffer_layout {
  zmt_int a_align, a_offset, b_align, b_offset;
  zmt_int extra_a, extra_b, extra_ab;         // added to the panel bytes
  zmt_int shared_b_each, shared_b_extra;      // (nb kb 8 + each) count + extra
  zmt_int pack_extra_a, pack_extra_b;         // pack mode, kinds 1 and 2
  zmt_int pack_shared_a_each, pack_shared_extra;
  // Both panels in one block (buffer kind 3): B from the block's first
  // ab_b_align boundary, A from the first ab_a_align boundary after B's
  // panel, each then moved on by its offset.
  zmt_int ab_b_align, ab_a_align;
  zmt_int pack_header;                        // pack mode: header area before a panel
};

// A block of a dimension with rest r still to cover: d when r > c,
// (r + 1) / 2 when e < r <= c, else r.
struct nocopy_rule {
  zmt_int c, d, e;
  constexpr zmt_int block(zmt_int rest) const {
    return rest > c ? d : (rest > e ? (rest + 1) / 2 : rest);
  }
};

typedef void (*packer_fn)(const zmt_int* k, const zmt_int* n, const double* src,
                          const zmt_int* ld, const double* alpha, double* dst,
                          const zmt_int* stride);

// Packed micro-kernel: (m, n, k, alpha (not read), packed A, packed B, C,
// ldc).
typedef void (*packed_kernel_fn)(const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                 const double* alpha, const double* a, const double* b,
                                 double* c, zmt_int ldc);

// A whole triangular solve with the DTRSM arguments (all by address, no
// letter lengths).
typedef void (*trsm_call_fn)(const char* side, const char* uplo, const char* transa,
                             const char* diag, const zmt_int* m, const zmt_int* n,
                             const double* alpha, const double* a, const zmt_int* lda, double* b,
                             const zmt_int* ldb);

}  // namespace level3
}  // namespace ZMT_KSET_NS
