// The four-row micro-kernels of the recursive triangular solve of the
// AVX-level sets, one template over side, solve direction, diagonal kind
// and width. The set's file supplies the update operation (`Ops::fnma`:
// y − c·x, fused, or a rounded product then a rounded difference) and
// instantiates the exported names (trsm_a4_entries.h); the copies that
// write the packed triangle and the panel solvers are trsm_a4_panel.h.
//
// Packed triangle of order N, indices s(0..N-1) in solve order (s(k) = k
// forward, N-1-k backward), T(a, b) the stored element coupling a and b,
// d(a) the diagonal (1/A(a,a), or A(a,a) itself for _rf): per group g of
// four indices, for every earlier index j the four values T(s(4g+i), s(j)),
// then d(0), T(1,0), d(1), T(2,0), T(2,1), d(2), T(3,0), T(3,1), T(3,2),
// d(3) of the group (unit: the six T values); then for each remaining index
// t: T(s(t), s(j)) for j < t, then d(s(t)) (non-unit).
//
// Micro-kernels. Indices are taken in solve order, four at a time. For a
// group: its four rows (left: transposed from the 4 x W block of B) or
// columns (right: as they lie), minus every solved index in solve order
// times its packed coefficient; then the diagonal block
//   x0 = d0·b0, x1 = d1·(b1 − t10·x0), x2 = d2·((b2 − t20·x0) − t21·x1), ...
// with d multiplied (reciprocals), divided by (_rf) or left out (unit). The
// solved values go to the scratch in solve order, W per index, where later
// groups read them as whole vectors, and back over B. Right kernels then
// solve the order mod 4 remaining columns one by one the same way; left
// kernels leave those rows to the panel solver.
#pragma once

#include <immintrin.h>

#include <cstddef>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_a4_entries.h"

#define ZMT_TRSM_A4_DECLARE_KSET_(set) ZMT_TRSM_A4_DECLARE(set)
ZMT_TRSM_A4_DECLARE_KSET_(ZMT_KSET)

namespace ZMT_KSET_NS {
namespace trsm_a4 {

using idx = std::ptrdiff_t;

enum class diag_mode { mul, div, unit };

template <diag_mode D>
[[gnu::always_inline]] inline __m256d apply_diag(__m256d x, const double* d) {
  if constexpr (D == diag_mode::mul) return _mm256_mul_pd(_mm256_broadcast_sd(d), x);
  if constexpr (D == diag_mode::div) return _mm256_div_pd(x, _mm256_broadcast_sd(d));
  return x;
}
[[gnu::always_inline]] inline void transpose4(__m256d& x0, __m256d& x1, __m256d& x2,
                                              __m256d& x3) {
  const __m256d t0 = _mm256_unpacklo_pd(x0, x1), t1 = _mm256_unpackhi_pd(x0, x1);
  const __m256d t2 = _mm256_unpacklo_pd(x2, x3), t3 = _mm256_unpackhi_pd(x2, x3);
  x0 = _mm256_permute2f128_pd(t0, t2, 0x20);
  x1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  x2 = _mm256_permute2f128_pd(t0, t2, 0x31);
  x3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Left: the four rows of a group across the pass's W columns, row i of the
// group being B row first + (Fwd ? i : 3 - i). Right: the four columns,
// column first + (Fwd ? i : 3 - i), across the pass's W rows.
template <bool Left, bool Fwd, int NV>
[[gnu::always_inline]] inline void load_group(__m256d (&x)[4][NV], const double* b, idx ldb) {
#pragma GCC unroll 4
  for (int h = 0; h < NV; ++h) {
    __m256d v[4];
    if (Left) {
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) v[c] = _mm256_loadu_pd(b + (4 * h + c) * ldb);
      transpose4(v[0], v[1], v[2], v[3]);
    } else {
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) v[c] = _mm256_loadu_pd(b + c * ldb + 4 * h);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) x[i][h] = v[Fwd ? i : 3 - i];
  }
}
template <bool Left, bool Fwd, int NV>
[[gnu::always_inline]] inline void store_group(const __m256d (&x)[4][NV], double* b, idx ldb) {
#pragma GCC unroll 4
  for (int h = 0; h < NV; ++h) {
    __m256d v[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) v[Fwd ? i : 3 - i] = x[i][h];
    if (Left) {
      transpose4(v[0], v[1], v[2], v[3]);
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) _mm256_storeu_pd(b + (4 * h + c) * ldb, v[c]);
    } else {
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) _mm256_storeu_pd(b + c * ldb + 4 * h, v[c]);
    }
  }
}

