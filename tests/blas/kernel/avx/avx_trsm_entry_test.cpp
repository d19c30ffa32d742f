// The avx set's DTRSM worker zmt_blas_avx_xdtrsm, called directly: every
// letter case against a plain substitution over sizes around the block
// tables of both sides; the one request for the panel solvers' buffers (its
// size fixed by the last band's triangle block); a refused request gives
// the unpacked solve's bits and prints nothing (the earlier release reports
// it to the error handler first); the alpha cases.
// 64-bit program only: the 32-bit avx set has routines of its own design.
#if ZMT_BITS == 64
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "blas/kernel/avx/avx_kernels.h"
#include "service/memory/memory.h"
#if ZMT_PREV_RELEASE
#include "service/memory/prev/memory_prev_internal.h"
#else
#include "service/memory/memory_internal.h"
#endif
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "tests/blas/models/trsm_a4_cases.h"
#include "tests/blas/models/vendor_gemm_problem.h"

ZMT_KSET_DECLARE_SET(avx)

namespace {

using i64 = long long;
using zmt_test::kInf;
using zmt_test::kNaN;
using zmt_test::same_bits;

class AvxTrsmEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx) GTEST_SKIP() << "this processor (or emulator) cannot run AVX code";
  }
};

struct Letters {
  const char *side, *uplo, *trans, *diag;
  std::string name() const { return std::string(side) + uplo + trans + diag; }
};

// The 16 cases; lower case, "C" and other letters read as the flag table
// says.
std::vector<Letters> all_letters() {
  std::vector<Letters> v;
  for (const char* s : {"L", "r"})
    for (const char* u : {"U", "x"})
      for (const char* t : {"N", "T", "c"})
        for (const char* d : {"N", "u"}) {
          if (*t == 'c' && *d == 'N') continue;  // "C" once per side and triangle
          v.push_back({s, u, t, d});
        }
  return v;
}

struct System {
  Letters c;
  i64 m, n, lda, ldb;
  std::vector<double> a, b;
  bool left() const { return *c.side == 'L'; }
  bool upper() const { return *c.uplo == 'U'; }
  bool trans() const { return *c.trans != 'N'; }
  bool unit() const { return *c.diag != 'N'; }
  System(Letters l, i64 mm, i64 nn, unsigned seed) : c(l), m(mm), n(nn) {
    const i64 order = left() ? m : n;
    a = zmt_trsm_a4::triangle(order, upper(), seed);
    lda = order + 1;
    if (unit())
      for (i64 i = 0; i < order; ++i) a[i + i * lda] = kNaN;  // never read
    ldb = m + 2;
    b = zmt_trsm_a4::values(ldb * n, seed + 1, -1.0, 1.0);
  }
  std::vector<double> run(double alpha, std::vector<double> bb) const {
    const zmt_int M = m, N = n, LA = lda, LB = ldb;
    zmt_blas_avx_xdtrsm(c.side, c.uplo, c.trans, c.diag, &M, &N, &alpha, a.data(), &LA, bb.data(),
                        &LB, 1, 1, 1, 1);
    return bb;
  }
  std::vector<double> unpacked(double alpha) const {
    std::vector<double> bb = b;
    const zmt_int M = m, N = n, LA = lda, LB = ldb;
    zmt_blas_avx_dtrsm_pst(c.side, c.uplo, c.trans, c.diag, &M, &N, &alpha, a.data(), &LA,
                           bb.data(), &LB);
    return bb;
  }
  // alpha·op(A)^-1·B or alpha·B·op(A)^-1 by plain substitution.
  std::vector<double> reference(double alpha) const {
    std::vector<double> bb = b;
    for (auto& v : bb) v *= alpha;
    const zmt_trsm_a4::Solve s{left(), upper(), trans(), unit(), m, n};
    return zmt_trsm_a4::reference(s, a, lda, bb);
  }
};

void expect_close(const System& s, const std::vector<double>& got, const std::vector<double>& want,
                  const std::string& what) {
  const i64 order = s.left() ? s.m : s.n;
  double worst = 0.0;
  for (i64 j = 0; j < s.n; ++j)
    for (i64 i = 0; i < s.ldb; ++i) {
      const double g = got[i + j * s.ldb], w = want[i + j * s.ldb];
      if (i >= s.m) {
        ASSERT_TRUE(same_bits(g, s.b[i + j * s.ldb])) << what << ": padding row changed";
        continue;
      }
      const double d = std::fabs(g - w);
      worst = std::isnan(d) ? 1e300 : std::max(worst, d);
    }
  ASSERT_LT(worst, 1e-12 * static_cast<double>(order)) << what;
}

// Every letter case over sizes on both sides of the block tables (m or n
// at 3, 4, 5, 31 to 33, 127 to 129, 255 to 257, 511 to 513), alpha -2.5.
TEST_F(AvxTrsmEntry, EveryCaseAgreesWithSubstitution) {
  struct Dims {
    i64 m, n;
  };
  const std::vector<Dims> dims = {{3, 5}, {4, 4},     {5, 3},     {31, 33},   {33, 31},
                                  {32, 9}, {129, 7},  {7, 129},   {127, 40},  {257, 9},
                                  {9, 257}, {255, 3}, {3, 256},   {513, 5},   {5, 512},
                                  {40, 511}};
  unsigned seed = 1;
  for (const Letters& c : all_letters())
    for (const Dims d : dims) {
      const System s(c, d.m, d.n, ++seed);
      expect_close(s, s.run(-2.5, s.b), s.reference(-2.5),
                   c.name() + " m " + std::to_string(d.m) + " n " + std::to_string(d.n));
      if (::testing::Test::HasFatalFailure()) return;
    }
}

