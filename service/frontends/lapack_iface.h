// Fortran-callable LAPACK front ends with 32-bit integers, and the LAPACK
// layer they call.
//
// All arguments arrive by address, as in Fortran; character arguments count
// by their first character, and their hidden Fortran lengths are ignored.
//
// Room service/frontends: may include service/ only (the LAPACK layer's
// entries are declared here, not included from lapack/).
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// Integer of the LAPACK layer: 64-bit in the 64-bit programs.
#if ZMT_BITS == 64
typedef int64_t zmt_lapack_int;
#else
typedef int32_t zmt_lapack_int;
#endif

// ---- LAPACK layer ----
// info: 0, +j when U(j,j) is exactly zero, -1002 when stopped. The result
// repeats info.
zmt_lapack_int zmt_lapack_dgetrf(const zmt_lapack_int* m, const zmt_lapack_int* n, double* a,
                                 const zmt_lapack_int* lda, zmt_lapack_int* ipiv,
                                 zmt_lapack_int* info);
void zmt_lapack_dgetrs(const char* trans, const zmt_lapack_int* n, const zmt_lapack_int* nrhs,
                       const double* a, const zmt_lapack_int* lda, const zmt_lapack_int* ipiv,
                       double* b, const zmt_lapack_int* ldb, zmt_lapack_int* info,
                       size_t trans_len);
zmt_lapack_int zmt_lapack_ilaenv(const zmt_lapack_int* ispec, const char* name, const char* opts,
                                 const zmt_lapack_int* n1, const zmt_lapack_int* n2,
                                 const zmt_lapack_int* n3, const zmt_lapack_int* n4,
                                 size_t name_len, size_t opts_len);
double zmt_lapack_dlamch(const char* cmach, size_t cmach_len);
#if ZMT_PREV_RELEASE
// The offload hook of large factorisations (same arguments and results as
// zmt_lapack_dgetrf, which it runs when no offloaded LU takes the call).
void zmt_lapack_ao_dgetrf(const zmt_lapack_int* m, const zmt_lapack_int* n, double* a,
                          const zmt_lapack_int* lda, zmt_lapack_int* ipiv, zmt_lapack_int* info);
#endif

// ---- Front ends (32-bit integers) ----
void DGETRF(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrf(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void zmt_lapack__dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv,
                         int* info);

void DGETRS(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
            const int* ipiv, double* b, const int* ldb, int* info, size_t trans_len);
void dgetrs(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
            const int* ipiv, double* b, const int* ldb, int* info, size_t trans_len);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, size_t trans_len);
void zmt_lapack__dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a,
                         const int* lda, const int* ipiv, double* b, const int* ldb, int* info,
                         size_t trans_len);

int ILAENV(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2,
           const int* n3, const int* n4, size_t name_len, size_t opts_len);
int ilaenv(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2,
           const int* n3, const int* n4, size_t name_len, size_t opts_len);
int ilaenv_(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2,
            const int* n3, const int* n4, size_t name_len, size_t opts_len);
int zmt_lapack__ilaenv_(const int* ispec, const char* name, const char* opts, const int* n1,
                        const int* n2, const int* n3, const int* n4, size_t name_len, size_t opts_len);

double DLAMCH(const char* cmach, size_t cmach_len);
double dlamch(const char* cmach, size_t cmach_len);
double dlamch_(const char* cmach, size_t cmach_len);
double zmt_lapack__dlamch_(const char* cmach, size_t cmach_len);

// Checks DGETRF's m, n and lda; 0 when valid (info set to 0), else 1 with
// info -1, -2 or -4 and the error reported for "DGETRF".
int zmt_lapack_errchk_dgetrf(const int* m, const int* n, const double* a, const int* lda,
                             const int* ipiv, int* info);

// ---- Service entries of the interface layer (plain forwards) ----
#if !ZMT_PREV_RELEASE
// Call tracing (the earlier programs have none).
int* zmt_serv_iface_verbose_mode(void);
void zmt_serv_iface_print_verbose_info(int iface, const char* call_text, double seconds);
#endif
double zmt_serv_iface_dsecnd(void);
void* zmt_serv_iface_allocate(size_t size, int alignment);
void zmt_serv_iface_deallocate(void* ptr);

}  // extern "C"
