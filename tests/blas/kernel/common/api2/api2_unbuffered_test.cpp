// The unbuffered DSYMM, DSYRK, DSYR2K and DGEMMT of the kernel-API-2 sets
// (one source, blas/kernel/common/api2/) and the rows of the fallback dispatcher
// that reach them, for every such set the processor can run.
//   Bit for bit against scalar models where the order is fixed: DSYMM's
//   right side (C := fma(beta, C, t·B(:, j)), t = alpha·A(j, j), then the
//   other columns k < j and k > j in pairs, c := fma(B(:, k+1), s, fma(B(:,
//   k), s', c))) and the column forms of the rank-k updates (per l in order,
//   factors rounded once, one fused step per element, the zero tests of
//   SYRK lower and SYR2K).
//   The many-core set's dot forms and DSYMM's left side bit for bit against
//   its two-accumulator order.
//   Elsewhere (DSYMM left, the dot forms) against a plain reference with a
//   scaled bound; only the named triangle of C (and of A for DSYMM) is read
//   or written; beta 0 never reads C.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "blas/dispatch/kset_built.h"
#include "blas/level3/level3.h"
#include "blas/level3/thread_info.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "support/spread_values.h"
#include "tests/blas/models/two_acc_dot_model.h"

namespace {

using zmt_test::kNaN;
using zmt_test::same_bits;
using idx = zmt_int;

using symm_fn = void (*)(const char*, const char*, const zmt_int*, const zmt_int*, const double*,
                         const double*, const zmt_int*, const double*, const zmt_int*,
                         const double*, double*, const zmt_int*);
using syrk_fn = void (*)(const char*, const char*, const zmt_int*, const zmt_int*, const double*,
                         const double*, const zmt_int*, const double*, double*, const zmt_int*);
using syr2k_fn = void (*)(const char*, const char*, const zmt_int*, const zmt_int*,
                          const double*, const double*, const zmt_int*, const double*,
                          const zmt_int*, const double*, double*, const zmt_int*);
using gemmt_fn = void (*)(const char*, const char*, const char*, const zmt_int*, const zmt_int*,
                          const double*, const double*, const zmt_int*, const double*,
                          const zmt_int*, const double*, double*, const zmt_int*);
using wrapper_fn = void (*)(op_params*, blas_matrix_desc*, blas_matrix_desc*, blas_matrix_desc*);

#define ZMT_T_DECLARE(set)                                                                      \
  extern "C" void zmt_blas_##set##_dsymm_pst(const char*, const char*, const zmt_int*,          \
                                             const zmt_int*, const double*, const double*,      \
                                             const zmt_int*, const double*, const zmt_int*,     \
                                             const double*, double*, const zmt_int*);           \
  extern "C" void zmt_blas_##set##_dsyrk_nobufs(const char*, const char*, const zmt_int*,       \
                                                const zmt_int*, const double*, const double*,   \
                                                const zmt_int*, const double*, double*,         \
                                                const zmt_int*);                                \
  extern "C" void zmt_blas_##set##_dsyr2k_nobufs(                                               \
      const char*, const char*, const zmt_int*, const zmt_int*, const double*, const double*,   \
      const zmt_int*, const double*, const zmt_int*, const double*, double*, const zmt_int*);   \
  extern "C" void zmt_blas_##set##_dgemmt_nobufs(                                               \
      const char*, const char*, const char*, const zmt_int*, const zmt_int*, const double*,     \
      const double*, const zmt_int*, const double*, const zmt_int*, const double*, double*,     \
      const zmt_int*);                                                                          \
  extern "C" void zmt_blas_##set##_d_pst_wrapper(op_params*, blas_matrix_desc*,                 \
                                                 blas_matrix_desc*, blas_matrix_desc*);
ZMT_T_DECLARE(avx2)
ZMT_T_DECLARE(avx512)
#if ZMT_KSET_BUILT_avx512_hc
ZMT_T_DECLARE(avx512_hc)
#endif

