// The earlier 32-bit program's avx2 GEMM pieces, called directly and
// compared bit for bit with scalar models written from their orders: the
// four packers (4-row A panels times alpha with the rows a last panel lacks
// left alone, 4-column B groups with zero slots, zero fill steps), the edge
// kernel (lanes along k in the column groups, steps of 16 with fused
// products in the column tail) and the kernel step over both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/host_cpu.h"

#if ZMT_PREV_RELEASE && (ZMT_BITS == 32 || defined(ZMT_TEST_GEMM32_PREV_NATIVE))

using i32 = std::int32_t;

// The program's own exports, or in the 64-bit build the native copies.
#if ZMT_BITS == 32
#define K32(set, name) zmt_blas_##set##_##name
#else
// The 64-bit build calls a second set of names, so everything below has to reach the routines
// through K32 and not spell out a prefix.
#define K32(set, name) zmt_test32_##set##_##name
#endif
// These aliases let the declarations and calls below be written once for both builds. In the
// 32-bit build each alias expands to its own name, which the preprocessor does not expand again,
// so it ends there.
#define zmt_blas_avx2_dgemm_copyan K32(avx2, dgemm_copyan)
#define zmt_blas_avx2_dgemm_copyat K32(avx2, dgemm_copyat)
#define zmt_blas_avx2_dgemm_copybn K32(avx2, dgemm_copybn)
#define zmt_blas_avx2_dgemm_copybt K32(avx2, dgemm_copybt)
#define zmt_blas_avx2_dgemm_ker0_pst K32(avx2, dgemm_ker0_pst)
#define zmt_blas_avx2_dgemm_ker0 K32(avx2, dgemm_ker0)
#define zmt_blas_avx_dgemm_ker0_pst K32(avx, dgemm_ker0_pst)
#define zmt_blas_avx_dgemm_copyan K32(avx, dgemm_copyan)

extern "C" {
// Every size and scalar goes in by address. `dst` receives panels that start `ld` doubles apart,
// so panel p begins at dst + p * ld.
void zmt_blas_avx2_dgemm_copyan(const i32* m, const i32* k, const double* a, const i32* lda,
                                double* dst, const i32* ld, const double* alpha);
void zmt_blas_avx2_dgemm_copyat(const i32* m, const i32* k, const double* a, const i32* lda,
                                double* dst, const i32* ld, const double* alpha);
// The B packers take the depth k before the column count n, the reverse of the A packers' rows
// then depth. The unnamed last argument must not affect the result: PackersMatchLayout passes NaN
// there.
void zmt_blas_avx2_dgemm_copybn(const i32* k, const i32* n, const double* b, const i32* ldb,
                                double* dst, const i32* ld, const double*);
void zmt_blas_avx2_dgemm_copybt(const i32* k, const i32* n, const double* b, const i32* ldb,
                                double* dst, const i32* ld, const double*);
// The tests pass `b_layout` 2 for packed B groups and 3 for B in ordinary storage, where `transb`
// tells columns from rows. The models step through A four slots per depth whatever `lda` says.
void zmt_blas_avx2_dgemm_ker0_pst(const char* transa, const char* transb, const i32* m,
                                  const i32* n, const i32* k, const double* alpha,
                                  const double* a, const i32* lda, const double* b,
                                  const i32* ldb, const double* beta, double* c, const i32* ldc,
                                  std::int32_t b_layout);
void zmt_blas_avx_dgemm_ker0_pst(const char* transa, const char* transb, const i32* m,
                                 const i32* n, const i32* k, const double* alpha, const double* a,
                                 const i32* lda, const double* b, const i32* ldb,
                                 const double* beta, double* c, const i32* ldc,
                                 std::int32_t b_layout);
void zmt_blas_avx_dgemm_copyan(const i32* m, const i32* k, const double* a, const i32* lda,
                               double* dst, const i32* ld, const double* alpha);
void zmt_blas_avx2_dgemm_ker0(const char* transa, const char* transb, const i32* m, const i32* n,
                              const i32* k, const double* alpha, const double* a,
                              const i32* lda, const double* b, const i32* ldb,
                              const double* beta, double* c, const i32* ldc, double* extra,
                              std::int32_t b_layout);
}

