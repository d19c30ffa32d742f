// The DTRSM drivers of kernel API 2. Both cut the triangle into diagonal
// blocks; every block is solved by all threads at once, each on its own
// slice of the right-hand sides (the parallel leaf), and the part of B that
// is not solved yet is brought up to date between blocks by one
// zmt_blas_dgemm, which threads itself. The recursive driver halves big
// triangles; the iterative one walks blocks of the set's k block.
//
// The recursion, the block loop and the updates run on the calling thread;
// only the leaf opens a parallel region.
#include <omp.h>

#include <algorithm>
#include <atomic>

#include "blas/dispatch/dispatch.h"
#include "blas/kernel/common/gemm_gemv_entries.h"
#include "blas/threading/api2/gemm_api2.h"
#include "blas/threading/api2/trsm_api2.h"

namespace zmt_trsm_api2 {

bool op_lower(const blas_matrix_desc& a) {
  return ((a.flags & ZMT_MAT_UPPER) != 0) != ((a.flags & ZMT_MAT_NOTRANS) != 0);
}

bool recursive_splits(zmt_int k, zmt_int p) { return k >= 768 && k / p <= 64; }

zmt_int recursive_first(zmt_int k) { return (k / 2 + 7) / 8 * 8; }

std::vector<Block> iterative_blocks(zmt_int k, zmt_int kb, bool forward) {
  std::vector<Block> blocks;
  if (k < 1) return blocks;
  if (kb < 1) kb = k;
  if (forward) {
    for (zmt_int i = 0; i < k; i += kb) blocks.push_back({i, std::min(kb, k - i)});
    return blocks;
  }
  zmt_int kc = std::min(kb, k), i = k - kc;
  while (i >= 0) {
    blocks.push_back({i, kc});
    if (i > 0 && kc > i) kc = i;
    i -= kc;
  }
  return blocks;
}

std::int32_t leaf_copy_scheme(const op_params& op, const blas_matrix_desc& b, zmt_int team) {
  const bool shared = team > 1 && op.operation == ZMT_OP_TRMM && op.side_code == 0 &&
                      b.rows > 2500 && b.columns > 256;
  return shared ? ZMT_COPY_SHARED_A : ZMT_COPY_PRIVATE;
}

Slice leaf_slice(zmt_int g, zmt_int T, zmt_int i, zmt_int tile) {
  const zmt_gemm_api2::Share s = zmt_gemm_api2::split_share(2, g, T, i, tile);
  return {s.first, s.count};
}

}  // namespace zmt_trsm_api2

using namespace zmt_trsm_api2;

namespace {

const double kMinusOne = -1.0;

// The transposition letter of A for the updates.
const char* trans_letter(const blas_matrix_desc& a) {
  return (a.flags & ZMT_MAT_NOTRANS) ? "N" : "T";
}

// Address of op(X)'s element (i, j).
const double* at(const blas_matrix_desc& d, zmt_int i, zmt_int j) { return d.address(i, j, &d); }
double* at_mut(const blas_matrix_desc& d, zmt_int i, zmt_int j) { return d.address(i, j, &d); }

// C := beta·C - op(X)·op(Y) for the updates between diagonal blocks; every
// operand is a block of A or B addressed through its descriptor.
void update(const char* tx, const char* ty, zmt_int m, zmt_int n, zmt_int k, const double* x,
            zmt_int ldx, const double* y, zmt_int ldy, double beta, double* c, zmt_int ldc) {
  zmt_blas_dgemm(tx, ty, &m, &n, &k, &kMinusOne, x, &ldx, y, &ldy, &beta, c, &ldc);
}

// The blocks of B that a diagonal block of op(A) at [i, i + kc) solves.
blas_matrix_desc b_part(const op_params& op, const blas_matrix_desc& b, zmt_int i, zmt_int kc) {
  return op.side_code == 0 ? zmt_sub_desc(b, i, 0, kc, b.columns)
                           : zmt_sub_desc(b, 0, i, b.rows, kc);
}

// The set's triangular driver on one thread's B. A set whose kernel_info has
// no triangular row yet solves the slice with its sequential routine.
void run_driver(op_params& op, blas_matrix_desc& a, blas_matrix_desc& b, kernel_info& kinfo) {
  if (kinfo.driver) {
    kinfo.driver(&op, &a, &b, nullptr, nullptr, &kinfo);
    return;
  }
  if (op.operation != ZMT_OP_TRSM || b.rows < 1 || b.columns < 1) return;
  zmt_blas_xdtrsm(op.side, op.uplo, op.transa, op.diag, &b.rows, &b.columns, &op.alpha, a.data,
                  &a.ld, b.data, &b.ld, 1, 1, 1, 1);
}

void leaf_body(op_params op, blas_matrix_desc a, blas_matrix_desc b, thread_info info) {
  gemm_strategy strategy;
  kernel_info kinfo;
  info.thread_number = omp_get_thread_num();
  info.threads = omp_get_num_threads();
  if (info.threads == 1) {
    info.copy_scheme = ZMT_COPY_PRIVATE;
    zmt_blas_dgemm_map_thread_to_kernel(&info, &strategy);
    zmt_blas_dgemm_initialize_kernel_info(&op, &a, &b, nullptr, &strategy, &kinfo);
    run_driver(op, a, b, kinfo);
    return;
  }
  const bool left = op.side_code == 0;
  info.partition_kind = left ? ZMT_PART_COLUMNS : ZMT_PART_ROWS;
  info.copy_scheme = leaf_copy_scheme(op, b, info.threads);
  info.split_mode = 2;
  zmt_blas_dgemm_map_thread_to_kernel(&info, &strategy);
  zmt_blas_dgemm_initialize_kernel_info(&op, &a, &b, nullptr, &strategy, &kinfo);
  if (left) {
    const Slice s = leaf_slice(b.columns, info.threads, info.thread_number, kinfo.strategy.nr);
    b = zmt_sub_desc(b, 0, s.first, b.rows, s.count);
  } else {
    const Slice s = leaf_slice(b.rows, info.threads, info.thread_number, kinfo.strategy.mr);
    b = zmt_sub_desc(b, s.first, 0, s.count, b.columns);
  }
  if (info.copy_scheme == ZMT_COPY_SHARED_A)
    omp_shared_copy(&op, &a, &b, nullptr, &info, &kinfo);
  else
    run_driver(op, a, b, kinfo);
}

}  // namespace

