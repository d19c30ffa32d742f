// The tx set's borrowed members against the members of the sets whose
// sources they compile: each row runs both on the same data and compares
// the bits. In the 64-bit earlier program: the baseline set's
// triangular-solve entry steps, subnormal test, unpacked and diagonal-block
// solves; the sx set's matrix-vector product, triangular vector solve,
// level-1 routines, scaling pass (with the tx set's clearing and scaling
// halves of it) and unpacked GEMM (all but the tx set's own
// transposed-both form with beta 0, whose order tx_gemm_driver_test
// models; its second name is the same body). In the 32-bit one: the
// baseline set's four-row triangular solve (entry and right-side levels
// where no GEMM update runs: with one, each set's own GEMM gives its own
// last bits), subnormal test, unpacked and diagonal-block solves and
// matrix-vector product; the sx set's triangular vector solve, swap,
// scalings and index searches, scaling pass and unpacked GEMM (its second
// name there is dgemmpst). Operands that a routine writes are two copies
// at the same offset past a 64-byte boundary, so routines that choose
// their loops by address take the same road on both; values are spread
// over many binades.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "blas/kernel/common/kset_interface.h"
#include "blas/kernel/tx/tx_driver.h"
#include "support/host_cpu.h"
#include "support/spread_values.h"
#include "tests/blas/kernel/tx/prev/tx_test_support.h"

ZMT_KSET_DECLARE_SET(tx)
ZMT_KSET_DECLARE_SET(sx)
ZMT_KSET_DECLARE_SET(def)

#define TX_TRSM_PARAMS                                                                        \
  const char *, const char *, const char *, const char *, const zmt_int *, const zmt_int *,   \
      const double *, const double *, const zmt_int *, double *, const zmt_int *, zmt_strlen, \
      zmt_strlen, zmt_strlen, zmt_strlen
extern "C" {
int zmt_blas_tx_dtrsm_has_denormal(const zmt_int*, const double*, const zmt_int*);
int zmt_blas_def_dtrsm_has_denormal(const zmt_int*, const double*, const zmt_int*);
void zmt_blas_tx_dtrsm_pst(TX_TRSM_PARAMS);
void zmt_blas_def_dtrsm_pst(TX_TRSM_PARAMS);
void zmt_blas_tx_dtrsm_i(TX_TRSM_PARAMS);
void zmt_blas_def_dtrsm_i(TX_TRSM_PARAMS);
void zmt_blas_tx_dtrsm_l1(TX_TRSM_PARAMS);
void zmt_blas_def_dtrsm_l1(TX_TRSM_PARAMS);
void zmt_blas_tx_dtrsm_l2(TX_TRSM_PARAMS);
void zmt_blas_def_dtrsm_l2(TX_TRSM_PARAMS);
void zmt_blas_sx_dgemm_pst(ZMT_KSET_GEMM_PARAMS);
void zmt_blas_tx_dgemm_pst(ZMT_KSET_GEMM_PARAMS);
}

namespace {

using tx_test::bits;
using tx_test::i64;

constexpr bool k64 = ZMT_BITS == 64;
// The source of the matrix-vector product, and the unpacked GEMM's second
// name (the same body).
#if ZMT_BITS == 64
#define ZMT_TX_GEMV_SOURCE zmt_blas_sx_xdgemv
#define ZMT_TX_PST_SECOND zmt_blas_tx_dgemm_pst_brc
#else
#define ZMT_TX_GEMV_SOURCE zmt_blas_def_xdgemv
#define ZMT_TX_PST_SECOND zmt_blas_tx_dgemmpst
#endif

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<double> values(std::size_t count, unsigned seed) {
  return zmt_test::spread_values(count, seed);
}

// Values below 1 in magnitude (still over a dozen binades), for matrices
// that multiply a solution or a vector many times.
std::vector<double> small_values(std::size_t count, unsigned seed) {
  std::vector<double> v = values(count, seed);
  for (double& x : v) x = std::fmod(x, 1.0);
  return v;
}

// A k x k triangle in an lda x k array (both halves filled), diagonal
// 1.5 .. 2.5, the rest about 1/k in size.
std::vector<double> triangle(i64 k, i64 lda, unsigned seed) {
  std::vector<double> a = small_values(static_cast<std::size_t>(lda * k), seed);
  for (double& v : a) v /= static_cast<double>(k);
  for (i64 i = 0; i < k; ++i) a[i + i * lda] = 2.0 + 0.5 * std::sin(static_cast<double>(i));
  return a;
}

// Two copies of an operand `off` doubles past a 64-byte boundary, with two
// guard words on either side.
class twin {
 public:
  twin(const std::vector<double>& init, std::size_t off) : count_(init.size() + off + 2) {
    for (int s = 0; s < 2; ++s) {
      store_[s].assign(count_ + 8, 5.5);
      const auto u = reinterpret_cast<std::uintptr_t>(store_[s].data());
      base_[s] = store_[s].data() + ((64 - u % 64) % 64) / 8;
      p_[s] = base_[s] + off;
      std::copy(init.begin(), init.end(), p_[s]);
    }
  }
  double* tx() { return p_[0]; }
  double* source() { return p_[1]; }
  // Bitwise equal, guards included.
  ::testing::AssertionResult same() const {
    for (std::size_t e = 0; e < count_; ++e)
      if (bits(base_[0][e]) != bits(base_[1][e]))
        return ::testing::AssertionFailure()
               << "word " << e << ": tx " << base_[0][e] << ", source " << base_[1][e];
    return ::testing::AssertionSuccess();
  }