struct set_fns {
  const char* name;
  bool zmt_test::host_features::*needs;  // what the processor must offer
  bool upper_skips_zero;                 // DSYRK's column form, upper triangle
  bool two_acc_dots;                     // dot products in the many-core set's order
  symm_fn symm;
  syrk_fn syrk;
  syr2k_fn syr2k;
  gemmt_fn gemmt;
  wrapper_fn wrapper;
};

void PrintTo(const set_fns& s, std::ostream* os) { *os << s.name; }

#define ZMT_T_SET(set, needs, skips, two_acc)                                          \
  set_fns {                                                                            \
    #set, &zmt_test::host_features::needs, skips, two_acc, zmt_blas_##set##_dsymm_pst, zmt_blas_##set##_dsyrk_nobufs,           \
        zmt_blas_##set##_dsyr2k_nobufs, zmt_blas_##set##_dgemmt_nobufs,                \
        zmt_blas_##set##_d_pst_wrapper                                                 \
  }

class Api2Unbuffered : public ::testing::TestWithParam<set_fns> {
 protected:
  void SetUp() override {
    const auto& cpu = zmt_test::host_cpu();
    if (!(cpu.*GetParam().needs))
      GTEST_SKIP() << "this processor (or emulator) cannot run the " << GetParam().name
                   << " set's code";
  }
};

const double kGuard = -1234.5;
bool is(const char* l, char c) { return (*l & 0xDF) == c; }

// Values over many binades, so the bitwise checks see the order of the sums.
struct mat {
  idx rows, cols, ld;
  std::vector<double> v;
  mat(idx r, idx c, int salt, idx pad = 2)
      : rows(r), cols(c), ld(r + pad), v(static_cast<std::size_t>(ld * (c > 0 ? c : 1)), kGuard) {
    for (idx j = 0; j < c; ++j)
      for (idx i = 0; i < r; ++i) at(i, j) = zmt_test::spread_value(i * 37 + j, salt);
  }
  double& at(idx i, idx j) { return v[i + j * ld]; }
  double at(idx i, idx j) const { return v[i + j * ld]; }
};

// Compares the bits of every cell, NaN against NaN.
void expect_same(const mat& got, const mat& want, const std::string& what) {
  for (std::size_t q = 0; q < got.v.size(); ++q)
    ASSERT_TRUE(same_bits(got.v[q], want.v[q]) ||
                (std::isnan(got.v[q]) && std::isnan(want.v[q])))
        << what << " cell " << q << " got " << got.v[q] << " want " << want.v[q];
}

// got(i, j) ~ want (long double) within 4(k+2)eps·mag for the cells where
// in_c says so; every other cell keeps its bits from `before`.
template <class Ref, class InC>
void expect_near(const mat& got, const mat& before, idx k, Ref ref, InC in_c,
                 const std::string& what) {
  for (idx j = 0; j < got.cols; ++j)
    for (idx i = 0; i < got.ld; ++i) {
      if (i >= got.rows || !in_c(i, j)) {
        ASSERT_TRUE(same_bits(got.at(i, j), before.at(i, j)))
            << what << " untouched cell (" << i << "," << j << ")";
        continue;
      }
      long double mag = 0;
      const long double want = ref(i, j, &mag);
      const long double tol = 4.0L * (k + 4) * 2.220446e-16L * mag;
      if (std::isnan(static_cast<double>(want)))
        ASSERT_TRUE(std::isnan(got.at(i, j))) << what << " (" << i << "," << j << ")";
      else if (std::isinf(static_cast<double>(want)))
        ASSERT_EQ(got.at(i, j), static_cast<double>(want)) << what << " (" << i << "," << j << ")";
      else
        ASSERT_LE(std::fabs(got.at(i, j) - want), tol)
            << what << " (" << i << "," << j << ") got " << got.at(i, j) << " want "
            << static_cast<double>(want);
    }
}

const std::vector<idx> kSizes = {0, 1, 2, 3, 4, 5, 7, 8, 13, 15, 16, 17, 33};

// ---- DSYMM ------------------------------------------------------------------

