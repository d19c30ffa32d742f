// The recursive four-row triangular solve with many right-hand sides of the
// 32-bit program's SSE2-to-AVX sets, over a set policy P:
//
//   using integer = ...;   // width of every integer argument
//   static void gemm(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
//   static void unpacked(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
//   static int has_denormal(k, first, inc);
//   static constexpr int vector_doubles;  // doubles per multiply of the alpha scaling
//   static constexpr bool fused;          // multiply-adds in the update kernels
// and, where the set's release wants them (absent means false / none):
//   static constexpr bool fused_rows;     // the substitutions' own arithmetic
//   static void leaf(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
//                                         // the right side's innermost solve
//
// The set's source defines P and exports the names with
// ZMT_TRSM4_DEFINE(P, NAME), NAME(x) giving the C name of routine x.
//
// Left side: a panel driver per case (lun, lln, lut, llt) cuts B's rows into
// panels (64 from the bottom, 512 from the top, 256 from the top, 512 from
// the bottom) and updates the unsolved rows with the set's GEMM; a recursion
// peels blocks (32, 256, 128, 128 rows) of a panel, hands the whole groups of
// four rows to a four-row step in column chunks (32, 128, 64, 64; all
// columns below 16 rows) and solves the 1 to 3 rows left over itself; the
// four-row step solves head blocks of 32, 16, 8 and 4 rows, copies each
// off-diagonal piece of the triangle it needs into a packed strip in its own
// 16-byte-aligned work area and applies it with one of sixteen fixed-shape
// update kernels C := C - S·X (shapes 4x4, 4x8, 4x16, 4x32, 8x8, 8x16,
// 16x16, 16x32; _a with aligned, _u with unaligned moves on B, the same
// arithmetic). B's placement chooses only the _a or _u member, never a
// result.
//
// Arithmetic: every product is rounded before it is added or subtracted (the
// policy's fused flag is off for every set here); a non-unit diagonal is
// applied by true divisions; an update element is C - (odd + even), the two
// partial sums of the strip row times the solved column over the odd and the
// even terms in increasing order, from +0.0. With fused_rows the 4x4 solves
// and the 1 to 3 rows solved inline subtract each product by one fused
// multiply-subtract instead, and a forward 4x4 solve with a unit diagonal
// takes row 2 as (b2 - c21·x1) - c20·x0 (the update kernels stay as they
// are).
//
// Right side: the entry's blocking step of 256 columns by 1024 rows, then two
// more levels (dtrsm_l1: 128 x 1024, dtrsm_l2: 64 x 256) over the unblocked
// column solve (trsm_unblocked.h) that multiplies by reciprocals, or over
// the policy's leaf (called with alpha 1.0).
#pragma once

#include <emmintrin.h>
#ifdef __FMA__
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/kernel/common/trsm/trsm_blocked_road.h"
#include "blas/kernel/common/trsm/trsm_unblocked.h"

