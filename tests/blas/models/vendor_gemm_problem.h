// Test helpers for the other vendor's GEMM strategies of the baseline set and
// its reproducible twin: GEMM problems with random operands, runs at chosen
// placements, a plain reference, and scalar models of the orders in which
// the brc and bdz strategies add their products.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "blas/kernel/common/kset_interface.h"
#include "service/messages/error_handler.h"

namespace vendor_test {

using idx = zmt_int;

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

inline std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

inline std::vector<double> random_values(std::size_t count, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> v(count);
  for (auto& x : v) x = d(gen);
  return v;
}

inline idx up(idx x, idx to) { return (x + to - 1) / to * to; }

// Storage of doubles on a 64-byte boundary (std::vector gives only 8 on some
// allocators), filled with a guard value.
struct Aligned {
  std::vector<double> store;
  double* p;
  explicit Aligned(std::size_t n, double fill = kNaN) : store(n + 8, fill) {
    p = reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(store.data()) + 63) &
                                  ~std::uintptr_t{63});
  }
};

// One GEMM problem with operands, start values of C and a reference.
struct Problem {
  bool at, bt;
  idx m, n, k, lda, ldb, ldc;
  double alpha, beta;
  std::vector<double> a, b, c0;

  Problem(bool at_, bool bt_, idx m_, idx n_, idx k_, double alpha_, double beta_, unsigned seed)
      : at(at_), bt(bt_), m(m_), n(n_), k(k_), alpha(alpha_), beta(beta_) {
    lda = std::max<idx>(1, (at ? k : m) + 1);
    ldb = std::max<idx>(1, (bt ? n : k) + 3);
    ldc = std::max<idx>(1, m + 2);
    a = random_values(static_cast<std::size_t>(lda * std::max<idx>(1, at ? m : k)), seed);
    b = random_values(static_cast<std::size_t>(ldb * std::max<idx>(1, bt ? k : n)), seed + 1);
    c0 = random_values(static_cast<std::size_t>(ldc * std::max<idx>(1, n)), seed + 2);
  }
  double A(idx i, idx p) const { return at ? a[p + i * lda] : a[i + p * lda]; }
  double B(idx p, idx j) const { return bt ? b[j + p * ldb] : b[p + j * ldb]; }
  double scaled(idx i, idx j) const {
    const double x = c0[i + j * ldc];
    return beta == 1.0 ? x : (beta == 0.0 ? 0.0 : x * beta);
  }
  std::string describe() const {
    return std::string(at ? "T" : "N") + (bt ? "T" : "N") + " m=" + std::to_string(m) +
           " n=" + std::to_string(n) + " k=" + std::to_string(k);
  }

  void expect_near_reference(const std::vector<double>& c, const std::string& what, idx i,
                             idx j) const {
    const double eps = std::numeric_limits<double>::epsilon();
    double sum = 0.0, mag = 0.0;
    for (idx p = 0; p < k; ++p) {
      sum += A(i, p) * B(p, j);
      mag += std::fabs(A(i, p) * B(p, j));
    }
    const double old = scaled(i, j), ref = alpha * sum + old;
    const double bound = 4.0 * (k + 2) * eps * (std::fabs(alpha) * mag + std::fabs(old)) + 1e-300;
    ASSERT_LE(std::fabs(c[i + j * ldc] - ref), bound) << what << " C(" << i << "," << j << ")";
  }
  void expect_all_near_reference(const std::vector<double>& c, const std::string& what) const {
    for (idx j = 0; j < n; ++j) {
      for (idx i = 0; i < m; ++i) expect_near_reference(c, what, i, j);
      for (idx i = m; i < ldc; ++i)
        ASSERT_EQ(bits(c[i + j * ldc]), bits(c0[i + j * ldc])) << what << " outside C";
    }
  }
};

using Strategy = void (*)(const char*, const char*, const idx*, const idx*, const idx*,
                          const double*, const double*, const idx*, const double*, const idx*,
                          const double*, double*, const idx*, zmt_strlen, zmt_strlen);

// Where a run puts its operands: `shift` doubles past a 64-byte boundary,
// every leading dimension grown by `ld_extra` (an odd value moves every
// other column 8 bytes off the 16-byte grid).
struct placement {
  idx shift, ld_extra;
};

