// The eight packed triangular kernels every kernel-API-2 set exports:
// X(name, solve, left, ahead) — a solve or a product, A on the left or the
// right, the diagonal block met first (ahead) or last in the walk.
#pragma once

#define ZMT_TRX_KINDS(X)                                                                   \
  X(dtrsm_kernel_ll_0, true, true, true)                                                   \
  X(dtrsm_kernel_lu_0, true, true, false)                                                  \
  X(dtrsm_kernel_ru_0, true, false, true)                                                  \
  X(dtrsm_kernel_rl_0, true, false, false)                                                 \
  X(dtrmm_kernel_ll_0, false, true, true)                                                  \
  X(dtrmm_kernel_lu_0, false, true, false)                                                 \
  X(dtrmm_kernel_ru_0, false, false, true)                                                 \
  X(dtrmm_kernel_rl_0, false, false, false)
