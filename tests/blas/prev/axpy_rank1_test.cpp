// The vector update zmt_blas_<set>_xdaxpy and the rank-one update
// zmt_blas_<set>_dger over it, in the avx512_hc, avx, sx3 and sx sets of the
// 64-bit earlier program (a row per set). Every element of y is y + alpha*x
// with the product rounded first, except in the many-core set outside its
// short path (both increments 1, x and y at the same 32-byte phase, n below
// 2048), where the product is fused; a zero y increment takes the terms in
// order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "blas/kernel/common/level12/axpy_strides.h"
#include "support/kernel_sets.h"
#include "support/page_end.h"
#include "support/spread_values.h"

#if ZMT_BITS == 64

#define ZMT_TEST_DECLARE_AXPY_GER(set)                                                          \
  extern "C" void zmt_blas_##set##_xdaxpy(const zmt_int*, const double*, const double*,        \
                                          const zmt_int*, double*, const zmt_int*);            \
  extern "C" void zmt_blas_##set##_dger(const zmt_int*, const zmt_int*, const double*,         \
                                        const double*, const zmt_int*, const double*,          \
                                        const zmt_int*, double*, const zmt_int*);
ZMT_TEST_DECLARE_AXPY_GER(sx)
ZMT_TEST_DECLARE_AXPY_GER(sx3)
ZMT_TEST_DECLARE_AXPY_GER(avx)
ZMT_TEST_DECLARE_AXPY_GER(avx512_hc)
#undef ZMT_TEST_DECLARE_AXPY_GER

