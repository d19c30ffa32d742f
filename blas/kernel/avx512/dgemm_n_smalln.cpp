// C := alpha*A*B + beta*C for a C of two columns (A m x k, B k x 2, neither
// transposed): each column of C is a running sum of columns of A scaled by
// alpha*B(p, j).
//
// Every element follows one fixed order, whichever row chunk or depth block
// it falls into: c := beta*C (+0.0 when beta is 0, C never read), then
// c := fma(A(i, p), alpha*B(p, j), c) for p = 0, 1, ..., k-1.
//
// Depth goes in blocks of 4, then 2, then 1 (beta enters with the first
// block); each block sweeps the rows in chunks of 32, then 16, 8, 4, 2 and 1
// rows with vectors of matching width, so no row outside the m rows is
// touched and no masks are needed.
#include <immintrin.h>

#include <cstddef>
#include <type_traits>

#include "blas/kernel/avx512/avx512_kernels.h"
#include "blas/kernel/common/kset.h"

namespace ZMT_KSET_NS {
namespace {

using idx = std::ptrdiff_t;

// Vectors of 8, 4, 2 and 1 doubles with the same few operations.
#define ZMT_VECTOR_WIDTH(name, type, n, pre)                                  \
  struct name {                                                               \
    using V = type;                                                           \
    static constexpr int lanes = n;                                           \
    static V load(const double* p) { return pre##_loadu_pd(p); }              \
    static void store(double* p, V v) { pre##_storeu_pd(p, v); }             \
    static V set1(double x) { return pre##_set1_pd(x); }                      \
    static V zero() { return pre##_setzero_pd(); }                            \
    static V mul(V x, V y) { return pre##_mul_pd(x, y); }                     \
    static V fma(V x, V y, V z) { return pre##_fmadd_pd(x, y, z); }           \
  };
ZMT_VECTOR_WIDTH(w8, __m512d, 8, _mm512)
ZMT_VECTOR_WIDTH(w4, __m256d, 4, _mm256)
ZMT_VECTOR_WIDTH(w2, __m128d, 2, _mm)
#undef ZMT_VECTOR_WIDTH
struct w1 {
  using V = __m128d;
  static constexpr int lanes = 1;
  static V load(const double* p) { return _mm_load_sd(p); }
  static void store(double* p, V v) { _mm_store_sd(p, v); }
  static V set1(double x) { return _mm_set_sd(x); }
  static V zero() { return _mm_setzero_pd(); }
  static V mul(V x, V y) { return _mm_mul_sd(x, y); }
  static V fma(V x, V y, V z) { return _mm_fmadd_sd(x, y, z); }
};

// How a block starts from C: the first block of the general kernel scales it
// by beta, the first block of the beta-zero kernel starts from +0.0, later
// blocks load the partial result.
enum class start { load, scale, zero };

// Rows i .. i + NV*W::lanes - 1 of both columns, Q depth indices.
template <class W, int NV, int Q, start S>
inline void chunk(idx i, const double* a, idx lda, const double (&coef)[Q][2], double beta,
                  double* c, idx ldc) {
  using V = typename W::V;
  constexpr int L = W::lanes;
  V x[2][NV];
#pragma GCC unroll 2
  for (int j = 0; j < 2; ++j)
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
      if (S == start::zero) {
        x[j][v] = W::zero();
      } else {
        x[j][v] = W::load(c + i + v * L + j * ldc);
        if (S == start::scale) x[j][v] = W::mul(x[j][v], W::set1(beta));
      }
    }
#pragma GCC unroll 4
  for (int q = 0; q < Q; ++q) {
    const V c0 = W::set1(coef[q][0]), c1 = W::set1(coef[q][1]);
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
      const V av = W::load(a + i + v * L + q * lda);
      x[0][v] = W::fma(av, c0, x[0][v]);
      x[1][v] = W::fma(av, c1, x[1][v]);
    }
  }
#pragma GCC unroll 2
  for (int j = 0; j < 2; ++j)
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) W::store(c + i + v * L + j * ldc, x[j][v]);
}

// One depth block of Q indices from p on, applied to all m rows.
template <int Q, start S>
void depth_block(idx m, idx p, double alpha, const double* a, idx lda, const double* b, idx ldb,
                 double beta, double* c, idx ldc) {
  double coef[Q][2];
  for (int q = 0; q < Q; ++q)
    for (int j = 0; j < 2; ++j) coef[q][j] = alpha * b[p + q + j * ldb];
  a += p * lda;
  idx i = 0;
  for (; m - i >= 32; i += 32) chunk<w8, 4, Q, S>(i, a, lda, coef, beta, c, ldc);
  // The tail chunks: 16, 8, 4, 2 and 1 rows by the bits of m.
  auto tail = [&](auto width, auto vectors) {
    using W = decltype(width);
    constexpr int NV = decltype(vectors)::value;
    if (m & (NV * W::lanes)) {
      chunk<W, NV, Q, S>(i, a, lda, coef, beta, c, ldc);
      i += NV * W::lanes;
    }
  };
  using one = std::integral_constant<int, 1>;
  tail(w8{}, std::integral_constant<int, 2>{});
  tail(w8{}, one{});
  tail(w4{}, one{});
  tail(w2{}, one{});
  tail(w1{}, one{});
}

template <int Q, start First>
inline void next_block(idx& p, idx m, double alpha, const double* a, idx lda, const double* b,
                       idx ldb, double beta, double* c, idx ldc) {
  if (p == 0)
    depth_block<Q, First>(m, p, alpha, a, lda, b, ldb, beta, c, ldc);
  else
    depth_block<Q, start::load>(m, p, alpha, a, lda, b, ldb, beta, c, ldc);
  p += Q;
}

template <start First>
void kernel(idx m, idx k, double alpha, const double* a, idx lda, const double* b, idx ldb,
            double beta, double* c, idx ldc) {
  idx p = 0;
  while (k - p >= 4) next_block<4, First>(p, m, alpha, a, lda, b, ldb, beta, c, ldc);
  if (k & 2) next_block<2, First>(p, m, alpha, a, lda, b, ldb, beta, c, ldc);
  if (k & 1) next_block<1, First>(p, m, alpha, a, lda, b, ldb, beta, c, ldc);
}

void dgemm_n_n2(const zmt_int* m, const zmt_int* k, const double* alpha, const double* a,
                const zmt_int* lda, const double* b, const zmt_int* ldb, const double* beta,
                double* c, const zmt_int* ldc) {
  kernel<start::scale>(*m, *k, *alpha, a, *lda, b, *ldb, *beta, c, *ldc);
}

void dgemm_n_n2_b0(const zmt_int* m, const zmt_int* k, const double* alpha, const double* a,
                   const zmt_int* lda, const double* b, const zmt_int* ldb,
                   const double* /*beta, not read*/, double* c, const zmt_int* ldc) {
  kernel<start::zero>(*m, *k, *alpha, a, *lda, b, *ldb, 0.0, c, *ldc);
}

}  // namespace
}  // namespace ZMT_KSET_NS

// n is not read: C always has two columns here.
extern "C" void ZMT_BLAS_KSET(dgemm_n_smalln)(const zmt_int* m, const zmt_int* /*n*/,
                                              const zmt_int* k, const double* alpha,
                                              const double* a, const zmt_int* lda,
                                              const double* b, const zmt_int* ldb,
                                              const double* beta, double* c, const zmt_int* ldc) {
  if (*beta == 0.0)
    ZMT_KSET_NS::dgemm_n_n2_b0(m, k, alpha, a, lda, b, ldb, beta, c, ldc);
  else
    ZMT_KSET_NS::dgemm_n_n2(m, k, alpha, a, lda, b, ldb, beta, c, ldc);
}
