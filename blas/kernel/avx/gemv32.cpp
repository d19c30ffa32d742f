// The avx set's matrix-vector product of the 32-bit program and its
// reproducible twin: vectors of four doubles, every product rounded before
// it is added (no fused multiply-add), never more than four vector
// accumulators. A block runs over its rows as: peeled rows (the routine
// peels as soon as one body step of S rows fits, to a 32-byte boundary of
// its deciding operand), body steps of S rows, second steps of four rows
// where the block has them, then single rows. The twin peels nothing: its
// body steps start at the first row, and with fewer than S rows it begins
// with the second steps.
//
// Orders (u_k = alpha·x_(c+k), a_k = A(i, c+k), y the current y_i):
//   sequential  y ← (((y + u0·a0) + u1·a1) + ...) + u(k-1)·a(k-1)
//   split (peeled rows of an 8-column block)  y ← H + L,
//     H = ((u4·a4 + u5·a5) + u6·a6) + u7·a7, L = (((y + u0·a0) + ...) + u3·a3)
//   "N", incy = 0: 4 columns: P (chunks 1, 3) and Q (2, 4), each chunk
//     acc ← (((acc + u0·a0) + u1·a1) + u2·a2) + u3·a3; single rows
//     s ← (((u0·a0 + u1·a1) + u2·a2) + u3·a3) + s; single columns W1 .. W4.
//   Transposed: d = x_1·A(1, j), lanes acc + x·a, red(L) = (L0 + L2) + (L1 + L3),
//     y_j ← alpha·d + y_j.
//
// The earlier 32-bit program (kEarlier) builds the same routine and twin
// but for: y(1) of incy = 0 scaled by beta one product at a time; incy = 0
// row by row into y(1) in the sequential order; strided x with incy = 1 in
// 4-column blocks and single columns (no 8- or 2-column blocks); no second
// steps in the transposed pair and single column.
#include <immintrin.h>

#include "blas/kernel/common/level12/gemv32_frame.h"

