// The avx2 set's triangular solve with one vector: its eight diagonal-block
// kernels called directly, and the DTRSV member, whose blocks of 32 are
// visited in the order of substitution with the coupling products handed
// to the generic DGEMV (observed here through the dispatch slot).
//
// Column-form kernels (no transposition) give one fused update per element
// and column, so they are compared bit for bit with a scalar model and
// across strides; the dot-form kernels and the member are checked against
// the system they solve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/kernel/avx2/avx2_kernels.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"

// Both sets are needed: the avx2 member is the one under test, and the def DGEMV does the real
// work behind recording_gemv.
ZMT_KSET_DECLARE_SET(avx2)
ZMT_KSET_DECLARE_SET(def)

namespace {

using zmt_test::kNaN;
using zmt_test::pos;
using zmt_test::same_bits;
using zmt_test::span;

using idx = zmt_int;
using kernel_fn = void(const zmt_int*, const double*, const zmt_int*, double*, const zmt_int*);
// Spacing of doubles at 1, 2^-52; the unit of the residual bound in expect_solved.
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Skipping in SetUp keeps the test body from starting, so no AVX2 or FMA instruction runs on a
// processor that lacks it.
class Avx2Trsv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "the avx2 set needs AVX2 and FMA, which this processor (or emulator) "
                      "does not offer";
  }
};

// Repeatable data in [-1, 1]: the same index and salt give the same bits, while different salts
// shift the phase so that matrix and vectors do not coincide.
double value(idx i, int salt) { return std::sin(0.41 * static_cast<double>(i) + 0.9 * salt); }

// One triangular system. op(A) is upper triangular, and is solved from the last row to the first,
// exactly when upper and trans differ; with both set or both clear the solve runs forward. The
// kernel is null in cases made by entry_case.
struct tri_case {
  bool upper, trans, unit;
  kernel_fn* kernel;
  std::string name;
};

std::vector<tri_case> kernels() {
  return {{false, false, false, zmt_blas_avx2_dtrsv_lnn, "lnn"},
          {false, false, true, zmt_blas_avx2_dtrsv_lnu, "lnu"},
          {true, false, false, zmt_blas_avx2_dtrsv_unn, "unn"},
          {true, false, true, zmt_blas_avx2_dtrsv_unu, "unu"},
          {true, true, false, zmt_blas_avx2_dtrsv_utn, "utn"},
          {true, true, true, zmt_blas_avx2_dtrsv_utu, "utu"},
          {false, true, false, zmt_blas_avx2_dtrsv_ltn, "ltn"},
          {false, true, true, zmt_blas_avx2_dtrsv_ltu, "ltu"}};
}

// A well-conditioned triangle; a unit triangle's diagonal holds NaN, which
// must never be read.
std::vector<double> make_a(idx n, idx lda, bool unit) {
  // The whole lda by n rectangle is filled, the opposite triangle and the padding rows included,
  // so a kernel that read outside its triangle would pick up ordinary nonzero numbers and miss the
  // expected result.
  std::vector<double> a(lda * n);
  for (idx j = 0; j < n; ++j) {
    // Dividing by n + 1 keeps the n - 1 off-diagonal entries of a row below 1 in total magnitude,
    // so solutions do not blow up at order 1000. The stored diagonal lies between 0.75 and 1.75.
    for (idx i = 0; i < lda; ++i) a[i + j * lda] = value(i * 13 + j, 1) / (n + 1.0);
    a[j + j * lda] = unit ? kNaN : 1.25 + 0.5 * value(j, 2);
  }
  return a;
}

// make_a(n, n + 2, unit), made once for each order (the member's table
// reads each matrix for every case and stride).
const std::vector<double>& cached_a(idx n, bool unit) {
  // The key leaves out lda, so callers must use n + 2. Map nodes do not move on insertion, which
  // keeps references handed out earlier valid.
  static std::map<std::pair<idx, bool>, std::vector<double>> made;
  auto it = made.find({n, unit});
  if (it == made.end()) it = made.emplace(std::make_pair(n, unit), make_a(n, n + 2, unit)).first;
  return it->second;
}

