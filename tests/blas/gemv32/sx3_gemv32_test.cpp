// The sx3 set's matrix-vector product of the 32-bit program, its
// reproducible twin and the sx set's product (the same scheme with two
// versions per direction), bit for bit against a scalar model of their
// orders. The earlier release has the sx3 pair only, with its own forms:
// no split first row with a strided x; in the twin, zero strides in the
// plain sequential order.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "support/host_cpu.h"
#include "tests/blas/gemv32/gemv32_harness.h"

#if ZMT_BITS == 32
ZMT_KSET_DECLARE_SET(sx3)
ZMT_KSET_DECLARE_SET(sx)
#endif

namespace {

using namespace gemv32_test;

constexpr bool kEarlier = ZMT_PREV_RELEASE != 0;

#if ZMT_BITS == 32
const routine kSx3 = wrap(zmt_blas_sx3_xdgemv);
const routine kSx3Twin = wrap(zmt_blas_sx3_xdgemv_cnr);
#if !ZMT_PREV_RELEASE
const routine kSx = wrap(zmt_blas_sx_xdgemv);
#endif
#else
const routine kSx3 = wrap(zmt_blas_sx3_i32_xdgemv);
const routine kSx3Twin = wrap(zmt_blas_sx3_i32_xdgemv_cnr);
#if !ZMT_PREV_RELEASE
const routine kSx = wrap(zmt_blas_sx_i32_xdgemv);
#endif
#endif

// ---- scalar model -------------------------------------------------------------

enum kind { sx3, sx3_twin, sx };

// y(1)·beta^len for incy = 0: a two-lane value {t, 1} multiplied by beta
// four times per group of 8, the lanes multiplied together, then one
// product per element left.
double power(double t, double beta, idx len) {
  if (len >= 8) {
    double l0 = t, l1 = 1.0;
    for (idx g = 0; g < len / 8 * 4; ++g) {
      l0 = l0 * beta;
      l1 = l1 * beta;
    }
    t = l0 * l1;
  }
  for (idx k = 0; k < len % 8; ++k) t = beta * t;
  return t;
}

// The earlier twin's y(1) for incy = 0: one product at a time.
double sequential_power(double t, double beta, idx len) {
  for (idx k = 0; k < len; ++k) t = beta * t;
  return t;
}

void model(kind kd, const call& c, const double* a, const double* x, double* y) {
  // The earlier twin takes zero strides in the sequential order.
  const bool sequential_zero = kEarlier && kd == sx3_twin;
  model_view v;
  if (!model_start(c, a, x, y, sequential_zero ? sequential_power : power, &v)) return;
  const idx m = v.m, n = v.n, lda = v.lda, incx = v.incx, incy = v.incy;
  const bool tr = v.tr;
  const double* const xs = v.xs;
  double* const ys = v.ys;
  auto X = [&](idx k) { return v.X(k); };
  auto Y = [&](idx k) { return v.Y(k); };
  auto A = [&](idx i, idx j) { return v.A(i, j); };
  const bool twin = kd == sx3_twin;
  const bool unit = kd == sx ? incx == 1 && incy == 1 : incy == 1;
  if (!tr) {
    std::vector<double> t(static_cast<std::size_t>(n));
    for (idx j = 0; j < n; ++j) t[j] = c.alpha * X(j);
    if (incy != 0) {
      // Column order, one column at a time, except the split first row
      // (8-column blocks; the earlier routine's with a unit x only).
      const bool eight = unit && (!kEarlier || incx == 1);
      const bool split = eight && !twin && rule(ys, 16, 2, m) == 1;
      const idx n8 = eight ? n / 8 * 8 : 0;
      for (idx j0 = 0; j0 < n8; j0 += 8)
        if (split) {
          double lo = get(Y(0)), hi = A(0, j0 + 4) * t[j0 + 4];
          for (int k = 0; k < 4; ++k) lo = lo + A(0, j0 + k) * t[j0 + k];
          for (int k = 5; k < 8; ++k) hi = hi + A(0, j0 + k) * t[j0 + k];
          put(Y(0), lo + hi);
        }
      for (idx i = 0; i < m; ++i) {
        double v = get(Y(i));
        for (idx j = (split && i == 0) ? n8 : 0; j < n; ++j) v = v + A(i, j) * t[j];
        put(Y(i), v);
      }
      return;
    }
    double s = get(ys);
    const idx g4 = n / 4 * 4;
    if (sequential_zero) {
      // Blocks of 4 columns, then single columns, row by row into y(1).
      for (idx j = 0; j < n;) {
        const idx w = j < g4 ? 4 : 1;
        for (idx i = 0; i < m; ++i)
          for (idx k = 0; k < w; ++k) s = s + A(i, j + k) * t[j + k];
        j += w;
      }
      put(ys, s);
      return;
    }
    // incy = 0: lanes of row pairs into y(1).
    for (idx j = 0; j < g4; j += 4) {
      auto row = [&](idx i, double acc) {
        for (int k = 0; k < 4; ++k) acc = acc + A(i, j + k) * t[j + k];
        return acc;
      };
      idx i = 0;
      if (m >= 8) {
        double P[2] = {s, 0}, Q[2] = {0, 0};
        for (; m - i >= 8; i += 8)
          for (int q = 0; q < 4; ++q)
            for (int l = 0; l < 2; ++l) {
              double& acc = q % 2 ? Q[l] : P[l];
              acc = row(i + 2 * q + l, acc);
            }
        s = (P[0] + Q[0]) + (P[1] + Q[1]);
      }
      if (m - i >= 2) {
        double F[2] = {s, 0};
        for (; m - i >= 2; i += 2)
          for (int l = 0; l < 2; ++l) F[l] = row(i + l, F[l]);
        s = F[0] + F[1];
      }
      if (i < m) {
        double r = A(i, j) * t[j];
        for (int k = 1; k < 4; ++k) r = r + A(i, j + k) * t[j + k];
        s = s + r;
      }
    }
    for (idx j = g4; j < n; ++j) {
      idx i = 0;
      if (m >= 8) {
        double W[4][2] = {{s, 0}, {0, 0}, {0, 0}, {0, 0}};
        for (; m - i >= 8; i += 8)
          for (int q = 0; q < 4; ++q)
            for (int l = 0; l < 2; ++l) W[q][l] = W[q][l] + A(i + 2 * q + l, j) * t[j];
        double T[2];
        for (int l = 0; l < 2; ++l) T[l] = (W[0][l] + W[1][l]) + (W[2][l] + W[3][l]);
        s = T[0] + T[1];
      }
      for (; i < m; ++i) s = s + A(i, j) * t[j];
    }
    put(ys, s);
    return;
  }
  // Transposed: which pairs of rows 2 .. m share a two-lane sum.
  const idx r = m - 1;
  auto peel = [&](const void* p, idx s) -> idx {
    if (sequential_zero && incx == 0) return -1;  // every row one by one
    return twin ? (r >= s ? 0 : -1) : rule(p, 16, s, r);
  };
  auto finish = [&](idx j, double s) { put(Y(j), get(Y(j)) + c.alpha * s); };
  // sums[q] take the pairs of an 8-row step listed in their order;
  // combine gives the lane-wise grouping of the sums.
  auto dot = [&](idx j, idx step, idx q0, const std::vector<std::vector<int>>& sums, int combine) {
    double s = A(0, j) * X(0);
    idx i = 1;
    if (q0 >= 0) {
      for (; i < 1 + q0; ++i) s = s + X(i) * A(i, j);
      std::vector<std::array<double, 2>> acc(sums.size(), {0.0, 0.0});
      acc[0][0] = s;
      for (; m - i >= step; i += step)
        for (std::size_t k = 0; k < sums.size(); ++k)
          for (int pr : sums[k])
            for (int l = 0; l < 2; ++l) acc[k][l] = acc[k][l] + X(i + 2 * pr + l) * A(i + 2 * pr + l, j);
      double T[2];
      for (int l = 0; l < 2; ++l) {
        if (combine == 1) T[l] = acc[0][l];
        if (combine == 2) T[l] = acc[0][l] + acc[1][l];
        if (combine == 3) T[l] = (acc[0][l] + acc[1][l]) + acc[2][l];
        if (combine == 4) T[l] = (acc[0][l] + acc[1][l]) + (acc[2][l] + acc[3][l]);
      }
      s = T[0] + T[1];
    }
    for (; i < m; ++i) s = s + X(i) * A(i, j);
    return s;
  };
  const idx g4 = n / 4 * 4;
  idx j = 0;
  for (; j < g4; ++j) finish(j, dot(j, 2, peel(a + (j - j % 4 + 3) * lda + 1, 2), {{0}}, 1));
  if (unit && n - j >= 2) {
    const idx q = peel(incx == 1 ? xs + 1 : a + (j + 1) * lda + 1, 8);
    const double sa = dot(j, 8, q, {{0, 2}, {1, 3}}, 2), sb = dot(j + 1, 8, q, {{0, 1, 2, 3}}, 1);
    finish(j, sa);
    finish(j + 1, sb);
    j += 2;
  }
  for (; j < n; ++j) {
    const bool x_decides = incx == 1 && (kd == sx ? unit : true);
    const idx q = peel(x_decides ? xs + 1 : a + j * lda + 1, 8);
    finish(j, kd == sx3 && incx == 1 ? dot(j, 8, q, {{0, 3}, {1}, {2}}, 3)
                                     : dot(j, 8, q, {{0}, {1}, {2}, {3}}, 4));
  }
}

routine model_of(kind kd) {
  return [kd](const call& c, const double* a, const double* x, double* y) { model(kd, c, a, x, y); };
}

class Sx3Gemv32 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().sse42)
      GTEST_SKIP() << "the sx3 set's 32-bit GEMV needs SSE4.2, which this processor does not offer";
  }
  void both(const call& c, unsigned seed) {
    expect_model(kSx3, model_of(sx3), c, seed);
    expect_model(kSx3Twin, model_of(sx3_twin), c, seed);
  }
};