// A symmetric of order na with the unstored triangle NaN.
mat sym(idx na, bool upper, int salt) {
  mat a(na, na, salt);
  for (idx j = 0; j < na; ++j)
    for (idx i = 0; i < na; ++i)
      if (i != j && (i < j) != upper) a.at(i, j) = kNaN;
  return a;
}

double sym_at(const mat& a, bool upper, idx r, idx c) {
  return ((r <= c) == upper) ? a.at(r, c) : a.at(c, r);
}

void model_symm_right(bool upper, double alpha, const mat& a, const mat& b, double beta, mat& c) {
  for (idx j = 0; j < c.cols; ++j) {
    const double t = alpha * sym_at(a, upper, j, j);
    for (idx i = 0; i < c.rows; ++i)
      c.at(i, j) = beta == 0.0 ? t * b.at(i, j) : std::fma(beta, c.at(i, j), t * b.at(i, j));
    auto pairs = [&](idx k0, idx k1) {
      idx k = k0;
      for (; k + 2 <= k1; k += 2) {
        const double s0 = alpha * sym_at(a, upper, k, j), s1 = alpha * sym_at(a, upper, k + 1, j);
        for (idx i = 0; i < c.rows; ++i)
          c.at(i, j) = std::fma(b.at(i, k + 1), s1, std::fma(b.at(i, k), s0, c.at(i, j)));
      }
      if (k < k1)
        for (idx i = 0; i < c.rows; ++i)
          c.at(i, j) = std::fma(alpha * sym_at(a, upper, k, j), b.at(i, k), c.at(i, j));
    };
    pairs(0, j);
    pairs(j + 1, c.cols);
  }
}

TEST_P(Api2Unbuffered, SymmRightMatchesItsModelAndLeftTheReference) {
  const set_fns& f = GetParam();
  int salt = 0;
  for (const char* side : {"L", "r"})
    for (const char* uplo : {"U", "l"})
      for (double beta : {0.0, 1.0, -0.5})
        for (idx m : kSizes)
          for (idx n : {1, 2, 3, 4, 5, 17}) {
            const bool left = is(side, 'L'), upper = is(uplo, 'U');
            const idx na = left ? m : n;
            const mat a = sym(na, upper, ++salt), b(m, n, salt + 1);
            mat c(m, n, salt + 2);
            if (beta == 0.0)
              for (idx j = 0; j < n; ++j)
                for (idx i = 0; i < m; ++i) c.at(i, j) = kNaN;
            const mat before = c;
            const double alpha = 1.25;
            f.symm(side, uplo, &m, &n, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta,
                   c.v.data(), &c.ld);
            const std::string what = std::string(f.name) + " " + side + uplo + " beta " +
                                     std::to_string(beta) + " m " + std::to_string(m) + " n " +
                                     std::to_string(n);
            if (!left) {
              mat want = before;
              if (m > 0) model_symm_right(upper, alpha, a, b, beta, want);
              expect_same(c, want, what);
            } else {
              auto ref = [&](idx i, idx j, long double* mag) {
                long double s = 0, g = 0;
                for (idx p = 0; p < m; ++p) {
                  const long double x = static_cast<long double>(sym_at(a, upper, i, p)) * b.at(p, j);
                  s += x;
                  g += std::fabs(x);
                }
                const long double bc = beta == 0.0 ? 0.0L : static_cast<long double>(beta) * before.at(i, j);
                *mag = std::fabs(alpha) * g + std::fabs(bc);
                return alpha * s + bc;
              };
              expect_near(c, before, m, ref, [](idx, idx) { return true; }, what);
            }
            if (HasFatalFailure()) return;
          }
}

TEST_P(Api2Unbuffered, SymmWithAlphaZeroOnlyAppliesBeta) {
  const set_fns& f = GetParam();
  const idx m = 17, n = 3;
  mat a(m, m, 1), b(m, n, 2);
  for (double& x : a.v) x = kNaN;
  for (double& x : b.v) x = kNaN;
  for (double beta : {1.0, 0.0, 2.0}) {
    mat c(m, n, 3);
    c.at(0, 0) = kNaN;
    const mat before = c;
    const double alpha = 0.0;
    f.symm("L", "U", &m, &n, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta, c.v.data(),
           &c.ld);
    mat want = before;
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i)
        want.at(i, j) = beta == 0.0 ? 0.0 : (beta == 1.0 ? before.at(i, j) : beta * before.at(i, j));
    expect_same(c, want, "beta " + std::to_string(beta));
  }
}

