// Kernels of the 32-bit program's SSE matrix-vector products: the sx3 set's
// routine and its reproducible twin, and the sx set's routine, which is the
// same scheme with two versions per direction instead of four (the `Sx`
// switch). Two-double vectors, every product rounded before it is added
// (no fused multiply-add).
//
// Orders (t_k = alpha·x_(c+k) per column block, a_k = A(i, c+k)):
//   "N", incy != 0: y ← ((y + t0·a0) + t1·a1) + ... in column order, except
//     the first row of an 8-column block with y(1) 8 bytes past a 16-byte
//     boundary and m >= 3 (the routine only):
//     [(((y + p0) + p1) + p2) + p3] + [((p4 + p5) + p6) + p7].
//   "N", incy = 0: two-lane sums of row pairs into y(1) (4 columns: two
//     sums over groups of 8 rows, then a fresh one over pairs, then the odd
//     row; single columns: four sums over groups of 8, then single rows).
//   Transposed: s = A(1, j)·x_1, then rows 2 .. m: peeled rows one by one,
//     row pairs into two-lane sums, the rest one by one; y_j ← y_j + alpha·s.
//     4 columns: one sum per column, 2-row steps, deciding A(2, c+3);
//     pair: P (rows r, r+1 and r+4, r+5), Q (r+2, r+3 and r+6, r+7) for the
//       first column, one sum for the second, 8-row steps;
//     single: three sums (P: r, r+6; Q: r+2; R: r+4), (P + Q) + R, deciding
//       x(2) (sx3 routine, incx = 1), else four, (P + Q) + (R + S).
//
// The earlier 32-bit program's sx3 forms (the `Earlier` switch): its
// routine takes 8-column blocks with a unit x only (a strided x goes in
// blocks of 4 and then single columns, the bits of a pair of columns, so
// row 1 never splits there); its twin multiplies y(1) of incy = 0 by beta
// one product at a time, adds the rows of incy = 0 into y(1) one by one in
// the sequential order, and with incx = 0 sums every dot product row by
// row. Nothing else differs.
#pragma once

#include <emmintrin.h>

#include "blas/kernel/common/level12/gemv32_frame.h"