// op(A)·x = b element by element against a backward-error bound.
void expect_solved(const tri_case& c, idx n, const std::vector<double>& a, idx lda,
                   const std::vector<double>& x, const std::vector<double>& b, idx inc,
                   const std::string& what) {
  using zmt_test::ref_real;
  // Multiplies the triangle back by the computed x and compares each row with b. The bound grows
  // with the summed magnitudes of the terms, so cancellation within a row does not cause a false
  // failure.
  for (idx i = 0; i < n; ++i) {
    // Row i of op(A) holds columns i..n-1 (upper, or lower transposed) or
    // 0..i.
    const bool right_part = c.upper != c.trans;
    // With n = 4 and i = 1, the right part is columns 1..3 and the left part is columns 0..1.
    const idx first = right_part ? i : 0, last = right_part ? n - 1 : i;
    ref_real s = 0, mag = 0;
    for (idx k = first; k <= last; ++k) {
      // A unit diagonal counts as 1 here because the stored value is NaN. For a transposed case,
      // element (i, k) of op(A) is stored at row k, column i.
      const double aik = k == i && c.unit ? 1.0 : (c.trans ? a[k + i * lda] : a[i + k * lda]);
      const ref_real p = static_cast<ref_real>(aik) * x[pos(k, n, inc)];
      s += p;
      mag += std::fabs(static_cast<double>(p));
    }
    const double bi = b[pos(i, n, inc)];
    // A NaN on either side fails the comparison, so a kernel that used the NaN diagonal of a unit
    // triangle is caught here. The assertion leaves only this helper, and the caller's loops go
    // on.
    ASSERT_NEAR(static_cast<double>(s), bi,
                4 * (n + 1) * kEps * (static_cast<double>(mag) + std::fabs(bi)))
        << what << " row " << i;
  }
}

// The address a kernel takes: x(1) of the block, or for dtrsv_ut* the
// lowest address.
double* kernel_x(const tri_case& c, double* base, idx n, idx inc) {
  // The two addresses differ only for negative strides: with n = 4 and inc = -2, x(1) is at base +
  // 6 and the lowest address is base.
  if (c.upper && c.trans) return base;
  return base + pos(0, n, inc);
}

// The orders lie on and around multiples of 4, 8 and 16, up to the full block of 32. The kernel
// solves in place, so b keeps the right-hand side for the residual.
TEST_F(Avx2Trsv, KernelsSolveTheirBlocks) {
  for (const tri_case& c : kernels())
    for (idx n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 20, 31, 32})
      for (idx inc : {1, 2, -1, -2}) {
        const idx lda = n + 3;
        const std::vector<double> a = make_a(n, lda, c.unit);
        std::vector<double> b(span(n, inc));
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = value(static_cast<idx>(i), 3);
        std::vector<double> x = b;
        c.kernel(&n, a.data(), &lda, kernel_x(c, x.data(), n, inc), &inc);
        expect_solved(c, n, a, lda, x, b, inc,
                      c.name + " n=" + std::to_string(n) + " inc=" + std::to_string(inc));
      }
}

// Each element receives its updates one column at a time, so neither vector width nor stride can
// change the rounding, and one expected vector serves all three strides.
TEST_F(Avx2Trsv, ColumnKernelsAreOneFusedUpdatePerColumn) {
  for (const tri_case& c : kernels()) {
    if (c.trans) continue;
    for (idx n : {1, 3, 4, 16, 17, 21, 32}) {
      const idx lda = n + 1;
      const std::vector<double> a = make_a(n, lda, c.unit);
      std::vector<double> want(n);
      for (idx i = 0; i < n; ++i) want[i] = value(i, 4);
      const std::vector<double> b = want;
      for (idx s = 0; s < n; ++s) {
        // Upper triangles go from the last column to the first: n = 3 visits 2, 1, 0.
        const idx j = c.upper ? n - 1 - s : s;
        // x[j] must be final before it multiplies the rest of its column. It is a true division;
        // multiplying by a reciprocal could round differently and break the bit comparison.
        if (!c.unit) want[j] = want[j] / a[j + j * lda];
        for (idx i = c.upper ? 0 : j + 1; i < (c.upper ? j : n); ++i)
          want[i] = std::fma(-want[j], a[i + j * lda], want[i]);
      }
      for (idx inc : {1, 2, -1}) {
        std::vector<double> x(span(n, inc), 5.5);
        for (idx i = 0; i < n; ++i) x[pos(i, n, inc)] = b[i];
        c.kernel(&n, a.data(), &lda, kernel_x(c, x.data(), n, inc), &inc);
        for (idx i = 0; i < n; ++i)
          ASSERT_TRUE(same_bits(x[pos(i, n, inc)], want[i]))
              << c.name << " n=" << n << " inc=" << inc << " i=" << i;
      }
    }
  }
}

