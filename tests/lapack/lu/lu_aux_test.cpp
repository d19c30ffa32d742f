// Machine constants, row interchanges and the LU solve's own checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lapack/lapack.h"
#include "service/messages/error_handler.h"
#include "service/threads/threads.h"

namespace {

// The letter cases cover both upper and lower case, and whole words give the same value as their
// first letter. The last three rows are arguments with no constant behind them, which must yield
// 0.0.
TEST(Dlamch, EveryLetterAndCase) {
  struct { const char* arg; double value; } cases[] = {
      {"EPSILON", 0x1p-53}, {"e", 0x1p-53}, {"Safe minimum", 0x1p-1022}, {"B", 2.0},
      {"P", 0x1p-52}, {"N", 53.0}, {"R", 1.0}, {"M", -1021.0}, {"U", 0x1p-1022},
      {"L", 1024.0}, {"O", 0x1.fffffffffffffp+1023}, {"t", 0x1.8ace5422aa0dbp+6},
      {"F", 0x1p-484}, {"X", 0x1p484}, {"A", 0x1p-340}, {"i", 0x1p340},
      {"Q", 0.0}, {" ", 0.0}, {"1", 0.0}};
  // The trailing 1 is the string length, passed even for "Safe minimum", so the first character
  // alone has to settle the answer. The comparison is exact because the expected values are hex
  // literals with no decimal rounding.
  for (const auto& c : cases) EXPECT_EQ(zmt_lapack_dlamch(c.arg, 1), c.value) << c.arg;
  // F and X are 2^-484 and 2^484, exact reciprocals, so their product is 1 without rounding.
  EXPECT_EQ(zmt_lapack_dlamch("F", 1) * zmt_lapack_dlamch("X", 1), 1.0);
  // Scaling by 2^-6 changes only the exponent, so this checks the significand of T bit for bit.
  EXPECT_EQ(std::ldexp(zmt_lapack_dlamch("T", 1), -6), 0x1.8ace5422aa0dbp+0);
}

// Collects what the error handler reports. The members are static because the handler is a plain
// function pointer and has no object to carry state; the fixture therefore has to empty them
// between tests.
struct error_log {
  static inline std::vector<std::string> names;
  static inline std::vector<int> codes;
  static void handler(const char* name, const int32_t* code, int len) {
    // The name is built from pointer and length, so it needs no terminating zero.
    names.emplace_back(name, size_t(len));
    codes.push_back(*code);
  }
};

// Routes library errors into error_log for the length of one test, so a test can check that an
// error was reported or that none was.
class ErrorCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    error_log::names.clear();
    error_log::codes.clear();
    // Installing a handler returns the one it replaces. TearDown puts that one back, so later
    // tests do not report into this log.
    saved_ = zmt_serv_set_xerbla(error_log::handler);
  }
  void TearDown() override { zmt_serv_set_xerbla(saved_); }
  zmt_xerbla_fn saved_ = nullptr;
};

// Element i holds the value i, so no two are equal and the result of an interchange shows where
// each element came from. With lda rows, row r of column c (both from 0) holds r + c·lda.
std::vector<double> numbered(zmt_int rows, zmt_int cols) {
  std::vector<double> a(size_t(rows * cols));
  for (size_t i = 0; i < a.size(); ++i) a[i] = double(i);
  return a;
}

using Dlaswp = ErrorCapture;

// The repeated entry 3 makes the result depend on the order: (0, 1, 2) becomes (2, 1, 0), then (2,
// 0, 1). Only running the interchanges from last to first undoes that, which is what the second
// call with increment -1 has to do.
TEST_F(Dlaswp, ForwardThenBackwardRestoresAndOrderIsReversed) {
  zmt_int n = 3, lda = 5, k1 = 1, k2 = 3, inc = 1, dec = -1;
  const zmt_int ipiv[] = {3, 3, 3};
  auto a = numbered(lda, n);
  const auto a0 = a;
  zmt_lapack_dlaswp(&n, a.data(), &lda, &k1, &k2, ipiv, &inc);
  // Forward: 1<->3, 2<->3, 3<->3 on rows (0, 1, 2) of each column.
  EXPECT_EQ(a[0], a0[2]);
  EXPECT_EQ(a[1], a0[0]);
  EXPECT_EQ(a[2], a0[1]);
  zmt_lapack_dlaswp(&n, a.data(), &lda, &k1, &k2, ipiv, &dec);
  EXPECT_EQ(a, a0);
  EXPECT_TRUE(error_log::codes.empty());
}

