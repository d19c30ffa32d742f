// Naming helpers for code compiled once per kernel set.
//
// Each kernel-set object library is compiled with -DZMT_KSET=<set>. Exported
// entries get the set code inside their C name (zmt_blas_<set>_xdgemm,
// zmt_lapack_ps_<set>_dgetrf_small); everything else lives in the per-set
// namespace ZMT_KSET_NS so no inline function or template instantiation is
// shared between sets compiled with different instruction flags.
#pragma once

#ifndef ZMT_KSET
#error "kset.h is only for sources compiled per kernel set"
#endif

#define ZMT_KSET_CAT3_(a, b, c) a##b##c
#define ZMT_KSET_CAT3(a, b, c) ZMT_KSET_CAT3_(a, b, c)
#define ZMT_KSET_STR_(a) #a
#define ZMT_KSET_STR(a) ZMT_KSET_STR_(a)

// zmt_blas_<set>_<name>
#define ZMT_BLAS_KSET(name) ZMT_KSET_CAT3(zmt_blas_, ZMT_KSET, _##name)
// zmt_lapack_ps_<set>_<name>
#define ZMT_LAPACK_KSET(name) ZMT_KSET_CAT3(zmt_lapack_ps_, ZMT_KSET, _##name)
// Namespace private to this set's objects.
#define ZMT_KSET_NS ZMT_KSET_CAT3(zmt_kset_, ZMT_KSET, _ns)
// The set code as a string, e.g. "avx2".
#define ZMT_KSET_NAME ZMT_KSET_STR(ZMT_KSET)
