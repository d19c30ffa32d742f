// The sx3 set's edge kernel for the odd last row of a block and the two
// kernel entries that send the even rows to one of their family's packed
// kernels and the last row to the edge kernel.
//
// Edge sums: a column of a group of 8 or 4 keeps an even-step and an
// odd-step sum up to the largest even step count, adds them, then the last
// product of an odd depth; a column taken alone keeps eight sums by step
// modulo 8 up to the largest multiple of 8, adds them pairwise
// ((t0+t2)+(t4+t6))+((t1+t3)+(t5+t7)), then the remaining products one by
// one. The store adds C once (or overwrites it when beta is zero).
#if ZMT_BITS == 64

#include <cstdint>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/sx3/sx3_gemm.h"

namespace ZMT_KSET_NS {
namespace {

using idx = zmt_int;

// av(kk) is A(r, kk); bv(kk) is op(B)(kk, j) for the column in hand.
template <class AV, class BV>
inline double group_sum(idx k, AV av, BV bv) {
  const idx ke = k / 2 * 2;
  double e = 0.0, o = 0.0;
  for (idx kk = 0; kk < ke; kk += 2) {
    e += av(kk) * bv(kk);
    o += av(kk + 1) * bv(kk + 1);
  }
  double s = e + o;
  if (k > ke) s += av(ke) * bv(ke);
  return s;
}

template <class AV, class BV>
inline double single_sum(idx k, AV av, BV bv) {
  const idx k8 = k / 8 * 8;
  double t[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (idx kk = 0; kk < k8; kk += 8)
    for (int i = 0; i < 8; ++i) t[i] += av(kk + i) * bv(kk + i);
  double s = ((t[0] + t[2]) + (t[4] + t[6])) + ((t[1] + t[3]) + (t[5] + t[7]));
  for (idx kk = k8; kk < k; ++kk) s += av(kk) * bv(kk);
  return s;
}

inline void store(double* c, double s, bool beta0) { *c = beta0 ? s : s + *c; }

typedef void (*kernel_fn)(const char*, const char*, const zmt_int*, const zmt_int*,
                          const zmt_int*, const double*, const double*, const zmt_int*,
                          const double*, const zmt_int*, const double*, double*, const zmt_int*,
                          double*);

// [B as the caller's][C unaligned][beta zero]
struct family {
  kernel_fn k[2][2][2];
};

const family kernel_family = {{{{zmt_blas_sx3_dgemm_kernel_0_0, zmt_blas_sx3_dgemm_kernel_0_0_b0},
                                 {zmt_blas_sx3_dgemm_kernel_0_1, zmt_blas_sx3_dgemm_kernel_0_1_b0}},
                                {{zmt_blas_sx3_dgemm_kernel_1_0, zmt_blas_sx3_dgemm_kernel_1_0_b0},
                                 {zmt_blas_sx3_dgemm_kernel_1_1, zmt_blas_sx3_dgemm_kernel_1_1_b0}}}};
const family ker1_family = {{{{zmt_blas_sx3_dgemm_ker1_0_0, zmt_blas_sx3_dgemm_ker1_0_0_b0},
                               {zmt_blas_sx3_dgemm_ker1_0_1, zmt_blas_sx3_dgemm_ker1_0_1_b0}},
                              {{zmt_blas_sx3_dgemm_ker1_1_0, zmt_blas_sx3_dgemm_ker1_1_0_b0},
                               {zmt_blas_sx3_dgemm_ker1_1_1, zmt_blas_sx3_dgemm_ker1_1_1_b0}}}};

inline void entry(const family& f, const char* transa, const char* transb, const idx* m,
                  const idx* n, const idx* k, const double* alpha, const double* a,
                  const idx* lda, const double* b, const idx* ldb, const double* beta, double* c,
                  const idx* ldc, double* ext, std::int32_t mode) {
  const idx me = *m - *m % 2, mr = *m % 2;
  const bool raw = mode != 2, zero = *beta == 0.0;
  // The address first; ldc is read only for an aligned C.
  const bool unaligned = reinterpret_cast<std::uintptr_t>(c) % 16 != 0 || *ldc % 2 != 0;
  if (me != 0)
    f.k[raw][unaligned][zero](transa, transb, &me, n, k, alpha, a, lda, b, ldb, beta, c, ldc, ext);
  if (mr != 0)
    zmt_blas_sx3_dgemm_ker0_pst(transa, transb, &mr, n, k, alpha, a + (me / 2) * *lda, lda, b,
                                ldb, beta, c + me, ldc, mode);
}

}  // namespace
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS;

extern "C" {

void zmt_blas_sx3_dgemm_ker0_pst(const char*, const char* transb, const zmt_int* pm,
                                 const zmt_int* pn, const zmt_int* pk, const double*,
                                 const double* a, const zmt_int* plda, const double* b,
                                 const zmt_int* pldb, const double* beta, double* c,
                                 const zmt_int* pldc, std::int32_t mode) {
  const idx m = *pm, n = *pn;
  if (m < 1 || n < 1) return;
  const idx k = *pk, lda = *plda, ldb = *pldb, ldc = *pldc;
  const bool beta0 = *beta == 0.0;
  for (idx r = 0; r < m; ++r) {
    const double* ar = a + (r / 2) * lda + r % 2;
    auto av = [=](idx kk) { return ar[2 * kk]; };
    double* cr = c + r;
    if (mode == 2) {
      const idx nf = n / 8;
      for (idx q = 0; q < nf; ++q) {
        const double* panel = b + q * ldb;
        for (idx u = 0; u < 8; ++u)
          store(cr + (8 * q + u) * ldc,
                group_sum(k, av, [=](idx kk) { return panel[8 * kk + u]; }), beta0);
      }
      const double* panel = b + nf * ldb;
      idx j = 8 * nf;
      if (n - j >= 4) {
        for (idx u = 0; u < 4; ++u)
          store(cr + (j + u) * ldc, group_sum(k, av, [=](idx kk) { return panel[4 * kk + u]; }),
                beta0);
        panel += 4 * k;
        j += 4;
      }
      const idx rest = n - j, width = rest == 3 ? 4 : 2;
      for (idx u = 0; u < rest; ++u)
        store(cr + (j + u) * ldc,
              single_sum(k, av, [=](idx kk) { return panel[width * kk + u]; }), beta0);
    } else {
      const bool trans = *transb != 'N' && *transb != 'n';
      auto column = [=](idx j) {
        return [=](idx kk) { return trans ? b[j + kk * ldb] : b[kk + j * ldb]; };
      };
      const idx n4 = n / 4 * 4;
      for (idx j = 0; j < n4; ++j) store(cr + j * ldc, group_sum(k, av, column(j)), beta0);
      for (idx j = n4; j < n; ++j) store(cr + j * ldc, single_sum(k, av, column(j)), beta0);
    }
  }
}

void zmt_blas_sx3_dgemm_ker0(const char* transa, const char* transb, const zmt_int* m,
                             const zmt_int* n, const zmt_int* k, const double* alpha,
                             const double* a, const zmt_int* lda, const double* b,
                             const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc,
                             double* ext, std::int32_t mode) {
  entry(kernel_family, transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, ext, mode);
}

void zmt_blas_sx3_dgemm_ker1(const char* transa, const char* transb, const zmt_int* m,
                             const zmt_int* n, const zmt_int* k, const double* alpha,
                             const double* a, const zmt_int* lda, const double* b,
                             const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc,
                             double* ext, std::int32_t mode) {
  entry(ker1_family, transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, ext, mode);
}

}  // extern "C"

#endif  // ZMT_BITS == 64
