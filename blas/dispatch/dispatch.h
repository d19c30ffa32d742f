// The dispatch stubs of the kernel-set entries (zmt_blas_xdgemm, ...): each
// forwards to the member of the set bound on its first call (dispatch.cpp).
#pragma once

#include "blas/kernel/common/kset_interface.h"

#define ZMT_BLAS_STUB_DECL_blas(name, result, params) \
  extern "C" result ZMT_KSET_GENERIC(blas, name) params;
#define ZMT_BLAS_STUB_DECL_lapack_ps(name, result, params)
#define ZMT_BLAS_STUB_DECL_(domain, name, result, params, args, f) \
  ZMT_BLAS_STUB_DECL_##domain(name, result, params)
ZMT_KSET_ENTRIES(ZMT_BLAS_STUB_DECL_)
#undef ZMT_BLAS_STUB_DECL_