// The entries used are ipiv(1) = 4 and ipiv(3) = 3, turning (0, 1, 2, 3) into (3, 1, 2, 0) and
// then (3, 2, 1, 0). The 99 lies outside the matrix, so using it as a row could not give this
// result.
TEST_F(Dlaswp, StrideTwoReadsEveryOtherEntry) {
  zmt_int n = 1, lda = 4, k1 = 1, k2 = 2, inc = 2;
  const zmt_int ipiv[] = {4, 99, 3};
  auto a = numbered(lda, n);
  zmt_lapack_dlaswp(&n, a.data(), &lda, &k1, &k2, ipiv, &inc);
  EXPECT_EQ(a, (std::vector<double>{3, 2, 1, 0}));
}

TEST_F(Dlaswp, EntriesAreReadFromK1) {
  // Interchanges 3..4 read ipiv(3) and ipiv(4), with stride 2 ipiv(3), ipiv(5).
  zmt_int n = 1, lda = 6, k1 = 3, k2 = 4, inc = 1, inc2 = 2;
  const zmt_int ipiv[] = {1, 1, 6, 5, 4};
  auto a = numbered(lda, n);
  zmt_lapack_dlaswp(&n, a.data(), &lda, &k1, &k2, ipiv, &inc);
  EXPECT_EQ(a, (std::vector<double>{0, 1, 5, 4, 3, 2}));
  a = numbered(lda, n);
  zmt_lapack_dlaswp(&n, a.data(), &lda, &k1, &k2, ipiv, &inc2);
  EXPECT_EQ(a, (std::vector<double>{0, 1, 5, 3, 4, 2})) << "row 4 pairs with itself";
}

// The bad values 0 and 7 sit just outside the valid rows 1..6. The bad entry is seen for every
// group of columns, yet it may be reported only once, also when several threads are allowed.
TEST_F(Dlaswp, BadPivotReportedOnceOnBothPaths) {
  for (zmt_int n : {zmt_int(4), zmt_int(200)}) {
    for (zmt_int bad : {zmt_int(0), zmt_int(7)}) {
      error_log::codes.clear();
      zmt_int lda = 6, k1 = 1, k2 = 6, inc = 1;
      const zmt_int ipiv[] = {2, 2, bad, 4, 5, 6};
      auto a = numbered(lda, n);
      const int saved = zmt_serv_set_num_threads_local(4);
      zmt_lapack_dlaswp(&n, a.data(), &lda, &k1, &k2, ipiv, &inc);
      zmt_serv_set_num_threads_local(saved);
      ASSERT_EQ(error_log::codes.size(), 1u) << n << " columns, entry " << bad;
      // 6 is the position of ipiv in the argument list.
      EXPECT_EQ(error_log::codes[0], 6);
      EXPECT_EQ(error_log::names.back(), "DLASWP");
    }
  }
}

TEST_F(Dlaswp, ThreadedAndSequentialAgree) {
  zmt_int n = 129, lda = 50, k1 = 1, k2 = 50, inc = 1;
  std::vector<zmt_int> ipiv(50);
  std::mt19937 gen(1);
  // Entry i + 1 is drawn from i + 1..50, as in a real factorization, where a pivot row is never
  // above its step. The last draw is modulo 1 and gives 50.
  for (zmt_int i = 0; i < 50; ++i) ipiv[i] = i + 1 + zmt_int(gen() % (50 - i));
  auto a = numbered(lda, n), b = a;
  const int saved = zmt_serv_set_num_threads_local(4);
  zmt_lapack_dlaswp(&n, a.data(), &lda, &k1, &k2, ipiv.data(), &inc);
  zmt_serv_set_num_threads_local(saved);
  zmt_lapack_xdlaswp(&n, b.data(), &lda, &k1, &k2, ipiv.data(), &inc);
  EXPECT_EQ(a, b);
}

// The plain column-by-column loop, one interchange at a time.
void swap_model(zmt_int n, std::vector<double>& a, zmt_int lda, zmt_int k1, zmt_int k2,
                const std::vector<zmt_int>& ipiv) {
  // Works in place and checks nothing, so callers must pass entries within 1..lda. Entry i is read
  // at ipiv[i - 1], which models increment 1 only.
  for (zmt_int c = 0; c < n; ++c)
    for (zmt_int i = k1; i <= k2; ++i)
      std::swap(a[size_t(i - 1 + c * lda)], a[size_t(ipiv[size_t(i - 1)] - 1 + c * lda)]);
}

