// The avx set's matrix-vector product of the 32-bit program and its
// reproducible twin, bit for bit against a scalar model of their orders
// (no fused multiply-add anywhere).
#include <gtest/gtest.h>

#include <vector>

#include "support/host_cpu.h"
#include "tests/blas/gemv32/gemv32_harness.h"

#if ZMT_BITS == 32
ZMT_KSET_DECLARE_SET(avx)
#endif

namespace {

using namespace gemv32_test;

#if ZMT_BITS == 32
// The 32-bit build calls the set's own entries, and wrap supplies the trailing string length of 1
// that they take.
const routine kPlain = wrap(zmt_blas_avx_xdgemv);
const routine kTwin = wrap(zmt_blas_avx_xdgemv_cnr);
#else
const routine kPlain = wrap(zmt_blas_avx_i32_xdgemv);
const routine kTwin = wrap(zmt_blas_avx_i32_xdgemv_cnr);
#endif

// ---- scalar model -------------------------------------------------------------

double red(const double* l) { return (l[0] + l[2]) + (l[1] + l[3]); }

// Which rows of a block are peeled (first k0), taken by body steps of S
// (the next `body` rows), by second steps of 4 (the next `second`), singly
// (the rest).
struct rows_split {
  idx k0 = 0, body = 0, second = 0;
};
// The plain peel comes from where p lies against a 32-byte boundary; the twin ignores p and peels
// nothing. A negative k0 means no body steps: the plain rows are then all single, while the twin
// may still use second steps. With p 8 past a boundary, S 16 and 39 rows, the plain split is 3
// peeled, 32 body and, if has2, 4 second.
rows_split split_rows(bool twin, const void* p, idx S, idx rows, bool has2, bool has2_twin) {
  rows_split s;
  idx k0 = twin ? (rows >= S ? 0 : -1) : rule(p, 32, S, rows);
  const bool second = twin ? has2_twin : (k0 >= 0 && has2);
  idx left = rows;
  if (k0 >= 0) {
    s.k0 = k0;
    s.body = (rows - k0) / S * S;
    left = rows - k0 - s.body;
  }
  if (second) s.second = left / 4 * 4;
  return s;
}

// Switches the model's orders: beta powers one product at a time, incy = 0 through the ordinary
// column path, wide blocks just for a unit x, and no second steps in the transposed tails.
constexpr bool kEarlier = ZMT_PREV_RELEASE != 0;

// Without kEarlier, beta is spread over four lanes seeded {t, 1, 1, 1}, which are multiplied back
// into t after each phase. For len 21 each lane takes four factors (16 in all), then one more each
// (4), and the last factor is a single product.
double power(double t, double beta, idx len) {
  if (kEarlier) {
    for (idx k = 0; k < len; ++k) t = beta * t;
    return t;
  }
  auto lanes = [&](idx groups, int per) {
    double l[4] = {t, 1, 1, 1};
    for (idx g = 0; g < groups; ++g)
      for (int k = 0; k < 4; ++k)
        for (int r = 0; r < per; ++r) l[k] = l[k] * beta;
    t = (l[0] * l[2]) * (l[1] * l[3]);
  };
  if (len >= 16) lanes(len / 16, 4);
  const idx left = len % 16;
  if (left >= 4) lanes(left / 4, 1);
  for (idx k = 0; k < left % 4; ++k) t = beta * t;
  return t;
}

void model(bool twin, const call& c, const double* a, const double* x, double* y) {
  model_view v;
  // The beta pass has already run on y here, so the products below add to scaled values.
  if (!model_start(c, a, x, y, power, &v)) return;
  const idx m = v.m, n = v.n, lda = v.lda, incx = v.incx, incy = v.incy;
  const bool tr = v.tr;
  const double* const xs = v.xs;
  double* const ys = v.ys;
  auto X = [&](idx k) { return v.X(k); };
  auto Y = [&](idx k) { return v.Y(k); };
  auto A = [&](idx i, idx j) { return v.A(i, j); };
  if (!tr) {
    std::vector<double> u(static_cast<std::size_t>(n));
    for (idx j = 0; j < n; ++j) u[j] = c.alpha * X(j);
    auto seq = [&](idx i, idx j0, int w, double v) {
      for (int k = 0; k < w; ++k) v = v + u[j0 + k] * A(i, j0 + k);
      return v;
    };
    // With kEarlier, incy = 0 comes here as well. Y(i) is then the same element for each row, so
    // it has to be read and written back row by row.
    if (incy != 0 || kEarlier) {
      idx j = 0;
      while (j < n) {
        int w = 1;
        if (incy == 1 && (!kEarlier || incx == 1)) {
          // Fifteen columns go as 8, 4, 2, 1. Widths below 8 add their columns in plain
          // left-to-right order, so the width affects the grouping only through the peeled rows of
          // an 8-column block.
          w = n - j >= 8 ? 8 : n - j >= 4 ? 4 : n - j >= 2 ? 2 : 1;
        } else {
          w = j < n / 4 * 4 ? 4 : 1;
        }
        const idx k0 = incy == 1 && w == 8 ? split_rows(twin, ys, 4, m, false, false).k0 : 0;
        for (idx i = 0; i < m; ++i) {
          const double yv = get(Y(i));
          if (i < k0) {
            // A peeled row sums columns 4 to 7 on their own and adds that to y plus columns 0 to
            // 3, instead of running through all eight in sequence.
            const double h = ((u[j + 4] * A(i, j + 4) + u[j + 5] * A(i, j + 5)) + u[j + 6] * A(i, j + 6)) +
                             u[j + 7] * A(i, j + 7);
            put(Y(i), h + seq(i, j, 4, yv));
          } else {
            put(Y(i), seq(i, j, w, yv));
          }
        }
        j += w;
      }
      return;
    }
    double s = get(ys);
    const idx g4 = n / 4 * 4;
    for (idx j = 0; j < n;) {
      const int w = j < g4 ? 4 : 1;
      // The block's last column decides the split for the whole block, so its other columns may be
      // unaligned in the body.
      const rows_split sp = split_rows(twin, a + (j + w - 1) * lda, 16, m, true, true);
      auto single = [&](idx i) {
        if (w == 1) return s + u[j] * A(i, j);
        // A single row of a 4-column block sums its four products first and adds s last; the body
        // and second steps add each product to the running lane instead.
        return (((u[j] * A(i, j) + u[j + 1] * A(i, j + 1)) + u[j + 2] * A(i, j + 2)) + u[j + 3] * A(i, j + 3)) + s;
      };
      auto chunk = [&](idx i, double acc) { return seq(i, j, w, acc); };
      idx i = 0;
      for (; i < sp.k0; ++i) s = single(i);
      if (sp.body > 0) {
        // The running sum enters lane 0 of the first accumulator and the other lanes start at
        // zero, so earlier rows take part in the reduction.
        double acc[4][4] = {{s, 0, 0, 0}, {}, {}, {}};
        for (idx b = 0; b < sp.body; b += 16)
          for (int g = 0; g < 4; ++g)
            for (int l = 0; l < 4; ++l) {
              // Four columns share two accumulators, so rows 0-3 and 8-11 of a step meet in the
              // first; a single column gives each group of four rows its own.
              double& v = acc[w == 4 ? g % 2 : g][l];
              v = chunk(i + b + 4 * g + l, v);
            }
        double T[4];
        for (int l = 0; l < 4; ++l)
          T[l] = w == 4 ? acc[0][l] + acc[1][l] : (acc[0][l] + acc[1][l]) + (acc[2][l] + acc[3][l]);
        s = red(T);
        i += sp.body;
      }
      if (sp.second > 0) {
        double L[4] = {s, 0, 0, 0};
        for (idx b = 0; b < sp.second; ++b) L[b % 4] = chunk(i + b, L[b % 4]);
        s = red(L);
        i += sp.second;
      }
      for (; i < m; ++i) s = single(i);
      j += w;
    }
    put(ys, s);
    return;
  }
  // Transposed.
  const idx r = m - 1, g4 = n / 4 * 4;
  auto sstep = [&](idx i, idx j, double d) { return d + X(i) * A(i, j); };
  auto finish = [&](idx j, double d) { put(Y(j), c.alpha * d + get(Y(j))); };
  // One column's dot product under a split; `sums` accumulators over the
  // 4-row chunks of a body step (chunk g into sums_of[g]).
  auto dot = [&](idx j, const rows_split& sp, idx S, const std::vector<int>& sums_of, int combine) {
    // Row 0 starts the sum outside the split, which is why the splits cover m - 1 rows and test
    // addresses one row further on.
    double d = X(0) * A(0, j);
    idx i = 1;
    for (; i < 1 + sp.k0; ++i) d = sstep(i, j, d);
    if (sp.body > 0) {
      double acc[4][4] = {{d, 0, 0, 0}, {}, {}, {}};
      for (idx b = 0; b < sp.body; b += S)
        for (idx g = 0; g < S / 4; ++g)
          for (int l = 0; l < 4; ++l) {
            const idx k = i + b + 4 * g + l;
            double& v = acc[sums_of[g]][l];
            v = v + X(k) * A(k, j);
          }
      double T[4];
      for (int l = 0; l < 4; ++l) {
        if (combine == 1) T[l] = acc[0][l];
        if (combine == 2) T[l] = acc[0][l] + acc[1][l];
        if (combine == 4) T[l] = (acc[0][l] + acc[1][l]) + (acc[2][l] + acc[3][l]);
      }
      d = red(T);
      i += sp.body;
    }
    if (sp.second > 0) {
      double L[4] = {d, 0, 0, 0};
      for (idx b = 0; b < sp.second; ++b) L[b % 4] = L[b % 4] + X(i + b) * A(i + b, j);
      d = red(L);
      i += sp.second;
    }
    for (; i < m; ++i) d = sstep(i, j, d);
    return d;
  };
  idx j = 0;
  for (; j < g4; j += 4) {
    // One address, row 1 of the fourth column, fixes the split of all four dot products.
    const rows_split sp = split_rows(twin, a + (j + 3) * lda + 1, 4, r, false, false);
    double d[4];
    for (int k = 0; k < 4; ++k) d[k] = dot(j + k, sp, 4, {0}, 1);
    for (int k = 0; k < 4; ++k) finish(j + k, d[k]);
  }
  if (incy == 1 && n - j >= 2) {
    // Only a unit y pairs two leftover columns, so n = 7 goes as 4, 2, 1; otherwise each is taken
    // singly. A unit x decides the split, else the pair's second column does.
    const rows_split sp = split_rows(twin, incx == 1 ? xs + 1 : a + (j + 1) * lda + 1, 16, r, !kEarlier, false);
    // The two columns differ in grouping: the first alternates between two accumulators, the
    // second keeps one.
    const double da = dot(j, sp, 16, {0, 1, 0, 1}, 2), db = dot(j + 1, sp, 16, {0, 0, 0, 0}, 1);
    finish(j, da);
    finish(j + 1, db);
    j += 2;
  }
  for (; j < n; ++j) {
    const rows_split sp = split_rows(twin, incx == 1 ? xs + 1 : a + j * lda + 1, 16, r, !kEarlier, false);
    // A lone column uses four accumulators, one per group of four rows in a 16-row step.
    finish(j, dot(j, sp, 16, {0, 1, 2, 3}, 4));
  }
}

const routine kPlainModel = [](const call& c, const double* a, const double* x, double* y) {
  model(false, c, a, x, y);
};
const routine kTwinModel = [](const call& c, const double* a, const double* x, double* y) {
  model(true, c, a, x, y);
};

class AvxGemv32 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx)
      GTEST_SKIP() << "the avx set's 32-bit GEMV needs AVX, which this processor does not offer";
  }
  void both(const call& c, unsigned seed) {
    expect_model(kPlain, kPlainModel, c, seed);
    expect_model(kTwin, kTwinModel, c, seed);
  }
};

