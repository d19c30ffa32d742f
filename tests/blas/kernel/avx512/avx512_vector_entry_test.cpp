// The vector and matrix-vector routines through the generic entries, with
// the processor's own choice of kernel set (and once more with the AVX2 set
// forced, CPU type 5, and the many-core set, CPU type 6): DGEMV, DTRSV,
// DGER, the rank-one DGEMM update, copy, dot, swap, scaling and IDAMAX
// against plain references, for positive and negative strides, on one and
// several threads. Where the chosen set is avx512, avx512_hc or avx2, its
// routines must be the ones bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "blas/dispatch/kset_built.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cpu_detect.h"
#include "service/threads/threads.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"

// Each check builds its operands from deterministic hashed values, works out the expected result
// with a plain loop, calls the public entry and compares. The vec type hides the stride, so the
// reference loops use logical indices while the routines get raw storage and an increment.
// Routines that round differently are compared within a tolerance; copies, swaps and scalings must
// match exactly. The expected values are formed before each call that overwrites its operand, or
// from a copy taken first. The binding check comes last, after the entries have been called, and
// reads the dispatch slots.
ZMT_KSET_DECLARE_SET(avx512)
ZMT_KSET_DECLARE_SET(avx2)
#if ZMT_KSET_BUILT_avx512_hc
ZMT_KSET_DECLARE_SET(avx512_hc)
#endif