// Scalar model of the dot-form kernels (x at x(1), 0-based here). Sums
// subtract fused products; 4-lane vectors fold as (l0+l2)+(l1+l3).
double fold(const double* v) { return (v[0] + v[2]) + (v[1] + v[3]); }

// The 4-row steps from row i (a fresh vector carrying s), then single rows.
double model_tail(idx cnt, idx i, const double* c, const double* xs, double s) {
  // The running value s enters lane 0 only, so it is counted once when the lanes are folded. For
  // cnt = 7 and i = 0, rows 0..3 go through the vector and rows 4, 5, 6 are chained onto the
  // folded sum. With fewer than four rows left there is no vector at all.
  if (cnt - i >= 4) {
    double v[4] = {s, 0, 0, 0};
    for (; cnt - i >= 4; i += 4)
      for (int l = 0; l < 4; ++l) v[l] = std::fma(-c[i + l], xs[i + l], v[l]);
    s = fold(v);
  }
  for (; i < cnt; ++i) s = std::fma(-c[i], xs[i], s);
  return s;
}

// Each unknown is its right-hand side minus the dot product of its column with the unknowns
// already solved, then divided by the diagonal. The grouping of the partial sums depends on the
// stride: one column at a time in steps of 8 rows when strided, two columns at a time in steps of
// 16 when contiguous. The stride must be positive here.
void model_dots(bool upper, bool unit, idx n, const double* a, idx lda, double* x, idx inc) {
  auto T = [&](idx i, idx j) { return a[i + j * lda]; };
  if (inc != 1) {
    for (idx s = 0; s < n; ++s) {
      // The rows used are those already solved. For n = 5 and s = 2, j is 2 either way: upper
      // takes rows 0..1, lower takes rows 3..4.
      const idx j = upper ? s : n - 1 - s, first = upper ? 0 : j + 1, cnt = upper ? j : n - 1 - j;
      const double* c = a + j * lda;
      double v = x[j * inc];
      idx q = 0;
      if (cnt >= 8) {
        // Four sums of two lanes, with the starting value in the first lane of the first. Every
        // step of 8 rows adds one product to each lane.
        double p[4][2] = {{v, 0}, {0, 0}, {0, 0}, {0, 0}};
        for (; cnt - q >= 8; q += 8)
          for (int h = 0; h < 4; ++h)
            for (int l = 0; l < 2; ++l) {
              const idx i = first + q + 2 * h + l;
              p[h][l] = std::fma(-c[i], x[i * inc], p[h][l]);
            }
        double w[2];
        // The order of these additions is part of the scheme, since floating-point addition is not
        // associative.
        for (int l = 0; l < 2; ++l) w[l] = (p[0][l] + p[1][l]) + (p[2][l] + p[3][l]);
        v = w[0] + w[1];
      }
      // Rows short of a full step are chained one by one: cnt = 13 takes one step of 8 and then
      // five single rows.
      for (; q < cnt; ++q) v = std::fma(-c[first + q], x[(first + q) * inc], v);
      x[j * inc] = unit ? v : v / c[j];
    }
    return;
  }
  idx s = 0;
  // Both columns of a pair first subtract only the rows solved before the pair; the coefficient
  // that links the two unknowns is applied afterwards. For n = 6 and s = 2, upper pairs 2 with 3
  // over rows 0..1, and lower pairs 3 with 2 over rows 4..5.
  for (; n - s >= 2; s += 2) {
    const idx j = upper ? s : n - 1 - s, j2 = upper ? j + 1 : j - 1;
    const idx first = upper ? 0 : j + 1, cnt = upper ? j : n - 1 - j;
    const double *c1 = a + first + j * lda, *c2 = a + first + j2 * lda, *xs = x + first;
    double s1 = x[j], s2 = x[j2];
    idx i = 0;
    if (cnt >= 16) {
      // The two columns are grouped differently: the first alternates between p and q by groups of
      // four rows, while the second keeps one sum r, so its lanes take four chained updates per 16
      // rows.
      double p[4] = {s1, 0, 0, 0}, q[4] = {}, r[4] = {s2, 0, 0, 0};
      for (; cnt - i >= 16; i += 16)
        for (int g = 0; g < 4; ++g)
          for (int l = 0; l < 4; ++l) {
            const idx k = i + 4 * g + l;
            double* first_sum = g % 2 == 0 ? p : q;
            first_sum[l] = std::fma(-c1[k], xs[k], first_sum[l]);
            r[l] = std::fma(-c2[k], xs[k], r[l]);
          }
      double pq[4];
      for (int l = 0; l < 4; ++l) pq[l] = p[l] + q[l];
      s1 = fold(pq);
      s2 = fold(r);
    }
    // Fewer than 16 rows remain, and each column continues from its reduced sum in a fresh vector.
    s1 = model_tail(cnt, i, c1, xs, s1);
    s2 = model_tail(cnt, i, c2, xs, s2);
    x[j] = unit ? s1 : s1 / T(j, j);
    // This needs the final x[j], so it must follow the division above and come before the second
    // unknown is finished.
    s2 = std::fma(-T(j, j2), x[j], s2);
    x[j2] = unit ? s2 : s2 / T(j2, j2);
  }
  // An odd order leaves one unknown, the last in solve order: n - 1 for upper, 0 for lower. All
  // the other n - 1 are solved by now.
  if (s < n) {
    const idx r = upper ? n - 1 : 0, first = upper ? 0 : 1, cnt = n - 1;
    const double *c = a + first + r * lda, *xs = x + first;
    double v = x[r];
    idx i = 0;
    if (cnt >= 16) {
      // Unlike a pair's columns, this one has a separate vector for each of the four row groups in
      // a step; only the very first lane carries v.
      double w[4][4] = {{v, 0, 0, 0}};
      for (; cnt - i >= 16; i += 16)
        for (int g = 0; g < 4; ++g)
          for (int l = 0; l < 4; ++l) w[g][l] = std::fma(-c[i + 4 * g + l], xs[i + 4 * g + l], w[g][l]);
      double t[4];
      for (int l = 0; l < 4; ++l) t[l] = (w[0][l] + w[1][l]) + (w[2][l] + w[3][l]);
      v = fold(t);
    }
    v = model_tail(cnt, i, c, xs, v);
    x[r] = unit ? v : v / T(r, r);
  }
}

