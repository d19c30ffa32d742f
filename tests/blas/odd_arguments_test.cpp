// Odd arguments on every kernel set: each option letter of a routine's list
// in both cases plus one letter outside it, zero and negative sizes, the
// smallest leading dimensions and one above, negative, zero and wide
// increments, alpha and beta values that take the short cuts. Every operand
// lies between two unreadable pages (flush against the one after it, or
// against the one before it where a walk runs backwards), so a read past
// its extent faults; every value of those pages outside the operand's
// declared extent must keep its bits, and the results must match a plain
// reference that reads the letters as the entries do: only N keeps a
// matrix as stored, side L is left, uplo U upper, diag N non-unit, and
// every other letter the other choice.
//
// The cases run once for every kernel set this program builds, forced
// through its CPU type; shapes, letters, scalars and thread counts are
// rotated through the cases rather than crossed, so one set stays cheap.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "service/threads/threads.h"
#include "support/blas_values.h"
#include "support/kernel_sets.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kEps = std::numeric_limits<double>::epsilon();

// ---- operands between unreadable pages ------------------------------------

const double kFill = -1234.5678;  // every readable double outside an operand

// `count` doubles with an unreadable page before and after; the operand is
// flush against the page after it, or (at_start) against the one before.
// want and loose describe the whole readable area after the call: loose 0
// compares bits, 1 compares within the case's bound, 2 only asks for no
// fault (a value the routines may compute either way).
class Operand {
 public:
  Operand(zmt_int count, bool at_start) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t n = static_cast<std::size_t>(std::max<zmt_int>(count, 1));
    data_ = (n * sizeof(double) + page_ - 1) / page_ * page_;
    void* m = mmap(nullptr, data_ + 2 * page_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    base_ = static_cast<char*>(m);
    if (mprotect(base_, page_, PROT_NONE) != 0 ||
        mprotect(base_ + page_ + data_, page_, PROT_NONE) != 0)
      std::abort();
    lo_ = reinterpret_cast<double*>(base_ + page_);
    hi_ = lo_ + data_ / sizeof(double);
    std::fill(lo_, hi_, kFill);
    p = at_start ? lo_ : hi_ - std::max<zmt_int>(count, 0);
    count_ = std::max<zmt_int>(count, 0);
  }
  ~Operand() { munmap(base_, data_ + 2 * page_); }
  Operand(const Operand&) = delete;
  Operand& operator=(const Operand&) = delete;

  void random(std::mt19937_64& g) {
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (zmt_int i = 0; i < count_; ++i) p[i] = d(g);
  }
  // Call after the operand holds its values, before the reference.
  void expect_unchanged() {
    want.assign(lo_, hi_);
    loose.assign(want.size(), 0);
  }
  // Element i of the operand as it must be after the call.
  double& out(zmt_int i, int how = 1) {
    const std::size_t at = static_cast<std::size_t>(p - lo_ + i);
    loose[at] = static_cast<char>(how);
    return want[at];
  }
  // Empty when the area is as wanted; else where and how it differs.
  std::string verify(const char* name, double bound) const {
    for (std::size_t e = 0; e < want.size(); ++e) {
      const double got = lo_[e], w = want[e];
      bool ok;
      if (loose[e] == 2)
        ok = true;
      else if (loose[e] == 1)
        ok = std::isnan(w) ? std::isnan(got) : !std::isnan(got) && std::fabs(got - w) <= bound;
      else
        ok = std::memcmp(&got, &w, sizeof got) == 0;
      if (!ok) {
        std::ostringstream s;
        s << name << "[" << (lo_ + e - p) << "] = " << got << ", want " << w
          << (loose[e] ? "" : " (outside the operand's extent, or unchanged)");
        return s.str();
      }
    }
    return {};
  }

  double* p;
  std::vector<double> want;
  std::vector<char> loose;

