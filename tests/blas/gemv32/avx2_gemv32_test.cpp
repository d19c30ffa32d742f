// The avx2 set's matrix-vector product of the 32-bit program and its
// reproducible twin, bit for bit against a scalar model of their orders:
// the twin is the routine with every alignment peel and peel size limit
// taken out. The earlier 32-bit program's forms (kEarlier) differ in the
// beta power of y(1), the blocks of strided x, the sums into y(1), the
// fused steps of the dot products and three limits.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/blas/gemv32/gemv32_harness.h"
#include "support/host_cpu.h"

#if ZMT_BITS == 32
ZMT_KSET_DECLARE_SET(avx2)
#endif

namespace {

using namespace gemv32_test;

#if ZMT_BITS == 32
const routine kPlain = wrap(zmt_blas_avx2_xdgemv);
const routine kTwin = wrap(zmt_blas_avx2_xdgemv_cnr);
#else
const routine kPlain = wrap(zmt_blas_avx2_i32_xdgemv);
const routine kTwin = wrap(zmt_blas_avx2_i32_xdgemv_cnr);
#endif

// ---- scalar model -------------------------------------------------------------

constexpr bool kEarlier = ZMT_PREV_RELEASE != 0;
constexpr idx kLimit8 = kEarlier ? 149 : 142;
constexpr idx kLimitT4 = kEarlier ? 589 : 509;

double fma(double a, double b, double c) { return std::fma(a, b, c); }
double red(const double* l) { return (l[0] + l[2]) + (l[1] + l[3]); }

struct model_state {
  bool twin;
  // The split of the routine: the alignment rule from `from` rows on,
  // steps from the first row below; the twin: steps whenever s rows fit.
  idx peel(const void* p, idx s, idx rows, idx from) const {
    if (twin || rows < from) return rows >= s ? 0 : -1;
    return rule(p, 32, s, rows);
  }
};

double power(double t, double beta, idx len) {
  if (kEarlier) {
    for (idx k = 0; k < len; ++k) t = beta * t;
    return t;
  }
  if (len >= 16) {
    double l[4] = {t, 1, 1, 1};
    for (idx g = 0; g < len / 16; ++g)
      for (int k = 0; k < 4; ++k)
        for (int r = 0; r < 4; ++r) l[k] = l[k] * beta;
    t = (l[0] * l[2]) * (l[1] * l[3]);
  }
  for (idx k = 0; k < len % 16; ++k) t = beta * t;
  return t;
}

void model(bool twin, const call& c, const double* a, const double* x, double* y) {
  const model_state ms{twin};
  model_view v;
  if (!model_start(c, a, x, y, power, &v)) return;
  const idx m = v.m, n = v.n, lda = v.lda, incx = v.incx, incy = v.incy;
  const bool tr = v.tr;
  const double* const xs = v.xs;
  double* const ys = v.ys;
  auto X = [&](idx k) { return v.X(k); };
  auto Y = [&](idx k) { return v.Y(k); };
  auto A = [&](idx i, idx j) { return v.A(i, j); };
  if (!tr) {
    double u[8];
    auto scal4 = [&](idx i, idx cc, double yv) {
      return fma(u[0], A(i, cc), fma(u[2], A(i, cc + 2), yv)) + fma(u[1], A(i, cc + 1), u[3] * A(i, cc + 3));
    };
    if (incy == 1) {
      idx cc = 0;
      const bool wide = !kEarlier || incx == 1;
      for (; wide && n - cc >= 8; cc += 8) {
        for (int k = 0; k < 8; ++k) u[k] = c.alpha * X(cc + k);
        const idx k0 = ms.peel(ys, 4, m, kLimit8);
        const idx vend = k0 < 0 ? 0 : k0 + (m - k0) / 4 * 4;
        for (idx i = 0; i < m; ++i) {
          double v[8];
          for (int k = 0; k < 8; ++k) v[k] = A(i, cc + k);
          const double yv = get(Y(i));
          double r;
          if (i < k0) {  // PEEL
            r = (fma(u[3], v[3], fma(u[1], v[1], yv)) + fma(u[2], v[2], u[0] * v[0])) +
                (fma(u[7], v[7], u[4] * v[4]) + fma(u[6], v[6], u[5] * v[5]));
          } else if (i < vend) {  // VEC
            r = (fma(u[4], v[4], fma(u[6], v[6], yv)) + fma(u[5], v[5], u[7] * v[7])) +
                (fma(u[0], v[0], u[2] * v[2]) + fma(u[1], v[1], u[3] * v[3]));
          } else {  // TAIL
            r = (fma(u[7], v[7], fma(u[5], v[5], yv)) + fma(u[6], v[6], u[4] * v[4])) +
                (fma(u[3], v[3], u[1] * v[1]) + fma(u[2], v[2], u[0] * v[0]));
          }
          put(Y(i), r);
        }
      }
      for (bool first = true; n - cc >= 4 && (first || !wide); first = false) {
        for (int k = 0; k < 4; ++k) u[k] = c.alpha * X(cc + k);
        const idx k0 = ms.peel(ys, 16, m, 16);
        // Vector rows: 16-row steps, then 4-row steps (the earlier form:
        // none after the 16-row steps, none at all without them).
        const idx lo = k0 < 0 ? 0 : k0;
        const idx hi = !kEarlier ? lo + (m - lo) / 4 * 4 : k0 < 0 ? 0 : lo + (m - lo) / 16 * 16;
        for (idx i = 0; i < m; ++i) {
          const double yv = get(Y(i));
          double r = yv;
          if (i >= lo && i < hi) {
            for (int k = 0; k < 4; ++k) r = fma(u[k], A(i, cc + k), r);
          } else {
            r = scal4(i, cc, yv);
          }
          put(Y(i), r);
        }
        cc += 4;
      }
      if (wide && n - cc >= 2) {
        u[0] = c.alpha * X(cc);
        u[1] = c.alpha * X(cc + 1);
        for (idx i = 0; i < m; ++i) put(Y(i), fma(u[1], A(i, cc + 1), fma(u[0], A(i, cc), get(Y(i)))));
        cc += 2;
      }
      for (; cc < n; ++cc) {
        u[0] = c.alpha * X(cc);
        for (idx i = 0; i < m; ++i) put(Y(i), fma(u[0], A(i, cc), get(Y(i))));
      }
      return;
    }
    const idx g4 = n / 4 * 4;
    if (incy != 0 || kEarlier) {
      for (idx cc = 0; cc < g4; cc += 4) {
        for (int k = 0; k < 4; ++k) u[k] = c.alpha * X(cc + k);
        for (idx i = 0; i < m; ++i) put(Y(i), scal4(i, cc, get(Y(i))));
      }
      for (idx cc = g4; cc < n; ++cc) {
        const double u0 = c.alpha * X(cc);
        for (idx i = 0; i < m; ++i) put(Y(i), fma(u0, A(i, cc), get(Y(i))));
      }
      return;
    }
    // incy = 0: lanes into y(1).
    double s = get(ys);
    for (idx cc = 0; cc < g4; cc += 4) {
      for (int k = 0; k < 4; ++k) u[k] = c.alpha * X(cc + k);
      auto sr = [&](idx i) {
        return fma(u[3], A(i, cc + 3), fma(u[2], A(i, cc + 2), fma(u[0], A(i, cc), u[1] * A(i, cc + 1))));
      };
      auto vr = [&](idx i) {
        return fma(u[0], A(i, cc), fma(u[1], A(i, cc + 1), fma(u[2], A(i, cc + 2), u[3] * A(i, cc + 3))));
      };
      const idx k0 = ms.peel(a + (cc + 3) * lda, 16, m, 29);
      idx i = 0;
      if (k0 >= 0) {
        for (; i < k0; ++i) s = sr(i) + s;
        double P[4] = {s, 0, 0, 0}, Q[4] = {0, 0, 0, 0};
        for (; m - i >= 16; i += 16)
          for (int g = 0; g < 4; ++g)
            for (int l = 0; l < 4; ++l) {
              double& acc = g % 2 ? Q[l] : P[l];
              acc = vr(i + 4 * g + l) + acc;
            }
        for (int l = 0; l < 4; ++l) P[l] = P[l] + Q[l];
        s = red(P);
      }
      if (m - i >= 4) {
        double L[4] = {s, 0, 0, 0};
        for (; m - i >= 4; i += 4)
          for (int l = 0; l < 4; ++l) L[l] = vr(i + l) + L[l];
        s = red(L);
      }
      for (; i < m; ++i) s = sr(i) + s;
    }
    for (idx cc = g4; cc < n; ++cc) {
      const double u0 = c.alpha * X(cc);
      const idx k0 = ms.peel(a + cc * lda, 16, m, 29);
      idx i = 0;
      if (k0 >= 0) {
        for (; i < k0; ++i) s = u0 * A(i, cc) + s;
        double W[4][4] = {{s, 0, 0, 0}, {}, {}, {}};
        for (; m - i >= 16; i += 16)
          for (int g = 0; g < 4; ++g)
            for (int l = 0; l < 4; ++l) W[g][l] = fma(u0, A(i + 4 * g + l, cc), W[g][l]);
        double T[4];
        for (int l = 0; l < 4; ++l) T[l] = (W[0][l] + W[1][l]) + (W[2][l] + W[3][l]);
        s = red(T);
      }
      if (m - i >= 4) {
        double L[4] = {s, 0, 0, 0};
        for (; m - i >= 4; i += 4)
          for (int l = 0; l < 4; ++l) L[l] = u0 * A(i + l, cc) + L[l];
        s = red(L);
      }
      for (; i < m; ++i) s = u0 * A(i, cc) + s;
    }
    put(ys, s);
    return;
  }
  // Transposed.
  const bool unit = incx == 1;
  const idx r = m - 1, g4 = n / 4 * 4;
  auto finish = [&](idx j, double d) { put(Y(j), fma(d, c.alpha, get(Y(j)))); };
  auto sep = [&](idx i, idx j, double d) { return X(i) * A(i, j) + d; };
  idx j = 0;
  for (; j < g4; ++j) {
    double d = X(0) * A(0, j);
    const idx base = j - j % 4;
    const idx k0 = r < 4 ? -1 : ms.peel(a + (base + 3) * lda + 1, 4, r, kLimitT4);
    auto scalar = [&](idx i) { return unit || kEarlier ? sep(i, j, d) : fma(X(i), A(i, j), d); };
    idx i = 1;
    if (k0 >= 0) {
      for (; i < 1 + k0; ++i) d = scalar(i);
      double L[4] = {d, 0, 0, 0};
      for (; m - i >= 4; i += 4)
        for (int l = 0; l < 4; ++l)
          L[l] = kEarlier ? X(i + l) * A(i + l, j) + L[l] : fma(X(i + l), A(i + l, j), L[l]);
      d = red(L);
    }
    for (; i < m; ++i) d = scalar(i);
    finish(j, d);
  }
  if (incy == 1 && n - j >= 2) {
    const idx ja = j, jb = j + 1;
    double da = X(0) * A(0, ja), db = X(0) * A(0, jb);
    const idx k0 = ms.peel(unit ? xs + 1 : a + jb * lda + 1, 16, r, 29);
    idx i = 1;
    if (k0 >= 0) {
      for (; i < 1 + k0; ++i) {
        da = sep(i, ja, da);
        db = sep(i, jb, db);
      }
      double P[4] = {da, 0, 0, 0}, Q[4] = {}, R[4] = {db, 0, 0, 0};
      for (; kEarlier && m - i >= 16; i += 16)
        for (int l = 0; l < 4; ++l) {
          auto xa = [&](int g, idx jj) { return std::pair<double, double>{X(i + 4 * g + l), A(i + 4 * g + l, jj)}; };
          auto [x1, a1] = xa(0, ja);
          auto [x2, a2] = xa(1, ja);
          auto [x3, a3] = xa(2, ja);
          auto [x4, a4] = xa(3, ja);
          P[l] = fma(x1, a1, x3 * a3) + P[l];
          Q[l] = fma(x2, a2, x4 * a4) + Q[l];
          auto [y1, b1] = xa(0, jb);
          auto [y2, b2] = xa(1, jb);
          auto [y3, b3] = xa(2, jb);
          auto [y4, b4] = xa(3, jb);
          R[l] = fma(y1, b1, fma(y3, b3, R[l])) + fma(y2, b2, y4 * b4);
        }
      for (; !kEarlier && m - i >= 16; i += 16)
        for (int g = 0; g < 4; ++g)
          for (int l = 0; l < 4; ++l) {
            const idx k = i + 4 * g + l;
            double& acc = g % 2 ? Q[l] : P[l];
            acc = fma(X(k), A(k, ja), acc);
            R[l] = (g == 0 && !unit) ? fma(X(k), A(k, jb), R[l]) : X(k) * A(k, jb) + R[l];
          }
      for (int l = 0; l < 4; ++l) P[l] = P[l] + Q[l];
      da = red(P);
      db = red(R);
    }
    if (!kEarlier && m - i >= 4) {
      double La[4] = {da, 0, 0, 0}, Lb[4] = {db, 0, 0, 0};
      for (; m - i >= 4; i += 4)
        for (int l = 0; l < 4; ++l) {
          const idx k = i + l;
          La[l] = unit ? X(k) * A(k, ja) + La[l] : fma(X(k), A(k, ja), La[l]);
          Lb[l] = unit ? X(k) * A(k, jb) + Lb[l] : fma(X(k), A(k, jb), Lb[l]);
        }
      da = red(La);
      db = red(Lb);
    }
    for (; i < m; ++i) {
      da = sep(i, ja, da);
      db = sep(i, jb, db);
    }
    finish(ja, da);
    finish(jb, db);
    j += 2;
  }
  for (; j < n; ++j) {
    double d = X(0) * A(0, j);
    const idx k0 = ms.peel(unit ? xs + 1 : a + j * lda + 1, 16, r, 29);
    idx i = 1;
    if (k0 >= 0) {
      for (; i < 1 + k0; ++i) d = sep(i, j, d);
      double W[4][4] = {{d, 0, 0, 0}, {}, {}, {}};
      for (; m - i >= 16; i += 16)
        for (int g = 0; g < 4; ++g)
          for (int l = 0; l < 4; ++l) {
            const idx k = i + 4 * g + l;
            W[g][l] = kEarlier ? X(k) * A(k, j) + W[g][l] : fma(X(k), A(k, j), W[g][l]);
          }
      double T[4];
      for (int l = 0; l < 4; ++l) T[l] = (W[0][l] + W[1][l]) + (W[2][l] + W[3][l]);
      d = red(T);
    }
    if (!kEarlier && unit && m - i >= 4) {
      double L[4] = {d, 0, 0, 0};
      for (; m - i >= 4; i += 4)
        for (int l = 0; l < 4; ++l) L[l] = X(i + l) * A(i + l, j) + L[l];
      d = red(L);
    }
    for (; i < m; ++i) d = sep(i, j, d);
    finish(j, d);
  }
}

const routine kPlainModel = [](const call& c, const double* a, const double* x, double* y) {
  model(false, c, a, x, y);
};
const routine kTwinModel = [](const call& c, const double* a, const double* x, double* y) {
  model(true, c, a, x, y);
};

class Avx2Gemv32 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "the avx2 set's 32-bit GEMV needs AVX2 and FMA, which this processor does not offer";
  }
  // Both routines against their models.
  void both(const call& c, unsigned seed, bool nan_y = false) {
    expect_model(kPlain, kPlainModel, c, seed, nan_y);
    expect_model(kTwin, kTwinModel, c, seed, nan_y);
  }
};