// The model runs on a copy with the stride's absolute value, because the grouping follows the
// order of the elements and not the direction of the addresses. Stride -3 is thus checked against
// the strided branch at step 3.
TEST_F(Avx2Trsv, DotKernelsFollowTheirGrouping) {
  for (const tri_case& c : kernels()) {
    if (!c.trans) continue;
    for (idx n : {1, 2, 3, 4, 5, 8, 9, 10, 16, 17, 18, 19, 21, 24, 31, 32})
      for (idx inc : {1, 2, -3}) {
        const idx lda = n + 1;
        const std::vector<double> a = make_a(n, lda, c.unit);
        std::vector<double> want(n);
        for (idx i = 0; i < n; ++i) want[i] = value(i, 7);
        std::vector<double> x(span(n, inc), 5.5);
        for (idx i = 0; i < n; ++i) x[pos(i, n, inc)] = want[i];
        std::vector<double> xm(n * (inc < 0 ? -inc : inc));
        const idx step = inc < 0 ? -inc : inc;
        for (idx i = 0; i < n; ++i) xm[i * step] = want[i];
        model_dots(c.upper, c.unit, n, a.data(), lda, xm.data(), step);
        c.kernel(&n, a.data(), &lda, kernel_x(c, x.data(), n, inc), &inc);
        for (idx i = 0; i < n; ++i)
          ASSERT_TRUE(same_bits(x[pos(i, n, inc)], xm[i * step]))
              << c.name << " n=" << n << " inc=" << inc << " i=" << i;
      }
  }
}

TEST_F(Avx2Trsv, ZeroOnANonUnitDiagonal) {
  for (const tri_case& c : kernels()) {
    if (c.unit) continue;
    for (idx inc : {1, 3}) {
      const idx n = 6, lda = 6;
      std::vector<double> a = make_a(n, lda, false);
      // The unknown solved first still holds 1.0 when it is divided, so the zero gives an infinity
      // and not 0/0. The test asks only that a non-finite value is left in x.
      const idx first = c.upper != c.trans ? n - 1 : 0;  // solved first
      a[first + first * lda] = 0.0;
      std::vector<double> x(span(n, inc), 1.0);
      c.kernel(&n, a.data(), &lda, kernel_x(c, x.data(), n, inc), &inc);
      bool special = false;
      for (double v : x) special = special || !std::isfinite(v);
      EXPECT_TRUE(special) << c.name << " inc=" << inc;
    }
  }
}

// The member through its letters (any case, "C" as "T").
struct entry_case {
  // Any letter other than N or n counts as transposed, which makes C equal to T for these real
  // matrices. The kernel stays null because the member is called by its letters.
  const char *uplo, *trans, *diag;
  tri_case as_kernel() const {
    const bool t = !(trans[0] == 'N' || trans[0] == 'n');
    return {uplo[0] == 'U' || uplo[0] == 'u', t, diag[0] == 'U' || diag[0] == 'u', nullptr,
            std::string(uplo) + trans + diag};
  }
};

