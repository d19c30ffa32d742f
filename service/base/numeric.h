// Small shared helpers: option-letter comparison, division of a range among
// threads, the static-C-library test, and Fortran intrinsic routines.
// Arguments are passed by address unless said otherwise; nothing keeps state.
#pragma once
#include <cstdint>

extern "C" {

struct zmt_complex8 {
  float re, im;
};
struct zmt_complex16 {
  double re, im;
};

// 1 when the first characters are equal after folding A-Z to a-z; 0 for a
// null pointer.
int zmt_serv_lsame(const char* a, const char* b);

// Share of thread ithr among nthr threads of a range of n: returns the first
// index (0-based) and stores the length.
int64_t zmt_serv_divbythreads(const int64_t* ithr, const int64_t* nthr, const int64_t* n,
                              int64_t* length);
// The same in whole units of nb (the last thread also takes a partial unit).
int64_t zmt_serv_divbythreadsnb(const int64_t* ithr, const int64_t* nthr, const int64_t* n,
                                const int64_t* nb, int64_t* length);
// Rows of a triangle of order n so that each thread gets about as many
// elements; uplo "U" counts from the top, anything else from the bottom.
int64_t zmt_serv_divbythreadstr(const int64_t* ithr, const int64_t* nthr, const int64_t* n,
                                const char* uplo, int64_t* length);

// 1 when the C library is linked into the program statically.
int zmt_serv_libc_is_static(void);

float zmt_serv_s_sign(const float* a, const float* b);
double zmt_serv_d_sign(const double* a, const double* b);
float zmt_serv_s_powi(const float* x, const int32_t* n);
double zmt_serv_d_powi(const double* x, const int32_t* n);
// Truncation toward zero; values outside the 32-bit range give the nearest
// end of the range, NaN gives 0.
int32_t zmt_serv_s_int(const float* x);
int32_t zmt_serv_d_int(const double* x);
// Rounding half away from zero, range as for the truncation.
int32_t zmt_serv_s_round(const float* x);
int32_t zmt_serv_d_round(const double* x);
float zmt_serv_s_cos(const float* x);
double zmt_serv_z_abs(const zmt_complex16* z);
float zmt_serv_c_abs(const zmt_complex8* z);
void zmt_serv_z_sqrt(zmt_complex16* result, const zmt_complex16* z);
void zmt_serv_c_sqrt(zmt_complex8* result, const zmt_complex8* z);
// Principal square root of re + i*im (by value).
void zmt_serv_sqrt(double* out_re, double* out_im, double re, double im);
// sqrt(a^2 + b^2) without intermediate overflow or underflow.
double zmt_serv_hypot(double a, double b);
// Smallest single (double) value that converts back to an integer of at
// least n; values beyond 2^63 give 2^63.
float zmt_serv_int2f_ceil(const int64_t* n);
double zmt_serv_int2d_ceil(const int64_t* n);
}
