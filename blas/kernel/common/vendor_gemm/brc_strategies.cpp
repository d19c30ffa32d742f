// The brc strategies of the baseline sets: 4-row panels of alpha*op(A) and
// the 4x4 SSE2 tile kernels, B packed in 4-column panels or read in place,
// every row packed (variant 1) or whole 4-row panels only (variant 0).
#include "blas/kernel/common/vendor_gemm/strategy_run.h"

#if ZMT_BITS == 64

namespace ZMT_KSET_NS {
namespace {

// B packed wants one more of each dimension.
template <b_source B>
strategy brc_strategy(int variant) {
  constexpr bool packed = B == b_source::brc_packed;
  return {variant == 1 ? ZMT_BLAS_KSET(dgemm_blk_info_1_brc) : ZMT_BLAS_KSET(dgemm_blk_info_0_brc),
          true,
          packed,
          2,
          4,
          4,
          variant == 1 ? 1 : 4,
          1,
          variant};
}

template <b_source B>
void run_brc(int variant, ZMT_KSET_GEMM_PARAMS) {
  run<B>(brc_strategy<B>(variant), nullptr, ZMT_KSET_GEMM_ARGS);
}

}  // namespace
}  // namespace ZMT_KSET_NS

using ZMT_KSET_NS::gemm_int;
namespace vg = ZMT_KSET_NS;

extern "C" {

void ZMT_BLAS_KSET(xdgemm1_1_brc)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  vg::run_brc<vg::b_source::in_place>(1, ZMT_KSET_GEMM_ARGS);
}

void ZMT_BLAS_KSET(xdgemm1_0_brc)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  vg::run_brc<vg::b_source::brc_packed>(1, ZMT_KSET_GEMM_ARGS);
}

void ZMT_BLAS_KSET(xdgemm0_1_brc)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  vg::run_brc<vg::b_source::in_place>(0, ZMT_KSET_GEMM_ARGS);
}

void ZMT_BLAS_KSET(xdgemm0_0_brc)(ZMT_KSET_GEMM_PARAMS, zmt_strlen, zmt_strlen) {
  vg::run_brc<vg::b_source::brc_packed>(0, ZMT_KSET_GEMM_ARGS);
}

// The GEMM worker's entry on family 10h: B packed once per block.
void ZMT_BLAS_KSET(xdgemm1_brc)(ZMT_KSET_GEMM_PARAMS, zmt_strlen transa_len,
                                zmt_strlen transb_len) {
  ZMT_BLAS_KSET(xdgemm1_0_brc)(ZMT_KSET_GEMM_ARGS, transa_len, transb_len);
}

// B is packed only when a block of it (up to 5000 columns of up to 256 depth
// steps) exceeds 256 KiB.
void ZMT_BLAS_KSET(xdgemm0_brc)(ZMT_KSET_GEMM_PARAMS, zmt_strlen transa_len,
                                zmt_strlen transb_len) {
  const gemm_int bytes = vg::vendor_min(*n, 5000) * 8 * vg::vendor_min(*k, 256);
  if (bytes > 0x40000) {
    ZMT_BLAS_KSET(xdgemm0_0_brc)(ZMT_KSET_GEMM_ARGS, transa_len, transb_len);
  } else {
    ZMT_BLAS_KSET(xdgemm0_1_brc)(ZMT_KSET_GEMM_ARGS, transa_len, transb_len);
  }
}

}  // extern "C"

#endif  // ZMT_BITS == 64
