// The avx2 set's unpacked triangular solve (dtrsm_pst, which is also
// dtrsm_nobuf) and unbuffered triangular product (dtrmm_nobuf), bit for bit
// against scalar models of their fixed orders:
//   updates y := y -/+ s·x are one fused operation per element;
//   dot products t -/+ sum x·y: with 16 or more terms four 4-lane partial
//   sums over blocks of 16 (the first seeded with (t, 0, 0, 0), every term
//   fused; in the earlier programs' left transposed solve a separate
//   product and subtraction), combined as (p0 + p1) + (p2 + p3) and reduced (lanes 0+2 and
//   1+3, then those two); then with 4 or more terms left one partial sum
//   seeded with (t, 0, 0, 0) over blocks of 4 with separate products and
//   additions, reduced the same way; then single terms (product, then add);
//   divisions are true divisions; scaling passes run only where alpha (or
//   the column factor) differs from 1.
// Only the named triangle of A is read (the other holds NaN, as does a unit
// diagonal), only the m x n block of B is written, alpha 0 clears B.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "blas/kernel/avx2/avx2_kernels.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/spread_values.h"

namespace {

using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::same_bits;
using idx = zmt_int;

const double kGuard = -1234.5;

class Avx2TrxmUnpacked : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX2+FMA code";
  }
};

bool is(const char* l, char c) { return (*l & 0xDF) == c; }

double reduce4(const double v[4]) { return (v[0] + v[2]) + (v[1] + v[3]); }

