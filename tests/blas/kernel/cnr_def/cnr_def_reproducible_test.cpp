// The reproducible baseline set under ZMT_CBWR=COMPATIBLE: the dispatch
// stubs bind it, and the BLAS results, the LU and the solve come out bit for
// bit the same for operands on a 64-byte boundary and 8 bytes past one, with
// leading dimensions that shift every other column by 8 bytes, and on a
// repeated run. Every result is also checked against a plain reference.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/dispatch/dispatch_internal.h"
#include "lapack/lapack.h"
#include "service/cpu/cbwr.h"
#include "service/cpu/cbwr_internal.h"
#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_detect_internal.h"
#include "support/blas_values.h"

ZMT_KSET_DECLARE_SET(cnr_def)

namespace {

using zmt_test::buffer;
using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::same_bits;
using zmt_test::trsm_case;

constexpr double kEps = std::numeric_limits<double>::epsilon();

// Reproducible mode before any stub binds, for the whole program.
class CompatibleMode : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("ZMT_CBWR", "COMPATIBLE", 1);
    zmt_serv_cbwr_reset();
    zmt_serv_cpu_detect_reset();
    zmt_dispatch::reset_all();
  }
};
const auto* const kMode = ::testing::AddGlobalTestEnvironment(new CompatibleMode);

// Where a run places its operands: `shift` elements past a 64-byte
// boundary, leading dimensions grown by `ld_extra` (1 moves every other
// column 8 bytes off the 16-byte grid).
struct layout {
  std::size_t shift;
  zmt_int ld_extra;
};
// The first layout is run again last: a repeated run gives the same bits.
const layout kLayouts[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {3, 1}, {0, 0}};

// Full-width mantissas over a few binades: every sum rounds, so a grouping
// that changed with the placement would show in the bits.
double value(zmt_int i, int salt) {
  const double v = hashed_value(i, salt) + hashed_value(i, salt + 101) * 0x1p-21;
  return std::ldexp(v, static_cast<int>(i % 7) - 3);
}

// A rows x cols matrix (or vector storage) with hashed values placed by a
// layout; padding rows hold NaN.
struct placed {
  placed(zmt_int rows_, zmt_int cols_, const layout& l, int salt)
      : rows(rows_), cols(cols_), ld(((rows_ + 1) & ~zmt_int{1}) + 2 + l.ld_extra),
        shift(l.shift), store(static_cast<std::size_t>(ld * (cols_ > 0 ? cols_ : 1)) + 8) {
    p = store.at(shift);
    for (zmt_int j = 0; j < cols; ++j)
      for (zmt_int i = 0; i < ld; ++i) p[i + j * ld] = i < rows ? value(i * 97 + j, salt) : kNaN;
  }
  // A copy keeps the values, at the same shift in its own storage.
  placed(const placed& o)
      : rows(o.rows), cols(o.cols), ld(o.ld), shift(o.shift), store(o.store.raw.size()),
        p(store.at(shift)) {
    std::copy(o.p, o.p + ld * (cols > 0 ? cols : 1), p);
  }
  placed& operator=(const placed&) = delete;
  double& at(zmt_int i, zmt_int j) { return p[i + j * ld]; }
  std::vector<double> values() const {
    std::vector<double> v;
    for (zmt_int j = 0; j < cols; ++j)
      for (zmt_int i = 0; i < rows; ++i) v.push_back(p[i + j * ld]);
    return v;
  }
  zmt_int rows, cols, ld;
  std::size_t shift;
  buffer store;
  double* p;
};

// Runs `run` once per layout; every layout must give the first one's bits.
void expect_same_bits_everywhere(const std::function<std::vector<double>(const layout&)>& run,
                                 const std::string& what) {
  const std::vector<double> first = run(kLayouts[0]);
  for (std::size_t r = 1; r < std::size(kLayouts); ++r) {
    const std::vector<double> again = run(kLayouts[r]);
    ASSERT_EQ(again.size(), first.size()) << what;
    for (std::size_t i = 0; i < first.size(); ++i)
      ASSERT_TRUE(same_bits(again[i], first[i]))
          << what << ": layout " << r << " element " << i << ": " << again[i] << " vs " << first[i];
  }
}

