// The unpacked edge GEMM of the buffered bdz path, C := alpha*op(A)*op(B) +
// beta*C straight on the caller's arrays: one design for every set that has
// the path, the set's arithmetic given by a policy.
//
// Four forms, chosen by transb, then transa:
//   NN, NT   beta step over all columns (0 clears, 1 leaves, else multiplies);
//            then per column runs of eight k values (a fused pair of groups of
//            four), an odd last group of four; then a second pass over the
//            columns for the pair and the single left by k mod 4. Each b value
//            is alpha*op(B)(l, j) rounded once.
//   TN       one dot product s per element, C := beta*C + alpha*s (alpha*s
//            when beta is 0): rows of the m4 part by the group rule, then a
//            second pass for the remainder pair and the last odd row.
//   TT       beta other than 0: rows in pairs, an odd last row alone.
//   TT, 0    C cleared, products added into C in blocks of 125 columns x 125
//            k x 128 rows in increasing k, C multiplied by alpha at the end.
//
// The policy fixes the vector width V, whether products are fused, how the
// eight terms of a run combine, and the partial-sum rule of each kind of dot
// product: `unroll` vectors a step, vector u of a step going into
// accumulator u % `nacc`, then `tail_unroll` vectors a step into
// accumulator 0, then the products left one at a time. Accumulators are
// combined as a pairwise tree in index order, their lanes by halving
// (lane t + lane t + w/2, w = V, V/2, ..). The sx member peels one element
// where the loop's reference array sits 8 bytes past a 16-byte boundary.
#pragma once

#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "blas/kernel/common/gemm/pst_forms.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"

extern "C" void ZMT_BLAS_KSET(dgemm_pst_brc)(const char* transa, const char* transb,
                                             const zmt_int* m, const zmt_int* n, const zmt_int* k,
                                             const double* alpha, const double* a,
                                             const zmt_int* lda, const double* b,
                                             const zmt_int* ldb, const double* beta, double* c,
                                             const zmt_int* ldc);

namespace ZMT_KSET_NS {
namespace pst_brc {

using pst_forms::ld;
using pst_forms::phase;
using pst_forms::st;
using pst_forms::Vec;

struct DotRule {
  int unroll;       // vectors a main step
  int nacc;         // accumulators (1, 2, 4 or 8)
  int tail_unroll;  // vectors a step after the main steps (0: none)
};

// How the eight terms of a run meet C.
enum class Eight {
  chain,  // (((C + p0) + p1) ..) + p7, one product at a time
  tree,   // ((C + p0 + p1) + (p2 + p3)) + ((p4 + p5) + (p6 + p7)) as fused chains
};

template <int V>
struct LanesOf;
template <>
struct LanesOf<2> {
  typedef double type __attribute__((vector_size(16)));
};
template <>
struct LanesOf<4> {
  typedef double type __attribute__((vector_size(32)));
};
template <>
struct LanesOf<8> {
  typedef double type __attribute__((vector_size(64)));
};

// Policy members:
//   static constexpr int V;               lanes of a vector
//   static constexpr bool fused;          products added by fused multiply-add
//   static constexpr bool peel;           16-byte alignment peeling
//   static constexpr int rows8;           rows a step of the eight-term update
//   static constexpr Eight eight;
//   static constexpr DotRule group, pair_first, pair_second, single;
template <class P>
struct Arith {
  static double madd(double x, double y, double s) {
    if constexpr (P::fused)
      return std::fma(x, y, s);
    else
      return s + x * y;
  }

