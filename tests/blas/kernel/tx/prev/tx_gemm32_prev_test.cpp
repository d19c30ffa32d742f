// The earlier 32-bit program's tx GEMM, called directly: the packers (2-row
// A panels times alpha, 4-column B panels, zero fill steps, whole panels
// only), the four inner kernels bit for bit against one running sum per
// element in increasing depth for each update rule, and the driver: its
// packed part bit for bit against the composition (((beta C + S_last) +
// S_0) + S_128) + ..., the odd last row and the last n mod 4 columns
// against a plain reference, the alpha-0 roads and a refused buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "blas/kernel/tx/tx_gemm.h"
#include "service/memory/memory.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "support/spread_values.h"
#include "tests/blas/models/vendor_gemm_problem.h"

namespace {

// GTEST_SKIP returns from the function it stands in, so the macro belongs in the test body itself.
// Inside a helper it would leave only the helper.
#define TX_NEEDS_SSE3() \
  if (!zmt_test::host_cpu().sse3) GTEST_SKIP() << "this processor lacks SSE3"

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Marks output slots that must stay unwritten. The value is exact in binary, so it can be compared
// without a tolerance.
const double kSentinel = -777.25;

// Compares bits, not values: +0 and -0 differ, and a NaN equals only a NaN with the same bits.
bool same(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// 16-byte aligned doubles, `shift` doubles past the boundary.
struct Buf {
  // The four spare doubles leave room for the alignment step and the shift. The pointer p aims
  // into this vector, so a Buf must not be copied.
  std::vector<double> store;
  double* p;
  Buf(std::size_t count, double fill, int shift = 0) : store(count + 4, fill) {
    const auto at = reinterpret_cast<std::uintptr_t>(store.data());
    // Doubles start at a multiple of 8, so the address is either on a 16-byte boundary or 8 bytes
    // past one, and a single step reaches the next. A shift of 1 then puts p 8 bytes off on
    // purpose.
    p = store.data() + (at % 16 ? 1 : 0) + shift;
  }
};

// ---- packers ----------------------------------------------------------------

TEST(TxGemm32Packers, LayoutsWholePanelsAndFill) {
  TX_NEEDS_SSE3();
  for (zmt_int rows = 1; rows <= 9; ++rows)
    for (zmt_int k : {1, 2, 3, 4, 5, 8, 9, 17, 127, 128})
      for (double alpha : {-1.0, 0.7, 0.0}) {
        SCOPED_TRACE(::testing::Message() << "rows " << rows << " k " << k << " alpha " << alpha);
        // op(X)(r, s) for A, op(X)(s, r) for B: x[r + s*rows].
        std::vector<double> x = zmt_test::spread_values(static_cast<std::size_t>(rows * k), 3 + rows + k);
        // The packers must pass these values through the product with alpha. For alpha 0 infinity
        // has to become NaN, so writing plain zeros as a shortcut would fail.
        x[0] = std::numeric_limits<double>::infinity();
        if (x.size() > 3) x[3] = kNaN;
        // The depth is rounded up to a multiple of 4: 5 becomes 8 and 128 stays. The steps from k
        // to kp are the zero fill.
        const zmt_int kp = (k + 3) / 4 * 4;
        // Stored both ways, leading dimension past the block.
        const zmt_int ld_rows = rows + 3, ld_depth = k + 2;
        // The padding holds NaN, so a packer that steps by the wrong leading dimension copies NaN
        // into its panels.
        std::vector<double> by_rows(static_cast<std::size_t>(ld_rows * k), kNaN);   // [r + s*ld]
        std::vector<double> by_depth(static_cast<std::size_t>(ld_depth * rows), kNaN);  // [s + r*ld]
        for (zmt_int r = 0; r < rows; ++r)
          for (zmt_int s = 0; s < k; ++s) {
            by_rows[static_cast<std::size_t>(r + s * ld_rows)] = x[r + s * rows];
            by_depth[static_cast<std::size_t>(s + r * ld_depth)] = x[r + s * rows];
          }
        for (int side = 0; side < 2; ++side) {
          const bool a_side = side == 0;
          // The B packers take no alpha, so one pass of the alpha loop is enough for them.
          if (!a_side && alpha != -1.0) continue;
          const int w = a_side ? 2 : 4;
          // Rows beyond the last whole panel are left out: 9 rows in panels of 4 pack 8. Their
          // slots, and the 16 spare ones at the end, must keep the sentinel.
          const zmt_int whole = rows - rows % w;
          const std::size_t size = static_cast<std::size_t>(rows * kp + 16);
          std::vector<double> want(size, kSentinel);
          // Within a panel the w rows of one depth step lie side by side. With w = 2 and kp = 8,
          // row 3 at step 1 goes to 1 * 2 * 8 + 2 * 1 + 1 = 19.
          for (zmt_int r = 0; r < whole; ++r)
            for (zmt_int s = 0; s < kp; ++s)
              want[static_cast<std::size_t>((r / w) * w * kp + w * s + r % w)] =
                  s >= k ? 0.0 : a_side ? alpha * x[r + s * rows] : x[r + s * rows];
          std::vector<double> d1(size, kSentinel), d2(size, kSentinel);
          if (a_side) {
            // The two A packers read the same matrix stored in the two orientations and must give
            // identical panels. The same holds for the two B packers below, which take the depth
            // as their first argument.
            zmt_blas_tx_dgcopyan(&rows, &k, by_rows.data(), &ld_rows, d1.data(), &alpha);
            zmt_blas_tx_dgcopyat(&rows, &k, by_depth.data(), &ld_depth, d2.data(), &alpha);
          } else {
            zmt_blas_tx_dgcopybt(&k, &rows, by_rows.data(), &ld_rows, d1.data());
            zmt_blas_tx_dgcopybn(&k, &rows, by_depth.data(), &ld_depth, d2.data());
          }
          for (std::size_t e = 0; e < size; ++e) {
            ASSERT_TRUE(same(d1[e], want[e])) << (a_side ? "copyan" : "copybt") << " slot " << e;
            ASSERT_TRUE(same(d2[e], want[e])) << (a_side ? "copyat" : "copybn") << " slot " << e;
          }
        }
      }
}

// With a depth of 0 there are no steps to fill up either, so not even a zero may be written.
TEST(TxGemm32Packers, EmptyDepthWritesNothing) {
  TX_NEEDS_SSE3();
  const double src[16] = {}, alpha = 2.0;
  const zmt_int four = 4, zero = 0, ld = 4;
  std::vector<double> d(32, kSentinel);
  zmt_blas_tx_dgcopyan(&four, &zero, src, &ld, d.data(), &alpha);
  zmt_blas_tx_dgcopyat(&four, &zero, src, &ld, d.data(), &alpha);
  zmt_blas_tx_dgcopybn(&zero, &four, src, &ld, d.data());
  zmt_blas_tx_dgcopybt(&zero, &four, src, &ld, d.data());
  for (double v : d) ASSERT_EQ(v, kSentinel);
}

// ---- inner kernels ------------------------------------------------------------

enum class Rule { add, beta, zero };

struct KernelCase {
  const char* name;
  zmt_tx_inner32_fn fn;
  Rule rule;
  // Marks the kernel that is run at depth 128 only. The others run at every listed depth.
  bool fixed128;
};

TEST(TxGemm32Kernels, EachKernelPerBetaClass) {
  TX_NEEDS_SSE3();
  const KernelCase kernels[] = {{"dinner", zmt_blas_tx_dinner, Rule::add, true},
                                {"dinner_roll", zmt_blas_tx_dinner_roll, Rule::add, false},
                                {"dinnerb_roll", zmt_blas_tx_dinnerb_roll, Rule::beta, false},
                                {"dinnerz_roll", zmt_blas_tx_dinnerz_roll, Rule::zero, false}};
  for (const KernelCase& kc : kernels)
    for (zmt_int m : {2, 6})
      for (zmt_int n : {4, 12})
        for (zmt_int k : {4, 8, 12, 64, 128})
          for (double beta : {0.3, kNaN, -0.0})
            for (int shift : {0, 1}) {
              if (kc.fixed128 && k != 128) continue;
              // The add and zero rules do not use beta, so they run with 0.3 and with NaN, and the
              // NaN must leave no trace in the result. Only the beta rule also meets -0.0.
              if (kc.rule != Rule::beta && !std::isnan(beta) && beta != 0.3) continue;
              SCOPED_TRACE(::testing::Message() << kc.name << " m " << m << " n " << n << " k " << k
                                                << " beta " << beta << " shift " << shift);
              Buf pa(static_cast<std::size_t>(m * k + 1), kNaN);
              Buf pb(static_cast<std::size_t>(n * k + 9), kNaN);
              const auto av = zmt_test::spread_values(static_cast<std::size_t>(m * k), 11 + k);
              const auto bv = zmt_test::spread_values(static_cast<std::size_t>(n * k), 12 + k);
              std::copy(av.begin(), av.end(), pa.p);
              std::copy(bv.begin(), bv.end(), pb.p);
              // With m = 2 and shift 0 ldc is 3, so the columns start on and off the boundary in
              // turn. Shift 1 gives 4 and puts all of them 8 bytes off.
              const zmt_int ldc = m + 1 + shift;  // odd or even, C on or off 16 bytes
              Buf c(static_cast<std::size_t>(ldc * n), 0.0, shift);
              const auto c0 = zmt_test::spread_values(static_cast<std::size_t>(ldc * n), 13);
              std::copy(c0.begin(), c0.end(), c.p);
              if (kc.rule == Rule::zero) c.p[0] = kNaN;  // never read
              std::vector<double> want(c.p, c.p + ldc * n);
              for (zmt_int j = 0; j < n; ++j)
                for (zmt_int i = 0; i < m; ++i) {
                  // The order of additions is part of the contract: the sum starts at +0 and takes
                  // the depths in increasing order. Any other grouping could round differently and
                  // fail the comparison of bits.
                  double s = 0.0;
                  for (zmt_int l = 0; l < k; ++l)
                    s = s + av[static_cast<std::size_t>((i / 2) * 2 * k + 2 * l + i % 2)] *
                                bv[static_cast<std::size_t>((j / 4) * 4 * k + 4 * l + j % 4)];
                  double& w = want[static_cast<std::size_t>(i + j * ldc)];
                  w = kc.rule == Rule::add ? s + w : kc.rule == Rule::beta ? s + beta * w : s;
                }
              Buf work(static_cast<std::size_t>(8 * k), kNaN);
              // Beta is given twice on a 16-byte boundary, so it can be loaded as an aligned SSE2
              // operand.
              alignas(16) double pair[2] = {beta, beta};
              const zmt_int unused = 128;
              kc.fn(&m, &n, &k, pa.p, pb.p, &unused, c.p, &ldc, work.p, pair);
              // The loop also covers the rows between m and ldc, which must be unchanged. Any NaN
              // counts as equal to any other, as the bits of a NaN can depend on the order of the
              // operands.
              for (zmt_int e = 0; e < ldc * n; ++e)
                ASSERT_TRUE(same(c.p[e], want[static_cast<std::size_t>(e)]) ||
                            (std::isnan(c.p[e]) && std::isnan(want[static_cast<std::size_t>(e)])))
                    << "element " << e << ": " << c.p[e] << " != " << want[static_cast<std::size_t>(e)];
            }
}

// ---- driver -------------------------------------------------------------------

struct Problem {
  char ta, tb;
  zmt_int m, n, k;
  double alpha, beta;
  zmt_int lda, ldb, ldc;
  std::vector<double> a, b, c0;
  Problem(char ta_, char tb_, zmt_int m_, zmt_int n_, zmt_int k_, double al, double be)
      : ta(ta_), tb(tb_), m(m_), n(n_), k(k_), alpha(al), beta(be) {
    // The stored rows of A are m for 'N' and k for 'T', and those of B are k and n. Each leading
    // dimension gets some padding, so it never equals the row count.
    lda = (ta == 'N' ? m : k) + 1;
    ldb = (tb == 'N' ? k : n) + 2;
    ldc = m + 3;
    a = zmt_test::spread_values(static_cast<std::size_t>(lda * (ta == 'N' ? k : m)), 31 + m);
    b = zmt_test::spread_values(static_cast<std::size_t>(ldb * (tb == 'N' ? n : k)), 32 + n);
    c0 = zmt_test::spread_values(static_cast<std::size_t>(ldc * n), 33 + k);
  }
  double A(zmt_int i, zmt_int l) const {
    return a[static_cast<std::size_t>(ta == 'N' ? i + l * lda : l + i * lda)];
  }
  double B(zmt_int l, zmt_int j) const {
    return b[static_cast<std::size_t>(tb == 'N' ? l + j * ldb : j + l * ldb)];
  }
  // The sizes and factors are read at the time of the call, so a test may change m, n or beta
  // between runs. The leading dimensions stay as the constructor set them.
  void run(std::vector<double>& c) const {
    const char sa[2] = {ta, 0}, sb[2] = {tb, 0};
    zmt_blas_tx_xdgemm(sa, sb, &m, &n, &k, &alpha, a.data(), &lda, b.data(), &ldb, &beta, c.data(),
                       &ldc, 1, 1);
  }
  // The packed part's bits: per depth block, one running sum from +0 of
  // (alpha*A) * B; the first block (the last kr indices) meets beta.
  double packed(zmt_int i, zmt_int j) const {
    // A depth of 130 gives kr = 2 and 256 gives 128, so the first block is never empty.
    const zmt_int kr = k % 128 == 0 ? 128 : k % 128;
    auto block = [&](zmt_int k0, zmt_int len) {
      double s = 0.0;
      // Alpha is multiplied into A first, as the A packer does. Grouping the product as alpha * (A
      // * B) could change the last bit.
      for (zmt_int l = k0; l < k0 + len; ++l) s = s + (alpha * A(i, l)) * B(l, j);
      return s;
    };
    const double old = c0[static_cast<std::size_t>(i + j * ldc)];
    const double s = block(k - kr, kr);
    // Beta 1 is added without a multiplication and beta 0 ignores the old value. As -0.0 equals
    // 0.0, it takes the zero road too, while a NaN reaches the last branch.
    double v = beta == 1.0 ? s + old : beta == 0.0 ? s : s + beta * old;
    // The remaining blocks follow from the front. For k = 130 the block of depths 128 and 129 is
    // taken first and then 0 to 127.
    for (zmt_int k0 = 0; k0 < k - kr; k0 += 128) v = v + block(k0, 128);
    return v;
  }
  double reference(zmt_int i, zmt_int j, double* bound) const {
    double s = 0.0, mag = 0.0;
    for (zmt_int l = 0; l < k; ++l) {
      s += A(i, l) * B(l, j);
      mag += std::fabs(A(i, l) * B(l, j));
    }
    const double old = c0[static_cast<std::size_t>(i + j * ldc)];
    // A zero beta drops the old value instead of multiplying by it, matching the rule that C is
    // then not read.
    const double cb = beta == 0.0 ? 0.0 : beta * old;
    *bound = 4.0 * (k + 2) * std::numeric_limits<double>::epsilon() *
             (std::fabs(alpha) * mag + std::fabs(cb));
    return alpha * s + cb;
  }
  std::string name() const {
    return std::string(1, ta) + tb + " m " + std::to_string(m) + " n " + std::to_string(n) +
           " k " + std::to_string(k) + " beta " + std::to_string(beta);
  }
};

void expect_result(const Problem& p, const std::vector<double>& c, bool packed_bits) {
  // For m = 5 and n = 9, rows 0 to 3 of columns 0 to 7 are compared bit for bit. Row 4 and column
  // 8 only have to lie within the bound.
  const zmt_int mp = p.m - p.m % 2, np = p.n - p.n % 4;
  for (zmt_int j = 0; j < p.n; ++j)
    for (zmt_int i = 0; i < p.m; ++i) {
      const double got = c[static_cast<std::size_t>(i + j * p.ldc)];
      if (packed_bits && i < mp && j < np) {
        const double want = p.packed(i, j);
        ASSERT_TRUE(same(got, want)) << p.name() << " (" << i << ", " << j << "): " << got
                                     << " != " << want;
      } else {
        double bound;
        const double want = p.reference(i, j, &bound);
        ASSERT_LE(std::fabs(got - want), bound) << p.name() << " (" << i << ", " << j << ")";
      }
    }
  for (zmt_int j = 0; j < p.n; ++j)
    for (zmt_int i = p.m; i < p.ldc; ++i)
      ASSERT_TRUE(same(c[static_cast<std::size_t>(i + j * p.ldc)],
                       p.c0[static_cast<std::size_t>(i + j * p.ldc)]))
          << p.name() << " row " << i << " below the block";
}

TEST(TxGemm32Driver, PackedPartBitsAndEdgesAgainstReference) {
  TX_NEEDS_SSE3();
  struct Shape {
    zmt_int m, n, k;
  };
  // Depth 200 splits into 72 and 128, and 256 into two full blocks. Depth 9 is no multiple of 4,
  // so its panels need zero fill.
  const Shape shapes[] = {{4, 8, 8},   {5, 9, 8},    {7, 10, 130}, {9, 11, 256},
                          {6, 8, 9},   {13, 12, 200}, {515, 8, 12}, {10, 2005, 9}};
  for (const char* t : {"NN", "NT", "TN", "TT"})
    for (const Shape& s : shapes)
      for (double beta : {1.0, 0.0, -0.0, 0.375}) {
        // Both zeros compare equal to -0.0, so the shape with 2005 columns runs only for "NN" with
        // beta 1 and 0.375.
        if (s.n > 100 && (beta == -0.0 || std::string(t) != "NN")) continue;
        Problem p(t[0], t[1], s.m, s.n, s.k, 1.3, beta);
        std::vector<double> c = p.c0;
        // The first row of C is poisoned only in the working copy. The expected values come from
        // p.c0, so a NaN left in the result shows that C was read.
        if (beta == 0.0)
          for (zmt_int j = 0; j < p.n; ++j) c[static_cast<std::size_t>(j * p.ldc)] = kNaN;
        p.run(c);
        expect_result(p, c, true);
      }
}

TEST(TxGemm32Driver, NanBetaAndSmallShapes) {
  TX_NEEDS_SSE3();
  {
    Problem p('N', 'N', 6, 8, 12, 0.5, kNaN);
    std::vector<double> c = p.c0;
    p.run(c);
    for (zmt_int j = 0; j < p.n; ++j)
      for (zmt_int i = 0; i < p.m; ++i)
        ASSERT_TRUE(std::isnan(c[static_cast<std::size_t>(i + j * p.ldc)])) << i << ", " << j;
  }
  // Below 4 rows, 8 columns or depth 8: the unpacked GEMM.
  struct Shape {
    zmt_int m, n, k;
  };
  // The first three shapes each fall below just one limit, so every condition for leaving the
  // packed road is met on its own.
  for (const Shape& s : {Shape{3, 9, 9}, Shape{9, 7, 9}, Shape{9, 9, 7}, Shape{1, 1, 1}})
    for (const char* t : {"NN", "TT"}) {
      Problem p(t[0], t[1], s.m, s.n, s.k, -0.7, 0.5);
      std::vector<double> c = p.c0;
      p.run(c);
      expect_result(p, c, false);
    }
}

TEST(TxGemm32Driver, AlphaZeroAndEmptyShapes) {
  TX_NEEDS_SSE3();
  Problem p('N', 'N', 9, 10, 12, 0.0, 0.0);
  std::vector<double> c = p.c0;
  c[0] = kNaN;
  p.run(c);  // beta 0: +0 everywhere, NaN gone
  // The comparison of bits also rejects -0, which a multiplication of C by zero would leave for
  // negative elements.
  for (zmt_int j = 0; j < p.n; ++j)
    for (zmt_int i = 0; i < p.m; ++i) ASSERT_TRUE(same(c[static_cast<std::size_t>(i + j * p.ldc)], 0.0));
  p.beta = 1.0;
  c = p.c0;
  p.run(c);
  EXPECT_EQ(c, p.c0);
  p.beta = -2.0;
  // This run starts from c as the previous one left it, which equals p.c0 because alpha 0 with
  // beta 1 changes nothing.
  p.run(c);
  for (zmt_int j = 0; j < p.n; ++j)
    for (zmt_int i = 0; i < p.m; ++i)
      ASSERT_EQ(c[static_cast<std::size_t>(i + j * p.ldc)], -2.0 * p.c0[static_cast<std::size_t>(i + j * p.ldc)]);
  // Beta is 0 here, so a call that went on to scale C would wipe it. With m or n at 0 or below,
  // all of C must survive.
  for (zmt_int z : {0, -1}) {
    Problem q('N', 'N', 9, 10, 12, 1.0, 0.0);
    std::vector<double> cq = q.c0;
    q.m = z;
    q.run(cq);
    // Restores m so that the second call is empty because of n alone.
    q.m = 9;
    q.n = z;
    q.run(cq);
    EXPECT_EQ(cq, q.c0);
  }
}

TEST(TxGemm32Driver, RefusedBufferGivesTheUnpackedResult) {
  TX_NEEDS_SSE3();
  Problem p('T', 'N', 37, 23, 150, 1.5, -0.5);
  std::vector<double> c = p.c0;
  {
    vendor_test::ReportRecorder reports;
    zmt_test::NoMemory none;
    // Confirms that the allocator really refuses. Otherwise the run could take the packed road and
    // the test would prove nothing about the fallback.
    ASSERT_EQ(zmt_serv_allocate(1024, 128), nullptr) << "allocation failure not in effect";
    p.run(c);
    EXPECT_EQ(reports.seen(), std::vector<std::string>{"xdgemm 1089"});
  }
  // Checked against the bound throughout, since the unpacked road need not add in the order that
  // packed() reproduces.
  expect_result(p, c, false);
}

}  // namespace
