// Matrix-sum kernels of one set but the mixed one (one source per type,
// ?omatadd_nt.cpp, so a set can have its own).
#if ZMT_PREV_RELEASE && ZMT_BITS == 64

#include "trans/kernel/omatadd_sum.h"

using namespace ZMT_KSET_NS::trans;

// Exports the shared sum template as one extern "C" kernel per element type and pair of
// operations. The first letter of k applies to a, scaled by alpha, and the second to b, scaled by
// beta.
#define ZMT_TRANS_SUM_(p, T, k, body)                                                        \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##omatadd_##k)(u64 m, u64 n, T alpha, const T* a,  \
                                                        u64 lda, T beta, const T* b, u64 ldb, \
                                                        T* c, u64 ldc) {                      \
    body(m, n, alpha, a, lda, beta, b, ldb, c, ldc);                                          \
  }
// The parentheses around sum<...> keep its commas from splitting the macro argument; the expansion
// is still an ordinary call.
#define ZMT_TRANS_SUM_REAL_(p, T)                  \
  ZMT_TRANS_SUM_(p, T, nn, (sum<T, op::n, op::n>)) \
  ZMT_TRANS_SUM_(p, T, tt, (sum<T, op::t, op::t>))
// Pairs without a kernel in either order here, such as nr, are served by exchanging the operands
// of the mirrored one, here rn.
#define ZMT_TRANS_SUM_COMPLEX_(p, T)               \
  ZMT_TRANS_SUM_REAL_(p, T)                        \
  ZMT_TRANS_SUM_(p, T, rn, (sum<T, op::r, op::n>)) \
  ZMT_TRANS_SUM_(p, T, rt, (sum<T, op::r, op::t>)) \
  ZMT_TRANS_SUM_(p, T, rr, (sum<T, op::r, op::r>)) \
  ZMT_TRANS_SUM_(p, T, rc, (sum<T, op::r, op::c>)) \
  ZMT_TRANS_SUM_(p, T, nc, (sum<T, op::n, op::c>)) \
  ZMT_TRANS_SUM_(p, T, tc, (sum<T, op::t, op::c>)) \
  ZMT_TRANS_SUM_(p, T, cc, (sum<T, op::c, op::c>))

ZMT_TRANS_SUM_REAL_(s, float)
ZMT_TRANS_SUM_REAL_(d, double)
ZMT_TRANS_SUM_COMPLEX_(c, zmt_trans_c8)
ZMT_TRANS_SUM_COMPLEX_(z, zmt_trans_z16)

#endif