  // C with the eight products of a run; `peeled` marks the row an sx
  // column peels off in front of its aligned pairs.
  static double eight(double cv, const double* av, const double* bv, bool peeled) {
    if constexpr (P::eight == Eight::tree) {
      const double c0 = madd(av[1], bv[1], madd(av[0], bv[0], cv));
      const double c1 = madd(av[3], bv[3], av[2] * bv[2]);
      const double c2 = madd(av[5], bv[5], av[4] * bv[4]);
      const double c3 = madd(av[7], bv[7], av[6] * bv[6]);
      return (c0 + c1) + (c2 + c3);
    } else {
      if (P::peel && peeled) {
        double head = cv;
        for (int t = 0; t < 4; ++t) head = head + av[t] * bv[t];
        double rest = av[4] * bv[4];
        for (int t = 5; t < 8; ++t) rest = rest + av[t] * bv[t];
        return head + rest;
      }
      for (int t = 0; t < 8; ++t) cv = madd(av[t], bv[t], cv);
      return cv;
    }
  }

  // V lanes of a register (separate or fused lane arithmetic per lane).
  using Lanes = typename LanesOf<P::V>::type;

  static Lanes load(Vec v, zmt_int l) {
    Lanes r;
    if (v.step == 1) {
      std::memcpy(&r, v.p + l, sizeof r);
    } else {
      for (int t = 0; t < P::V; ++t) r[t] = v[l + t];
    }
    return r;
  }

  static Lanes vmadd(Lanes x, Lanes y, Lanes s) {
    if constexpr (!P::fused) {
      return s + x * y;
    } else if constexpr (P::V == 8) {
      return reinterpret_cast<Lanes>(_mm512_fmadd_pd(reinterpret_cast<__m512d>(x),
                                                     reinterpret_cast<__m512d>(y),
                                                     reinterpret_cast<__m512d>(s)));
    } else {
      static_assert(P::V == 4, "fused lanes come in fours or eights");
      return reinterpret_cast<Lanes>(_mm256_fmadd_pd(reinterpret_cast<__m256d>(x),
                                                     reinterpret_cast<__m256d>(y),
                                                     reinterpret_cast<__m256d>(s)));
    }
  }

  // One dot product by `r`; `peel` seeds lane 0 of accumulator 0 with the
  // product of k = 0 and starts the steps at k = 1; `plain` sums everything
  // one at a time (the sx member's loops on a reference not a multiple of 8).
  template <DotRule r>
  static double dot(Vec x, Vec y, zmt_int k, bool peel, bool plain) {
    constexpr int V = P::V;
    if (plain) {
      double s = 0.0;
      for (zmt_int l = 0; l < k; ++l) s = madd(x[l], y[l], s);
      return s;
    }
    Lanes acc[r.nacc] = {};
    zmt_int l = 0;
    if (peel) {
      acc[0][0] = x[0] * y[0];
      l = 1;
    }
    constexpr zmt_int step = zmt_int{r.unroll} * V;
    for (; l + step <= k; l += step)
#pragma GCC unroll 8
      for (int u = 0; u < r.unroll; ++u)
        acc[u % r.nacc] = vmadd(load(x, l + u * V), load(y, l + u * V), acc[u % r.nacc]);
    if constexpr (r.tail_unroll > 0) {
      constexpr zmt_int tstep = zmt_int{r.tail_unroll} * V;
      for (; l + tstep <= k; l += tstep)
#pragma GCC unroll 8
        for (int u = 0; u < r.tail_unroll; ++u)
          acc[0] = vmadd(load(x, l + u * V), load(y, l + u * V), acc[0]);
    }
    Lanes v = acc[0];
    if constexpr (r.nacc == 2) {
      v = acc[0] + acc[1];
    } else if constexpr (r.nacc == 4) {
      v = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    } else if constexpr (r.nacc == 8) {
      v = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    }
    double s;
    if constexpr (V == 2) {
      s = v[0] + v[1];
    } else if constexpr (V == 4) {
      s = (v[0] + v[2]) + (v[1] + v[3]);
    } else {
      s = ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]));
    }
    for (; l < k; ++l) s = madd(x[l], y[l], s);
    return s;
  }

  static void store(double* cij, double s, double alpha, double beta) {
    const double as = alpha * s;
    if (beta == 0.0)
      st(cij, as);
    else if constexpr (P::fused)
      st(cij, std::fma(beta, ld(cij), as));
    else
      st(cij, beta * ld(cij) + as);
  }
};

