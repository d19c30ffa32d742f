// The benchmark's own numerical routines and its entry point. They follow
// the library's calling convention: every argument by address, 32-bit
// integers, column-major matrices.
#pragma once

extern "C" {
// One trial: generate A·x = b, time DGETRF + DGETRS, check the residual.
void linpack_(const int* n, double* a, const int* lda, double* b, double* x, int* pivots,
              double* time, double* gflops, double* resid, double* residn, int* info);
// Fills the m×n matrix A with values in (−0.5, 0.5) and b with its row sums;
// the values do not depend on the thread count.
void matgen_(const int* m, const int* n, double* a, const int* lda, double* b);
// One step of the 48-bit congruential generator kept as four base-4096 digits.
double ran_(int* seed);
// b ← b − A·x.
void mxpy_(const int* m, const int* n, const double* a, const int* lda, const double* x,
           double* b);
// Largest column sum / row sum of |A|; NaN when any sum is NaN.
double norm1_(const int* m, const int* n, const double* a, const int* lda);
double normi_(const int* m, const int* n, const double* a, const int* lda);

// 1 when the processor's vendor string is "GenuineZolta", else 0.
int cpu_is_genuine_zolta(void);
}

// The whole benchmark run; `main` only forwards to it.
int linbench_main(int argc, char** argv);