namespace {

using zmt_test::ksets::Needs;

using axpy_fn = void (*)(const zmt_int*, const double*, const double*, const zmt_int*, double*,
                         const zmt_int*);
using ger_fn = void (*)(const zmt_int*, const zmt_int*, const double*, const double*,
                        const zmt_int*, const double*, const zmt_int*, double*, const zmt_int*);

struct Row {
  const char* set;
  axpy_fn axpy;
  ger_fn ger;
  Needs needs;
  bool fuses;  // products fused outside the short path
};

const Row kRows[] = {
    {"sx", zmt_blas_sx_xdaxpy, zmt_blas_sx_dger, Needs::ssse3, false},
    {"sx3", zmt_blas_sx3_xdaxpy, zmt_blas_sx3_dger, Needs::sse42, false},
    {"avx", zmt_blas_avx_xdaxpy, zmt_blas_avx_dger, Needs::avx, false},
    {"avx512_hc", zmt_blas_avx512_hc_xdaxpy, zmt_blas_avx512_hc_dger, Needs::avx512fcd, true},
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
double ld8(const void* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void st8(void* p, double v) { std::memcpy(p, &v, sizeof v); }
std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Bytes holding doubles at `shift` bytes past a 64-byte boundary (any
// shift, so a vector may sit off the 8-byte grid).
struct Buf {
  std::vector<unsigned char> store;
  unsigned char* base;
  Buf(std::size_t count, int shift) : store(count * 8 + 128) {
    const std::uintptr_t a = (addr(store.data()) + 63) / 64 * 64 + static_cast<unsigned>(shift);
    base = store.data() + (a - addr(store.data()));
  }
  double* p() const { return reinterpret_cast<double*>(base); }
  double get(std::size_t i) const { return ld8(base + 8 * i); }
  void set(std::size_t i, double v) { st8(base + 8 * i, v); }
};

// y after the update, element by element in the order the contract fixes.
std::vector<double> expected_axpy(const Row& r, zmt_int n, double alpha, const Buf& x,
                                  zmt_int incx, const Buf& y, zmt_int incy, std::size_t ylen) {
  std::vector<double> out(ylen);
  for (std::size_t q = 0; q < ylen; ++q) out[q] = y.get(q);
  if (n <= 0 || alpha == 0.0) return out;
  const bool aligned = ((addr(x.p()) | addr(y.p())) & 7) == 0;
  const bool short_path = incx == 1 && incy == 1 && aligned && 16 * n < 32768 &&
                          addr(x.p()) % 32 == addr(y.p()) % 32;
  const bool fused = r.fuses && !short_path;
  const zmt_int x0 = incx < 0 ? (1 - n) * incx : 0, y0 = incy < 0 ? (1 - n) * incy : 0;
  for (zmt_int i = 0; i < n; ++i) {
    const double xi = x.get(static_cast<std::size_t>(x0 + i * incx));
    double& yi = out[static_cast<std::size_t>(y0 + i * incy)];
    yi = fused ? std::fma(alpha, xi, yi) : yi + alpha * xi;
  }
  return out;
}

void check_axpy(const Row& r, zmt_int n, double alpha, zmt_int incx, zmt_int incy, int xshift,
                int yshift, const std::string& what) {
  const std::size_t xlen = static_cast<std::size_t>(n > 0 ? 1 + (n - 1) * std::llabs(incx) : 1);
  const std::size_t ylen = static_cast<std::size_t>(n > 0 ? 1 + (n - 1) * std::llabs(incy) : 1);
  Buf x(xlen, xshift), y(ylen, yshift);
  for (std::size_t q = 0; q < xlen; ++q) x.set(q, zmt_test::spread_value(q, 3));
  for (std::size_t q = 0; q < ylen; ++q) y.set(q, zmt_test::spread_value(q, 4));
  const std::vector<double> want = expected_axpy(r, n, alpha, x, incx, y, incy, ylen);
  r.axpy(&n, &alpha, x.p(), &incx, y.p(), &incy);
  for (std::size_t q = 0; q < ylen; ++q)
    ASSERT_TRUE(same_bits(y.get(q), want[q]))
        << what << " n " << n << " incx " << incx << " incy " << incy << " x+" << xshift
        << " y+" << yshift << " element " << q << " got " << y.get(q) << " want " << want[q];
}

#define RUNS_OR_SKIP(row)                                                        \
  do {                                                                           \
    if (!zmt_test::ksets::host_runs((row).needs))                                \
      GTEST_SKIP() << "this processor cannot run the " << (row).set << " set"; \
  } while (0)

class Axpy : public ::testing::TestWithParam<Row> {};
std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.set; }
void PrintTo(const Row& r, std::ostream* os) { *os << r.set; }

// Unit increments at every pair of 8-byte phases of x and y (same and
// different 16- and 32-byte phases, the realigned and carried paths), over
// lengths through every block size; n - p = 11 and 12 on the four-double
// paths come with the lengths 11 .. 15 and the phases.
TEST_P(Axpy, UnitPathsAtEveryPhase) {
  const Row& r = GetParam();
  RUNS_OR_SKIP(r);
  for (const zmt_int n : {1, 2, 3, 4, 5, 8, 11, 12, 13, 14, 15, 16, 31, 33, 64, 65, 100, 127,
                          130, 200, 2047, 2048, 2100})
    for (int xs = 0; xs < 32; xs += 8)
      for (int ys = 0; ys < 32; ys += 8) {
        check_axpy(r, n, -0.8125, 1, 1, xs, ys, "unit");
        if (HasFatalFailure()) return;
      }
}

// Strides, zero strides, negative strides and addresses off the 8-byte
// grid, around the block sizes of the strided paths.
TEST_P(Axpy, StridedPaths) {
  const Row& r = GetParam();
  RUNS_OR_SKIP(r);
  const zmt_int incs[][2] = {{2, 3}, {-1, -1}, {1, -1}, {-2, 1}, {0, 1}, {1, 0}, {3, 0},
                             {0, 0}, {-1, 2}, {1, 1}};
  for (const auto& inc : incs)
    for (const zmt_int n : {1, 2, 3, 4, 5, 7, 8, 9, 31, 32, 33, 40, 71})
      for (const int shift : {0, 8, 4}) {
        check_axpy(r, n, 1.375, inc[0], inc[1], shift, shift == 4 ? 0 : 8, "strided");
        if (HasFatalFailure()) return;
      }
}

// n = 0 and alpha = 0 (either sign) read neither vector; a NaN alpha makes
// every element NaN.
TEST_P(Axpy, EmptyZeroAndNaNAlpha) {
  const Row& r = GetParam();
  RUNS_OR_SKIP(r);
  const zmt_int one = 1;
  for (const zmt_int n : {0, -3}) {
    const double alpha = 2.0;
    r.axpy(&n, &alpha, nullptr, &one, nullptr, &one);
  }
  for (const double alpha : {0.0, -0.0}) {
    const zmt_int n = 5;
    r.axpy(&n, &alpha, nullptr, &one, nullptr, &one);
  }
  const zmt_int n = 37;
  std::vector<double> x(n, 1.0), y(n, 2.0);
  r.axpy(&n, &kNaN, x.data(), &one, y.data(), &one);
  for (double v : y) EXPECT_TRUE(std::isnan(v));
}

// Both increments -1 pair the same elements as both 1, on every path but
// the many-core short path (separately rounded where -1 and -1 take the
// fused strided path).
TEST_P(Axpy, BothMinusOneIsBothOne) {
  const Row& r = GetParam();
  RUNS_OR_SKIP(r);
  for (const zmt_int n : {3, 13, 64, 2048})
    for (int xs = 0; xs < 32; xs += 8) {
      if (r.fuses && n < 2048 && xs == 0) continue;
      Buf x(n, xs), y1(n, 0), y2(n, 0);
      for (zmt_int q = 0; q < n; ++q)
        x.set(q, zmt_test::spread_value(q, 8)), y1.set(q, zmt_test::spread_value(q, 9)),
            y2.set(q, zmt_test::spread_value(q, 9));
      const double alpha = 0.3;
      const zmt_int plus = 1, minus = -1;
      r.axpy(&n, &alpha, x.p(), &plus, y1.p(), &plus);
      r.axpy(&n, &alpha, x.p(), &minus, y2.p(), &minus);
      for (zmt_int q = 0; q < n; ++q)
        ASSERT_TRUE(same_bits(y1.get(q), y2.get(q))) << "n " << n << " x+" << xs << " " << q;
    }
}

// Neither vector is read past its last element: x (then y) ends at an
// unreadable page while the other sits at every 8-byte phase, so the
// carried, realigned and masked paths all meet the page.
TEST_P(Axpy, ReadsNothingPastTheEnd) {
  const Row& r = GetParam();
  RUNS_OR_SKIP(r);
  for (const zmt_int n : {1, 2, 3, 5, 11, 12, 13, 14, 15, 16, 65, 2048})
    for (int shift = 0; shift < 32; shift += 8)
      for (const bool x_at_end : {true, false}) {
        zmt_test::page_end e(static_cast<std::size_t>(n));
        ASSERT_NE(e.end(), nullptr);
        Buf other(static_cast<std::size_t>(n), shift);
        double* x = x_at_end ? e.last(static_cast<std::size_t>(n)) : other.p();
        double* y = x_at_end ? other.p() : e.last(static_cast<std::size_t>(n));
        for (zmt_int q = 0; q < n; ++q) st8(x + q, 1.0 + static_cast<double>(q)), st8(y + q, 2.0);
        const double alpha = 2.0;
        const zmt_int one = 1;
        r.axpy(&n, &alpha, x, &one, y, &one);
        for (zmt_int q = 0; q < n; ++q)
          ASSERT_EQ(ld8(y + q), 2.0 + 2.0 * (1.0 + static_cast<double>(q)))
              << "n " << n << " shift " << shift << " x at end " << x_at_end << " " << q;
      }
}

// The many-core member: the same data gives the separately rounded short
// path for n = 2047 and fused products for n = 2048 (checked element by
// element against both roundings above); the other members agree for both.
TEST_P(Axpy, ShortPathLimit) {
  const Row& r = GetParam();
  RUNS_OR_SKIP(r);
  for (const zmt_int n : {2047, 2048}) {
    check_axpy(r, n, 0.1, 1, 1, 0, 0, "limit");
    if (HasFatalFailure()) return;
  }
  Buf x(2048, 0), y1(2048, 0), y2(2048, 0);
  for (zmt_int q = 0; q < 2048; ++q)
    x.set(q, zmt_test::spread_value(q, 5)), y1.set(q, zmt_test::spread_value(q, 6)),
        y2.set(q, zmt_test::spread_value(q, 6));
  const double alpha = 0.1;
  const zmt_int one = 1, n1 = 2047, n2 = 2048;
  r.axpy(&n1, &alpha, x.p(), &one, y1.p(), &one);
  r.axpy(&n2, &alpha, x.p(), &one, y2.p(), &one);
  int differ = 0;
  for (zmt_int q = 0; q < 2047; ++q) differ += !same_bits(y1.get(q), y2.get(q));
  if (r.fuses)
    EXPECT_GT(differ, 0) << "fused and separate roundings should part somewhere";
  else
    EXPECT_EQ(differ, 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, Axpy, ::testing::ValuesIn(kRows), row_name);

// The unit path is taken for increments 1 and 1 or -1 and -1 only: their
// product is not the test, since it wraps to 1 for 3 and the inverse of 3
// (in 64 bits, and in 32 bits for the 32-bit inverse).
TEST(AxpyUnitStrides, BothOneOrBothMinusOne) {
  using zmt_axpy_strides::unit_pair;
  EXPECT_TRUE(unit_pair(1, 1));
  EXPECT_TRUE(unit_pair(-1, -1));
  EXPECT_FALSE(unit_pair(1, -1));
  EXPECT_FALSE(unit_pair(-1, 1));
  EXPECT_FALSE(unit_pair(0, 0));
  EXPECT_FALSE(unit_pair(65537, 65537));
  const std::int64_t inv3_64 = static_cast<std::int64_t>(0xAAAAAAAAAAAAAAABull);
  EXPECT_EQ(static_cast<std::int64_t>(3ull * static_cast<std::uint64_t>(inv3_64)), 1);
  EXPECT_FALSE(unit_pair(3, inv3_64));
  const std::int64_t inv3_32 = static_cast<std::int32_t>(0xAAAAAAABu);
  EXPECT_EQ(static_cast<std::int32_t>(3u * static_cast<std::uint32_t>(inv3_32)), 1);
  EXPECT_FALSE(unit_pair(3, inv3_32));
}

// ---------------------------------------------------------------------------
// The rank-one update.

class Ger : public ::testing::TestWithParam<Row> {};

// Column j gets the set's update with y(j)*alpha; a zero y element (either
// sign) leaves its column bit for bit, NaN and infinities in x included; a
// negative incy starts at y's highest-addressed element.
TEST_P(Ger, ColumnsOverTheSetsUpdate) {
  const Row& r = GetParam();
  RUNS_OR_SKIP(r);
  for (const zmt_int m : {1, 7, 13, 40})
    for (const zmt_int n : {1, 2, 5})
      for (const zmt_int incx : {1, -2})
        for (const zmt_int incy : {1, -1, 3}) {
          const zmt_int lda = m + 1;
          const std::size_t xl = static_cast<std::size_t>(1 + (m - 1) * std::llabs(incx));
          const std::size_t yl = static_cast<std::size_t>(1 + (n - 1) * std::llabs(incy));
          // A and its expected value at the same 64-byte phase: the set's
          // update may round by the alignment of its operands.
          const std::size_t size = static_cast<std::size_t>(lda * n);
          std::vector<double> x(xl), y(yl);
          Buf a(size, 0), want(size, 0);
          for (std::size_t q = 0; q < xl; ++q) x[q] = zmt_test::spread_value(q, 1);
          x[0] = kNaN;
          if (xl > 1) x[1] = kInf;
          for (std::size_t q = 0; q < yl; ++q) y[q] = zmt_test::spread_value(q, 2);
          for (std::size_t q = 0; q < size; ++q)
            a.set(q, zmt_test::spread_value(q, 3)), want.set(q, zmt_test::spread_value(q, 3));
          // y elements 0 (+0) and last (-0) in the walk order.
          const zmt_int y0 = incy < 0 ? (1 - n) * incy : 0;
          y[static_cast<std::size_t>(y0)] = 0.0;
          if (n > 2) y[static_cast<std::size_t>(y0 + (n - 1) * incy)] = -0.0;
          const double alpha = -1.5;
          for (zmt_int j = 0; j < n; ++j) {
            const double yj = y[static_cast<std::size_t>(y0 + j * incy)];
            if (yj == 0.0) continue;
            const double t = yj * alpha;
            const zmt_int one = 1;
            r.axpy(&m, &t, x.data(), &incx, want.p() + j * lda, &one);
          }
          r.ger(&m, &n, &alpha, x.data(), &incx, y.data(), &incy, a.p(), &lda);
          for (std::size_t q = 0; q < size; ++q)
            ASSERT_TRUE(same_bits(a.get(q), want.get(q)))
                << "m " << m << " n " << n << " incx " << incx << " incy " << incy << " " << q;
          // The zero columns kept their bits.
          for (std::size_t i = 0; i < static_cast<std::size_t>(m); ++i)
            ASSERT_TRUE(same_bits(a.get(i), zmt_test::spread_value(i, 3)));
        }
}

// m = 0, n <= 0, alpha 0 and m < 0 leave A as it is.
TEST_P(Ger, EmptyCallsLeaveA) {
  const Row& r = GetParam();
  RUNS_OR_SKIP(r);
  const zmt_int cases[][2] = {{0, 3}, {3, 0}, {3, -2}, {-3, 3}};
  std::vector<double> x(4, 1.0), y(4, 1.0), a(16, 5.0);
  const zmt_int one = 1, lda = 4;
  for (const auto& mn : cases) {
    const double alpha = 2.0;
    r.ger(&mn[0], &mn[1], &alpha, x.data(), &one, y.data(), &one, a.data(), &lda);
  }
  const zmt_int m = 3, n = 3;
  const double zero = 0.0;
  r.ger(&m, &n, &zero, nullptr, &one, nullptr, &one, a.data(), &lda);
  for (double v : a) EXPECT_EQ(v, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Sets, Ger, ::testing::ValuesIn(kRows), row_name);

}  // namespace

#endif  // ZMT_BITS == 64