 private:
  std::size_t page_ = 0, data_ = 0;
  char* base_ = nullptr;
  double *lo_ = nullptr, *hi_ = nullptr;
  zmt_int count_ = 0;
};

// Doubles a rows x cols column-major operand spans (its last column ends at
// its last row).
zmt_int extent(zmt_int rows, zmt_int cols, zmt_int ld) {
  return rows > 0 && cols > 0 ? ld * (cols - 1) + rows : 0;
}
// Doubles a vector of n elements with increment inc spans.
zmt_int extent(zmt_int n, zmt_int inc) { return n > 0 ? 1 + (n - 1) * std::abs(inc) : 0; }
// Position of element i of such a vector (negative increments from the far end).
zmt_int at(zmt_int i, zmt_int n, zmt_int inc) { return inc >= 0 ? i * inc : (n - 1 - i) * -inc; }

bool notrans(char t) { return (t & ~0x20) == 'N'; }

// Thread count of this thread's BLAS calls, for one scope.
class Threads {
 public:
  explicit Threads(int n) : old_(zmt_serv_set_num_threads_local(n)) {}
  ~Threads() { zmt_serv_set_num_threads_local(old_); }

 private:
  int old_;
};

// ---- the fixture -------------------------------------------------------

class OddArguments : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Operands here end at an unmapped page. qemu-i386 7.2 faults where a
    // masked load's disabled lanes, or the upper half of a scalar fused
    // multiply-add's operand, reach it; the processor does not.
    if (GetParam() == "avx2" && zmt_test::under_emulator())
      GTEST_SKIP() << "the avx2 set's page-end operands are checked natively only (the emulator "
                      "faults on masked lanes and scalar fused operands past a page end)";
    forced_.force(GetParam());
  }
  zmt_test::ksets::ForcedSet forced_;
};

// ---- DGEMM ---------------------------------------------------------------

struct GemmCase {
  char ta, tb;
  zmt_int m, n, k;
  int ld_extra;  // bit 0: lda, bit 1: ldb, bit 2: ldc one above the minimum
  double alpha, beta;
  int threads;
  bool at_start;
  zmt_int lda_min_over = 0;  // lda this much above the minimum instead
};

std::string describe(const GemmCase& c) {
  std::ostringstream s;
  s << "DGEMM " << c.ta << c.tb << " m=" << c.m << " n=" << c.n << " k=" << c.k
    << " ld+=" << c.ld_extra << " alpha=" << c.alpha << " beta=" << c.beta
    << " threads=" << c.threads << (c.at_start ? " at page start" : "");
  return s.str();
}