// The strategy's C for the problem, in the problem's own layout of C; the
// operands are copied to the placement first (GEMM with `call`, so a test
// can hand over a strategy with extra arguments bound).
template <class Call>
std::vector<double> run_placed(const Problem& p, const placement& at, Call call) {
  const idx lda = p.lda + at.ld_extra, ldb = p.ldb + at.ld_extra, ldc = p.ldc + at.ld_extra;
  const idx acols = std::max<idx>(1, p.at ? p.m : p.k), bcols = std::max<idx>(1, p.bt ? p.k : p.n);
  const idx ccols = std::max<idx>(1, p.n);
  Aligned a(static_cast<std::size_t>(lda * acols + at.shift)),
      b(static_cast<std::size_t>(ldb * bcols + at.shift)),
      c(static_cast<std::size_t>(ldc * ccols + at.shift));
  double *pa = a.p + at.shift, *pb = b.p + at.shift, *pc = c.p + at.shift;
  for (idx j = 0; j < acols; ++j)
    std::copy_n(p.a.data() + j * p.lda, p.lda, pa + j * lda);
  for (idx j = 0; j < bcols; ++j)
    std::copy_n(p.b.data() + j * p.ldb, p.ldb, pb + j * ldb);
  for (idx j = 0; j < ccols; ++j)
    std::copy_n(p.c0.data() + j * p.ldc, p.ldc, pc + j * ldc);
  call(p.at ? "T" : "n", p.bt ? "c" : "N", &p.m, &p.n, &p.k, &p.alpha, pa, &lda, pb, &ldb,
       &p.beta, pc, &ldc);
  std::vector<double> out(p.c0.size());
  for (idx j = 0; j < ccols; ++j) std::copy_n(pc + j * ldc, p.ldc, out.data() + j * p.ldc);
  return out;
}

inline std::vector<double> run(Strategy f, const Problem& p) {
  std::vector<double> c = p.c0;
  f(p.at ? "T" : "n", p.bt ? "c" : "N", &p.m, &p.n, &p.k, &p.alpha, p.a.data(), &p.lda,
    p.b.data(), &p.ldb, &p.beta, c.data(), &p.ldc, 1, 1);
  return c;
}

// brc: rows below `rows_packed` take the kernel's order per depth block (the
// block's sum of (alpha*A)*B from +0 over its padded depth, added to C); the
// others are checked against the reference.
inline void expect_brc_model(const Problem& p, const std::vector<double>& c, idx kb,
                             idx rows_packed, const std::string& what) {
  for (idx j = 0; j < p.n; ++j)
    for (idx i = 0; i < p.m; ++i) {
      if (i >= rows_packed) {
        p.expect_near_reference(c, what + " (unpacked rows)", i, j);
        continue;
      }
      double e = p.scaled(i, j);
      for (idx p0 = 0; p0 < p.k; p0 += kb) {
        const idx kblk = std::min(kb, p.k - p0);
        double s = +0.0;
        for (idx q = p0; q < p0 + kblk; ++q) s = s + (p.alpha * p.A(i, q)) * p.B(q, j);
        for (idx q = kblk; q < up(kblk, 4); ++q) s = s + 0.0 * 0.0;
        e = e + s;
      }
      ASSERT_EQ(bits(c[i + j * p.ldc]), bits(e)) << what << " C(" << i << "," << j << ")";
    }
}

// bdz: the whole 12-row tiles of the whole 4-column groups take one fused
// multiply-add per depth step onto C itself, block after block, with a zero
// step after an odd block.
inline void expect_bdz_model(const Problem& p, const std::vector<double>& c, idx kb,
                             const std::string& what) {
  for (idx j = 0; j < p.n / 4 * 4; ++j)
    for (idx i = 0; i < p.m / 12 * 12; ++i) {
      double e = p.scaled(i, j);
      for (idx p0 = 0; p0 < p.k; p0 += kb) {
        const idx kblk = std::min(kb, p.k - p0);
        for (idx q = p0; q < p0 + kblk; ++q) e = std::fma(p.alpha * p.A(i, q), p.B(q, j), e);
        if (kblk % 2) e = std::fma(0.0, 0.0, e);
      }
      ASSERT_EQ(bits(c[i + j * p.ldc]), bits(e)) << what << " C(" << i << "," << j << ")";
    }
}

// Records what reaches the error handler ("name code" per report) for the
// life of the object, printing nothing.
class ReportRecorder {
 public:
  ReportRecorder() : old_(zmt_serv_set_xerbla(record)) { reports().clear(); }
  ~ReportRecorder() { zmt_serv_set_xerbla(old_); }
  ReportRecorder(const ReportRecorder&) = delete;
  ReportRecorder& operator=(const ReportRecorder&) = delete;
  const std::vector<std::string>& seen() const { return reports(); }

 private:
  static std::vector<std::string>& reports() {
    static std::vector<std::string> r;
    return r;
  }
  static void record(const char* name, const int32_t* code, int len) {
    reports().push_back(std::string(name, static_cast<std::size_t>(len)) + " " +
                        std::to_string(*code));
  }
  zmt_xerbla_fn old_;
};

}  // namespace vendor_test
