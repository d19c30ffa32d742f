// The tx set's C clearing and scaling for the GEMM driver's alpha-0 road:
// zerom stores +0 without reading C, scalm multiplies every element by
// beta (a NaN beta included). Rows m to ldc-1 of a column are never touched.
// The earlier 32-bit program names them dzerom and dscalm.
#include "blas/kernel/common/kset.h"
#if ZMT_BITS == 64
#include "blas/kernel/tx/tx_driver.h"
#define ZMT_TX_ZEROM zmt_blas_tx_dgemm_zerom
#define ZMT_TX_SCALM zmt_blas_tx_dgemm_scalm
#else
#include "blas/kernel/tx/tx_gemm.h"
#define ZMT_TX_ZEROM zmt_blas_tx_dzerom
#define ZMT_TX_SCALM zmt_blas_tx_dscalm
#endif

extern "C" void ZMT_TX_ZEROM(const zmt_int* m, const zmt_int* n, double* c, const zmt_int* ldc) {
  const zmt_int mm = *m, nn = *n, ld = *ldc;
  if (mm <= 0 || nn <= 0) return;
  for (zmt_int j = 0; j < nn; ++j)
    for (zmt_int i = 0; i < mm; ++i) c[i + j * ld] = +0.0;
}

extern "C" void ZMT_TX_SCALM(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                             const zmt_int* ldc) {
  const zmt_int mm = *m, nn = *n, ld = *ldc;
  if (mm <= 0 || nn <= 0) return;
  const double be = *beta;
  for (zmt_int j = 0; j < nn; ++j)
    for (zmt_int i = 0; i < mm; ++i) c[i + j * ld] = c[i + j * ld] * be;
}