::testing::AssertionResult run(const GemmCase& c) {
  std::mt19937_64 g(static_cast<std::uint64_t>(c.m * 7919 + c.n * 131 + c.k));
  const bool an = notrans(c.ta), bn = notrans(c.tb);
  const zmt_int ar = an ? c.m : c.k, ac = an ? c.k : c.m;
  const zmt_int br = bn ? c.k : c.n, bc = bn ? c.n : c.k;
  const zmt_int lda = std::max<zmt_int>(1, ar) + (c.ld_extra & 1) + c.lda_min_over;
  const zmt_int ldb = std::max<zmt_int>(1, br) + (c.ld_extra >> 1 & 1);
  const zmt_int ldc = std::max<zmt_int>(1, c.m) + (c.ld_extra >> 2 & 1);
  Operand A(extent(ar, ac, lda), c.at_start), B(extent(br, bc, ldb), c.at_start),
      C(extent(c.m, c.n, ldc), c.at_start);
  A.random(g);
  B.random(g);
  C.random(g);
  // beta 0 must not read C: a NaN there must not survive.
  if (c.beta == 0.0)
    for (zmt_int j = 0; j < c.n; ++j)
      for (zmt_int i = 0; i < c.m; ++i) C.p[i + j * ldc] = kNaN;
  A.expect_unchanged();
  B.expect_unchanged();
  C.expect_unchanged();
  if (c.m > 0 && c.n > 0)
    for (zmt_int j = 0; j < c.n; ++j)
      for (zmt_int i = 0; i < c.m; ++i) {
        double s = 0;
        for (zmt_int l = 0; l < c.k; ++l)
          s += (an ? A.p[i + l * lda] : A.p[l + i * lda]) * (bn ? B.p[l + j * ldb] : B.p[j + l * ldb]);
        const double c0 = C.p[i + j * ldc];
        const double scaled = c.beta == 0.0 ? 0.0 : (c.beta == 1.0 ? c0 : c.beta * c0);
        if (c.alpha == 0.0 || c.k <= 0) {
          // Nothing to add: C is only scaled (untouched for beta 1). A NaN
          // alpha with no depth may or may not reach C.
          const int how = std::isnan(c.alpha) ? 2 : (c.beta == 1.0 ? 0 : 1);
          C.out(i + j * ldc, how) = scaled;
        } else {
          C.out(i + j * ldc) = scaled + c.alpha * s;
        }
      }
  const double bound =
      4 * kEps * ((c.k + 1) * std::max<zmt_int>(c.k, 0) * std::fabs(c.alpha) + std::fabs(c.beta)) +
      std::numeric_limits<double>::min();
  {
    Threads t(c.threads);
    const char ta[2] = {c.ta, 0}, tb[2] = {c.tb, 0};
    zmt_blas_dgemm(ta, tb, &c.m, &c.n, &c.k, &c.alpha, A.p, &lda, B.p, &ldb, &c.beta, C.p, &ldc);
  }
  const std::pair<const Operand*, const char*> operands[] = {{&A, "A"}, {&B, "B"}, {&C, "C"}};
  for (const auto& [op, name] : operands) {
    const std::string e = op->verify(name, bound);
    if (!e.empty()) return ::testing::AssertionFailure() << describe(c) << ": " << e;
  }
  return ::testing::AssertionSuccess();
}

const char kTrans[] = {'N', 'n', 'T', 't', 'C', 'c', 'X'};
const zmt_int kSizes[] = {0, 1, 2, 7, 8, 9, 33, 130};
const double kAlphas[] = {0.0, 1.0, kNaN};
const double kBetas[] = {0.0, 1.0, -0.5};

// Every pair of letters, on shapes that reach the small-n, no-copy,
// unpacked and packed paths, and the rank-one and matrix-vector shapes the
// entry takes itself.
TEST_P(OddArguments, DgemmEveryLetterPair) {
  const zmt_int shapes[][3] = {{33, 9, 17}, {130, 9, 33}, {9, 130, 7}, {33, 2, 130},
                               {130, 3, 8}, {8, 8, 8},    {1, 33, 9},  {33, 1, 9},
                               {9, 33, 1},  {130, 130, 33}};
  int r = 0;
  for (char ta : kTrans)
    for (char tb : kTrans)
      for (const auto& s : shapes) {
        ++r;
        EXPECT_TRUE(run({ta, tb, s[0], s[1], s[2], r % 8, kAlphas[r % 3 == 0 ? 1 : r % 3],
                         kBetas[r / 3 % 3], 1, r % 2 == 1}));
      }
}

// The case found by a user: transa an unlisted letter, transb N, A before
// an unreadable page, on one thread and on eight.
TEST_P(OddArguments, DgemmUnlistedTransaOnOneAndEightThreads) {
  for (char ta : {'X', 'x', 'Q'})
    for (int threads : {1, 8})
      EXPECT_TRUE(run({ta, 'N', 33, 9, 17, 0, 1.0, 0.0, threads, false, 2}));
}