inline void clear_column(zmt_int m, double* c) {
  if (m > 12)
    std::memset(static_cast<void*>(c), 0, static_cast<std::size_t>(m) * sizeof(double));
  else
    for (zmt_int i = 0; i < m; ++i) st(c + i, +0.0);
}

inline void scale_column(zmt_int m, double s, double* c) {
  for (zmt_int i = 0; i < m; ++i) st(c + i, ld(c + i) * s);
}

// The sx member's peel of a loop of `len` elements, `step` a vector step,
// on reference `p`: 1 when the first element goes alone.
template <class P>
bool peels(const double* p, zmt_int len, zmt_int step) {
  if constexpr (!P::peel) {
    return false;
  } else {
    return phase(p) == 1 && len >= 1 + step;
  }
}

template <class P>
bool plain_loop(const double* p, zmt_int len, zmt_int step) {
  if constexpr (!P::peel) {
    return false;
  } else {
    const int ph = phase(p);
    return ph < 0 || (ph == 1 && len < 1 + step);
  }
}

// Runs of `depth` (1, 2, 4 or 8) k values from l over column j.
template <class P>
void update(zmt_int m, int depth, zmt_int l, zmt_int j, double alpha, const double* a,
            zmt_int lda, const double* b, zmt_int ldb, bool bn, double* c, zmt_int ldc) {
  using Ar = Arith<P>;
  double bv[8];
  for (int t = 0; t < depth; ++t)
    bv[t] = alpha * ld(bn ? b + (l + t) + j * ldb : b + j + (l + t) * ldb);
  double* cj = c + j * ldc;
  const double* al = a + l * lda;
  if (depth == 8) {
    const bool pe = peels<P>(cj, m, P::rows8);
    for (zmt_int i = 0; i < m; ++i) {
      double av[8];
      for (int t = 0; t < 8; ++t) av[t] = ld(al + i + t * lda);
      st(cj + i, Ar::eight(ld(cj + i), av, bv, pe && i == 0));
    }
    return;
  }
  for (zmt_int i = 0; i < m; ++i) {
    double v = ld(cj + i);
    for (int t = 0; t < depth; ++t) v = Ar::madd(ld(al + i + t * lda), bv[t], v);
    st(cj + i, v);
  }
}

template <class P>
void column_update(zmt_int m, zmt_int n, zmt_int k, double alpha, const double* a, zmt_int lda,
                   const double* b, zmt_int ldb, bool bn, double beta, double* c, zmt_int ldc) {
  if (beta == 0.0) {
    for (zmt_int j = 0; j < n; ++j) clear_column(m, c + j * ldc);
  } else if (!(beta == 1.0)) {
    for (zmt_int j = 0; j < n; ++j) scale_column(m, beta, c + j * ldc);
  }
  const zmt_int k4 = k / 4 * 4;
  for (zmt_int j = 0; j < n; ++j) {
    zmt_int l = 0;
    for (; l + 8 <= k4; l += 8) update<P>(m, 8, l, j, alpha, a, lda, b, ldb, bn, c, ldc);
    if (l < k4) update<P>(m, 4, l, j, alpha, a, lda, b, ldb, bn, c, ldc);
  }
  if (k4 == k) return;
  for (zmt_int j = 0; j < n; ++j) {
    if (k - k4 >= 2) update<P>(m, 2, k4, j, alpha, a, lda, b, ldb, bn, c, ldc);
    if ((k - k4) & 1) update<P>(m, 1, k - 1, j, alpha, a, lda, b, ldb, bn, c, ldc);
  }
}

