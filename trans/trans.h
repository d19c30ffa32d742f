// The matrix transposition family of the earlier 64-bit program: scaled
// out-of-place copies (?omatcopy), in-place copies and transpositions
// (?imatcopy) and scaled sums (?omatadd) in four precisions, with the
// threaded drivers and the sequential strided-copy entries behind them.
//
// Letters are single characters (either case): ordering "R" row-major,
// "C" column-major; op "N", "T", "R" (conjugate), "C" (conjugate
// transpose). Sizes and leading dimensions count elements.
#pragma once

#include <cstdint>

extern "C" {

typedef struct zmt_trans_c8 { float re, im; } zmt_trans_c8;
typedef struct zmt_trans_z16 { double re, im; } zmt_trans_z16;

// Per-thread share of a threaded square transpose: (n, ab, lda, thread, count).
typedef void (*zmt_trans_team_fn)(std::uint64_t, void*, std::uint64_t, int, int);

#define ZMT_TRANS_PREC_DECL_(p, T, S)                                                        \
  void zmt_trans_zmt_##p##omatcopy(char ordering, char trans, std::uint64_t rows,           \
                                   std::uint64_t cols, S alpha, const T* a, std::uint64_t lda, \
                                   T* b, std::uint64_t ldb);                                 \
  void zmt_trans_zmt_##p##imatcopy(char ordering, char trans, std::uint64_t rows,           \
                                   std::uint64_t cols, S alpha, T* ab, std::uint64_t lda,    \
                                   std::uint64_t ldb);                                       \
  void zmt_trans_zmt_##p##omatadd(char ordering, char transa, char transb,                  \
                                  std::uint64_t rows, std::uint64_t cols, S alpha,           \
                                  const T* a, std::uint64_t lda, S beta, const T* b,         \
                                  std::uint64_t ldb, T* c, std::uint64_t ldc);               \
  void zmt_trans_zmt_##p##omatcopy2_seq(int ordering, int trans, std::uint64_t rows,        \
                                        std::uint64_t cols, S alpha, const T* a,            \
                                        std::uint64_t lda, std::uint64_t stridea, T* b,     \
                                        std::uint64_t ldb, std::uint64_t strideb);          \
  void zmt_trans_zmt_##p##omatcopy2_par(int ordering, int trans, std::uint64_t rows,        \
                                        std::uint64_t cols, S alpha, const T* a,            \
                                        std::uint64_t lda, std::uint64_t stridea, T* b,     \
                                        std::uint64_t ldb, std::uint64_t strideb);          \
  int zmt_trans_zmt_##p##imatcopy_square_t_par(std::uint64_t n, T* ab, std::uint64_t lda,   \
                                               zmt_trans_team_fn team);

ZMT_TRANS_PREC_DECL_(s, float, float)
ZMT_TRANS_PREC_DECL_(d, double, double)
ZMT_TRANS_PREC_DECL_(c, zmt_trans_c8, zmt_trans_c8)
ZMT_TRANS_PREC_DECL_(z, zmt_trans_z16, zmt_trans_z16)
#undef ZMT_TRANS_PREC_DECL_
}
