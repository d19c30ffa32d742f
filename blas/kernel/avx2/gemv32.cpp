// The avx2 set's matrix-vector product of the 32-bit program and its
// reproducible twin: vectors of four doubles with fused multiply-adds,
// never more than the eight vector registers of 32-bit mode busy. The
// routine peels leading rows so that the stream it cares about starts on a
// 32-byte boundary (gemv32_frame.h's alignment rule); the twin is the same
// kernels with the address-free split.
//
// Orders (u_k = alpha·x_(c+k) per column block, a_k = A(i, c+k), y the
// current y_i; red(L) = (L0 + L2) + (L1 + L3)):
//   "N", incy = 1, 8 columns:
//     VEC  [fma(u4,a4,fma(u6,a6,y)) + fma(u5,a5,u7·a7)]
//            + [fma(u0,a0,u2·a2) + fma(u1,a1,u3·a3)]
//     TAIL [fma(u7,a7,fma(u5,a5,y)) + fma(u6,a6,u4·a4)]
//            + [fma(u3,a3,u1·a1) + fma(u2,a2,u0·a0)]
//     PEEL [fma(u3,a3,fma(u1,a1,y)) + fma(u2,a2,u0·a0)]
//            + [fma(u7,a7,u4·a4) + fma(u6,a6,u5·a5)]
//   4 columns: VEC4 the chain u0 .. u3 into y;
//     SCAL4 fma(u0,a0,fma(u2,a2,y)) + fma(u1,a1,u3·a3)
//   2 columns, single column: the chain into y.
//   "N", other incy != 0: SCAL4 per row, then single columns.
//   "N", incy = 0: per block row partials into y(1) (VR in vector steps,
//     SR singly), lanes reduced with red.
//   Transposed: d_j = x_1·a_1, rows 2 .. m in lanes, y_j := fma(d_j, alpha, y_j).
//
// The earlier 32-bit program (kEarlier) builds the same routine and twin
// with these differences: y(1) of incy = 0 scaled by beta one product at a
// time; 8-column (and 2-column) blocks only for incx = 1, other strides in
// 4-column blocks and single columns; the 8-column rule from 149 rows; the
// 4-column block's vector rows only in 16-row steps; incy = 0 row by row
// into y(1) (SCAL4, then single columns fused); transposed 4-column blocks
// with separate products everywhere and the rule from 589 rows; the pair's
// 16-row step as P += fma(x1,a1, x3·a3), Q += fma(x2,a2, x4·a4) for its
// first column and R = fma(x1,a1, fma(x3,a3, R)) + fma(x2,a2, x4·a4) for
// its second; the single column's 16-row steps separate; no 4-row steps
// in the pair or the single column.
#include <immintrin.h>

#include <cmath>

#include "blas/kernel/common/level12/gemv32_frame.h"