namespace ZMT_KSET_NS {
namespace gemv32 {
namespace {

constexpr bool kEarlier = ZMT_PREV_RELEASE != 0;

inline __m256d ld(const double* p) { return _mm256_loadu_pd(p); }
inline void st(double* p, __m256d v) { _mm256_storeu_pd(p, v); }
inline __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
inline __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
inline __m256d opened(double s) { return _mm256_setr_pd(s, 0.0, 0.0, 0.0); }
inline double red(__m256d l) {
  const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(l), _mm256_extractf128_pd(l, 1));
  return _mm_cvtsd_f64(h) + _mm_cvtsd_f64(_mm_unpackhi_pd(h, h));
}
inline __m256d xquad(const problem& p, idx i) {
  return p.incx == 1 ? ld(p.x + i) : _mm256_setr_pd(p.X(i), p.X(i + 1), p.X(i + 2), p.X(i + 3));
}

// The split of one block over `rows` rows: k0 peeled rows before the body
// steps (-1: no body steps), and whether second steps of four rows follow.
struct split {
  idx k0;
  bool second;
};
// has2: the routine's block has second steps; has2_twin: the twin's.
template <class Rows>
split split_of(const void* decide, idx s, idx rows, bool has2, bool has2_twin) {
  if (Rows::reproducible) return {rows >= s ? 0 : -1, has2_twin};
  const idx k0 = align_peel(decide, 32, s, rows);
  return {k0, k0 >= 0 && has2};
}

// ---- "N", incy = 1 ---------------------------------------------------------

// Sequential order over W columns.
template <int W>
inline __m256d seq(const double* a, idx lda, const __m256d* u, __m256d y) {
  for (int k = 0; k < W; ++k) y = add(y, mul(u[k], ld(a + k * lda)));
  return y;
}
template <int W>
inline double seq1(const double* a, idx lda, const double* u, double y) {
  for (int k = 0; k < W; ++k) y = y + u[k] * get(a + k * lda);
  return y;
}

template <class Rows, int W>
void block_unit(const problem& p, idx c, const double* u) {
  const idx m = p.m, lda = p.lda;
  const double* a = p.col(c);
  double* y = p.y;
  __m256d uv[W];
  for (int k = 0; k < W; ++k) uv[k] = _mm256_set1_pd(u[k]);
  const idx S = W == 8 ? 4 : 16;
  const split sp = split_of<Rows>(y, S, m, W != 8, W != 8);
  idx i = 0;
  if (sp.k0 >= 0) {
    for (; i < sp.k0; ++i) {
      if (W == 8) {
        const double h = ((u[4] * get(a + 4 * lda + i) + u[5] * get(a + 5 * lda + i)) + u[6] * get(a + 6 * lda + i)) +
                         u[7] * get(a + 7 * lda + i);
        put(y + i, h + seq1<4>(a + i, lda, u, get(y + i)));
      } else {
        put(y + i, seq1<W>(a + i, lda, u, get(y + i)));
      }
    }
    for (; m - i >= S; i += S)
      for (idx q = 0; q < S; q += 4) st(y + i + q, seq<W>(a + i + q, lda, uv, ld(y + i + q)));
  }
  if (sp.second)
    for (; m - i >= 4; i += 4) st(y + i, seq<W>(a + i, lda, uv, ld(y + i)));
  for (; i < m; ++i) put(y + i, seq1<W>(a + i, lda, u, get(y + i)));
}

// ---- "N", incy = 0 ---------------------------------------------------------

template <class Rows>
double reduce4(const problem& p, idx c, const double* u, double s) {
  const idx m = p.m, lda = p.lda;
  const double* a = p.col(c);
  __m256d uv[4];
  for (int k = 0; k < 4; ++k) uv[k] = _mm256_set1_pd(u[k]);
  auto single = [&](idx i) {
    return (((u[0] * get(a + i) + u[1] * get(a + lda + i)) + u[2] * get(a + 2 * lda + i)) +
            u[3] * get(a + 3 * lda + i)) +
           s;
  };
  const split sp = split_of<Rows>(a + 3 * lda, 16, m, true, true);
  idx i = 0;
  if (sp.k0 >= 0) {
    for (; i < sp.k0; ++i) s = single(i);
    __m256d P = opened(s), Q = _mm256_setzero_pd();
    for (; m - i >= 16; i += 16) {
      P = seq<4>(a + i, lda, uv, P);
      Q = seq<4>(a + i + 4, lda, uv, Q);
      P = seq<4>(a + i + 8, lda, uv, P);
      Q = seq<4>(a + i + 12, lda, uv, Q);
    }
    s = red(add(P, Q));
  }
  if (sp.second && m - i >= 4) {
    __m256d L = opened(s);
    for (; m - i >= 4; i += 4) L = seq<4>(a + i, lda, uv, L);
    s = red(L);
  }
  for (; i < m; ++i) s = single(i);
  return s;
}

template <class Rows>
double reduce1(const problem& p, idx c, double u, double s) {
  const idx m = p.m;
  const double* a = p.col(c);
  const __m256d uv = _mm256_set1_pd(u);
  const split sp = split_of<Rows>(a, 16, m, true, true);
  idx i = 0;
  if (sp.k0 >= 0) {
    for (; i < sp.k0; ++i) s = s + u * get(a + i);
    __m256d W1 = opened(s), W2 = _mm256_setzero_pd(), W3 = W2, W4 = W2;
    for (; m - i >= 16; i += 16) {
      W1 = add(W1, mul(uv, ld(a + i)));
      W2 = add(W2, mul(uv, ld(a + i + 4)));
      W3 = add(W3, mul(uv, ld(a + i + 8)));
      W4 = add(W4, mul(uv, ld(a + i + 12)));
    }
    s = red(add(add(W1, W2), add(W3, W4)));
  }
  if (sp.second && m - i >= 4) {
    __m256d L = opened(s);
    for (; m - i >= 4; i += 4) L = add(L, mul(uv, ld(a + i)));
    s = red(L);
  }
  for (; i < m; ++i) s = s + u * get(a + i);
  return s;
}

// ---- transposed --------------------------------------------------------------

inline double sstep(const problem& p, const double* a, idx i, double d) { return d + p.X(i) * get(a + i); }

template <class Rows>
void dots4(const problem& p, idx c, double* d) {
  const idx m = p.m, lda = p.lda;
  const double* a = p.col(c);
  const double x1 = p.X(0);
  for (int k = 0; k < 4; ++k) d[k] = x1 * get(a + k * lda);
  const split sp = split_of<Rows>(a + 3 * lda + 1, 4, m - 1, false, false);
  idx i = 1;
  if (sp.k0 >= 0) {
    for (; i < 1 + sp.k0; ++i)
      for (int k = 0; k < 4; ++k) d[k] = sstep(p, a + k * lda, i, d[k]);
    __m256d L0 = opened(d[0]), L1 = opened(d[1]), L2 = opened(d[2]), L3 = opened(d[3]);
    for (; m - i >= 4; i += 4) {
      const __m256d xv = xquad(p, i);
      L0 = add(L0, mul(xv, ld(a + i)));
      L1 = add(L1, mul(xv, ld(a + lda + i)));
      L2 = add(L2, mul(xv, ld(a + 2 * lda + i)));
      L3 = add(L3, mul(xv, ld(a + 3 * lda + i)));
    }
    d[0] = red(L0);
    d[1] = red(L1);
    d[2] = red(L2);
    d[3] = red(L3);
  }
  for (; i < m; ++i)
    for (int k = 0; k < 4; ++k) d[k] = sstep(p, a + k * lda, i, d[k]);
}

template <class Rows>
void dots2(const problem& p, idx c, double* d) {
  const idx m = p.m, lda = p.lda;
  const double* a = p.col(c);
  const double* b = a + lda;
  const double x1 = p.X(0);
  d[0] = x1 * get(a);
  d[1] = x1 * get(b);
  const split sp = split_of<Rows>(p.incx == 1 ? p.x + 1 : b + 1, 16, m - 1, !kEarlier, false);
  idx i = 1;
  if (sp.k0 >= 0) {
    for (; i < 1 + sp.k0; ++i) {
      d[0] = sstep(p, a, i, d[0]);
      d[1] = sstep(p, b, i, d[1]);
    }
    __m256d P = opened(d[0]), Q = _mm256_setzero_pd(), R = opened(d[1]);
    for (; m - i >= 16; i += 16)
      for (int g = 0; g < 4; ++g) {
        const idx k = i + 4 * g;
        const __m256d xv = xquad(p, k);
        if (g % 2 == 0) {
          P = add(P, mul(xv, ld(a + k)));
        } else {
          Q = add(Q, mul(xv, ld(a + k)));
        }
        R = add(R, mul(xv, ld(b + k)));
      }
    d[0] = red(add(P, Q));
    d[1] = red(R);
  }
  if (sp.second && m - i >= 4) {
    __m256d L0 = opened(d[0]), L1 = opened(d[1]);
    for (; m - i >= 4; i += 4) {
      const __m256d xv = xquad(p, i);
      L0 = add(L0, mul(xv, ld(a + i)));
      L1 = add(L1, mul(xv, ld(b + i)));
    }
    d[0] = red(L0);
    d[1] = red(L1);
  }
  for (; i < m; ++i) {
    d[0] = sstep(p, a, i, d[0]);
    d[1] = sstep(p, b, i, d[1]);
  }
}

template <class Rows>
double dot1(const problem& p, idx c) {
  const idx m = p.m;
  const double* a = p.col(c);
  double d = p.X(0) * get(a);
  const split sp = split_of<Rows>(p.incx == 1 ? p.x + 1 : a + 1, 16, m - 1, !kEarlier, false);
  idx i = 1;
  if (sp.k0 >= 0) {
    for (; i < 1 + sp.k0; ++i) d = sstep(p, a, i, d);
    __m256d W1 = opened(d), W2 = _mm256_setzero_pd(), W3 = W2, W4 = W2;
    for (; m - i >= 16; i += 16) {
      W1 = add(W1, mul(xquad(p, i), ld(a + i)));
      W2 = add(W2, mul(xquad(p, i + 4), ld(a + i + 4)));
      W3 = add(W3, mul(xquad(p, i + 8), ld(a + i + 8)));
      W4 = add(W4, mul(xquad(p, i + 12), ld(a + i + 12)));
    }
    d = red(add(add(W1, W2), add(W3, W4)));
  }
  if (sp.second && m - i >= 4) {
    __m256d L = opened(d);
    for (; m - i >= 4; i += 4) L = add(L, mul(xquad(p, i), ld(a + i)));
    d = red(L);
  }
  for (; i < m; ++i) d = sstep(p, a, i, d);
  return d;
}

struct avx_set {
  static constexpr bool asks_branch = true;

