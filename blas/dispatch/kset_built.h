// Which kernel sets exist in this program so far. A set's own work turns its
// flag to 1 (and adds it to ZMT_KSET_BUILT_SETS); until then the dispatch
// stubs bind that set's CPU types to the baseline set `def`, so every
// processor computes correct results.
#pragma once

#define ZMT_KSET_BUILT_def 1
#define ZMT_KSET_BUILT_cnr_def 1
// The tx set exists in the earlier programs only (the 32-bit one with its
// own GEMM).
#if ZMT_PREV_RELEASE
#define ZMT_KSET_BUILT_tx 1
#else
#define ZMT_KSET_BUILT_tx 0
#endif
// The sx set is complete in every program (the earlier 32-bit one with its
// own list).
#define ZMT_KSET_BUILT_sx 1
// The sx3 set is complete in every program (the earlier ones with their
// own list).
#define ZMT_KSET_BUILT_sx3 1
// The avx set is complete in every program (the 32-bit ones with their 4x4
// tiles, the earlier ones with their own list).
#define ZMT_KSET_BUILT_avx 1
// Both current-release programs have the avx2 set (the 32-bit one with its
// 12x2 tile) and the avx512 set; the earlier programs have their avx2 set
// of the descriptor design (the 32-bit one on the avx set's 4x4 tiles).
#define ZMT_KSET_BUILT_avx2 1
#if !ZMT_PREV_RELEASE
#define ZMT_KSET_BUILT_avx512 1
#else
#define ZMT_KSET_BUILT_avx512 0
#endif
// The many-core set is on the level-3 framework in the current 64-bit
// program and of the descriptor design in the earlier one.
#if ZMT_BITS == 64
#define ZMT_KSET_BUILT_avx512_hc 1
#else
#define ZMT_KSET_BUILT_avx512_hc 0
#endif

// X(set) for every built set.
#if ZMT_KSET_BUILT_tx
#define ZMT_KSET_IF_BUILT_tx_(X) X(tx)
#else
#define ZMT_KSET_IF_BUILT_tx_(X)
#endif
#if ZMT_KSET_BUILT_sx
#define ZMT_KSET_IF_BUILT_sx_(X) X(sx)
#else
#define ZMT_KSET_IF_BUILT_sx_(X)
#endif
#if ZMT_KSET_BUILT_sx3
#define ZMT_KSET_IF_BUILT_sx3_(X) X(sx3)
#else
#define ZMT_KSET_IF_BUILT_sx3_(X)
#endif
#if ZMT_KSET_BUILT_avx
#define ZMT_KSET_IF_BUILT_avx_(X) X(avx)
#else
#define ZMT_KSET_IF_BUILT_avx_(X)
#endif
#if ZMT_KSET_BUILT_avx2
#define ZMT_KSET_IF_BUILT_avx2_(X) X(avx2)
#else
#define ZMT_KSET_IF_BUILT_avx2_(X)
#endif
#if ZMT_KSET_BUILT_avx512
#define ZMT_KSET_IF_BUILT_avx512_(X) X(avx512)
#else
#define ZMT_KSET_IF_BUILT_avx512_(X)
#endif
#if ZMT_KSET_BUILT_avx512_hc
#define ZMT_KSET_IF_BUILT_avx512_hc_(X) X(avx512_hc)
#else
#define ZMT_KSET_IF_BUILT_avx512_hc_(X)
#endif
#define ZMT_KSET_BUILT_SETS(X)                                                     \
  X(def) X(cnr_def) ZMT_KSET_IF_BUILT_tx_(X) ZMT_KSET_IF_BUILT_sx_(X) ZMT_KSET_IF_BUILT_sx3_(X) ZMT_KSET_IF_BUILT_avx_(X) ZMT_KSET_IF_BUILT_avx2_(X) \
      ZMT_KSET_IF_BUILT_avx512_(X) ZMT_KSET_IF_BUILT_avx512_hc_(X)