// The larger orders cover the block remainders: 64 + 1 for 65, 192 + 8 for 200 and 992 + 8 for
// 1000.
TEST_F(Avx2Trsv, MemberSolvesEveryCaseAcrossTheBlocks) {
  std::vector<entry_case> cases;
  for (const char* u : {"U", "L"})
    for (const char* t : {"N", "T", "C"})
      for (const char* d : {"N", "U"}) cases.push_back({u, t, d});
  cases.push_back({"l", "t", "u"});
  cases.push_back({"u", "n", "n"});
  zmt_test::ScopedThreads one_thread(1);  // the coupling products stay on this thread
  for (const entry_case& e : cases) {
    const tri_case c = e.as_kernel();
    for (idx n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 65, 200, 1000})
      for (idx inc : {1, -1, 2}) {
        // The emulated 32-bit run checks the largest order on one stride.
        if (n == 1000 && inc != 1 && zmt_test::under_emulator()) continue;
        // Must match the leading dimension built into cached_a.
        const idx lda = n + 2;
        const std::vector<double>& a = cached_a(n, c.unit);
        std::vector<double> b(span(n, inc));
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = value(static_cast<idx>(i), 5);
        std::vector<double> x = b;
        zmt_blas_avx2_xdtrsv(e.uplo, e.trans, e.diag, &n, a.data(), &lda, x.data(), &inc, 1, 1, 1);
        expect_solved(c, n, a, lda, x, b, inc,
                      c.name + " n=" + std::to_string(n) + " inc=" + std::to_string(inc));
      }
  }
}

// The coupling products the member asks of DGEMV, in order.
struct gemv_call {
  // The sizes are those of the stored block, not of its transpose: {'T', 64, 1} is a block of 64
  // rows and 1 column.
  char trans;
  zmt_int m, n;
  bool operator==(const gemv_call& o) const { return trans == o.trans && m == o.m && n == o.n; }
};
// Global because the dispatch slot takes a plain function, which cannot carry state of its own;
// cleared before each recorded solve.
std::vector<gemv_call> g_calls;

// Records the call and then forwards it, so the solve still gets real products and its result can
// be compared bit for bit.
void recording_gemv(const char* trans, const zmt_int* m, const zmt_int* n, const double* alpha,
                    const double* a, const zmt_int* lda, const double* x, const zmt_int* incx,
                    const double* beta, double* y, const zmt_int* incy, zmt_strlen len) {
  g_calls.push_back({trans[0], *m, *n});
  zmt_blas_def_xdgemv(trans, m, n, alpha, a, lda, x, incx, beta, y, incy, len);
}