#if !ZMT_PREV_RELEASE
class SxGemv32 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().ssse3)
      GTEST_SKIP() << "the sx set's 32-bit GEMV needs SSSE3, which this processor does not offer";
  }
};
#endif

TEST_F(Sx3Gemv32, EdgeCasesEqualTheModel) {
  edge_cases(kSx3, model_of(sx3));
  edge_cases(kSx3Twin, model_of(sx3_twin));
}

TEST_F(Sx3Gemv32, ShapesIncrementsAndPlacementsEqualTheModel) {
  shape_table(kSx3, model_of(sx3));
  shape_table(kSx3Twin, model_of(sx3_twin));
}

// The split first row (y at 8 mod 16, m >= 3, n >= 8) and each deciding
// address of the transposed kernels, at every placement.
TEST_F(Sx3Gemv32, DecidingAddresses) {
  unsigned seed = 500;
  for (I m : {2, 3, 4, 9})
    for (I n : {7, 8, 9, 16})
      for (unsigned oy : {0u, 8u, 4u, 24u})
        for (I incx : {1, 3}) both({"N", m, n, 0.7, 1.3, incx, 1, 0, 0, oy}, ++seed);
  for (I m : {2, 3, 4, 9, 10, 11, 17, 26})
    for (I n : {4, 5, 6, 7})
      for (unsigned oa : {0u, 8u, 4u})
        for (unsigned ox : {0u, 8u, 4u})
          for (I lda_extra : {0, 1})
            for (I incx : {1, 2})
              for (I incy : {1, 2}) {
                call c{"T", m, n, -0.6, 0.8, incx, incy, oa, ox, 0};
                c.lda_extra = lda_extra;
                both(c, ++seed);
              }
}

