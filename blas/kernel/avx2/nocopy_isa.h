// The avx2 set's vector policies for the no-copy kernels' traversal
// (blas/kernel/common/gemm/nocopy_tile.h): a row group is one vector of 4 doubles, and
// the masked group of a remainder tile carries a 4-lane mask of all-ones and
// all-zeros lanes (a masked load reads only the live lanes and gives +0.0 in
// the others; a masked store writes only the live lanes). The 32-bit
// program's tile has no masks: its last rows go to a 2-lane tile and a
// one-lane tile (isa_avx2_x2, isa_avx2_x1).
//
// The two configurations: the 8x6 tile of the 64-bit program, with its
// even/odd split sums in narrow tiles and the fused general-beta update
// from 3 columns up; the 4x6 tile of the 32-bit program, one fused chain
// per element everywhere and beta C rounded on its own.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "blas/kernel/common/gemm/nocopy_tile.h"
#include "blas/kernel/common/kset_interface.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {

// One double in the low lane of a 2-lane vector; the high lane stays +0.0
// through loads and products and is never stored.
struct isa_avx2_x1 {
  using vec = __m128d;
  using mask = int;
  static constexpr int lanes = 1;
  [[gnu::always_inline]] static mask row_mask(int) { return 0; }
  [[gnu::always_inline]] static vec zero() { return _mm_setzero_pd(); }
  [[gnu::always_inline]] static vec set1(double x) { return _mm_set1_pd(x); }
  [[gnu::always_inline]] static vec loadu(const char* p) {
    return _mm_load_sd(reinterpret_cast<const double*>(p));
  }
  [[gnu::always_inline]] static void storeu(char* p, vec v) {
    _mm_store_sd(reinterpret_cast<double*>(p), v);
  }
  // Never masked (a tile of this height has no dead rows): the masked
  // forms, which shared code names, are the plain ones.
  [[gnu::always_inline]] static vec loadu_z(mask, const char* p) { return loadu(p); }
  [[gnu::always_inline]] static void storeu_m(char* p, mask, vec v) { storeu(p, v); }
  [[gnu::always_inline]] static vec broadcast(const char* p) { return loadu(p); }
  [[gnu::always_inline]] static vec fma(vec a, vec b, vec c) { return _mm_fmadd_pd(a, b, c); }
  [[gnu::always_inline]] static void fma_acc(vec& acc, vec a, vec b) {
    asm("vfmadd231pd %2, %1, %0" : "+x"(acc) : "x"(a), "x"(b));
  }
  // acc := a b(0) + acc with b(0) loaded here: with no register to spare
  // (the 32-bit tile's six accumulators, A and the B value fill all eight)
  // the value's register lives only inside this pair of instructions.
  [[gnu::always_inline]] static void fma_acc_bcast(vec& acc, vec a, const char* b) {
    vec t;
    asm("vmovsd %2, %1\n\tvfmadd231pd %1, %3, %0"
        : "+x"(acc), "=&x"(t)
        : "m"(*reinterpret_cast<const double*>(b)), "x"(a));
  }
  [[gnu::always_inline]] static vec mul(vec a, vec b) { return _mm_mul_pd(a, b); }
  [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm_add_pd(a, b); }
};

struct isa_avx2_x2 {
  using vec = __m128d;
  using mask = int;
  using half = isa_avx2_x1;
  static constexpr int lanes = 2;
  [[gnu::always_inline]] static mask row_mask(int) { return 0; }
  [[gnu::always_inline]] static vec zero() { return _mm_setzero_pd(); }
  [[gnu::always_inline]] static vec set1(double x) { return _mm_set1_pd(x); }
  [[gnu::always_inline]] static vec loadu(const char* p) {
    return _mm_loadu_pd(reinterpret_cast<const double*>(p));
  }
  [[gnu::always_inline]] static void storeu(char* p, vec v) {
    _mm_storeu_pd(reinterpret_cast<double*>(p), v);
  }
  // Never masked (a tile of this height has no dead rows): the masked
  // forms, which shared code names, are the plain ones.
  [[gnu::always_inline]] static vec loadu_z(mask, const char* p) { return loadu(p); }
  [[gnu::always_inline]] static void storeu_m(char* p, mask, vec v) { storeu(p, v); }
  [[gnu::always_inline]] static vec broadcast(const char* p) {
    return _mm_loaddup_pd(reinterpret_cast<const double*>(p));
  }
  [[gnu::always_inline]] static vec fma(vec a, vec b, vec c) { return _mm_fmadd_pd(a, b, c); }
  [[gnu::always_inline]] static void fma_acc(vec& acc, vec a, vec b) {
    asm("vfmadd231pd %2, %1, %0" : "+x"(acc) : "x"(a), "x"(b));
  }
  // As isa_avx2_x1::fma_acc_bcast, b(0) in both lanes.
  [[gnu::always_inline]] static void fma_acc_bcast(vec& acc, vec a, const char* b) {
    vec t;
    asm("vmovddup %2, %1\n\tvfmadd231pd %1, %3, %0"
        : "+x"(acc), "=&x"(t)
        : "m"(*reinterpret_cast<const double*>(b)), "x"(a));
  }
  [[gnu::always_inline]] static vec mul(vec a, vec b) { return _mm_mul_pd(a, b); }
  [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm_add_pd(a, b); }
};