// The solve's one buffer request, for the last band's triangle block g
// (left m = 255, 256; right n = 511, 512 and n = 2048 with m = 199 and
// 200): 1024·g + 8·g·r + 16384 bytes, r = ⌊g/2⌋ + 2 rounded up to 8; the
// earlier release asks the GEMM descriptor for an A panel of r × g and a B
// panel of 128 × g (each 512 bytes over, two 4096-byte alignment units
// beside) and an empty extension (two bytes). Seen in the memory
// manager's cache, which keeps the request of a block once it is returned.
TEST_F(AvxTrsmEntry, BufferRequestFollowsTheBlockTables) {
  struct Case {
    bool left;
    i64 m, n;
    std::size_t bytes[2];  // current, earlier release
  };
  for (const Case c : {Case{true, 255, 1, {557056, 558082}}, Case{true, 256, 1, {221184, 222210}},
                       Case{false, 1, 511, {221184, 222210}},
                       Case{false, 1, 512, {55296, 56322}}, Case{false, 199, 2048, {55296, 56322}},
                       Case{false, 200, 2048, {221184, 222210}}}) {
    const std::size_t bytes = c.bytes[ZMT_PREV_RELEASE ? 1 : 0];
    const i64 order = c.left ? c.m : c.n;
    // A unit identity triangle keeps the solve trivial.
    std::vector<double> a(static_cast<std::size_t>(order * order), 0.0);
    std::vector<double> b(static_cast<std::size_t>(c.m * c.n), 1.0);
    const zmt_int M = c.m, N = c.n, L = order, LB = c.m;
    const double one = 1.0;
    zmt_serv_free_buffers();
    zmt_blas_avx_xdtrsm(c.left ? "L" : "R", "U", "N", "U", &M, &N, &one, a.data(), &L, b.data(),
                        &LB, 1, 1, 1, 1);
#if ZMT_PREV_RELEASE
    zmt_mm_prev::cache_view v{};
    ASSERT_TRUE(zmt_mm_prev::view_entry(zmt_mm_prev::own_entry(), &v));
#else
    zmt_mm::cache_view v{};
    ASSERT_TRUE(zmt_mm::view_own_cache(&v));
#endif
    bool seen = false;
    for (int i = 0; i < v.count; ++i) seen |= v.requested[i] == bytes;
    EXPECT_TRUE(seen) << (c.left ? "left" : "right") << " m " << c.m << " n " << c.n
                      << ": no request of " << bytes << " bytes";
    for (double x : b) ASSERT_EQ(x, 1.0);
  }
}

// Without memory: the unpacked solve of the whole call (alpha included)
// bit for bit, nothing printed; the earlier release reports the refusal
// once as "xtrsm" (code 1089) before solving.
TEST_F(AvxTrsmEntry, RefusedBufferGivesTheUnpackedSolve) {
  const std::vector<std::string> reported(ZMT_PREV_RELEASE ? 1 : 0, "xtrsm 1089");
  for (const Letters& c : {Letters{"L", "U", "T", "N"}, Letters{"R", "L", "N", "U"},
                           Letters{"l", "x", "c", "u"}, Letters{"r", "U", "T", "N"}}) {
    const System s(c, 70, 45, 21);
    const std::vector<double> want = s.unpacked(-2.0);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    std::vector<double> got;
    std::vector<std::string> seen;
    {
      vendor_test::ReportRecorder reports;
      {
        zmt_test::NoMemory none;
        got = s.run(-2.0, s.b);
      }
      seen = reports.seen();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(err + out, "") << c.name();
    EXPECT_EQ(seen, reported) << c.name();
    ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(double))) << c.name();
  }
}

// alpha 0 (either sign) stores +0.0 without reading A; a NaN alpha scales
// B before the solve; alpha 1 does not scale; m or n of 0 or below touch
// nothing.
TEST_F(AvxTrsmEntry, AlphaCasesAndEmptySizes) {
  const Letters c{"L", "L", "N", "N"};
  System s(c, 9, 6, 5);
  s.b[0] = kNaN;
  s.b[1] = kInf;
  for (double z : {0.0, -0.0}) {
    const zmt_int M = s.m, N = s.n, LB = s.ldb;
    std::vector<double> bb = s.b;
    zmt_blas_avx_xdtrsm("L", "L", "N", "N", &M, &N, &z, nullptr, &M, bb.data(), &LB, 1, 1, 1, 1);
    for (i64 j = 0; j < s.n; ++j)
      for (i64 i = 0; i < s.m; ++i) ASSERT_TRUE(same_bits(bb[i + j * s.ldb], 0.0));
  }
  const std::vector<double> nan = s.run(kNaN, s.b);
  for (i64 j = 0; j < s.n; ++j)
    for (i64 i = 0; i < s.m; ++i) ASSERT_TRUE(std::isnan(nan[i + j * s.ldb]));
  System t(c, 9, 6, 6);
  expect_close(t, t.run(1.0, t.b), t.reference(1.0), "alpha 1");
  for (i64 mm : {0, -1})
    for (bool rows : {true, false}) {
      const zmt_int M = rows ? mm : 3, N = rows ? 3 : mm, L = 3;
      const double zero = 0.0;
      std::vector<double> bb(9, 4.0);
      zmt_blas_avx_xdtrsm("L", "U", "N", "N", &M, &N, &zero, nullptr, &L, bb.data(), &L, 1, 1, 1,
                          1);
      for (double v : bb) ASSERT_EQ(v, 4.0);
    }
}

}  // namespace

#endif  // ZMT_BITS == 64
