// The BLAS entries on the CPU type that binds the tx set in the earlier
// programs (1 in the 64-bit one, 3 in the 32-bit one), and in the 32-bit one
// also on type 4, which binds its sx set (each forced for the whole program
// per test, tx_entry.cmake): DGEMM, DTRSM, DGEMV, DTRSV and the LU's
// level-1 routines against plain references over the sizes 1, 2, 3, 4, 7,
// 112, 113, 225, 513 and 1025 (smaller ones under the emulator), every
// letter, both increment signs, one and several threads; the stubs are
// bound to the set's own members, and with the reproducibility branch on
// the type binds cnr_def.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "service/cpu/cbwr_internal.h"
#include "service/cpu/cpu_detect_internal.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/page_end.h"
#include "support/spread_values.h"
#include "tests/blas/models/gemm_reference.h"

// The declarations give the tests the members' addresses to compare with the dispatch slots. The
// sx set is used only by the 32-bit instantiation, and cnr_def only by the reproducibility test.
ZMT_KSET_DECLARE_SET(tx)
ZMT_KSET_DECLARE_SET(sx)
ZMT_KSET_DECLARE_SET(cnr_def)

namespace {

using idx = zmt_int;
using zmt_test::FixedThreads;
// This is 2^-52, the spacing of doubles just above 1. The error bounds below are this value times
// a small factor and a problem size.
constexpr double kEps = 2.220446049250313e-16;
// True in the 32-bit build, where the tests take the shorter size lists and use 3 threads instead
// of 8 for the threaded pass.
constexpr bool kEmulated = ZMT_BITS == 32;

// A set, the CPU type that binds it and its members behind the stubs.
struct SetCase {
  // SetUp also compares the name with "sx" to decide whether SSSE3 is needed, so renaming a set
  // changes which processors skip it.
  const char* name;
  const char* type;
  // The members have different signatures, so their addresses are kept as plain pointers. They are
  // only compared with the slots and never called through this struct.
  const void* xdgemm;
  const void* xdtrsm;
  const void* xdgemv;
  const void* xdtrsv;
  const void* dscal;
  const void* idamax;
  const void* xdswap;
};
// The set name is both turned into a string and pasted into the symbols: tx gives "tx" and the
// address of zmt_blas_tx_xdgemm. The set must therefore be a bare token, while the type is passed
// as a string literal.
#define ZMT_TEST_SET_CASE(set, type)                                                        \
  SetCase {                                                                                 \
    #set, type, reinterpret_cast<const void*>(&zmt_blas_##set##_xdgemm),                    \
        reinterpret_cast<const void*>(&zmt_blas_##set##_xdtrsm),                            \
        reinterpret_cast<const void*>(&zmt_blas_##set##_xdgemv),                            \
        reinterpret_cast<const void*>(&zmt_blas_##set##_xdtrsv),                            \
        reinterpret_cast<const void*>(&zmt_blas_##set##_dscal),                             \
        reinterpret_cast<const void*>(&zmt_blas_##set##_idamax),                            \
        reinterpret_cast<const void*>(&zmt_blas_##set##_xdswap)                             \
  }

// Printed as the set's name: CTest names each case after it (".../sx"),
// which is how tx_entry.cmake gives the case its CPU type.
void PrintTo(const SetCase& s, std::ostream* os) { *os << s.name; }

class TxEntry : public ::testing::TestWithParam<SetCase> {
 protected:
  // The processor checks come before the check of the CPU type, so a machine without the
  // instructions skips the case instead of failing it.
  void SetUp() override {
    const SetCase& s = GetParam();
    if (!zmt_test::host_cpu().sse3) GTEST_SKIP() << "this processor lacks SSE3";
    if (std::string(s.name) == "sx" && !zmt_test::host_cpu().ssse3)
      GTEST_SKIP() << "this processor lacks SSSE3";
    // The type binds the set for the whole program: without it the stubs
    // would bind whatever set the processor asks for, and nothing here
    // would test this one.
    const char* type = std::getenv("ZMT_DEBUG_CPU_TYPE");
    // The null test must come first, since a std::string cannot be built from a null pointer. A
    // fatal failure in SetUp also keeps the test body from running, so no case runs against the
    // wrong set.
    ASSERT_TRUE(type && std::string(type) == s.type)
        << "runs with ZMT_DEBUG_CPU_TYPE=" << s.type
        << " for the whole program (set by tx_entry.cmake), found "
        << (type ? type : "none");
  }
};

#if ZMT_BITS == 64
INSTANTIATE_TEST_SUITE_P(Sets, TxEntry, ::testing::Values(ZMT_TEST_SET_CASE(tx, "1")));
#else
// The two cases expect different values of the same environment variable, so one process can
// satisfy only one of them. Each has to be run in a process of its own.
INSTANTIATE_TEST_SUITE_P(Sets, TxEntry,
                         ::testing::Values(ZMT_TEST_SET_CASE(tx, "3"),
                                           ZMT_TEST_SET_CASE(sx, "4")));
#endif

std::vector<double> small_values(std::size_t count, unsigned seed) {
  std::vector<double> v = zmt_test::spread_values(count, seed);
  for (double& x : v) x = std::fmod(x, 1.0);
  return v;
}

// A well-conditioned k x k triangle (both halves filled: only one is read),
// diagonal 2 .. 3 in magnitude, the rest about 1/k; a unit diagonal holds
// NaN, which must not be read.
std::vector<double> triangle(idx k, idx lda, bool unit, unsigned seed) {
  // The max keeps at least one column for k = 0, so the buffer is not empty.
  std::vector<double> a = small_values(static_cast<std::size_t>(lda * std::max<idx>(k, 1)), seed);
  // After this division each off-diagonal element is below 1/k in magnitude, so the k - 1 of them
  // in a row add up to less than 1. Both the stored diagonal and a unit one then outweigh their
  // row, which keeps the solution from growing.
  for (double& v : a) v /= static_cast<double>(std::max<idx>(k, 1));
  // The sign alternates and the size varies: i = 0 gives 2.5 and i = 1 about -2.92. A solver that
  // mixes up two diagonal elements or loses a sign therefore gets a different answer.
  for (idx i = 0; i < k; ++i)
    a[i + i * lda] = unit ? zmt_test::kNaN : (i % 2 ? -1.0 : 1.0) * (2.5 + 0.5 * std::sin(i * 1.0));
  return a;
}

// Counts the doubles from the first to the last element, gaps included: len 3 with inc -2 needs 2
// * 2 + 1 = 5. The highest position that at() returns for the same arguments is one less. An empty
// vector still gets one slot.
std::size_t span(idx len, idx inc) {
  return static_cast<std::size_t>(len > 0 ? (len - 1) * (inc > 0 ? inc : -inc) + 1 : 1);
}
// Position of element i of a vector in the BLAS convention.
idx at(idx i, idx len, idx inc) { return inc > 0 ? i * inc : (len - 1 - i) * -inc; }

// A 4 x 4 GEMM (a single row or column would go to DGEMV): C := A*A + C
// with A and C all ones, so every element of C becomes 5.
double gemm4() {
  // The values are small integers, which doubles hold exactly, so callers can compare the result
  // with == whatever order the kernel adds in.
  std::vector<double> a(16, 1.0), c(16, 1.0);
  const idx n4 = 4;
  const double one = 1.0;
  zmt_blas_dgemm("N", "N", &n4, &n4, &n4, &one, a.data(), &n4, a.data(), &n4, &one, c.data(), &n4);
  return c[15];
}

// Each entry is called once before its slot is read, because the binding is done by the stub that
// the call goes through. Moving the checks above the calls would test slots that may not be bound
// yet.
TEST_P(TxEntry, StubsBindTheSetsMembers) {
  double c = 1.0, one = 1.0;
  const idx n1 = 1;
  EXPECT_EQ(gemm4(), 5.0);
  // These calls serve only to trigger the binding. With 1 x 1 operands of value 1 the solves and
  // the scaling leave c as it is and DGEMV raises it to 2, but no result is checked here.
  zmt_blas_dtrsm("L", "U", "N", "N", &n1, &n1, &one, &one, &n1, &c, &n1);
  zmt_blas_dgemv("N", &n1, &n1, &one, &one, &n1, &one, &n1, &one, &c, &n1);
  zmt_blas_dtrsv("U", "N", "N", &n1, &one, &n1, &c, &n1);
  zmt_blas_dscal(&n1, &one, &c, &n1);
  (void)zmt_blas_idamax(&n1, &c, &n1);
  double d = 2.0;
  zmt_blas_xdswap(&n1, &c, &n1, &d, &n1);
  const SetCase& s = GetParam();
  // The slots hold function pointers of different types, so the lambda is generic and drops the
  // type to match the pointers in SetCase.
  const auto bound = [](const auto& slot) { return reinterpret_cast<const void*>(slot.load()); };
  EXPECT_EQ(bound(zmt_dispatch::slot_xdgemm), s.xdgemm);
  EXPECT_EQ(bound(zmt_dispatch::slot_xdtrsm), s.xdtrsm);
  EXPECT_EQ(bound(zmt_dispatch::slot_xdgemv), s.xdgemv);
  EXPECT_EQ(bound(zmt_dispatch::slot_xdtrsv), s.xdtrsv);
  EXPECT_EQ(bound(zmt_dispatch::slot_dscal), s.dscal);
  EXPECT_EQ(bound(zmt_dispatch::slot_idamax), s.idamax);
  EXPECT_EQ(bound(zmt_dispatch::slot_xdswap), s.xdswap);
}

TEST_P(TxEntry, ReproducibilityBranchBindsTheReproducibleBaseline) {
  // The variable is set before the resets, so that the next detection reads it. The dispatch reset
  // then drops bindings left by earlier calls, and without it gemm4 could run through a slot that
  // is already bound.
  setenv("ZMT_CBWR", "COMPATIBLE", 1);
  zmt_serv_cpu_detect_reset();
  zmt_serv_cbwr_reset();
  zmt_dispatch::reset_all();
  const double c = gemm4();
  // The slot is read before the cleanup, since the second reset_all would discard the binding
  // under test.
  const auto bound = zmt_dispatch::slot_xdgemm.load();
  // The variable is removed and the state reset again before the checks, so later tests in the
  // process bind as if this one had not run.
  unsetenv("ZMT_CBWR");
  zmt_serv_cpu_detect_reset();
  zmt_serv_cbwr_reset();
  zmt_dispatch::reset_all();
  EXPECT_EQ(bound, &zmt_blas_cnr_def_xdgemm);
  EXPECT_EQ(c, 5.0);
}

struct GemmShape {
  idx m, n, k;
};

// Every listed size as m, n and k, every letter pair, beta 0 and not.
TEST_P(TxEntry, DgemmAgainstTheReference) {
  // The sizes 113, 225 and 1025 lie one past 112, 2 * 112 and 1024. Most large sizes are paired
  // with small ones, which keeps the plain reference affordable.
  const std::vector<GemmShape> shapes =
      kEmulated ? std::vector<GemmShape>{{1, 1, 1},   {2, 3, 4},    {7, 4, 3},   {33, 17, 40},
                                         {17, 40, 9}, {40, 9, 131}, {5, 70, 3},  {9, 2, 7}}
                : std::vector<GemmShape>{{1, 1, 1},      {2, 3, 4},       {7, 4, 3},
                                         {112, 113, 225}, {113, 7, 112},  {225, 112, 113},
                                         {513, 2, 7},     {4, 1025, 3},   {3, 7, 1025},
                                         {1025, 113, 112}};
  for (int threads : {1, kEmulated ? 3 : 8})
    for (const char* ta : {"N", "T", "c"})
      for (const char* tb : {"n", "t", "C"})
        for (const GemmShape& s : shapes) {
          // The object lives for one iteration, so every call gets its thread count afresh.
          FixedThreads team(threads);
          // The flag asks for transposed storage. It is true for both "T" and "c", since
          // conjugation changes nothing in a real matrix. The letters of B are compared with a
          // lower-case 'n' because that is how its list spells it.
          gemm_reference::operand a(s.m, s.k, ta[0] != 'N', 1, 21);
          gemm_reference::operand b(s.k, s.n, tb[0] != 'n', 2, 22);
          // The input block stays untouched, because the reference needs the old C after the call
          // has overwritten its copy.
          const gemm_reference::c_block in(s.m, s.n, 23);
          gemm_reference::c_block out = in;
          // The parity of k picks beta: k = 225 gives 0.5 and k = 112 gives 0. Both shape lists
          // hold odd and even depths, so both kinds of beta are met without another loop.
          const double alpha = -0.75, beta = s.k % 2 ? 0.5 : 0.0;
          zmt_blas_dgemm(ta, tb, &s.m, &s.n, &s.k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld,
                         &beta, out.v.data(), &out.ld);
          gemm_reference::expect_product(alpha, a, b, beta, in, out,
                                         std::string(ta) + tb + " " + std::to_string(s.m) + "x" +
                                             std::to_string(s.n) + "x" + std::to_string(s.k) +
                                             " threads " + std::to_string(threads));
          // The check lies in a helper that cannot end this test itself, so the loops stop here at
          // the first failing combination instead of reporting the same fault for all that follow.
          if (HasFailure()) return;
        }
}

struct TrsmShape {
  idx m, n;
};

// op(A)*X = alpha*B (or X*op(A)), checked by multiplying back: the residual
// of each element within a bound of its magnitudes.
TEST_P(TxEntry, DtrsmAgainstTheReference) {
  const std::vector<TrsmShape> shapes =
      kEmulated ? std::vector<TrsmShape>{{1, 1}, {2, 3}, {7, 4}, {37, 70}, {70, 7}, {4, 65}, {66, 3}}
                : std::vector<TrsmShape>{{1, 1},     {2, 3},     {7, 4},    {113, 225}, {225, 7},
                                         {513, 112}, {4, 1025}, {1025, 3}, {112, 113}};
  for (int threads : {1, kEmulated ? 3 : 8})
    for (char side : {'L', 'r'})
      for (char uplo : {'U', 'l'})
        for (char trans : {'N', 't', 'C'})
          for (char diag : {'N', 'u'})
            for (const TrsmShape& s : shapes) {
              // The letter C equals T for real data, so it runs only on blocks of up to 5000
              // elements. For example 4 x 1025 = 4100 runs, while 113 x 225 = 25425 is left to
              // 't'.
              if (trans == 'C' && s.m * s.n > 5000) continue;
              FixedThreads team(threads);
              const bool left = side == 'L', unit = diag == 'u', tr = trans != 'N';
              const bool upper = uplo == 'U';
              // The order of A follows the side: m on the left, n on the right. The leading
              // dimensions exceed the rows, so a kernel that confuses the two addresses the wrong
              // elements, and row m of B is free for the overwrite check.
              const idx k = left ? s.m : s.n, lda = k + 2, ldb = s.m + 1;
              const std::vector<double> a = triangle(k, lda, unit, 31);
              const std::vector<double> b0 =
                  zmt_test::spread_values(static_cast<std::size_t>(ldb * s.n), 32);
              // The solve works in place, so b0 keeps the right-hand side for multiplying back.
              std::vector<double> x = b0;
              const double alpha = 1.5;
              const char letters[4] = {side, uplo, trans, diag};
              // Each letter is passed by its address. The array has no terminating zero, which is
              // why the message below gives the length when it builds a string from it.
              zmt_blas_dtrsm(&letters[0], &letters[1], &letters[2], &letters[3], &s.m, &s.n,
                             &alpha, a.data(), &lda, x.data(), &ldb);
              // Gives element (i, j) of op(A) from the stored triangle. Transposing swaps the
              // indices, so for an upper A and 't' op(2, 0) reads a(0, 2). The other half yields 0
              // and a unit diagonal yields 1, both without touching the stored values.
              const auto op = [&](idx i, idx j) {
                const idx r = tr ? j : i, c = tr ? i : j;
                if (r == c) return unit ? 1.0 : a[r + c * lda];
                return (upper ? r < c : r > c) ? a[r + c * lda] : 0.0;
              };
              double worst = 0.0;
              for (idx j = 0; j < s.n; ++j)
                for (idx i = 0; i < s.m; ++i) {
                  double sum = 0.0, mag = 0.0;
                  for (idx t = 0; t < k; ++t) {
                    // On the left, row i of op(A) meets column j of X. On the right, row i of X
                    // meets column j of op(A).
                    const double p = left ? op(i, t) * x[t + j * ldb] : x[i + t * ldb] * op(t, j);
                    sum += p;
                    mag += std::fabs(p);
                  }
                  const double want = alpha * b0[i + j * ldb];
                  // The difference is divided by the size of the terms that made it up.
                  // Cancellation in the sum therefore does not count as an error, and the bound
                  // need not depend on how well A is conditioned.
                  worst = std::max(worst, std::fabs(sum - want) / (mag + std::fabs(want)));
                }
              // The allowance grows with the order of the triangle, as each element gathers up to
              // k rounded terms. For k = 113 it is about 2.0e-13.
              EXPECT_LT(worst, 8.0 * k * kEps)
                  << std::string(letters, 4) << " m=" << s.m << " n=" << s.n << " threads "
                  << threads;
              // Since ldb is m + 1, each column has exactly one element below the block. It must
              // keep its value exactly, or the solve has written outside its rows.
              for (idx j = 0; j < s.n; ++j)
                EXPECT_EQ(x[s.m + j * ldb], b0[s.m + j * ldb]) << "row past m written";
              if (HasFailure()) return;
            }
}

TEST_P(TxEntry, DgemvAgainstTheReference) {
  const std::vector<idx> ms = kEmulated ? std::vector<idx>{1, 2, 3, 4, 7, 17, 70}
                                        : std::vector<idx>{1, 2, 3, 4, 7, 112, 113, 225, 513, 1025};
  const std::vector<idx> ns = kEmulated ? std::vector<idx>{1, 3, 9, 33}
                                        : std::vector<idx>{1, 3, 113, 1025};
  for (int threads : {1, kEmulated ? 3 : 8})
    for (const char* trans : {"N", "t", "C"})
      for (idx m : ms)
        for (idx n : ns)
          for (idx incx : {1, -2})
            for (idx incy : {1, -1}) {
              FixedThreads team(threads);
              const bool t = trans[0] != 'N';
              // For 'N' x has n elements and y has m, and transposing swaps them. All the loops
              // and spans below use lx and ly, so one reference serves both forms.
              const idx lx = t ? m : n, ly = t ? n : m, lda = m + 1;
              const std::vector<double> a = small_values(static_cast<std::size_t>(lda * n), 41);
              const std::vector<double> x = small_values(span(lx, incx), 42);
              // The whole span is filled, including the gaps between elements when the increment
              // is not 1 or -1.
              const std::vector<double> y0 = small_values(span(ly, incy), 43);
              std::vector<double> y = y0;
              const double alpha = 1.25, beta = -0.5;
              zmt_blas_dgemv(trans, &m, &n, &alpha, a.data(), &lda, x.data(), &incx, &beta,
                             y.data(), &incy);
              double worst = 0.0;
              for (idx i = 0; i < ly; ++i) {
                double s = 0.0, mag = 0.0;
                for (idx l = 0; l < lx; ++l) {
                  // The transposed product runs down column i of A, the plain one along row i.
                  // With a negative increment at() reads x from its far end.
                  const double p = (t ? a[l + i * lda] : a[i + l * lda]) * x[at(l, lx, incx)];
                  s += p;
                  mag += std::fabs(p);
                }
                const double w = beta * y0[at(i, ly, incy)] + alpha * s;
                const double bound = std::fabs(alpha) * mag + std::fabs(beta * y0[at(i, ly, incy)]);
                // The tiny addend only prevents 0 / 0 when all the terms of an element are zero.
                // Next to any ordinary bound it is lost in rounding.
                worst = std::max(worst, std::fabs(y[at(i, ly, incy)] - w) / (bound + 1e-300));
              }
              // The sum has lx terms, and the extra 2 leaves room for scaling by alpha and adding
              // the beta term. For lx = 1025 the limit is about 9.1e-13.
              ASSERT_LT(worst, 4.0 * (lx + 2) * kEps)
                  << trans << " m=" << m << " n=" << n << " incx=" << incx << " incy=" << incy
                  << " threads " << threads;
            }
}

TEST_P(TxEntry, DtrsvAgainstTheReference) {
  const std::vector<idx> ns = kEmulated ? std::vector<idx>{1, 2, 3, 4, 7, 33, 70, 129}
                                        : std::vector<idx>{1, 2, 3, 4, 7, 112, 113, 225, 513, 1025};
  for (int threads : {1, kEmulated ? 3 : 8})
    for (char uplo : {'U', 'l'})
      for (char trans : {'N', 't', 'C'})
        for (char diag : {'N', 'u'})
          for (idx n : ns)
            for (idx incx : {1, -1, 2}) {
              FixedThreads team(threads);
              const bool unit = diag == 'u', tr = trans != 'N', upper = uplo == 'U';
              const idx lda = n + 1;
              const std::vector<double> a = triangle(n, lda, unit, 51);
              // The right-hand side is laid out with the increment of x, so one position function
              // serves both: with n = 4 and incx = -1, element 0 sits at position 3.
              const std::vector<double> b0 = zmt_test::spread_values(span(n, incx), 52);
              std::vector<double> x = b0;
              const char letters[3] = {uplo, trans, diag};
              zmt_blas_dtrsv(&letters[0], &letters[1], &letters[2], &n, a.data(), &lda, x.data(),
                             &incx);
              // The same view of op(A) as in the DTRSM test, so the solution can be multiplied
              // back without solving the system a second time.
              const auto op = [&](idx i, idx j) {
                const idx r = tr ? j : i, c = tr ? i : j;
                if (r == c) return unit ? 1.0 : a[r + c * lda];
                return (upper ? r < c : r > c) ? a[r + c * lda] : 0.0;
              };
              double worst = 0.0;
              for (idx i = 0; i < n; ++i) {
                double s = 0.0, mag = 0.0;
                for (idx t = 0; t < n; ++t) {
                  const double p = op(i, t) * x[at(t, n, incx)];
                  s += p;
                  mag += std::fabs(p);
                }
                const double want = b0[at(i, n, incx)];
                worst = std::max(worst, std::fabs(s - want) / (mag + std::fabs(want)));
              }
              // An assertion ends the test at once, so these loops need no separate check for
              // earlier failures. For n = 1025 the limit is about 1.8e-12.
              ASSERT_LT(worst, 8.0 * n * kEps) << std::string(letters, 3) << " n=" << n
                                               << " incx=" << incx << " threads " << threads;
            }
}

// The LU's level-1 routines: swap, scaling and the index search.
TEST_P(TxEntry, LevelOneAgainstTheReference) {
  const std::vector<idx> ns = kEmulated ? std::vector<idx>{1, 2, 3, 4, 7, 33, 70, 129}
                                        : std::vector<idx>{1, 2, 3, 4, 7, 112, 113, 225, 513, 1025};
  for (int threads : {1, kEmulated ? 3 : 8})
    for (idx n : ns)
      for (idx incx : {1, -1, 3})
        for (idx incy : {1, -2}) {
          FixedThreads team(threads);
          const std::string what = "n=" + std::to_string(n) + " incx=" + std::to_string(incx) +
                                   " incy=" + std::to_string(incy);
          const std::vector<double> x0 = zmt_test::spread_values(span(n, incx), 61);
          const std::vector<double> y0 = zmt_test::spread_values(span(n, incy), 62);
          std::vector<double> x = x0, y = y0;
          // Elements pair by index and not by address: with n = 3, incx = 1 and incy = -2, x[0]
          // trades places with y[4]. A swap does no arithmetic, so the comparison is exact.
          zmt_blas_xdswap(&n, x.data(), &incx, y.data(), &incy);
          for (idx i = 0; i < n; ++i) {
            ASSERT_EQ(x[at(i, n, incx)], y0[at(i, n, incy)]) << "swap " << what;
            ASSERT_EQ(y[at(i, n, incy)], x0[at(i, n, incx)]) << "swap " << what;
          }
          if (incx > 0) {
            // Scaling and the search take positive increments only.
            x = x0;
            const double alpha = -0.3;
            // Each element is a single product, so there is no order of summation to differ in and
            // the comparison can be exact.
            zmt_blas_dscal(&n, &alpha, x.data(), &incx);
            for (idx i = 0; i < n; ++i)
              ASSERT_EQ(x[i * incx], alpha * x0[i * incx]) << "dscal " << what;
            // The strict comparison keeps the first of several equal maxima, as the BLAS search
            // does. The routine counts from 1, hence best + 1 below.
            idx best = 0;
            for (idx i = 1; i < n; ++i)
              if (std::fabs(x0[i * incx]) > std::fabs(x0[best * incx])) best = i;
            ASSERT_EQ(zmt_blas_idamax(&n, x0.data(), &incx), best + 1) << "idamax " << what;
          }
        }
}

// Every operand ending where an unreadable page begins (a read past it
// faults): DGEMM, DTRSM, DGEMV, DTRSV and the level-1 routines, each
// against a plain reference.
TEST_P(TxEntry, OperandsEndingAtAPage) {
  // A column-major block (or vector) of `count` doubles at a page end.
  struct block {
    explicit block(std::size_t count, unsigned seed) : mem(count), p(mem.last(count)) {
      const std::vector<double> v = small_values(count, seed);
      std::copy(v.begin(), v.end(), p);
    }
    // Must stay declared before p, because members are initialised in order of declaration and p
    // is taken from mem.
    zmt_test::page_end mem;
    double* p;
  };
  // None of the sizes is a multiple of 4, so kernels working in groups of 4 have leftover rows and
  // columns right where the memory ends.
  const idx m = 13, n = 10, k = 11;
  for (const char* ta : {"N", "T"})
    for (const char* tb : {"N", "T"}) {
      // This name hides the position function at() within the loop, so the code here uses plain
      // indices and increments of 1.
      const bool at = ta[0] == 'T', bt = tb[0] == 'T';
      // The leading dimensions are exactly the stored rows. Any padding would put unused elements
      // between the last column's data and the page.
      const idx lda = at ? k : m, ldb = bt ? n : k, ldc = m;
      block a(static_cast<std::size_t>(lda * (at ? m : k)), 71),
          b(static_cast<std::size_t>(ldb * (bt ? k : n)), 72), c(static_cast<std::size_t>(m * n), 73);
      ASSERT_NE(c.p, nullptr);
      const std::vector<double> c0(c.p, c.p + m * n);
      const double alpha = 0.5, beta = -1.5;
      zmt_blas_dgemm(ta, tb, &m, &n, &k, &alpha, a.p, &lda, b.p, &ldb, &beta, c.p, &ldc);
      for (idx j = 0; j < n; ++j)
        for (idx i = 0; i < m; ++i) {
          double s = 0.0, mag = 0.0;
          for (idx l = 0; l < k; ++l) {
            const double p = (at ? a.p[l + i * lda] : a.p[i + l * lda]) *
                             (bt ? b.p[j + l * ldb] : b.p[l + j * ldb]);
            s += p;
            mag += std::fabs(p);
          }
          const double want = alpha * s + beta * c0[i + j * ldc];
          // The comparison allows equality, so an exact result passes even where the bound is
          // zero.
          ASSERT_LE(std::fabs(c.p[i + j * ldc] - want), 8 * k * kEps * (mag + std::fabs(c0[i + j * ldc])))
              << "dgemm " << ta << tb << " (" << i << "," << j << ")";
        }
      // y := A*x and A^T*x, x and y at page ends too.
      const bool t = at;
      // The m x k matrix is a fresh block and only the letter of A matters here, so both passes
      // over tb repeat the same DGEMV case.
      const idx lx = t ? m : k, ly = t ? k : m, one = 1;
      block av(static_cast<std::size_t>(m * k), 74), x(lx, 75), y(ly, 76);
      const std::vector<double> y0(y.p, y.p + ly);
      zmt_blas_dgemv(ta, &m, &k, &alpha, av.p, &m, x.p, &one, &beta, y.p, &one);
      for (idx i = 0; i < ly; ++i) {
        double s = 0.0, mag = 0.0;
        for (idx l = 0; l < lx; ++l) {
          const double p = (t ? av.p[l + i * m] : av.p[i + l * m]) * x.p[l];
          s += p;
          mag += std::fabs(p);
        }
        ASSERT_LE(std::fabs(y.p[i] - (alpha * s + beta * y0[i])),
                  8 * lx * kEps * (mag + std::fabs(y0[i])))
            << "dgemv " << ta << " " << i;
      }
    }
  // Triangular solves with the triangle and B (or x) at page ends.
  for (char uplo : {'U', 'L'})
    for (char trans : {'N', 'T'}) {
      const idx kk = 12, nr = 5;
      const std::vector<double> tri = triangle(kk, kk, false, 77);
      block a(static_cast<std::size_t>(kk * kk), 78), b(static_cast<std::size_t>(kk * nr), 79),
          x(kk, 80);
      // Replaces the filler by the triangle. Both hold kk * kk elements because the triangle is
      // built with a leading dimension of kk.
      std::copy(tri.begin(), tri.end(), a.p);
      const std::vector<double> b0(b.p, b.p + kk * nr), x0(x.p, x.p + kk);
      const double one = 1.0;
      const idx inc = 1;
      const char letters[4] = {'L', uplo, trans, 'N'};
      zmt_blas_dtrsm(&letters[0], &letters[1], &letters[2], &letters[3], &kk, &nr, &one, a.p,
                     &kk, b.p, &kk);
      // DTRSV takes no side letter, so it starts at the second entry of the array it shares with
      // DTRSM.
      zmt_blas_dtrsv(&letters[1], &letters[2], &letters[3], &kk, a.p, &kk, x.p, &inc);
      const auto op = [&](idx i, idx j) {
        const idx r = trans == 'T' ? j : i, c = trans == 'T' ? i : j;
        return (r == c || (uplo == 'U' ? r < c : r > c)) ? a.p[r + c * kk] : 0.0;
      };
      // One loop checks both solves: columns 0 to nr - 1 belong to DTRSM, and the extra pass j =
      // nr looks at the DTRSV vector.
      for (idx j = 0; j <= nr; ++j)
        for (idx i = 0; i < kk; ++i) {
          const double* sol = j < nr ? b.p + j * kk : x.p;
          const double want = j < nr ? b0[i + j * kk] : x0[i];
          double s = 0.0, mag = 0.0;
          for (idx l = 0; l < kk; ++l) s += op(i, l) * sol[l], mag += std::fabs(op(i, l) * sol[l]);
          ASSERT_LE(std::fabs(s - want), 8 * kk * kEps * (mag + std::fabs(want)))
              << uplo << trans << (j < nr ? " dtrsm" : " dtrsv") << " row " << i;
        }
    }
  // Swap, scaling and the search on vectors at page ends.
  for (idx len : {1, 2, 7, 33}) {
    block x(len, 81), y(len, 82);
    const std::vector<double> x0(x.p, x.p + len), y0(y.p, y.p + len);
    const idx inc = 1;
    zmt_blas_xdswap(&len, x.p, &inc, y.p, &inc);
    // After the swap x holds the old y, which is why the scaling check below compares with y0.
    EXPECT_TRUE(std::equal(x0.begin(), x0.end(), y.p) && std::equal(y0.begin(), y0.end(), x.p))
        << "dswap " << len;
    const double alpha = 3.0;
    zmt_blas_dscal(&len, &alpha, x.p, &inc);
    for (idx i = 0; i < len; ++i) EXPECT_EQ(x.p[i], alpha * y0[i]) << "dscal " << len;
    idx best = 0;
    // The search runs on the scaled vector, so the expected index is taken from x.p after DSCAL
    // and not from the saved values.
    for (idx i = 1; i < len; ++i)
      if (std::fabs(x.p[i]) > std::fabs(x.p[best])) best = i;
    EXPECT_EQ(zmt_blas_idamax(&len, x.p, &inc), best + 1) << "idamax " << len;
  }
}

}  // namespace
