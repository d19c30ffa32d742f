// The set's matrix-sum kernels C := alpha*op1(A) + beta*op2(B), row-major
// view; the suffix names op1 and op2 (n, t, r, c).
#pragma once

#include "trans/kernel/trans_kset.h"

// Declares the C-linkage entry points through nested macros: one declares a single op pair, the
// other two list the pairs for real and complex types. The signature must match the definitions
// that the kernel macros generate, so change both together.
#define ZMT_TRANS_SUM_DECL_(p, T, k)                                                       \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##omatadd_##k)(std::uint64_t m, std::uint64_t n,   \
                                                        T alpha, const T* a, std::uint64_t lda, \
                                                        T beta, const T* b, std::uint64_t ldb, \
                                                        T* c, std::uint64_t ldc);
// There is no tn, because alpha*A^T + beta*B is the nt sum with operands, scalars and leading
// dimensions swapped.
#define ZMT_TRANS_SUM_REAL_DECL_(p, T) \
  ZMT_TRANS_SUM_DECL_(p, T, nn) ZMT_TRANS_SUM_DECL_(p, T, nt) ZMT_TRANS_SUM_DECL_(p, T, tt)
// Ten of the 16 ordered pairs cover every unordered one; n with r, for example, goes through rn
// with its operands swapped.
#define ZMT_TRANS_SUM_COMPLEX_DECL_(p, T)                                                  \
  ZMT_TRANS_SUM_REAL_DECL_(p, T)                                                           \
  ZMT_TRANS_SUM_DECL_(p, T, rn) ZMT_TRANS_SUM_DECL_(p, T, rt) ZMT_TRANS_SUM_DECL_(p, T, rr) \
  ZMT_TRANS_SUM_DECL_(p, T, rc) ZMT_TRANS_SUM_DECL_(p, T, nc) ZMT_TRANS_SUM_DECL_(p, T, tc) \
  ZMT_TRANS_SUM_DECL_(p, T, cc)
// Prefix s with suffix nt passes zmt_somatadd_nt to ZMT_TRANS_KSET. Conjugation leaves real data
// unchanged, so s and d need just three kernels each.
ZMT_TRANS_SUM_REAL_DECL_(s, float)
ZMT_TRANS_SUM_REAL_DECL_(d, double)
ZMT_TRANS_SUM_COMPLEX_DECL_(c, zmt_trans_c8)
ZMT_TRANS_SUM_COMPLEX_DECL_(z, zmt_trans_z16)
