// The sixteen 2x8 packed GEMM kernels of the sx3 set, one body: whether B
// comes packed or as the caller's matrix (copied per column block into the
// extension buffer), whether C is read with aligned loads, whether C is
// overwritten (beta zero), and the family (the two differ only in where the
// last step of a group of eight loads its fourth B pair: with the others, or
// after the crossed update of the second pair).
//
// Tile: a row pair against 8 (4, 2) columns. The A pair a and its swapped
// copy s multiply each B pair b_u of the step: P_u += a*b_u, Q_u += s*b_u,
// so column 2u of the tile is (P_u[0], Q_u[0]) and column 2u+1 is
// (Q_u[1], P_u[1]). Every element is one running sum from +0.0 over the
// steps in order, then added once to C. SSE2 only, no fused multiply-add.
#if ZMT_BITS == 64

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/gemm/sse_step_pairs.h"
#include "blas/kernel/sx3/sx3_gemm.h"

namespace ZMT_KSET_NS {
namespace {

using idx = zmt_int;

template <bool RawB, bool AlignedC, bool Beta0, bool Late>
struct form {
  static constexpr bool raw_b = RawB, aligned_c = AlignedC, beta0 = Beta0, late = Late;
};

// Keeps the accumulators in registers at a step's end and the next step's
// loads behind it: left free, the compiler hoists the B loads of several
// steps and spills accumulators.
template <int U>
[[gnu::always_inline]] inline void step_fence(__m128d (&p)[4], __m128d (&q)[4]) {
  if (U == 4)
    __asm__ volatile("" : "+x"(p[0]), "+x"(p[1]), "+x"(p[2]), "+x"(p[3]), "+x"(q[0]), "+x"(q[1]),
                     "+x"(q[2]), "+x"(q[3])::"memory");
  else if (U == 2)
    __asm__ volatile("" : "+x"(p[0]), "+x"(p[1]), "+x"(q[0]), "+x"(q[1])::"memory");
  else
    __asm__ volatile("" : "+x"(p[0]), "+x"(q[0])::"memory");
}

// One step of a W-column tile (W = 4 or 2): U = W/2 B pairs.
template <int U>
[[gnu::always_inline]] inline void step(const double* a, const double* b, __m128d (&p)[4],
                                        __m128d (&q)[4]) {
  const __m128d av = _mm_load_pd(a);
  __m128d sv = av;
  // The SSE2 swap (the compiler would choose an SSSE3 byte rotate).
  __asm__("shufpd $1, %0, %0" : "+x"(sv));
#pragma GCC unroll 4
  for (int u = 0; u < U; ++u) {
    const __m128d bu = _mm_load_pd(b + 2 * u);
    p[u] = _mm_add_pd(p[u], _mm_mul_pd(av, bu));
    q[u] = _mm_add_pd(q[u], _mm_mul_pd(sv, bu));
  }
  step_fence<U>(p, q);
}

// Eight steps of the 8-column tile in one block of SSE2 instructions (left
// to schedule intrinsics, the compiler shuffles with an SSSE3 instruction).
// A step loads the A pair, and its swapped copy straight from memory
// (pshufd), then B pair 0 twice (a register for each product) and pairs 1
// and 2 each into a register and a copy of it; the products overwrite those
// registers, and pair 3 meets both A pairs in place from memory: 24
// instructions for 16 operations a step, 8 loads and 2 register copies (a
// third copy in place of the second load costs about 3% of the multiply-add
// rate on current cores, which take two loads a cycle). The products of a
// step issue two pairs ahead of their additions. In the second family the
// last step of a group issues each pair's two products and then its two
// additions.
#define ZMT_SX3_A_(s)                       \
  "movapd " #s "*16(%[a]), %[ta]\n\t"      \
  "pshufd $0x4e, " #s "*16(%[a]), %[ts]\n\t"
#define ZMT_SX3_B_(s, u)                                   \
  "movapd " #s "*64+" #u "*16(%[b]), %[t" #u "]\n\t"      \
  "movapd %[t" #u "], %[u" #u "]\n\t"
#define ZMT_SX3_B_TWICE_(s, u)                               \
  "movapd " #s "*64+" #u "*16(%[b]), %[t" #u "]\n\t"        \
  "movapd " #s "*64+" #u "*16(%[b]), %[u" #u "]\n\t"
#define ZMT_SX3_MUL_(u)              \
  "mulpd %[ta], %[t" #u "]\n\t"     \
  "mulpd %[ts], %[u" #u "]\n\t"
#define ZMT_SX3_ADD_(u)              \
  "addpd %[t" #u "], %[p" #u "]\n\t" \
  "addpd %[u" #u "], %[q" #u "]\n\t"
#define ZMT_SX3_MUL3_(s)                      \
  "mulpd " #s "*64+48(%[b]), %[ta]\n\t"      \
  "mulpd " #s "*64+48(%[b]), %[ts]\n\t"
#define ZMT_SX3_ADD3_ "addpd %[ta], %[p3]\n\taddpd %[ts], %[q3]\n\t"
#define ZMT_SX3_STEP_(s)                                                                   \
  ZMT_SX3_A_(s) ZMT_SX3_B_TWICE_(s, 0) ZMT_SX3_B_(s, 1) ZMT_SX3_B_(s, 2) ZMT_SX3_MUL_(0)    \
      ZMT_SX3_MUL_(1) ZMT_SX3_ADD_(0) ZMT_SX3_MUL_(2) ZMT_SX3_ADD_(1) ZMT_SX3_MUL3_(s)      \
          ZMT_SX3_ADD_(2) ZMT_SX3_ADD3_
#define ZMT_SX3_LATE_STEP_(s)                                                              \
  ZMT_SX3_A_(s) ZMT_SX3_B_TWICE_(s, 0) ZMT_SX3_MUL_(0) ZMT_SX3_ADD_(0) ZMT_SX3_B_(s, 1)     \
      ZMT_SX3_MUL_(1) ZMT_SX3_ADD_(1) ZMT_SX3_B_(s, 2) ZMT_SX3_MUL_(2) ZMT_SX3_ADD_(2)      \
          ZMT_SX3_MUL3_(s) ZMT_SX3_ADD3_

// A group of eight reads two cache lines of A pairs; each group fetches the
// two lines of the group after next.
#define ZMT_SX3_PFA_(o) "prefetcht0 256+" #o "(%[a])\n\t"

#define ZMT_SX3_GROUP_OPERANDS_                                                         \
  : [p0] "+x"(p[0]), [p1] "+x"(p[1]), [p2] "+x"(p[2]), [p3] "+x"(p[3]), [q0] "+x"(q[0]), \
    [q1] "+x"(q[1]), [q2] "+x"(q[2]), [q3] "+x"(q[3]), [ta] "=&x"(ta), [ts] "=&x"(ts),   \
    [t0] "=&x"(t0), [u0] "=&x"(u0), [t1] "=&x"(t1), [u1] "=&x"(u1), [t2] "=&x"(t2),     \
    [u2] "=&x"(u2)                                                                       \
  : [a] "r"(a), [b] "r"(b)                                                               \
  : "memory"

template <int Steps, bool Late>
[[gnu::always_inline]] inline void group8(const double* a, const double* b, __m128d (&p)[4],
                                          __m128d (&q)[4]) {
  __m128d ta, ts, t0, u0, t1, u1, t2, u2;
  if (Steps == 4) {
    __asm__ volatile(ZMT_SX3_STEP_(0) ZMT_SX3_STEP_(1) ZMT_SX3_STEP_(2) ZMT_SX3_STEP_(3)
                         ZMT_SX3_GROUP_OPERANDS_);
  } else if (Late) {
    __asm__ volatile(ZMT_SX3_STEP_(0) ZMT_SX3_PFA_(0) ZMT_SX3_STEP_(1) ZMT_SX3_STEP_(2)
                         ZMT_SX3_STEP_(3) ZMT_SX3_STEP_(4) ZMT_SX3_PFA_(64) ZMT_SX3_STEP_(5)
                             ZMT_SX3_STEP_(6) ZMT_SX3_LATE_STEP_(7) ZMT_SX3_GROUP_OPERANDS_);
  } else {
    __asm__ volatile(ZMT_SX3_STEP_(0) ZMT_SX3_PFA_(0) ZMT_SX3_STEP_(1) ZMT_SX3_STEP_(2)
                         ZMT_SX3_STEP_(3) ZMT_SX3_STEP_(4) ZMT_SX3_PFA_(64) ZMT_SX3_STEP_(5)
                             ZMT_SX3_STEP_(6) ZMT_SX3_STEP_(7) ZMT_SX3_GROUP_OPERANDS_);
  }
}

// One column pair of the tile into C: w real columns (1 or 2) at c.
template <class F>
[[gnu::always_inline]] inline void put(double* c, idx ldc, __m128d p, __m128d q, int w) {
  __m128d c0 = _mm_unpacklo_pd(p, q);
  if (!F::beta0) c0 = _mm_add_pd(F::aligned_c ? _mm_load_pd(c) : _mm_loadu_pd(c), c0);
  _mm_storeu_pd(c, c0);
  if (w < 2) return;
  __m128d c1 = _mm_unpackhi_pd(q, p);
  double* c1p = c + ldc;
  if (!F::beta0) c1 = _mm_add_pd(F::aligned_c ? _mm_load_pd(c1p) : _mm_loadu_pd(c1p), c1);
  _mm_storeu_pd(c1p, c1);
}

// All row pairs of one column block of W (8, 4, 2) columns, w of them real;
// b is the block's panel, kpad a multiple of 4.
template <class F, int W, int w>
inline void column_block(idx m, idx kpad, const double* a, idx lda, const double* b, double* c,
                         idx ldc) {
  constexpr int U = W / 2;
  for (idx i = 0; i + 2 <= m; i += 2) {
    double* ci = c + i;
#pragma GCC unroll 8
    for (int j = 0; j < w; ++j)
      _mm_prefetch(reinterpret_cast<const char*>(ci + j * ldc + 2), _MM_HINT_T0);
    __m128d p[4], q[4];
#pragma GCC unroll 4
    for (int u = 0; u < 4; ++u) p[u] = q[u] = _mm_setzero_pd();
    const double* ap = a + (i / 2) * lda;
    const double* bp = b;
    idx t = 0;
    for (; t + 8 <= kpad; t += 8) {
      if (W == 8) {
        group8<8, F::late>(ap, bp, p, q);
      } else {
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) step<U>(ap + 2 * s, bp + W * s, p, q);
      }
      ap += 16;
      bp += 8 * W;
    }
    if (t < kpad) {
      if (W == 8) {
        group8<4, false>(ap, bp, p, q);
      } else {
#pragma GCC unroll 4
        for (int s = 0; s < 4; ++s) step<U>(ap + 2 * s, bp + W * s, p, q);
      }
    }
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) {
      const int left = w - 2 * u;
      if (left <= 0) break;
      put<F>(ci + 2 * u * ldc, ldc, p[u], q[u], left >= 2 ? 2 : 1);
    }
  }
}

