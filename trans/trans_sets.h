// The kernel sets that carry the transposition family, in CPU-type order
// (type 0 def ... type 6 avx512_hc), and the declarations of their members:
// each member has its generic entry's signature and the set code in its
// name (zmt_trans_avx2_zmt_domatcopy).
#pragma once

#include "trans/trans.h"

#define ZMT_TRANS_SET_COUNT 7

// X(set) for every set, in CPU-type order.
#define ZMT_TRANS_FOR_SETS(X) X(def) X(tx) X(sx) X(sx3) X(avx) X(avx2) X(avx512_hc)

// Every routine a set exports under a generic entry's signature.
#define ZMT_TRANS_FOR_ROUTINES(X)                                                 \
  X(somatcopy) X(domatcopy) X(comatcopy) X(zomatcopy)                             \
  X(simatcopy) X(dimatcopy) X(cimatcopy) X(zimatcopy)                             \
  X(somatadd) X(domatadd) X(comatadd) X(zomatadd)                                 \
  X(somatcopy2_seq) X(domatcopy2_seq) X(comatcopy2_seq) X(zomatcopy2_seq)

#define ZMT_TRANS_DECLARE_ONE_(set, routine) \
  extern "C" decltype(zmt_trans_zmt_##routine) zmt_trans_##set##_zmt_##routine;
#define ZMT_TRANS_DECLARE_SET_(set)                                               \
  ZMT_TRANS_DECLARE_ONE_(set, somatcopy) ZMT_TRANS_DECLARE_ONE_(set, domatcopy)   \
  ZMT_TRANS_DECLARE_ONE_(set, comatcopy) ZMT_TRANS_DECLARE_ONE_(set, zomatcopy)   \
  ZMT_TRANS_DECLARE_ONE_(set, simatcopy) ZMT_TRANS_DECLARE_ONE_(set, dimatcopy)   \
  ZMT_TRANS_DECLARE_ONE_(set, cimatcopy) ZMT_TRANS_DECLARE_ONE_(set, zimatcopy)   \
  ZMT_TRANS_DECLARE_ONE_(set, somatadd) ZMT_TRANS_DECLARE_ONE_(set, domatadd)     \
  ZMT_TRANS_DECLARE_ONE_(set, comatadd) ZMT_TRANS_DECLARE_ONE_(set, zomatadd)     \
  ZMT_TRANS_DECLARE_ONE_(set, somatcopy2_seq)                                     \
  ZMT_TRANS_DECLARE_ONE_(set, domatcopy2_seq)                                     \
  ZMT_TRANS_DECLARE_ONE_(set, comatcopy2_seq)                                     \
  ZMT_TRANS_DECLARE_ONE_(set, zomatcopy2_seq)

// The members of one routine, in CPU-type order (an initializer list).
#define ZMT_TRANS_MEMBERS(routine)                                                \
  zmt_trans_def_zmt_##routine, zmt_trans_tx_zmt_##routine,                        \
  zmt_trans_sx_zmt_##routine, zmt_trans_sx3_zmt_##routine,                        \
  zmt_trans_avx_zmt_##routine, zmt_trans_avx2_zmt_##routine,                      \
  zmt_trans_avx512_hc_zmt_##routine
