// A DTRSM the framework has admitted: the right-hand sides of B (columns
// for a left-side solve, rows for a right-side one) are divided between the
// cards, which each receive the whole triangle, and the host threads.
#if ZMT_BITS == 64
#include <omp.h>

#include <algorithm>

#include "blas/dispatch/dispatch.h"
#include "offload/prev/blas/ao_blas.h"
#include "offload/prev/device/ueaa.h"
#include "offload/prev/framework/fw_internal.h"
#include "service/threads/threads.h"

namespace {

// Solves one admitted triangular system by cutting B into independent parts, one per thread. The
// master thread first tries a decomposition in which each card holds its whole part; if that fails
// or does not fit card memory, it builds a second one that streams B in blocks. After the barrier,
// threads mapped to a card run the matching driver and the others call the host DTRSM on their
// part. If both attempts fail, B is left untouched and the result 1 sends the caller to the host
// path. The function here counts the doubles a thread's card must hold.
std::int64_t part_need(const ao_blas_decomp_control& control, const ao_blas_decomp_data& data,
                       int thread) {
  std::int64_t need = 0;
  for (int i = 0; i < 3; ++i) {
    const ao_blas_matrix_desc& md = control.matrix[i];
    if (md.kind == 3) continue;
    const ao_blas_part& p = data.parts[i][thread];
    if (md.kind == 2 || !control.stream)
      need += p.rows * p.columns;
    else
      need += p.block_rows * p.block_columns;
  }
  return need;
}

// 0 when every card thread's part fits its card, else the error.
int memory_check(const ao_blas_decomp_control& control, const ao_blas_decomp_data& data) {
  for (int t = 0; t < control.threads; ++t) {
    const int d = data.map[t];
    // Threads mapped to the host need no card memory.
    if (d < 1) continue;
    std::uint64_t bytes = 0;
    if (zmt_ueaa_get_device_mem(d, &bytes) != 0) return -1;
    // Both sides are in units of 2^30 bytes: the need is counted in doubles, and 8 * 2^-30 is
    // 2^-27, so 2^27 elements compare as 1.0.
    if (static_cast<double>(part_need(control, data, t)) * 0x1p-27 >
        static_cast<double>(bytes) * 0x1p-30)
      return -1;
  }
  return 0;
}

}  // namespace

extern "C" int zmt_ao_dtrsm_granted(ao_call_context* context, const char* side, const char* uplo,
                                    const char* transa, const char* diag, const zmt_int* m,
                                    const zmt_int* n, const double* alpha, const double* a,
                                    const zmt_int* lda, double* b, const zmt_int* ldb) {
  const bool left = *side == 'L' || *side == 'l';
  // The triangle has order m when it stands on the left and n when it stands on the right.
  const std::int64_t order = left ? *m : *n;
  dtrsm_ao_worker_args args{};
  args.side = *side;
  args.transa = *transa;
  args.uplo = *uplo;
  args.diag = *diag;
  args.m = *m;
  args.n = *n;
  args.alpha = *alpha;
  args.lda = *lda;
  args.ldb = *ldb;
  ao_blas_decomp_control control{};
  control.stream = 0;
  control.efficiency = order >= 4096 ? 0.25 : 0.125;
  // Every card gets the whole triangle, which is never read back; the cast only fits the shared
  // descriptor type.
  control.matrix[0] = ao_blas_matrix_desc{2, 1, 0, order, order, *lda, const_cast<double*>(a)};
  // Columns of B are independent in a left-side solve and rows in a right-side one, so that is the
  // direction of the cut.
  control.matrix[1] = ao_blas_matrix_desc{left ? 1 : 0, 0, 256, *m, *n, *ldb, b};
  control.matrix[2] = ao_blas_matrix_desc{3, 0, 0, 0, 0, 0, nullptr};
  ao_blas_decomp_data data{};
  const int D = zmt_aa_fw_get_device_count();
  const int t_req = std::max(zmt_serv_domain_get_max_threads(1), 1);
  int fallback = 0;
  // Rows or columns of B the card parts leave over when every thread drives
  // a card: the last card thread solves them after its card work.
  std::int64_t leftover = 0;
  int leftover_thread = -1;
#pragma omp parallel num_threads(t_req)
  {
    const int t = omp_get_thread_num();
#pragma omp master
    {
      // The team may be smaller than requested. The count must be set before the decomposition, as
      // it bounds every later loop over the thread map.
      control.threads = omp_get_num_threads();
      int rc = zmt_blas_zmt_ao_blas_decomp_data_init(&args, &control, &data);
      if (rc == 0) zmt_aa_fw_commit_workdivision(context, data.fractions, D + 1);
      if (rc == 0) rc = memory_check(control, data);
      // Reached when either the decomposition or the memory check fails. With streaming on, the
      // check counts only a block of B instead of the whole part, so a solve that was too large
      // may now fit.
      if (rc != 0) {
        control.stream = 1;
        zmt_ao_blas_decomp_data_release(&control, &data);
        rc = zmt_blas_zmt_ao_blas_decomp_data_init(&args, &control, &data);
        if (rc == 0) rc = memory_check(control, data);
      }
      fallback = rc != 0 ? (rc < 0 ? rc : -1) : 0;
      if (fallback == 0) {
        int cards = 0;
        std::int64_t covered = 0;
        for (int i = 0; i < control.threads; ++i) {
          if (data.map[i] < 1) continue;
          ++cards;
          const ao_blas_part& p = data.parts[1][i];
          covered += left ? p.columns : p.rows;
        }
        // K is the number of independent right-hand sides. If 2 threads both drive cards and cover
        // 4096 of 5000, thread 1 also solves the 904 that start at 4096.
        const std::int64_t K = left ? *n : *m;
        if (cards == control.threads && covered < K) {
          leftover = covered;
          leftover_thread = cards - 1;
        }
      }
    }
#pragma omp barrier
    if (fallback == 0 && t < control.threads) {
      if (data.map[t] >= 1) {
        if (control.stream)
          zmt_blas_trsm_stream_offload(&args, t, &control, &data);
        else
          zmt_blas_trsm_simple_offload(&args, t, &control, &data);
        if (t == leftover_thread) {
          // The leftover starts at a column offset for a left-side solve and at a row offset for a
          // right-side one. No card part has touched it, so alpha still has to be applied.
          const zmt_int rows = left ? *m : *m - leftover, cols = left ? *n - leftover : *n;
          double* at = left ? b + leftover * *ldb : b + leftover;
          zmt_blas_xdtrsm(side, uplo, transa, diag, &rows, &cols, alpha, a, lda, at, ldb, 1, 1,
                          1, 1);
        }
      } else {
        const ao_blas_part& p = data.parts[1][t];
        const zmt_int rows = p.rows, cols = p.columns;
        if (rows > 0 && cols > 0)
          zmt_blas_xdtrsm(side, uplo, transa, diag, &rows, &cols, alpha, a, lda, p.data, ldb, 1,
                          1, 1, 1);
      }
    }
  }
  zmt_ao_blas_decomp_data_release(&control, &data);
  zmt_aa_fw_leave(context);
  return fallback != 0 ? 1 : 0;
}
#endif