// ---- tests --------------------------------------------------------------------

TEST_F(Avx2Gemv32, EdgeCasesEqualTheModel) {
  edge_cases(kPlain, kPlainModel);
  edge_cases(kTwin, kTwinModel);
}

TEST_F(Avx2Gemv32, ShapesIncrementsAndPlacementsEqualTheModel) {
  shape_table(kPlain, kPlainModel);
  shape_table(kTwin, kTwinModel);
}

TEST_F(Avx2Gemv32, TwinIsPlacementFree) { placement_free(kTwin); }

TEST_F(Avx2Gemv32, OperandsAtPageEndsAreNotOverrun) {
  page_ends(kPlain, kEmulatorFmaSlack);
  page_ends(kTwin, kEmulatorFmaSlack);
}

// Every split threshold of the routine, at every placement it decides on.
TEST_F(Avx2Gemv32, SplitThresholds) {
  unsigned seed = 100;
  // 8 columns: TAIL below 4 rows, VEC from row 1 below 142 (149 in the
  // earlier program), the rule above; y 0, 8, 16, 24 and 4 bytes past 32.
  for (I m : {3, 4, 7, 141, 142, 148, 149, 200})
    for (unsigned oy : {0u, 8u, 16u, 24u, 36u}) both({"N", m, 8, 0.7, 1.3, 1, 1, 0, 0, oy}, ++seed);
  // Single column (rule from 49 rows), 4 columns (from 16), the pair.
  for (I n : {1, 2, 4, 7})
    for (I m : {3, 15, 16, 17, 48, 49, 60})
      for (unsigned oy : {0u, 8u, 24u, 4u}) both({"N", m, n, -0.3, 0.9, 1, 1, 0, 0, oy}, ++seed);
  // incy = 0: 15, 16, 28, 29 rows, A's deciding column at every placement.
  for (I n : {4, 1, 5})
    for (I m : {15, 16, 28, 29, 47})
      for (unsigned oa : {0u, 8u, 16u, 24u, 4u})
        for (I lda_extra : {0, 1}) {
          call c{"N", m, n, 1.1, 0.6, 1, 0, oa, 0, 0};
          c.lda_extra = lda_extra;
          both(c, ++seed);
        }
  // Transposed 2 columns and single column: 15, 16, 28, 29 rows after row 1,
  // x or A deciding.
  for (I n : {2, 1, 3, 7})
    for (I m : {16, 17, 29, 30, 45})
      for (unsigned off : {0u, 8u, 16u, 24u, 4u})
        for (I incx : {1, 2}) {
          both({"T", m, n, 0.8, 1.2, incx, 1, off, off, 0}, ++seed);
          both({"T", m, n, 0.8, 1.2, incx, 1, off + 8, off, 0}, ++seed);
        }
  // Transposed 4 columns: the rule from 509 rows after row 1 (589).
  for (I m : {4, 5, 509, 510, 589, 590, 600})
    for (unsigned oa : {0u, 8u, 24u, 4u})
      for (I incx : {1, -2}) both({"T", m, 4, -1.4, 0.5, incx, 1, oa, 0, 0}, ++seed);
  // n = 7 with incy 1 and 2: blocks 4, 2, 1 against 4, 1, 1, 1.
  for (I incy : {1, 2}) both({"T", 40, 7, 0.6, 1.5, 1, incy, 8, 0, 0}, ++seed);
}

