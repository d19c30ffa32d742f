// The baseline set's triangular solve with many right-hand sides.
//
// Three nested blocking levels cut the triangle into diagonal blocks; each
// level solves a block against one panel of B with the next level and brings
// the unsolved rest of that panel up to date with one call of the set's GEMM.
// Only the diagonal blocks of the third level (64 or 128) reach the
// triangular kernels; all other work is GEMM.
// The 32-bit programs solve with the four-row design instead
// (trsm_four_row.cpp).
// The tx set compiles this file as its own: its left side goes to its
// panel drivers (blas/kernel/tx/trsm_left_drivers.cpp) after the same entry
// steps; its right side is this one, and its dtrsm_l1 and dtrsm_l2 return at
// once for side "L".
#if ZMT_BITS == 64

#include "blas/kernel/def/trsm_internal.h"
#include "blas/kernel/def/trsm_sums.h"
#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/trsm/trsm_blocked_road.h"
#include "service/base/numeric.h"
#if defined(ZMT_KSET_IS_tx)
#include "blas/kernel/tx/tx_trsm.h"
#endif

namespace ZMT_KSET_NS {
namespace trsm {
namespace {

using trsm_road::block_sizes;
using trsm_road::kOne;
using trsm_road::trsm_call;
using trsm_road::trsm_case;

block_sizes sizes_for(int level, const trsm_case& c) {
  if (!c.left) {
    static constexpr block_sizes right[3] = {{256, 1024}, {128, 1024}, {64, 256}};
    return right[level];
  }
  static constexpr block_sizes lun[3] = {{1024, 512}, {256, 128}, {64, 64}};
  static constexpr block_sizes lln[3] = {{1024, 512}, {256, 128}, {128, 128}};
  static constexpr block_sizes lut[3] = {{256, 1024}, {128, 512}, {64, 128}};
  static constexpr block_sizes llt[3] = {{512, 1024}, {256, 512}, {64, 64}};
  if (c.notrans) return c.upper ? lun[level] : lln[level];
  return c.upper ? lut[level] : llt[level];
}

// Solves the block (s, tb) against the panel (p, pw) with the next level.
using block_solver = void (*)(const trsm_call& call, idx s, idx tb, idx p, idx pw);

void gemm(const char* transa, const char* transb, const zmt_int* m, const zmt_int* n,
          const zmt_int* k, const double* alpha, const double* a, const zmt_int* lda,
          const double* b, const zmt_int* ldb, const double* beta, double* c, const zmt_int* ldc) {
  ZMT_BLAS_KSET(xdgemm)(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, 1, 1);
}

void update(const trsm_call& call, idx s, idx tb, idx p, idx pw, idx r) {
  trsm_road::update<zmt_int>(gemm, call, s, tb, p, pw, r);
}

void blocking_step(const trsm_call& call, int level, block_solver solve) {
  trsm_road::blocking_step(call, sizes_for(level, call.c), solve, update);
}

void solve_with_l1(const trsm_call& call, idx s, idx tb, idx p, idx pw) {
  const zmt_int mm = call.block_rows(tb, pw), nn = call.block_cols(tb, pw);
  const zmt_int lda = call.lda, ldb = call.ldb;
  ZMT_BLAS_KSET(dtrsm_l1)
  (call.side, call.uplo, call.transa, call.diag, &mm, &nn, &kOne, call.A(s, s), &lda,
   call.block_of_b(s, p), &ldb, 1, 1, 1, 1);
}

void solve_with_l2(const trsm_call& call, idx s, idx tb, idx p, idx pw) {
  const zmt_int mm = call.block_rows(tb, pw), nn = call.block_cols(tb, pw);
  const zmt_int lda = call.lda, ldb = call.ldb;
  ZMT_BLAS_KSET(dtrsm_l2)
  (call.side, call.uplo, call.transa, call.diag, &mm, &nn, &kOne, call.A(s, s), &lda,
   call.block_of_b(s, p), &ldb, 1, 1, 1, 1);
}

void solve_with_kernel(const trsm_call& call, idx s, idx tb, idx p, idx pw) {
  const zmt_int lda = call.lda, ldb = call.ldb;
  const trsm_case& c = call.c;
  if (!c.left) {
    const zmt_int mm = pw, nn = tb;
    ZMT_BLAS_KSET(dtrsm_i)
    (call.side, call.uplo, call.transa, call.diag, &mm, &nn, &kOne, call.A(s, s), &lda,
     call.B(p, s), &ldb, 1, 1, 1, 1);
    return;
  }
#if !defined(ZMT_KSET_IS_tx)
  const zmt_int mm = tb, nn = pw;
  const bool even = tb % 2 == 0 && pw % 2 == 0;
  decltype(&ZMT_BLAS_KSET(dtrsml_lun)) kernel;
  if (c.notrans) {
    if (c.upper) {
      kernel = even ? &ZMT_BLAS_KSET(dtrsml2x2_lun) : &ZMT_BLAS_KSET(dtrsml_lun);
    } else {
      kernel = even ? &ZMT_BLAS_KSET(dtrsml2x2_lln) : &ZMT_BLAS_KSET(dtrsml_lln);
    }
  } else if (c.upper) {
    kernel = even ? &ZMT_BLAS_KSET(dtrsml2x2_lut) : &ZMT_BLAS_KSET(dtrsml_lut);
  } else {
    kernel = even ? &ZMT_BLAS_KSET(dtrsml2x2_llt) : &ZMT_BLAS_KSET(dtrsml_llt);
  }
  kernel(call.diag, &mm, &nn, &kOne, call.A(s, s), &lda, call.B(s, p), &ldb, 1);
#endif
}

// In the tx set levels 1 and 2 solve the right side only (its left side has
// the panel drivers): side "L" returns at once, A and B untouched.
bool level_returns_at_once([[maybe_unused]] const char* side) {
#if defined(ZMT_KSET_IS_tx)
  return zmt_serv_lsame(side, "L") != 0;
#else
  return false;
#endif
}

}  // namespace
}  // namespace trsm
}  // namespace ZMT_KSET_NS