// ---- DSYRK, DSYR2K, DGEMMT --------------------------------------------------

enum class op { syrk, syr2k, gemmt };

// op(X) (n x k) stored as X (n x k) or X^T (k x n).
struct operand {
  mat m;
  bool trans;
  operand(idx n, idx k, bool t, int salt) : m(t ? k : n, t ? n : k, salt), trans(t) {}
  double at(idx i, idx l) const { return trans ? m.at(l, i) : m.at(i, l); }
};

// Column form: per column, the triangle part prepared by beta, then per l
// the fused updates with their zero tests.
void model_column(bool upper_skips, op o, bool upper, idx n, idx k, double alpha, const operand& a,
                  const operand& b, bool b_trans, double beta, mat& c) {
  for (idx j = 0; j < n; ++j) {
    const idx i0 = upper ? 0 : j, i1 = upper ? j + 1 : n;
    for (idx i = i0; i < i1; ++i)
      c.at(i, j) = beta == 0.0 ? 0.0 : (beta == 1.0 ? c.at(i, j) : beta * c.at(i, j));
    for (idx l = 0; l < k; ++l) {
      if (o == op::syrk) {
        if ((upper_skips || !upper) && a.at(j, l) == 0.0) continue;
        const double s = alpha * a.at(j, l);
        for (idx i = i0; i < i1; ++i) c.at(i, j) = std::fma(s, a.at(i, l), c.at(i, j));
      } else if (o == op::syr2k) {
        if (a.at(j, l) == 0.0 && b.at(j, l) == 0.0) continue;
        const double s1 = alpha * b.at(j, l), s2 = alpha * a.at(j, l);
        for (idx i = i0; i < i1; ++i)
          c.at(i, j) = std::fma(b.at(i, l), s2, std::fma(a.at(i, l), s1, c.at(i, j)));
      } else {
        // op(B)(l, j): B stored k x n ("N") or n x k.
        const double s = alpha * (b_trans ? b.m.at(j, l) : b.m.at(l, j));
        for (idx i = i0; i < i1; ++i) c.at(i, j) = std::fma(s, a.at(i, l), c.at(i, j));
      }
    }
  }
}

void call(const set_fns& f, op o, const char* uplo, const char* ta, const char* tb, idx n, idx k,
          double alpha, const operand& a, const operand& b, double beta, mat& c) {
  if (o == op::syrk)
    f.syrk(uplo, ta, &n, &k, &alpha, a.m.v.data(), &a.m.ld, &beta, c.v.data(), &c.ld);
  else if (o == op::syr2k)
    f.syr2k(uplo, ta, &n, &k, &alpha, a.m.v.data(), &a.m.ld, b.m.v.data(), &b.m.ld, &beta,
            c.v.data(), &c.ld);
  else
    f.gemmt(uplo, ta, tb, &n, &k, &alpha, a.m.v.data(), &a.m.ld, b.m.v.data(), &b.m.ld, &beta,
            c.v.data(), &c.ld);
}

