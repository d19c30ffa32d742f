// The avx set's triangular solve with one vector, op(A)·x = b: the shared
// blocked driver (blas/kernel/common/level12/trsv_blocked.h) over eight diagonal-block
// kernels. Every product is rounded before it is added or subtracted; a
// non-unit diagonal is divided by.
//
// Column form (no transposition; x at the block's element 0):
// x(j) := x(j)/A(j,j), then x(i) := x(i) − x(j)·A(i,j) for the unsolved
// rows; each element gets one update per column, so the row grouping does
// not change a result.
//
// Dot form (transposed): x(j) := (x(j) − Σ A(i,j)·x(i))/A(j,j) over the
// solved rows, the sum a running difference in partial sums seeded with
// x(j) in the first one, a 4-lane partial sum reduced as
// (l0 + l2) + (l1 + l3), a 2-lane one as l0 + l1:
//   S16: from 16 terms on, four 4-lane sums W1..W4 take the four quarters
//     of each group of 16, then (W1 + W2) + (W3 + W4) reduced; the last
//     T mod 16 terms one at a time;
//   S8: from 8 terms on, four 2-lane sums take the four pairs of each group
//     of 8, then (W1 + W2) + (W3 + W4) reduced; the last T mod 8 one at a
//     time;
//   pair (rows a then b over the same terms): groups of 16 with row a's
//     quarters alternating between two sums (1st and 3rd, 2nd and 4th) and
//     row b's all in one; then groups of 4 in one fresh sum per row, seeded
//     with the row's value; then single terms; x(a) := a/A(a,a),
//     b := b − x(a)·A(a,b), x(b) := b/A(b,b).
//   Upper (x at the block's lowest address): unit stride, rows in pairs
//   from the top over the rows above in ascending order, an odd last row by
//   S16; other strides every row by S16. Lower (x at element 0): unit
//   stride, rows in pairs from the bottom over the rows below in ascending
//   order, an odd first row by S16; other strides every row from the bottom
//   by S8 over the rows below taken from the bottom up.
// The earlier release's pairs have no stage of 4 (after the groups of 16
// the rest go one term at a time), and its lower strided rows take S16.
// Partial sums are kept lane by lane: the lanes never mix, so the sums are
// those of the vector form.
#include <cstddef>

#include "blas/kernel/common/kset.h"
#include "blas/kernel/common/kset_interface.h"
#include "blas/kernel/common/level12/trsv_blocked.h"