namespace {

// Fills slots that must not be read: one NaN taken into a sum turns the whole result into NaN, so
// a stray read shows up in C.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Compares bits, not values. Unlike ==, this tells -0.0 from +0.0 and accepts two NaNs when their
// bits agree, which the NaN cases of the packers need.
bool same(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Values over many binades, both signs, so that any other order of the
// sums changes bits.
std::vector<double> spread(std::size_t count, unsigned seed) {
  // A fixed seed repeats the same vector on each run of a build, so a failure can be reproduced.
  // Magnitudes run from 2^-12 to just below 2^13.
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> mant(1.0, 2.0);
  std::uniform_int_distribution<int> ex(-12, 12);
  std::vector<double> v(count);
  for (double& x : v) x = std::ldexp(mant(g), ex(g)) * (g() & 1 ? -1.0 : 1.0);
  return v;
}

// Doubles on a 32-byte boundary (the packed kernels load panels aligned).
struct Aligned32 {
  // The four spare doubles cover the shift to the boundary, which is at most three, so `count`
  // elements remain from p onward. A copied object would keep p pointing into the source's vector,
  // so use it where it is built.
  std::vector<double> store;
  double* p;
  Aligned32(std::size_t count, double fill) : store(count + 4, fill) {
    auto at = reinterpret_cast<std::uintptr_t>(store.data());
    // An address 16 bytes past a boundary gives (32 - 16) / 8 = 2 skipped doubles. The outer % 32
    // turns 32 into 0 when the vector is already aligned.
    p = store.data() + ((32 - at % 32) % 32) / 8;
  }
};

bool skip_without_avx2() { return !zmt_test::host_cpu().avx2fma; }
// This has to be a macro: GTEST_SKIP returns from the function it stands in, and inside a helper
// it would leave the helper while the test went on.
#define ZMT_NEED_AVX2() \
  if (skip_without_avx2()) GTEST_SKIP() << "the processor has no AVX2 and FMA"

// ---- edge kernel model ----------------------------------------------------

// s(i, j) of the edge kernel for row i of an m-row block, from the
// factors x(l) = A(i, l) and y(l) = B(l, j).
template <class X, class Y>
double edge_sum(bool tail, int m, int i, i32 k, X x, Y y) {
  double s = 0.0;
  i32 l = 0;
  if (!tail) {
    // Columns of a full group of four: with k = 7 one step fills the four lanes and the last three
    // products are added singly.
    const i32 k4 = k / 4 * 4;
    if (k4 > 0) {
      double lane[4] = {0.0, 0.0, 0.0, 0.0};
      for (; l < k4; l += 4)
        for (int t = 0; t < 4; ++t) lane[t] = lane[t] + x(l + t) * y(l + t);
      // The lanes are joined as (0 + 2) + (1 + 3). Adding them from left to right would round
      // differently and break the bit comparison.
      s = (lane[0] + lane[2]) + (lane[1] + lane[3]);
    }
  } else {
    // Columns past the last full group take steps of 16, so up to 15 products are left for the
    // single loop: k = 31 makes one step and 15 singles.
    const i32 k16 = k / 16 * 16;
    if (k16 > 0) {
      // g[u][t] is lane t of accumulator u. One row uses four accumulators, the first row of two
      // uses two, and the remaining cases use one.
      double g[4][4] = {}, lane[4];
      for (; l < k16; l += 16)
        for (int t = 0; t < 4; ++t) {
          double q[4], r[4];
          // r[u] is the product rounded on its own, for depth l + 4 * u + t. `fused` takes the
          // same product unrounded into an addition, so swapping one for the other changes bits.
          for (int u = 0; u < 4; ++u) r[u] = x(l + 4 * u + t) * y(l + 4 * u + t);
          auto fused = [&](int u, double acc) { return std::fma(x(l + 4 * u + t), y(l + 4 * u + t), acc); };
          (void)q;
          if (m == 1) {
            // A single row keeps the four chunks of a step apart and uses no fused operation; they
            // meet after the last step.
            for (int u = 0; u < 4; ++u) g[u][t] = g[u][t] + r[u];
          } else if (m == 2 && i == 0) {
            // Chunk 2 is rounded as a product, chunk 0 is fused onto it, and that pair is then
            // added to the accumulator. Chunks 3 and 1 do the same in the second accumulator.
            g[0][t] = g[0][t] + fused(0, r[2]);
            g[1][t] = g[1][t] + fused(1, r[3]);
          } else {
            // The second row of two and all rows of three share this order: chunk 2 is fused into
            // the running sum, then chunk 0, and the pair of chunks 1 and 3 is added last.
            g[0][t] = fused(0, fused(2, g[0][t])) + fused(1, r[3]);
          }
        }
      // Accumulators are joined lane by lane before the lanes are joined with each other. The
      // choice must mirror the branches above, since unused accumulators stay zero.
      for (int t = 0; t < 4; ++t)
        lane[t] = m == 1 ? (g[0][t] + g[1][t]) + (g[2][t] + g[3][t])
                  : (m == 2 && i == 0) ? g[0][t] + g[1][t]
                                       : g[0][t];
      s = (lane[0] + lane[2]) + (lane[1] + lane[3]);
    }
  }
  // The leftovers continue from the joined lane total, one at a time in rising depth. Product and
  // sum are meant to round separately, so a compiler that contracts them into one fused operation
  // would change the model.
  for (; l < k; ++l) s = s + x(l) * y(l);
  return s;
}

// Element (l, j) sits in a group of four columns for packed, at l + j * ld for plain and at j + l
// * ld for transposed.
enum class BForm { packed, plain, transposed };

// Pairs a storage form with the flag handed to the kernel. For packed B the expected sums do not
// depend on the flag: the two edge kernel tests pass "T" and "N" with it.
struct EdgeCase {
  BForm form;
  const char* transb;
};

// B of k rows and n columns in the form given, values from `bv`
// (bv[l + j*k]); packed groups `ldb` apart with NaN in the slots beyond n,
// which the kernel must not read.
struct BOperand {
  std::vector<double> data;
  // The distance between groups, columns or rows, depending on the form.
  i32 ld;
  double at(BForm f, i32 l, i32 j) const {
    // For l = 2 and j = 5 this is ld + 8 + 1: second group, third depth, second slot.
    if (f == BForm::packed) return data[(j / 4) * ld + 4 * l + j % 4];
    if (f == BForm::plain) return data[l + j * ld];
    return data[j + l * ld];
  }
};

BOperand make_b(BForm f, i32 k, i32 n, const std::vector<double>& bv) {
  BOperand b;
  if (f == BForm::packed) {
    // Eight slots more than a group needs, so a kernel that steps by 4 * k and ignores ldb lands
    // on NaN from the second group on.
    b.ld = 4 * k + 8;
    b.data.assign(static_cast<std::size_t>(b.ld) * ((n + 3) / 4) + 1, kNaN);
    for (i32 j = 0; j < n; ++j)
      for (i32 l = 0; l < k; ++l) b.data[(j / 4) * b.ld + 4 * l + j % 4] = bv[l + j * k];
  } else if (f == BForm::plain) {
    b.ld = k + 3;
    b.data.assign(static_cast<std::size_t>(b.ld) * n + 1, kNaN);
    for (i32 j = 0; j < n; ++j)
      for (i32 l = 0; l < k; ++l) b.data[l + j * b.ld] = bv[l + j * k];
  } else {
    b.ld = n + 2;
    // A depth of zero still gets one row of storage, so the kernel receives a real address even
    // when there is nothing to read.
    b.data.assign(static_cast<std::size_t>(b.ld) * (k > 0 ? k : 1) + 1, kNaN);
    for (i32 j = 0; j < n; ++j)
      for (i32 l = 0; l < k; ++l) b.data[j + l * b.ld] = bv[l + j * k];
  }
  return b;
}

// Up to nine columns gives two full groups and a tail of one, so both summing orders and the step
// from one to the other are covered.
TEST(Avx2Gemm32Prev, EdgeKernelMatchesModel) {
  ZMT_NEED_AVX2();
  const EdgeCase forms[] = {{BForm::packed, "T"}, {BForm::plain, "N"}, {BForm::plain, "n"},
                            {BForm::transposed, "T"}, {BForm::transposed, "c"}};
  // Depths lie on and beside multiples of 4 and 16, where the vector loops hand over to the single
  // products.
  const i32 ks[] = {0, 1, 2, 3, 4, 5, 7, 15, 16, 17, 19, 31, 32, 33, 48, 50};
  // -0.0 compares equal to 0.0 and so must overwrite C as well. For the others the model adds C
  // unscaled: 0.5 and NaN give the same result as 1.0.
  const double betas[] = {0.0, -0.0, 1.0, kNaN, 0.5};
  for (const EdgeCase& f : forms)
    for (i32 m = 1; m <= 3; ++m)
      for (i32 n = 1; n <= 9; ++n)
        for (i32 k : ks)
          for (double beta : betas) {
            SCOPED_TRACE(::testing::Message() << "form " << static_cast<int>(f.form) << " "
                                              << f.transb << " m " << m << " n " << n << " k "
                                              << k << " beta " << beta);
            // One depth more than k keeps the vector non-empty at k = 0.
            const auto av = spread(static_cast<std::size_t>(4 * (k + 1)), 1 + m + n * 7 + k * 31);
            std::vector<double> a(av);
            for (i32 l = 0; l < k; ++l)
              for (i32 r = m; r < 4; ++r) a[4 * l + r] = kNaN;  // slots below the block: unread
            const auto bv = spread(static_cast<std::size_t>(k * n + 1), 5 + n + k * 3);
            const BOperand b = make_b(f.form, k, n, bv);
            const i32 ldc = m + 2;
            std::vector<double> c = spread(static_cast<std::size_t>(ldc * n), 9 + k);
            const bool zero = beta == 0.0;
            // With a zero beta the old C must not be read; a NaN at the head of each column would
            // carry into the result if it were.
            if (zero)
              for (i32 j = 0; j < n; ++j) c[static_cast<std::size_t>(j * ldc)] = kNaN;
            std::vector<double> want = c;
            // Columns from ng on use the tail order: n = 6 puts columns 0 to 3 in a group and 4
            // and 5 in the tail.
            const i32 ng = n / 4 * 4;
            for (i32 j = 0; j < n; ++j)
              for (i32 i = 0; i < m; ++i) {
                auto x = [&](i32 l) { return a[4 * l + i]; };
                auto y = [&](i32 l) { return b.at(f.form, l, j); };
                const double s = edge_sum(j >= ng, static_cast<int>(m), static_cast<int>(i), k, x, y);
                double& w = want[static_cast<std::size_t>(i + j * ldc)];
                w = zero ? s : s + w;
              }
            const std::int32_t layout = f.form == BForm::packed ? 2 : 3;
            // Alpha is NaN and ldc stands in for lda, so the comparison also proves that neither
            // enters the result; alpha is already in the packed A.
            zmt_blas_avx2_dgemm_ker0_pst("N", f.transb, &m, &n, &k, &kNaN, a.data(), &ldc,
                                         b.data.data(), &b.ld, &beta, c.data(), &ldc, layout);
            // The whole vector is compared, including the two padding rows under each column, so
            // writes past row m are caught too.
            for (std::size_t e = 0; e < c.size(); ++e)
              ASSERT_TRUE(same(c[e], want[e])) << "element " << e << ": " << c[e] << " != " << want[e];
          }
}

// The column tail's witness: one row, sixteen products, no remainder.
TEST(Avx2Gemm32Prev, EdgeKernelSixteenStepWitness) {
  ZMT_NEED_AVX2();
  // Exactly one step of 16, and the expected value is written out here without edge_sum, so a
  // mistake in the model cannot hide one in the kernel.
  const i32 m = 1, n = 1, k = 16, ld = 16;
  const auto av = spread(64, 77), bv = spread(16, 78);
  std::vector<double> a(64, kNaN);
  double p[16];
  for (int l = 0; l < 16; ++l) {
    a[4 * l] = av[l];
    p[l] = av[l] * bv[l];
  }
  double lane[4];
  // Four chunks of four products, added pairwise within each lane. For one step this equals the m
  // == 1 branch of edge_sum, whose accumulators start from zero.
  for (int t = 0; t < 4; ++t) lane[t] = (p[t] + p[t + 4]) + (p[t + 8] + p[t + 12]);
  const double want = (lane[0] + lane[2]) + (lane[1] + lane[3]);
  const double beta = 0.0;
  double c = kNaN;
  // `beta` is also passed as alpha. Both are 0, yet C must receive the full sum, which shows that
  // alpha is not applied.
  zmt_blas_avx2_dgemm_ker0_pst("N", "N", &m, &n, &k, &beta, a.data(), &ld, bv.data(), &ld, &beta,
                               &c, &ld, 3);
  EXPECT_TRUE(same(c, want)) << c << " != " << want;
}

TEST(Avx2Gemm32Prev, EdgeKernelWritesNothingOutsideItsRows) {
  ZMT_NEED_AVX2();
  const i32 n = 5, k = 8, ldc = 12, ldb = 4 * k;
  const auto a = spread(4 * k, 3), b = spread(static_cast<std::size_t>(2 * ldb), 4);
  const double beta = 0.0;
  // Row counts outside 1 to 3 must leave C untouched. The large ones matter as much as zero and
  // -1, because A holds a single panel of 4 * k doubles.
  for (i32 m : {0, -1, 8, 9, 20}) {
    std::vector<double> c(static_cast<std::size_t>(ldc * n), 7.0);
    zmt_blas_avx2_dgemm_ker0_pst("N", "N", &m, &n, &k, &beta, a.data(), &ldc, b.data(), &ldb,
                                 &beta, c.data(), &ldc, 2);
    for (double v : c) ASSERT_EQ(v, 7.0) << "m " << m;
  }
  for (i32 nn : {0, -3}) {
    const i32 m = 2;
    std::vector<double> c(static_cast<std::size_t>(ldc * n), 7.0);
    zmt_blas_avx2_dgemm_ker0_pst("N", "N", &m, &nn, &k, &beta, a.data(), &ldc, b.data(), &ldb,
                                 &beta, c.data(), &ldc, 2);
    for (double v : c) ASSERT_EQ(v, 7.0) << "n " << nn;
  }
}

// The avx set's edge kernel of the same program: the stage scheme (vector
// stages of step S, L lanes, V vectors; chunk c of a step to vector c mod
// V; the previous stage's sum in lane 0 of the first vector; vectors added
// pairwise, lanes (0 + 2) + (1 + 3) or 0 + 1; single products last), the
// panel phase 4 (4) for every form and this release's column phases.
struct Stage {
  // `step` products are taken per round in step / lanes chunks. The model handles 2 or 4 lanes and
  // 1, 2 or 4 vectors, and step has to be a multiple of lanes.
  int step, lanes, vectors;
};
template <class P>
double staged(std::initializer_list<Stage> stages, i32 k, P p) {
  double carry = 0.0;
  i32 at = 0;
  for (const Stage& st : stages) {
    // A stage with too little depth left is passed over and hands `carry` on unchanged to the next
    // one.
    if (at + st.step > k) continue;
    double v[4][4] = {};
    // The earlier stage's total joins the first lane before any product does, so it takes part in
    // that lane's rounding.
    v[0][0] = carry;
    for (; at + st.step <= k; at += st.step)
      for (int ch = 0; ch < st.step / st.lanes; ++ch)
        for (int l = 0; l < st.lanes; ++l) v[ch % st.vectors][l] = v[ch % st.vectors][l] + p(at + ch * st.lanes + l);
    double lane[4];
    for (int l = 0; l < st.lanes; ++l)
      lane[l] = st.vectors == 1 ? v[0][l]
                : st.vectors == 2 ? v[0][l] + v[1][l]
                                  : (v[0][l] + v[1][l]) + (v[2][l] + v[3][l]);
    // Two-lane stages fill just the first two entries of `lane`, so the four-lane formula would
    // read unset values there.
    carry = st.lanes == 4 ? (lane[0] + lane[2]) + (lane[1] + lane[3]) : lane[0] + lane[1];
  }
  for (; at < k; ++at) carry = carry + p(at);
  return carry;
}

template <class P>
double avx_prev_sum(bool transposed, bool tail, int m, int i, i32 k, P p) {
  // Full column groups use one four-lane vector whatever the row count or the storage of B.
  if (!tail) return staged({{4, 4, 1}}, k, p);
  // Packed and plain B share these stages: fewer rows leave room for more accumulators, from four
  // for one row to one for three.
  if (!transposed) {
    if (m == 1) return staged({{16, 4, 4}}, k, p);
    if (m == 2 && i == 0) return staged({{16, 4, 2}}, k, p);
    return staged({{16, 4, 1}}, k, p);
  }
  if (m == 1) return staged({{16, 4, 4}}, k, p);
  // For k = 19 the first row takes two steps of 8, one step of 2 and one single product. The
  // second row steps alike but adds four two-lane chunks into one vector, so its bits differ.
  if (m == 2) return i == 0 ? staged({{8, 4, 1}, {2, 2, 1}}, k, p) : staged({{8, 2, 1}, {2, 2, 1}}, k, p);
  return staged({{2, 2, 1}}, k, p);
}

TEST(Avx2Gemm32Prev, AvxEdgeKernelTakesThisReleasesStages) {
  if (!zmt_test::host_cpu().avx) GTEST_SKIP() << "the processor has no AVX";
  const EdgeCase forms[] = {{BForm::packed, "N"}, {BForm::plain, "n"}, {BForm::transposed, "C"}};
  for (const EdgeCase& f : forms)
    for (i32 m = 1; m <= 3; ++m)
      for (i32 n : {1, 3, 4, 7})
        for (i32 k : {0, 1, 2, 3, 5, 8, 10, 16, 19, 20, 33, 41})
          for (double beta : {0.0, 1.0}) {
            SCOPED_TRACE(::testing::Message() << "form " << static_cast<int>(f.form) << " m " << m
                                              << " n " << n << " k " << k << " beta " << beta);
            // Unlike in the avx2 test, the slots below row m keep ordinary values here, so this
            // test does not check whether they are read.
            std::vector<double> a = spread(static_cast<std::size_t>(4 * (k + 1)), 40 + m + k);
            const auto bv = spread(static_cast<std::size_t>(k * n + 1), 41 + n + k);
            const BOperand b = make_b(f.form, k, n, bv);
            const i32 ldc = m + 1;
            std::vector<double> c = spread(static_cast<std::size_t>(ldc * n), 42);
            std::vector<double> want = c;
            for (i32 j = 0; j < n; ++j)
              for (i32 i = 0; i < m; ++i) {
                // The product is rounded before staged() adds it; this kernel's orders contain no
                // fused operations.
                auto p = [&](i32 l) { return a[4 * l + i] * b.at(f.form, l, j); };
                const double s = avx_prev_sum(f.form == BForm::transposed, j >= n / 4 * 4,
                                              static_cast<int>(m), static_cast<int>(i), k, p);
                double& w = want[static_cast<std::size_t>(i + j * ldc)];
                w = beta == 0.0 ? s : s + w;
              }
            zmt_blas_avx_dgemm_ker0_pst("N", f.transb, &m, &n, &k, &kNaN, a.data(), &ldc,
                                        b.data.data(), &b.ld, &beta, c.data(), &ldc,
                                        f.form == BForm::packed ? 2 : 3);
            for (std::size_t e = 0; e < c.size(); ++e)
              ASSERT_TRUE(same(c[e], want[e])) << "element " << e << ": " << c[e] << " != " << want[e];
          }
}

// ---- packers --------------------------------------------------------------

const double kSentinel = -12345.678;

// `a_side` picks the A packers, which scale by alpha, over the B packers, which do not.
// `stored_transposed` picks the routine for an operand stored the other way round.
struct PackCase {
  bool a_side, stored_transposed;
};

// The expected packed block: op(X) of `rows` by k (A) or k by `rows` (B,
// rows being its columns) in 4-wide panels `ld` apart.
std::vector<double> packed_model(bool a_side, i32 rows, i32 k, i32 ld, double alpha,
                                 const std::vector<double>& opx /* opx[r + l*rows] */,
                                 std::size_t size) {
  // Starting from the sentinel makes "left alone" testable: a slot the loops below do not set must
  // come back unchanged.
  std::vector<double> d(size, kSentinel);
  // Depth is rounded up to a multiple of four, so k = 5 fills 8 depths.
  const i32 kpad = (k + 3) / 4 * 4;
  const i32 panels = (rows + 3) / 4;
  for (i32 p = 0; p < panels; ++p) {
    // Rows present in this panel: 9 rows give widths 4, 4 and 1.
    const i32 w = rows - 4 * p < 4 ? rows - 4 * p : 4;
    for (i32 l = 0; l < kpad; ++l)
      for (i32 r = 0; r < 4; ++r) {
        double& slot = d[static_cast<std::size_t>(p * ld + 4 * l + r)];
        // The depth test comes first because fill steps are zero in all four slots on both sides.
        // With 5 rows and k = 3 on the A side, slots 1 to 3 of the second panel keep the sentinel
        // for depths 0 to 2 and become zero at depth 3.
        if (l >= k) slot = 0.0;
        else if (r < w) slot = a_side ? alpha * opx[4 * p + r + l * rows] : opx[4 * p + r + l * rows];
        else if (!a_side) slot = 0.0;
      }
  }
  return d;
}

TEST(Avx2Gemm32Prev, PackersMatchLayout) {
  ZMT_NEED_AVX2();
  const PackCase cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  // Zero has to go through the multiplication as well: infinity times 0 is NaN and a negative
  // value times 0 is -0.0, so simply storing zeros would fail.
  const double alphas[] = {0.7, 1.0, -3.1, 0.0};
  for (const PackCase& pc : cases)
    for (i32 rows = 1; rows <= 9; ++rows)
      for (i32 k = 1; k <= 17; ++k)
        for (double alpha : alphas) {
          // B is not scaled, so one pass per shape is enough.
          if (!pc.a_side && alpha != 1.0) continue;
          SCOPED_TRACE(::testing::Message() << (pc.a_side ? "A" : "B") << (pc.stored_transposed ? "t" : "n")
                                            << " rows " << rows << " k " << k << " alpha " << alpha);
          // op(X)(r, l) for A (rows x k), op(X)(l, r) for B, in one array.
          std::vector<double> opx = spread(static_cast<std::size_t>(rows * k), 11 + rows * 17 + k);
          opx[0] = kInf;
          if (rows * k > 2) opx[2] = kNaN;
          // Stored operand with a leading dimension past the block.
          // A not transposed / B transposed: stored s[r + l*ld]; the others
          // s[l + r*ld].
          const bool r_fast = pc.a_side != pc.stored_transposed;
          // Three extra entries per column, left as NaN, expose a packer that steps by the block
          // size instead of the leading dimension.
          const i32 lds = (r_fast ? rows : k) + 3;
          std::vector<double> src(static_cast<std::size_t>(lds * (r_fast ? k : rows)), kNaN);
          for (i32 r = 0; r < rows; ++r)
            for (i32 l = 0; l < k; ++l)
              src[static_cast<std::size_t>(r_fast ? r + l * lds : l + r * lds)] = opx[r + l * rows];
          const i32 kpad = (k + 3) / 4 * 4;
          // The four slots between panels belong to no panel and must keep the sentinel, as must
          // the eight after the last one: k = 5 gives kpad = 8 and ld = 36.
          const i32 ld = 4 * kpad + 4;
          const std::size_t size = static_cast<std::size_t>(ld * ((rows + 3) / 4) + 8);
          std::vector<double> dst(size, kSentinel);
          if (pc.a_side) {
            (pc.stored_transposed ? zmt_blas_avx2_dgemm_copyat : zmt_blas_avx2_dgemm_copyan)(
                &rows, &k, src.data(), &lds, dst.data(), &ld, &alpha);
          } else {
            // Passed where the A packers take alpha; if a B packer multiplied by it, every copied
            // value would turn to NaN.
            const double unread = kNaN;
            (pc.stored_transposed ? zmt_blas_avx2_dgemm_copybt : zmt_blas_avx2_dgemm_copybn)(
                &k, &rows, src.data(), &lds, dst.data(), &ld, &unread);
          }
          const auto want = packed_model(pc.a_side, rows, k, ld, alpha, opx, size);
          for (std::size_t e = 0; e < size; ++e)
            ASSERT_TRUE(same(dst[e], want[e])) << "slot " << e << ": " << dst[e] << " != " << want[e];
        }
}

// The avx set's A packer of the same program stores zeros in the rows a
// last panel lacks (the avx2 set's leaves them).
TEST(Avx2Gemm32Prev, AvxPackerZeroesTheMissingRows) {
  if (!zmt_test::host_cpu().avx) GTEST_SKIP() << "the processor has no AVX";
  // Five rows leave one for the second panel, which starts at d[16]; three depths are filled up to
  // four.
  const i32 m = 5, k = 3, lda = 5, ld = 16;
  const auto a = spread(15, 50);
  const double alpha = 0.7;
  std::vector<double> d(32, kSentinel);
  zmt_blas_avx_dgemm_copyan(&m, &k, a.data(), &lda, d.data(), &ld, &alpha);
  // Checks the second panel alone. Slot 0 holds row 4 times alpha for depths 0 to 2, and the other
  // 13 slots must be zero.
  for (i32 l = 0; l < 4; ++l)
    for (i32 r = 0; r < 4; ++r)
      EXPECT_TRUE(same(d[16 + 4 * l + r], l < k && r == 0 ? alpha * a[4 + l * lda] : 0.0)) << l << ", " << r;
}

TEST(Avx2Gemm32Prev, PackersWriteNothingForEmptyBlocks) {
  ZMT_NEED_AVX2();
  const double src[8] = {1, 2, 3, 4, 5, 6, 7, 8}, alpha = 2.0;
  const i32 one = 1, ld = 16, lds = 4;
  // z stands in for the rows or columns in one call of each side and for the depth in the other,
  // so both dimensions are tried empty and negative.
  for (i32 z : {0, -1}) {
    std::vector<double> dst(32, kSentinel);
    zmt_blas_avx2_dgemm_copyan(&z, &one, src, &lds, dst.data(), &ld, &alpha);
    zmt_blas_avx2_dgemm_copyat(&one, &z, src, &lds, dst.data(), &ld, &alpha);
    zmt_blas_avx2_dgemm_copybn(&z, &one, src, &lds, dst.data(), &ld, &alpha);
    zmt_blas_avx2_dgemm_copybt(&one, &z, src, &lds, dst.data(), &ld, &alpha);
    for (double v : dst) ASSERT_EQ(v, kSentinel);
  }
}

// ---- kernel step ----------------------------------------------------------

// The kernel step over packed blocks: whole 4-row panels sum their products
// from +0 in increasing depth and then meet C; the last rows go to the edge
// kernel (packed B).
TEST(Avx2Gemm32Prev, KernelStepOverPackedBlocks) {
  ZMT_NEED_AVX2();
  for (i32 m = 1; m <= 9; ++m)
    for (i32 n = 1; n <= 9; ++n)
      for (i32 k : {1, 3, 4, 8, 12, 17, 33})
        for (double beta : {0.0, 1.0, kNaN}) {
          SCOPED_TRACE(::testing::Message() << "m " << m << " n " << n << " k " << k << " beta " << beta);
          // Panels follow each other without a gap here, and ld stays a multiple of four doubles,
          // so each panel starts on a 32-byte boundary as the first one does.
          const i32 kpad = (k + 3) / 4 * 4, ld = 4 * kpad;
          const auto av = spread(static_cast<std::size_t>(m * k), 21 + m + k);
          const auto bv = spread(static_cast<std::size_t>(k * n), 22 + n + k);
          // The avx2 A packer leaves the missing rows alone, so this NaN survives in the last
          // panel and would reveal a kernel that uses those rows.
          Aligned32 pa_store(static_cast<std::size_t>(ld * ((m + 3) / 4)), kNaN);
          Aligned32 pb_store(static_cast<std::size_t>(ld * ((n + 3) / 4)), kNaN);
          double* pa = pa_store.p;
          double* pb = pb_store.p;
          const double alpha = 0.3;
          zmt_blas_avx2_dgemm_copyan(&m, &k, av.data(), &m, pa, &ld, &alpha);
          // The pointer to alpha just fills the last parameter; B is packed unscaled, so alpha
          // enters the product once, through A.
          zmt_blas_avx2_dgemm_copybn(&k, &n, bv.data(), &k, pb, &ld, &alpha);
          const i32 ldc = m + 1;
          std::vector<double> c = spread(static_cast<std::size_t>(ldc * n), 23);
          if (beta == 0.0) c[0] = kNaN;
          std::vector<double> want = c;
          // Rows before mf lie in whole panels and columns before ng in whole groups: m = 6 and n
          // = 9 give mf = 4 and ng = 8.
          const i32 mf = m / 4 * 4, ng = n / 4 * 4;
          for (i32 j = 0; j < n; ++j)
            for (i32 i = 0; i < m; ++i) {
              const double* ap = pa + (i / 4) * ld + i % 4;
              auto x = [&](i32 l) { return ap[4 * l]; };
              auto y = [&](i32 l) { return pb[static_cast<std::size_t>((j / 4) * ld + 4 * l + j % 4)]; };
              double s = 0.0;
              if (i < mf) {
                // A whole panel keeps one running sum per element of C, without the four lanes of
                // the edge kernel, so the two row ranges need separate models.
                for (i32 l = 0; l < kpad; ++l) s = s + x(l) * y(l);
              } else {
                // The edge kernel sees the leftover rows as a block of its own, numbered from 0.
                // It also gets the padded depth: k = 17 becomes 20, which in the column tail is
                // one step of 16 and four singles.
                s = edge_sum(j >= ng, static_cast<int>(m - mf), static_cast<int>(i - mf), kpad, x, y);
              }
              double& w = want[static_cast<std::size_t>(i + j * ldc)];
              w = beta == 0.0 ? s : s + w;
            }
          double extra = 0.0;
          const double one = 1.0;
          // The kernel gets kpad, not k, which is sound because both packers wrote zeros in the
          // added depths. Alpha is 1 here since 0.3 is already in the A panels.
          zmt_blas_avx2_dgemm_ker0("N", "N", &m, &n, &kpad, &one, pa, &ld, pb, &ld,
                                   &beta, c.data(), &ldc, &extra, 2);
          for (std::size_t e = 0; e < c.size(); ++e)
            ASSERT_TRUE(same(c[e], want[e])) << "element " << e << ": " << c[e] << " != " << want[e];
        }
}

}  // namespace

#endif