TEST_P(Api2Unbuffered, RankKUpdatesColumnFormsBitwiseDotFormsByReference) {
  const set_fns& f = GetParam();
  int salt = 0;
  for (op o : {op::syrk, op::syr2k, op::gemmt})
    for (const char* uplo : {"U", "l"})
      for (const char* ta : {"N", "t", "C"})
        for (const char* tb : {"N", "T"})
          for (double beta : {0.0, 1.0, -0.5, kNaN})
            for (idx n : kSizes)
              for (idx k : {0, 1, 3, 4, 5, 16, 17, 33}) {
                if (o != op::gemmt && *tb != 'N') continue;
                const bool upper = is(uplo, 'U'), at = !is(ta, 'N');
                // GEMMT: op(A) n x k by ta, op(B) k x n by tb; the others
                // take A and B alike by ta, op(B) of the model is n x k.
                const bool b_trans = o == op::gemmt ? !is(tb, 'N') : at;
                operand a(n, k, at, ++salt);
                operand b(o == op::gemmt ? k : n, o == op::gemmt ? n : k, o == op::gemmt ? b_trans : at,
                          salt + 1);
                // SYRK: op(A)(1, 0) = 0 with infinities above and below it
                // in column 0: lower skips the term (no NaN from 0·inf),
                // upper adds it (the avx512 set skips it there too).
                auto set_a = [&](idx i, idx l, double x) { (at ? a.m.at(l, i) : a.m.at(i, l)) = x; };
                if (o == op::syrk && n > 3 && k > 1 && salt % 3 == 0) {
                  set_a(1, 0, 0.0);
                  set_a(0, 0, zmt_test::kInf);
                  set_a(3, 0, zmt_test::kInf);
                }
                mat c(n, n, salt + 2);
                if (beta == 0.0)
                  for (double& x : c.v)
                    if (x != kGuard) x = kNaN;
                const mat before = c;
                const double alpha = salt % 2 ? 1.5 : -0.75;
                call(f, o, uplo, ta, tb, n, k, alpha, a, b, beta, c);
                const std::string what = std::string(f.name) + (o == op::syrk ? " syrk " : o == op::syr2k ? " syr2k " : " gemmt ") +
                                         uplo + ta + tb + " beta " + std::to_string(beta) + " n " +
                                         std::to_string(n) + " k " + std::to_string(k);
                if (!at) {
                  mat want = before;
                  if (!(k == 0 && beta == 1.0)) {
                    // For GEMMT op(B)(l, j) comes from the stored B directly.
                    model_column(f.upper_skips_zero, o, upper, n, k, alpha, a, b, b_trans, beta, want);
                  }
                  expect_same(c, want, what);
                } else {
                  auto opb = [&](idx l, idx j) {  // op(B)(l, j) of the product
                    if (o == op::gemmt) return b_trans ? b.m.at(j, l) : b.m.at(l, j);
                    return b.at(j, l);
                  };
                  auto ref = [&](idx i, idx j, long double* mag) {
                    long double s = 0, g = 0;
                    for (idx l = 0; l < k; ++l) {
                      // The magnitude takes each product on its own:
                      // SYR2K's two may cancel.
                      long double x, x2 = 0;
                      if (o == op::syrk)
                        x = static_cast<long double>(a.at(i, l)) * a.at(j, l);
                      else if (o == op::syr2k) {
                        x = static_cast<long double>(a.at(i, l)) * b.at(j, l);
                        x2 = static_cast<long double>(b.at(i, l)) * a.at(j, l);
                      } else
                        x = static_cast<long double>(a.at(i, l)) * opb(l, j);
                      s += x + x2;
                      g += std::fabs(x) + std::fabs(x2);
                    }
                    const long double bc =
                        beta == 0.0 ? 0.0L : static_cast<long double>(beta) * before.at(i, j);
                    *mag = std::fabs(alpha) * g + (std::isnan(beta) ? 0.0L : std::fabs(bc));
                    return alpha * s + bc;
                  };
                  if (k == 0 && beta == 1.0)
                    expect_same(c, before, what);
                  else
                    expect_near(c, before, k, ref,
                                [&](idx i, idx j) { return upper ? i <= j : i >= j; }, what);
                }
                if (HasFatalFailure()) return;
              }
}