namespace ZMT_KSET_NS {
namespace trsv {
namespace {

using idx = std::ptrdiff_t;

inline double reduce4(const double* l) { return (l[0] + l[2]) + (l[1] + l[3]); }

// The pairs' stage of four terms and the lower strided rows' S8.
constexpr bool kPairQuads = !ZMT_PREV_RELEASE;
constexpr int kLowerStridedLanes = ZMT_PREV_RELEASE ? 4 : 2;

// t − Σ term(k), k = 0 .. T−1, by S16 (Lanes 4, Group 16) or S8 (Lanes 2,
// Group 8). term(k) returns the rounded product of term k.
template <int Lanes, class Term>
double one_row(double t, idx count, Term term) {
  constexpr int group = 4 * Lanes;
  idx k = 0;
  if (count >= group) {
    double w[4][Lanes] = {};
    w[0][0] = t;
    for (; k + group <= count; k += group)
      for (int q = 0; q < 4; ++q)
        for (int l = 0; l < Lanes; ++l) w[q][l] = w[q][l] - term(k + q * Lanes + l);
    double v[Lanes];
    for (int l = 0; l < Lanes; ++l) v[l] = (w[0][l] + w[1][l]) + (w[2][l] + w[3][l]);
    t = Lanes == 4 ? reduce4(v) : v[0] + v[1];
  }
  for (; k < count; ++k) t = t - term(k);
  return t;
}

// Rows a and b over the same terms; term_a(k), term_b(k) the products.
template <class TermA, class TermB>
void pair_rows(double& ta, double& tb, idx count, TermA term_a, TermB term_b) {
  idx k = 0;
  if (count >= 16) {
    double a1[4] = {ta, 0, 0, 0}, a2[4] = {}, b1[4] = {tb, 0, 0, 0};
    for (; k + 16 <= count; k += 16)
      for (int q = 0; q < 4; ++q)
        for (int l = 0; l < 4; ++l) {
          double* const wa = q % 2 == 0 ? a1 : a2;
          wa[l] = wa[l] - term_a(k + 4 * q + l);
          b1[l] = b1[l] - term_b(k + 4 * q + l);
        }
    double s[4];
    for (int l = 0; l < 4; ++l) s[l] = a1[l] + a2[l];
    ta = reduce4(s);
    tb = reduce4(b1);
  }
  if (kPairQuads && count - k >= 4) {
    double va[4] = {ta, 0, 0, 0}, vb[4] = {tb, 0, 0, 0};
    for (; k + 4 <= count; k += 4)
      for (int l = 0; l < 4; ++l) {
        va[l] = va[l] - term_a(k + l);
        vb[l] = vb[l] - term_b(k + l);
      }
    ta = reduce4(va);
    tb = reduce4(vb);
  }
  for (; k < count; ++k) {
    ta = ta - term_a(k);
    tb = tb - term_b(k);
  }
}

template <bool Upper, bool Unit>
void column_form(idx n, const double* a, idx lda, double* x, idx inc) {
  auto X = [&](idx i) -> double& { return x[i * inc]; };
  for (idx s = 0; s < n; ++s) {
    const idx j = Upper ? n - 1 - s : s;
    if (!Unit) X(j) = X(j) / a[j + j * lda];
    const double xj = X(j);
    const double* col = a + j * lda;
    if (inc == 1) {
      if (Upper)
        for (idx i = 0; i < j; ++i) x[i] = x[i] - xj * col[i];
      else
        for (idx i = j + 1; i < n; ++i) x[i] = x[i] - xj * col[i];
    } else {
      for (idx i = Upper ? 0 : j + 1; i < (Upper ? j : n); ++i) X(i) = X(i) - xj * col[i];
    }
  }
}

template <bool Unit>
void dot_upper(idx n, const double* a, idx lda, double* x, idx inc) {
  // x(j) from the lowest address.
  double* const x0 = inc >= 0 ? x : x - (n - 1) * inc;
  auto X = [&](idx i) -> double& { return x0[i * inc]; };
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  auto finish = [&](idx j, double t) { X(j) = Unit ? t : t / A(j, j); };
  if (inc == 1) {
    idx r = 0;
    for (; r + 2 <= n; r += 2) {
      const idx ra = r, rb = r + 1;
      double ta = X(ra), tb = X(rb);
      pair_rows(
          ta, tb, ra, [&](idx k) { return A(k, ra) * X(k); },
          [&](idx k) { return A(k, rb) * X(k); });
      finish(ra, ta);
      tb = tb - X(ra) * A(ra, rb);
      finish(rb, tb);
    }
    if (r < n) finish(r, one_row<4>(X(r), r, [&](idx k) { return A(k, r) * X(k); }));
    return;
  }
  for (idx j = 0; j < n; ++j) finish(j, one_row<4>(X(j), j, [&](idx k) { return A(k, j) * X(k); }));
}

template <bool Unit>
void dot_lower(idx n, const double* a, idx lda, double* x, idx inc) {
  auto X = [&](idx i) -> double& { return x[i * inc]; };
  auto A = [&](idx i, idx j) { return a[i + j * lda]; };
  auto finish = [&](idx j, double t) { X(j) = Unit ? t : t / A(j, j); };
  if (inc == 1) {
    idx r = n - 1;
    for (; r >= 1; r -= 2) {
      const idx ra = r, rb = r - 1;
      double ta = X(ra), tb = X(rb);
      pair_rows(
          ta, tb, n - 1 - ra, [&](idx k) { return A(ra + 1 + k, ra) * X(ra + 1 + k); },
          [&](idx k) { return A(ra + 1 + k, rb) * X(ra + 1 + k); });
      finish(ra, ta);
      tb = tb - X(ra) * A(ra, rb);
      finish(rb, tb);
    }
    if (r == 0) finish(0, one_row<4>(X(0), n - 1, [&](idx k) { return A(1 + k, 0) * X(1 + k); }));
    return;
  }
  for (idx j = n - 1; j >= 0; --j)
    finish(j, one_row<kLowerStridedLanes>(
                  X(j), n - 1 - j, [&](idx k) { return A(n - 1 - k, j) * X(n - 1 - k); }));
}

}  // namespace
}  // namespace trsv
}  // namespace ZMT_KSET_NS

#define ZMT_AVX_TRSV_KERNEL_(name, body, ...)                                                  \
  void ZMT_BLAS_KSET(name)(const zmt_int* n, const double* a, const zmt_int* lda, double* x, \
                           const zmt_int* incx) {                                            \
    ZMT_KSET_NS::trsv::body<__VA_ARGS__>(*n, a, *lda, x, *incx);                             \
  }

extern "C" {
ZMT_AVX_TRSV_KERNEL_(dtrsv_unn, column_form, true, false)
ZMT_AVX_TRSV_KERNEL_(dtrsv_unu, column_form, true, true)
ZMT_AVX_TRSV_KERNEL_(dtrsv_lnn, column_form, false, false)
ZMT_AVX_TRSV_KERNEL_(dtrsv_lnu, column_form, false, true)
ZMT_AVX_TRSV_KERNEL_(dtrsv_utn, dot_upper, false)
ZMT_AVX_TRSV_KERNEL_(dtrsv_utu, dot_upper, true)
ZMT_AVX_TRSV_KERNEL_(dtrsv_ltn, dot_lower, false)
ZMT_AVX_TRSV_KERNEL_(dtrsv_ltu, dot_lower, true)

// The upper transposed kernels take the lowest address of their block, the
// others the block's element 0.
ZMT_TRSV_BLOCKED_ENTRY(true, true, false, true)
}
#undef ZMT_AVX_TRSV_KERNEL_