TEST(CnrDefMode, CompatibleBindsTheReproducibleSet) {
  ASSERT_EQ(zmt_serv_cbwr_get(1), 3);
  ASSERT_EQ(zmt_serv_cpu_detect(), ZMT_BITS == 32 ? 2 : 0);
#if !ZMT_PREV_RELEASE
  EXPECT_EQ(zmt_blas_get_kernel_api_version(), 1);
#endif
  EXPECT_EQ(zmt_blas_dgemm_api_support(), 0);
#if ZMT_PREV_RELEASE
  // The earlier programs have neither the version entry nor a dot stub.
  EXPECT_EQ(zmt_dispatch::slot_dgemm_api_support.load(), &zmt_blas_cnr_def_dgemm_api_support);
#else
  EXPECT_EQ(zmt_dispatch::slot_get_kernel_api_version.load(),
            &zmt_blas_cnr_def_get_kernel_api_version);
  const zmt_int n = 3, inc = 1;
  const double x[3] = {1, 2, 3};
  EXPECT_EQ(zmt_blas_xddot(&n, x, &inc, x, &inc), 14.0);
  EXPECT_EQ(zmt_dispatch::slot_xddot.load(), &zmt_blas_cnr_def_xddot);
#endif
}

// ---- GEMM -----------------------------------------------------------------

struct gemm_shape {
  zmt_int m, n, k;
};

TEST(CnrDefReproducible, GemmEveryLayoutGivesTheSameBits) {
  zmt_test::FixedThreads threads(2);
  // Odd m (the unpacked last row), n mod 4 columns through the matrix-vector
  // product, k blocks of 64, 64 and 1, thin shapes on the unpacked routine.
  const gemm_shape shapes[] = {{37, 23, 45}, {30, 10, 129}, {6, 7, 300}, {1, 9, 20}, {33, 4, 1}};
  const char* letters[][2] = {{"N", "N"}, {"N", "T"}, {"T", "N"}, {"T", "T"}};
  const double alpha = -0.75, beta = 0.5;
  for (const gemm_shape& s : shapes)
    for (const auto& t : letters) {
      const bool ta = *t[0] == 'T', tb = *t[1] == 'T';
      std::ostringstream what;
      what << "dgemm " << t[0] << t[1] << " " << s.m << "x" << s.n << "x" << s.k;
      expect_same_bits_everywhere(
          [&](const layout& l) {
            placed a(ta ? s.k : s.m, ta ? s.m : s.k, l, 1);
            placed b(tb ? s.n : s.k, tb ? s.k : s.n, l, 2);
            placed c(s.m, s.n, l, 3);
            const placed c0 = c;
            zmt_blas_dgemm(t[0], t[1], &s.m, &s.n, &s.k, &alpha, a.p, &a.ld, b.p, &b.ld, &beta,
                           c.p, &c.ld);
            for (zmt_int j = 0; j < s.n; ++j)
              for (zmt_int i = 0; i < s.m; ++i) {
                double ref = beta * c0.p[i + j * c0.ld], mag = std::fabs(ref);
                for (zmt_int p = 0; p < s.k; ++p) {
                  const double x = ta ? a.at(p, i) : a.at(i, p), y = tb ? b.at(j, p) : b.at(p, j);
                  ref += alpha * x * y;
                  mag += std::fabs(alpha * x * y);
                }
                EXPECT_LE(std::fabs(c.at(i, j) - ref), 4 * (s.k + 2) * kEps * mag)
                    << what.str() << " (" << i << "," << j << ")";
              }
            return c.values();
          },
          what.str());
    }
}

// ---- GEMV -----------------------------------------------------------------

TEST(CnrDefReproducible, GemvEveryLayoutGivesTheSameBits) {
  zmt_test::FixedThreads threads(2);
  const gemm_shape shapes[] = {{20, 7, 0}, {9, 1, 0}, {70, 13, 0}, {1, 5, 0}};
  const zmt_int incs[][2] = {{1, 1}, {2, -1}, {-1, 3}, {1, 0}};
  const double alpha = 1.25, beta = -0.5;
  for (const gemm_shape& s : shapes)
    for (const char* t : {"N", "T"})
      for (const auto& inc : incs) {
        const bool tr = *t == 'T';
        const zmt_int lenx = tr ? s.m : s.n, leny = tr ? s.n : s.m;
        std::ostringstream what;
        what << "dgemv " << t << " " << s.m << "x" << s.n << " incx " << inc[0] << " incy "
             << inc[1];
        expect_same_bits_everywhere(
            [&](const layout& l) {
              placed a(s.m, s.n, l, 4);
              placed x(zmt_test::span(lenx, inc[0]), 1, l, 5);
              placed y(std::max<zmt_int>(zmt_test::span(leny, inc[1]), 1), 1, l, 6);
              const placed y0 = y;
              zmt_blas_dgemv(t, &s.m, &s.n, &alpha, a.p, &a.ld, x.p, &inc[0], &beta, y.p, &inc[1]);
              if (inc[1] != 0) {
                for (zmt_int i = 0; i < leny; ++i) {
                  const zmt_int yi = zmt_test::pos(i, leny, inc[1]);
                  double ref = beta * y0.p[yi], mag = std::fabs(ref);
                  for (zmt_int p = 0; p < lenx; ++p) {
                    const double v =
                        alpha * (tr ? a.at(p, i) : a.at(i, p)) * x.p[zmt_test::pos(p, lenx, inc[0])];
                    ref += v;
                    mag += std::fabs(v);
                  }
                  EXPECT_LE(std::fabs(y.p[yi] - ref), 4 * (lenx + 2) * kEps * mag)
                      << what.str() << " element " << i;
                }
              }
              return y.values();
            },
            what.str());
      }
}