template <class Ops, bool Left, bool Fwd, diag_mode D, int W>
void solve(const zmt_int* porder, const zmt_int* pcount, const double* packed, double* scratch,
           double* b, const zmt_int* pldb) {
  constexpr int NV = W / 4;
  const idx order = *porder, count = *pcount, ldb = *pldb;
  const idx groups = order / 4, rest = Left ? 0 : order % 4;
  // Step between consecutive right-hand sides, and between indices.
  const idx rhs_step = Left ? ldb : 1, ind_step = Left ? 1 : ldb;
  const auto fnma = [](const double* c, __m256d x, __m256d y) {
    return Ops::fnma(_mm256_broadcast_sd(c), x, y);
  };
  for (idx p = 0; p * W < count; ++p) {
    double* const bp = b + p * W * rhs_step;
    const double* t = packed;
    for (idx g = 0; g < groups; ++g) {
      const idx first = Fwd ? 4 * g : order - 4 - 4 * g;
      double* const bg = bp + first * ind_step;
      __m256d x[4][NV];
      load_group<Left, Fwd, NV>(x, bg, ldb);
      for (idx q = 0; q < 4 * g; ++q, t += 4) {
#pragma GCC unroll 4
        for (int h = 0; h < NV; ++h) {
          const __m256d s = _mm256_loadu_pd(scratch + q * W + 4 * h);
#pragma GCC unroll 4
          for (int i = 0; i < 4; ++i) x[i][h] = fnma(t + i, s, x[i][h]);
        }
      }
#pragma GCC unroll 4
      for (int h = 0; h < NV; ++h) {
        if constexpr (D == diag_mode::unit) {
          // t10, t20, t21, t30, t31, t32
          x[1][h] = fnma(t + 0, x[0][h], x[1][h]);
          x[2][h] = fnma(t + 2, x[1][h], fnma(t + 1, x[0][h], x[2][h]));
          x[3][h] = fnma(t + 5, x[2][h], fnma(t + 4, x[1][h], fnma(t + 3, x[0][h], x[3][h])));
        } else {
          // d0, t10, d1, t20, t21, d2, t30, t31, t32, d3
          x[0][h] = apply_diag<D>(x[0][h], t + 0);
          x[1][h] = apply_diag<D>(fnma(t + 1, x[0][h], x[1][h]), t + 2);
          x[2][h] = apply_diag<D>(fnma(t + 4, x[1][h], fnma(t + 3, x[0][h], x[2][h])), t + 5);
          x[3][h] = apply_diag<D>(
              fnma(t + 8, x[2][h], fnma(t + 7, x[1][h], fnma(t + 6, x[0][h], x[3][h]))), t + 9);
        }
      }
      t += D == diag_mode::unit ? 6 : 10;
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i)
#pragma GCC unroll 4
        for (int h = 0; h < NV; ++h) _mm256_storeu_pd(scratch + (4 * g + i) * W + 4 * h, x[i][h]);
      store_group<Left, Fwd, NV>(x, bg, ldb);
    }
    for (idx r = 4 * groups; r < 4 * groups + rest; ++r) {
      double* const br = bp + (Fwd ? r : order - 1 - r) * ind_step;
      __m256d x[NV];
#pragma GCC unroll 4
      for (int h = 0; h < NV; ++h) x[h] = _mm256_loadu_pd(br + 4 * h);
      for (idx q = 0; q < r; ++q, ++t)
#pragma GCC unroll 4
        for (int h = 0; h < NV; ++h)
          x[h] = fnma(t, _mm256_loadu_pd(scratch + q * W + 4 * h), x[h]);
      if constexpr (D != diag_mode::unit) {
#pragma GCC unroll 4
        for (int h = 0; h < NV; ++h) x[h] = apply_diag<D>(x[h], t);
        ++t;
      }
#pragma GCC unroll 4
      for (int h = 0; h < NV; ++h) {
        _mm256_storeu_pd(scratch + r * W + 4 * h, x[h]);
        _mm256_storeu_pd(br + 4 * h, x[h]);
      }
    }
  }
}

}  // namespace trsm_a4
}  // namespace ZMT_KSET_NS