// The cases that tell the earlier program's forms from the current ones:
// y(1) scaled twenty times, a 20-row 4-column block, strided x with nine
// columns, the 8-column and transposed 4-column limits, sums into y(1).
TEST_F(Avx2Gemv32, FormsOfEitherReleaseOnTheirDecidingCases) {
  unsigned seed = 700;
  const call cases[] = {
      {"N", 20, 3, 0.9, 0.5, 1, 0, 0, 0, 0},    {"N", 20, 4, 0.9, 1.1, 1, 1, 0, 0, 0},
      {"N", 30, 9, 0.9, 1.1, 2, 1, 0, 0, 0},    {"N", 30, 9, 0.9, 1.1, -3, 1, 8, 0, 16},
      {"N", 148, 8, 0.9, 1.1, 1, 1, 0, 0, 8},   {"N", 149, 8, 0.9, 1.1, 1, 1, 0, 0, 8},
      {"T", 589, 4, 0.9, 1.1, 1, 1, 4 * 8, 0, 0}, {"T", 590, 4, 0.9, 1.1, 1, 1, 8, 0, 0},
      {"N", 37, 6, 0.9, 1.1, 1, 0, 8, 0, 0},    {"T", 37, 3, 0.9, 1.1, 2, 1, 8, 16, 0},
  };
  for (const call& c : cases) both(c, ++seed);
}