// ---- dot product ----------------------------------------------------------

// Through the stub where the program has one.
#if ZMT_PREV_RELEASE
constexpr auto kDot = &zmt_blas_cnr_def_xddot;
#else
constexpr auto kDot = &zmt_blas_xddot;
#endif

TEST(CnrDefReproducible, DotEveryLayoutGivesTheSameBits) {
  const zmt_int incs[][2] = {{1, 1}, {-1, -1}, {2, 3}, {1, -1}};
  for (zmt_int n : {1, 7, 20, 37})
    for (const auto& inc : incs) {
      std::ostringstream what;
      what << "ddot n " << n << " incs " << inc[0] << "," << inc[1];
      expect_same_bits_everywhere(
          [&](const layout& l) {
            placed x(zmt_test::span(n, inc[0]), 1, l, 7);
            placed y(zmt_test::span(n, inc[1]), 1, l, 8);
            const double d = kDot(&n, x.p, &inc[0], y.p, &inc[1]);
            double ref = 0, mag = 0;
            for (zmt_int k = 0; k < n; ++k) {
              const double v = x.p[zmt_test::pos(k, n, inc[0])] * y.p[zmt_test::pos(k, n, inc[1])];
              ref += v;
              mag += std::fabs(v);
            }
            EXPECT_LE(std::fabs(d - ref), 2 * (n + 1) * kEps * mag) << what.str();
            return std::vector<double>{d};
          },
          what.str());
    }
}

// ---- triangular solves ----------------------------------------------------

// A triangle with a dominant diagonal (in [2, 3)) so every solve is stable.
void make_triangular(placed& a, zmt_int k) {
  for (zmt_int j = 0; j < k; ++j) {
    for (zmt_int i = 0; i < k; ++i) a.at(i, j) = a.at(i, j) / static_cast<double>(k);
    a.at(j, j) = 2.5 + a.at(j, j);
  }
}

// max |op(A)·x - b| / (|A|·|x|) over a solved vector, any stride.
double trsv_residual(placed& a, zmt_int n, bool upper, bool trans, bool unit, const double* x,
                     const double* b, zmt_int inc) {
  double worst = 0;
  for (zmt_int i = 0; i < n; ++i) {
    double s = 0, mag = 0;
    for (zmt_int k = 0; k < n; ++k) {
      const zmt_int r = trans ? k : i, c = trans ? i : k;
      if (upper ? r > c : r < c) continue;
      const double v = (r == c && unit ? 1.0 : a.at(r, c)) * x[zmt_test::pos(k, n, inc)];
      s += v;
      mag += std::fabs(v);
    }
    worst = std::max(worst, std::fabs(s - b[zmt_test::pos(i, n, inc)]) / (mag + 1e-300));
  }
  return worst;
}

TEST(CnrDefReproducible, TrsvEveryLayoutGivesTheSameBits) {
  zmt_test::FixedThreads threads(2);
  for (zmt_int n : {40, 33, 9})
    for (const char* uplo : {"U", "L"})
      for (const char* trans : {"N", "T"})
        for (const char* diag : {"N", "U"})
          for (zmt_int inc : {1, -1, 2}) {
            std::ostringstream what;
            what << "dtrsv " << uplo << trans << diag << " n " << n << " incx " << inc;
            expect_same_bits_everywhere(
                [&](const layout& l) {
                  placed a(n, n, l, 9);
                  make_triangular(a, n);
                  placed x(zmt_test::span(n, inc), 1, l, 10);
                  const placed b = x;
                  zmt_blas_dtrsv(uplo, trans, diag, &n, a.p, &a.ld, x.p, &inc);
                  EXPECT_LE(trsv_residual(a, n, *uplo == 'U', *trans == 'T', *diag == 'U', x.p,
                                          b.p, inc),
                            8 * n * kEps)
                      << what.str();
                  return x.values();
                },
                what.str());
          }
}