namespace {

using zmt_test::hashed_value;
using zmt_test::pos;
using zmt_test::span;

using idx = zmt_int;

// A vector of n logical elements stored with stride inc (BLAS convention).
struct vec {
  // The body fills through operator[], which reads the members n and inc, so both must be set by
  // then. Filling by logical index means two vectors with the same salt hold the same logical
  // values whatever their strides. The gaps between strided elements keep the zeros of
  // std::vector.
  vec(idx n, idx inc, int salt) : n(n), inc(inc), v(span(n, inc)) {
    for (idx i = 0; i < n; ++i) (*this)[i] = hashed_value(i, salt);
  }
  double& operator[](idx i) { return v[pos(i, n, inc)]; }
  idx n, inc;
  std::vector<double> v;
};

// The bound is absolute: a scale of 50 allows 5e-11. The ASSERT leaves only this helper, so a
// caller's loop goes on and reports each wrong element.
void expect_close(double got, double want, double scale, const char* what, idx inc) {
  ASSERT_NEAR(got, want, 1e-12 * scale) << what << " inc " << inc;
}

// The parameter is the thread count handed to FixedThreads.
class Avx512VectorEntry : public ::testing::TestWithParam<int> {};

TEST_P(Avx512VectorEntry, AgreesWithPlainReferences) {
  // A forced many-core set (CPU type 6, or 8 read as 6) needs AVX-512 F and CD.
  const char* forced = std::getenv("ZMT_DEBUG_CPU_TYPE");
  // The null test must come first, because std::string cannot be built from a null pointer when
  // the variable is unset.
  if (forced && (std::string(forced) == "6" || std::string(forced) == "8") &&
      !zmt_test::host_cpu().avx512fcd)
    GTEST_SKIP() << "CPU type " << forced << " forces the many-core set, which needs AVX-512 F/CD; "
                 << "this processor (or emulator) does not offer them";
  zmt_test::FixedThreads threads(GetParam());
  // lda exceeds m by 3, so each column ends in three rows that belong to no operand. The DGER
  // check reads them back to see that they stay as they were.
  const idx m = 300, n = 260, lda = 303;
  std::vector<double> a(lda * n);
  for (idx q = 0; q < lda * n; ++q) a[q] = hashed_value(q, 1);
  // DGEMV large enough for the BLAS layer to split it over the threads.
  {
    const idx big = 2000;
    std::vector<double> g(big * big);
    for (idx q = 0; q < big * big; ++q) g[q] = hashed_value(q, 14);
    // y takes the opposite stride, so each pass pairs one forward and one backward vector.
    for (idx inc : {1, -1})
      for (const char* trans : {"N", "T"}) {
        const bool t = *trans == 'T';
        vec x(big, inc, 15), y(big, -inc, 16);
        std::vector<double> want(big);
        const double alpha = -1.0, beta = 0.5;
        // The reference has to be complete before the call, since beta * y[i] needs the old y and
        // DGEMV overwrites it.
        for (idx i = 0; i < big; ++i) {
          double s = 0;
          for (idx k = 0; k < big; ++k) s += (t ? g[k + i * big] : g[i + k * big]) * x[k];
          want[i] = alpha * s + beta * y[i];
        }
        const idx incy = -inc;
        // The lowest storage address is passed for negative strides too; under the BLAS convention
        // the routine finds logical element 0 at the far end itself.
        zmt_blas_dgemv(trans, &big, &big, &alpha, g.data(), &big, x.v.data(), &inc, &beta,
                       y.v.data(), &incy);
        for (idx i = 0; i < big; ++i) expect_close(y[i], want[i], 50.0, trans, inc);
      }
  }
  for (idx inc : {1, -1, 3, -2}) {
    // DGEMV, both products.
    for (const char* trans : {"N", "T"}) {
      const bool t = *trans == 'T';
      // The lengths swap with the product: "N" takes 260 elements of x into 300 of y, "T" takes
      // 300 into 260.
      const idx lenx = t ? m : n, leny = t ? n : m;
      vec x(lenx, inc, 2), y(leny, -inc, 3);
      std::vector<double> want(leny);
      const double alpha = 0.75, beta = -1.25;
      for (idx i = 0; i < leny; ++i) {
        double s = 0;
        for (idx k = 0; k < lenx; ++k) s += (t ? a[k + i * lda] : a[i + k * lda]) * x[k];
        want[i] = alpha * s + beta * y[i];
      }
      const idx incy = -inc;
      zmt_blas_dgemv(trans, &m, &n, &alpha, a.data(), &lda, x.v.data(), &inc, &beta, y.v.data(),
                     &incy);
      for (idx i = 0; i < leny; ++i) expect_close(y[i], want[i], 10.0, trans, inc);
    }
    // DTRSV, lower unit and upper non-unit (the LU's solve), and a transposed one.
    for (const char* letters : {"LNU", "UNN", "UTN"}) {
      const idx nt = 250;
      // The whole square is filled, including the triangle the solve must ignore and the diagonal
      // of the unit case. A kernel that read either would solve another system and fail the
      // residual check.
      std::vector<double> tri(lda * nt);
      for (idx j = 0; j < nt; ++j)
        for (idx i = 0; i < nt; ++i)
          tri[i + j * lda] = i == j ? 4.0 + hashed_value(i, 4) : hashed_value(i + j * lda, 5) / 8.0;
      vec b(nt, inc, 6);
      // The solve works in place, so the right-hand side is kept for the residual.
      vec rhs = b;
      zmt_blas_dtrsv(letters, letters + 1, letters + 2, &nt, tri.data(), &lda, b.v.data(), &inc);
      // Residual of op(A)·x against the right-hand side.
      const bool upper = letters[0] == 'U', tr = letters[1] == 'T', unit = letters[2] == 'U';
      for (idx i = 0; i < nt; ++i) {
        double s = 0;
        for (idx k = 0; k < nt; ++k) {
          // (r, c) is where op(A)(i, k) is stored. For "UTN" with i = 3 and k = 1 that is row 1,
          // column 3, inside the upper triangle; i = 1 and k = 3 gives row 3, column 1, which
          // counts as zero.
          const idx r = tr ? k : i, c = tr ? i : k;
          const bool inside = upper ? r <= c : r >= c;
          if (!inside) continue;
          s += (r == c && unit ? 1.0 : tri[r + c * lda]) * b[k];
        }
        expect_close(s, rhs[i], 1.0, letters, inc);
      }
    }
#if ZMT_BITS == 64
    // DGER (threaded by columns for n >= 128).
    {
      vec x(m, inc, 7), y(n, -inc, 8);
      std::vector<double> c = a;
      const double alpha = 0.5;
      zmt_blas_dger(&m, &n, &alpha, x.v.data(), &inc, y.v.data(), &y.inc, c.data(), &lda);
      // Rows run to lda, not m, so rows 300 to 302 are checked as unchanged.
      for (idx j = 0; j < n; ++j)
        for (idx i = 0; i < lda; ++i)
          expect_close(c[i + j * lda], i < m ? a[i + j * lda] + alpha * x[i] * y[j] : a[i + j * lda],
                       1.0, "dger", inc);
    }
#endif
    // The rank-one DGEMM update: x_i = x[i·incx] from the given address.
    {
      // Both increments stay positive: inc 3 gives incx 3 and incy 1, and inc -2 gives incx 1 and
      // incy 2.
      const idx incx = inc > 0 ? inc : 1, incy = inc > 0 ? 1 : 2;
      std::vector<double> xs(span(m, incx)), ys(span(n, incy)), c = a;
      for (std::size_t q = 0; q < xs.size(); ++q) xs[q] = hashed_value(q, 9);
      for (std::size_t q = 0; q < ys.size(); ++q) ys[q] = hashed_value(q, 10);
      const double alpha = 1.5, beta = 0.25;
      zmt_blas_dgemmger("N", "N", &m, &n, &alpha, xs.data(), &incx, ys.data(), &incy, &beta,
                        c.data(), &lda, 1, 1);
      for (idx j = 0; j < n; ++j)
        for (idx i = 0; i < m; ++i)
          expect_close(c[i + j * lda], beta * a[i + j * lda] + alpha * xs[i * incx] * ys[j * incy],
                       1.0, "dgemmger", inc);
    }
    // Level 1.
    const idx len = 5000;
    vec x(len, inc, 11), y(len, -inc, 12);
    double want = 0;
    for (idx i = 0; i < len; ++i) want += x[i] * y[i];
    const idx incy = -inc;
    expect_close(zmt_blas_xddot(&len, x.v.data(), &inc, y.v.data(), &incy), want, 100.0, "ddot",
                 inc);
    // Copies are swapped so that x and y remain as the expected values. A swap only moves data,
    // hence the exact comparison.
    vec xs = x, ys = y;
    zmt_blas_xdswap(&len, xs.v.data(), &inc, ys.v.data(), &incy);
    for (idx i = 0; i < len; ++i) ASSERT_TRUE(xs[i] == y[i] && ys[i] == x[i]) << "dswap " << inc;
    // A salt of its own gives z other contents than x, so a copy that wrote nothing would show.
    vec z(len, incy, 13);
    zmt_blas_dcopy(&len, x.v.data(), &inc, z.v.data(), &incy);
    for (idx i = 0; i < len; ++i) ASSERT_EQ(z[i], x[i]) << "dcopy " << inc;
    const double alpha = -3.0;
    zmt_blas_dscal(&len, &alpha, z.v.data(), &incy);
    // One multiplication is rounded in one way only, so scaling can be compared exactly on each
    // kernel set.
    for (idx i = 0; i < len; ++i) ASSERT_EQ(z[i], -3.0 * x[i]) << "dscal " << inc;
    if (inc > 0) {
      // Equal magnitudes at 1666 and 3333 with opposite signs test the tie: the first must win,
      // and the 1-based answer is 1667.
      x[len / 3] = -2.0;
      x[2 * len / 3] = 2.0;
      EXPECT_EQ(zmt_blas_idamax(&len, x.v.data(), &inc), len / 3 + 1) << inc;
    }
  }
  // The processor's set; when it is avx512, its routines answered.
  const auto chosen = zmt_dispatch::built_set(
      zmt_dispatch::table_set(zmt_serv_cpu_detect(), [] { return zmt_serv_cbwr_get(1) == 1; }));
  // Each #if block below closes the branch before it and opens the next, so the braces balance
  // whichever sets are built.
  if (chosen == zmt_dispatch::Set::avx512) {
    EXPECT_EQ(zmt_dispatch::slot_xddot.load(), &zmt_blas_avx512_xddot);
    EXPECT_EQ(zmt_dispatch::slot_xdswap.load(), &zmt_blas_avx512_xdswap);
    EXPECT_EQ(zmt_dispatch::slot_xdgemmger.load(), &zmt_blas_avx512_xdgemmger);
#if ZMT_BITS == 64
    EXPECT_EQ(zmt_dispatch::slot_xdgemv.load(), &zmt_blas_avx512_xdgemv);
    EXPECT_EQ(zmt_dispatch::slot_xdtrsv.load(), &zmt_blas_avx512_xdtrsv);
#endif
#if ZMT_KSET_BUILT_avx512_hc
  } else if (chosen == zmt_dispatch::Set::avx512_hc) {
    EXPECT_EQ(zmt_dispatch::slot_xddot.load(), &zmt_blas_avx512_hc_xddot);
    EXPECT_EQ(zmt_dispatch::slot_xdswap.load(), &zmt_blas_avx512_hc_xdswap);
    EXPECT_EQ(zmt_dispatch::slot_xdcopy.load(), &zmt_blas_avx512_hc_xdcopy);
    EXPECT_EQ(zmt_dispatch::slot_xdscal.load(), &zmt_blas_avx512_hc_xdscal);
    EXPECT_EQ(zmt_dispatch::slot_xidamax.load(), &zmt_blas_avx512_hc_xidamax);
    EXPECT_EQ(zmt_dispatch::slot_xdger.load(), &zmt_blas_avx512_hc_xdger);
    EXPECT_EQ(zmt_dispatch::slot_xdgemmger.load(), &zmt_blas_avx512_hc_xdgemmger);
    EXPECT_EQ(zmt_dispatch::slot_xdgemv.load(), &zmt_blas_avx512_hc_xdgemv);
    EXPECT_EQ(zmt_dispatch::slot_xdtrsv.load(), &zmt_blas_avx512_hc_xdtrsv);
#endif
#if ZMT_BITS == 64
  } else if (chosen == zmt_dispatch::Set::avx2) {
    EXPECT_EQ(zmt_dispatch::slot_xddot.load(), &zmt_blas_avx2_xddot);
    EXPECT_EQ(zmt_dispatch::slot_xdswap.load(), &zmt_blas_avx2_xdswap);
    EXPECT_EQ(zmt_dispatch::slot_xdgemv.load(), &zmt_blas_avx2_xdgemv);
    EXPECT_EQ(zmt_dispatch::slot_xdtrsv.load(), &zmt_blas_avx2_xdtrsv);
#endif
  } else {
    // Another set is no failure: the numeric checks above have already covered it, and only its
    // name is printed.
    std::printf("kernel set chosen for this processor: %s (not avx512 or avx2)\n",
                zmt_dispatch::set_name(chosen));
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, Avx512VectorEntry, ::testing::Values(1, 4, 8));

}  // namespace
