// The LU driver's choice of algorithm, kept apart from the calls so that its
// decision table can be tested on its own.
#pragma once

#include "blas/kernel/common/kset_interface.h"

enum class dgetrf_path {
  small,       // max(m, n) <= 16: the small-matrix kernel
  empty,       // m or n is 0: nothing to do
  sequential,  // the recursive LU on the calling thread
  per_panel,   // per-panel parallel LU
  unblocked,   // no useful block size
  team,        // team-based LU (kernel sets with the strategy design)
  dag,         // DAG-scheduled blocked LU
};

// What the choice asks for, in the order it needs it; each is asked only
// when the choice gets that far.
class dgetrf_inputs {
 public:
  virtual ~dgetrf_inputs() = default;
  virtual zmt_int sequential_crossover() = 0;          // ilaenv 3 with no thread count
  virtual zmt_int threads() = 0;                       // the library's thread count now
  virtual zmt_int parallel_crossover(zmt_int p) = 0;   // ilaenv 3 for p threads
  virtual zmt_int block_size(zmt_int p) = 0;           // ilaenv 1 for p threads
  virtual int kernel_api_version() = 0;
  virtual int reproducibility_branch() = 0;
};

struct dgetrf_choice {
  dgetrf_path path;
  zmt_int threads = 0;     // P, when asked
  zmt_int block_size = 0;  // NB, when asked
};

dgetrf_choice choose_dgetrf_path(zmt_int m, zmt_int n, dgetrf_inputs& in);

// The choice the library makes for an m x n factorisation called now.
dgetrf_choice zmt_lapack_dgetrf_choice(zmt_int m, zmt_int n);

// DAG-scheduled blocked LU with `threads` threads and block size nb
// (1 < nb < min(m, n)); info must be 0 on entry. Falls back to the per-panel
// parallel LU when its scheduler state cannot be allocated. A stop by the
// progress callback leaves info -1002 and returns 1.
zmt_int zmt_lapack_dgetrf_dag(const zmt_int* m, const zmt_int* n, double* a, const zmt_int* lda,
                              zmt_int* ipiv, zmt_int* info, zmt_int threads, zmt_int nb);
