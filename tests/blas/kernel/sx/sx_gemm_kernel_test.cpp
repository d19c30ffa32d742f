// The sx set's kernel entries, micro-kernels and edge kernels, bit for bit
// against scalar models of their orders of summation: the micro-kernels'
// rows one chain from +0.0 over kpad steps then + C once; the edge rows in
// the lanes and blocks of eight of the edge kernels. Guard cells around C
// stay untouched, a beta-zero block never reads C, and the caller's B is
// never read past its last element.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "blas/kernel/sx/sx_gemm.h"
#include "support/host_cpu.h"
#include "support/page_end.h"
#include "tests/blas/kernel/sx/sx_gemm_model.h"

namespace {

using namespace sx_test;

#define SX_NEEDS_SSSE3() \
  if (!zmt_test::host_cpu().ssse3) GTEST_SKIP() << "this processor lacks SSSE3"

struct Shape {
  idx m, n, k;
  bool qtw;
  int code;     // 2: packed B panels; 3: B as stored
  char transb;  // with code 3
  double beta;  // 1 accumulates, 0 or -0.0 overwrites
  int c_mod;    // byte offset of C modulo 32
  idx ldc;
  int b_mod;    // byte offset of the caller's B modulo 32
};

std::string describe(const Shape& s) {
  return "m " + std::to_string(s.m) + " n " + std::to_string(s.n) + " k " + std::to_string(s.k) +
         (s.qtw ? " qtw" : " plain") + " code " + std::to_string(s.code) + " transb " + s.transb +
         " beta " + std::to_string(s.beta) + " C mod " + std::to_string(s.c_mod) + " ldc " +
         std::to_string(s.ldc) + " B mod " + std::to_string(s.b_mod);
}

// Runs the descriptor's kernel entry on one block, with packed operands in
// buffers that carry the descriptors' 4096 bytes of slack, and checks C.
// Returns C's block for comparisons between forms.
std::vector<double> run_and_check(const Shape& sh, const double* b_override = nullptr,
                                  idx ldb_override = 0) {
  const idx m = sh.m, n = sh.n, k = sh.k, kp = round4(k);
  const bool trans = sh.transb != 'N' && sh.transb != 'n';
  // Packed A: alpha*A through the descriptor's packer.
  const idx lda = m + 1, SA = 4 * kp + 8, panels = (m + 3) / 4;
  const auto a = random_values(static_cast<std::size_t>(lda * k), 11 + m + 7 * k);
  Placed pa(panels * SA + 512, 0, guard_value());
  const double alpha = 1.5;
  (sh.qtw ? zmt_blas_sx_dgemm_copyan_qtw : zmt_blas_sx_dgemm_copyan)(&m, &k, a.data(), &lda,
                                                                      pa.p, &SA, &alpha);
  // The caller's B.
  const idx ldb = ldb_override ? ldb_override : (trans ? n : k) + 3;
  const std::size_t bcount = static_cast<std::size_t>(ldb * (trans ? k : n) + 1);
  Placed pb(bcount, sh.b_mod);
  const auto bv = random_values(bcount, 5 + n + 3 * k);
  std::copy(bv.begin(), bv.end(), pb.p);
  const double* b = b_override ? b_override : pb.p;
  auto opb = [&](idx s, idx j) {
    if (s >= k) return 0.0;
    double v;
    std::memcpy(&v, trans ? b + j + s * ldb : b + s + j * ldb, sizeof v);
    return v;
  };
  // Packed B panels for code 2.
  const idx SB = 4 * kp + 4, groups = (n + 3) / 4;
  Placed pp(std::max<idx>(groups, 1) * SB + 512, 0, guard_value());
  if (sh.code == 2 && n > 0)
    (sh.qtw ? (trans ? zmt_blas_sx_dgemm_copybt_qtw : zmt_blas_sx_dgemm_copybn_qtw)
            : (trans ? zmt_blas_sx_dgemm_copybt : zmt_blas_sx_dgemm_copybn))(&k, &n, b, &ldb, pp.p,
                                                                            &SB, nullptr);
  Placed work(8 * kp + 512, 0);
  // C with guards; NaN inside when beta is zero (it must not survive).
  const idx ldc = sh.ldc;
  Placed pc(static_cast<std::size_t>(ldc * (n + 1) + 8), sh.c_mod, guard_value());
  double* c = pc.p + 2;  // guard cells before the block too
  const bool zero = sh.beta == 0.0;
  const auto cv = random_values(static_cast<std::size_t>(m * n), 99);  // by (i, j), whatever ldc
  for (idx j = 0; j < n; ++j)
    for (idx i = 0; i < m; ++i) c[i + j * ldc] = zero ? NAN : cv[i + j * m];
  const std::vector<double> before(pc.store);

  const char transa = 'N', tb = sh.transb;
  const idx kk = sh.code == 2 ? kp : k;
  const double* bb = sh.code == 2 ? pp.p : b;
  const idx lb = sh.code == 2 ? SB : ldb;
  (sh.qtw ? zmt_blas_sx_dgemm_ker0_qtw : zmt_blas_sx_dgemm_ker0)(
      &transa, &tb, &m, &n, &kk, &alpha, pa.p, &SA, bb, &lb, &sh.beta, c, &ldc, work.p, sh.code);

  const idx m4 = m / 4 * 4;
  auto apk = [&](idx i, idx s) { return pa.p[i / 4 * SA + 4 * s + i % 4]; };
  std::vector<double> block;
  int bad = 0;
  for (std::size_t e = 0; e < pc.store.size(); ++e) {
    const double* cell = pc.store.data() + e;
    const idx off = cell - c;
    const bool inside = off >= 0 && off % ldc < m && off / ldc < n;
    if (!inside) {
      if (bits(*cell) != bits(before[e]) && bad++ < 3)
        ADD_FAILURE() << describe(sh) << ": cell " << off << " outside the block written";
      continue;
    }
    const idx i = off % ldc, j = off / ldc;
    double sum;
    auto p = [&](idx s) { return apk(i, s) * opb(s, j); };
    if (i < m4) {
      sum = chain(kp, p);
    } else {
      const bool packed = sh.code == 2;
      const bool in_group = j < n / 4 * 4;
      const int q = packed || trans ? 0 : peel_of(b + (in_group ? j / 4 * 4 + 1 : j) * ldb);
      const int rows = static_cast<int>(m - m4), row = static_cast<int>(i - m4);
      sum = in_group ? edge_group(kk, q, p) : edge_column(kk, q, rows, row, p);
    }
    const double want = zero ? sum : sum + cv[i + j * m];
    if (bits(*cell) != bits(want) && bad++ < 3)
      ADD_FAILURE() << describe(sh) << ": C(" << i << ", " << j << ") = " << *cell << ", want "
                    << want;
    block.push_back(*cell);
  }
  return block;
}

TEST(SxGemmKernel, EntriesAgainstTheModels) {
  SX_NEEDS_SSSE3();
  int variant = 0;
  // m = 135 at k = 256: the micro-kernels' rows in two passes (128, then 4)
  // over the column groups, then 3 edge rows.
  for (bool qtw : {false, true})
    for (idx m : {1, 2, 3, 4, 7, 8, 12, 135})
      for (idx n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13})
        for (idx k : {1, 2, 3, 4, 5, 8, 9, 256})
          for (int form = 0; form < 3; ++form) {
            ++variant;
            Shape s{m, n, k, qtw, form == 0 ? 2 : 3, form == 2 ? 't' : 'N', 1.0, 0, m + 2, 0};
            // Rotate C's alignment and ldc parity, B's alignment and beta.
            s.c_mod = variant % 2 ? 8 : 0;
            s.ldc = m + 2 + (variant / 2) % 2;
            s.b_mod = (variant / 4) % 2 ? 8 : 16;
            s.beta = variant % 5 == 0 ? 0.0 : (variant % 7 == 0 ? -0.0 : 1.0);
            if (form == 1 && variant % 3 == 0) s.transb = 'n';
            run_and_check(s);
            if (HasFailure()) return;
          }
}

