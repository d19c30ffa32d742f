// The triangular threading drivers of the kernel sets of kernel API 2: the
// recursive and the iterative DTRSM driver, the parallel leaf in which all
// threads solve one diagonal block, each on its own slice of the right-hand
// sides, and the shared packed triangle of the leaf's triangular multiply.
// Internal to the BLAS layer and its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "blas/kernel/common/kset_interface.h"
#include "blas/level3/level3.h"
#include "blas/level3/thread_info.h"

extern "C" {

// op(A)·X = alpha·B (side code 0) or X·op(A) = alpha·B (any other side
// code) in place of B, on info.requested_threads threads. All records by
// value; the set is reached through the dispatch stubs and kernel_info.
void omp_driver_recursive(op_params op, blas_matrix_desc a, blas_matrix_desc b, thread_info info);
void omp_driver_iterative(op_params op, blas_matrix_desc a, blas_matrix_desc b, thread_info info);
// One parallel region: every thread runs the set's triangular driver (or,
// for the large left triangular multiply, the shared-triangle scheme) on
// its slice of the right-hand sides with the whole triangle.
void omp_driver_v2_leaf(op_params op, blas_matrix_desc a, blas_matrix_desc b, thread_info info);

// The shared-triangle scheme of the left triangular multiply, run by every
// thread of a leaf with its slice of B's columns; c is not used. The shared
// record and the barrier are the ones the leaf's thread_info points at.
void omp_shared_copy(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b, blas_matrix_desc* c,
                     thread_info* info, kernel_info* kinfo);
// The blocked multiply of the scheme for op(A) lower and upper.
void omp_shared_copy_ll(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                        blas_matrix_desc* c, thread_info* info, gemm_buffers* shared,
                        kernel_info* kinfo);
void omp_shared_copy_lu(op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                        blas_matrix_desc* c, thread_info* info, gemm_buffers* shared,
                        kernel_info* kinfo);

}  // extern "C"

namespace zmt_trsm_api2 {

// Whether op(A) is lower: A lower and not transposed, or upper and
// transposed (a matrix without the upper bit counts as lower).
bool op_lower(const blas_matrix_desc& a);

// The recursive driver splits a triangle of order k on p requested threads.
bool recursive_splits(zmt_int k, zmt_int p);
// Order of the first half: k/2 rounded up to a multiple of 8.
zmt_int recursive_first(zmt_int k);

// One diagonal block of the iterative driver.
struct Block {
  zmt_int first, order;
  bool operator==(const Block& o) const { return first == o.first && order == o.order; }
};
// The diagonal blocks of the iterative driver in the order it solves them:
// forward from the top left, or backward from the bottom right with the
// remainder in the top block.
std::vector<Block> iterative_blocks(zmt_int k, zmt_int kb, bool forward);

// The leaf's copy scheme for a team of `team` threads and the leaf's whole B:
// 1 (shared packed triangle) for the left triangular multiply of more than
// 2500 rows and 256 columns, otherwise 0.
std::int32_t leaf_copy_scheme(const op_params& op, const blas_matrix_desc& b, zmt_int team);

// Start and count of thread i's right-hand sides among g on T threads, in
// whole register tiles of `tile`.
struct Slice {
  zmt_int first, count;
};
Slice leaf_slice(zmt_int g, zmt_int T, zmt_int i, zmt_int tile);

}  // namespace zmt_trsm_api2
