// Internals of the DTRSM entry and its kernel-API-1 driver shared with their
// tests; not part of the library's interface.
#pragma once

#include "blas/kernel/common/kset_interface.h"
#include "blas/level3/thread_info.h"

namespace zmt_dtrsm {

// Thread count of a kernel-API-2 solve (1: sequential) for nthr threads.
int api2_threads(int side_code, zmt_int m, zmt_int n, int nthr);

// Whether a threaded kernel-API-2 solve on this CPU type takes the
// iterative driver (the recursive one otherwise).
bool api2_iterative(int cpu_type);

// The records the kernel-API-2 route hands to its drivers, as the entry
// builds them: operation descriptor (DTRSM), descriptors of A and B, and the
// thread_info template with the CPU type (counts and failure-flag pointer
// are the caller's to set).
struct Api2Call {
  op_params op;
  blas_matrix_desc a, b;
  thread_info info;
};
Api2Call api2_call(const char* side, const char* uplo, const char* transa, const char* diag,
                   const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
                   const zmt_int* lda, double* b, const zmt_int* ldb);

}  // namespace zmt_dtrsm