namespace ZMT_KSET_NS {
namespace trsm4 {

using idx = std::ptrdiff_t;
using trsm_road::kMinusOne;
using trsm_road::kOne;

// ---------------------------------------------------------------------------
// Strip copies: the R x K strip S (R a multiple of 4, K even) in tiles of
// four rows by two columns, S(i, j) at (i/4)·4K + (j/2)·8 + (i%4)·2 + j%2;
// whole tiles only, every value moved bit for bit.

inline void move8(double* d, const double* s) { std::memcpy(d, s, sizeof(double)); }

// S(i, j) = A(i, j) of the R x K block at a.
inline void copy_n(const double* a, idx lda, idx r, idx k, double* dst) {
  if (k <= 0) return;
  for (idx t = 0; t < k / 2; ++t) {
    double* d = dst + 8 * t;
    const double* s0 = a + 2 * t * lda;
    const double* s1 = s0 + lda;
    for (idx q = 0; q < r / 4; ++q, d += 4 * k, s0 += 4, s1 += 4) {
      move8(d + 0, s0 + 0);
      move8(d + 1, s1 + 0);
      move8(d + 2, s0 + 1);
      move8(d + 3, s1 + 1);
      move8(d + 4, s0 + 2);
      move8(d + 5, s1 + 2);
      move8(d + 6, s0 + 3);
      move8(d + 7, s1 + 3);
    }
  }
}

// S(i, j) = A(j, i) of the K x R block at a.
inline void copy_t(const double* a, idx lda, idx r, idx k, double* dst) {
  if (k <= 0) return;
  for (idx t = 0; t < k / 2; ++t) {
    double* d = dst + 8 * t;
    const double* s = a + 2 * t;
    for (idx q = 0; q < r / 4; ++q, d += 4 * k, s += 4 * lda) {
      move8(d + 0, s + 0);
      move8(d + 1, s + 1);
      move8(d + 2, s + lda);
      move8(d + 3, s + lda + 1);
      move8(d + 4, s + 2 * lda);
      move8(d + 5, s + 2 * lda + 1);
      move8(d + 6, s + 3 * lda);
      move8(d + 7, s + 3 * lda + 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Update kernels C := C - S·X over n columns: S the packed M x K strip,
// X K rows of B, C M rows of B. One column at a time; per group of four
// rows, four two-lane sums (lane 0 the even terms, lane 1 the odd ones),
// reduced to odd + even and subtracted from C. The strip is read afresh for
// every column (it stays in the first-level cache) so no value of it is kept
// across columns: eight vector registers hold everything in 32-bit mode.

template <bool Aligned>
inline __m128d load2(const double* p) {
  return Aligned ? _mm_load_pd(p) : _mm_loadu_pd(p);
}
template <bool Aligned>
inline void store2(double* p, __m128d v) {
  if (Aligned) {
    _mm_store_pd(p, v);
  } else {
    _mm_storeu_pd(p, v);
  }
}

template <bool Fused>
inline __m128d madd(__m128d s, __m128d a, __m128d b) {
#ifdef __FMA__
  if constexpr (Fused) return _mm_fmadd_pd(a, b, s);
#else
  static_assert(!Fused, "fused update kernels need a set with FMA");
#endif
  return _mm_add_pd(s, _mm_mul_pd(a, b));
}

// Warms the cache line of p (the next column of X, the group of C about to
// be written); reads nothing.
// (The compiler drops the prefetch builtin between the fenced pairs.)
inline void touch(const double* p) {
  asm volatile("prefetcht0 %0" : : "m"(*reinterpret_cast<const char*>(p)));
}

template <int M, int K, bool Aligned, bool Fused, bool Touch>
__attribute__((always_inline)) inline void column_step(const double* s, const double* x,
                                                       idx ldx, double* c) {
  static_assert(M % 4 == 0 && K % 4 == 0, "whole groups of four rows and pairs");
#pragma GCC unroll 4
  for (int g = 0; g < M / 4; ++g) {
    const double* sg = s + g * 4 * K;
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(),
            s3 = _mm_setzero_pd();
#pragma GCC unroll 16
    for (int p = 0; p < K / 2; ++p) {
      const __m128d xp = load2<Aligned>(x + 2 * p);
      if (Touch && p % 2 == 1) touch(x + ldx + 2 * p);
      if (p == K / 2 - 1) touch(c + 4 * g);
      s0 = madd<Fused>(s0, _mm_load_pd(sg + 8 * p + 0), xp);
      s1 = madd<Fused>(s1, _mm_load_pd(sg + 8 * p + 2), xp);
      s2 = madd<Fused>(s2, _mm_load_pd(sg + 8 * p + 4), xp);
      s3 = madd<Fused>(s3, _mm_load_pd(sg + 8 * p + 6), xp);
      // Pair by pair, as written: the compiler would otherwise sweep each
      // row over all pairs and run out of registers for the X pairs.
      asm volatile("" ::: "memory");
    }
    const __m128d t01 = _mm_add_pd(_mm_unpackhi_pd(s0, s1), _mm_unpacklo_pd(s0, s1));
    const __m128d t23 = _mm_add_pd(_mm_unpackhi_pd(s2, s3), _mm_unpacklo_pd(s2, s3));
    store2<Aligned>(c + 4 * g, _mm_sub_pd(load2<Aligned>(c + 4 * g), t01));
    store2<Aligned>(c + 4 * g + 2, _mm_sub_pd(load2<Aligned>(c + 4 * g + 2), t23));
  }
}

template <int M, int K, bool Aligned, bool Fused>
void update_kernel(idx n, const double* s, const double* x, idx ldx, double* c, idx ldc) {
  if (n < 1) return;
  for (idx j = 0; j + 1 < n; ++j) {
    const double* sj = s;
    asm volatile("" : "+r"(sj));  // the strip is loaded anew in every column
    column_step<M, K, Aligned, Fused, true>(sj, x, ldx, c);
    x += ldx;
    c += ldc;
  }
  asm volatile("" : "+r"(s));
  column_step<M, K, Aligned, Fused, false>(s, x, ldx, c);
}

// The kernel of shape M x K.
template <bool Aligned, bool Fused>
void apply(int m, int k, idx n, const double* s, const double* x, idx ldx, double* c) {
  switch (m * 100 + k) {
    case 404: return update_kernel<4, 4, Aligned, Fused>(n, s, x, ldx, c, ldx);
    case 408: return update_kernel<4, 8, Aligned, Fused>(n, s, x, ldx, c, ldx);
    case 416: return update_kernel<4, 16, Aligned, Fused>(n, s, x, ldx, c, ldx);
    case 432: return update_kernel<4, 32, Aligned, Fused>(n, s, x, ldx, c, ldx);
    case 808: return update_kernel<8, 8, Aligned, Fused>(n, s, x, ldx, c, ldx);
    case 816: return update_kernel<8, 16, Aligned, Fused>(n, s, x, ldx, c, ldx);
    case 1616: return update_kernel<16, 16, Aligned, Fused>(n, s, x, ldx, c, ldx);
    default: return update_kernel<16, 32, Aligned, Fused>(n, s, x, ldx, c, ldx);
  }
}

// ---------------------------------------------------------------------------
// The left-side solve.

// The policy's optional members.
template <class P>
constexpr bool fused_rows_of() {
  if constexpr (requires { P::fused_rows; }) {
    return P::fused_rows;
  } else {
    return false;
  }
}
template <class P>
constexpr bool has_leaf() {
  return requires { &P::leaf; };
}

enum class lcase { lun, lln, lut, llt };

constexpr bool is_forward(lcase v) { return v == lcase::lln || v == lcase::lut; }
constexpr bool is_trans(lcase v) { return v == lcase::lut || v == lcase::llt; }

// Unit diagonal: the letter with bit 5 cleared is "U".
inline bool unit_letter(const char* diag) { return (*diag & ~0x20) == 'U'; }

// A triangle and the rows of B it solves, with the case's index rules.
struct tri {
  const double* a;
  idx lda;
  double* b;
  idx ldb;
  idx n;
  bool unit;

  const double* A(idx i, idx j) const { return a + i + j * lda; }
  double* B(idx i) const { return b + i; }
  double* B(idx i, idx j) const { return b + i + j * ldb; }
  tri at(idx r) const { return {A(r, r), lda, B(r), ldb, n, unit}; }
  tri columns(idx c, idx w) const { return {a, lda, B(0, c), ldb, w, unit}; }
  // 16-byte-aligned columns: the _a members may run.
  bool aligned() const {
    return ldb % 2 == 0 && reinterpret_cast<std::uintptr_t>(b) % 16 == 0;
  }
};

// One product subtracted: rounded first, or (Fused) within one rounding.
template <bool Fused>
inline double sub_product(double v, double g, double x) {
  if constexpr (Fused) {
    return std::fma(-g, x, v);
  } else {
    return v - g * x;
  }
}

// Solves h <= 4 rows from row r in place, column by column: forward (row 0
// first) or backward, each row's products subtracted in the order its
// unknowns were found, then divided by the diagonal (non-unit). The
// coefficient of x_k in row i is A(i, k), or A(k, i) for a transposed case.
// Fused: every product subtracted within one rounding, and a forward block
// of four with a unit diagonal takes row 2's x1 term before its x0 term.
template <lcase V, bool Fused = false>
void solve_rows(const tri& t, idx r, int h) {
  double g[4][4] = {}, d[4] = {1.0, 1.0, 1.0, 1.0};
  for (int i = 0; i < h; ++i) {
    for (int k = 0; k < h; ++k) {
      if (is_forward(V) ? k >= i : k <= i) continue;
      g[i][k] = is_trans(V) ? *t.A(r + k, r + i) : *t.A(r + i, r + k);
    }
    if (!t.unit) d[i] = *t.A(r + i, r + i);
  }
  for (idx j = 0; j < t.n; ++j) {
    double* col = t.B(r, j);
    double x[4];
    for (int step = 0; step < h; ++step) {
      const int i = is_forward(V) ? step : h - 1 - step;
      double v = col[i];
      const bool swap = Fused && is_forward(V) && t.unit && h == 4 && i == 2;
      for (int q = 0; q < step; ++q) {
        const int k = swap ? 1 - q : is_forward(V) ? q : h - 1 - q;
        v = sub_product<Fused>(v, g[i][k], x[k]);
      }
      if (!t.unit) v = v / d[i];
      x[i] = v;
      if (step > 0 || !t.unit) col[i] = v;
    }
  }
}

// The four-row step of case V: solves the m rows (a multiple of 4) of t;
// FusedRows the arithmetic of its 4x4 solves.
template <lcase V, bool Aligned, bool Fused, bool FusedRows = false>
struct four_row_step {
  static constexpr bool fwd = is_forward(V);

  // Rows tr.. (M of them) lose strip · X(sr.., K rows): the strip is the
  // block of op(A) joining them, copied into the work area first.
  static void update(const tri& t, double* work, idx tr, idx sr, int m, int k) {
    if (is_trans(V)) {
      copy_t(t.A(sr, tr), t.lda, m, k, work);
    } else {
      copy_n(t.A(tr, sr), t.lda, m, k, work);
    }
    apply<Aligned, Fused>(m, k, t.n, work, t.B(sr), t.ldb, t.B(tr));
  }

  // A block of h = 4, 8, 16 or 32 rows from row s: its first half (in the
  // solve's direction), one update of the other half from it, the other
  // half. The lower non-transposed case updates the second half of a block
  // of 16 as two groups of four rows.
  static void block(const tri& t, double* work, idx s, int h) {
    if (h == 4) return solve_rows<V, FusedRows>(t, s, 4);
    const int g = h / 2;
    const idx first = fwd ? s : s + g, second = fwd ? s + g : s;
    block(t, work, first, g);
    if (V == lcase::lln && h == 16) {
      update(t, work, s + 8, s, 4, 8);
      update(t, work, s + 12, s, 4, 8);
    } else {
      update(t, work, second, first, g, g);
    }
    block(t, work, second, g);
  }

  static void run(const tri& t, idx m) {
    if (m == 4 || m == 8 || m == 16 || m == 32) {
      alignas(16) double work[512];
      block(t, work, 0, static_cast<int>(m));
      return;
    }
    int h;
    if (m > 32) {
      h = 32;
    } else if (m > 16) {
      h = 16;
    } else if (m > 8) {
      h = 8;
    } else {
      return;
    }
    alignas(16) double work[512];
    const idx rest = m - h;
    const idx head = fwd ? 0 : rest;  // first row of the head block
    const idx top = fwd ? h : 0;      // first row of the rest
    block(t, work, head, h);
    // The rest in groups of 16 (after a 32-row head), of 8 (after a 16-row
    // one), then of 4.
    idx i = 0;
    const int big = h == 32 ? 16 : h == 16 ? 8 : 4;
    for (; i + big <= rest; i += big) update(t, work, top + i, head, big, h);
    for (; i + 4 <= rest; i += 4) update(t, work, top + i, head, 4, h);
    run(fwd ? t.at(h) : t, rest);
  }
};

// Recursion and panel driver of case V.
template <class P, lcase V>
struct left_solver {
  using I = typename P::integer;
  static constexpr bool fwd = is_forward(V);
  static constexpr bool fused = P::fused;
  static constexpr bool fused_rows = fused_rows_of<P>();
  static constexpr idx kBlock = V == lcase::lun ? 32 : V == lcase::lln ? 256 : 128;
  static constexpr idx kChunk = V == lcase::lun ? 32 : V == lcase::lln ? 128 : 64;
  static constexpr idx kPanel = V == lcase::lun ? 64 : V == lcase::lut ? 256 : 512;

  // Rows tr.. (rows of them) lose op(A)(tr.., sr..) · X(sr.., k rows).
  static void gemm(const tri& t, idx tr, idx rows, idx sr, idx k) {
    const double* ap = is_trans(V) ? t.A(sr, tr) : t.A(tr, sr);
    const I mm = static_cast<I>(rows), nn = static_cast<I>(t.n), kk = static_cast<I>(k);
    const I lda = static_cast<I>(t.lda), ldb = static_cast<I>(t.ldb);
    P::gemm(is_trans(V) ? "T" : "N", "N", &mm, &nn, &kk, &kMinusOne, ap, &lda, t.B(sr), &ldb,
            &kOne, t.B(tr), &ldb);
  }

  // The four-row step on q rows of t, the member chosen by t's placement
  // (and, for lun's rows below its block, by an even m): over column chunks
  // from 16 rows (of the recursion's m) up.
  static void steps(const tri& t, idx q, idx m) {
    const bool al = t.aligned() && (V != lcase::lun || m > kBlock || m % 2 == 0);
    auto one = [&](const tri& u) {
      if (al) {
        four_row_step<V, true, fused, fused_rows>::run(u, q);
      } else {
        four_row_step<V, false, fused, fused_rows>::run(u, q);
      }
    };
    if (m < 16) return one(t);
    for (idx c = 0; c < t.n; c += kChunk) one(t.columns(c, std::min(kChunk, t.n - c)));
  }

  static void recursion(const tri& t, idx m) {
    if (m <= 0) return;
    if (m > kBlock) {
      const idx s = fwd ? 0 : m - kBlock;  // first row of the peeled block
      steps(t.at(s), kBlock, m);
      if (fwd) {
        gemm(t, kBlock, m - kBlock, 0, kBlock);
        recursion(t.at(kBlock), m - kBlock);
      } else {
        gemm(t, 0, s, s, kBlock);
        recursion(t, s);
      }
      return;
    }
    const idx r = m % 4, q = m - r;
    if (fwd) {
      if (q >= 4) steps(t, q, m);
      if (r == 0) return;
      if (q > 0) gemm(t, q, r, 0, q);
      solve_rows<V, fused_rows>(t, q, static_cast<int>(r));
    } else {
      if (r > 0) {
        solve_rows<V, fused_rows>(t, q, static_cast<int>(r));
        if (q == 0) return;
        gemm(t, 0, q, q, r);
      }
      if (q >= 4) steps(t, q, m);
    }
  }

  static void panels(const tri& t, idx m) {
    if (fwd) {
      if (m <= 0) return;
      for (idx p = 0; p < m; p += kPanel) {
        const idx mb = std::min(kPanel, m - p);
        recursion(t.at(p), mb);
        gemm(t, p + mb, m - p - mb, p, mb);
      }
    } else {
      if (m < 0) return;
      for (idx e = m; e >= 0; e -= kPanel) {
        const idx mb = std::min(e, kPanel), p = e - mb;
        recursion(t.at(p), mb);
        gemm(t, 0, p, p, mb);
      }
    }
  }

  static tri make(const char* diag, const I* n, const double* a, const I* lda, double* b,
                  const I* ldb) {
    return {a, static_cast<idx>(*lda), b, static_cast<idx>(*ldb), static_cast<idx>(*n),
            unit_letter(diag)};
  }
};

// ---------------------------------------------------------------------------
// Entry and the right-side road.

template <class P>
struct design {
  using I = typename P::integer;
  using call_t = trsm_road::trsm_call;

  static void gemm(const char* transa, const char* transb, const I* m, const I* n, const I* k,
                   const double* alpha, const double* a, const I* lda, const double* b,
                   const I* ldb, const double* beta, double* c, const I* ldc) {
    P::gemm(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
  }
  static void update(const call_t& call, idx s, idx tb, idx p, idx pw, idx r) {
    trsm_road::update<I>(gemm, call, s, tb, p, pw, r);
  }

  // The unblocked column solve of a right-side block, with reciprocals, or
  // the policy's leaf.
  static void inner(const call_t& call) {
    if constexpr (has_leaf<P>()) {
      const I m = static_cast<I>(call.m), n = static_cast<I>(call.n);
      const I lda = static_cast<I>(call.lda), ldb = static_cast<I>(call.ldb);
      P::leaf(call.side, call.uplo, call.transa, call.diag, &m, &n, &kOne, call.a, &lda, call.b,
              &ldb);
      return;
    }
    if (call.n == 0 || call.m <= 0 || call.n < 0) return;
    trsm::unblocked s{call.c.left,
                      call.c.upper,
                      call.c.notrans,
                      zmt_serv_lsame(call.diag, "N") != 0,
                      true,
                      trsm::dot_start::zero,
                      static_cast<trsm::idx>(call.m),
                      static_cast<trsm::idx>(call.n),
                      1.0,
                      call.a,
                      static_cast<trsm::idx>(call.lda),
                      call.b,
                      static_cast<trsm::idx>(call.ldb)};
    s.run();
  }

  // Right side, blocking levels 0 (entry), 1 and 2.
  static void right(const call_t& call, int level) {
    static constexpr trsm_road::block_sizes sizes[3] = {{256, 1024}, {128, 1024}, {64, 256}};
    auto solve = [level](const call_t& c, idx s, idx tb, idx p, idx pw) {
      call_t sub = c;
      sub.m = pw;
      sub.n = tb;
      sub.a = c.A(s, s);
      sub.b = c.B(p, s);
      if (level == 2) {
        inner(sub);
      } else {
        right_level(sub, level + 1);
      }
    };
    trsm_road::blocking_step(call, sizes[level], solve, update);
  }
  // A blocking level below the entry: nothing for side "L" or n = 0.
  static void right_level(const call_t& call, int level) {
    if (call.c.left || call.n == 0) return;
    right(call, level);
  }

  static void left(const call_t& call) {
    const tri t{call.a, call.lda, call.b, call.ldb, call.n, unit_letter(call.diag)};
    if (call.c.notrans) {
      if (call.c.upper) {
        left_solver<P, lcase::lun>::panels(t, call.m);
      } else {
        left_solver<P, lcase::lln>::panels(t, call.m);
      }
    } else if (call.c.upper) {
      left_solver<P, lcase::lut>::panels(t, call.m);
    } else {
      left_solver<P, lcase::llt>::panels(t, call.m);
    }
  }

  static void entry(const char* side, const char* uplo, const char* transa, const char* diag,
                    const I* m, const I* n, const double* alpha, const double* a, const I* lda,
                    double* b, const I* ldb) {
    if (*n < 0) return;
    trsm_road::entry_steps<I, P::vector_doubles>(
        side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb,
        [](const I* k, const double* x, const I* inc) { return P::has_denormal(k, x, inc); },
        [&] { P::unpacked(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb); },
        [](const call_t& call) {
          if (call.c.left) {
            left(call);
          } else {
            right(call, 0);
          }
        });
  }

  static void level(int lv, const char* side, const char* uplo, const char* transa,
                    const char* diag, const I* m, const I* n, const double* a, const I* lda,
                    double* b, const I* ldb) {
    right_level(trsm_road::make_call(side, uplo, transa, diag, m, n, a, lda, b, ldb), lv);
  }
};

}  // namespace trsm4
}  // namespace ZMT_KSET_NS

// ---------------------------------------------------------------------------
// The exported names of one instance.

#define ZMT_TRSM4_KERNEL_(P, NAME, M, K, AL, ALIGNED)                                         \
  void NAME(dgemm_nn_##M##x##K##_m1_1_##AL)(const P::integer* n, const double* a,             \
                                              const P::integer*, const double* b,             \
                                              const P::integer* ldb, double* c,               \
                                              const P::integer* ldc) {                        \
    ZMT_KSET_NS::trsm4::update_kernel<M, K, ALIGNED, P::fused>(*n, a, b, *ldb, c, *ldc);      \
  }
#define ZMT_TRSM4_KERNELS_(P, NAME, M, K)     \
  ZMT_TRSM4_KERNEL_(P, NAME, M, K, a, true) \
  ZMT_TRSM4_KERNEL_(P, NAME, M, K, u, false)

#define ZMT_TRSM4_CASE_(P, NAME, V)                                                           \
  void NAME(dtrsm_##V##_r)(const char* diag, const P::integer* m, const P::integer* n,        \
                           const double* a, const P::integer* lda, double* b,                 \
                           const P::integer* ldb, zmt_strlen) {                               \
    using S = ZMT_KSET_NS::trsm4::left_solver<P, ZMT_KSET_NS::trsm4::lcase::V>;               \
    S::panels(S::make(diag, n, a, lda, b, ldb), *m);                                          \
  }                                                                                           \
  void NAME(dtrsm_##V##_rec)(const char* diag, const P::integer* m, const P::integer* n,      \
                             const double* a, const P::integer* lda, double* b,               \
                             const P::integer* ldb) {                                         \
    using S = ZMT_KSET_NS::trsm4::left_solver<P, ZMT_KSET_NS::trsm4::lcase::V>;               \
    S::recursion(S::make(diag, n, a, lda, b, ldb), *m);                                       \
  }

#define ZMT_TRSM4_ARGS_(P)                                                                    \
  const char *side, const char *uplo, const char *transa, const char *diag,                   \
      const P::integer *m, const P::integer *n, const double *alpha, const double *a,         \
      const P::integer *lda, double *b, const P::integer *ldb, zmt_strlen, zmt_strlen,        \
      zmt_strlen, zmt_strlen

#define ZMT_TRSM4_DEFINE(P, NAME)                                                             \
  extern "C" {                                                                                \
  void NAME(xdtrsm)(ZMT_TRSM4_ARGS_(P)) {                                                     \
    ZMT_KSET_NS::trsm4::design<P>::entry(side, uplo, transa, diag, m, n, alpha, a, lda, b,    \
                                         ldb);                                                \
  }                                                                                           \
  void NAME(dtrsm_l1)(ZMT_TRSM4_ARGS_(P)) {                                                   \
    ZMT_KSET_NS::trsm4::design<P>::level(1, side, uplo, transa, diag, m, n, a, lda, b, ldb);  \
  }                                                                                           \
  void NAME(dtrsm_l2)(ZMT_TRSM4_ARGS_(P)) {                                                   \
    ZMT_KSET_NS::trsm4::design<P>::level(2, side, uplo, transa, diag, m, n, a, lda, b, ldb);  \
  }                                                                                           \
  ZMT_TRSM4_CASE_(P, NAME, lun)                                                               \
  ZMT_TRSM4_CASE_(P, NAME, lln)                                                               \
  ZMT_TRSM4_CASE_(P, NAME, lut)                                                               \
  ZMT_TRSM4_CASE_(P, NAME, llt)                                                               \
  void NAME(dgtran_dtrsm)(const double* a, const P::integer* lda, const P::integer* r,        \
                          const P::integer* k, double* dst) {                                 \
    ZMT_KSET_NS::trsm4::copy_n(a, *lda, *r, *k, dst);                                         \
  }                                                                                           \
  void NAME(dgtrat_dtrsm)(const double* a, const P::integer* lda, const P::integer* r,        \
                          const P::integer* k, double* dst) {                                 \
    ZMT_KSET_NS::trsm4::copy_t(a, *lda, *r, *k, dst);                                         \
  }                                                                                           \
  ZMT_TRSM4_KERNELS_(P, NAME, 4, 4)                                                           \
  ZMT_TRSM4_KERNELS_(P, NAME, 4, 8)                                                           \
  ZMT_TRSM4_KERNELS_(P, NAME, 4, 16)                                                          \
  ZMT_TRSM4_KERNELS_(P, NAME, 4, 32)                                                          \
  ZMT_TRSM4_KERNELS_(P, NAME, 8, 8)                                                           \
  ZMT_TRSM4_KERNELS_(P, NAME, 8, 16)                                                          \
  ZMT_TRSM4_KERNELS_(P, NAME, 16, 16)                                                         \
  ZMT_TRSM4_KERNELS_(P, NAME, 16, 32)                                                         \
  }