// Every size triple; letters, leading dimensions, scalars, thread counts and
// placements turn with the case (the set's name turns them differently).
TEST_P(OddArguments, DgemmEverySizeTriple) {
  int r = static_cast<int>(std::hash<std::string>()(GetParam()) % 49);
  for (zmt_int m : kSizes)
    for (zmt_int n : kSizes)
      for (zmt_int k : kSizes) {
        ++r;
        EXPECT_TRUE(run({kTrans[r % 7], kTrans[r / 7 % 7], m, n, k, r % 8, kAlphas[r % 3],
                         kBetas[r / 3 % 3], r % 5 == 0 ? 8 : 1, r % 2 == 0}));
      }
  // Negative sizes touch nothing.
  for (int which = 0; which < 2; ++which) {
    zmt_int s[3] = {9, 9, 9};
    s[which] = -1;
    EXPECT_TRUE(run({kTrans[which], 'T', s[0], s[1], s[2], 0, 1.0, 0.5, 1, false}));
  }
}

// ---- DTRSM ---------------------------------------------------------------

struct Triangle {
  bool upper, trans, unit;
};

// A triangle of order k that the solves keep well scaled; the other
// triangle (and a unit diagonal) hold NaN, which must never be read.
void fill_triangle(Operand& A, zmt_int k, zmt_int lda, const Triangle& t, std::mt19937_64& g) {
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (zmt_int j = 0; j < k; ++j)
    for (zmt_int i = 0; i < k; ++i) {
      double& a = A.p[i + j * lda];
      if (i == j)
        a = t.unit ? kNaN : (d(g) < 0 ? -1.0 : 1.0) * (1.5 + 0.5 * std::fabs(d(g)));
      else if ((i < j) == t.upper)
        a = d(g) / static_cast<double>(k);
      else
        a = kNaN;
    }
}

// op(A)(i, j) of such a triangle; the unit diagonal as 1.
double op_a(const Operand& A, zmt_int lda, const Triangle& t, zmt_int i, zmt_int j) {
  const zmt_int r = t.trans ? j : i, c = t.trans ? i : j;
  if (r == c) return t.unit ? 1.0 : A.p[r + c * lda];
  return (r < c) == t.upper ? A.p[r + c * lda] : 0.0;
}

// Solves op(A)·x = b in place for one vector (element i at x[i·inc]).
void solve(const Operand& A, zmt_int lda, const Triangle& t, zmt_int k, double* x, zmt_int inc) {
  const bool lower_op = t.upper == t.trans;
  for (zmt_int s = 0; s < k; ++s) {
    const zmt_int i = lower_op ? s : k - 1 - s;
    double v = x[i * inc];
    for (zmt_int q = 0; q < k; ++q)
      if (q != i && (lower_op ? q < i : q > i)) v -= op_a(A, lda, t, i, q) * x[q * inc];
    x[i * inc] = v / op_a(A, lda, t, i, i);
  }
}