// The micro-kernels' rows come out the same whether B arrives packed or as
// stored, and whatever the alignment of C.
TEST(SxGemmKernel, FormsAgree) {
  SX_NEEDS_SSSE3();
  for (bool qtw : {false, true})
    for (idx n : {3, 8, 9})
      for (idx k : {5, 9}) {
        std::vector<double> first;
        for (int code : {2, 3})
          for (int c_mod : {0, 8})
            for (idx ldc : {idx{10}, idx{11}}) {
              const auto got = run_and_check(Shape{8, n, k, qtw, code, 'N', 1.0, c_mod, ldc, 0});
              if (first.empty()) first = got;
              ASSERT_EQ(got.size(), first.size());
              for (std::size_t e = 0; e < got.size(); ++e)
                ASSERT_EQ(bits(got[e]), bits(first[e])) << "code " << code << " C mod " << c_mod;
            }
      }
}

// The caller's B ending where an unreadable page begins (m = 11: the qtw
// micro-kernel's groups of two tiles copy B straight into their swapped
// panel, two steps of a column at a time).
TEST(SxGemmKernel, StoredBReadNoFurtherThanItsLastElement) {
  SX_NEEDS_SSSE3();
  for (bool qtw : {false, true})
    for (char t : {'N', 'T'})
      for (idx n : {5, 7})
        for (idx k : {3, 9, 10}) {
          const idx ldb = (t == 'N' ? k : n) + 1;
          const std::size_t count = static_cast<std::size_t>(t == 'N' ? (k - 1) + (n - 1) * ldb + 1
                                                                      : (n - 1) + (k - 1) * ldb + 1);
          zmt_test::page_end page(count);
          ASSERT_NE(page.end(), nullptr);
          double* b = page.last(count);
          const auto v = random_values(count, 3);
          std::copy(v.begin(), v.end(), b);
          for (idx m : {7, 11}) run_and_check(Shape{m, n, k, qtw, 3, t, 1.0, 0, m + 2, 0}, b, ldb);
        }
}

