// The k split with summed partial results (partition kind 5): the team is a
// grid of gm x gn C tiles times kp k slices. Slice 0 multiplies into C with
// the caller's beta, the other slices into a shared workspace; after a
// barrier the kp threads of each tile add the partials into C, each for its
// own columns of the tile, in a fixed order, so the result is the same from
// run to run at a given thread count.
#include <algorithm>
#include <cstdint>

#include "blas/threading/api2/gemm_api2.h"
#include "blas/threading/api2/gemm_api2_copy.h"
#include "service/messages/error_handler.h"
#include "service/memory/memory.h"

using namespace zmt_gemm_api2;

extern "C" void sum_all_matrices(zmt_int rows, zmt_int /*columns*/, zmt_int j0, zmt_int j1,
                                 double /*scale*/, double* c, zmt_int ldc, const double* w,
                                 zmt_int ldw, zmt_int w1, zmt_int kp) {
  if (kp < 2) return;
  for (zmt_int j = j0; j < j1; ++j) {
    double* cj = c + j * ldc;
    const double* wj = w + j * ldw;  // P_s at wj[(s - 1) w1 + i]
#if ZMT_BITS == 32
    // In order, held in extended precision until C is stored.
    for (zmt_int i = 0; i < rows; ++i) {
      long double x = wj[i];
      for (zmt_int s = 2; s < kp; ++s) x += wj[(s - 1) * w1 + i];
      cj[i] = static_cast<double>(x + static_cast<long double>(cj[i]));
    }
#else
    const zmt_int G = kp - 2 >= 8 ? (kp - 2) / 8 * 8 : 0;
    for (zmt_int i = 0; i < rows; ++i) {
      const double* p = wj + i;  // p[(s - 1) w1] = P_s
      double x = p[0];
      if (G > 0) {
        double u[8] = {p[0], 0, 0, 0, 0, 0, 0, 0};
        for (zmt_int t = 0; t + 8 <= kp - 2; t += 8)
          for (int a = 0; a < 8; ++a) u[a] += p[(1 + t + a) * w1];
        x = ((u[0] + u[2]) + (u[4] + u[6])) + ((u[1] + u[3]) + (u[5] + u[7]));
      }
      for (zmt_int s = G + 2; s < kp; ++s) x += p[(s - 1) * w1];
      cj[i] = x + cj[i];
    }
#endif
  }
}

extern "C" void gblock_by_k_omp(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                                blas_matrix_desc* c, thread_info* info, kernel_info* kinfo) {
  const zmt_int t = info->thread_number, p = info->threads;
  const zmt_int gm = info->grid_rows, gn = info->grid_columns, kp = info->grid_k_slices;
  const zmt_int m = c->rows, n = c->columns, k = a->columns;
  const zmt_int ldw = round_up(m, 64) + 8, w1 = n * ldw;
  const zmt_int s = t / (gm * gn), plane = t % (gm * gn);
  const Share tr = split_share(0, m, gm, plane % gm, 1), tc = split_share(0, n, gn, plane / gm, 1);
  const Share ks = slice_share(k, kp, s);
  const bool has_item = s < kp;
  team_barrier* barrier = info->a_subset_barrier;
  gemm_buffers* shared = info->a_subset_buffers;
  double* work = nullptr;
  if (kp > 1) {
    zmt_barrier_wait(barrier, t, p);
    if (t == 0)
      shared->allocation =
          zmt_serv_allocate(static_cast<std::size_t>((kp - 1) * w1) * sizeof(double), 4096);
    zmt_barrier_wait(barrier, t, p);
    work = static_cast<double*>(shared->allocation);
    if (zmt_serv_check_ptr_and_warn(work, "DGEMM")) {
      if (t == 0) kinfo->driver(op, a, b, c, nullptr, kinfo);
      return;
    }
  }
  if (has_item && tr.count > 0 && tc.count > 0) {
    blas_matrix_desc ablk = zmt_sub_desc(*a, tr.first, ks.first, tr.count, ks.count);
    blas_matrix_desc bblk = zmt_sub_desc(*b, ks.first, tc.first, ks.count, tc.count);
    blas_matrix_desc target;
    if (s == 0) {
      target = zmt_sub_desc(*c, tr.first, tc.first, tr.count, tc.count);
    } else {
      target.data = work + tc.first * ldw + tr.first + (s - 1) * w1;
      target.rows = target.rows0 = tr.count;
      target.columns = tc.count;
      target.ld = ldw;
      target.row_offset = target.column_offset = 0;
      target.element_size = 8;
      target.flags = ZMT_MAT_NOTRANS;
      target.address = getPointer_notrans;
      op->beta = 0.0;
    }
    kinfo->driver(op, &ablk, &bblk, &target, nullptr, kinfo);
  }
  if (kp <= 1) return;
  zmt_barrier_wait(barrier, t, p);
  if (has_item && tr.count > 0) {
    const Share cs = slice_share(tc.count, kp, s);
    if (cs.count > 0)
      sum_all_matrices(tr.count, n, cs.first, cs.first + cs.count, 1.0,
                       c->address(tr.first, tc.first, c), c->ld,
                       work + tc.first * ldw + tr.first, ldw, w1, kp);
  }
  zmt_barrier_wait(barrier, t, p);
  if (t == 0) {
    zmt_serv_deallocate(work);
    shared->allocation = nullptr;
  }
}
