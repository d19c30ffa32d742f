// The frame of the 32-bit program's matrix-vector products of the avx2,
// avx, sx3 and sx sets, y := alpha·op(A)·x + beta·y: quick returns, the
// hand-over to the reproducible twin, start positions, the beta pass and
// the kernel choice. Each set's gemv32.cpp supplies its kernels and the
// grouping of the beta power kept in y(1) when incy = 0 (a `Set` class),
// and instantiates the frame twice: with the address-dependent row split
// (`by_address`, the routine) and with the address-free one
// (`address_free`, the reproducible twin). The integer type is a template
// parameter: the 32-bit program exports it with its own integers, the
// 64-bit one with 32-bit integers for its tests.
//
// Set interface:
//   static constexpr bool asks_branch;   // hand over unless the branch is off
//   static double beta_power(double t, double beta, idx len);  // t·beta^len
//   template <class Rows> struct kernels;  // the column walks' kernels (below)
// The kernels may group the beta power of their own row split
// (static double beta_power(t, beta, len) there wins over the set's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"
#include "service/cpu/cbwr.h"

namespace ZMT_KSET_NS {
namespace gemv32 {

using idx = std::ptrdiff_t;

// Scalar access to doubles that may sit 4 bytes off their natural boundary
// (legal operands of the 32-bit program).
inline double get(const double* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void put(double* p, double v) { std::memcpy(p, &v, sizeof v); }

// The product after the beta pass: x and y point at x_1 and y_1 (the low
// end of the vector for a negative increment, walked with that increment).
struct problem {
  idx m, n, lda, incx, incy;
  double alpha;
  const double* a;
  const double* x;
  double* y;
  const double* col(idx j) const { return a + j * lda; }
  double X(idx k) const { return get(x + k * incx); }
};

// The alignment rule: rows to take one by one before vector steps of s rows
// over `rows` rows so that p + k0 rows lies on a `boundary`-byte boundary,
// or -1 when the steps are not taken (p not 8-byte aligned, or too few rows
// once peeled).
inline idx align_peel(const void* p, unsigned boundary, idx s, idx rows) {
  const unsigned q = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p) % boundary);
  if (q % 8 != 0) return -1;
  const idx k0 = q == 0 ? 0 : static_cast<idx>((boundary - q) / 8);
  return k0 + s > rows ? -1 : k0;
}

// Row splits. peel(p, boundary, s, rows, from): the rows peeled before the
// vector steps of s rows, or -1 when there are none. The routine applies the
// alignment rule from `from` rows on and starts its steps at the first row
// below; the twin never looks at an address.
struct by_address {
  static constexpr bool reproducible = false;
  static idx peel(const void* p, unsigned boundary, idx s, idx rows, idx from) {
    if (rows < from) return rows >= s ? 0 : -1;
    return align_peel(p, boundary, s, rows);
  }
};
struct address_free {
  static constexpr bool reproducible = true;
  static idx peel(const void*, unsigned, idx s, idx rows, idx) { return rows >= s ? 0 : -1; }
};

// t·beta^groups·per_lane·lanes: `lanes` lanes started as (t, 1, ...), each
// multiplied by beta per_lane times per group, then combined as
// (l0·l2)·(l1·l3) (four lanes) or l0·l1 (two).
inline double lane_power(double t, double beta, idx groups, int lanes, int per_lane) {
  double l[4] = {t, 1.0, 1.0, 1.0};
  for (idx g = 0; g < groups; ++g)
    for (int k = 0; k < lanes; ++k)
      for (int r = 0; r < per_lane; ++r) l[k] = l[k] * beta;
  return lanes == 4 ? (l[0] * l[2]) * (l[1] * l[3]) : l[0] * l[1];
}

// t·beta^len: by the kernels' grouping where they have one, else the set's.
template <class Set, class K>
double beta_power_of(double t, double beta, idx len) {
  if constexpr (requires { K::beta_power(t, beta, len); })
    return K::beta_power(t, beta, len);
  else
    return Set::beta_power(t, beta, len);
}

template <class Set, class K>
void beta_pass(idx len, double beta, double* y, idx inc) {
  if (beta == 1.0) return;
  if (inc == 0) {
    if (len >= 1) put(y, beta == 0.0 ? 0.0 : beta_power_of<Set, K>(get(y), beta, len));
    return;
  }
  if (beta == 0.0) {
    if (inc == 1) {
      std::memset(static_cast<void*>(y), 0, static_cast<std::size_t>(len) * sizeof(double));
    } else {
      for (idx i = 0; i < len; ++i) put(y + i * inc, 0.0);
    }
    return;
  }
  for (idx i = 0; i < len; ++i) put(y + i * inc, beta * get(y + i * inc));
}

// The column walks of the sets' products. K adapts one set's kernels at
// one row split; u (t) holds alpha·x(c + k) for a block's columns.
//   static bool unit(const problem&);  // the unit-increment blocks apply
//   template <int W> static void block(const problem&, idx c, const double* u);
//       unit increments: blocks of 8 columns, then one of 4, 2, 1
//   static double reduce4(const problem&, idx c, const double* u, double s);
//   static double reduce1(const problem&, idx c, double u, double s);
//       incy = 0: blocks of 4, then single columns, summed into y(1)
//   template <int W> static double row(const double* a, idx lda, const double* u, double y);
//       other increments: blocks of 4, then single columns, row by row
// and optionally (both true when absent)
//   static bool wide(const problem&);  // unit increments: 8- and 2-column blocks
//                                      // (else blocks of 4, then single columns)
//   static bool reduces(const problem&);  // incy = 0 by reduce4 and reduce1
//                                         // (else row by row into y(1))
template <class K>
void product_walk(const problem& p, bool unit) {
  const idx n = p.n;
  double u[8];
  auto scalars = [&](idx c, int w) {
    for (int k = 0; k < w; ++k) u[k] = p.alpha * p.X(c + k);
  };
  bool wide = true, reduces = true;
  if constexpr (requires { K::wide(p); }) wide = K::wide(p);
  if constexpr (requires { K::reduces(p); }) reduces = K::reduces(p);
  if (unit && !wide) {
    idx c = 0;
    for (; n - c >= 4; c += 4) {
      scalars(c, 4);
      K::template block<4>(p, c, u);
    }
    for (; c < n; ++c) {
      scalars(c, 1);
      K::template block<1>(p, c, u);
    }
    return;
  }
  if (unit) {
    idx c = 0;
    for (; n - c >= 8; c += 8) {
      scalars(c, 8);
      K::template block<8>(p, c, u);
    }
    if (n - c >= 4) {
      scalars(c, 4);
      K::template block<4>(p, c, u);
      c += 4;
    }
    if (n - c >= 2) {
      scalars(c, 2);
      K::template block<2>(p, c, u);
      c += 2;
    }
    if (n - c == 1) {
      scalars(c, 1);
      K::template block<1>(p, c, u);
    }
    return;
  }
  const idx g4 = n / 4 * 4;
  if (p.incy == 0 && reduces) {
    double s = get(p.y);
    for (idx c = 0; c < g4; c += 4) {
      scalars(c, 4);
      s = K::reduce4(p, c, u, s);
      put(p.y, s);
    }
    for (idx c = g4; c < n; ++c) {
      s = K::reduce1(p, c, p.alpha * p.X(c), s);
      put(p.y, s);
    }
    return;
  }
  for (idx c = 0; c < n;) {
    const int w = c < g4 ? 4 : 1;
    scalars(c, w);
    const double* a = p.col(c);
    for (idx i = 0; i < p.m; ++i) {
      double* yi = p.y + i * p.incy;
      put(yi, w == 4 ? K::template row<4>(a + i, p.lda, u, get(yi))
                     : K::template row<1>(a + i, p.lda, u, get(yi)));
    }
    c += w;
  }
}

// Transposed: y(j) gets alpha times the dot of column j with x, blocks of 4
// columns, then (pairs) one of 2, then single columns.
//   static void dots4(const problem&, idx c, double* d);
//   static void dots2(const problem&, idx c, double* d);
//   static double dot1(const problem&, idx c);
//   static double add_dot(double y, double alpha, double d);  // y + alpha·d
template <class K>
void dots_walk(const problem& p, bool pairs) {
  const idx n = p.n, g4 = n / 4 * 4;
  auto update = [&](idx j, double d) {
    double* yj = p.y + j * p.incy;
    put(yj, K::add_dot(get(yj), p.alpha, d));
  };
  double d[4];
  idx c = 0;
  for (; c < g4; c += 4) {
    K::dots4(p, c, d);
    for (int k = 0; k < 4; ++k) update(c + k, d[k]);
  }
  if (pairs && n - c >= 2) {
    K::dots2(p, c, d);
    update(c, d[0]);
    update(c + 1, d[1]);
    c += 2;
  }
  for (; c < n; ++c) update(c, K::dot1(p, c));
}

template <class Set, class Rows, class Idx>
void gemv(const char* trans, const Idx* pm, const Idx* pn, const double* palpha, const double* a,
          const Idx* plda, const double* x, const Idx* pincx, const double* pbeta, double* y,
          const Idx* pincy) {
  const idx m = *pm, n = *pn;
  if (m <= 0 || n <= 0) return;
  const double alpha = *palpha, beta = *pbeta;
  if (alpha == 0.0 && beta == 1.0) return;
  if constexpr (Set::asks_branch && !Rows::reproducible) {
    if (zmt_serv_cbwr_get(1) != 1) {
      gemv<Set, address_free>(trans, pm, pn, palpha, a, plda, x, pincx, pbeta, y, pincy);
      return;
    }
  }
  const bool tr = !(*trans == 'N' || *trans == 'n');
  const idx lda = *plda, incx = *pincx, incy = *pincy;
  const idx lenx = tr ? m : n, leny = tr ? n : m;
  const double* xs = incx > 0 ? x : x - (lenx - 1) * incx;
  double* ys = incy > 0 ? y : y - (leny - 1) * incy;
  using K = typename Set::template kernels<Rows>;
  beta_pass<Set, K>(leny, beta, ys, incy);
  if (alpha == 0.0) return;
  const problem p{m, n, lda, incx, incy, alpha, a, xs, ys};
  if (tr) {
    dots_walk<K>(p, K::unit(p));
  } else {
    product_walk<K>(p, K::unit(p));
  }
}

}  // namespace gemv32
}  // namespace ZMT_KSET_NS

