// The element loops of the matrix sums, shared by the sets' sum kernels:
// the line-by-line sum of any two ops, and the in-place path of the mixed
// kernel (C := alpha*C + beta*B^T when its untransposed operand is C).
#pragma once

#include <cstdint>
#include <type_traits>

#include "trans/kernel/gather_lines.h"
#include "trans/kernel/omatadd.h"
#include "trans/kernel/simd_tiles.h"

namespace ZMT_KSET_NS {
namespace trans {
namespace {

template <class T, op K>
inline T read(const T* x, u64 ld, u64 i, u64 j) {
  const T v = transposes(K) ? x[j * ld + i] : x[i * ld + j];
  return conjugates(K) ? conj(v) : v;
}

#if ZMT_TRANS_GATHER
// One operand of a sum as groups along a line of C: op n loads its line i,
// op t gathers its column i from lines `ld` apart.
template <class T, op K> struct sum_operand {
  const T* x;
  u64 ld;
  lanes<T> idx;
  sum_operand(const T* x_, u64 ld_) : x(x_), ld(ld_) {
    if (transposes(K)) idx = line_lanes<T>(ld_);
  }
  typename group_of<T>::vec get(u64 i, u64 j, __mmask16 m) const {
    if constexpr (transposes(K)) return gather<T>(parts_of(x + j * ld + i), idx, m);
    else return load(parts_of(x + i * ld + j), m);
  }
};

// The kernels nn, nt and tt a line of C at a time in 512-bit groups: a head
// up to C's next 64-byte boundary (on lines longer than it), whole groups
// in steps of 32 (s, d), 16 (c) or 8 (z) elements, then the tail; head and
// tail under a lane mask, but element by element for double complex with a
// transposed operand. Every group rounds as the element formula does.
template <class T, op KA, op KB>
void sum_lines(u64 m, u64 n, T alpha, const T* a, u64 lda, T beta, const T* b, u64 ldb, T* c,
               u64 ldc) {
  constexpr u64 E = group_of<T>::elems, step = std::is_same_v<T, double> ? 4 * E : 2 * E;
  constexpr bool masked = !(std::is_same_v<T, zmt_trans_z16> && (transposes(KA) || transposes(KB)));
  const sum_operand<T, KA> A(a, lda);
  const sum_operand<T, KB> B(b, ldb);
  const vscale<T> sa(alpha), sb(beta);
  const __mmask16 full = element_lanes<T>(E);
  for (u64 i = 0; i < m; ++i) {
    T* ci = c + i * ldc;
    auto group = [&](u64 j, __mmask16 k) {
      store(parts_of(ci + j), k, sa.sum2(A.get(i, j, k), sb, B.get(i, j, k)));
    };
    auto rest = [&](u64 j0, u64 j1) {
      if constexpr (masked) group(j0, element_lanes<T>(j1 - j0));
      else
        for (u64 j = j0; j < j1; ++j)
          ci[j] = sum2(alpha, read<T, KA>(a, lda, i, j), beta, read<T, KB>(b, ldb, i, j));
    };
    u64 j = 0;
    const auto at = reinterpret_cast<std::uintptr_t>(ci);
    if (at % sizeof(T) == 0) {
      const u64 head = (64 - at % 64) % 64 / sizeof(T);
      if (head > 0 && head < n) {
        rest(0, head);
        j = head;
      }
    }
    for (; j + step <= n; j += step)
      for (u64 u = 0; u < step; u += E) group(j + u, full);
    for (; j + E <= n; j += E) group(j, full);
    if (j < n) rest(j, n);
  }
}
#endif

template <class T, op KA, op KB>
void sum(u64 m, u64 n, T alpha, const T* a, u64 lda, T beta, const T* b, u64 ldb, T* c,
         u64 ldc) {
#if ZMT_TRANS_GATHER
  if constexpr (!conjugates(KA) && !conjugates(KB) && (transposes(KB) || !transposes(KA))) {
    if (m != 0 && n != 0) sum_lines<T, KA, KB>(m, n, alpha, a, lda, beta, b, ldb, c, ldc);
    return;
  }
#endif
  for (u64 i = 0; i < m; ++i)
    for (u64 j = 0; j < n; ++j)
      c[i * ldc + j] = sum2(alpha, read<T, KA>(a, lda, i, j), beta, read<T, KB>(b, ldb, i, j));
}

// C(i, j) := beta*B(j, i) + alpha*C(i, j); for real data alpha*C is rounded
// first and beta*B added to it. Tiles: with B apart from C, sets whose
// flags give AVX2 do a 4 x 4 double tile in registers (same roundings).
template <class T, bool Apart>
void nt_leaf(u64 m, u64 n, const T* b, u64 ldb, T* c, u64 ldc, T beta, T alpha) {
#if ZMT_TRANS_HAS_TILE4
  if constexpr (Apart && std::is_same_v<T, double>) {
    if (m == 4 && n == 4) {
      const tile4 bt = transpose4(load4(b, ldb));
      const __m256d vb = _mm256_set1_pd(beta), va = _mm256_set1_pd(alpha);
      auto line = [&](double* ci, __m256d bi) {
        const __m256d ac = _mm256_mul_pd(va, _mm256_loadu_pd(ci));
#if ZMT_TRANS_FUSED
        _mm256_storeu_pd(ci, _mm256_fmadd_pd(vb, bi, ac));
#else
        _mm256_storeu_pd(ci, _mm256_add_pd(_mm256_mul_pd(vb, bi), ac));
#endif
      };
      line(c, bt.r[0]);
      line(c + ldc, bt.r[1]);
      line(c + 2 * ldc, bt.r[2]);
      line(c + 3 * ldc, bt.r[3]);
      return;
    }
  }
#endif
  for (u64 j = 0; j < n; ++j)
    for (u64 i = 0; i < m; ++i) c[i * ldc + j] = sum2(beta, b[j * ldb + i], alpha, c[i * ldc + j]);
}

// Halves the longer side (the columns on a tie), first part first, down to
// blocks of at most 4 x 4, so a block's lines of C and of B stay close.
// The first part is the larger half, never rounded to a tile.
template <class T, bool Apart>
void nt_rec(u64 m, u64 n, const T* b, u64 ldb, T* c, u64 ldc, T beta, T alpha) {
  auto first = [](u64 k) { return k - k / 2; };
  while (n > 4 || m > 4) {
    if (n < m) {
      const u64 h = first(m);
      nt_rec<T, Apart>(h, n, b, ldb, c, ldc, beta, alpha);
      c += h * ldc;
      b += h;
      m -= h;
    } else {
      const u64 h = first(n);
      nt_rec<T, Apart>(m, h, b, ldb, c, ldc, beta, alpha);
      c += h;
      b += h * ldb;
      n -= h;
    }
  }
  nt_leaf<T, Apart>(m, n, b, ldb, c, ldc, beta, alpha);
}

template <class T>
void sum_nt(u64 m, u64 n, T alpha, const T* a, u64 lda, T beta, const T* b, u64 ldb, T* c,
            u64 ldc) {
  if (m == 0 || n == 0) return;
  if (a == c && lda == ldc) {
    // B's and C's spans, in bytes: disjoint ones let tiles and any order run.
    const auto lo_b = reinterpret_cast<std::uintptr_t>(b), lo_c = reinterpret_cast<std::uintptr_t>(c);
    const std::uintptr_t hi_b = lo_b + ((n - 1) * ldb + m) * sizeof(T);
    const std::uintptr_t hi_c = lo_c + ((m - 1) * ldc + n) * sizeof(T);
    if (hi_b <= lo_c || hi_c <= lo_b) nt_rec<T, true>(m, n, b, ldb, c, ldc, beta, alpha);
    else nt_rec<T, false>(m, n, b, ldb, c, ldc, beta, alpha);
  }
  else sum<T, op::n, op::t>(m, n, alpha, a, lda, beta, b, ldb, c, ldc);
}

}  // namespace
}  // namespace trans
}  // namespace ZMT_KSET_NS

// The mixed kernel (first operand as is, second transposed) of one type.
#define ZMT_TRANS_SUM_NT_KERNEL_(p, T)                                                         \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##omatadd_nt)(std::uint64_t m, std::uint64_t n, T alpha, \
                                                     const T* a, std::uint64_t lda, T beta,      \
                                                     const T* b, std::uint64_t ldb, T* c,        \
                                                     std::uint64_t ldc) {                        \
    ZMT_KSET_NS::trans::sum_nt<T>(m, n, alpha, a, lda, beta, b, ldb, c, ldc);                    \
  }
