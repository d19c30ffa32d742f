// DLASET and DLACPY of the earlier release, threaded for large matrices, and
// their sequential workers. Arguments by address in LAPACK order.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
void zmt_lapack_dlaset(const char* uplo, const int64_t* m, const int64_t* n, const double* alpha,
                       const double* beta, double* a, const int64_t* lda);
void zmt_lapack_dlacpy(const char* uplo, const int64_t* m, const int64_t* n, const double* a,
                       const int64_t* lda, double* b, const int64_t* ldb);
void zmt_lapack_xdlaset(const char* uplo, const int64_t* m, const int64_t* n, const double* alpha,
                        const double* beta, double* a, const int64_t* lda, size_t uplo_len);
void zmt_lapack_xdlacpy(const char* uplo, const int64_t* m, const int64_t* n, const double* a,
                        const int64_t* lda, double* b, const int64_t* ldb, size_t uplo_len);
}