// The worked values of the orders.
TEST(SxGemmKernel, WorkedValues) {
  SX_NEEDS_SSSE3();
  const double big = 9007199254740992.0;  // 2^53
  const char tn = 'N', tt = 'T';
  const double one = 1.0, zero = 0.0;
  // Edge kernels, a column group with packed or transposed B: products 1,
  // 2^53, 1, -2^53 give 2 (one chain would give 0).
  Placed a(64, 0);
  const double av[4] = {1.0, big, 1.0, -big};
  for (int s = 0; s < 4; ++s) a.p[4 * s] = av[s];
  Placed b(64, 0);
  for (int e = 0; e < 16; ++e) b.p[e] = 1.0;
  const idx m1 = 1, n4 = 4, k4 = 4, S = 16, ldc = 1;
  for (auto edge : {zmt_blas_sx_dgemm_ker0_pst, zmt_blas_sx_dgemm_qtw_ker0_pst})
    for (int code : {2, 3}) {
      double c[4] = {NAN, NAN, NAN, NAN};
      const idx ld = code == 2 ? S : 4;
      edge(&tn, &tt, &m1, &n4, &k4, &one, a.p, &S, b.p, &ld, &zero, c, &ldc, code);
      EXPECT_EQ(c[0], 2.0) << code;
    }
  // The same values in a micro-kernel row: one chain, 0.
  {
    Placed a4(64, 0), bp(64, 0), work(256, 0);
    for (int s = 0; s < 4; ++s) a4.p[4 * s] = av[s];
    for (int e = 0; e < 16; ++e) bp.p[e] = 1.0;
    for (auto entry : {zmt_blas_sx_dgemm_ker0, zmt_blas_sx_dgemm_ker0_qtw}) {
      double c[16];
      const idx m4 = 4, l4 = 4;
      entry(&tn, &tn, &m4, &n4, &k4, &one, a4.p, &S, bp.p, &S, &zero, c, &l4, work.p, 2);
      EXPECT_EQ(c[0], 0.0);
    }
  }
  // Micro-kernel: C = 2^53 and two products of 1 give 2^53 + 2.
  {
    Placed a4(64, 0), bs(8, 0), work(256, 0);
    a4.p[0] = a4.p[4] = 1.0;
    bs.p[0] = bs.p[1] = 1.0;
    for (auto entry : {zmt_blas_sx_dgemm_ker0, zmt_blas_sx_dgemm_ker0_qtw}) {
      alignas(16) double c[4] = {big, 0, 0, 0};
      const idx m4 = 4, n1 = 1, k2 = 2, l4 = 4, ldb = 2;
      entry(&tn, &tn, &m4, &n1, &k2, &one, a4.p, &S, bs.p, &ldb, &one, c, &l4, work.p, 3);
      EXPECT_EQ(c[0], big + 2.0);
    }
  }
  // Edge kernel, k = 9 in a leftover column with one row.
  {
    const auto av9 = random_values(9, 21), bv9 = random_values(9, 22);
    Placed a9(64, 0), b9(32, 0);
    for (int s = 0; s < 9; ++s) a9.p[4 * s] = av9[s], b9.p[s] = bv9[s];
    double p[9];
    for (int s = 0; s < 9; ++s) p[s] = av9[s] * bv9[s];
    const double l0 = (p[0] + p[2]) + (p[4] + p[6]), l1 = (p[1] + p[3]) + (p[5] + p[7]);
    const double want = (l0 + l1) + p[8];
    const idx n1 = 1, k9 = 9, ld = 9;
    for (auto edge : {zmt_blas_sx_dgemm_ker0_pst, zmt_blas_sx_dgemm_qtw_ker0_pst}) {
      double c = NAN;
      // Transposed caller's B with n = 1: b(s, 0) at s * ldb; use ldb 1.
      const idx one_ld = 1;
      edge(&tn, &tt, &m1, &n1, &k9, &one, a9.p, &S, b9.p, &one_ld, &zero, &c, &ldc, 3);
      EXPECT_EQ(bits(c), bits(want));
      c = NAN;
      edge(&tn, &tn, &m1, &n1, &k9, &one, a9.p, &S, b9.p, &ld, &zero, &c, &ldc, 3);
      EXPECT_EQ(bits(c), bits(want));  // B at 0 mod 32: peel 0, the same blocks
    }
  }
  // The caller's B at an address that is not a multiple of 8: sequential.
  {
    const auto av9 = random_values(9, 23), bv9 = random_values(9, 24);
    Placed a9(64, 0);
    for (int s = 0; s < 9; ++s) a9.p[4 * s] = av9[s];
    std::vector<unsigned char> raw(9 * 8 + 16);
    unsigned char* odd = raw.data() + 4;
    std::memcpy(odd, bv9.data(), 9 * 8);
    double want = 0.0;
    for (int s = 0; s < 9; ++s) want += av9[s] * bv9[s];
    const idx n1 = 1, k9 = 9, ld = 9;
    for (auto edge : {zmt_blas_sx_dgemm_ker0_pst, zmt_blas_sx_dgemm_qtw_ker0_pst}) {
      double c = 0.25;
      edge(&tn, &tn, &m1, &n1, &k9, &one, a9.p, &S, reinterpret_cast<const double*>(odd), &ld,
           &one, &c, &ldc, 3);
      EXPECT_EQ(bits(c), bits(want + 0.25));
    }
  }
  // k <= 0: +0.0 over beta zero, +0.0 + C otherwise (-0.0 becomes +0.0).
  for (auto edge : {zmt_blas_sx_dgemm_ker0_pst, zmt_blas_sx_dgemm_qtw_ker0_pst}) {
    const idx k0 = 0, n2 = 2, l1 = 1;
    double c[2] = {-0.0, NAN};
    edge(&tn, &tn, &m1, &n2, &k0, &one, a.p, &S, b.p, &n4, &one, c, &l1, 3);
    EXPECT_EQ(bits(c[0]), bits(0.0));
    c[1] = NAN;
    edge(&tn, &tn, &m1, &n2, &k0, &one, a.p, &S, b.p, &n4, &zero, c, &l1, 3);
    EXPECT_EQ(bits(c[1]), bits(0.0));
  }
}

}  // namespace