// alpha 0 prepares the triangle by beta only (NaN in A and B never read);
// k = 0 with beta 0 and a negative alpha: +0.0 in the column form, alpha·0 =
// -0.0 in the dot form; DSYR2K's dot form rounds alpha·d first (upper) or
// beta·C first (lower).
TEST_P(Api2Unbuffered, RankKUpdatesEdgeRules) {
  const set_fns& f = GetParam();
  const idx n = 5;
  for (const char* uplo : {"U", "L"}) {
    const bool upper = is(uplo, 'U');
    operand a(n, 3, false, 1), b(n, 3, false, 2);
    for (double& x : a.m.v) x = kNaN;
    for (double& x : b.m.v) x = kNaN;
    for (double beta : {0.0, 2.0, kNaN}) {
      mat c(n, n, 3);
      const mat before = c;
      call(f, op::syr2k, uplo, "N", "N", n, 3, 0.0, a, b, beta, c);
      for (idx j = 0; j < n; ++j)
        for (idx i = 0; i < n; ++i) {
          const bool in = upper ? i <= j : i >= j;
          const double want = !in ? before.at(i, j) : (beta == 0.0 ? 0.0 : beta * before.at(i, j));
          ASSERT_TRUE(same_bits(c.at(i, j), want) || (std::isnan(want) && std::isnan(c.at(i, j))))
              << uplo << " beta " << beta << " (" << i << "," << j << ")";
        }
    }
    for (const char* tr : {"N", "T"}) {
      operand e(n, 0, !is(tr, 'N'), 4);
      mat c(n, n, 5);
      call(f, op::syrk, uplo, tr, "N", n, 0, -2.0, e, e, 0.0, c);
      const double want = is(tr, 'N') ? 0.0 : -0.0;
      for (idx j = 0; j < n; ++j)
        for (idx i = upper ? 0 : j; i < (upper ? j + 1 : n); ++i)
          ASSERT_TRUE(same_bits(c.at(i, j), want)) << uplo << tr << " (" << i << "," << j << ")";
    }
    // DSYR2K dot form, one term: d = a·b' + b·a'.
    operand a1(2, 1, true, 6), b1(2, 1, true, 7);
    mat c(2, 2, 8);
    const mat before = c;
    const double alpha = 1.0 / 3.0, beta = 0.7;
    call(f, op::syr2k, uplo, "T", "N", 2, 1, alpha, a1, b1, beta, c);
    const idx i = upper ? 0 : 1, j = upper ? 1 : 0;
    const double d1 = a1.at(i, 0) * b1.at(j, 0), d2 = b1.at(i, 0) * a1.at(j, 0);
    const double dd = d1 + d2;
    const double want = upper ? std::fma(before.at(i, j), beta, alpha * dd)
                              : std::fma(alpha, dd, beta * before.at(i, j));
    EXPECT_TRUE(same_bits(c.at(i, j), want)) << uplo << " syr2k dot rounding";
  }
}

// A zero factor beside an infinity in the column forms: DSYRK skips the
// term (no NaN; the avx2 set only in the lower triangle), DGEMMT applies
// every term (0·inf gives NaN).
TEST_P(Api2Unbuffered, ColumnFormsZeroFactorBesideAnInfinity) {
  const set_fns& f = GetParam();
  const idx n = 6, k = 2;
  for (const char* uplo : {"u", "L"}) {
    const bool upper = is(uplo, 'U');
    // A(j, 0) = 0 for the column j = 2, infinities in the other rows of
    // column 0.
    operand a(n, k, false, 1);
    for (idx i = 0; i < n; ++i) a.m.at(i, 0) = i == 2 ? 0.0 : zmt_test::kInf;
    mat c(n, n, 2);
    call(f, op::syrk, uplo, "n", "N", n, k, 1.0, a, a, 1.0, c);
    const bool skips = f.upper_skips_zero || !upper;
    for (idx i = upper ? 0 : 2; i < (upper ? 3 : n); ++i)
      EXPECT_EQ(std::isnan(c.at(i, 2)), !skips && i != 2)
          << f.name << " syrk " << uplo << " row " << i;
    // GEMMT: op(B)(0, 2) = 0 and A(:, 0) infinite.
    operand b(k, n, false, 3);
    b.m.at(0, 2) = 0.0;
    mat g(n, n, 4);
    call(f, op::gemmt, uplo, "N", "n", n, k, 1.0, a, b, 1.0, g);
    for (idx i = upper ? 0 : 2; i < (upper ? 3 : n); ++i)
      EXPECT_EQ(std::isnan(g.at(i, 2)), i != 2) << f.name << " gemmt " << uplo << " row " << i;
  }
}


