// The benchmark's generator, residual kernels and trial, against the values
// the benchmark has always produced.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "linpack/linpack.h"
#include "service/base/timer.h"
#include "service/base/timer_internal.h"

namespace {

TEST(Generator, FirstValuesFromTheFixedSeed) {
  int seed[4] = {1, 2, 3, 1325};
  const int states[3][4] = {{3732, 1813, 1523, 2321}, {3223, 3424, 1215, 1605}, {288, 1449, 429, 3337}};
  const double values[3] = {0.9112408978917905, 0.78706933836499, 0.07039887338490658};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(ran_(seed), values[k]) << k;
    EXPECT_EQ(std::memcmp(seed, states[k], sizeof seed), 0) << k;
  }
}

TEST(Generator, ThreeByThreeSystem) {
  const int n = 3, lda = 4;
  std::vector<double> a(lda * n, 99.0), b(n);
  matgen_(&n, &n, a.data(), &lda, b.data());
  const double cols[3][3] = {{0.4112408978917905, 0.28706933836499005, -0.4296011266150934},
                             {0.4900656783962525, 0.3676287248356438, -0.25181685838451173},
                             {-0.48354845619931197, 0.21329166355012674, 0.34160261559958727}};
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i + j * lda], cols[j][i]) << i << "," << j;
    EXPECT_EQ(a[3 + j * lda], 99.0) << "rows below m are never written";
  }
  const double rows[3] = {0.41775812008873103, 0.8679897267507606, -0.3398153694000179};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b[i], rows[i]);
}

TEST(Generator, SameValuesForAnyThreadCountAndCall) {
  const int m = 150, n = 130, lda = 151;
  std::vector<double> a_ref(lda * n), b_ref(m);
  omp_set_num_threads(1);
  matgen_(&m, &n, a_ref.data(), &lda, b_ref.data());
  for (int threads : {2, 7, 64, 1}) {
    omp_set_num_threads(threads);
    std::vector<double> a(lda * n), b(m);
    matgen_(&m, &n, a.data(), &lda, b.data());
    EXPECT_EQ(std::memcmp(a.data(), a_ref.data(), a.size() * sizeof(double)), 0) << threads;
    EXPECT_EQ(std::memcmp(b.data(), b_ref.data(), b.size() * sizeof(double)), 0) << threads;
  }
  omp_set_num_threads(omp_get_num_procs());
}

TEST(Generator, EmptyShapes) {
  const int zero = 0, three = 3, lda = 3;
  std::vector<double> a(9, 7.0), b(3, 7.0);
  matgen_(&zero, &three, a.data(), &lda, b.data());
  EXPECT_EQ(b, std::vector<double>(3, 7.0)) << "m = 0 touches no b";
  matgen_(&three, &zero, a.data(), &lda, b.data());
  EXPECT_EQ(b, std::vector<double>(3, 0.0)) << "n = 0 clears b";
  EXPECT_EQ(a, std::vector<double>(9, 7.0));
}

TEST(Residual, MxpyIsThreadIndependentAcrossRowBlocks) {
  for (int m : {64, 65, 200}) {
    const int n = 37, lda = m + 1;
    std::vector<double> a(lda * n), x(n), b0(m);
    for (size_t i = 0; i < a.size(); ++i) a[i] = std::sin(double(i));
    for (int j = 0; j < n; ++j) x[j] = std::cos(double(j));
    for (int i = 0; i < m; ++i) b0[i] = double(i) / 7;
    std::vector<double> ref = b0;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) ref[i] = ref[i] - a[i + j * lda] * x[j];
    for (int threads : {1, 3, 8}) {
      omp_set_num_threads(threads);
      std::vector<double> b = b0;
      mxpy_(&m, &n, a.data(), &lda, x.data(), b.data());
      EXPECT_EQ(std::memcmp(b.data(), ref.data(), m * sizeof(double)), 0) << m << "/" << threads;
    }
  }
  omp_set_num_threads(omp_get_num_procs());
}

TEST(Residual, NormsWithNanInfAndEmpty) {
  const int m = 40, n = 30, lda = 40, zero = 0, one = 1;
  std::vector<double> a(lda * n, 1.0);
  a[5 + 29 * lda] = -3.0;  // column 30 sums to 42, row 6 to 32
  EXPECT_EQ(norm1_(&m, &n, a.data(), &lda), 42.0);
  EXPECT_EQ(normi_(&m, &n, a.data(), &lda), 32.0);
  EXPECT_EQ(norm1_(&zero, &n, a.data(), &lda), 0.0);
  EXPECT_EQ(normi_(&m, &zero, a.data(), &lda), 0.0);
  std::vector<double> v = {1.0, -5.0, 2.0};
  const int three = 3;
  EXPECT_EQ(normi_(&three, &one, v.data(), &three), 5.0);
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    auto b = a;
    b[0] = std::numeric_limits<double>::quiet_NaN();
    b[7 + 29 * lda] = 1e300;  // a larger finite sum elsewhere does not hide the NaN
    EXPECT_TRUE(std::isnan(norm1_(&m, &n, b.data(), &lda)));
    EXPECT_TRUE(std::isnan(normi_(&m, &n, b.data(), &lda)));
    b[0] = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(std::isinf(norm1_(&m, &n, b.data(), &lda)));
  }
  omp_set_num_threads(omp_get_num_procs());
}

