// A team GEMM for tests of the team-based LU on processors whose kernel set
// has none: the contract of the kernel sets' team GEMM (slot ring, packing
// of A by the team, packed products shared by several teams, fallback to the
// sequential GEMM when the slot holds another matrix) in plain code over
// the bound sequential GEMM, with switches that make initialisation or
// packing fail and counters of what happened. Bound together with kernel
// API version 2, so the LU takes its light path.
#pragma once

#include <atomic>

#include "blas/dispatch/dispatch_internal.h"
#include "blas/kernel/common/kset_interface.h"

namespace zmt_test {

struct team_gemm_counts {
  std::atomic<int> init{0}, init_failed{0}, copy{0}, copy_failed{0}, packed{0}, unpacked{0},
      frees{0}, slot_arrays_freed{0};
};
extern team_gemm_counts team_gemm_log;
extern std::atomic<bool> team_gemm_fail_init;  // init obtains only part of its buffers
extern std::atomic<bool> team_gemm_fail_copy;  // copies find no slot buffer

int team_gemm_standin(const char* transa, const char* transb, const zmt_int* m, const zmt_int* n,
                      const zmt_int* k, const double* alpha, const double* a, const zmt_int* lda,
                      const double* b, const zmt_int* ldb, const double* beta, double* c,
                      const zmt_int* ldc, const team_gemm_op* op, team_gemm_slot** slots,
                      const zmt_int* slot, const zmt_int* count, const zmt_int* team,
                      const zmt_int* teams, const zmt_int* rank, const zmt_int* nthreads,
                      team_barrier* barrier, zmt_strlen, zmt_strlen);
int api_version_two();

// Binds the stand-in and API version 2 for the life of the object; clears
// the counters and switches. API version 2 also sends the BLAS layer's
// threaded products to the strategy-design driver, which the baseline set
// cannot serve, so the calling thread's BLAS thread count is 1 meanwhile
// (the LU's regions run their BLAS calls on one thread anyway).
class ScopedTeamGemm {
 public:
  ScopedTeamGemm();
  ~ScopedTeamGemm();
  ScopedTeamGemm(const ScopedTeamGemm&) = delete;
  ScopedTeamGemm& operator=(const ScopedTeamGemm&) = delete;

 private:
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(get_kernel_api_version)> api_;
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemm_internal_team)> team_;
  int saved_threads_;
};

}  // namespace zmt_test