// Defines the set's members, copies and panel solvers over the update
// operation `ops` (a type in the set's namespace).
#define ZMT_TRSM_A4_MEMBER_DEF_(name, left, fwd, mode, w, ops)                              \
  void ZMT_BLAS_KSET(dtrsm_ker_##name)(const zmt_int* order, const zmt_int* count,          \
                                       const double* packed, double* scratch, double* b,    \
                                       const zmt_int* ldb) {                                \
    ZMT_KSET_NS::trsm_a4::solve<ops, left, fwd, ZMT_KSET_NS::trsm_a4::diag_mode::mode, w>( \
        order, count, packed, scratch, b, ldb);                                             \
  }

#define ZMT_TRSM_A4_DEFINE(ops)                                                                   \
  extern "C" {                                                                                    \
  ZMT_TRSM_A4_MEMBER_DEF_(lln_a4_b8, true, true, mul, 8, ops)                                     \
  ZMT_TRSM_A4_MEMBER_DEF_(lln_a4_b4, true, true, mul, 4, ops)                                     \
  ZMT_TRSM_A4_MEMBER_DEF_(lln_a4_b8_rf, true, true, div, 8, ops)                                  \
  ZMT_TRSM_A4_MEMBER_DEF_(lln_a4_b4_rf, true, true, div, 4, ops)                                  \
  ZMT_TRSM_A4_MEMBER_DEF_(llu_a4_b8, true, true, unit, 8, ops)                                    \
  ZMT_TRSM_A4_MEMBER_DEF_(llu_a4_b4, true, true, unit, 4, ops)                                    \
  ZMT_TRSM_A4_MEMBER_DEF_(lun_a4_b8, true, false, mul, 8, ops)                                    \
  ZMT_TRSM_A4_MEMBER_DEF_(lun_a4_b4, true, false, mul, 4, ops)                                    \
  ZMT_TRSM_A4_MEMBER_DEF_(lun_a4_b8_rf, true, false, div, 8, ops)                                 \
  ZMT_TRSM_A4_MEMBER_DEF_(lun_a4_b4_rf, true, false, div, 4, ops)                                 \
  ZMT_TRSM_A4_MEMBER_DEF_(luu_a4_b8, true, false, unit, 8, ops)                                   \
  ZMT_TRSM_A4_MEMBER_DEF_(luu_a4_b4, true, false, unit, 4, ops)                                   \
  ZMT_TRSM_A4_MEMBER_DEF_(run_a4_b8, false, true, mul, 8, ops)                                    \
  ZMT_TRSM_A4_MEMBER_DEF_(run_a4_b4, false, true, mul, 4, ops)                                    \
  ZMT_TRSM_A4_MEMBER_DEF_(run_a4_b8_rf, false, true, div, 8, ops)                                 \
  ZMT_TRSM_A4_MEMBER_DEF_(run_a4_b4_rf, false, true, div, 4, ops)                                 \
  ZMT_TRSM_A4_MEMBER_DEF_(ruu_a4_b8, false, true, unit, 8, ops)                                   \
  ZMT_TRSM_A4_MEMBER_DEF_(ruu_a4_b4, false, true, unit, 4, ops)                                   \
  ZMT_TRSM_A4_MEMBER_DEF_(rln_a4_b8, false, false, mul, 8, ops)                                   \
  ZMT_TRSM_A4_MEMBER_DEF_(rln_a4_b4, false, false, mul, 4, ops)                                   \
  ZMT_TRSM_A4_MEMBER_DEF_(rln_a4_b8_rf, false, false, div, 8, ops)                                \
  ZMT_TRSM_A4_MEMBER_DEF_(rln_a4_b4_rf, false, false, div, 4, ops)                                \
  ZMT_TRSM_A4_MEMBER_DEF_(rlu_a4_b8, false, false, unit, 8, ops)                                  \
  ZMT_TRSM_A4_MEMBER_DEF_(rlu_a4_b4, false, false, unit, 4, ops)                                  \
  }

