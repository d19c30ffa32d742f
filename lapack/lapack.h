// The LAPACK layer: LU factorisation and solve, row interchanges, the tuning
// enquiry and the machine constants. Integers are zmt_int (64-bit in the
// 64-bit programs, 32-bit in the 32-bit ones); every argument is passed by
// address; trailing character lengths are accepted and ignored.
//
// Room lapack/: may include blas/blas.h, blas/kernel/common and service/;
// never linpack/.
#pragma once

#include "blas/kernel/common/kset_interface.h"

extern "C" {

// A = P·L·U in place; chooses the algorithm by size, threads, tuning values,
// kernel set and reproducibility mode. info: 0, +j (U(j,j) exactly zero) or
// -1002 (stopped by the progress callback).
zmt_int zmt_lapack_dgetrf(const zmt_int* m, const zmt_int* n, double* a, const zmt_int* lda,
                          zmt_int* ipiv, zmt_int* info);
// The sequential path: the recursive LU on the whole matrix; turns a stop
// into info -1002. Returns 0 when complete, 1 when stopped.
zmt_int zmt_lapack_xdgetrf(const zmt_int* m, const zmt_int* n, double* a, const zmt_int* lda,
                           zmt_int* ipiv, zmt_int* info);
// Recursive blocked LU; info must be 0 on entry. `thread` goes to the
// progress callback, `offset` makes its steps global. 0 complete, 1 stopped.
zmt_int zmt_lapack_dgetrf_local(const zmt_int* m, const zmt_int* n, double* a,
                                const zmt_int* lda, zmt_int* ipiv, zmt_int* info,
                                const zmt_int* thread, const zmt_int* offset);
// Per-panel parallel blocked LU: one parallel region per block step, the
// master factoring the next panel inside it. Clears info itself; never stores
// -1002: 0 complete (or an argument error), 1 stopped by the progress
// callback.
zmt_int zmt_lapack_dgetrf_ib(const zmt_int* m, const zmt_int* n, double* a, const zmt_int* lda,
                             zmt_int* ipiv, zmt_int* info, const zmt_int* thread,
                             const zmt_int* offset);
// Unblocked (left-looking) LU.
void zmt_lapack_dgetf2(const zmt_int* m, const zmt_int* n, double* a, const zmt_int* lda,
                       zmt_int* ipiv, zmt_int* info);

// Every thread of an LU parallel region calls enter first and exit last: in
// between its own BLAS thread count is 1, afterwards it is what it was.
void zmt_lapack_omp_parallel_enter(void);
void zmt_lapack_omp_parallel_exit(void);

// Row interchanges k1..k2 of ipiv (stride incx; reversed for incx < 0) on
// n columns of a; pivots outside 1..lda are reported as argument 6.
void zmt_lapack_dlaswp(const zmt_int* n, double* a, const zmt_int* lda, const zmt_int* k1,
                       const zmt_int* k2, const zmt_int* ipiv, const zmt_int* incx);
void zmt_lapack_xdlaswp(const zmt_int* n, double* a, const zmt_int* lda, const zmt_int* k1,
                        const zmt_int* k2, const zmt_int* ipiv, const zmt_int* incx);

// op(A)·X = B with the factors of zmt_lapack_dgetrf.
void zmt_lapack_dgetrs(const char* trans, const zmt_int* n, const zmt_int* nrhs, const double* a,
                       const zmt_int* lda, const zmt_int* ipiv, double* b, const zmt_int* ldb,
                       zmt_int* info, zmt_strlen trans_len);

// Tuning enquiry with the interface of LAPACK's ILAENV.
zmt_int zmt_lapack_ilaenv(const zmt_int* ispec, const char* name, const char* opts,
                          const zmt_int* n1, const zmt_int* n2, const zmt_int* n3,
                          const zmt_int* n4, zmt_strlen name_len, zmt_strlen opts_len);
// Multi-shift Hessenberg-QR parameters (questions 12 to 16).
zmt_int zmt_lapack_iparmq(const zmt_int* ispec, const char* name, const char* opts,
                          const zmt_int* n, const zmt_int* ilo, const zmt_int* ihi,
                          const zmt_int* lwork, zmt_strlen name_len, zmt_strlen opts_len);
// Block size of the reduction of a definite generalised eigenproblem.
zmt_int zmt_lapack_ilaenv_sygst(const zmt_int* ispec, const char* name, const char* opts,
                                const zmt_int* n1, const zmt_int* n2, const zmt_int* n3,
                                const zmt_int* n4, zmt_strlen name_len, zmt_strlen opts_len);

// IEEE double machine parameters by letter (case ignored); 0.0 for others.
double zmt_lapack_dlamch(const char* cmach, zmt_strlen cmach_len);

// Small-matrix LU kernels through their dispatch stubs.
void zmt_lapack_ps_dgetrf_small(const zmt_int* m, const zmt_int* n, double* a,
                                const zmt_int* lda, zmt_int* ipiv, zmt_int* info);
void zmt_lapack_ps_dgetrs_small(const char* trans, const zmt_int* n, const zmt_int* nrhs,
                                const double* a, const zmt_int* lda, const zmt_int* ipiv,
                                double* b, const zmt_int* ldb, zmt_int* info,
                                zmt_strlen trans_len);
}