// The caller's op(B), columns j0 .. j0+w-1, into the extension buffer: W
// doubles a step, kpad steps, the fill and padding 0.0. A full block moves
// 16 bytes at a time: B as stored two steps of a column pair (a 2x2
// transpose) while the next block's columns are fetched, B transposed a
// column pair of one step.
inline void copy_block(const double* b, idx ldb, bool trans, idx k, idx kpad, idx j0, int W,
                       int w, double* ext) {
  idx t = 0;
  if (w == W && !trans) {
    for (; t + 2 <= k; t += 2)
      move_two_steps(b + t + j0 * ldb, ldb, W, ext + W * t, (t & 7) == 0);
  } else if (w == W) {
    for (; t < k; ++t) {
      const double* src = b + j0 + t * ldb;
      for (int u = 0; u < W; u += 2) _mm_storeu_pd(ext + W * t + u, _mm_loadu_pd(src + u));
    }
  }
  for (; t < k; ++t) {
    double* row = ext + W * t;
    for (int u = 0; u < w; ++u) row[u] = trans ? b[j0 + u + t * ldb] : b[t + (j0 + u) * ldb];
    for (int u = w; u < W; ++u) row[u] = 0.0;
  }
  for (idx t = k; t < kpad; ++t)
    for (int u = 0; u < W; ++u) ext[W * t + u] = 0.0;
}