extern "C" void omp_driver_v2_leaf(op_params op, blas_matrix_desc a, blas_matrix_desc b,
                                   thread_info info) {
  // The team's shared records live on this frame for the region.
  team_barrier barrier;
  barrier.count.store(0, std::memory_order_relaxed);
  barrier.generation.store(0, std::memory_order_relaxed);
  gemm_buffers shared{};
  info.a_subset_barrier = &barrier;
  info.a_subset_buffers = &shared;
#pragma omp parallel num_threads(info.requested_threads)
  leaf_body(op, a, b, info);
}

extern "C" void omp_driver_recursive(op_params op, blas_matrix_desc a, blas_matrix_desc b,
                                     thread_info info) {
  const zmt_int k = a.rows;
  if (!recursive_splits(k, info.requested_threads)) {
    omp_driver_v2_leaf(op, a, b, info);
    return;
  }
  const zmt_int k1 = recursive_first(k), k2 = k - k1;
  const blas_matrix_desc a11 = zmt_sub_desc(a, 0, 0, k1, k1);
  const blas_matrix_desc a22 = zmt_sub_desc(a, k1, k1, k2, k2);
  const blas_matrix_desc b1 = b_part(op, b, 0, k1), b2 = b_part(op, b, k1, k2);
  const char* tA = trans_letter(a);
  const zmt_int m = b.rows, n = b.columns, lda = a.ld, ldb = b.ld;
  const bool lower = op_lower(a);
  // The half that depends on nothing else first, then one update of the
  // other half (scaled by alpha in the same call), then the other half.
  const bool first_half = (op.side_code == 0) == lower;
  if (first_half) {
    omp_driver_recursive(op, a11, b1, info);
    if (op.side_code == 0)
      update(tA, "N", k2, n, k1, at(a, k1, 0), lda, b1.data, ldb, op.alpha, b2.data, ldb);
    else
      update("N", tA, m, k2, k1, b1.data, ldb, at(a, 0, k1), lda, op.alpha, b2.data, ldb);
    op.alpha = 1.0;
    omp_driver_recursive(op, a22, b2, info);
  } else {
    omp_driver_recursive(op, a22, b2, info);
    if (op.side_code == 0)
      update(tA, "N", k1, n, k2, at(a, 0, k1), lda, b2.data, ldb, op.alpha, b1.data, ldb);
    else
      update("N", tA, m, k1, k2, b2.data, ldb, at(a, k1, 0), lda, op.alpha, b1.data, ldb);
    op.alpha = 1.0;
    omp_driver_recursive(op, a11, b1, info);
  }
}

extern "C" void omp_driver_iterative(op_params op, blas_matrix_desc a, blas_matrix_desc b,
                                     thread_info info) {
  const zmt_int k = a.rows, m = b.rows, n = b.columns, lda = a.ld, ldb = b.ld;
  // The diagonal block is the set's k block for this triangle (sizes only;
  // nothing is obtained).
  thread_info mapped = info;
  mapped.copy_scheme = ZMT_COPY_PRIVATE;
  gemm_strategy strategy;
  gemm_buffers sizes{};
  zmt_blas_dgemm_map_thread_to_kernel(&mapped, &strategy);
  zmt_blas_dgemm_initialize_buffers(&a, &b, &strategy, &sizes);
  const bool left = op.side_code == 0, lower = op_lower(a);
  const bool forward = left == lower;
  const char* tA = trans_letter(a);
  for (const Block& blk : iterative_blocks(k, sizes.kb, forward)) {
    const zmt_int i = blk.first, kc = blk.order;
    omp_driver_v2_leaf(op, zmt_sub_desc(a, i, i, kc, kc), b_part(op, b, i, kc), info);
    if (forward) {
      const zmt_int r = k - i - kc;
      if (r <= 0) continue;
      if (left)
        update(tA, "N", r, n, kc, at(a, i + kc, i), lda, at(b, i, 0), ldb, op.alpha,
               at_mut(b, i + kc, 0), ldb);
      else
        update("N", tA, m, r, kc, at(b, 0, i), ldb, at(a, i, i + kc), lda, op.alpha,
               at_mut(b, 0, i + kc), ldb);
    } else {
      if (i <= 0) continue;
      if (left)
        update(tA, "N", i, n, kc, at(a, 0, i), lda, at(b, i, 0), ldb, op.alpha, b.data, ldb);
      else
        update("N", tA, m, i, kc, at(b, 0, i), ldb, at(a, i, 0), lda, op.alpha, b.data, ldb);
    }
    op.alpha = 1.0;
  }
}