namespace ZMT_KSET_NS {
namespace gemv32 {
namespace {

constexpr bool kEarlier = ZMT_PREV_RELEASE != 0;

inline __m256d ld(const double* p) { return _mm256_loadu_pd(p); }
inline void st(double* p, __m256d v) { _mm256_storeu_pd(p, v); }
inline __m256d bc(const double* u) { return _mm256_broadcast_sd(u); }
inline __m256d fma4(__m256d u, __m256d a, __m256d c) { return _mm256_fmadd_pd(u, a, c); }
inline __m256d opened(double s) { return _mm256_setr_pd(s, 0.0, 0.0, 0.0); }
inline double red(__m256d l) {
  const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(l), _mm256_extractf128_pd(l, 1));
  return _mm_cvtsd_f64(h) + _mm_cvtsd_f64(_mm_unpackhi_pd(h, h));
}
// x_(i) .. x_(i+3) of a strided x (or x_1 four times for incx = 0).
inline __m256d gather4(const problem& p, idx i) {
  return _mm256_setr_pd(p.X(i), p.X(i + 1), p.X(i + 2), p.X(i + 3));
}

// ---- "N", incy = 1 ---------------------------------------------------------

template <class Rows>
void block8(const problem& p, idx c, const double* u) {
  const idx m = p.m, lda = p.lda;
  const double* a = p.col(c);
  double* y = p.y;
  auto A = [&](int k, idx i) { return get(a + k * lda + i); };
  auto tail = [&](idx i) {
    const double yi = get(y + i);
    put(y + i, (std::fma(u[7], A(7, i), std::fma(u[5], A(5, i), yi)) + std::fma(u[6], A(6, i), u[4] * A(4, i))) +
                   (std::fma(u[3], A(3, i), u[1] * A(1, i)) + std::fma(u[2], A(2, i), u[0] * A(0, i))));
  };
  const idx k0 = Rows::peel(y, 32, 4, m, kEarlier ? 149 : 142);
  idx i = 0;
  if (k0 >= 0) {
    for (; i < k0; ++i) {
      const double yi = get(y + i);
      put(y + i, (std::fma(u[3], A(3, i), std::fma(u[1], A(1, i), yi)) + std::fma(u[2], A(2, i), u[0] * A(0, i))) +
                     (std::fma(u[7], A(7, i), u[4] * A(4, i)) + std::fma(u[6], A(6, i), u[5] * A(5, i))));
    }
    // Columns 0-3 through p, 4-7 through q, at multiples of lda: 32-bit mode
    // has too few general registers for eight column pointers.
    const double* pa = a + i;
    const double* qa = a + 4 * lda + i;
    for (; m - i >= 4; i += 4, pa += 4, qa += 4) {
      const __m256d h0 = fma4(bc(u + 4), ld(qa), fma4(bc(u + 6), ld(qa + 2 * lda), ld(y + i)));
      const __m256d h1 = fma4(bc(u + 5), ld(qa + lda), _mm256_mul_pd(bc(u + 7), ld(qa + 3 * lda)));
      const __m256d l0 = fma4(bc(u + 0), ld(pa), _mm256_mul_pd(bc(u + 2), ld(pa + 2 * lda)));
      const __m256d l1 = fma4(bc(u + 1), ld(pa + lda), _mm256_mul_pd(bc(u + 3), ld(pa + 3 * lda)));
      st(y + i, _mm256_add_pd(_mm256_add_pd(h0, h1), _mm256_add_pd(l0, l1)));
    }
  }
  for (; i < m; ++i) tail(i);
}

// The chain fma(u_(W-1), a_(W-1), .. fma(u0, a0, y)) over W columns.
template <int W>
inline __m256d chain(const double* a, idx lda, const double* u, __m256d y) {
  for (int k = 0; k < W; ++k) y = fma4(bc(u + k), ld(a + k * lda), y);
  return y;
}
template <int W>
inline double chain1(const double* a, idx lda, const double* u, double y) {
  for (int k = 0; k < W; ++k) y = std::fma(u[k], get(a + k * lda), y);
  return y;
}

// 4 columns (SCAL4 outside the vector steps) and 2 columns (the chain
// everywhere): peel, 16-row steps, 4-row steps, single rows.
template <class Rows, int W>
void block_narrow(const problem& p, idx c, const double* u) {
  const idx m = p.m, lda = p.lda;
  const double* a = p.col(c);
  double* y = p.y;
  auto single = [&](idx i) {
    const double yi = get(y + i);
    if (W == 4) {
      put(y + i, std::fma(u[0], get(a + i), std::fma(u[2], get(a + 2 * lda + i), yi)) +
                     std::fma(u[1], get(a + lda + i), u[3] * get(a + 3 * lda + i)));
    } else {
      put(y + i, chain1<W>(a + i, lda, u, yi));
    }
  };
  const idx k0 = Rows::peel(y, 32, 16, m, 16);
  idx i = 0;
  if (k0 >= 0) {
    for (; i < k0; ++i) single(i);
    for (; m - i >= 16; i += 16) {
      for (int q = 0; q < 4; q += 2) {
        const __m256d v0 = chain<W>(a + i + 4 * q, lda, u, ld(y + i + 4 * q));
        const __m256d v1 = chain<W>(a + i + 4 * q + 4, lda, u, ld(y + i + 4 * q + 4));
        st(y + i + 4 * q, v0);
        st(y + i + 4 * q + 4, v1);
      }
    }
  }
  if (!(kEarlier && W == 4))
    for (; m - i >= 4; i += 4) st(y + i, chain<W>(a + i, lda, u, ld(y + i)));
  for (; i < m; ++i) single(i);
}

template <class Rows>
void single_unit(const problem& p, idx c, const double* u) {
  const idx m = p.m;
  const double* a = p.col(c);
  double* y = p.y;
  const idx k0 = Rows::peel(y, 32, 4, m, 49);
  idx i = 0;
  if (k0 >= 0) {
    for (; i < k0; ++i) put(y + i, std::fma(u[0], get(a + i), get(y + i)));
    const __m256d uv = bc(u);
    for (; m - i >= 4; i += 4) st(y + i, fma4(uv, ld(a + i), ld(y + i)));
  }
  for (; i < m; ++i) put(y + i, std::fma(u[0], get(a + i), get(y + i)));
}

// ---- "N", incy = 0 ---------------------------------------------------------

template <class Rows>
double reduce4(const problem& p, idx c, const double* u, double s) {
  const idx m = p.m, lda = p.lda;
  const double* a = p.col(c);
  auto sr = [&](idx i) {
    return std::fma(u[3], get(a + 3 * lda + i),
                    std::fma(u[2], get(a + 2 * lda + i), std::fma(u[0], get(a + i), u[1] * get(a + lda + i))));
  };
  auto vr = [&](idx i) {
    return fma4(bc(u + 0), ld(a + i),
                fma4(bc(u + 1), ld(a + lda + i),
                     fma4(bc(u + 2), ld(a + 2 * lda + i), _mm256_mul_pd(bc(u + 3), ld(a + 3 * lda + i)))));
  };
  const idx k0 = Rows::peel(a + 3 * lda, 32, 16, m, 29);
  idx i = 0;
  if (k0 >= 0) {
    for (; i < k0; ++i) s = sr(i) + s;
    __m256d P = opened(s), Q = _mm256_setzero_pd();
    for (; m - i >= 16; i += 16) {
      P = _mm256_add_pd(vr(i), P);
      Q = _mm256_add_pd(vr(i + 4), Q);
      P = _mm256_add_pd(vr(i + 8), P);
      Q = _mm256_add_pd(vr(i + 12), Q);
    }
    s = red(_mm256_add_pd(P, Q));
  }
  if (m - i >= 4) {
    __m256d L = opened(s);
    for (; m - i >= 4; i += 4) L = _mm256_add_pd(vr(i), L);
    s = red(L);
  }
  for (; i < m; ++i) s = sr(i) + s;
  return s;
}

template <class Rows>
double reduce1(const problem& p, idx c, double u, double s) {
  const idx m = p.m;
  const double* a = p.col(c);
  const idx k0 = Rows::peel(a, 32, 16, m, 29);
  const __m256d uv = _mm256_set1_pd(u);
  idx i = 0;
  if (k0 >= 0) {
    for (; i < k0; ++i) s = u * get(a + i) + s;
    __m256d W1 = opened(s), W2 = _mm256_setzero_pd(), W3 = W2, W4 = W2;
    for (; m - i >= 16; i += 16) {
      W1 = fma4(uv, ld(a + i), W1);
      W2 = fma4(uv, ld(a + i + 4), W2);
      W3 = fma4(uv, ld(a + i + 8), W3);
      W4 = fma4(uv, ld(a + i + 12), W4);
    }
    s = red(_mm256_add_pd(_mm256_add_pd(W1, W2), _mm256_add_pd(W3, W4)));
  }
  if (m - i >= 4) {
    __m256d L = opened(s);
    for (; m - i >= 4; i += 4) L = _mm256_add_pd(_mm256_mul_pd(uv, ld(a + i)), L);
    s = red(L);
  }
  for (; i < m; ++i) s = u * get(a + i) + s;
  return s;
}

// ---- transposed --------------------------------------------------------------

// Four columns c .. c+3: d[k] starts as x_1·A(1, c+k).
template <class Rows>
void dots4(const problem& p, idx c, double* d) {
  const idx m = p.m, lda = p.lda, r = m - 1;
  const double* a = p.col(c);
  const bool unit = p.incx == 1;
  const double x1 = p.X(0);
  for (int k = 0; k < 4; ++k) d[k] = x1 * get(a + k * lda);
  auto scalar = [&](idx i) {
    const double xi = p.X(i);
    for (int k = 0; k < 4; ++k)
      d[k] = unit || kEarlier ? xi * get(a + k * lda + i) + d[k]
                              : std::fma(xi, get(a + k * lda + i), d[k]);
  };
  const idx k0 = r < 4 ? -1 : Rows::peel(a + 3 * lda + 1, 32, 4, r, kEarlier ? 589 : 509);
  idx i = 1;
  if (k0 >= 0) {
    for (; i < 1 + k0; ++i) scalar(i);
    __m256d L0 = opened(d[0]), L1 = opened(d[1]), L2 = opened(d[2]), L3 = opened(d[3]);
    for (; m - i >= 4; i += 4) {
      const __m256d xv = unit ? ld(p.x + i) : gather4(p, i);
      if constexpr (kEarlier) {
        L0 = _mm256_add_pd(_mm256_mul_pd(xv, ld(a + i)), L0);
        L1 = _mm256_add_pd(_mm256_mul_pd(xv, ld(a + lda + i)), L1);
        L2 = _mm256_add_pd(_mm256_mul_pd(xv, ld(a + 2 * lda + i)), L2);
        L3 = _mm256_add_pd(_mm256_mul_pd(xv, ld(a + 3 * lda + i)), L3);
      } else {
        L0 = fma4(xv, ld(a + i), L0);
        L1 = fma4(xv, ld(a + lda + i), L1);
        L2 = fma4(xv, ld(a + 2 * lda + i), L2);
        L3 = fma4(xv, ld(a + 3 * lda + i), L3);
      }
    }
    d[0] = red(L0);
    d[1] = red(L1);
    d[2] = red(L2);
    d[3] = red(L3);
  }
  for (; i < m; ++i) scalar(i);
}

// Two columns c, c+1 (incy = 1 only).
template <class Rows>
void dots2(const problem& p, idx c, double* d) {
  const idx m = p.m, lda = p.lda, r = m - 1;
  const double* a = p.col(c);
  const double* b = a + lda;
  const bool unit = p.incx == 1;
  const double x1 = p.X(0);
  d[0] = x1 * get(a);
  d[1] = x1 * get(b);
  auto scalar = [&](idx i) {
    const double xi = p.X(i);
    d[0] = xi * get(a + i) + d[0];
    d[1] = xi * get(b + i) + d[1];
  };
  auto xat = [&](idx i) { return unit ? ld(p.x + i) : gather4(p, i); };
  const idx k0 = Rows::peel(unit ? p.x + 1 : b + 1, 32, 16, r, 29);
  idx i = 1;
  if (k0 >= 0) {
    for (; i < 1 + k0; ++i) scalar(i);
    __m256d P = opened(d[0]), Q = _mm256_setzero_pd(), R = opened(d[1]);
    if constexpr (kEarlier) {
      for (; m - i >= 16; i += 16) {
        P = _mm256_add_pd(fma4(xat(i), ld(a + i), _mm256_mul_pd(xat(i + 8), ld(a + i + 8))), P);
        Q = _mm256_add_pd(fma4(xat(i + 4), ld(a + i + 4), _mm256_mul_pd(xat(i + 12), ld(a + i + 12))), Q);
        const __m256d r1 = fma4(xat(i), ld(b + i), fma4(xat(i + 8), ld(b + i + 8), R));
        R = _mm256_add_pd(r1, fma4(xat(i + 4), ld(b + i + 4), _mm256_mul_pd(xat(i + 12), ld(b + i + 12))));
      }
    }
    for (; !kEarlier && m - i >= 16; i += 16) {
      for (int g = 0; g < 4; ++g) {
        const idx k = i + 4 * g;
        const __m256d xv = xat(k);
        if (g % 2 == 0) {
          P = fma4(xv, ld(a + k), P);
        } else {
          Q = fma4(xv, ld(a + k), Q);
        }
        R = (g == 0 && !unit) ? fma4(xv, ld(b + k), R) : _mm256_add_pd(_mm256_mul_pd(xv, ld(b + k)), R);
      }
    }
    d[0] = red(_mm256_add_pd(P, Q));
    d[1] = red(R);
  }
  if (!kEarlier && m - i >= 4) {
    __m256d L0 = opened(d[0]), L1 = opened(d[1]);
    for (; m - i >= 4; i += 4) {
      const __m256d xv = xat(i);
      if (unit) {
        L0 = _mm256_add_pd(_mm256_mul_pd(xv, ld(a + i)), L0);
        L1 = _mm256_add_pd(_mm256_mul_pd(xv, ld(b + i)), L1);
      } else {
        L0 = fma4(xv, ld(a + i), L0);
        L1 = fma4(xv, ld(b + i), L1);
      }
    }
    d[0] = red(L0);
    d[1] = red(L1);
  }
  for (; i < m; ++i) scalar(i);
}

template <class Rows>
double dot1(const problem& p, idx c) {
  const idx m = p.m, r = m - 1;
  const double* a = p.col(c);
  const bool unit = p.incx == 1;
  double d = p.X(0) * get(a);
  auto xat = [&](idx i) { return unit ? ld(p.x + i) : gather4(p, i); };
  const idx k0 = Rows::peel(unit ? p.x + 1 : a + 1, 32, 16, r, 29);
  idx i = 1;
  if (k0 >= 0) {
    for (; i < 1 + k0; ++i) d = p.X(i) * get(a + i) + d;
    __m256d W1 = opened(d), W2 = _mm256_setzero_pd(), W3 = W2, W4 = W2;
    for (; m - i >= 16; i += 16) {
      if constexpr (kEarlier) {
        W1 = _mm256_add_pd(_mm256_mul_pd(xat(i), ld(a + i)), W1);
        W2 = _mm256_add_pd(_mm256_mul_pd(xat(i + 4), ld(a + i + 4)), W2);
        W3 = _mm256_add_pd(_mm256_mul_pd(xat(i + 8), ld(a + i + 8)), W3);
        W4 = _mm256_add_pd(_mm256_mul_pd(xat(i + 12), ld(a + i + 12)), W4);
      } else {
        W1 = fma4(xat(i), ld(a + i), W1);
        W2 = fma4(xat(i + 4), ld(a + i + 4), W2);
        W3 = fma4(xat(i + 8), ld(a + i + 8), W3);
        W4 = fma4(xat(i + 12), ld(a + i + 12), W4);
      }
    }
    d = red(_mm256_add_pd(_mm256_add_pd(W1, W2), _mm256_add_pd(W3, W4)));
  }
  if (!kEarlier && unit && m - i >= 4) {
    __m256d L = opened(d);
    for (; m - i >= 4; i += 4) L = _mm256_add_pd(_mm256_mul_pd(ld(p.x + i), ld(a + i)), L);
    d = red(L);
  }
  for (; i < m; ++i) d = p.X(i) * get(a + i) + d;
  return d;
}

struct avx2_set {
  static constexpr bool asks_branch = true;

