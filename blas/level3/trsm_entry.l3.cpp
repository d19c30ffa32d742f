// The set's DTRSM worker behind the dispatch stub: translates the letters
// into the framework's records, lets the DTRSM kernel_info row pick the
// blocked driver for side, triangle and transposition, applies alpha to B
// once and runs the driver. Every call with m, n >= 1 goes blocked, except
// the small triangles of a set with a solve of its own for them; the
// drivers fall back to the unbuffered solve themselves. Letters the blocked
// path has no routines for (uplo other than U and L, which leaves the row
// without a driver; transa other than N, T and C; diag other than U and N)
// are solved unbuffered, which reads them as the reference DTRSM does.
#include "blas/level3/level3_set.h"

namespace ZMT_KSET_NS {
namespace level3 {
namespace {

std::int32_t side_code(const char* t) {
  if (!t) return 2;
  return letter_is(t, 'L') ? 0 : (letter_is(t, 'R') ? 1 : -1);
}
std::int32_t uplo_code(const char* t) {
  if (!t) return 2;
  return letter_is(t, 'U') ? 0 : (letter_is(t, 'L') ? 1 : -1);
}
std::int32_t diag_code(const char* t) {
  if (!t) return 2;
  return letter_is(t, 'U') ? 0 : (letter_is(t, 'N') ? 1 : -1);
}

std::uint32_t triangle_flags(const char* uplo, const char* transa, const char* diag) {
  std::uint32_t f = 0;
  if (letter_is(uplo, 'U')) f |= ZMT_MAT_UPPER;
  if (letter_is(uplo, 'L')) f |= ZMT_MAT_LOWER;
  if (letter_is(diag, 'U')) f |= ZMT_MAT_UNIT;
  if (letter_is(diag, 'N')) f |= ZMT_MAT_NONUNIT;
  if (letter_is(transa, 'N')) f |= ZMT_MAT_NOTRANS;
  if (letter_is(transa, 'T')) f |= ZMT_MAT_TRANS;
  if (letter_is(transa, 'C')) f |= ZMT_MAT_CONJTRANS;
  return f;
}

blas_matrix_desc plain_desc(double* data, zmt_int rows, zmt_int columns, zmt_int ld) {
  blas_matrix_desc d;
  d.data = data;
  d.rows = rows;
  d.columns = columns;
  d.ld = ld;
  d.row_offset = d.column_offset = 0;
  d.rows0 = rows;
  d.element_size = 8;
  d.flags = 0;
  d.address = getPointer_notrans;
  return d;
}

}  // namespace
}  // namespace level3
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::level3;

extern "C" void ZMT_BLAS_KSET(xdtrsm)(const char* side, const char* uplo, const char* transa,
                                      const char* diag, const zmt_int* m, const zmt_int* n,
                                      const double* alpha, const double* a, const zmt_int* lda,
                                      double* b, const zmt_int* ldb, zmt_strlen, zmt_strlen,
                                      zmt_strlen, zmt_strlen) {
  if (*m < 1 || *n < 1) return;
  if constexpr (cfg::small_route) {
    if (cfg::small_triangle(letter_is(side, 'L') ? *m : *n)) {
      cfg::small_trsm(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
      return;
    }
  }
  op_params op;
  op.side = side;
  op.uplo = uplo;
  op.diag = diag;
  op.transa = transa;
  op.transb = nullptr;
  op.alpha = *alpha;
  op.beta = 1.0;
  op.side_code = side_code(side);
  op.uplo_code = uplo_code(uplo);
  op.diag_code = diag_code(diag);
  op.transa_code = transa ? zmt_trans_code(transa) : 3;
  op.transb_code = 3;
  op.operation = ZMT_OP_TRSM;

  const zmt_int t = op.side_code == 0 ? *m : *n;
  blas_matrix_desc ad = plain_desc(const_cast<double*>(a), t, t, *lda);
  ad.flags = triangle_flags(uplo, transa, diag);
  if (transa && !letter_is(transa, 'N')) ad.address = getPointer_trans;
  blas_matrix_desc bd = plain_desc(b, *m, *n, *ldb);

  kernel_info kinfo{};
  ZMT_BLAS_KSET(dgemm_initialize_strategy)(&kinfo.strategy);
  ZMT_BLAS_KSET(dgemm_initialize_kernel_info)(&op, &ad, &bd, nullptr, &kinfo.strategy, &kinfo);
  if (op.alpha != 1.0) {
    kinfo.scale(&bd, &op.alpha);
    if (op.alpha == 0.0) return;
    op.alpha = 1.0;
  }
  const std::uint32_t trans_bits = ZMT_MAT_NOTRANS | ZMT_MAT_TRANS | ZMT_MAT_CONJTRANS;
  const std::uint32_t diag_bits = ZMT_MAT_UNIT | ZMT_MAT_NONUNIT;
  if (kinfo.driver && (ad.flags & trans_bits) && (ad.flags & diag_bits))
    kinfo.driver(&op, &ad, &bd, nullptr, nullptr, &kinfo);
  else
    ZMT_BLAS_KSET(dtrsm_nobuf)(side, uplo, transa, diag, m, n, &op.alpha, a, lda, b, ldb);
}