// fused false: the blocks of 16 too multiply and add separately (the
// earlier programs' left transposed solve).
double model_dot(bool sub, idx len, double t, const double* x, const double* y,
                 bool fused = true) {
  const double sg = sub ? -1.0 : 1.0;
  idx i = 0;
  if (len >= 16) {
    double p[4][4] = {{t, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    for (; i + 16 <= len; i += 16)
      for (int q = 0; q < 4; ++q)
        for (int l = 0; l < 4; ++l) {
          const double xv = x[i + 4 * q + l], yv = y[i + 4 * q + l];
          p[q][l] = fused ? std::fma(sg * xv, yv, p[q][l])
                          : (sub ? p[q][l] - xv * yv : p[q][l] + xv * yv);
        }
    double v[4];
    for (int l = 0; l < 4; ++l) v[l] = (p[0][l] + p[1][l]) + (p[2][l] + p[3][l]);
    t = reduce4(v);
  }
  if (len - i >= 4) {
    double p[4] = {t, 0, 0, 0};
    for (; i + 4 <= len; i += 4)
      for (int l = 0; l < 4; ++l) {
        const double prod = x[i + l] * y[i + l];
        p[l] = sub ? p[l] - prod : p[l] + prod;
      }
    t = reduce4(p);
  }
  for (; i < len; ++i) {
    const double prod = x[i] * y[i];
    t = sub ? t - prod : t + prod;
  }
  return t;
}

struct mats {
  idx m, n, na, lda, ldb;
  std::vector<double> a, b;
  double& A(idx i, idx j) { return a[i + j * lda]; }
  double& B(idx i, idx j) { return b[i + j * ldb]; }
};

void model_trsm(const char* side, const char* uplo, const char* tr, const char* diag, double alpha,
                mats& s) {
  const idx m = s.m, n = s.n;
  if (m <= 0 || n <= 0) return;
  if (alpha == 0.0) {
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i) s.B(i, j) = 0.0;
    return;
  }
  const bool left = is(side, 'L'), up = is(uplo, 'U'), nt = is(tr, 'N'), nu = is(diag, 'N');
  auto scale = [&](idx j, double f) {
    for (idx i = 0; i < m; ++i) s.B(i, j) *= f;
  };
  auto upd = [&](idx j, idx r, double sc, double x) { s.B(r, j) = std::fma(-sc, x, s.B(r, j)); };
  if (left && nt) {
    for (idx j = 0; j < n; ++j) {
      if (alpha != 1.0) scale(j, alpha);
      for (idx c = 0; c < m; ++c) {
        const idx q = up ? m - 1 - c : c;
        if (nu) s.B(q, j) /= s.A(q, q);
        for (idx i = up ? 0 : q + 1; i < (up ? q : m); ++i) upd(j, i, s.B(q, j), s.A(i, q));
      }
    }
  } else if (left) {
    for (idx j = 0; j < n; ++j)
      for (idx c = 0; c < m; ++c) {
        const idx i = up ? c : m - 1 - c;
        const idx r0 = up ? 0 : i + 1, len = up ? i : m - i - 1;
        double t = model_dot(true, len, alpha * s.B(i, j), &s.A(r0, i), &s.B(r0, j),
                             !ZMT_PREV_RELEASE);
        if (nu) t /= s.A(i, i);
        s.B(i, j) = t;
      }
  } else if (nt) {
    for (idx c = 0; c < n; ++c) {
      const idx j = up ? c : n - 1 - c;
      if (alpha != 1.0) scale(j, alpha);
      for (idx p = up ? 0 : j + 1; p < (up ? j : n); ++p)
        for (idx i = 0; i < m; ++i) upd(j, i, s.A(p, j), s.B(i, p));
      if (nu)
        for (idx i = 0; i < m; ++i) s.B(i, j) /= s.A(j, j);
    }
  } else {
    for (idx c = 0; c < n; ++c) {
      const idx q = up ? n - 1 - c : c;
      if (nu)
        for (idx i = 0; i < m; ++i) s.B(i, q) /= s.A(q, q);
      for (idx j = up ? 0 : q + 1; j < (up ? q : n); ++j)
        for (idx i = 0; i < m; ++i) upd(j, i, s.A(j, q), s.B(i, q));
      if (alpha != 1.0) scale(q, alpha);
    }
  }
}

void model_trmm(const char* side, const char* uplo, const char* tr, const char* diag, double alpha,
                mats& s) {
  const idx m = s.m, n = s.n;
  if (n <= 0) return;
  if (alpha == 0.0) {
    for (idx j = 0; j < n; ++j)
      for (idx i = 0; i < m; ++i) s.B(i, j) = 0.0;
    return;
  }
  const bool left = is(side, 'L'), up = is(uplo, 'U'), nt = is(tr, 'N'), nu = is(diag, 'N');
  auto add = [&](idx j, idx r, double sc, double x) { s.B(r, j) = std::fma(sc, x, s.B(r, j)); };
  auto scale = [&](idx j, double f) {
    for (idx i = 0; i < m; ++i) s.B(i, j) *= f;
  };
  if (left && nt) {
    for (idx j = 0; j < n; ++j)
      for (idx c = 0; c < m; ++c) {
        const idx k = up ? c : m - 1 - c;
        double t = s.B(k, j);
        if (t == 0.0) continue;
        t = alpha * t;
        for (idx i = up ? 0 : k + 1; i < (up ? k : m); ++i) add(j, i, t, s.A(i, k));
        s.B(k, j) = nu ? t * s.A(k, k) : t;
      }
  } else if (left) {
    for (idx j = 0; j < n; ++j)
      for (idx c = 0; c < m; ++c) {
        const idx i = up ? m - 1 - c : c;
        const idx r0 = up ? 0 : i + 1, len = up ? i : m - i - 1;
        double t = nu ? s.B(i, j) * s.A(i, i) : s.B(i, j);
        t = model_dot(false, len, t, &s.A(r0, i), &s.B(r0, j));
        s.B(i, j) = alpha * t;
      }
  } else {
    auto f = [&](idx j) { return nu ? alpha * s.A(j, j) : alpha; };
    if (nt) {
      for (idx c = 0; c < n; ++c) {
        const idx j = up ? n - 1 - c : c;
        scale(j, f(j));
        for (idx k = up ? 0 : j + 1; k < (up ? j : n); ++k)
          for (idx i = 0; i < m; ++i) add(j, i, alpha * s.A(k, j), s.B(i, k));
      }
    } else if (up) {
      for (idx j = 0; j < n; ++j) {
        if (f(j) != 1.0) scale(j, f(j));
        if (j + 1 < n)
          for (idx c = 0; c <= j; ++c)
            for (idx i = 0; i < m; ++i) add(c, i, alpha * s.A(c, j + 1), s.B(i, j + 1));
      }
    } else {
      for (idx j = n - 1; j >= 0; --j) {
        for (idx c = j + 1; c < n; ++c)
          for (idx i = 0; i < m; ++i) add(c, i, alpha * s.A(c, j), s.B(i, j));
        if (f(j) != 1.0) scale(j, f(j));
      }
    }
  }
}

// A well-conditioned triangle (the other triangle NaN, and the diagonal NaN
// when unit) and B with guard rows; the off-diagonal values and B spread
// over many binades, so that another order of the sums shows in the bits.
mats make(const char* side, const char* uplo, const char* diag, idx m, idx n, int salt) {
  mats s;
  s.m = m;
  s.n = n;
  s.na = is(side, 'L') ? m : n;
  s.lda = s.na + 2;
  s.ldb = m + 3;
  s.a.assign(static_cast<std::size_t>(s.lda * (s.na > 0 ? s.na : 1)), kNaN);
  s.b.assign(static_cast<std::size_t>(s.ldb * (n > 0 ? n : 1)), kGuard);
  const bool up = is(uplo, 'U'), unit = !is(diag, 'N');
  for (idx j = 0; j < s.na; ++j)
    for (idx i = 0; i < s.na; ++i) {
      if (i == j)
        s.A(i, j) = unit ? kNaN : 2.0 + 0.5 * hashed_value(i, salt);
      else if ((i < j) == up)
        s.A(i, j) = 0.25 * zmt_test::spread_value(i * 97 + j, salt + 1) * 0x1p-12 /
                    static_cast<double>(s.na);
    }
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < m; ++i) s.B(i, j) = zmt_test::spread_value(i * 31 + j, salt + 2);
  return s;
}