#if ZMT_KSET_BUILT_avx512_hc
// The many-core set's own order of sums (the other sets sum in another
// order).
class Api2UnbufferedManyCore : public Api2Unbuffered {};

// The many-core set sums every dot product with its two accumulators: the
// dot forms of DSYRK, DSYR2K (the upper triangle fusing beta·C, the lower
// alpha·s) and DGEMMT (TN, and TT through gathers: the bits of TN on the
// explicitly transposed B), and DSYMM's left side, whose one sweep updates
// the rows already set and sums the column (rows ascending for the upper
// triangle, descending for the lower). k = 17: one step of 16 and one
// position in P; 20: a masked chunk of 4.
TEST_P(Api2UnbufferedManyCore, TwoAccumulatorDotsBitForBit) {
  const set_fns& f = GetParam();
  int salt = 500;
  for (const char* uplo : {"U", "l"})
    for (double beta : {0.0, 1.0, -0.625})
      for (idx n : {1, 6, 13})
        for (idx k : {0, 1, 7, 8, 9, 16, 17, 20, 33, 40}) {
          const bool upper = is(uplo, 'U');
          const double alpha = salt % 2 ? 1.1 : -0.7;
          operand a(n, k, true, ++salt), b(n, k, true, ++salt);
          operand bn(k, n, false, salt), bt(k, n, true, salt);  // op(B) k x n, stored both ways
          for (idx j = 0; j < n; ++j)
            for (idx l = 0; l < k; ++l) bt.m.at(j, l) = bn.m.at(l, j);
          auto dot = [k](auto x, auto y) { return zmt_test::two_acc_dot(false, k, x, y); };
          for (int form = 0; form < 4; ++form) {  // syrk, syr2k, gemmt TN, gemmt TT
            mat c(n, n, salt + 7);
            if (beta == 0.0)
              for (double& x : c.v)
                if (x != kGuard) x = kNaN;
            mat want = c;
            const op o = form == 0 ? op::syrk : form == 1 ? op::syr2k : op::gemmt;
            const operand& bb = form == 1 ? b : form == 2 ? bn : bt;
            call(f, o, uplo, "T", form == 3 ? "T" : "N", n, k, alpha, a, bb, beta, c);
            for (idx j = 0; j < n && !(k == 0 && beta == 1.0); ++j)
              for (idx i = upper ? 0 : j; i < (upper ? j + 1 : n); ++i) {
                double& w = want.at(i, j);
                auto ai = [&](idx l) { return a.at(i, l); };
                if (form == 1) {
                  const double s = dot(ai, [&](idx l) { return b.at(j, l); }) +
                                   dot([&](idx l) { return b.at(i, l); }, [&](idx l) { return a.at(j, l); });
                  w = beta == 0.0 ? alpha * s
                      : upper     ? std::fma(beta, w, alpha * s)
                                  : std::fma(alpha, s, beta * w);
                } else {
                  const double d = form == 0 ? dot(ai, [&](idx l) { return a.at(j, l); })
                                             : dot(ai, [&](idx l) { return bn.m.at(l, j); });
                  w = beta == 0.0 ? alpha * d : std::fma(beta, w, alpha * d);
                }
              }
            expect_same(c, want, std::string(f.name) + " form " + std::to_string(form) + " " + uplo +
                                     " beta " + std::to_string(beta) + " n " + std::to_string(n) +
                                     " k " + std::to_string(k));
            if (HasFatalFailure()) return;
          }
          // DSYMM, left side: m = k + 1 rows of C, n columns.
          const idx m = k + 1;
          const mat s = sym(m, upper, ++salt), bs(m, n, salt + 1);
          mat c(m, n, salt + 2);
          if (beta == 0.0)
            for (idx j = 0; j < n; ++j)
              for (idx i = 0; i < m; ++i) c.at(i, j) = kNaN;
          mat want = c;
          idx mm = m, nn = n;
          f.symm("l", uplo, &mm, &nn, &alpha, s.v.data(), &s.ld, bs.v.data(), &bs.ld, &beta,
                 c.v.data(), &c.ld);
          for (idx j = 0; j < n; ++j)
            for (idx r = 0; r < m; ++r) {
              const idx i = upper ? r : m - 1 - r, k0 = upper ? 0 : i + 1;
              const idx len = upper ? i : m - 1 - i;
              const double t1 = alpha * bs.at(i, j);
              for (idx q = k0; q < k0 + len; ++q) want.at(q, j) = std::fma(s.at(q, i), t1, want.at(q, j));
              const double t2 = zmt_test::two_acc_dot(
                  false, len, [&](idx l) { return s.at(k0 + l, i); },
                  [&](idx l) { return bs.at(k0 + l, j); });
              double d = t1 * s.at(i, i);
              if (beta != 0.0) d = std::fma(beta, want.at(i, j), d);
              want.at(i, j) = d + alpha * t2;
            }
          expect_same(c, want, std::string(f.name) + " symm L" + uplo + " beta " +
                                   std::to_string(beta) + " m " + std::to_string(m) + " n " +
                                   std::to_string(n));
          if (HasFatalFailure()) return;
        }
}
#endif