template <class F>
inline void run_kernel(const char* transb, const idx* pm, const idx* pn, const idx* pk,
                       const double* a, const idx* plda, const double* b, const idx* pldb,
                       double* c, const idx* pldc, double* ext) {
  const idx m = *pm, n = *pn, k = *pk, lda = *plda, ldb = *pldb, ldc = *pldc;
  const idx kpad = F::raw_b ? (k + 3) / 4 * 4 : k;
  // A letter with every bit of 'N' set is "N" or "n".
  const bool trans = F::raw_b && (*transb & 0x4E) != 0x4E;
  idx j = 0;
  const double* panel = b;  // packed B: the next narrow panel
  auto run_block = [&](int W, int w) {
    const double* bw;
    if (F::raw_b) {
      copy_block(b, ldb, trans, k, kpad, j, W, w, ext);
      bw = ext;
    } else {
      bw = panel;
    }
    double* cj = c + j * ldc;
    switch (w) {
      case 8: column_block<F, 8, 8>(m, kpad, a, lda, bw, cj, ldc); break;
      case 4: column_block<F, 4, 4>(m, kpad, a, lda, bw, cj, ldc); break;
      case 3: column_block<F, 4, 3>(m, kpad, a, lda, bw, cj, ldc); break;
      case 2: column_block<F, 2, 2>(m, kpad, a, lda, bw, cj, ldc); break;
      default: column_block<F, 2, 1>(m, kpad, a, lda, bw, cj, ldc); break;
    }
    j += w;
  };
  for (; n - j >= 8;) {
    panel = b + (j / 8) * ldb;
    run_block(8, 8);
  }
  panel = b + (j / 8) * ldb;
  if (n - j >= 4) {
    run_block(4, 4);
    panel += 4 * k;
  }
  const idx r = n - j;
  if (r > 0) run_block(r == 3 ? 4 : 2, static_cast<int>(r));
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

#define ZMT_SX3_KERNEL(name, raw, aligned, b0, late)                                          \
  extern "C" void zmt_blas_sx3_dgemm_##name(                                                 \
      const char*, const char* transb, const zmt_int* m, const zmt_int* n, const zmt_int* k, \
      const double*, const double* a, const zmt_int* lda, const double* b,                   \
      const zmt_int* ldb, const double*, double* c, const zmt_int* ldc, double* ext) {       \
    run_kernel<form<raw, aligned, b0, late>>(transb, m, n, k, a, lda, b, ldb, c, ldc, ext);  \
  }

#define ZMT_SX3_FAMILY(family, late)                     \
  ZMT_SX3_KERNEL(family##_0_0, false, true, false, late) \
  ZMT_SX3_KERNEL(family##_0_0_b0, false, true, true, late) \
  ZMT_SX3_KERNEL(family##_0_1, false, false, false, late) \
  ZMT_SX3_KERNEL(family##_0_1_b0, false, false, true, late) \
  ZMT_SX3_KERNEL(family##_1_0, true, true, false, late) \
  ZMT_SX3_KERNEL(family##_1_0_b0, true, true, true, late) \
  ZMT_SX3_KERNEL(family##_1_1, true, false, false, late) \
  ZMT_SX3_KERNEL(family##_1_1_b0, true, false, true, late)

ZMT_SX3_FAMILY(kernel, false)
ZMT_SX3_FAMILY(ker1, true)

#endif  // ZMT_BITS == 64