TEST_F(Dlaswp, EveryWidthMatchesTheColumnLoop) {
  // Widths around the column groups (8, then 4, 2, 1) and the threaded
  // path; ranges shorter and longer than the fetch distance, starting past
  // row 1; entries naming themselves, earlier-exchanged rows of the range,
  // repeated rows and rows between m + 1 and lda.
  struct range { zmt_int k1, k2; };
  const range ranges[] = {{1, 1}, {1, 3}, {3, 17}, {1, 40}, {5, 60}};
  const zmt_int lda = 70, m = 64;
  std::mt19937 gen(7);
  for (zmt_int n : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 23, 129, 200}) {
    for (const range& r : ranges) {
      // Entries outside k1..k2 stay 0, an invalid row, so a routine that used one would fail the
      // check for an empty error log at the end.
      std::vector<zmt_int> ipiv(static_cast<size_t>(lda));
      for (zmt_int i = r.k1; i <= r.k2; ++i) {
        const zmt_int choice = zmt_int(gen() % 4);
        // For i = 3 the choices give 3 itself, a row in 3..64, the last row of the range, or a row
        // in 65..70. No range goes past row 60, so the modulus m - i + 1 stays positive.
        ipiv[size_t(i - 1)] = choice == 0   ? i
                              : choice == 1 ? i + zmt_int(gen() % zmt_int(m - i + 1))
                              : choice == 2 ? r.k2
                                            : m + 1 + zmt_int(gen() % zmt_int(lda - m));
      }
      auto a = numbered(lda, n), want = a;
      swap_model(n, want, lda, r.k1, r.k2, ipiv);
      for (int threads : {1, 4}) {
        // The call permutes in place, so each thread count needs a fresh copy of the input.
        auto got = a;
        zmt_int k1 = r.k1, k2 = r.k2, inc = 1, cols = n, ld = lda;
        const int saved = zmt_serv_set_num_threads_local(threads);
        zmt_lapack_dlaswp(&cols, got.data(), &ld, &k1, &k2, ipiv.data(), &inc);
        zmt_serv_set_num_threads_local(saved);
        EXPECT_EQ(got, want) << n << " columns, " << r.k1 << ".." << r.k2 << ", " << threads
                             << " threads";
      }
    }
  }
  EXPECT_TRUE(error_log::codes.empty());
}

// Negative increments: interchanges k2 down to k1, the entry for row i at
// ipiv(k1 + (i - k1)·|incx|); the earlier releases take ipiv(1 + (i - 1)·|incx|).
// The two agree for k1 = 1 or |incx| = 1 only. For k1 = 3, k2 = 4, incx = -2
// and ipiv = (1, 2, 6, 4, 5, 2, 3): row 4 <-> ipiv(5) = 5, row 3 <-> ipiv(3) = 6
// now; row 4 <-> ipiv(7) = 3, row 3 <-> ipiv(5) = 5 in the earlier releases.
TEST_F(Dlaswp, NegativeIncrementEntries) {
  {
    zmt_int n = 1, lda = 6, k1 = 3, k2 = 4, inc = -2;
    const zmt_int ipiv[] = {1, 2, 6, 4, 5, 2, 3};
    auto a = numbered(lda, n);
    zmt_lapack_dlaswp(&n, a.data(), &lda, &k1, &k2, ipiv, &inc);
    // Starting from (0, 1, 2, 3, 4, 5), the current rule gives (0, 1, 2, 4, 3, 5) and then (0, 1,
    // 5, 4, 3, 2). The earlier rule gives (0, 1, 3, 2, 4, 5) and then (0, 1, 4, 2, 3, 5).
    const std::vector<double> want = ZMT_PREV_RELEASE ? std::vector<double>{0, 1, 4, 2, 3, 5}
                                                      : std::vector<double>{0, 1, 5, 4, 3, 2};
    EXPECT_EQ(a, want);
  }
  // A table of ranges and strides against the column loop of the rule, on
  // both paths' widths (incx other than 1 stays on the calling thread).
  struct range { zmt_int k1, k2, incx; };
  const range ranges[] = {{1, 9, -3}, {4, 9, -1}, {4, 9, -2}, {2, 7, -5}, {5, 5, -4}};
  const zmt_int lda = 40;
  std::mt19937 gen(3);
  std::vector<zmt_int> ipiv(64);
  // Each entry lies in 1..40, so none is a bad pivot. The largest index read is 30, for range 2..7
  // with stride 5 and origin 1, well within the 64 entries.
  for (zmt_int& e : ipiv) e = 1 + zmt_int(gen() % lda);
  for (zmt_int n : {3, 200})
    for (const range& r : ranges) {
      // The origin is the row whose entry is found at its own index. For range 2..7 with increment
      // -5, row 7 reads ipiv[26] with origin 2 and ipiv[30] with origin 1.
      const zmt_int stride = -r.incx, origin = ZMT_PREV_RELEASE ? 1 : r.k1;
      auto a = numbered(lda, n), want = a;
      for (zmt_int c = 0; c < n; ++c)
        for (zmt_int i = r.k2; i >= r.k1; --i) {
          const zmt_int p = ipiv[size_t(origin - 1 + (i - origin) * stride)];
          std::swap(want[size_t(i - 1 + c * lda)], want[size_t(p - 1 + c * lda)]);
        }
      zmt_int k1 = r.k1, k2 = r.k2, inc = r.incx, cols = n, ld = lda;
      const int saved = zmt_serv_set_num_threads_local(4);
      zmt_lapack_dlaswp(&cols, a.data(), &ld, &k1, &k2, ipiv.data(), &inc);
      zmt_serv_set_num_threads_local(saved);
      EXPECT_EQ(a, want) << n << " columns, " << r.k1 << ".." << r.k2 << " incx " << r.incx;
    }
  EXPECT_TRUE(error_log::codes.empty());
}