template <class P>
void dot_forms(zmt_int m, zmt_int n, zmt_int k, double alpha, const double* a, zmt_int lda,
               const double* b, zmt_int ldb, bool bn, double beta, double* c, zmt_int ldc) {
  using Ar = Arith<P>;
  const auto step = [](const DotRule& r) { return zmt_int{r.unroll} * P::V; };
  const auto row = [&](zmt_int i) { return Vec{a + i * lda, 1}; };
  const auto put = [&](zmt_int i, zmt_int j, double s) {
    Ar::store(c + i + j * ldc, s, alpha, beta);
  };
  if (bn) {
    const zmt_int m4 = m / 4 * 4;
    for (zmt_int j = 0; j < n; ++j) {
      const Vec y{b + j * ldb, 1};
      const bool pe = peels<P>(y.p, k, step(P::group)),
                 pl = plain_loop<P>(y.p, k, step(P::group));
      for (zmt_int i = 0; i < m4; ++i)
        put(i, j, Ar::template dot<P::group>(row(i), y, k, pe, pl));
    }
    if (m4 == m) return;
    for (zmt_int j = 0; j < n; ++j) {
      const Vec y{b + j * ldb, 1};
      zmt_int i = m4;
      if (m - m4 >= 2) {
        const bool pe = peels<P>(y.p, k, step(P::pair_first)),
                   pl = plain_loop<P>(y.p, k, step(P::pair_first));
        put(i, j, Ar::template dot<P::pair_first>(row(i), y, k, pe, pl));
        put(i + 1, j, Ar::template dot<P::pair_second>(row(i + 1), y, k, pe, pl));
        i += 2;
      }
      if (i < m) {
        const bool pe = peels<P>(y.p, k, step(P::single)),
                   pl = plain_loop<P>(y.p, k, step(P::single));
        put(i, j, Ar::template dot<P::single>(row(i), y, k, pe, pl));
      }
    }
    return;
  }
  // TT with beta other than 0: op(B) column j is row j of B.
  for (zmt_int j = 0; j < n; ++j) {
    const Vec y{b + j, ldb};
    zmt_int i = 0;
    for (; i + 2 <= m; i += 2) {
      const double* ref = a + (i + 1) * lda;
      const bool pe = peels<P>(ref, k, step(P::pair_first)),
                 pl = plain_loop<P>(ref, k, step(P::pair_first));
      put(i, j, Ar::template dot<P::pair_first>(row(i), y, k, pe, pl));
      put(i + 1, j, Ar::template dot<P::pair_second>(row(i + 1), y, k, pe, pl));
    }
    if (i < m) {
      const double* ref = a + i * lda;
      const bool pe = peels<P>(ref, k, step(P::single)),
                 pl = plain_loop<P>(ref, k, step(P::single));
      put(i, j, Ar::template dot<P::single>(row(i), y, k, pe, pl));
    }
  }
}

// TT with beta 0: C is the accumulator, alpha applied at the end
// (pst_forms.h, the products fused in the fusing sets).
template <class P>
void tt_blocked(zmt_int m, zmt_int n, zmt_int k, double alpha, const double* a, zmt_int lda,
                const double* b, zmt_int ldb, double* c, zmt_int ldc) {
  pst_forms::tt_zero_beta_accumulate<P::fused>(m, n, k, alpha, a, lda, b, ldb, c, ldc);
}

template <class P>
void run(const char* transa, const char* transb, const zmt_int* pm, const zmt_int* pn,
         const zmt_int* pk, const double* palpha, const double* a, const zmt_int* plda,
         const double* b, const zmt_int* pldb, const double* pbeta, double* c,
         const zmt_int* pldc) {
  const zmt_int m = *pm, n = *pn;
  if (n < 1 || m < 1) return;
  const zmt_int k = *pk > 0 ? *pk : 0, lda = *plda, ldb = *pldb, ldc = *pldc;
  const double alpha = *palpha, beta = *pbeta;
  const bool bn = (*transb & 0xDF) == 'N', an = (*transa & 0xDF) == 'N';
  if (an)
    column_update<P>(m, n, k, alpha, a, lda, b, ldb, bn, beta, c, ldc);
  else if (!bn && beta == 0.0)
    tt_blocked<P>(m, n, k, alpha, a, lda, b, ldb, c, ldc);
  else
    dot_forms<P>(m, n, k, alpha, a, lda, b, ldb, bn, beta, c, ldc);
}

}  // namespace pst_brc
}  // namespace ZMT_KSET_NS