// The routine and the twin agree where every kernel's deciding address is
// on a 32-byte boundary or below its peel limit. lda is a multiple of 4, so
// every column lies where the first does: columns on a boundary without
// transposition (A at 0), row 2 of every column on one with it (A at 24),
// x_2 on one for the unit-stride dot products (x at 24).
TEST_F(Avx2Gemv32, TwinEqualsRoutineWhereEveryDecidingAddressIsAligned) {
  unsigned seed = 900;
  const call cases[] = {
      // 8-column block from 142 rows: y(1) on a boundary, VEC from row 1.
      {"N", 200, 8, 0.7, 1.3, 1, 1, 0, 4, 0},
      // Below the 8-column limit, y 4 bytes off: the 4-column block's rule
      // suppresses its 16-row steps, leaving the twin's split (the earlier
      // program's block has no 4-row steps to fall back on: y aligned).
      {"N", 141, 13, 0.7, 1.3, 1, 1, 4, 4, kEarlier ? 32u : 36u},
      // Sums into y(1): each block's last column and each single column.
      {"N", 200, 13, 0.7, 1.3, 2, 0, 0, 4, 12},
      // Transposed 4-column block from 509 rows after row 1: A(2, 4).
      {"T", 600, 4, 0.7, 1.3, 1, 1, 24, 4, 4},
      // 4-, 2-column blocks and single column, x_2 deciding for the latter.
      {"T", 600, 7, 0.7, 1.3, 1, 1, 24, 24, 4},
      // Strided x and y: the 4-column block below its limit, the single
      // column decided by A(2, 5).
      {"T", 509, 5, 0.7, 1.3, 2, 3, 24, 4, 4},
  };
  for (const call& c : cases) {
    call cc = c;
    cc.lda_extra = (4 - c.m % 4) % 4 + 4;
    const auto plain = result_at(kPlain, cc, c.off_a, c.off_x, c.off_y, ++seed);
    const auto twin = result_at(kTwin, cc, c.off_a, c.off_x, c.off_y, seed);
    EXPECT_TRUE(same_bytes(plain.data(), twin.data(), static_cast<idx>(plain.size()))) << cc.str();
  }
  // Control: the last case with A 4 bytes off. The rule then suppresses the
  // single column's 16-row steps, which the twin takes, so the bits differ:
  // the agreement above comes from the placements.
  call off{"T", 509, 5, 0.7, 1.3, 2, 3, 4, 4, 4};
  off.lda_extra = 7;
  const auto plain = result_at(kPlain, off, off.off_a, off.off_x, off.off_y, 77);
  const auto twin = result_at(kTwin, off, off.off_a, off.off_x, off.off_y, 77);
  EXPECT_FALSE(same_bytes(plain.data(), twin.data(), static_cast<idx>(plain.size()))) << off.str();
}

TEST_F(Avx2Gemv32, BranchHandsTheCallToTheTwin) {
  hands_over_under_branch(kPlain, kTwin, {"N", 200, 8, 0.7, 1.3, 1, 1, 0, 0, 8});
}

}  // namespace
