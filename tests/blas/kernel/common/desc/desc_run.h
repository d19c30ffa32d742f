// Running one descriptor set's blocked GEMM driver in a test: a working
// descriptor filled from one record of the set's table, and one driver call
// in a given loop order. The caller-packed orders (8, 16, 32, 64) get their
// operands packed with the descriptor's packers at its panel distances, as
// the threaded GEMM hands them; order 64's caller scales C itself (for a
// zero beta too in the 32-bit program, whose kernels always add to C).
// Where the set's orders 4 and 16 take the caller's op(B) as packed panels
// (caller_packs_b), the caller packs it for those orders too; they then
// need the depth and the columns within one block.
#pragma once

#include <cstdint>

#include "blas/kernel/common/desc/gemm_ker_entry.h"
#include "blas/kernel/common/desc/gemm_kernel_desc.h"
#include "support/blas_values.h"
#include "tests/blas/models/gemm_reference.h"

namespace desc_run {

using par_fn = int (*)(const char*, const char*, const zmt_int*, const zmt_int*, const zmt_int*,
                       const double*, const double*, const zmt_int*, const double*,
                       const zmt_int*, const double*, double*, const zmt_int*, int,
                       gemm_kernel_desc*, zmt_strlen, zmt_strlen);
using mscale_fn = void (*)(const zmt_int*, const zmt_int*, const double*, double*, const zmt_int*);

// A cleared descriptor filled from record `index` of a set's table,
// whatever this processor would choose.
inline gemm_kernel_desc desc_of(const gemm_ker_entry* table, int index) {
  gemm_kernel_desc d{};
  const gemm_ker_entry& e = table[index];
  d.kernel_index = index;
  d.version_mask = static_cast<std::int32_t>(e.version_mask);
  d.unroll_m = e.unroll_m, d.unroll_n = e.unroll_n, d.unroll_k = e.unroll_k;
  d.min_m = e.min_m, d.min_n = e.min_n, d.min_k = e.min_k;
  d.b_buffer_count = e.b_buffer_count;
  d.get_blks_size = e.get_blks_size;
  d.get_bufs_size = e.get_bufs_size;
  d.get_bufs = e.get_bufs;
  d.copyan = e.copyan, d.copyat = e.copyat, d.copyac = e.copyac;
  d.copybn = e.copybn, d.copybt = e.copybt, d.copybc = e.copybc;
  d.copya_ext = e.copya_ext, d.copyb_ext = e.copyb_ext;
  d.kernel = reinterpret_cast<gemm_desc_kernel_fn>(e.kernel);
  return d;
}

// One driver call on descriptor d (block sizes set or 0).
inline int run_version(gemm_kernel_desc d, par_fn par, mscale_fn mscale, int version,
                       const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k,
                       double alpha, gemm_reference::operand& a, gemm_reference::operand& b,
                       double beta, gemm_reference::c_block& c, bool caller_packs_b = false) {
  using gemm_reference::transposed;
  const double* pa = a.v.data();
  const double* pb = b.v.data();
  const zmt_int* lda = &a.ld;
  const zmt_int* ldb = &b.ld;
  const bool packs_a = version == 8 || version == 16 || version == 64;
  const bool packs_b =
      version == 32 || version == 64 || (caller_packs_b && (version == 4 || version == 16));
  if (packs_a || packs_b) {
    d.get_blks_size(&m, &n, &k, &d);
    d.get_bufs_size(103, 107, &m, &n, &k, &d);
  }
  const zmt_int panels_a = (m + d.unroll_m - 1) / d.unroll_m;
  const zmt_int panels_b = (n + d.unroll_n - 1) / d.unroll_n;
  zmt_test::buffer abuf(static_cast<std::size_t>(panels_a * d.a_panel_distance + 64));
  zmt_test::buffer bbuf(static_cast<std::size_t>(panels_b * d.b_panel_distance + 64));
  if (packs_a) {
    (transposed(ta) ? d.copyat : d.copyan)(&m, &k, a.v.data(), &a.ld, abuf.at(0),
                                            &d.a_panel_distance, &alpha);
    pa = abuf.at(0);
    lda = &d.a_panel_distance;
  }
  if (packs_b) {
    (transposed(tb) ? d.copybt : d.copybn)(&k, &n, b.v.data(), &b.ld, bbuf.at(0),
                                            &d.b_panel_distance, nullptr);
    pb = bbuf.at(0);
    ldb = &d.b_panel_distance;
  }
  double beta_in = beta;
  const bool kernels_add = ZMT_BITS == 32;
  if (version == 64 && !(beta == 1.0) && (kernels_add || !(beta == 0.0))) {
    mscale(&m, &n, &beta, c.v.data(), &c.ld);
    beta_in = 1.0;
  }
  return par(ta, tb, &m, &n, &k, &alpha, pa, lda, pb, ldb, &beta_in, c.v.data(), &c.ld, version,
             &d, 1, 1);
}

}  // namespace desc_run