  // leny < 16 (and the earlier program): successive products; else four
  // lanes, four factors each per 16 elements, then one product per element
  // left.
  static double beta_power(double t, double beta, idx len) {
    if (len >= 16 && !kEarlier) t = lane_power(t, beta, len / 16, 4, 4);
    for (idx k = 0; k < (kEarlier ? len : len % 16); ++k) t = beta * t;
    return t;
  }

  // The kernels at one row split, for the frame's column walks. Strided
  // y: four columns as (fma(u0, a0, fma(u2, a2, y))) + fma(u1, a1, u3·a3),
  // a single one fused.
  template <class Rows>
  struct kernels {
    template <int W>
    static void block(const problem& p, idx c, const double* u) {
      if constexpr (W == 8) {
        block8<Rows>(p, c, u);
      } else if constexpr (W == 1) {
        single_unit<Rows>(p, c, u);
      } else {
        block_narrow<Rows, W>(p, c, u);
      }
    }
    static double reduce4(const problem& p, idx c, const double* u, double s) {
      return gemv32::reduce4<Rows>(p, c, u, s);
    }
    static double reduce1(const problem& p, idx c, double u, double s) {
      return gemv32::reduce1<Rows>(p, c, u, s);
    }
    template <int W>
    static double row(const double* a, idx lda, const double* u, double y) {
      if constexpr (W == 4) {
        return std::fma(u[0], get(a), std::fma(u[2], get(a + 2 * lda), y)) +
               std::fma(u[1], get(a + lda), u[3] * get(a + 3 * lda));
      } else {
        return std::fma(u[0], get(a), y);
      }
    }
    static void dots4(const problem& p, idx c, double* d) { gemv32::dots4<Rows>(p, c, d); }
    static void dots2(const problem& p, idx c, double* d) { gemv32::dots2<Rows>(p, c, d); }
    static double dot1(const problem& p, idx c) { return gemv32::dot1<Rows>(p, c); }
    static bool unit(const problem& p) { return p.incy == 1; }
    // The 8- and 2-column blocks, and the sums into y(1) of incy = 0.
    static bool wide(const problem& p) { return !kEarlier || p.incx == 1; }
    static bool reduces(const problem&) { return !kEarlier; }
    static double add_dot(double y, double alpha, double d) { return std::fma(d, alpha, y); }
  };
};

}  // namespace
}  // namespace gemv32
}  // namespace ZMT_KSET_NS

ZMT_GEMV32_EXPORTS_WITH_TWIN(ZMT_KSET_NS::gemv32::avx2_set)
