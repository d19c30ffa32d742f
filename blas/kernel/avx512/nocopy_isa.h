// The avx512 set's vector policy for the no-copy kernels' traversal
// (blas/kernel/common/gemm/nocopy_tile.h): a row group is one vector of 8 doubles, the
// last group of a row tile carries an 8-bit lane mask; loads and stores are
// unaligned, masked ones zero or keep the dead lanes and never touch their
// memory. Also the two configurations the set builds: the 24x8 tile with
// the phased prefetch schedule (64-bit program) and the 8x6 tile of the
// 32-bit program, whose eight vector registers hold six accumulators.
#pragma once

#include <cstdint>
#include <cstring>

#include "blas/kernel/common/gemm/packed_kernel_intrin.h"
#include "blas/kernel/common/gemm/nocopy_tile.h"

namespace ZMT_KSET_NS {
namespace nocopy {
namespace {

struct isa_avx512 {
  using vec = __m512d;
  using mask = __mmask8;
  static constexpr int lanes = 8;
  [[gnu::always_inline]] static mask row_mask(int live) {
    return static_cast<mask>((1u << live) - 1u);
  }
  [[gnu::always_inline]] static vec zero() { return _mm512_setzero_pd(); }
  [[gnu::always_inline]] static vec set1(double x) { return _mm512_set1_pd(x); }
  [[gnu::always_inline]] static vec loadu(const char* p) { return _mm512_loadu_pd(p); }
  // Written out as the zeroing form: the intrinsic comes out as a merge into
  // a zero vector, which costs the k loop one more register.
  [[gnu::always_inline]] static vec loadu_z(mask m, const char* p) {
    vec r;
    asm("vmovupd %1, %0%{%2%}%{z%}"
        : "=v"(r)
        : "m"(*reinterpret_cast<const char(*)[64]>(p)), "Yk"(m));
    return r;
  }
  [[gnu::always_inline]] static void storeu(char* p, vec v) { _mm512_storeu_pd(p, v); }
  [[gnu::always_inline]] static void storeu_m(char* p, mask m, vec v) {
    _mm512_mask_storeu_pd(p, m, v);
  }
  [[gnu::always_inline]] static vec broadcast(const char* p) {
    double x;
    std::memcpy(&x, p, sizeof x);
    return _mm512_set1_pd(x);
  }
  // a b + c, one rounding.
  [[gnu::always_inline]] static vec fma(vec a, vec b, vec c) { return _mm512_fmadd_pd(a, b, c); }
  // acc := a b + acc in place: written out so that every accumulator keeps
  // its register through the k loop (the compiler's choice among the three
  // fma forms otherwise rotates accumulators through the broadcast register).
  [[gnu::always_inline]] static void fma_acc(vec& acc, vec a, vec b) {
    asm("vfmadd231pd %2, %1, %0" : "+v"(acc) : "v"(a), "v"(b));
  }
  // The same with b(0) broadcast from memory inside the fma.
  [[gnu::always_inline]] static void fma_acc_bcast(vec& acc, vec a, const char* b) {
    asm("vfmadd231pd %2%{1to8%}, %1, %0"
        : "+v"(acc)
        : "v"(a), "m"(*reinterpret_cast<const double*>(b)));
  }
  // The gather of a transposed A: lane i of the index is i ld8, true 64-bit
  // values in both programs (32-bit addressing takes their low halves), built
  // by seven masked additions that each leave out one more low lane.
  using index = __m512i;
  [[gnu::always_inline]] static index gather_index(std::int64_t ld8) {
    const index step = _mm512_set1_epi64(ld8);
    index idx = _mm512_setzero_si512();
    for (int i = 1; i < lanes; ++i)
      idx = _mm512_mask_add_epi64(idx, static_cast<mask>(0xffu << i), idx, step);
    return idx;
  }
  // Eight doubles from base + idx(i) under m into a zero vector: lanes off
  // the mask are not read (and cannot fault) and come back +0.0.
  [[gnu::always_inline]] static vec gather_z(mask m, const char* base, index idx) {
    return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), m, idx, base, 1);
  }
#if ZMT_BITS == 64
  // y(s) lane i = x(i) lane s: eight rows of eight doubles turned into eight
  // columns, in three rounds of in-lane and 128-bit-lane shuffles. Filling a
  // transposed A's panel this way moves the same doubles as eight gathers
  // at a fraction of their cost. (Not in the 32-bit program: sixteen live
  // vectors do not fit its eight registers.)
  [[gnu::always_inline]] static void transpose8(const vec (&x)[8], vec (&y)[8]) {
    const vec t0 = _mm512_unpacklo_pd(x[0], x[1]), t1 = _mm512_unpackhi_pd(x[0], x[1]);
    const vec t2 = _mm512_unpacklo_pd(x[2], x[3]), t3 = _mm512_unpackhi_pd(x[2], x[3]);
    const vec t4 = _mm512_unpacklo_pd(x[4], x[5]), t5 = _mm512_unpackhi_pd(x[4], x[5]);
    const vec t6 = _mm512_unpacklo_pd(x[6], x[7]), t7 = _mm512_unpackhi_pd(x[6], x[7]);
    // Rows 0-3 (u0..u3) and 4-7 (u4..u7) of columns {0,4}, {2,6}, {1,5}, {3,7}.
    const vec u0 = _mm512_shuffle_f64x2(t0, t2, 0x88), u1 = _mm512_shuffle_f64x2(t0, t2, 0xdd);
    const vec u2 = _mm512_shuffle_f64x2(t1, t3, 0x88), u3 = _mm512_shuffle_f64x2(t1, t3, 0xdd);
    const vec u4 = _mm512_shuffle_f64x2(t4, t6, 0x88), u5 = _mm512_shuffle_f64x2(t4, t6, 0xdd);
    const vec u6 = _mm512_shuffle_f64x2(t5, t7, 0x88), u7 = _mm512_shuffle_f64x2(t5, t7, 0xdd);
    y[0] = _mm512_shuffle_f64x2(u0, u4, 0x88);
    y[4] = _mm512_shuffle_f64x2(u0, u4, 0xdd);
    y[2] = _mm512_shuffle_f64x2(u1, u5, 0x88);
    y[6] = _mm512_shuffle_f64x2(u1, u5, 0xdd);
    y[1] = _mm512_shuffle_f64x2(u2, u6, 0x88);
    y[5] = _mm512_shuffle_f64x2(u2, u6, 0xdd);
    y[3] = _mm512_shuffle_f64x2(u3, u7, 0x88);
    y[7] = _mm512_shuffle_f64x2(u3, u7, 0xdd);
  }
#endif
  [[gnu::always_inline]] static vec mul(vec a, vec b) { return _mm512_mul_pd(a, b); }
  [[gnu::always_inline]] static vec add(vec a, vec b) { return _mm512_add_pd(a, b); }
  // a + b with a the first source operand, written out: of two NaNs the
  // result is a's (the compiler may swap an addition's operands).
  [[gnu::always_inline]] static vec add_first(vec a, vec b) {
    asm("vaddpd %1, %0, %0" : "+v"(a) : "vm"(b));
    return a;
  }
};

// 24x8: row tiles of 3, 2, 1 groups; k blocks of 8 in main and closing
// phases; copy path for n > 24 with A off an 8-byte boundary.
struct cfg_24x8 {
  using int_t = std::int64_t;
  static constexpr int groups = 3, nr = 8, ku = 8;
  static constexpr bool phased = true;
  static constexpr std::uintptr_t copy_mask = 7;
  static constexpr long copy_min_n = 24;
  static constexpr bool fused_beta = true;     // beta C + round(alpha S), fused
  static constexpr bool masked_buffer = true;  // masked stores into the panel copy
  static constexpr bool embedded_broadcast = false;  // B broadcast once for 3 groups
  // b1 keeps round(alpha S) the addition's first source operand.
  static constexpr bool b1_first_source = true;
};

// 8x6: one group per row tile; k blocks of 4, then 2 and 1 steps; copy
// path for n > 18 with A or its column stride off a 32-byte boundary; the
// general beta rounds beta C on its own.
template <class Int>
struct cfg_8x6 {
  using int_t = Int;
  static constexpr int groups = 1, nr = 6, ku = 4;
  static constexpr bool phased = false;
  static constexpr std::uintptr_t copy_mask = 31;
  static constexpr long copy_min_n = 18;
  static constexpr bool fused_beta = false;
  static constexpr bool masked_buffer = false;  // dead rows of a slot get the load's zeros
  static constexpr bool embedded_broadcast = true;  // B from memory inside each fma
  // b1 keeps round(alpha S) the addition's first source operand.
  static constexpr bool b1_first_source = true;
};

}  // namespace
}  // namespace nocopy
}  // namespace ZMT_KSET_NS