 private:
  std::size_t count_;
  std::vector<double> store_[2];
  double* base_[2];
  double* p_[2];
};

std::size_t span(i64 len, i64 inc) {
  return static_cast<std::size_t>(len > 0 ? (len - 1) * (inc > 0 ? inc : -inc) + 1 : 1);
}

// ---- the rows ----------------------------------------------------------------

// Subnormal test: zeros, the smallest normal number, infinities and NaN do
// not count; a subnormal of either sign at or off the stride does or not.
void has_denormal() {
  const std::vector<double> base = values(40, 1);
  for (double special : {0.0, -0.0, 4.9e-324, -1e-310, std::numeric_limits<double>::min(), kInf,
                         kNaN})
    for (std::size_t at : {0u, 7u, 19u})
      for (i64 stride : {1, 3})
        for (i64 n : {0, 1, 7, 13}) {
          std::vector<double> d = base;
          d[at] = special;
          EXPECT_EQ(zmt_blas_tx_dtrsm_has_denormal(&n, d.data(), &stride),
                    zmt_blas_def_dtrsm_has_denormal(&n, d.data(), &stride))
              << special << " at " << at << " stride " << stride << " n " << n;
        }
}

using trsm_fn = void (*)(TX_TRSM_PARAMS);

// One solve of both members over the letter cases and shapes given.
void trsm_pair(trsm_fn tx, trsm_fn source, const std::vector<char>& sides,
               const std::vector<std::pair<i64, i64>>& shapes, const std::vector<double>& alphas,
               bool subnormal_diagonal, const std::vector<const char*>& diags = {"N", "u"}) {
  for (char side : sides)
    for (const auto& [m, n] : shapes)
      for (const char* uplo : {"U", "l"})
        for (const char* trans : {"N", "t", "C"})
          for (const char* diag : diags)
            for (double alpha : alphas)
              for (std::size_t off : {0u, 1u}) {
                const i64 k = side == 'L' || side == 'l' ? m : n, lda = k + 1, ldb = m + 3;
                std::vector<double> a = triangle(k, lda, 3);
                if (subnormal_diagonal && k > 2) a[2 + 2 * lda] = -2.5e-315;
                twin b(values(static_cast<std::size_t>(ldb * n), 4), off);
                const char s[2] = {side, 0};
                tx(s, uplo, trans, diag, &m, &n, &alpha, a.data(), &lda, b.tx(), &ldb, 1, 1, 1,
                   1);
                source(s, uplo, trans, diag, &m, &n, &alpha, a.data(), &lda, b.source(), &ldb, 1,
                       1, 1, 1);
                EXPECT_TRUE(b.same()) << side << uplo << trans << diag << " m=" << m
                                      << " n=" << n << " alpha=" << alpha << " off=" << off;
              }
}

void trsm_pst() {
  trsm_pair(zmt_blas_tx_dtrsm_pst, zmt_blas_def_dtrsm_pst, {'L', 'r'},
            {{1, 1}, {5, 3}, {17, 9}, {40, 33}}, {-0.75, 1.0, 0.0}, true);
}

void trsm_i() {
  trsm_pair(zmt_blas_tx_dtrsm_i, zmt_blas_def_dtrsm_i, {'R', 'L'}, {{1, 1}, {9, 5}, {33, 40}},
            {1.0, -0.75}, false);
}

// The right side's blocking levels with one diagonal block each (n <= 64):
// the row panels of both levels and their solves, no GEMM update.
void trsm_levels() {
  const std::vector<std::pair<i64, i64>> shapes = {{1, 64}, {300, 33}, {k64 ? 1025 : 520, 7}};
  trsm_pair(zmt_blas_tx_dtrsm_l1, zmt_blas_def_dtrsm_l1, {'R'}, shapes, {1.0}, false);
  trsm_pair(zmt_blas_tx_dtrsm_l2, zmt_blas_def_dtrsm_l2, {'R'}, shapes, {1.0}, false);
}

// The entry: right-side solves without a GEMM update (with one, the sets'
// own GEMMs give other last bits), alpha 0 and 1, n = 0,
// and a subnormal diagonal on either side (the whole call to the unpacked
// solve, non-unit only: a unit diagonal is not scanned, and the 64-bit tx
// set's left side is its own); alpha 0 on the left side (B cleared before
// any driver). In the 32-bit program the left side is borrowed too: whole
// groups of four rows within the smallest peeled block (32 rows), or fewer
// than four rows, where no GEMM update runs, through the four-row steps'
// head blocks and column chunks and the rows solved inline.
void trsm_entry() {
  trsm_pair(zmt_blas_tx_xdtrsm, zmt_blas_def_xdtrsm, {'R'},
            {{1, 1}, {300, 64}, {k64 ? 1025 : 520, 17}, {4, 0}}, {-0.75, 1.0, 0.0, kNaN},
            false);
  trsm_pair(zmt_blas_tx_xdtrsm, zmt_blas_def_xdtrsm, {'R', 'L'}, {{33, 40}, {100, 9}},
            {-0.75}, true, {"N", "n"});
  trsm_pair(zmt_blas_tx_xdtrsm, zmt_blas_def_xdtrsm, {'L'}, {{100, 9}, {0, 3}}, {0.0}, false);
  if (!k64)
    trsm_pair(zmt_blas_tx_xdtrsm, zmt_blas_def_xdtrsm, {'L'}, {{3, 5}, {28, 9}, {32, 40}},
              {-0.75, 1.0}, false);
}

// Every letter, sizes down to negative (y untouched), both increment signs,
// A at both 16-byte phases.
void gemv() {
  for (const char* trans : {"N", "t", "C"})
    for (i64 m : {-1, 0, 1, 2, 3, 8, 17, 113})
      for (i64 n : {-1, 0, 1, 4, 7, 33})
        for (i64 incx : {1, -1, 2, -3})
          for (i64 incy : {1, -1, 3})
            for (double alpha : {1.0, -0.7, 0.0})
              for (double beta : {0.0, 1.0, 0.35})
                for (std::size_t aoff : {0u, 1u}) {
                  const bool t = trans[0] != 'N';
                  const i64 lx = t ? m : n, ly = t ? n : m, lda = std::max<i64>(m, 1) + 1;
                  const std::vector<double> abuf =
                      small_values(static_cast<std::size_t>(lda * std::max<i64>(n, 1)) + aoff, 5);
                  const std::vector<double> x = values(span(lx, incx), 6);
                  twin y(values(span(ly, incy), 7), aoff);
                  const double* a = abuf.data() + aoff;
                  zmt_blas_tx_xdgemv(trans, &m, &n, &alpha, a, &lda, x.data(), &incx, &beta,
                                     y.tx(), &incy, 1);
                  ZMT_TX_GEMV_SOURCE(trans, &m, &n, &alpha, a, &lda, x.data(), &incx, &beta,
                                     y.source(), &incy, 1);
                  ASSERT_TRUE(y.same()) << trans << " m=" << m << " n=" << n << " incx=" << incx
                                        << " incy=" << incy << " alpha=" << alpha
                                        << " beta=" << beta << " aoff=" << aoff;
                }
}

// Every letter (the earlier release's lower transposed form included),
// both increment signs, x and A at both 16-byte phases.
void trsv() {
  for (const char* uplo : {"U", "l"})
    for (const char* trans : {"N", "t", "C"})
      for (const char* diag : {"N", "u"})
        for (i64 n : {0, 1, 2, 7, 17, 64, 113, 130})
          for (i64 incx : {1, -1, 2})
            for (std::size_t off : {0u, 1u}) {
              const i64 lda = std::max<i64>(n, 1) + 1;
              std::vector<double> abuf(off);
              const std::vector<double> tri = triangle(std::max<i64>(n, 1), lda, 8);
              abuf.insert(abuf.end(), tri.begin(), tri.end());
              twin x(values(span(n, incx), 9), off);
              zmt_blas_tx_xdtrsv(uplo, trans, diag, &n, abuf.data() + off, &lda, x.tx(), &incx, 1,
                                 1, 1);
              zmt_blas_sx_xdtrsv(uplo, trans, diag, &n, abuf.data() + off, &lda, x.source(),
                                 &incx, 1, 1, 1);
              ASSERT_TRUE(x.same()) << uplo << trans << diag << " n=" << n << " incx=" << incx
                                    << " off=" << off;
            }
}

// Copy and dot (64-bit program only), swap, both scalings (alpha 1 returns
// at once in the earlier names) and both index searches, NaN in x for the
// searches.
void level1() {
  for (i64 n : {0, 1, 2, 7, 17, 33})
    for (i64 incx : {1, -1, 2, -2})
      for (i64 incy : {1, -1, 3})
        for (std::size_t off : {0u, 1u}) {
          const std::vector<double> x0 = values(span(n, incx), 10), y0 = values(span(n, incy), 11);
          const std::string what = "n=" + std::to_string(n) + " incx=" + std::to_string(incx) +
                                   " incy=" + std::to_string(incy) + " off=" + std::to_string(off);
          {
            twin x(x0, off), y(y0, 1 - off);
            zmt_blas_tx_xdswap(&n, x.tx(), &incx, y.tx(), &incy);
            zmt_blas_sx_xdswap(&n, x.source(), &incx, y.source(), &incy);
            ASSERT_TRUE(x.same()) << "swap " << what;
            ASSERT_TRUE(y.same()) << "swap " << what;
          }
#if ZMT_BITS == 64
          {
            twin y(y0, off);
            zmt_blas_tx_xdcopy(&n, x0.data(), &incx, y.tx(), &incy);
            zmt_blas_sx_xdcopy(&n, x0.data(), &incx, y.source(), &incy);
            ASSERT_TRUE(y.same()) << "copy " << what;
          }
          {
            twin x(x0, off), y(y0, off);
            const double dt = zmt_blas_tx_xddot(&n, x.tx(), &incx, y.tx(), &incy);
            const double ds = zmt_blas_sx_xddot(&n, x.source(), &incx, y.source(), &incy);
            ASSERT_EQ(bits(dt), bits(ds)) << "dot " << what;
          }
#endif
          for (double alpha : {1.0, 0.0, -0.3, kNaN}) {
            twin x(x0, off), x2(x0, off);
            zmt_blas_tx_dscal(&n, &alpha, x.tx(), &incx);
            zmt_blas_sx_dscal(&n, &alpha, x.source(), &incx);
            zmt_blas_tx_xdscal(&n, &alpha, x2.tx(), &incx);
            zmt_blas_sx_xdscal(&n, &alpha, x2.source(), &incx);
            ASSERT_TRUE(x.same()) << "dscal " << alpha << " " << what;
            ASSERT_TRUE(x2.same()) << "xdscal " << alpha << " " << what;
          }
          for (std::size_t nan_at : {0u, 5u, 40u}) {
            std::vector<double> xs = x0;
            if (nan_at < xs.size()) xs[nan_at] = kNaN;
            twin x(xs, off);
            ASSERT_EQ(zmt_blas_tx_idamax(&n, x.tx(), &incx), zmt_blas_sx_idamax(&n, x.source(), &incx))
                << "idamax NaN at " << nan_at << " " << what;
            ASSERT_EQ(zmt_blas_tx_xidamax(&n, x.tx(), &incx),
                      zmt_blas_sx_xidamax(&n, x.source(), &incx))
                << "xidamax NaN at " << nan_at << " " << what;
          }
        }
}

// The scaling pass and, in the 64-bit program, the tx set's halves of it
// (clearing for beta 0, scaling otherwise) against the sx set's pass; NaN
// and infinities in C.
void scaling() {
  for (i64 m : {0, 1, 2, 3, 5, 9})
    for (i64 n : {0, 1, 4, 5})
      for (std::size_t off : {0u, 1u})
        for (double beta : {0.0, -0.0, 1.0, -0.3, kNaN}) {
          const i64 ldc = m + 1;
          std::vector<double> c0 = values(static_cast<std::size_t>(ldc * std::max<i64>(n, 1)), 12);
          if (c0.size() > 2) c0[1] = kNaN, c0[2] = -kInf;
          const std::string what = "m=" + std::to_string(m) + " n=" + std::to_string(n) +
                                   " off=" + std::to_string(off) + " beta=" + std::to_string(beta);
          twin c(c0, off), half(c0, off);
          zmt_blas_tx_dgemm_mscale(&m, &n, &beta, c.tx(), &ldc);
          zmt_blas_sx_dgemm_mscale(&m, &n, &beta, c.source(), &ldc);
          ASSERT_TRUE(c.same()) << "mscale " << what;
#if ZMT_BITS == 64
          if (beta == 0.0) zmt_blas_tx_dgemm_zerom(&m, &n, half.tx(), &ldc);
          else zmt_blas_tx_dgemm_scalm(&m, &n, &beta, half.tx(), &ldc);
          zmt_blas_sx_dgemm_mscale(&m, &n, &beta, half.source(), &ldc);
          ASSERT_TRUE(half.same()) << (beta == 0.0 ? "zerom " : "scalm ") << what;
#endif
        }
}

// Every letter pair, k from 0 through the dot forms' block edges, alpha 0
// and beta 0 and 1 included, A, B and C at both 16-byte phases. Transposed
// both with beta 0 is the tx set's own form: only its two names meet there.
void unpacked_gemm() {
  for (const char* ta : {"N", "T", "c"})
    for (const char* tb : {"N", "t", "C"})
      for (i64 m : {0, 1, 2, 7, 17})
        for (i64 n : {1, 3, 8})
          for (i64 k : {0, 1, 4, 5, 8, 12, 33})
            for (double alpha : {1.0, -0.7, 0.0})
              for (double beta : {0.0, 1.0, 0.35})
                for (std::size_t off : {0u, 1u}) {
                  const bool at = ta[0] != 'N', bt = tb[0] != 'N';
                  const i64 lda = (at ? k : m) + 1, ldb = (bt ? n : k) + 1, ldc = m + 2;
                  const std::vector<double> abuf =
                      values(static_cast<std::size_t>(lda * (at ? m : k) + 1), 13);
                  const std::vector<double> bbuf =
                      values(static_cast<std::size_t>(ldb * (bt ? k : n) + 1), 14);
                  const double* a = abuf.data() + off;
                  const double* b = bbuf.data() + (1 - off);
                  twin c(values(static_cast<std::size_t>(ldc * n), 15), off);
                  const std::string what = std::string(ta) + tb + " m=" + std::to_string(m) +
                                           " n=" + std::to_string(n) + " k=" + std::to_string(k) +
                                           " alpha=" + std::to_string(alpha) +
                                           " beta=" + std::to_string(beta) +
                                           " off=" + std::to_string(off);
                  zmt_blas_tx_dgemm_pst(ta, tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta,
                                        c.tx(), &ldc);
                  if (at && bt && beta == 0.0) {
                    ZMT_TX_PST_SECOND(ta, tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta,
                                      c.source(), &ldc);
                  } else {
                    zmt_blas_sx_dgemm_pst(ta, tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta,
                                          c.source(), &ldc);
                  }
                  ASSERT_TRUE(c.same()) << what;
                  twin c2(values(static_cast<std::size_t>(ldc * n), 15), off);
                  zmt_blas_tx_dgemm_pst(ta, tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta,
                                        c2.tx(), &ldc);
                  ZMT_TX_PST_SECOND(ta, tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta,
                                    c2.source(), &ldc);
                  ASSERT_TRUE(c2.same()) << "second name " << what;
                }
}

struct Borrowed {
  const char* member;  // the tx member(s)
  const char* source;  // the set whose source it compiles
  void (*check)();
};

const Borrowed kBorrowed[] = {
    {"dtrsm_has_denormal", "def", has_denormal},
    {"dtrsm_pst", "def", trsm_pst},
    {"dtrsm_i", "def", trsm_i},
    {"dtrsm_l1, dtrsm_l2 (right side)", "def", trsm_levels},
    {"xdtrsm (entry steps, right side)", "def", trsm_entry},
    {"xdgemv", k64 ? "sx" : "def", gemv},
    {"xdtrsv", "sx", trsv},
    {k64 ? "xdcopy, xdswap, xddot, dscal, xdscal, idamax, xidamax"
         : "xdswap, dscal, xdscal, idamax, xidamax",
     "sx", level1},
    {k64 ? "dgemm_mscale, dgemm_zerom, dgemm_scalm" : "dgemm_mscale", "sx", scaling},
    {k64 ? "dgemm_pst, dgemm_pst_brc" : "dgemm_pst, dgemmpst", "sx", unpacked_gemm},
};

TEST(TxBorrowed, SameBitsAsTheSourceSet) {
  if (!zmt_test::host_cpu().ssse3)
    GTEST_SKIP() << "the sx set, source of most rows, needs SSSE3, which this processor lacks";
  for (const Borrowed& row : kBorrowed) {
    SCOPED_TRACE(std::string("tx ") + row.member + " vs " + row.source);
    row.check();
  }
}

}  // namespace
