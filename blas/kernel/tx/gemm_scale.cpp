// The tx set's C clearing and scaling for the GEMM driver's alpha-0 road:
// zerom stores +0 without reading C, scalm multiplies every element by
// beta (a NaN beta included). Rows m to ldc-1 of a column are never touched.
// They are the two halves of the shared scaling pass (gemm_mscale.h). The
// earlier 32-bit program names them dzerom and dscalm.
#include "blas/kernel/common/gemm/gemm_mscale.h"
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
  ZMT_KSET_NS::gemm_zerom(m, n, c, ldc);
}

extern "C" void ZMT_TX_SCALM(const zmt_int* m, const zmt_int* n, const double* beta, double* c,
                             const zmt_int* ldc) {
  ZMT_KSET_NS::gemm_scalm(m, n, beta, c, ldc);
}