TEST_F(Dlaswp, BadEntryLeavesTheSequentialLoopsState) {
  // The first column gets the groups of four before the group with the bad
  // entry; no later column is touched.
  zmt_int n = 9, lda = 12, k1 = 1, k2 = 10, inc = 1;
  // Entry 8 is 13, one past lda, and falls in the second group of four. Entries 5 to 7 are valid
  // but must not be applied either.
  std::vector<zmt_int> ipiv = {5, 7, 3, 12, 9, 8, 10, 13, 11, 10, 0, 0};
  auto a = numbered(lda, n), want = a;
  // The expected state is therefore interchanges 1..4 on the first column alone.
  swap_model(1, want, lda, 1, 4, ipiv);
  zmt_lapack_xdlaswp(&n, a.data(), &lda, &k1, &k2, ipiv.data(), &inc);
  EXPECT_EQ(a, want);
  ASSERT_EQ(error_log::codes.size(), 1u);
  EXPECT_EQ(error_log::codes[0], 6);
}

// Each call has exactly one reason to do nothing: an empty range 3..2, a zero increment, or zero
// columns. The last two swap k1 and k2 to get the non-empty range 2..3.
TEST_F(Dlaswp, NothingToDo) {
  zmt_int n = 3, lda = 3, zero = 0, k1 = 3, k2 = 2, inc = 1;
  const zmt_int ipiv[] = {0, 0, 0};  // never read
  auto a = numbered(lda, n);
  const auto a0 = a;
  zmt_lapack_dlaswp(&n, a.data(), &lda, &k1, &k2, ipiv, &inc);
  zmt_lapack_dlaswp(&n, a.data(), &lda, &k2, &k1, ipiv, &zero);
  zmt_lapack_dlaswp(&zero, a.data(), &lda, &k2, &k1, ipiv, &inc);
  EXPECT_EQ(a, a0);
  EXPECT_TRUE(error_log::codes.empty());
}

using Dgetrs = ErrorCapture;

// An error comes back as the negated argument position in info and as the positive position in the
// handler. In the last row lda and ldb are both too small, and the earlier argument, 5, must win.
TEST_F(Dgetrs, ArgumentErrorsInOrder) {
  struct { const char* trans; zmt_int n, nrhs, lda, ldb, info; } cases[] = {
      {"x", 100, 1, 100, 100, -1}, {"N", -1, 9, 1, 1, -2},  {"N", 9, -1, 9, 9, -3},
      {"T", 100, 1, 99, 100, -5},  {"N", 100, 9, 100, 99, -8}, {"N", 100, 9, 99, 99, -5}};
  std::vector<double> a(100 * 100), b(100 * 10);
  std::vector<zmt_int> ipiv(100, 1);
  for (const auto& c : cases) {
    error_log::codes.clear();
    zmt_int info = 0;
    zmt_lapack_dgetrs(c.trans, &c.n, &c.nrhs, a.data(), &c.lda, ipiv.data(), b.data(), &c.ldb,
                      &info, 1);
    EXPECT_EQ(info, c.info) << c.trans << " n=" << c.n;
    ASSERT_EQ(error_log::codes.size(), 1u);
    EXPECT_EQ(error_log::codes[0], -c.info);
    EXPECT_EQ(error_log::names[0], "DGETRS");
  }
}

