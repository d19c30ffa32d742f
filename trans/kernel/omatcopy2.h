// The set's strided-copy kernels, in line form (A line i, element j at
// A + i*lda + j*stridea): _n and _r write B(i, j), _t and _c write B(j, i).
#pragma once

#include "trans/kernel/trans_kset.h"

#define ZMT_TRANS_COPY_KERNEL_DECL_(p, T, k)                                                \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##omatcopy2_##k)(std::uint64_t rows, std::uint64_t cols, \
                                                          T alpha, const T* a, std::uint64_t lda, \
                                                          std::uint64_t stridea, T* b,           \
                                                          std::uint64_t ldb, std::uint64_t strideb);
#define ZMT_TRANS_COPY_KERNELS_DECL_(p, T) \
  ZMT_TRANS_COPY_KERNEL_DECL_(p, T, n) ZMT_TRANS_COPY_KERNEL_DECL_(p, T, t)
ZMT_TRANS_COPY_KERNELS_DECL_(s, float)
ZMT_TRANS_COPY_KERNELS_DECL_(d, double)
ZMT_TRANS_COPY_KERNELS_DECL_(c, zmt_trans_c8)
ZMT_TRANS_COPY_KERNELS_DECL_(z, zmt_trans_z16)
ZMT_TRANS_COPY_KERNEL_DECL_(c, zmt_trans_c8, r)
ZMT_TRANS_COPY_KERNEL_DECL_(c, zmt_trans_c8, c)
ZMT_TRANS_COPY_KERNEL_DECL_(z, zmt_trans_z16, r)
ZMT_TRANS_COPY_KERNEL_DECL_(z, zmt_trans_z16, c)