TEST(CnrDefReproducible, TrsmEveryLayoutGivesTheSameBits) {
  zmt_test::FixedThreads threads(2);
  // 70 rows: a kernel block of 64 and one of 6 on the left; 37 columns:
  // odd widths in the kernels and odd orders on the right.
  const zmt_int m = 70, n = 37;
  const double alpha = 0.5;
  for (int bits = 0; bits < 16; ++bits) {
    const trsm_case tc{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
    const zmt_int k = tc.left ? m : n;
    const std::string what = "dtrsm " + tc.name();
    expect_same_bits_everywhere(
        [&](const layout& l) {
          placed a(k, k, l, 11);
          make_triangular(a, k);
          placed b(m, n, l, 12);
          const placed b0 = b;
          zmt_blas_dtrsm(tc.side(), tc.uplo(), tc.trans(), tc.diag(), &m, &n, &alpha, a.p, &a.ld,
                         b.p, &b.ld);
          // op(A)·X (or X·op(A)) must give alpha·B back.
          auto opa = [&](zmt_int r, zmt_int c) {
            if (!tc.notrans) std::swap(r, c);
            if (tc.upper ? r > c : r < c) return 0.0;
            return r == c && !tc.nonunit ? 1.0 : a.at(r, c);
          };
          for (zmt_int j = 0; j < n; ++j)
            for (zmt_int i = 0; i < m; ++i) {
              double s = 0, mag = 0;
              for (zmt_int q = 0; q < k; ++q) {
                const double v = tc.left ? opa(i, q) * b.at(q, j) : b.at(i, q) * opa(q, j);
                s += v;
                mag += std::fabs(v);
              }
              EXPECT_LE(std::fabs(s - alpha * b0.p[i + j * b0.ld]), 8 * k * kEps * (mag + 1e-300))
                  << what << " (" << i << "," << j << ")";
            }
          return b.values();
        },
        what);
  }
}

// A subnormal on the diagonal sends the solve to the dividing routine.
TEST(CnrDefReproducible, TrsmWithSubnormalDiagonalGivesTheSameBits) {
  const zmt_int m = 21, n = 6;
  const double alpha = 1.0;
  for (const char* trans : {"N", "T"})
    expect_same_bits_everywhere(
        [&](const layout& l) {
          placed a(m, m, l, 13);
          make_triangular(a, m);
          a.at(5, 5) = 4.9e-320;
          placed b(m, n, l, 14);
          zmt_blas_dtrsm("L", "U", trans, "N", &m, &n, &alpha, a.p, &a.ld, b.p, &b.ld);
          return b.values();
        },
        std::string("dtrsm subnormal LU") + trans + "N");
}

// ---- LU factorisation and solve -------------------------------------------

TEST(CnrDefReproducible, LuAndSolveEveryLayoutGiveTheSameBits) {
  zmt_test::FixedThreads threads(2);
  for (zmt_int n : {50, 150})
    for (zmt_int nrhs : {1, 3}) {
      std::ostringstream what;
      what << "LU n " << n << " nrhs " << nrhs;
      expect_same_bits_everywhere(
          [&](const layout& l) {
            placed a(n, n, l, 15);
            const placed a0 = a;
            placed b(n, nrhs, l, 16);
            const placed b0 = b;
            std::vector<zmt_int> ipiv(static_cast<std::size_t>(n));
            zmt_int info = -7;
            zmt_lapack_dgetrf(&n, &n, a.p, &a.ld, ipiv.data(), &info);
            EXPECT_EQ(info, 0) << what.str();
            zmt_lapack_dgetrs("N", &n, &nrhs, a.p, &a.ld, ipiv.data(), b.p, &b.ld, &info, 1);
            EXPECT_EQ(info, 0) << what.str();
            // Normalised residual |A·x - b| / (n·eps·|A|·|x|), as the benchmark checks it.
            for (zmt_int j = 0; j < nrhs; ++j) {
              double r = 0, anorm = 0, xnorm = 0;
              for (zmt_int i = 0; i < n; ++i) {
                double s = -b0.p[i + j * b0.ld], row = 0;
                for (zmt_int q = 0; q < n; ++q) {
                  s += a0.p[i + q * a0.ld] * b.at(q, j);
                  row += std::fabs(a0.p[i + q * a0.ld]);
                }
                r = std::max(r, std::fabs(s));
                anorm = std::max(anorm, row);
                xnorm = std::max(xnorm, std::fabs(b.at(i, j)));
              }
              EXPECT_LT(r / (n * kEps * anorm * xnorm), 16.0) << what.str();
            }
            std::vector<double> out = a.values();
            for (zmt_int p : ipiv) out.push_back(static_cast<double>(p));
            const std::vector<double> x = b.values();
            out.insert(out.end(), x.begin(), x.end());
            return out;
          },
          what.str());
    }
}

}  // namespace