TEST_F(Sx3Gemv32, TwinIsPlacementFree) { placement_free(kSx3Twin); }

TEST_F(Sx3Gemv32, OperandsAtPageEndsAreNotOverrun) {
  page_ends(kSx3);
  page_ends(kSx3Twin);
}

TEST_F(Sx3Gemv32, BranchHandsTheCallToTheTwin) {
  // x_2 at 8 past a 16-byte boundary: the routine peels one row, the twin none.
  hands_over_under_branch(kSx3, kSx3Twin, {"T", 40, 3, 0.7, 1.3, 1, 1, 0, 0, 0});
}

// The earlier forms: a strided x never splits row 1 (the unit x still
// does); the twin's zero strides are sequential (y(1) scaled one product at
// a time, rows of incy = 0 one by one, incx = 0 dot products row by row).
// The current release runs the same cases against its own forms.
TEST_F(Sx3Gemv32, StridedXAndZeroStrides) {
  unsigned seed = 900;
  for (I incx : {1, 2, -3})
    for (I n : {8, 9, 17}) both({"N", 5, n, 0.7, 1.3, incx, 1, 0, 0, 8}, ++seed);
  for (I len : {7, 9, 17, 25})
    for (const char* t : {"N", "T"}) {
      const bool tr = t[0] == 'T';
      both({t, tr ? 19 : len, tr ? len : 19, -0.9, 1.1, 1, 0, 8, 0, 0}, ++seed);
      both({t, tr ? 19 : len, tr ? len : 19, 1.3, 0.6, 0, 1, 0, 8, 0}, ++seed);
    }
}