TEST(Trial, OneByOneSystemSolvesToOne) {
  const int n = 1, lda = 1;
  double a = 0, b = 0, x = 0, time = 0, gflops = -1, resid = -1, residn = -1;
  int ipvt = 0, info = 77;
  linpack_(&n, &a, &lda, &b, &x, &ipvt, &time, &gflops, &resid, &residn, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(a, 0.4112408978917905) << "a holds A again, not its factors";
  if (time > 0) {
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(resid, 0.0);
    EXPECT_EQ(residn, 0.0);
  }
}

TEST(Trial, TwoTrialsFactorTheSameSystemAndPass) {
  const int n = 200, lda = 203;
  std::vector<double> a(lda * n), b(lda), x(lda);
  std::vector<int> ipvt(n);
  double t[2], g[2], r[2], rn[2];
  std::vector<double> x_first;
  for (int k = 0; k < 2; ++k) {
    int info = -5;
    linpack_(&n, a.data(), &lda, b.data(), x.data(), ipvt.data(), &t[k], &g[k], &r[k], &rn[k],
             &info);
    ASSERT_EQ(info, 0);
    ASSERT_GT(t[k], 0.0);
    if (k == 0) x_first = x;
  }
  // With reproducibility off (ZMT_CBWR unset) the team-based LU factors
  // panels as far ahead as the updates allow, while the team GEMM keeps
  // packed copies of only two panels: an update that comes late may find
  // its panel's copy already replaced by a later panel's, and then it
  // multiplies straight from the matrix with the kernel set's DGEMM, whose
  // kernels round some shapes differently from the packed ones (the avx2
  // set's narrow updates do). Which updates come late depends on the
  // threads' timing, so the two trials may differ in the last bits: both
  // solve the same system within rounding and both pass. With a
  // reproducibility mode set the look-ahead stops at two panels, every
  // update finds its packed copy and runs give the same bits (the team LU
  // tests check that).
  const double eps = 0x1p-53;
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], x_first[i], 1e3 * n * eps) << i;
  EXPECT_LT(r[1], 100.0 * n * n * eps);
  EXPECT_LT(r[0], 100.0 * n * n * eps);
  EXPECT_LT(rn[0], 1.0);
  EXPECT_GE(rn[0], 0.0);
  // The rate uses the single-precision operation count 2n³/3 + 2n².
  const float nf = float(n), c = (2.0f * nf) * nf, ops = (nf * c) / 3.0f + c;
  EXPECT_DOUBLE_EQ(g[0], double(ops) * double(1.0e-9f) / t[0]);
  const float nk = 1000.0f, ck = (2.0f * nk) * nk;
  EXPECT_EQ((nk * ck) / 3.0f + ck, 668666688.0f);
}

// The trial's clock: the OpenMP runtime's in the current programs, the
// library's timer in the earlier ones. With the library's counter standing
// still the earlier trial measures no time and returns before the rate: the
// figures keep the caller's values and x is not written.
uint64_t frozen_counter() { return 987654321; }

TEST(Trial, ClockOfTheRelease) {
  const int n = 60, lda = 60;
  std::vector<double> a(lda * n), b(lda), x(lda, -7.0);
  std::vector<int> ipvt(n);
  double time = -1, gflops = -2, resid = -3, residn = -4;
  int info = 5;
  zmt_serv_dsecnd();  // the counter's rate is measured on a running counter
  zmt_timer_set_counter_reader(frozen_counter);
  linpack_(&n, a.data(), &lda, b.data(), x.data(), ipvt.data(), &time, &gflops, &resid, &residn,
           &info);
  zmt_timer_set_counter_reader(nullptr);
  EXPECT_EQ(info, 0);
  if (ZMT_PREV_RELEASE) {
    EXPECT_EQ(time, 0.0);
    EXPECT_EQ(gflops, -2);
    EXPECT_EQ(resid, -3);
    EXPECT_EQ(residn, -4);
    EXPECT_EQ(x[0], -7.0);
    EXPECT_NEAR(b[0], 1.0, 1e-6) << "b holds the solution";
  } else {
    EXPECT_GT(time, 0.0);
    EXPECT_GT(gflops, 0.0);
    EXPECT_LT(residn, 1.0);
    EXPECT_NEAR(x[0], 1.0, 1e-6);
  }
}

}  // namespace
