// The set's in-place routines: square paths (n x n, row-major view, element
// (i, j) at AB[i*lda + j]), the tiled square transposes and the general
// in-place paths of any shape (rows, cols, alpha, AB, lda, ldb).
#pragma once

#include "trans/kernel/trans_kset.h"

// Declares, for one element type per expansion, the C-linkage entry points that rearrange a matrix
// inside its own storage. The tiled square transposes come in two forms. The sequential one
// returns 0 when done, or 6 with the matrix untouched when neither n nor lda is a multiple of the
// tile, so callers must check it. The team one returns nothing and moves whole tiles only: for
// float with 16 x 16 tiles and n = 100, rows and columns 96 to 99 stay as they were. Each thread
// number from 0 to count - 1 has to run once, since each covers its own block columns.
#define ZMT_TRANS_INPLACE_DECL_(p, T)                                                          \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_square_t)(std::uint64_t n, T alpha, T* ab,  \
                                                             std::uint64_t lda);               \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_square_n)(std::uint64_t n, T alpha, T* ab); \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_square_t_team)(                             \
      std::uint64_t n, void* ab, std::uint64_t lda, int thread, int count);                    \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_square_t_64x64n)(T * pp, T * qq,              \
                                                                   std::uint64_t lda,          \
                                                                   std::uint64_t count);       \
  extern "C" int ZMT_TRANS_KSET(p##sqtrans)(T * ab, std::uint64_t n, std::uint64_t lda);       \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_mipt_t)(std::uint64_t rows,                 \
                                                           std::uint64_t cols, T alpha, T* ab, \
                                                           std::uint64_t lda, std::uint64_t ldb); \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_mipt_n)(std::uint64_t rows,                 \
                                                           std::uint64_t cols, T alpha, T* ab, \
                                                           std::uint64_t lda, std::uint64_t ldb);
// Kept apart from the list above because conjugation changes nothing for real elements. The square
// forms take no leading dimension, unlike the general ones.
#define ZMT_TRANS_INPLACE_CONJ_DECL_(p, T)                                                     \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_square_r)(std::uint64_t n, T alpha, T* ab); \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_square_c)(std::uint64_t n, T alpha, T* ab); \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_mipt_r)(std::uint64_t rows,                 \
                                                           std::uint64_t cols, T alpha, T* ab, \
                                                           std::uint64_t lda, std::uint64_t ldb); \
  extern "C" void ZMT_TRANS_KSET(zmt_##p##imatcopy_mipt_c)(std::uint64_t rows,                 \
                                                           std::uint64_t cols, T alpha, T* ab, \
                                                           std::uint64_t lda, std::uint64_t ldb);
// C linkage leaves the element type out of the symbol, so the prefix letter alone tells the four
// types apart and must pair with the same type here as in the definitions. The macros supply their
// own final semicolons.
ZMT_TRANS_INPLACE_DECL_(s, float)
ZMT_TRANS_INPLACE_DECL_(d, double)
ZMT_TRANS_INPLACE_DECL_(c, zmt_trans_c8)
ZMT_TRANS_INPLACE_DECL_(z, zmt_trans_z16)
ZMT_TRANS_INPLACE_CONJ_DECL_(c, zmt_trans_c8)
ZMT_TRANS_INPLACE_CONJ_DECL_(z, zmt_trans_z16)