// Solves with every option for one and several right-hand sides.
TEST_F(Dgetrs, SolvesNoTransposeAndTranspose) {
  // The leading dimensions differ from n and from each other, so mixing them up would address the
  // wrong elements.
  zmt_int n = 40, lda = 41, ldb = 43, info = 0;
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> dist(-1, 1);
  std::vector<double> a(size_t(lda * n)), f;
  for (auto& v : a) v = dist(gen);
  // The factorization overwrites its input, so a is kept to build the right-hand sides.
  f = a;
  std::vector<zmt_int> ipiv(n);
  zmt_lapack_dgetrf(&n, &n, f.data(), &lda, ipiv.data(), &info);
  ASSERT_EQ(info, 0);
  for (const char* trans : {"N", "n", "T", "t", "C"}) {
    for (zmt_int nrhs : {zmt_int(1), zmt_int(3), zmt_int(9)}) {
      std::vector<double> x(size_t(ldb * nrhs)), b;
      for (auto& v : x) v = dist(gen);
      b = x;
      // For a real matrix "C" means the same as "T", so everything but N and n counts as
      // transposed.
      const bool t = trans[0] != 'N' && trans[0] != 'n';
      // b := op(A)·x, then solve and compare with x.
      for (zmt_int r = 0; r < nrhs; ++r)
        for (zmt_int i = 0; i < n; ++i) {
          double s = 0;
          for (zmt_int j = 0; j < n; ++j) s += (t ? a[j + i * lda] : a[i + j * lda]) * x[j + r * ldb];
          b[i + r * ldb] = s;
        }
      zmt_lapack_dgetrs(trans, &n, &nrhs, f.data(), &lda, ipiv.data(), b.data(), &ldb, &info, 1);
      ASSERT_EQ(info, 0);
      double err = 0;
      for (zmt_int r = 0; r < nrhs; ++r)
        for (zmt_int i = 0; i < n; ++i) err = std::max(err, std::fabs(b[i + r * ldb] - x[i + r * ldb]));
      EXPECT_LT(err, 1e-10) << trans << " nrhs=" << nrhs;
    }
  }
  EXPECT_TRUE(error_log::codes.empty());
}

TEST_F(Dgetrs, NoRightHandSidesLeavesBUntouched) {
  // info starts at 3 to show that the call really sets it to 0. b has only 5 elements although ldb
  // is 100, since with no right-hand sides it must not be touched.
  zmt_int n = 100, nrhs = 0, lda = 100, ldb = 100, info = 3;
  std::vector<double> a(100 * 100), b(5, 7.0);
  std::vector<zmt_int> ipiv(100, 100);
  zmt_lapack_dgetrs("N", &n, &nrhs, a.data(), &lda, ipiv.data(), b.data(), &ldb, &info, 1);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(b, std::vector<double>(5, 7.0));
}

TEST(Iparmq, ShiftCountsAndAnswers) {
  // From 150 to 589 the counts match nh / log2(nh) rounded down to an even number: 200 / 7.64 =
  // 26.2 gives 26, and 500 / 8.97 = 55.8 gives 54. The neighbouring sizes 149/150 and 589/590 sit
  // on either side of a change of rule.
  struct { zmt_int nh, ns; } shifts[] = {{149, 10}, {150, 20}, {200, 26}, {400, 46}, {500, 54},
                                         {501, 54}, {589, 64}, {590, 64}, {3000, 128}, {6000, 256}};
  const zmt_int ilo = 1, n = 0, lw = 0;
  for (const auto& s : shifts) {
    // With ilo = 1 the active size ihi - ilo + 1 equals ihi, so nh can be passed directly.
    const zmt_int ihi = s.nh, q15 = 15, q16 = 16;
    EXPECT_EQ(zmt_lapack_iparmq(&q15, "", "", &n, &ilo, &ihi, &lw, 1, 1), s.ns) << s.nh;
    EXPECT_EQ(zmt_lapack_iparmq(&q16, "", "", &n, &ilo, &ihi, &lw, 1, 1), s.nh < 150 ? 0 : 2);
  }
  const zmt_int q13 = 13, q12 = 12, q17 = 17, h500 = 500, h501 = 501;
  EXPECT_EQ(zmt_lapack_iparmq(&q13, "", "", &n, &ilo, &h500, &lw, 1, 1), 54);
  // Up to size 500 this answer equals the shift count; beyond it, it is one and a half times that:
  // 3 · 54 / 2 = 81.
  EXPECT_EQ(zmt_lapack_iparmq(&q13, "", "", &n, &ilo, &h501, &lw, 1, 1), 81);
  EXPECT_EQ(zmt_lapack_iparmq(&q12, "", "", &n, &ilo, &h501, &lw, 1, 1), 75);
  // A query number outside the known ones is answered with -1.
  EXPECT_EQ(zmt_lapack_iparmq(&q17, "", "", &n, &ilo, &h501, &lw, 1, 1), -1);
}

}  // namespace