// The sweeps as the substitution orders them (1-based, blocks of 32),
// calling the kernels and the generic DGEMV directly.
void model_sweep(const char* uplo, const char* trans, idx n, const double* a, idx lda, double* x,
                 idx inc) {
  // Only capital letters are recognised here, unlike in the member.
  const bool upper = uplo[0] == 'U', plain = trans[0] == 'N';
  const double minus = -1.0, one = 1.0;
  auto A = [&](idx i, idx j) { return a + (i - 1) + (j - 1) * lda; };
  // For a negative stride the lowest address belongs to the last element of the piece: with n = 65
  // and inc = -1, X(1, 33) is x + 32, while elem(1) is x + 64.
  auto X = [&](idx i, idx len) {  // lowest address of x(i .. i+len-1)
    return x + (inc > 0 ? (i - 1) * inc : (n - (i + len - 1)) * -inc);
  };
  auto elem = [&](idx i) { return x + pos(i - 1, n, inc); };  // x(i)
  auto gemv = [&](idx rows, idx cols, const double* blk, const double* xin, double* yout) {
    zmt_blas_dgemv(trans, &rows, &cols, &minus, blk, &lda, xin, &inc, &one, yout, &inc);
  };
  auto kernel = [&](kernel_fn* k, idx s, idx len, double* xp) { k(&len, A(s, s), &lda, xp, &inc); };
  const idx nb = n / 32, r = n % 32;
  if (plain && upper) {
    // Solves full blocks from the bottom and removes each from the rows above it, leaving the
    // short block for last. For n = 65 the blocks are 34..65, 2..33 and then row 1.
    for (idx b = 1; b <= nb; ++b) {
      const idx e = n - 32 * (b - 1), s = e - 31;
      kernel(zmt_blas_avx2_dtrsv_unn, s, 32, elem(s));
      // When n is a multiple of 32 the last pass asks for zero rows, which changes nothing; the
      // recorded member makes no such call, as the case of order 64 shows.
      gemv(s - 1, 32, A(1, s), X(s, 32), X(1, s - 1));
    }
    if (r > 0) kernel(zmt_blas_avx2_dtrsv_unn, 1, r, elem(1));
  } else if (plain) {
    for (idx b = 1; b <= nb; ++b) {
      const idx s = 32 * (b - 1) + 1, e = s + 31;
      kernel(zmt_blas_avx2_dtrsv_lnn, s, 32, elem(s));
      gemv(n - e, 32, A(e + 1, s), X(s, 32), X(e + 1, n - e));
    }
    if (r > 0) kernel(zmt_blas_avx2_dtrsv_lnn, n - r + 1, r, elem(n - r + 1));
  } else if (upper) {
    // Transposed solves work the other way round: each block first gathers the products of
    // everything solved so far and is then solved itself. For n = 65 the blocks are 1..32, 33..64
    // and 65.
    for (idx s = 1; s <= n; s += 32) {
      const idx e = std::min(n, s + 31);
      if (s > 1) gemv(s - 1, e - s + 1, A(1, s), X(1, s - 1), X(s, e - s + 1));
      // The ut kernels take the lowest address, hence X here and elem in the other three sweeps.
      kernel(zmt_blas_avx2_dtrsv_utn, s, e - s + 1, X(s, e - s + 1));
    }
  } else {
    // Blocks are cut from the end, so the short one is at the top: for n = 65, 34..65, 2..33 and
    // then row 1.
    for (idx e = n; e >= 1; e -= 32) {
      const idx s = std::max<idx>(1, e - 31);
      if (e < n) gemv(n - e, e - s + 1, A(e + 1, s), X(e + 1, n - e), X(s, e - s + 1));
      kernel(zmt_blas_avx2_dtrsv_ltn, s, e - s + 1, elem(s));
    }
  }
}

TEST_F(Avx2Trsv, MemberVisitsTheBlocksInOrder) {
  zmt_test::ScopedThreads one_thread(1);
  zmt_dispatch::ScopedBinding<ZMT_KSET_FN_T(xdgemv)> bind(zmt_dispatch::slot_xdgemv,
                                                           recording_gemv);
  struct Case {
    const char *uplo, *trans;
    idx n;
    std::vector<gemv_call> calls;
  };
  // For L, N and 65, the first block leaves rows 33..65, a product of 33 by 32, and the second
  // leaves row 65, a product of 1 by 32. The final single row needs no product, and an order below
  // 32 needs none at all.
  const Case cases[] = {
      {"U", "N", 33, {{'N', 1, 32}}},
      {"L", "N", 65, {{'N', 33, 32}, {'N', 1, 32}}},
      {"U", "T", 65, {{'T', 32, 32}, {'T', 64, 1}}},
      {"L", "T", 65, {{'T', 32, 32}, {'T', 64, 1}}},
      {"L", "C", 65, {{'C', 32, 32}, {'C', 64, 1}}},
      {"U", "N", 64, {{'N', 32, 32}}},
      {"L", "T", 31, {}},
  };
  for (const Case& c : cases)
    for (idx inc : {1, 2, -1}) {
      const idx n = c.n, lda = n + 1;
      const std::vector<double> a = make_a(n, lda, false);
      std::vector<double> x(span(n, inc));
      for (std::size_t i = 0; i < x.size(); ++i) x[i] = value(static_cast<idx>(i), 6);
      std::vector<double> want = x;
      g_calls.clear();
      zmt_blas_avx2_xdtrsv(c.uplo, c.trans, "N", &n, a.data(), &lda, x.data(), &inc, 1, 1, 1);
      const std::string what = std::string(c.uplo) + c.trans + " n=" + std::to_string(n) +
                               " inc=" + std::to_string(inc);
      // The recorded calls are compared before model_sweep makes DGEMV calls of its own.
      EXPECT_TRUE(g_calls == c.calls) << what;
      model_sweep(c.uplo, c.trans, n, a.data(), lda, want.data(), inc);
      // All cells are compared, gaps between strided elements included, so a stray write there
      // fails too.
      for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_TRUE(same_bits(x[i], want[i])) << what << " cell " << i;
    }
}

}  // namespace