struct isa_avx2 {
  using vec = __m256d;
  using mask = __m256i;
  using half = isa_avx2_x2;
  static constexpr int lanes = 4;
  // Lane l live when l < live (signed 64-bit compares with 0, 1, 2, 3).
  [[gnu::always_inline]] static mask row_mask(int live) {
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(live), _mm256_setr_epi64x(0, 1, 2, 3));
  }
  [[gnu::always_inline]] static vec zero() { return _mm256_setzero_pd(); }
  [[gnu::always_inline]] static vec set1(double x) { return _mm256_set1_pd(x); }
  [[gnu::always_inline]] static vec loadu(const char* p) {
    return _mm256_loadu_pd(reinterpret_cast<const double*>(p));
  }
  // The mask comes from memory into the destination, which the masked load
  // then overwrites: the 8x6 tile's k loop keeps no register for it (twelve
  // accumulators, two A vectors and a broadcast fill all sixteen).
  [[gnu::always_inline]] static vec loadu_z(const mask& m, const char* p) {
    vec r;
    asm("vmovdqu %2, %0\n\tvmaskmovpd %1, %0, %0"
        : "=&x"(r)
        : "m"(*reinterpret_cast<const char(*)[32]>(p)), "m"(m));
    return r;
  }
  [[gnu::always_inline]] static void storeu(char* p, vec v) {
    _mm256_storeu_pd(reinterpret_cast<double*>(p), v);
  }
  [[gnu::always_inline]] static void storeu_m(char* p, mask m, vec v) {
    _mm256_maskstore_pd(reinterpret_cast<double*>(p), m, v);
  }
  [[gnu::always_inline]] static vec broadcast(const char* p) {
    return _mm256_broadcast_sd(reinterpret_cast<const double*>(p));
  }
  [[gnu::always_inline]] static vec fma(vec a, vec b, vec c) { return _mm256_fmadd_pd(a, b, c); }
  // acc := a b + acc in place, every accumulator keeping its register.
  [[gnu::always_inline]] static void fma_acc(vec& acc, vec a, vec b) {
    asm("vfmadd231pd %2, %1, %0" : "+x"(acc) : "x"(a), "x"(b));
  }
  // As isa_avx2_x1::fma_acc_bcast, b(0) in all four lanes.
  [[gnu::always_inline]] static void fma_acc_bcast(vec& acc, vec a, const char* b) {
    vec t;
    asm("vbroadcastsd %2, %1\n\tvfmadd231pd %1, %3, %0"
        : "+x"(acc), "=&x"(t)
        : "m"(*reinterpret_cast<const double*>(b)), "x"(a));
  }
  // acc := acc + round(a b) in place, two roundings, written out for the
  // same reason.
  [[gnu::always_inline]] static void mul_add_acc(vec& acc, vec a, vec b) {
    vec t;
    asm("vmulpd %3, %2, %1\n\tvaddpd %1, %0, %0" : "+x"(acc), "=&x"(t) : "x"(a), "x"(b));
  }
  [[gnu::always_inline]] static vec mul(vec a, vec b) { return _mm256_mul_pd(a, b); }
  [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm256_add_pd(a, b); }
};

// 8x6: row tiles of 8 rows (2 groups) while 8 are left, then one 8-row tile
// with rows 4-7 masked (5 to 7 rows) or one 4-row tile (1 to 4, masked below
// 4); 8-step blocks in two stretches around the C prefetch. 8-row tiles 4
// to 6 wide keep one fused chain, 3-wide tails and every 4-row tile two
// (even and odd steps), fused from 3 columns up, rounded products below.
struct cfg_8x6 {
  using int_t = std::int64_t;
  static constexpr int groups = 2, nr = 6, ku = 8;
  static constexpr bool phased = false;
  static constexpr int stretch = 14;
  static constexpr bool mask_full = false;
  static constexpr long k_pass = 256;
  static constexpr bool np_last_row = true;
  static constexpr std::uintptr_t copy_mask = 31;
  static constexpr long copy_min_n = 18;
  static constexpr bool fused_beta = true;
  template <int W>
  static constexpr bool fused_beta_at() {
    return W >= 3;
  }
  template <int G, int W>
  static constexpr chain chain_of() {
    if constexpr (W <= 2) return chain::split_unfused;
    else if constexpr (G == 1 || W == 3) return chain::split_fused;
    else return chain::single;
  }
  static constexpr bool masked_buffer = false;  // dead rows of an entry get the load's zeros
  static constexpr bool embedded_broadcast = false;
};

// 4x6 (32-bit program): 4-row tiles, then a 2-row and a 1-row tile for the
// low bits of the rest; 4-step blocks, then 2 and 1 steps; one fused chain
// per element; beta C rounded on its own at every width.
template <class Int>
struct cfg_4x6 {
  using int_t = Int;
  static constexpr int groups = 1, nr = 6, ku = 4;
  static constexpr bool phased = false;
  static constexpr bool mask_full = false;
  static constexpr bool halving = true;
  static constexpr bool pf_next_block = true;
  static constexpr long k_pass = 256;
  static constexpr std::uintptr_t copy_mask = 31;
  static constexpr long copy_min_n = 18;
  static constexpr bool fused_beta = false;
  static constexpr bool masked_buffer = false;
  static constexpr bool embedded_broadcast = true;  // B loaded inside each fma pair
};

#if ZMT_BITS == 32
using avx2_cfg = cfg_4x6<zmt_int>;
#else
using avx2_cfg = cfg_8x6;
#endif

}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS
