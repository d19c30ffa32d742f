// A kernel set of kernel API 2 made of plain loops, bound in place of this
// processor's set for a test: strategy, kernel_info rows for GEMM (the
// generic, A-packed and no-copy drivers), the triangular solve (operation
// 8) and the triangular multiply (operation 7), packing buffers from malloc
// with a failure switch, and the sequential GEMM and TRSM entries. A log
// records buffer gets and frees, the triangular driver calls, fallbacks and
// the threads that packed triangle panels.
//
// Products skip zero terms, so tests with sparse triangles stay cheap under
// the emulator; results are compared with a tolerance, never bit for bit.
//
// Packed panels: element (depth l, extent e) at data[l + e·ld], ld the
// record's k block.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "blas/dispatch/dispatch_internal.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/level3/level3.h"
#include "blas/level3/thread_info.h"

namespace zmt_test {
namespace api2set {

// One call of a kernel_info triangular driver (or fallback).
struct TriCall {
  std::int32_t operation;
  const double* a;   // element (0, 0) of the triangle
  zmt_int order;     // of the triangle
  const double* b;   // element (0, 0) of the thread's B
  zmt_int rows, columns;
  int thread;        // OpenMP thread number
};

struct Log {
  int gets[6] = {};       // get calls by buffer kind
  int failed_gets = 0;
  int live = 0;           // allocations not freed yet
  std::vector<TriCall> drivers, fallbacks;
  std::vector<int> triangle_packers;  // thread numbers of copy-A calls of operations 7 and 8
  int tri_kernels = 0, diag_scales = 0, gemm_fallbacks = 0, xdtrsm = 0;
};

// The log; read it between calls only.
Log snapshot();
void reset_log();

// Gets of this buffer kind fail: every one (ordinal 0) or only the n-th.
void fail_gets(std::uint32_t kind, int ordinal = 0);

// kernel_info without the triangular rows (a set whose triangular drivers
// are missing): the triangular slots stay null.
void omit_triangular_rows(bool omit);

// Block sizes in place of the sets' rules (0 keeps the rule).
struct Blocks {
  zmt_int kb = 0, mb = 0, nb = 0;
};
void set_blocks(Blocks b);

// The k block a set of this register tile gives for k (the rules of the
// avx2 12 x 4, avx512 24 x 8 and many-core 8 x 28 tiles, k unroll 8).
zmt_int k_block(zmt_int mr, zmt_int nr, zmt_int k);

// Binds the set, forces a CPU type and clears the log and the switches for
// the object's life.
class Binding {
 public:
  explicit Binding(int cpu_type);
  ~Binding();
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

 private:
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(get_kernel_api_version)> version_;
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(dgemm_map_thread_to_kernel)> map_;
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(dgemm_initialize_kernel_info)> kinfo_;
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(dgemm_initialize_buffers)> buffers_;
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemm)> xdgemm_;
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdtrsm)> xdtrsm_;
};

// A sparse triangle of order k (column-major, leading dimension lda): a band
// of three off-diagonals and about eight further entries per column, all
// small, so every block of the triangle holds entries while the solve stays
// well conditioned. The diagonal holds 1.5..2.5 (non-unit) or 1e3 (unit: to
// be ignored); the other triangle holds 7.0, which must never be read.
std::vector<double> sparse_triangle(zmt_int k, zmt_int lda, bool upper, bool unit, int salt);

// op(A)'s entries of such a triangle as a list, the unit diagonal as 1.
struct Entry {
  zmt_int row, column;
  double value;
};
std::vector<Entry> op_entries(const std::vector<double>& a, zmt_int k, zmt_int lda, bool upper,
                              bool notrans, bool unit);

// out := alpha·op(A)·B (left) or alpha·B·op(A) (right) for an m x n B.
std::vector<double> multiply(const std::vector<Entry>& op_a, bool left, zmt_int m, zmt_int n,
                             double alpha, const std::vector<double>& b, zmt_int ldb);

}  // namespace api2set
}  // namespace zmt_test