// ---- fallback dispatcher rows -------------------------------------------------

// The rows of the symmetric and rank-k operations give their routine's bits,
// with every request of the memory manager failing and nothing printed.
TEST_P(Api2Unbuffered, DispatcherRowsCallTheirRoutinesWithoutMemory) {
  const set_fns& f = GetParam();
  const idx m = 9, n = 9, k = 6;
  const char *side = "L", *uplo = "U", *ta = "N", *tb = "T";
  for (std::int32_t code : {ZMT_OP_SYMM, ZMT_OP_SYRK, ZMT_OP_SYR2K, ZMT_OP_GEMMT}) {
    const idx acols = code == ZMT_OP_SYMM ? m : k;
    mat a(m, acols, 11), b(code == ZMT_OP_SYMM ? m : n, code == ZMT_OP_SYMM ? n : k, 12);
    mat c(m, n, 13), want = c;
    op_params op{};
    op.side = side;
    op.uplo = uplo;
    op.transa = ta;
    op.transb = tb;
    op.alpha = 0.75;
    op.beta = -1.5;
    op.operation = code;
    blas_matrix_desc da, db, dc;
    blas_initialize_matrix("N", a.rows, a.cols, a.v.data(), a.ld, &da);
    blas_initialize_matrix("N", b.rows, b.cols, b.v.data(), b.ld, &db);
    blas_initialize_matrix(nullptr, m, n, c.v.data(), c.ld, &dc);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
      zmt_test::NoMemory no_memory;
      f.wrapper(&op, &da, &db, &dc);
    }
    const std::string printed =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "") << "code " << code;
    idx mm = m, nn = n, kk = acols;
    if (code == ZMT_OP_SYMM)
      f.symm(side, uplo, &mm, &nn, &op.alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &op.beta,
             want.v.data(), &want.ld);
    else if (code == ZMT_OP_SYRK)
      f.syrk(uplo, ta, &mm, &kk, &op.alpha, a.v.data(), &a.ld, &op.beta, want.v.data(), &want.ld);
    else if (code == ZMT_OP_SYR2K)
      f.syr2k(uplo, ta, &mm, &kk, &op.alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &op.beta,
              want.v.data(), &want.ld);
    else
      f.gemmt(uplo, ta, tb, &mm, &kk, &op.alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &op.beta,
              want.v.data(), &want.ld);
    expect_same(c, want, std::string(f.name) + " code " + std::to_string(code));
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, Api2Unbuffered,
                         ::testing::Values(ZMT_T_SET(avx2, avx2fma, false, false),
                                           ZMT_T_SET(avx512, avx512, true, false)
#if ZMT_KSET_BUILT_avx512_hc
                                           , ZMT_T_SET(avx512_hc, avx512fcd, false, true)
#endif
                                           ),
                         [](const auto& info) { return std::string(info.param.name); });
#if ZMT_KSET_BUILT_avx512_hc
INSTANTIATE_TEST_SUITE_P(Sets, Api2UnbufferedManyCore,
                         ::testing::Values(ZMT_T_SET(avx512_hc, avx512fcd, false, true)),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