TEST_P(OddArguments, DtrsmEveryLetter) {
  const char sides[] = {'L', 'l', 'R', 'r', 'Q'}, uplos[] = {'U', 'u', 'L', 'l', 'Q'},
             diags[] = {'U', 'u', 'N', 'n', 'Q'};
  const double alphas[] = {1.0, -0.5, 0.0, 2.0};
  int r = static_cast<int>(std::hash<std::string>()(GetParam()) % 64);
  for (char side : sides)
    for (char uplo : uplos)
      for (char ta : kTrans) {
        ++r;
        const char diag = diags[r % 5];
        // The many-core set forms a general diagonal's reciprocals with the
        // many-core processors' estimate instruction: where the processor
        // lacks it, its cases keep to unit diagonals (the drivers' tests
        // run the general ones with a portable estimate).
        if (GetParam() == "avx512_hc" && !zmt_test::host_cpu().avx512er && (diag | 0x20) == 'n')
          continue;
        const zmt_int m = kSizes[r % 8], n = kSizes[r / 8 % 8];
        const double alpha = alphas[r % 4];
        const bool left = (side & ~0x20) == 'L';
        const Triangle t{(uplo & ~0x20) == 'U', !notrans(ta), (diag & ~0x20) != 'N'};
        const zmt_int k = left ? m : n;
        const zmt_int lda = std::max<zmt_int>(1, k) + r % 2, ldb = std::max<zmt_int>(1, m) + r / 2 % 2;
        std::mt19937_64 g(static_cast<std::uint64_t>(r));
        Operand A(extent(k, k, lda), r % 3 == 0), B(extent(m, n, ldb), r % 3 == 1);
        fill_triangle(A, k, lda, t, g);
        B.random(g);
        A.expect_unchanged();
        B.expect_unchanged();
        // Reference: alpha·B, then each right-hand side solved (a row of B
        // for side R solves op(A)^T·x = b).
        std::vector<double> x(static_cast<std::size_t>(std::max<zmt_int>(m, 0) * std::max<zmt_int>(n, 0)));
        for (zmt_int j = 0; j < n; ++j)
          for (zmt_int i = 0; i < m; ++i) x[i + j * m] = alpha * B.p[i + j * ldb];
        if (alpha != 0.0) {
          if (left) {
            for (zmt_int j = 0; j < n; ++j) solve(A, lda, t, m, x.data() + j * m, 1);
          } else {
            const Triangle tt{t.upper, !t.trans, t.unit};
            for (zmt_int i = 0; i < m; ++i) solve(A, lda, tt, n, x.data() + i, m);
          }
        }
        double growth = 1;
        for (double v : x) growth = std::max(growth, std::fabs(v));
        for (zmt_int j = 0; j < n; ++j)
          for (zmt_int i = 0; i < m; ++i)
            B.out(i + j * ldb, alpha == 0.0 ? 0 : 1) = alpha == 0.0 ? 0.0 : x[i + j * m];
        {
          Threads th(r % 4 == 0 ? 8 : 1);
          const char s[2] = {side, 0}, u[2] = {uplo, 0}, a[2] = {ta, 0}, d[2] = {diag, 0};
          zmt_blas_dtrsm(s, u, a, d, &m, &n, &alpha, A.p, &lda, B.p, &ldb);
        }
        const double bound = 64 * kEps * (k + 1) * growth;
        std::ostringstream what;
        what << "DTRSM " << side << uplo << ta << diag << " m=" << m << " n=" << n
             << " alpha=" << alpha << ": ";
        EXPECT_EQ(A.verify("A", 0), "") << what.str();
        EXPECT_EQ(B.verify("B", bound), "") << what.str();
      }
  // Negative sizes touch nothing.
  for (zmt_int m : {-1, 4})
    for (zmt_int n : {4, -1}) {
      if (m > 0 && n > 0) continue;
      const zmt_int lda = 4, ldb = 4;
      const double alpha = 1.0;
      Operand A(16, false), B(16, false);
      std::mt19937_64 g(5);
      A.random(g);
      B.random(g);
      A.expect_unchanged();
      B.expect_unchanged();
      zmt_blas_dtrsm("L", "U", "N", "N", &m, &n, &alpha, A.p, &lda, B.p, &ldb);
      EXPECT_EQ(B.verify("B", 0), "") << "DTRSM m=" << m << " n=" << n;
    }
}

// ---- DGEMV, DTRSV, DGER ---------------------------------------------------

const zmt_int kVecSizes[] = {-1, 0, 1, 2, 7, 8, 9, 33, 130};
const zmt_int kIncs[] = {-2, -1, 1, 3};