namespace ZMT_KSET_NS {
namespace gemv32 {
namespace sse {

inline __m128d ld(const double* p) { return _mm_loadu_pd(p); }
inline void st(double* p, __m128d v) { _mm_storeu_pd(p, v); }
inline __m128d opened(double s) { return _mm_set_sd(s); }
inline double lanes(__m128d v) { return _mm_cvtsd_f64(v) + _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
inline __m128d add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
inline __m128d mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }

// x_i, x_(i+1).
inline __m128d xpair(const problem& p, idx i) {
  return p.incx == 1 ? ld(p.x + i) : _mm_setr_pd(p.X(i), p.X(i + 1));
}

// acc ← (((acc + a0·t0) + a1·t1) + ...) over W columns, lane-wise.
template <int W>
inline __m128d chain(const double* a, idx lda, const __m128d* t, __m128d acc) {
  for (int k = 0; k < W; ++k) acc = add(acc, mul(ld(a + k * lda), t[k]));
  return acc;
}
template <int W>
inline double chain1(const double* a, idx lda, const double* t, double acc) {
  for (int k = 0; k < W; ++k) acc = acc + get(a + k * lda) * t[k];
  return acc;
}

// "N", incy = 1, a block of W columns at c; `split` takes row 1 in halves.
template <int W>
void block_unit(const problem& p, idx c, const double* t, bool split) {
  const idx m = p.m, lda = p.lda;
  const double* a = p.col(c);
  double* y = p.y;
  __m128d tv[W];
  for (int k = 0; k < W; ++k) tv[k] = _mm_set1_pd(t[k]);
  idx i = 0;
  if (split) {
    double lo = get(y);
    for (int k = 0; k < 4; ++k) lo = lo + get(a + k * lda) * t[k];
    double hi = get(a + 4 * lda) * t[4];
    for (int k = 5; k < 8; ++k) hi = hi + get(a + k * lda) * t[k];
    put(y, lo + hi);
    i = 1;
  }
  for (; m - i >= 2; i += 2) st(y + i, chain<W>(a + i, lda, tv, ld(y + i)));
  if (i < m) put(y + i, chain1<W>(a + i, lda, t, get(y + i)));
}

// "N", incy = 0: the new y(1) after a block of 4 columns at c.
inline double reduce4(const problem& p, idx c, const double* t, double s) {
  const idx m = p.m, lda = p.lda;
  const double* a = p.col(c);
  __m128d tv[4];
  for (int k = 0; k < 4; ++k) tv[k] = _mm_set1_pd(t[k]);
  idx i = 0;
  if (m >= 8) {
    __m128d A1 = opened(s), A2 = _mm_setzero_pd();
    for (; m - i >= 8; i += 8) {
      A1 = chain<4>(a + i, lda, tv, A1);
      A2 = chain<4>(a + i + 2, lda, tv, A2);
      A1 = chain<4>(a + i + 4, lda, tv, A1);
      A2 = chain<4>(a + i + 6, lda, tv, A2);
    }
    s = lanes(add(A1, A2));
  }
  if (m - i >= 2) {
    __m128d F = opened(s);
    for (; m - i >= 2; i += 2) F = chain<4>(a + i, lda, tv, F);
    s = lanes(F);
  }
  if (i < m) {
    double r = get(a + i) * t[0];
    for (int k = 1; k < 4; ++k) r = r + get(a + k * lda + i) * t[k];
    s = s + r;
  }
  return s;
}

inline double reduce1(const problem& p, idx c, double t, double s) {
  const idx m = p.m;
  const double* a = p.col(c);
  const __m128d tv = _mm_set1_pd(t);
  idx i = 0;
  if (m >= 8) {
    __m128d W1 = opened(s), W2 = _mm_setzero_pd(), W3 = W2, W4 = W2;
    for (; m - i >= 8; i += 8) {
      W1 = add(W1, mul(ld(a + i), tv));
      W2 = add(W2, mul(ld(a + i + 2), tv));
      W3 = add(W3, mul(ld(a + i + 4), tv));
      W4 = add(W4, mul(ld(a + i + 6), tv));
    }
    s = lanes(add(add(W1, W2), add(W3, W4)));
  }
  for (; i < m; ++i) s = s + get(a + i) * t;
  return s;
}

// The kernels at one row split, for the frame's column walks; Sx: the sx
// routine (unit steps need both increments 1, no branch asked); Earlier:
// the earlier program's forms (above).
template <class Rows, bool Sx, bool Earlier = false>
struct kernels {
  // The earlier twin's sequential forms at zero strides.
  static constexpr bool kSequentialZeroStrides = Earlier && Rows::reproducible;
  static bool unit(const problem& p) { return Sx ? p.incx == 1 && p.incy == 1 : p.incy == 1; }
  static bool wide(const problem& p) { return !Earlier || (!Rows::reproducible && p.incx == 1); }
  static bool reduces(const problem&) { return !kSequentialZeroStrides; }
  // Vector steps in the dot products (none over a one-element x there).
  static bool vector_dots(const problem& p) { return !(kSequentialZeroStrides && p.incx == 0); }
  static double beta_power(double t, double beta, idx len);
  template <int W>
  static void block(const problem& p, idx c, const double* t) {
    // Only the 8-column blocks split row 1 off when y sits 8 bytes past
    // a 16-byte boundary.
    const bool split = W == 8 && !Rows::reproducible && align_peel(p.y, 16, 2, p.m) == 1;
    block_unit<W>(p, c, t, split);
  }
  static double reduce4(const problem& p, idx c, const double* t, double s) {
    return sse::reduce4(p, c, t, s);
  }
  static double reduce1(const problem& p, idx c, double t, double s) {
    return sse::reduce1(p, c, t, s);
  }
  template <int W>
  static double row(const double* a, idx lda, const double* t, double y) {
    return chain1<W>(a, lda, t, y);
  }
  static void dots4(const problem& p, idx c, double* s);
  static void dots2(const problem& p, idx c, double* s);
  static double dot1(const problem& p, idx c);
  static double add_dot(double y, double alpha, double s) { return y + alpha * s; }
};

// ---- transposed --------------------------------------------------------------

inline double sstep(const problem& p, const double* a, idx i, double s) { return s + p.X(i) * get(a + i); }

// `vec`: the vector steps may run (else every row is added one by one).
template <class Rows>
void dots4(const problem& p, idx c, double* s, bool vec) {
  const idx m = p.m, lda = p.lda, r = m - 1;
  const double* a = p.col(c);
  const double x1 = p.X(0);
  for (int k = 0; k < 4; ++k) s[k] = get(a + k * lda) * x1;
  const idx q = vec ? Rows::peel(a + 3 * lda + 1, 16, 2, r, 0) : -1;
  idx i = 1;
  if (q >= 0) {
    for (; i < 1 + q; ++i)
      for (int k = 0; k < 4; ++k) s[k] = sstep(p, a + k * lda, i, s[k]);
    __m128d L0 = opened(s[0]), L1 = opened(s[1]), L2 = opened(s[2]), L3 = opened(s[3]);
    for (; m - i >= 2; i += 2) {
      const __m128d xv = xpair(p, i);
      L0 = add(L0, mul(ld(a + i), xv));
      L1 = add(L1, mul(ld(a + lda + i), xv));
      L2 = add(L2, mul(ld(a + 2 * lda + i), xv));
      L3 = add(L3, mul(ld(a + 3 * lda + i), xv));
    }
    s[0] = lanes(L0);
    s[1] = lanes(L1);
    s[2] = lanes(L2);
    s[3] = lanes(L3);
  }
  for (; i < m; ++i)
    for (int k = 0; k < 4; ++k) s[k] = sstep(p, a + k * lda, i, s[k]);
}

template <class Rows>
void dots2(const problem& p, idx c, double* s, bool vec) {
  const idx m = p.m, lda = p.lda, r = m - 1;
  const double* a = p.col(c);
  const double* b = a + lda;
  const double x1 = p.X(0);
  s[0] = get(a) * x1;
  s[1] = get(b) * x1;
  const idx q = vec ? Rows::peel(p.incx == 1 ? p.x + 1 : b + 1, 16, 8, r, 0) : -1;
  idx i = 1;
  if (q >= 0) {
    for (; i < 1 + q; ++i) {
      s[0] = sstep(p, a, i, s[0]);
      s[1] = sstep(p, b, i, s[1]);
    }
    __m128d P = opened(s[0]), Q = _mm_setzero_pd(), B = opened(s[1]);
    for (; m - i >= 8; i += 8) {
      for (int g = 0; g < 4; ++g) {
        const idx k = i + 2 * g;
        const __m128d xv = xpair(p, k);
        if (g % 2 == 0) {
          P = add(P, mul(ld(a + k), xv));
        } else {
          Q = add(Q, mul(ld(a + k), xv));
        }
        B = add(B, mul(ld(b + k), xv));
      }
    }
    s[0] = lanes(add(P, Q));
    s[1] = lanes(B);
  }
  for (; i < m; ++i) {
    s[0] = sstep(p, a, i, s[0]);
    s[1] = sstep(p, b, i, s[1]);
  }
}

// One column: three sums (P + Q) + R, or four (P + Q) + (R + S).
template <class Rows, bool Three>
double dot1(const problem& p, idx c, const double* decide, bool vec) {
  const idx m = p.m, r = m - 1;
  const double* a = p.col(c);
  double s = get(a) * p.X(0);
  const idx q = vec ? Rows::peel(decide, 16, 8, r, 0) : -1;
  idx i = 1;
  if (q >= 0) {
    for (; i < 1 + q; ++i) s = sstep(p, a, i, s);
    __m128d P = opened(s), Q = _mm_setzero_pd(), R = Q, S = Q;
    for (; m - i >= 8; i += 8) {
      P = add(P, mul(ld(a + i), xpair(p, i)));
      Q = add(Q, mul(ld(a + i + 2), xpair(p, i + 2)));
      R = add(R, mul(ld(a + i + 4), xpair(p, i + 4)));
      if (Three) {
        P = add(P, mul(ld(a + i + 6), xpair(p, i + 6)));
      } else {
        S = add(S, mul(ld(a + i + 6), xpair(p, i + 6)));
      }
    }
    s = lanes(Three ? add(add(P, Q), R) : add(add(P, Q), add(R, S)));
  }
  for (; i < m; ++i) s = sstep(p, a, i, s);
  return s;
}

template <class Rows, bool Sx, bool Earlier>
void kernels<Rows, Sx, Earlier>::dots4(const problem& p, idx c, double* s) {
  sse::dots4<Rows>(p, c, s, vector_dots(p));
}
template <class Rows, bool Sx, bool Earlier>
void kernels<Rows, Sx, Earlier>::dots2(const problem& p, idx c, double* s) {
  sse::dots2<Rows>(p, c, s, vector_dots(p));
}
// The sx3 routine's single column with a unit x: three sums, x(2)
// deciding; the sx routine's unit version: four sums, x(2) deciding;
// everything else four sums, A(2, c) deciding.
template <class Rows, bool Sx, bool Earlier>
double kernels<Rows, Sx, Earlier>::dot1(const problem& p, idx c) {
  const bool x_decides = p.incx == 1 && (Sx ? unit(p) : true);
  const double* decide = x_decides ? p.x + 1 : p.col(c) + 1;
  const bool vec = vector_dots(p);
  return !Sx && !Rows::reproducible && p.incx == 1 ? sse::dot1<Rows, true>(p, c, decide, vec)
                                                   : sse::dot1<Rows, false>(p, c, decide, vec);
}

// t·beta^len: a two-lane value {t, 1} multiplied by beta four times per
// group of 8, the lanes multiplied together, then one product per element
// left.
inline double beta_power(double t, double beta, idx len) {
  if (len >= 8) t = lane_power(t, beta, len / 8, 2, 4);
  for (idx k = 0; k < len % 8; ++k) t = beta * t;
  return t;
}

// The earlier twin multiplies by beta one product at a time.
template <class Rows, bool Sx, bool Earlier>
double kernels<Rows, Sx, Earlier>::beta_power(double t, double beta, idx len) {
  if (!kSequentialZeroStrides) return sse::beta_power(t, beta, len);
  for (idx k = 0; k < len; ++k) t = beta * t;
  return t;
}

template <bool Sx, bool Earlier = false>
struct sse_set {
  static constexpr bool asks_branch = !Sx;
  static double beta_power(double t, double beta, idx len) { return sse::beta_power(t, beta, len); }
  template <class Rows>
  using kernels = sse::kernels<Rows, Sx, Earlier>;
};

}  // namespace sse
}  // namespace gemv32
}  // namespace ZMT_KSET_NS
