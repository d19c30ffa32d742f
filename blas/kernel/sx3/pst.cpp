// The sx3 set's unpacked GEMM, C := alpha*op(A)*op(B) + beta*C straight on
// the caller's arrays (edge shapes, the blocked driver's fallback, the
// left-side panel solver's updates): the shared routine of the SSE sets
// (blas/kernel/common/gemm/pst_forms.h) with the set's own dot products, none of which
// depends on an address:
//  - op(B) = B, column pairs, one row at a time: blocks of eight steps into
//    one two-lane sum (even steps in one lane, odd in the other), the lanes
//    added after the last block, the k mod 8 steps left added one by one;
//  - op(B) = B, last odd column: rows in fours, each a two-lane sum over
//    pairs of steps, an odd last step added after the lanes; the rows left
//    after the fours as for a pair;
//  - op(B) transposed: groups of four products summed from the highest step
//    down, each group added to the running sum, the k mod 4 steps left one
//    by one (the last odd column the same).
// The earlier release sums two of them otherwise (the update form and the
// last odd column of op(B) = B are the same):
//  - op(B) = B, column pairs: every dot product a two-lane sum over pairs of
//    steps, the lanes added at the end and an odd last step after them;
//  - op(B) transposed: each group of four summed from the lowest step up
//    (the last odd column the same).

#include <type_traits>

#include "blas/kernel/common/gemm/pst_forms.h"
#include "blas/kernel/sx3/sx3_gemm.h"

namespace {

using namespace ZMT_KSET_NS::pst_forms;

double eight_step_sum(Vec x, Vec y, zmt_int k) {
  Lanes acc;
  zmt_int l = 0;
  for (; l + 8 <= k; l += 8)
    for (int q = 0; q < 8; q += 2) acc.add(x[l + q] * y[l + q], x[l + q + 1] * y[l + q + 1]);
  return seq_sum(x, y, l, k, acc.lo + acc.hi);
}

double pair_step_sum(Vec x, Vec y, zmt_int k) {
  Lanes acc;
  zmt_int l = 0;
  for (; l + 2 <= k; l += 2) acc.add(x[l] * y[l], x[l + 1] * y[l + 1]);
  return seq_sum(x, y, l, k, acc.lo + acc.hi);
}

struct Sx3Dots {
  static void tn_pair(Vec x, Vec y0, Vec y1, zmt_int k, double& s0, double& s1) {
    s0 = eight_step_sum(x, y0, k);
    s1 = eight_step_sum(x, y1, k);
  }
  static double tt_pair(Vec x, Vec y, zmt_int k) { return tt_pair_sum(x, y, k); }
  static double tn_single(Vec x, Vec y, zmt_int k, bool in_quads) {
    return in_quads ? pair_step_sum(x, y, k) : eight_step_sum(x, y, k);
  }
  static double tt_single(Vec x, Vec y, zmt_int k) { return tt_pair_sum(x, y, k); }
};

struct Sx3EarlierDots : Sx3Dots {
  static void tn_pair(Vec x, Vec y0, Vec y1, zmt_int k, double& s0, double& s1) {
    s0 = pair_step_sum(x, y0, k);
    s1 = pair_step_sum(x, y1, k);
  }
  static double tt_pair(Vec x, Vec y, zmt_int k) { return tt_pair_sum<true>(x, y, k); }
  static double tt_single(Vec x, Vec y, zmt_int k) { return tt_pair_sum<true>(x, y, k); }
};

using Dots = std::conditional_t<ZMT_PREV_RELEASE, Sx3EarlierDots, Sx3Dots>;

}  // namespace

extern "C" void zmt_blas_sx3_dgemm_pst(const char* transa, const char* transb, const zmt_int* m,
                                       const zmt_int* n, const zmt_int* k, const double* alpha,
                                       const double* a, const zmt_int* lda, const double* b,
                                       const zmt_int* ldb, const double* beta, double* c,
                                       const zmt_int* ldc) {
  ZMT_KSET_NS::pst_forms::run<Dots>(transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c,
                                       ldc);
}