TEST_P(OddArguments, DgemvEveryLetter) {
  int r = static_cast<int>(std::hash<std::string>()(GetParam()) % 81);
  for (char tr : kTrans)
    for (zmt_int incx : kIncs)
      for (zmt_int incy : kIncs)
        for (int twice = 0; twice < 2; ++twice) {
          ++r;
          const zmt_int m = kVecSizes[r % 9], n = kVecSizes[r / 9 % 9];
          const double alpha = kAlphas[r % 3], beta = kBetas[r / 3 % 3];
          const bool t = !notrans(tr);
          const zmt_int lx = t ? m : n, ly = t ? n : m;
          const zmt_int lda = std::max<zmt_int>(1, m) + r % 2;
          std::mt19937_64 g(static_cast<std::uint64_t>(r));
          Operand A(extent(m, n, lda), r % 3 == 0), X(extent(lx, incx), incx < 0),
              Y(extent(ly, incy), incy < 0);
          A.random(g);
          X.random(g);
          Y.random(g);
          if (beta == 0.0)
            for (zmt_int i = 0; i < ly; ++i) Y.p[at(i, ly, incy)] = kNaN;
          A.expect_unchanged();
          X.expect_unchanged();
          Y.expect_unchanged();
          const bool quick = m <= 0 || n <= 0 || (alpha == 0.0 && beta == 1.0);
          if (!quick)
            for (zmt_int i = 0; i < ly; ++i) {
              double s = 0;
              for (zmt_int l = 0; l < lx; ++l)
                s += (t ? A.p[l + i * lda] : A.p[i + l * lda]) * X.p[at(l, lx, incx)];
              const double y0 = Y.p[at(i, ly, incy)];
              const double scaled = beta == 0.0 ? 0.0 : (beta == 1.0 ? y0 : beta * y0);
              Y.out(at(i, ly, incy)) = alpha == 0.0 ? scaled : scaled + alpha * s;
            }
          {
            Threads th(r % 4 == 0 ? 8 : 1);
            const char ts[2] = {tr, 0};
            zmt_blas_dgemv(ts, &m, &n, &alpha, A.p, &lda, X.p, &incx, &beta, Y.p, &incy);
          }
          const double bound = 4 * kEps * (lx + 2) * (lx + 1) + std::numeric_limits<double>::min();
          std::ostringstream what;
          what << "DGEMV " << tr << " m=" << m << " n=" << n << " incx=" << incx
               << " incy=" << incy << " alpha=" << alpha << " beta=" << beta << ": ";
          EXPECT_EQ(A.verify("A", 0), "") << what.str();
          EXPECT_EQ(X.verify("x", 0), "") << what.str();
          EXPECT_EQ(Y.verify("y", bound), "") << what.str();
        }
}

TEST_P(OddArguments, DtrsvEveryLetter) {
  const char uplos[] = {'U', 'u', 'L', 'l', 'Q'}, diags[] = {'U', 'u', 'N', 'n', 'Q'};
  int r = static_cast<int>(std::hash<std::string>()(GetParam()) % 36);
  for (char uplo : uplos)
    for (char tr : kTrans)
      for (char diag : diags) {
        ++r;
        const zmt_int n = kVecSizes[r % 9], inc = kIncs[r / 9 % 4];
        const zmt_int lda = std::max<zmt_int>(1, n) + r % 2;
        const Triangle t{(uplo & ~0x20) == 'U', !notrans(tr), (diag & ~0x20) != 'N'};
        // A backward solve walks A and x from their ends towards their starts.
        const bool backward = t.upper != t.trans;
        std::mt19937_64 g(static_cast<std::uint64_t>(r));
        Operand A(extent(n, n, lda), backward), X(extent(n, inc), backward || inc < 0);
        fill_triangle(A, n, lda, t, g);
        X.random(g);
        A.expect_unchanged();
        X.expect_unchanged();
        std::vector<double> x(static_cast<std::size_t>(std::max<zmt_int>(n, 0)));
        for (zmt_int i = 0; i < n; ++i) x[i] = X.p[at(i, n, inc)];
        solve(A, lda, t, n, x.data(), 1);
        double growth = 1;
        for (zmt_int i = 0; i < n; ++i) {
          X.out(at(i, n, inc)) = x[i];
          growth = std::max(growth, std::fabs(x[i]));
        }
        const char u[2] = {uplo, 0}, ts[2] = {tr, 0}, d[2] = {diag, 0};
        zmt_blas_dtrsv(u, ts, d, &n, A.p, &lda, X.p, &inc);
        std::ostringstream what;
        what << "DTRSV " << uplo << tr << diag << " n=" << n << " incx=" << inc << ": ";
        EXPECT_EQ(A.verify("A", 0), "") << what.str();
        EXPECT_EQ(X.verify("x", 64 * kEps * (n + 1) * growth), "") << what.str();
      }
}

