// The sx set's GEMM entry: which road each shape takes (seen in the bits
// the road leaves), the descriptor it chooses, its constants and empty
// entries; and the set's C scaling and rank-one updates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/blas/models/gemm_reference.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"

#include "blas/kernel/sx/sx_gemm.h"
#include "tests/service/cpu_detect_test.h"

// Drives the sx set's double GEMM entry, its C scaling and its rank-one routines, and compares
// results bit for bit, since the roads differ only in rounding. For GEMM, by_road replays the
// expected internal route on a copy of C and the entry must leave the same bits. For scaling and
// rank-one updates the expected value is computed in the test, in the exact order of operations
// the routine must use. Tests that do arithmetic skip on a processor without SSSE3; those for
// descriptors, constants and empty entries run anywhere.
ZMT_KSET_DECLARE_SET(sx)

extern "C" {
// The void(void) signature matters: ConstantsAndEmptyEntries puts seven of these in one braced
// list, which compiles only if they share a type.
void zmt_blas_sx_xdgemm_internal(void);
#if !(ZMT_PREV_RELEASE && ZMT_BITS == 64)
// Declared under the same condition as its call in ConstantsAndEmptyEntries; change both together.
void zmt_blas_sx_dgemm_getbufs_bdz(void);
#endif
void zmt_blas_sx_dgemm_kernel_0_bdz(void);
void zmt_blas_sx_xdgemm0_1_brc(void);
void zmt_blas_sx_dgemm_mscale_brc(void);
void zmt_blas_sx_xsgemm0_brc(void);
void zmt_blas_sx_dgemm_getbufs(void);
void zmt_blas_sx_dgemm_freebufs(void);
int zmt_blas_sx_get_ikernel_api_version(void);
}