using namespace ZMT_KSET_NS::trsm;
using ZMT_KSET_NS::trsm_road::make_call;

extern "C" {

void ZMT_BLAS_KSET(xdtrsm)(const char* side, const char* uplo, const char* transa, const char* diag,
                           const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
                           const zmt_int* lda, double* b, const zmt_int* ldb, zmt_strlen,
                           zmt_strlen, zmt_strlen, zmt_strlen) {
  ZMT_KSET_NS::trsm_road::entry_steps(
      side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb,
      [](const zmt_int* k, const double* x, const zmt_int* stride) {
        return ZMT_BLAS_KSET(dtrsm_has_denormal)(k, x, stride);
      },
      [&] {
        ZMT_BLAS_KSET(dtrsm_pst)(side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb, 1, 1, 1,
                                 1);
      },
      [](const trsm_call& call) {
#if defined(ZMT_KSET_IS_tx)
        if (call.c.left) {
          const auto driver = call.c.notrans
                                  ? (call.c.upper ? zmt_blas_tx_dtrsm_lun_r : zmt_blas_tx_dtrsm_lln_r)
                                  : (call.c.upper ? zmt_blas_tx_dtrsm_lut_r : zmt_blas_tx_dtrsm_llt_r);
          const zmt_int mm = call.m, nn = call.n, lda = call.lda, ldb = call.ldb;
          driver(call.diag, &mm, &nn, call.a, &lda, call.b, &ldb, 1);
          return;
        }
#endif
        blocking_step(call, 0, solve_with_l1);
      });
}

void ZMT_BLAS_KSET(dtrsm_l1)(ZMT_DEF_TRSM_ARGS) {
  if (*n == 0 || level_returns_at_once(side)) return;
  const trsm_call call = make_call(side, uplo, transa, diag, m, n, a, lda, b, ldb);
  blocking_step(call, 1, solve_with_l2);
}

void ZMT_BLAS_KSET(dtrsm_l2)(ZMT_DEF_TRSM_ARGS) {
  if (*n == 0 || level_returns_at_once(side)) return;
  const trsm_call call = make_call(side, uplo, transa, diag, m, n, a, lda, b, ldb);
  blocking_step(call, 2, solve_with_kernel);
}

}  // extern "C"

#endif  // ZMT_BITS == 64