#if ZMT_BITS != 32 && !ZMT_PREV_RELEASE  // the earlier programs have no DGER
TEST_P(OddArguments, Dger) {
  int r = static_cast<int>(std::hash<std::string>()(GetParam()) % 16);
  for (zmt_int m : kVecSizes)
    for (zmt_int n : kVecSizes)
      for (double alpha : kAlphas) {
        ++r;
        const zmt_int incx = kIncs[r % 4], incy = kIncs[r / 4 % 4];
        const zmt_int lda = std::max<zmt_int>(1, m) + r % 2;
        std::mt19937_64 g(static_cast<std::uint64_t>(r));
        Operand A(extent(m, n, lda), r % 3 == 0), X(extent(m, incx), incx < 0),
            Y(extent(n, incy), incy < 0);
        A.random(g);
        X.random(g);
        Y.random(g);
        A.expect_unchanged();
        X.expect_unchanged();
        Y.expect_unchanged();
        if (alpha != 0.0)
          for (zmt_int j = 0; j < n; ++j)
            for (zmt_int i = 0; i < m; ++i)
              A.out(i + j * lda) = A.p[i + j * lda] + alpha * X.p[at(i, m, incx)] * Y.p[at(j, n, incy)];
        {
          Threads th(r % 2 == 0 ? 8 : 1);
          zmt_blas_dger(&m, &n, &alpha, X.p, &incx, Y.p, &incy, A.p, &lda);
        }
        std::ostringstream what;
        what << "DGER m=" << m << " n=" << n << " incx=" << incx << " incy=" << incy
             << " alpha=" << alpha << ": ";
        EXPECT_EQ(A.verify("A", 8 * kEps), "") << what.str();
        EXPECT_EQ(X.verify("x", 0), "") << what.str();
        EXPECT_EQ(Y.verify("y", 0), "") << what.str();
      }
}
#endif

// ---- level 1 -------------------------------------------------------------

// Sizes that reach the threaded splits too.
const zmt_int kLongSizes[] = {-1, 0, 1, 2, 7, 8, 9, 33, 130, 9000};
const zmt_int kIncsWithZero[] = {-2, -1, 0, 1, 3};