  // Four lanes over groups of 16 (four factors a lane), restarted over
  // groups of 4 (one factor a lane), then single products.
  static double beta_power(double t, double beta, idx len) {
    if (kEarlier) {
      for (idx k = 0; k < len; ++k) t = beta * t;
      return t;
    }
    if (len >= 16) t = lane_power(t, beta, len / 16, 4, 4);
    const idx left = len % 16;
    if (left >= 4) t = lane_power(t, beta, left / 4, 4, 1);
    for (idx k = 0; k < left % 4; ++k) t = beta * t;
    return t;
  }

  // The kernels at one row split, for the frame's column walks.
  template <class Rows>
  struct kernels {
    template <int W>
    static void block(const problem& p, idx c, const double* u) {
      block_unit<Rows, W>(p, c, u);
    }
    static double reduce4(const problem& p, idx c, const double* u, double s) {
      return gemv32::reduce4<Rows>(p, c, u, s);
    }
    static double reduce1(const problem& p, idx c, double u, double s) {
      return gemv32::reduce1<Rows>(p, c, u, s);
    }
    template <int W>
    static double row(const double* a, idx lda, const double* u, double y) {
      return seq1<W>(a, lda, u, y);
    }
    static void dots4(const problem& p, idx c, double* d) { gemv32::dots4<Rows>(p, c, d); }
    static void dots2(const problem& p, idx c, double* d) { gemv32::dots2<Rows>(p, c, d); }
    static double dot1(const problem& p, idx c) { return gemv32::dot1<Rows>(p, c); }
    static bool unit(const problem& p) { return p.incy == 1; }
    static bool wide(const problem& p) { return !kEarlier || p.incx == 1; }
    static bool reduces(const problem&) { return !kEarlier; }
    static double add_dot(double y, double alpha, double d) { return alpha * d + y; }
  };
};

}  // namespace
}  // namespace gemv32
}  // namespace ZMT_KSET_NS

ZMT_GEMV32_EXPORTS_WITH_TWIN(ZMT_KSET_NS::gemv32::avx_set)