namespace {

using gemm_reference::c_block;
using gemm_reference::spread;
using gemm_reference::expect_product;
using gemm_reference::operand;
using gemm_reference::transposed;
using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::same_bits;

// Has to be a macro used directly in the test body: GTEST_SKIP returns from the function it stands
// in, so inside a helper it would leave the test running.
#define SX_NEEDS_SSSE3() \
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3"

// Cases fill this by position, so the field order is part of every table below. The sizes and
// scalars are members because the entries take their addresses.
struct Call {
  const char *ta, *tb;
  zmt_int m, n, k;
  double alpha, beta;
};

void front(const Call& c, const operand& a, const operand& b, c_block& out) {
  zmt_blas_sx_xdgemm(c.ta, c.tb, &c.m, &c.n, &c.k, &c.alpha, a.v.data(), &a.ld, b.v.data(), &b.ld,
                     &c.beta, out.v.data(), &out.ld, 1, 1);
}

// Compares the whole of v, not just the m by n cells, so a stray write beside the block counts as
// a difference. Going by bits lets equal NaNs match and tells +0.0 from -0.0. The loop runs to x's
// size, so y must be at least as long; callers pass copies of one block.
bool same_block(const c_block& x, const c_block& y) {
  for (std::size_t i = 0; i < x.v.size(); ++i)
    if (!same_bits(x.v[i], y.v[i])) return false;
  return true;
}

// The road a call should take, run directly on a copy of C: the entry must
// leave the same bits.
enum class Road { small, unpacked, blocked };

// The small road receives beta and an unscaled C. The other two expect C to be scaled beforehand
// and are then given a beta of one.
c_block by_road(Road road, const Call& c, const operand& a, const operand& b, const c_block& in) {
  c_block out = in;
  const double one = 1.0;
  if (road == Road::small) {
    zmt_blas_sx_dgemm_sm_01_10(c.ta, c.tb, &c.m, &c.n, &c.k, &c.alpha, a.v.data(), &a.ld,
                               b.v.data(), &b.ld, &c.beta, out.v.data(), &out.ld, 1, 1);
    return out;
  }
  // Written as a negated equality so that a NaN beta is scaled too. Passing c.beta on after this
  // step would apply it twice: 0.5 would act as 0.25.
  if (!(c.beta == 1.0)) zmt_blas_sx_dgemm_mscale(&c.m, &c.n, &c.beta, out.v.data(), &out.ld);
  if (road == Road::unpacked) {
    zmt_blas_sx_dgemm_pst(c.ta, c.tb, &c.m, &c.n, &c.k, &c.alpha, a.v.data(), &a.ld, b.v.data(),
                          &b.ld, &one, out.v.data(), &out.ld);
    return out;
  }
  gemm_kernel_desc d{};
  // The order is fixed: clear the descriptor, choose the kernel, then size the blocks.
  // get_blks_size is called through the descriptor, so it has to be filled in before that call.
  zmt_blas_sx_dgemm_zero_desc(&d);
  zmt_blas_sx_dgemm_get_optimal_kernel(&d);
  d.get_blks_size(&c.m, &c.n, &c.k, &d);
  // The version is asked for with null operands and a null C, so it cannot rest on their addresses
  // or leading dimensions. The answer and the same descriptor then go to the blocked driver.
  const int v = zmt_blas_sx_dgemm_get_kernel_version(c.ta, c.tb, &c.m, &c.n, &c.k, &c.alpha,
                                                     nullptr, nullptr, nullptr, nullptr, &one,
                                                     nullptr, nullptr, &d);
  zmt_blas_sx_xdgemm_par(c.ta, c.tb, &c.m, &c.n, &c.k, &c.alpha, a.v.data(), &a.ld, b.v.data(),
                         &b.ld, &one, out.v.data(), &out.ld, v, &d, 1, 1);
  return out;
}

TEST(SxGemmFront, EachShapeTakesItsRoad) {
  SX_NEEDS_SSSE3();
  struct Case {
    Call call;
    Road road;
  };
  // The first row sits on the small road's limit: 10 in each dimension with beta 1. Moving k or m
  // to 11, or beta to 0.5, sends it to the blocked road. The second row has m = 3 and still
  // expects small, while m = 3 with n = k = 100 expects unpacked, so the small test wins over the
  // thin one.
  const Case cases[] = {
      {{"N", "N", 10, 10, 10, 0.5, 1.0}, Road::small},
      {{"T", "N", 3, 7, 6, 1.0, 1.0}, Road::small},
      {{"N", "T", 10, 10, 11, 0.5, 1.0}, Road::blocked},   // k = 11
      {{"N", "N", 11, 10, 10, 0.5, 1.0}, Road::blocked},   // m = 11
      {{"N", "N", 10, 10, 10, 0.5, 0.5}, Road::blocked},   // beta not 1
      {{"T", "T", 3, 100, 100, -1.5, 1.0}, Road::unpacked},  // m below the unroll m
      {{"N", "N", 40, 3, 30, 2.0, -1.0}, Road::unpacked},
      {{"N", "T", 40, 30, 3, 2.0, 0.0}, Road::unpacked},
      {{"T", "N", 64, 40, 300, 0.75, 1.0}, Road::blocked},
  };
  int salt = 0;
  for (const Case& c : cases) {
    const Call& x = c.call;
    // Gives every case its own data, and A, B and C different seeds within it: 1, 2 and 3 in the
    // first case.
    ++salt;
    operand a(x.m, x.k, transposed(x.ta), 1, salt), b(x.k, x.n, transposed(x.tb), 2, salt + 1);
    c_block in(x.m, x.n, salt + 2);
    // Telling roads apart depends on rounding: if every sum were exact, all orders of summation
    // would leave the same bits.
    spread(a, salt);
    spread(b, salt + 1);
    spread(in, salt + 2);
    c_block out = in;
    front(x, a, b, out);
    const std::string what = std::string(x.ta) + x.tb + " m" + std::to_string(x.m) + " n" +
                             std::to_string(x.n) + " k" + std::to_string(x.k) + " beta " +
                             std::to_string(x.beta);
    // Checked against the reference as well, because agreement with by_road alone would also hold
    // if the road itself computed a wrong product.
    expect_product(x.alpha, a, b, x.beta, in, out, what);
    EXPECT_TRUE(same_block(out, by_road(c.road, x, a, b, in))) << what;
    // The roads leave different bits on these values, so the match above
    // names the road.
    if (c.road == Road::small) {
      EXPECT_FALSE(same_block(out, by_road(Road::blocked, x, a, b, in))) << what;
    }
  }
}

TEST(SxGemmFront, EmptyShapesZeroDepthAlphaZeroAndNaNBeta) {
  SX_NEEDS_SSSE3();
  // m or n of 0: nothing is touched, whatever beta says.
  for (const Call& x : {Call{"N", "N", 0, 5, 3, 1.0, 0.0}, Call{"N", "N", 5, 0, 3, 1.0, 7.0},
                        Call{"N", "N", -1, 5, 3, 1.0, kNaN}}) {
    // C is a full 5 by 5 block although the call's shape is empty, so scaling by 0, 7 or NaN would
    // show up. A negative m counts as empty too.
    c_block in(5, 5, 1), out = in;
    zmt_blas_sx_xdgemm(x.ta, x.tb, &x.m, &x.n, &x.k, &x.alpha, nullptr, &x.m, nullptr, &x.k,
                       &x.beta, out.v.data(), &out.ld, 1, 1);
    EXPECT_TRUE(same_block(in, out)) << "m " << x.m << " n " << x.n;
  }
  // k = 0 or alpha 0: beta*C (+0 for beta 0 over NaN and infinity), and the
  // operands are never read.
  for (const Call& x : {Call{"N", "N", 6, 5, 0, 2.0, 0.5}, Call{"T", "N", 6, 5, 0, 2.0, 0.0},
                        Call{"N", "T", 12, 11, 20, 0.0, 0.0}, Call{"T", "T", 6, 5, 4, -0.0, -3.0},
                        Call{"N", "N", 6, 5, 4, 0.0, 1.0}}) {
    c_block in(x.m, x.n, 2);
    // NaN and infinity expose a beta of 0 done by multiplication: 0 * NaN and 0 * -infinity are
    // both NaN, where +0.0 is required.
    in.at(0, 0) = kNaN;
    in.at(1, 1) = -kInf;
    c_block out = in;
    zmt_blas_sx_xdgemm(x.ta, x.tb, &x.m, &x.n, &x.k, &x.alpha, nullptr, &x.m, nullptr, &x.k,
                       &x.beta, out.v.data(), &out.ld, 1, 1);
    for (zmt_int j = 0; j < x.n; ++j)
      for (zmt_int i = 0; i < x.m; ++i) {
        // The case with alpha -0.0 expects scaling by -3 only, so the zero test on alpha must
        // ignore the sign.
        const double want = x.beta == 0.0 ? 0.0 : (x.beta == 1.0 ? in.at(i, j) : in.at(i, j) * x.beta);
        ASSERT_TRUE(same_bits(out.at(i, j), want))
            << "k " << x.k << " alpha " << x.alpha << " beta " << x.beta << " (" << i << "," << j << ")";
      }
    out.expect_guards_kept("scaling only");
  }
  // A NaN beta never takes the small road and makes the block NaN.
  for (zmt_int m : {4, 30}) {
    // m = 4 would fit the small road by size and m = 30 would not, so both sides of the size limit
    // meet the NaN.
    const Call x{"N", "N", m, 4, 4, 1.0, kNaN};
    operand a(m, 4, false, 0, 3), b(4, 4, false, 0, 4);
    c_block c(m, 4, 5);
    front(x, a, b, c);
    for (zmt_int j = 0; j < 4; ++j)
      for (zmt_int i = 0; i < m; ++i) ASSERT_TRUE(std::isnan(c.at(i, j)));
  }
}

// Runs the choice for processors named by the test, not the host. Kernel addresses are only
// compared, so no SSSE3 check is needed.
class SxGemmDescChoice : public zmt_cpu_test::ProcessorTest {};

TEST_F(SxGemmDescChoice, TheNewerGenerationGetsTheQtwEntry) {
  struct Case {
    zmt_cpu_test::Cpu cpu;
    int entry;
  };
  const Case cases[] = {{zmt_cpu_test::ssse3(), 0}, {zmt_cpu_test::ssse3_sse4_1(), 1}};
  for (const Case& c : cases) {
    use(c.cpu);
    gemm_kernel_desc d{};
    // Junk values first: d starts out zeroed, so the checks after zero_desc would otherwise pass
    // even if it did nothing.
    d.mb = 77;
    d.a_buffer_size = 99;
    zmt_blas_sx_dgemm_zero_desc(&d);
    EXPECT_EQ(d.mb, 0);
    EXPECT_EQ(d.a_buffer_size, 0);
    zmt_blas_sx_dgemm_get_optimal_kernel(&d);
    EXPECT_EQ(d.kernel_index, c.entry);
    const gemm_ker_entry& e = zmt_sx_d_all_gemm_ker[c.entry];
    EXPECT_EQ(d.min_m, e.min_m);
    EXPECT_EQ(d.b_buffer_count, e.b_buffer_count);
    EXPECT_EQ(d.version_mask, static_cast<std::int32_t>(e.version_mask));
    EXPECT_EQ(reinterpret_cast<const void*>(d.kernel), reinterpret_cast<const void*>(e.kernel));
    EXPECT_EQ(d.mb, 0) << "block sizes are left to the block-size routine";
    // Three different sizes, so that a swap between mb, nb and kb would be caught.
    zmt_blas_sx_dgemm_set_blks_size(5, 6, 7, &d);
    EXPECT_EQ(d.mb, 5);
    EXPECT_EQ(d.nb, 6);
    EXPECT_EQ(d.kb, 7);
  }
}

TEST(SxGemmFront, ConstantsAndEmptyEntries) {
  EXPECT_EQ(zmt_blas_sx_get_kernel_api_version(), 1);
  EXPECT_EQ(zmt_blas_sx_dgemm_api_support(), 1);
  EXPECT_EQ(zmt_blas_sx_get_ikernel_api_version(), 1);
  EXPECT_EQ(zmt_blas_sx_xdgemm_internal_team(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, 1, 1),
            0);
  // Empty entries read nothing: null arguments are safe. (The earlier 64-bit
  // program's bdz strategy is real: tests/blas/kernel/def/def_vendor_gemm_test.cpp.)
  zmt_blas_sx_dgemm_map_thread_to_kernel(nullptr, nullptr);
#if !(ZMT_PREV_RELEASE && ZMT_BITS == 64)
  zmt_blas_sx_xdgemm_bdz(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
  zmt_blas_sx_dgemm_getbufs_bdz();
#endif
  zmt_blas_sx_dgemm_blk_info_0_brc(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
  // Returning from each call is the whole check.
  for (auto f : {zmt_blas_sx_xdgemm_internal, zmt_blas_sx_dgemm_kernel_0_bdz,
                 zmt_blas_sx_xdgemm0_1_brc, zmt_blas_sx_dgemm_mscale_brc, zmt_blas_sx_xsgemm0_brc,
                 zmt_blas_sx_dgemm_getbufs, zmt_blas_sx_dgemm_freebufs})
    f();
}

// ---- C scaling and rank-one updates -------------------------------------

TEST(SxRankOne, ScalingOfC) {
  SX_NEEDS_SSSE3();
  for (double beta : {-0.0, kNaN, 1.0, -1.5})
    for (zmt_int m : {7, 9})
      for (zmt_int ldc : {9, 10}) {
        const zmt_int n = 5;
        // The extra element lets C start one double past the vector's start. With ldc 9 the
        // columns then alternate in 16-byte alignment, while with ldc 10 they all share one.
        std::vector<double> c(static_cast<std::size_t>(ldc * n + 1));
        // Mixes NaN, -0.0 and ordinary values: the first entries are NaN, -0.0, -0.0, 0.75, -0.0,
        // NaN. A beta of zero must turn all of them into +0.0.
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = i % 5 == 0 ? kNaN : (i % 3 ? -0.0 : 0.25 * i);
        const std::vector<double> in = c;
        zmt_blas_sx_dgemm_mscale(&m, &n, &beta, c.data() + 1, &ldc);
        for (zmt_int j = 0; j < n; ++j)
          for (zmt_int i = 0; i < ldc; ++i) {
            const std::size_t at = static_cast<std::size_t>(1 + i + j * ldc);
            // Rows from m up to ldc lie between columns and must keep their bits. A beta of -0.0
            // equals 0.0 here, so it also expects +0.0.
            const double want = i >= m ? in[at] : (beta == 0.0 ? 0.0 : in[at] * beta);
            ASSERT_TRUE(same_bits(c[at], want)) << "beta " << beta << " m " << m << " (" << i << "," << j << ")";
          }
      }
}

TEST(SxRankOne, GemmOfDepthOne) {
  SX_NEEDS_SSSE3();
  const zmt_int m = 11, n = 4, ldc = 12;
  std::vector<double> x(40), y(20);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5 + 0.125 * static_cast<double>(i);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = -1.0 + 0.375 * static_cast<double>(i);
  struct Case {
    double alpha, beta;
    zmt_int incx, incy;
  };
  for (const Case& cs : {Case{0.0, 1.0, 1, 1}, Case{0.0, 0.0, 1, 1}, Case{0.0, 2.0, 1, 1},
                         Case{1.5, 0.0, 1, 1}, Case{1.5, 1.0, 2, -1}, Case{-0.5, 3.0, -1, 2}}) {
    std::vector<double> c(static_cast<std::size_t>(ldc * n));
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = i % 7 == 0 ? kNaN : 0.1 * static_cast<double>(i);
    const std::vector<double> in = c;
    // Negative increments step down from the address given.
    const double* xp = cs.incx < 0 ? x.data() + 30 : x.data();
    // Room is left below the start: with incy -1 the four reads are y[10] down to y[7], and with
    // incx -1 the eleven are x[30] down to x[20].
    const double* yp = cs.incy < 0 ? y.data() + 10 : y.data();
    // With alpha 0 the vectors are passed as null, so any read of them would crash the test.
    const bool unread = cs.alpha == 0.0;
    zmt_blas_sx_xdgemmger("N", "T", &m, &n, &cs.alpha, unread ? nullptr : xp, &cs.incx,
                          unread ? nullptr : yp, &cs.incy, &cs.beta, c.data(), &ldc, 1, 1);
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < ldc; ++i) {
        const std::size_t at = static_cast<std::size_t>(i + j * ldc);
        double want = in[at];
        if (i < m) {
          if (cs.alpha == 0.0) {
            want = cs.beta == 0.0 ? 0.0 : (cs.beta == 1.0 ? in[at] : in[at] * cs.beta);
          } else {
            // The order of rounding is part of the contract: y times alpha first, then x. In the
            // last case at i = 1, j = 1, y[2] = -0.25 gives t = 0.125, x[29] = 4.125 gives p =
            // 0.515625, and C becomes 1.3 * 3 + p.
            const double t = yp[j * cs.incy] * cs.alpha, p = xp[i * cs.incx] * t;
            want = cs.beta == 0.0 ? p : (cs.beta == 1.0 ? p + in[at] : in[at] * cs.beta + p);
          }
        }
        ASSERT_TRUE(same_bits(c[at], want)) << "alpha " << cs.alpha << " beta " << cs.beta
                                            << " (" << i << "," << j << ")";
      }
  }
}

TEST(SxRankOne, RankOneUpdate) {
  SX_NEEDS_SSSE3();
  struct Case {
    zmt_int m, n, incx, incy;
    double alpha;
  };
  // 1300 rows with a stride take the stack copy in chunks of 512, 512, 276.
  for (const Case& cs : {Case{1300, 3, 2, 1, 0.75}, Case{9, 5, -1, -2, -1.25}, Case{9, 5, 1, 1, 2.0},
                         Case{6, 4, 0, 1, 0.5}, Case{7, 3, 1, 1, kNaN}, Case{7, 3, 1, 1, 0.0}}) {
    const zmt_int lda = cs.m + 1;
    // An increment of 0 is counted as 1 so the vector still gets a full length; incy needs no such
    // step because no case sets it to 0.
    const zmt_int ax = cs.incx < 0 ? -cs.incx : (cs.incx ? cs.incx : 1);
    const zmt_int ay = cs.incy < 0 ? -cs.incy : cs.incy;
    std::vector<double> x(static_cast<std::size_t>(cs.m * ax + 1)), y(static_cast<std::size_t>(cs.n * ay + 1));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5 + 0.0625 * static_cast<double>(i % 97);
    // Every odd entry is zero, so with incy 1 every second column has a zero y(j).
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = i % 2 ? 0.0 : 1.0 + static_cast<double>(i);
    x[0] = kInf;  // meets a zero y(j): NaN, not skipped
    std::vector<double> a(static_cast<std::size_t>(lda * cs.n));
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = 0.01 * static_cast<double>(i);
    const std::vector<double> in = a;
    // Unlike in GemmOfDepthOne, the vectors' lowest address is passed even for negative
    // increments; pos turns a logical index into the element to read.
    zmt_blas_sx_xdger(&cs.m, &cs.n, &cs.alpha, x.data(), &cs.incx, y.data(), &cs.incy, a.data(), &lda);
    for (zmt_int j = 0; j < cs.n; ++j)
      for (zmt_int i = 0; i < lda; ++i) {
        const std::size_t at = static_cast<std::size_t>(i + j * lda);
        double want = in[at];
        // Alpha 0 must leave A alone even though x[0] is infinite, where computing the product
        // would give NaN. A NaN alpha is not equal to zero, so it does update.
        if (i < cs.m && !(cs.alpha == 0.0)) {
          const double xi = x[static_cast<std::size_t>(zmt_test::pos(i, cs.m, cs.incx))];
          const double yj = y[static_cast<std::size_t>(zmt_test::pos(j, cs.n, cs.incy))];
          want = in[at] + xi * (yj * cs.alpha);
        }
        ASSERT_TRUE(same_bits(a[at], want)) << "m " << cs.m << " incx " << cs.incx << " alpha "
                                            << cs.alpha << " (" << i << "," << j << ")";
      }
  }
}

}  // namespace