using trx_fn = void (*)(const char*, const char*, const char*, const char*, const zmt_int*,
                        const zmt_int*, const double*, const double*, const zmt_int*, double*,
                        const zmt_int*);
using model_fn = void (*)(const char*, const char*, const char*, const char*, double, mats&);

void check_all(trx_fn f, model_fn model, const char* name) {
  const char* const sides[] = {"L", "r"};
  const char* const uplos[] = {"U", "l"};
  const char* const trans[] = {"N", "T", "c"};
  const char* const diags[] = {"N", "u"};
  int salt = 0;
  for (const char* side : sides)
    for (const char* uplo : uplos)
      for (const char* tr : trans)
        for (const char* diag : diags)
          for (double alpha : {1.0, -0.75, 0.0})
            for (idx m : {0, 1, 2, 3, 4, 5, 7, 8, 13, 15, 16, 17, 33})
              for (idx n : {1, 2, 3, 4, 5, 16, 17}) {
                mats got = make(side, uplo, diag, m, n, ++salt);
                if (alpha == 0.0)  // B is cleared without reading it
                  for (idx j = 0; j < n; ++j)
                    for (idx i = 0; i < m; ++i) got.B(i, j) = kNaN;
                mats want = got;
                f(side, uplo, tr, diag, &got.m, &got.n, &alpha, got.a.data(), &got.lda,
                  got.b.data(), &got.ldb);
                model(side, uplo, tr, diag, alpha, want);
                for (std::size_t q = 0; q < got.b.size(); ++q)
                  ASSERT_TRUE(same_bits(got.b[q], want.b[q]))
                      << name << " " << side << uplo << tr << diag << " alpha " << alpha << " m "
                      << m << " n " << n << " at " << q << ": " << got.b[q] << " want "
                      << want.b[q];
              }
}

TEST_F(Avx2TrxmUnpacked, TrsmMatchesItsScalarModelBitForBit) {
  check_all(zmt_blas_avx2_dtrsm_pst, model_trsm, "dtrsm_pst");
  check_all(zmt_blas_avx2_dtrsm_nobuf, model_trsm, "dtrsm_nobuf");
}

TEST_F(Avx2TrxmUnpacked, TrmmMatchesItsScalarModelBitForBit) {
  check_all(zmt_blas_avx2_dtrmm_nobuf, model_trmm, "dtrmm_nobuf");
}

// The solve is a solve: op(A)·X (or X·op(A)) gives back alpha·B within a
// bound, so the model above cannot share a fault with the routine.
TEST_F(Avx2TrxmUnpacked, TrsmSolvesTheSystem) {
  for (const char* side : {"L", "R"})
    for (const char* uplo : {"U", "L"})
      for (const char* tr : {"N", "T"}) {
        const idx m = 17, n = 6;
        const double alpha = 1.5;
        mats s = make(side, uplo, "N", m, n, 7);
        const mats b0 = s;
        zmt_blas_avx2_dtrsm_pst(side, uplo, tr, "N", &s.m, &s.n, &alpha, s.a.data(), &s.lda,
                                s.b.data(), &s.ldb);
        const bool left = is(side, 'L'), up = is(uplo, 'U'), nt = is(tr, 'N');
        auto opA = [&](idx i, idx j) {
          const idx r = nt ? i : j, c = nt ? j : i;
          return (r == c || (r < c) == up) ? s.A(r, c) : 0.0;
        };
        for (idx j = 0; j < n; ++j)
          for (idx i = 0; i < m; ++i) {
            double r = 0;
            if (left)
              for (idx p = 0; p < m; ++p) r += opA(i, p) * s.B(p, j);
            else
              for (idx p = 0; p < n; ++p) r += s.B(i, p) * opA(p, j);
            const double want = alpha * const_cast<mats&>(b0).B(i, j);
            EXPECT_NEAR(r, want, 1e-12 * (1 + std::fabs(want))) << side << uplo << tr << " (" << i << "," << j << ")";
          }
      }
}

}  // namespace
