// Kernel entries of the two descriptors: one block of C, its rows in
// multiples of 4 to a micro-kernel chosen once per block (how B arrives,
// whether beta is zero and, under qtw, whether C is 16-byte aligned), the 1
// to 3 rows left to the descriptor's edge kernel.
#if ZMT_BITS == 64

#include <cstdint>

#include "blas/kernel/sx/sx_gemm.h"

namespace {

typedef void (*micro_fn)(const char*, const char*, const zmt_int*, const zmt_int*, const zmt_int*,
                         const double*, const double*, const zmt_int*, const double*,
                         const zmt_int*, const double*, double*, const zmt_int*, double*);
typedef void (*edge_fn)(const char*, const char*, const zmt_int*, const zmt_int*, const zmt_int*,
                        const double*, const double*, const zmt_int*, const double*,
                        const zmt_int*, const double*, double*, const zmt_int*, std::int32_t);

inline void run(micro_fn micro, edge_fn edge, const char* transa, const char* transb,
                const zmt_int* m, const zmt_int* n, const zmt_int* k, const double* alpha,
                const double* a, const zmt_int* astride, const double* b, const zmt_int* ldb,
                const double* beta, double* c, const zmt_int* ldc, double* work,
                std::int32_t code) {
  const zmt_int m4 = *m / 4 * 4, r = *m - m4;
  if (m4 != 0) micro(transa, transb, &m4, n, k, alpha, a, astride, b, ldb, beta, c, ldc, work);
  if (r != 0)
    edge(transa, transb, &r, n, k, alpha, a + m4 / 4 * *astride, astride, b, ldb, beta, c + m4,
         ldc, code);
}

}  // namespace

extern "C" {

void zmt_blas_sx_dgemm_ker0(const char* transa, const char* transb, const zmt_int* m,
                            const zmt_int* n, const zmt_int* k, const double* alpha,
                            const double* a, const zmt_int* astride, const double* b,
                            const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc,
                            double* work, std::int32_t code) {
  const bool zero = *beta == 0.0;
  micro_fn micro;
  if (code == 2)
    micro = zero ? zmt_blas_sx_dgemm_ker0_0_b0 : zmt_blas_sx_dgemm_ker0_0;
  else
    micro = zero ? zmt_blas_sx_dgemm_ker0_1_b0 : zmt_blas_sx_dgemm_ker0_1;
  run(micro, zmt_blas_sx_dgemm_ker0_pst, transa, transb, m, n, k, alpha, a, astride, b, ldb, beta,
      c, ldc, work, code);
}

void zmt_blas_sx_dgemm_ker0_qtw(const char* transa, const char* transb, const zmt_int* m,
                                const zmt_int* n, const zmt_int* k, const double* alpha,
                                const double* a, const zmt_int* astride, const double* b,
                                const zmt_int* ldb, const double* beta, double* c,
                                const zmt_int* ldc, double* work, std::int32_t code) {
  const bool zero = *beta == 0.0;
  // The address first; ldc is read only for an aligned C.
  const bool aligned = (reinterpret_cast<std::uintptr_t>(c) & 15) == 0 && (*ldc & 1) == 0;
  static const micro_fn table[2][2][2] = {
      // [B as stored][C unaligned][beta zero]
      {{zmt_blas_sx_dgemm_qtw_ker0_0_0, zmt_blas_sx_dgemm_qtw_ker0_0_0_b0},
       {zmt_blas_sx_dgemm_qtw_ker0_0_1, zmt_blas_sx_dgemm_qtw_ker0_0_1_b0}},
      {{zmt_blas_sx_dgemm_qtw_ker0_1_0, zmt_blas_sx_dgemm_qtw_ker0_1_0_b0},
       {zmt_blas_sx_dgemm_qtw_ker0_1_1, zmt_blas_sx_dgemm_qtw_ker0_1_1_b0}}};
  run(table[code != 2][!aligned][zero], zmt_blas_sx_dgemm_qtw_ker0_pst, transa, transb, m, n, k,
      alpha, a, astride, b, ldb, beta, c, ldc, work, code);
}

}  // extern "C"

#endif  // ZMT_BITS == 64