TEST_P(OddArguments, CopySwapDot) {
  int r = static_cast<int>(std::hash<std::string>()(GetParam()) % 10);
  for (zmt_int incx : kIncsWithZero)
    for (zmt_int incy : kIncsWithZero) {
      ++r;
      const zmt_int n = kLongSizes[r % 10];
      std::mt19937_64 g(static_cast<std::uint64_t>(r));
      std::ostringstream what;
      what << " n=" << n << " incx=" << incx << " incy=" << incy << ": ";
      Threads th(r % 2 == 0 ? 8 : 1);
#if !ZMT_PREV_RELEASE  // the earlier programs have no DCOPY or DDOT stubs
      {  // DCOPY: increment 0 reads x(1) every time, or leaves y(1) = x(n).
        Operand X(extent(n, incx), incx < 0), Y(extent(n, incy), incy < 0);
        X.random(g);
        Y.random(g);
        X.expect_unchanged();
        Y.expect_unchanged();
        for (zmt_int i = 0; i < n; ++i) Y.out(at(i, n, incy), 0) = X.p[at(i, n, incx)];
        zmt_blas_dcopy(&n, X.p, &incx, Y.p, &incy);
        EXPECT_EQ(X.verify("x", 0), "") << "DCOPY" << what.str();
        EXPECT_EQ(Y.verify("y", 0), "") << "DCOPY" << what.str();
      }
      {  // DDOT (the set routine: there is no threaded entry).
        Operand X(extent(n, incx), incx < 0), Y(extent(n, incy), incy < 0);
        X.random(g);
        Y.random(g);
        X.expect_unchanged();
        Y.expect_unchanged();
        double want = 0, size = 0;
        for (zmt_int i = 0; i < n; ++i) {
          want += X.p[at(i, n, incx)] * Y.p[at(i, n, incy)];
          size += std::fabs(X.p[at(i, n, incx)] * Y.p[at(i, n, incy)]);
        }
        const double got = zmt_blas_xddot(&n, X.p, &incx, Y.p, &incy);
        EXPECT_LE(std::fabs(got - want), 2 * kEps * (n + 1) * size) << "DDOT" << what.str();
        EXPECT_EQ(X.verify("x", 0), "") << "DDOT" << what.str();
        EXPECT_EQ(Y.verify("y", 0), "") << "DDOT" << what.str();
      }
#endif
      if (incx != 0 && incy != 0) {  // DSWAP
        Operand X(extent(n, incx), incx < 0), Y(extent(n, incy), incy < 0);
        X.random(g);
        Y.random(g);
        X.expect_unchanged();
        Y.expect_unchanged();
        for (zmt_int i = 0; i < n; ++i) {
          X.out(at(i, n, incx), 0) = Y.p[at(i, n, incy)];
          Y.out(at(i, n, incy), 0) = X.p[at(i, n, incx)];
        }
        zmt_blas_xdswap(&n, X.p, &incx, Y.p, &incy);
        EXPECT_EQ(X.verify("x", 0), "") << "DSWAP" << what.str();
        EXPECT_EQ(Y.verify("y", 0), "") << "DSWAP" << what.str();
      }
    }
}

TEST_P(OddArguments, ScalAndIdamax) {
  const double alphas[] = {0.0, 1.0, kNaN, -0.5};
  int r = static_cast<int>(std::hash<std::string>()(GetParam()) % 10);
  for (zmt_int n : kLongSizes)
    for (zmt_int inc : kIncsWithZero) {
      ++r;
      std::mt19937_64 g(static_cast<std::uint64_t>(r));
      std::ostringstream what;
      what << " n=" << n << " incx=" << inc << ": ";
      Threads th(r % 2 == 0 ? 8 : 1);
      if (inc != 0) {  // DSCAL: alpha 0 multiplies too (a NaN stays NaN).
        const double alpha = alphas[r % 4];
        Operand X(extent(n, inc), inc < 0);
        X.random(g);
        X.expect_unchanged();
        for (zmt_int i = 0; i < n; ++i) X.out(at(i, n, inc), 0) = alpha * X.p[at(i, n, inc)];
        zmt_blas_dscal(&n, &alpha, X.p, &inc);
        EXPECT_EQ(X.verify("x", 0), "") << "DSCAL alpha=" << alpha << what.str();
      }
      {  // IDAMAX: an increment below 1 names no element.
        Operand X(extent(n, inc), inc < 0);
        X.random(g);
        X.expect_unchanged();
        std::int64_t want = 0;
        if (inc > 0) {
          double best = -1;
          for (zmt_int i = 0; i < n; ++i)
            if (std::fabs(X.p[i * inc]) > best) {
              best = std::fabs(X.p[i * inc]);
              want = i + 1;
            }
        }
        EXPECT_EQ(zmt_blas_idamax(&n, X.p, &inc), want) << "IDAMAX" << what.str();
        EXPECT_EQ(X.verify("x", 0), "") << "IDAMAX" << what.str();
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, OddArguments, ::testing::ValuesIn(zmt_test::ksets::built_names()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