// The exports of one set: in the 32-bit program its xdgemv (and, with a
// twin, xdgemv_cnr); in the 64-bit program the same code with 32-bit
// integers under zmt_blas_<set>_i32_xdgemv[_cnr], for its tests.
#if ZMT_BITS == 32
#define ZMT_GEMV32_EXPORT_(name, Set, Rows)                                                        \
  extern "C" void ZMT_BLAS_KSET(name)(const char* trans, const zmt_int* m, const zmt_int* n,     \
                                      const double* alpha, const double* a, const zmt_int* lda,  \
                                      const double* x, const zmt_int* incx, const double* beta,  \
                                      double* y, const zmt_int* incy, zmt_strlen) {              \
    ZMT_KSET_NS::gemv32::gemv<Set, ZMT_KSET_NS::gemv32::Rows>(trans, m, n, alpha, a, lda, x,     \
                                                              incx, beta, y, incy);              \
  }
#define ZMT_GEMV32_EXPORTS(Set) ZMT_GEMV32_EXPORT_(xdgemv, Set, by_address)
#define ZMT_GEMV32_EXPORTS_WITH_TWIN(Set) \
  ZMT_GEMV32_EXPORTS(Set) ZMT_GEMV32_EXPORT_(xdgemv_cnr, Set, address_free)
#else
#define ZMT_GEMV32_EXPORT_(name, Set, Rows)                                                      \
  extern "C" void ZMT_BLAS_KSET(i32_##name)(                                                   \
      const char* trans, const std::int32_t* m, const std::int32_t* n, const double* alpha,    \
      const double* a, const std::int32_t* lda, const double* x, const std::int32_t* incx,     \
      const double* beta, double* y, const std::int32_t* incy) {                               \
    ZMT_KSET_NS::gemv32::gemv<Set, ZMT_KSET_NS::gemv32::Rows>(trans, m, n, alpha, a, lda, x,   \
                                                              incx, beta, y, incy);            \
  }
#define ZMT_GEMV32_EXPORTS(Set) ZMT_GEMV32_EXPORT_(xdgemv, Set, by_address)
#define ZMT_GEMV32_EXPORTS_WITH_TWIN(Set) \
  ZMT_GEMV32_EXPORTS(Set) ZMT_GEMV32_EXPORT_(xdgemv_cnr, Set, address_free)
#endif