TEST_F(AvxGemv32, EdgeCasesEqualTheModel) {
  edge_cases(kPlain, kPlainModel);
  edge_cases(kTwin, kTwinModel);
}

TEST_F(AvxGemv32, ShapesIncrementsAndPlacementsEqualTheModel) {
  shape_table(kPlain, kPlainModel);
  shape_table(kTwin, kTwinModel);
}

// Splits at every placement of the deciding operand: the 8-column block's
// peel (m 3, 4, 200; y 0, 8, 16, 24, 4 past 32), the transposed single
// column with m = 20 and incx 2 (A(2, c) at 0, 8, 16), the reductions
// with incy = 0 around 16 rows, the twin's second steps.
TEST_F(AvxGemv32, SplitsAtEveryPlacement) {
  unsigned seed = 400;
  for (I m : {3, 4, 7, 16, 23, 200})
    for (I n : {8, 13, 7})
      for (unsigned oy : {0u, 8u, 16u, 24u, 36u}) both({"N", m, n, 0.7, 1.3, 1, 1, 0, 0, oy}, ++seed);
  // At offset 0 with a unit x, x + 1 lies 8 past a boundary and three rows are peeled. A body then
  // needs 19 rows after the first, so m = 20 has one and m = 17 does not.
  for (I m : {15, 16, 17, 20, 21, 23, 40})
    for (I n : {1, 2, 3, 4, 7})
      for (unsigned off : {0u, 8u, 16u, 24u, 4u})
        for (I incx : {1, 2}) {
          both({"T", m, n, -0.4, 0.9, incx, 1, off, off, 0}, ++seed);
          // An incy of 2 rules out the column pair, and the extra 8 bytes move A relative to x, so
          // a wrong choice of deciding operand shows.
          both({"T", m, n, -0.4, 0.9, incx, 2, off + 8, off, 0}, ++seed);
        }
  for (I m : {4, 15, 16, 17, 23, 35})
    for (I n : {1, 4, 5})
      for (unsigned oa : {0u, 8u, 16u, 24u, 4u}) both({"N", m, n, 1.1, 0.6, 1, 0, oa, 0, 0}, ++seed);
}

TEST_F(AvxGemv32, TwinIsPlacementFree) { placement_free(kTwin); }

TEST_F(AvxGemv32, OperandsAtPageEndsAreNotOverrun) {
  // The slack stays at its default of 0, so no double past an operand is set aside as readable.
  page_ends(kPlain);
  page_ends(kTwin);
}

TEST_F(AvxGemv32, BranchHandsTheCallToTheTwin) {
  // The earlier program's single column has no second steps to tell the
  // two apart: there the peeled rows of an 8-column block do.
  const call c = kEarlier ? call{"N", 200, 8, 0.7, 1.3, 1, 1, 0, 0, 8}
                          : call{"T", 40, 1, 0.7, 1.3, 1, 1, 0, 8, 0};
  // In the transposed call x + 1 lies 16 past a boundary: the plain routine peels 2 rows, then
  // takes 32, 4 and 1, while the twin takes 32 and 7 singly.
  hands_over_under_branch(kPlain, kTwin, c);
}

}  // namespace