#if !ZMT_PREV_RELEASE
TEST_F(SxGemv32, EdgeCasesEqualTheModel) { edge_cases(kSx, model_of(sx)); }

TEST_F(SxGemv32, ShapesIncrementsAndPlacementsEqualTheModel) { shape_table(kSx, model_of(sx)); }

// Its own tails: no pair and A deciding outside the unit version, four sums
// in the unit single column; no split first row with a strided x.
TEST_F(SxGemv32, OwnTailsAndDecidingAddresses) {
  unsigned seed = 800;
  for (I m : {9, 10, 17, 26})
    for (I n : {5, 6, 7})
      for (unsigned off : {0u, 8u, 4u})
        for (I incx : {1, 2})
          for (I incy : {1, 2}) {
            expect_model(kSx, model_of(sx), {"T", m, n, 0.9, 1.1, incx, incy, off, off, 0}, ++seed);
            expect_model(kSx, model_of(sx), {"T", m, n, 0.9, 1.1, incx, incy, off + 8, off, 0}, ++seed);
          }
  for (I m : {3, 9})
    for (unsigned oy : {0u, 8u})
      for (I incx : {1, 2}) expect_model(kSx, model_of(sx), {"N", m, 9, 0.7, 1.3, incx, 1, 0, 0, oy}, ++seed);
}

// Never asks for the branch: under one it still gives its own bits.
TEST_F(SxGemv32, IgnoresTheBranch) {
  const call c{"N", 9, 8, 0.7, 1.3, 1, 1, 0, 0, 8};
  const auto own = result_at(kSx, c, 0, 0, 8, 3);
  setenv("ZMT_CBWR", "COMPATIBLE", 1);
  zmt_serv_cbwr_reset();
  const auto under = result_at(kSx, c, 0, 0, 8, 3);
  EXPECT_EQ(zmt_serv_cbwr_get(-1), 0) << "the sx routine read the branch";
  unsetenv("ZMT_CBWR");
  zmt_serv_cbwr_reset();
  EXPECT_TRUE(same_bytes(own.data(), under.data(), static_cast<idx>(own.size())));
}

TEST_F(SxGemv32, OperandsAtPageEndsAreNotOverrun) { page_ends(kSx); }
#endif

}  // namespace
