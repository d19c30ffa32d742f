// The avx2 set's level-3 framework: its strategy and kernel_info rows, the
// packing buffers' sizes and placement, the blocked GEMM drivers bit for
// bit against a model of the program's kernel (12x4, 12x2 in the 32-bit
// program) per inner block, the blocked DTRSM and DTRMM drivers bit for bit
// against the triangular and packed kernels' models per inner block, the
// no-copy blocking, the DGEMM entry's path choice, the DTRSM entry's two
// routes, and what happens when memory is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "tests/blas/kernel/avx2/avx2_level3.h"
#include "tests/blas/kernel/avx2/avx2_trx_configs.h"
#include "tests/blas/models/gemm_reference.h"

namespace {

using gemm_reference::c_block;
using gemm_reference::operand;
using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::same_bits;

constexpr zmt_int kNr = zmt_test::kAvx2Nr;

// The program's column of the buffer record: the alignment of the A areas
// (and of the shared B areas), the slack of each kind's request and the
// pack-mode header area.
#if ZMT_BITS == 32
constexpr std::uintptr_t kAAlign = 4096;
constexpr std::uintptr_t kExtraA = 9856, kExtraB = 8960, kExtraAB = 18816;
constexpr std::uintptr_t kSharedEach = 8960, kSharedExtra = 8192;
constexpr std::uintptr_t kPackExtraA = 13952, kPackHeader = 4096;
#else
constexpr std::uintptr_t kAAlign = 2097152;
constexpr std::uintptr_t kExtraA = 4195968, kExtraB = 8960, kExtraAB = 4204928;
constexpr std::uintptr_t kSharedEach = 8960, kSharedExtra = 4194304;
constexpr std::uintptr_t kPackExtraA = 6293120, kPackHeader = 8192;
#endif

class Avx2Level3 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zmt_test::host_cpu().avx2fma)
      GTEST_SKIP() << "this processor (or emulator) cannot run AVX2 and FMA code";
  }
};

// ---- strategy and kernel_info ------------------------------------------

TEST_F(Avx2Level3, StrategyTileAndNoCopyTile) {
  gemm_strategy s;
  zmt_blas_avx2_dgemm_initialize_strategy(&s);
  EXPECT_EQ(s.check(&s), 1);
  EXPECT_EQ(s.kind, 2u);
  EXPECT_EQ(s.loop_order, 4u);
  EXPECT_EQ(s.mr, 12);
  EXPECT_EQ(s.nr, kNr);
  EXPECT_EQ(s.ku, 1);
  EXPECT_EQ(s.mr8, 16);
  EXPECT_EQ(s.nr8, 8);
  zmt_blas_avx2_dgemm_initialize_strategy(&s);
  s.kind = 16;
  EXPECT_EQ(s.check(&s), 0);
  EXPECT_EQ(s.mr, 8);
  EXPECT_EQ(s.nr, 6);
  EXPECT_EQ(s.mode, 4u);
}

struct Row {
  const char* what;
  std::int32_t operation, side;
  const char *ta, *tb;
  std::uint32_t tri_flags;  // A's triangle and diagonal bits
  std::uint32_t kind;
  kinfo_copy_fn copy_a, copy_b;
  kinfo_diag_scale_fn diag;
  kinfo_ker0_fn tri;
  kinfo_driver_fn driver;
  const char* name;
};

// Every slot by function address; slots a row does not name stay null
// (the record starts zeroed, as the entries' records do).
TEST_F(Avx2Level3, KernelInfoRows) {
  const Row rows[] = {
      {"gemm NN", 0, 2, "N", "N", 0, 0, zmt_blas_avx2_dgemm_copyan, zmt_blas_avx2_dgemm_copybn,
       nullptr, nullptr, zmt_blas_avx2_d_generic_fullacopybcopy, "DGEMM"},
      {"gemm tc", 0, 2, "t", "c", 0, 0, zmt_blas_avx2_dgemm_copyat, zmt_blas_avx2_dgemm_copybt,
       nullptr, nullptr, zmt_blas_avx2_d_generic_fullacopybcopy, "DGEMM"},
      {"gemm acopied", 0, 2, "C", "N", 0, 4, zmt_blas_avx2_dgemm_copyat,
       zmt_blas_avx2_dgemm_copybn, nullptr, nullptr, zmt_blas_avx2_xdgemm_acopiedbcopy, "DGEMM"},
      {"gemm nocopy", 0, 2, "N", "N", 0, 16, nullptr, nullptr, nullptr, nullptr,
       zmt_blas_avx2_xdgemm_nocopy_driver, "DGEMM"},
      {"op 64", 64, 2, "N", "T", 0, 0, zmt_blas_avx2_dgemm_copyan, zmt_blas_avx2_dgemm_copybt,
       nullptr, nullptr, zmt_blas_avx2_d_generic_fullacopybcopy, nullptr},
      {"trsm L lower N", ZMT_OP_TRSM, 0, "N", nullptr, ZMT_MAT_LOWER | ZMT_MAT_NONUNIT, 0,
       zmt_blas_avx2_dtrxm_copy_left_lower, zmt_blas_avx2_dgemm_copybn,
       zmt_blas_avx2_dtrsm_scale_left, zmt_blas_avx2_dtrsm_kernel_left_lower,
       zmt_blas_avx2_xdtrsm_left_lower_fullacopybcopy, "DTRSM"},
      {"trsm L lower T unit", ZMT_OP_TRSM, 0, "T", nullptr, ZMT_MAT_LOWER | ZMT_MAT_UNIT, 0,
       zmt_blas_avx2_dtrxm_copy_left_upper, zmt_blas_avx2_dgemm_copybn,
       zmt_blas_avx2_dtrsm_scale_left_unit, zmt_blas_avx2_dtrsm_kernel_left_upper,
       zmt_blas_avx2_xdtrsm_left_upper_fullacopybcopy, "DTRSM"},
      {"trsm R upper C", ZMT_OP_TRSM, 1, "C", nullptr, ZMT_MAT_UPPER | ZMT_MAT_NONUNIT, 0,
       zmt_blas_avx2_dgemm_copyan, zmt_blas_avx2_dtrxm_copy_right_lower,
       zmt_blas_avx2_dtrsm_scale_right, zmt_blas_avx2_dtrsm_kernel_right_lower,
       zmt_blas_avx2_xdtrsm_right_lower_fullacopybcopy, "DTRSM"},
      {"trmm R upper N nonunit", ZMT_OP_TRMM, 1, "N", nullptr, ZMT_MAT_UPPER | ZMT_MAT_NONUNIT, 0,
       zmt_blas_avx2_dgemm_copyan, zmt_blas_avx2_dtrxm_copy_right_upper, nullptr, nullptr,
       zmt_blas_avx2_xdtrmm_right_upper_fullacopybcopy, "DTRMM"},
  };
  double data[16] = {};
  for (const Row& r : rows) {
    op_params op{};
    op.operation = r.operation;
    op.side_code = r.side;
    blas_matrix_desc a, b;
    blas_initialize_matrix(r.ta, 4, 4, data, 4, &a);
    blas_initialize_matrix(r.tb, 4, 4, data, 4, &b);
    a.flags |= r.tri_flags;
    kernel_info k{};
    zmt_blas_avx2_dgemm_initialize_strategy(&k.strategy);
    k.strategy.kind = r.kind;
    zmt_blas_avx2_dgemm_initialize_kernel_info(&op, &a, &b, nullptr, &k.strategy, &k);
    EXPECT_EQ(k.min_m, 8) << r.what;
    EXPECT_EQ(k.min_n, kNr) << r.what;
    EXPECT_EQ(k.third, 4) << r.what;
    EXPECT_EQ(k.scale, &zmt_blas_avx2_dgemm_mscale_wrapper) << r.what;
    EXPECT_EQ(k.fallback, &zmt_blas_avx2_d_pst_wrapper) << r.what;
    EXPECT_EQ(k.ker0, &zmt_blas_avx2_dgemm_ker0) << r.what;
    EXPECT_EQ(k.copy_a, r.copy_a) << r.what;
    EXPECT_EQ(k.copy_b, r.copy_b) << r.what;
    EXPECT_EQ(k.diag_scale, r.diag) << r.what;
    EXPECT_EQ(k.tri_kernel, r.operation == ZMT_OP_TRMM ? k.tri_kernel : r.tri) << r.what;
    EXPECT_EQ(k.driver, r.driver) << r.what;
    EXPECT_EQ(k.syrk_driver, nullptr) << r.what;
    if (r.name)
      EXPECT_STREQ(k.name, r.name) << r.what;
    else
      EXPECT_EQ(k.name, nullptr) << r.what;
  }
}

// ---- packing buffers ---------------------------------------------------

gemm_buffers buffers_for(zmt_int m, zmt_int n, zmt_int k, int trxm_side = -1,
                         std::uint32_t pack_mode = 0) {
  blas_matrix_desc a, b;
  blas_initialize_matrix("N", m, k, nullptr, m, &a);
  blas_initialize_matrix("N", k, n, nullptr, k, &b);
  gemm_strategy s;
  zmt_blas_avx2_dgemm_initialize_strategy(&s);
  s.pack_mode = pack_mode;
  s.check(&s);
  gemm_buffers buf;
  if (trxm_side < 0)
    zmt_blas_avx2_dgemm_initialize_buffers(&a, &b, &s, &buf);
  else
    zmt_blas_avx2_dtrxm_initialize_buffers(trxm_side, &a, &b, &s, &buf);
  return buf;
}

// nb and kb by the tile's width: nb [64-bit, 32-bit program].
TEST_F(Avx2Level3, BlockSizes) {
  const struct {
    zmt_int m, n, k;
    int side;
    zmt_int mb, nb[2], kb[2];
  } cases[] = {
      {100, 100, 100, -1, 108, {100, 100}, {128, 128}},
      {100, 100, 257, -1, 108, {100, 100}, {128, 128}},
      {100, 100, 300, -1, 108, {100, 100}, {150, 150}},
      {100, 100, 383, -1, 108, {100, 100}, {191, 191}},
      {100, 100, 384, -1, 108, {100, 100}, {192, 192}},
      {100, 100, 5000, -1, 108, {100, 100}, {192, 192}},
      {1, 1, 40, -1, 12, {4, 2}, {128, 128}},
      {4999, 100, 40, -1, 5004, {24, 24}, {128, 128}},
      {10000, 100, 48, -1, 5004, {100, 100}, {128, 128}},
      {10000, 101, 48, -1, 5004, {104, 102}, {128, 128}},
      {12, 1000, 500, -1, 12, {192, 192}, {192, 192}},
      {5, 1000, 100, 0, 12, {192, 192}, {132, 132}},
      {5, 1000, 40, 0, 12, {132, 132}, {132, 132}},
      {5, 3, 100, 1, 12, {4, 4}, {128, 128}},
      {5, 3, 383, 1, 12, {4, 4}, {192, 192}},
      {5, 1, 301, 1, 12, {4, 2}, {152, 150}},
  };
  const int col = ZMT_BITS == 32 ? 1 : 0;
  for (const auto& c : cases) {
    const gemm_buffers buf = buffers_for(c.m, c.n, c.k, c.side);
    const std::string what = std::to_string(c.m) + "x" + std::to_string(c.n) + "x" +
                             std::to_string(c.k) + " side " + std::to_string(c.side);
    EXPECT_EQ(buf.mb, c.mb) << what;
    EXPECT_EQ(buf.nb, c.nb[col]) << what;
    EXPECT_EQ(buf.kb, c.kb[col]) << what;
    EXPECT_EQ(buf.kind, 3u) << what;
    EXPECT_EQ(buf.a_panel.ld, 12 * c.kb[col]) << what;
    EXPECT_EQ(buf.b_panel.ld, kNr * c.kb[col]) << what;
    EXPECT_EQ(buf.b_panel.column_offset, kNr) << what;
    EXPECT_EQ(buf.a_offset, 1664) << what;
    EXPECT_EQ(buf.a_align, static_cast<zmt_int>(kAAlign)) << what;
    EXPECT_EQ(buf.b_offset, 768) << what;
    EXPECT_EQ(buf.b_align, 4096) << what;
  }
  // The panel of rows 24..35 starts 24 kb' doubles in.
  gemm_buffers buf = buffers_for(100, 100, 100);
  std::vector<double> panel(24 * 128 + 5 * 12 + 1);
  double* const base = panel.data();
  buf.a_panel.data = base;
  EXPECT_EQ(buf.a_panel.address(0, 24, &buf.a_panel), base + 24 * 128);
  EXPECT_EQ(buf.a_panel.address(5, 24, &buf.a_panel), base + 24 * 128 + 5 * 12);
}

// Panels 1664 bytes past an A boundary (2 MiB, 4096 bytes in the 32-bit
// program) and 768 past a page (B), with the kernels' read-ahead (128 bytes
// after A, 64 after B) inside the request; one B area per team from an A
// boundary on. Several sizes put the allocation at other distances from
// the boundaries.
TEST_F(Avx2Level3, PanelPlacement) {
  const auto at = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
  for (zmt_int m : {5004, 37, 300})
    for (std::uint32_t kind : {1u, 2u, 3u, 4u}) {
      gemm_buffers buf = buffers_for(m, 192, 1000);
      buf.kind = kind;
      buf.count = kind == 4 ? 3 : 1;
      ASSERT_EQ(buf.get(&buf), 0);
      ASSERT_NE(buf.allocation, nullptr);
      const std::uintptr_t start = at(buf.allocation);
      const std::uintptr_t a_bytes = buf.mb * buf.kb * 8, b_bytes = buf.kb * buf.nb * 8;
      const std::uintptr_t bytes = kind == 1   ? a_bytes + kExtraA
                                   : kind == 2 ? b_bytes + kExtraB
                                   : kind == 3 ? a_bytes + b_bytes + kExtraAB
                                               : (b_bytes + kSharedEach) * 3 + kSharedExtra;
      const std::string what = "m " + std::to_string(m) + " kind " + std::to_string(kind);
      if (kind == 1 || kind == 3) {
        EXPECT_EQ(at(buf.a_panel.data) % kAAlign, 1664u) << what;
        EXPECT_GE(at(buf.a_panel.data), start) << what;
        EXPECT_LE(at(buf.a_panel.data) + a_bytes + 128, start + bytes) << what;
      }
      if (kind == 2 || kind == 3) {
        EXPECT_EQ(at(buf.b_panel.data) % 4096, 768u) << what;
        EXPECT_GE(at(buf.b_panel.data), start) << what;
        EXPECT_LE(at(buf.b_panel.data) + b_bytes + 64, start + bytes) << what;
      }
      if (kind == 3) {
        EXPECT_GE(at(buf.a_panel.data), at(buf.b_panel.data) + b_bytes) << what;
      }
      if (kind == 4) {
        EXPECT_EQ(at(buf.b_panel.data) % kAAlign, 0u) << what;
        EXPECT_LE(at(buf.b_panel.data) + 3 * (b_bytes + kSharedEach), start + bytes) << what;
      }
      buf.free(&buf);
      EXPECT_EQ(buf.allocation, nullptr);
    }
  gemm_buffers buf = buffers_for(100, 100, 100);
  buf.kind = 0;
  EXPECT_EQ(buf.get(&buf), 1);
  EXPECT_EQ(buf.allocation, nullptr);
}

TEST_F(Avx2Level3, PackModeHeader) {
  gemm_buffers buf = buffers_for(100, 50, 300, -1, 2);
  EXPECT_EQ(buf.get, &zmt_blas_avx2_dgemm_get_bufs_pack);
  EXPECT_EQ(buf.set, &zmt_blas_avx2_dgemm_set_bufs_pack);
  buf.kind = 1;
  ASSERT_EQ(buf.get(&buf), 0);
  ASSERT_NE(buf.allocation, nullptr);
  const std::int64_t* h = static_cast<const std::int64_t*>(buf.header);
  EXPECT_EQ(h[1], buf.mb);
  EXPECT_EQ(h[2], buf.nb);
  EXPECT_EQ(h[3], buf.kb);
  EXPECT_EQ(h[10], 0);
  EXPECT_EQ(h[11], -1);
  EXPECT_EQ(h[20], 1);
  const auto at = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const std::uintptr_t start = at(buf.allocation), panel = at(buf.a_panel.data);
  EXPECT_EQ(panel % kAAlign, 1664u);
  EXPECT_GE(panel, start + kPackHeader);
  EXPECT_LE(panel + buf.mb * buf.kb * 8 + 128, start + buf.mb * buf.kb * 8 + kPackExtraA);
  EXPECT_EQ(h[0], static_cast<std::int64_t>((panel - start) / 8));
  buf.free(&buf);
}

// ---- blocked drivers against the kernel's model --------------------------

// Partial sums of the program's kernel by strip height and block width.
constexpr auto& kChains = zmt_test::kAvx2PackedChains;

// The strip height (block width) of every index of an extent cut in full
// strips, then one strip per set bit of the rest.
std::vector<int> cuts(zmt_int extent, int full) {
  std::vector<int> of;
  zmt_int left = extent;
  while (left >= full) {
    of.insert(of.end(), static_cast<std::size_t>(full), full);
    left -= full;
  }
  for (int h = full == 12 ? 8 : full / 2; h >= 1; h /= 2)
    if (left & h) of.insert(of.end(), static_cast<std::size_t>(h), h);
  return of;
}
int kind_of(int x) { return x == 12 ? 0 : x == 8 ? 1 : x == 4 ? 2 : x == 2 ? 3 : 4; }

// Operands over many binades: a sum in another order or cut at another
// block shows in the bits.
struct Product {
  operand a, b;
  c_block c;
  zmt_int m, n, k;
  Product(bool ta, bool tb, zmt_int m_, zmt_int n_, zmt_int k_, int salt)
      : a(m_, k_, ta, 2, salt), b(k_, n_, tb, 1, salt + 1), c(m_, n_, salt + 2), m(m_), n(n_),
        k(k_) {
    gemm_reference::spread(a, salt);
    gemm_reference::spread(b, salt + 1);
    gemm_reference::spread(c, salt + 2);
  }
};

// C after the generic or acopied driver: beta by a scaling pass (0 and 1 by
// the first block), alpha folded into A by one multiply, per inner block of
// kb and per m block of mb / n block of nb the kernel's sum, added into C.
c_block blocked_model(Product& p, double alpha, double beta, zmt_int mb, zmt_int nb,
                      zmt_int kb) {
  c_block c = p.c;
  for (zmt_int j = 0; j < p.n; ++j) {
    const std::vector<int> wj = cuts(std::min(nb, p.n - j / nb * nb), static_cast<int>(kNr));
    for (zmt_int i = 0; i < p.m; ++i) {
      const std::vector<int> hi = cuts(std::min(mb, p.m - i / mb * mb), 12);
      const int chains = kChains[kind_of(hi[static_cast<std::size_t>(i % mb)])]
                                [kind_of(wj[static_cast<std::size_t>(j % nb)]) - 2];
      double& x = c.at(i, j);
      if (beta != 0.0 && beta != 1.0) x = beta * x;
      for (zmt_int kk = 0; kk < p.k; kk += kb) {
        const zmt_int kc = std::min(kb, p.k - kk), q = kc / 4 * 4;
        double s[4] = {0, 0, 0, 0};
        for (zmt_int l = 0; l < q; ++l) {
          const double av = alpha == 1.0 ? p.a.at(i, kk + l) : alpha * p.a.at(i, kk + l);
          s[l % chains] = std::fma(av, p.b.at(kk + l, j), s[l % chains]);
        }
        double acc = chains == 1 ? s[0] : chains == 2 ? s[0] + s[1] : (s[0] + s[1]) + (s[2] + s[3]);
        for (zmt_int l = q; l < kc; ++l) {
          const double av = alpha == 1.0 ? p.a.at(i, kk + l) : alpha * p.a.at(i, kk + l);
          acc = std::fma(av, p.b.at(kk + l, j), acc);
        }
        x = (kk == 0 && beta == 0.0) ? acc : x + acc;
      }
    }
  }
  return c;
}

// The records of the entry's packed path, for calling a driver directly.
struct Records {
  op_params op{};
  blas_matrix_desc a{}, b{}, c{};
  kernel_info kinfo{};
  Records(Product& p, c_block& out, const char* ta, const char* tb, double alpha, double beta,
          std::uint32_t kind) {
    op.transa = ta;
    op.transb = tb;
    op.alpha = alpha;
    op.beta = beta;
    op.side_code = op.uplo_code = op.diag_code = 2;
    op.transa_code = zmt_trans_code(ta);
    op.transb_code = zmt_trans_code(tb);
    op.operation = ZMT_OP_GEMM;
    blas_initialize_matrix(ta, p.m, p.k, p.a.v.data(), p.a.ld, &a);
    blas_initialize_matrix(tb, p.k, p.n, p.b.v.data(), p.b.ld, &b);
    blas_initialize_matrix(nullptr, p.m, p.n, out.v.data(), out.ld, &c);
    zmt_blas_avx2_dgemm_initialize_strategy(&kinfo.strategy);
    kinfo.strategy.kind = kind;
    zmt_blas_avx2_dgemm_initialize_kernel_info(&op, &a, &b, &c, &kinfo.strategy, &kinfo);
  }
  int drive(gemm_buffers* buf = nullptr) { return kinfo.driver(&op, &a, &b, &c, buf, &kinfo); }
};

void expect_bits(const std::vector<double>& got, const std::vector<double>& want,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t e = 0; e < got.size(); ++e)
    ASSERT_TRUE(same_bits(got[e], want[e])) << what << " element " << e << ": " << got[e]
                                            << " vs " << want[e];
}

void expect_same(const c_block& got, const c_block& want, const std::string& what) {
  int bad = 0;
  for (std::size_t e = 0; e < got.v.size() && bad < 5; ++e)
    if (!same_bits(got.v[e], want.v[e])) {
      ++bad;
      ADD_FAILURE() << what << ": element " << e << " " << got.v[e] << " vs " << want.v[e];
    }
}

// n <= nb and n > nb, m > mb, inner blocks of kb and their remainders,
// beta 0 over NaN, 0.3 applied once, 1; alpha folded into A.
TEST_F(Avx2Level3, GenericDriverMatchesTheKernelModel) {
  const struct {
    bool ta, tb;
    zmt_int m, n, k;
  } shapes[] = {{false, false, 37, 23, 300},  {true, false, 100, 197, 600},
                {false, true, 5010, 5, 21},   {true, true, 25, 390, 47},
                {false, false, 13, 7, 1}};
  int salt = 0;
  for (const auto& s : shapes)
    for (double beta : {0.0, 0.3, 1.0}) {
      Product p(s.ta, s.tb, s.m, s.n, s.k, ++salt);
      if (beta == 0.0) p.c = c_block::filled(s.m, s.n, kNaN);
      const double alpha = salt % 2 ? 1.0 : -1.7;
      c_block got = p.c;
      Records r(p, got, s.ta ? "T" : "N", s.tb ? "t" : "n", alpha, beta, 0);
      ASSERT_EQ(r.kinfo.driver, &zmt_blas_avx2_d_generic_fullacopybcopy);
      r.drive();
      const gemm_buffers buf = buffers_for(s.m, s.n, s.k);
      expect_same(got, blocked_model(p, alpha, beta, buf.mb, buf.nb, buf.kb),
                  std::to_string(s.m) + "x" + std::to_string(s.n) + "x" + std::to_string(s.k) +
                      " beta " + std::to_string(beta));
      got.expect_guards_kept("generic");
    }
}

// Shapes around the tile (m, n in 1, 2, 3, 12, 13, 25) over every pair of
// letters, in one inner block and in two.
TEST_F(Avx2Level3, GenericDriverOnSmallShapesMatchesTheKernelModel) {
  const zmt_int sizes[] = {1, 2, 3, 12, 13, 25};
  int salt = 100;
  for (zmt_int m : sizes)
    for (zmt_int n : sizes)
      for (zmt_int k : {7, 301}) {
        ++salt;
        const bool ta = salt % 2, tb = (salt / 2) % 2;
        Product p(ta, tb, m, n, k, salt);
        const double alpha = salt % 3 ? 0.7 : 1.0, beta = salt % 5 ? 1.0 : 0.0;
        if (beta == 0.0) p.c = c_block::filled(m, n, kNaN);
        c_block got = p.c;
        Records r(p, got, ta ? "T" : "N", tb ? "T" : "N", alpha, beta, 0);
        r.drive();
        const gemm_buffers buf = buffers_for(m, n, k);
        expect_same(got, blocked_model(p, alpha, beta, buf.mb, buf.nb, buf.kb),
                    std::to_string(m) + "x" + std::to_string(n) + "x" + std::to_string(k) +
                        (ta ? " T" : " N") + (tb ? "T" : "N"));
        got.expect_guards_kept("small shapes");
        if (HasFailure()) return;
      }
}

// A arrives packed (with alpha) in the caller's buffer record; the driver
// packs B into its own copy of the record and leaves the caller's alone.
TEST_F(Avx2Level3, PackedADriverMatchesTheKernelModel) {
  for (bool tb : {false, true})
    for (double beta : {0.0, -0.5}) {
      Product p(false, tb, 30, 203, 77, tb ? 5 : 9);
      const double alpha = 1.3;
      c_block got = p.c;
      Records r(p, got, "N", tb ? "T" : "N", alpha, beta, 4);
      ASSERT_EQ(r.kinfo.driver, &zmt_blas_avx2_xdgemm_acopiedbcopy);
      gemm_buffers buf = buffers_for(p.m, p.n, p.k);
      buf.kind = 3;
      buf.kb = p.k;
      buf.a_panel.rows = buf.a_panel.rows0 = p.k;
      buf.b_panel.rows = buf.b_panel.rows0 = p.k;
      buf.a_panel.ld = 12 * p.k;
      buf.b_panel.ld = kNr * p.k;
      ASSERT_EQ(buf.get(&buf), 0);
      blas_matrix_desc src;
      blas_initialize_matrix("N", p.m, p.k, p.a.v.data(), p.a.ld, &src);
      zmt_blas_avx2_dgemm_copyan(&src, &buf.a_panel, &alpha, nullptr);
      const gemm_buffers before = buf;
      EXPECT_EQ(r.drive(&buf), 0);
      EXPECT_EQ(std::memcmp(&before, &buf, sizeof buf), 0);
      expect_same(got, blocked_model(p, alpha, beta, 5004, buf.nb, p.k),
                  std::string(tb ? "T" : "N") + " beta " + std::to_string(beta));
      buf.free(&buf);
    }
}

// ---- no-copy driver ----------------------------------------------------

// The blocking cases of the driver over every letter: the product is
// whole, beta applies once (0 over NaN), and the rows below m keep their
// bits.
TEST_F(Avx2Level3, NoCopyBlocksCoverTheProduct) {
  const struct {
    const char *ta, *tb;
    zmt_int m, n, k;
    double beta;
  } cases[] = {{"N", "N", 9, 5, 600, 0.0}, {"N", "N", 9, 5, 400, 1.0}, {"N", "N", 7, 100, 3, 0.5},
               {"N", "N", 7, 80, 3, 0.0},  {"N", "T", 5, 100, 200, 2.0}, {"C", "N", 5, 150, 390, 0.0},
               {"T", "T", 5, 200, 100, 0.5}, {"N", "N", 10000, 2, 3, 0.0}};
  int salt = 0;
  for (const auto& c : cases) {
    Product p(*c.ta != 'N', *c.tb != 'N', c.m, c.n, c.k, ++salt);
    c_block in = c.beta == 0.0 ? c_block::filled(c.m, c.n, kNaN) : p.c;
    c_block got = in;
    Records r(p, got, c.ta, c.tb, -1.25, c.beta, 16);
    r.drive();
    gemm_reference::expect_product(-1.25, p.a, p.b, c.beta, in, got,
                                   std::string(c.ta) + c.tb + " " + std::to_string(c.m) + "x" +
                                       std::to_string(c.n) + "x" + std::to_string(c.k));
  }
}

// ---- the DGEMM entry ---------------------------------------------------

std::int64_t count(int path) { return zmt_blas_avx2_gemm_path_count(path); }

void entry(const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k, double alpha,
           const operand& a, const operand& b, double beta, c_block& c) {
  zmt_blas_avx2_xdgemm(ta, tb, &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld, &beta,
                       c.v.data(), &c.ld, 1, 1);
}

// Each row of the path table and its edge cases reaches its path (the
// entry's per-thread counters) and computes the product. The path of the
// 64-bit program, then of the 32-bit one (no 6 x 6 kernels, no-copy for
// tall thin products up to n, k = 10, packed from n = 2 on).
TEST_F(Avx2Level3, EntryTakesThePathOfItsRow) {
  using P = zmt_avx2_gemm_path;
  const P nocopy = zmt_avx2_gemm_nocopy, scale = zmt_avx2_gemm_scale, fixed6 = zmt_avx2_gemm_fixed6;
  const P unpacked = zmt_avx2_gemm_unpacked, packed = zmt_avx2_gemm_packed;
  const struct {
    const char *ta, *tb;
    zmt_int m, n, k;
    double alpha, beta;
    P path[2];
  } cases[] = {
      {"N", "N", 12, 30, 12, 1.0, 0.0, {nocopy, nocopy}},
      {"N", "N", 12, 30, 12, 0.0, 0.0, {nocopy, nocopy}},
      {"T", "N", 9, 400, 9, 2.0, 0.0, {nocopy, nocopy}},
      {"N", "N", 9, 400, 9, 1.0, 0.5, {nocopy, nocopy}},
      {"N", "N", 500, 500, 100, 0.0, 1.0, {scale, scale}},
      {"N", "N", 300, 300, 1000, 0.0, 2.0, {scale, scale}},
      {"N", "N", 6, 500, 6, 1.0, 0.0, {fixed6, nocopy}},
      {"N", "N", 6, 500, 6, 1.0, 0.5, {fixed6, nocopy}},
      {"T", "N", 6, 500, 6, 1.0, 0.0, {nocopy, nocopy}},
      {"N", "N", 200, 3, 3, 1.0, 1.0, {nocopy, nocopy}},
      {"N", "N", 200, 3, 4, 1.0, 1.0, {unpacked, nocopy}},
      {"T", "T", 200, 3, 4, 1.0, 1.0, {unpacked, nocopy}},
      {"T", "N", 200, 3, 4, 1.0, 1.0, {packed, nocopy}},
      {"N", "N", 200, 10, 10, 1.0, 1.0, {packed, nocopy}},
      {"T", "T", 200, 10, 11, 1.0, 1.0, {packed, packed}},
      {"N", "N", 200, 11, 10, 1.0, 1.0, {packed, packed}},
      {"N", "N", 200, 2, 20, 1.0, 1.0, {unpacked, packed}},
      {"N", "N", 200, 1, 20, 1.0, 1.0, {unpacked, unpacked}},
      {"T", "T", 200, 1, 20, 1.0, 1.0, {unpacked, unpacked}},
      {"T", "N", 7, 200, 129, 1.0, 1.0, {nocopy, nocopy}},
      {"T", "N", 60, 1000, 500, 1.0, 1.0, {packed, packed}},
      {"N", "N", 60, 1000, 500, 1.0, 1.0, {nocopy, nocopy}},
      {"C", "N", 7, 100, 200, 1.0, 1.0, {nocopy, nocopy}},
      {"N", "T", 30, 30, 5, 1.0, 1.0, {nocopy, nocopy}},
      {"T", "N", 30, 30, 5, 1.0, 1.0, {nocopy, nocopy}},
      {"N", "N", 100, 60, 200, 1.0, 1.0, {nocopy, nocopy}},
      {"N", "N", 100, 100, 129, -1.0, 0.5, {packed, packed}},
      {"T", "T", 5, 3, 2, 1.0, 1.0, {nocopy, nocopy}},
      {"N", "N", 0, 3, 2, 1.0, 1.0, {zmt_avx2_gemm_nothing, zmt_avx2_gemm_nothing}},
  };
  const int col = ZMT_BITS == 32 ? 1 : 0;
  int salt = 0;
  for (const auto& c : cases) {
    const std::string what = std::string(c.ta) + c.tb + " " + std::to_string(c.m) + "x" +
                             std::to_string(c.n) + "x" + std::to_string(c.k) + " alpha " +
                             std::to_string(c.alpha) + " beta " + std::to_string(c.beta);
    operand a(c.m, c.k, *c.ta != 'N', 1, ++salt), b(c.k, c.n, *c.tb != 'N', 2, salt + 1);
    c_block in = c.beta == 0.0 ? c_block::filled(c.m, c.n, kNaN) : c_block(c.m, c.n, salt + 2);
    c_block got = in;
    std::int64_t before[zmt_avx2_gemm_paths];
    for (int q = 0; q < zmt_avx2_gemm_paths; ++q) before[q] = count(q);
    entry(c.ta, c.tb, c.m, c.n, c.k, c.alpha, a, b, c.beta, got);
    for (int q = 0; q < zmt_avx2_gemm_paths; ++q)
      EXPECT_EQ(count(q) - before[q], q == c.path[col] ? 1 : 0) << what << ": path " << q;
    if (c.m > 0) gemm_reference::expect_product(c.alpha, a, b, c.beta, in, got, what);
  }
}

// alpha 0 and beta 1 leave C's bits alone on both sides of k = 128, a
// signalling NaN included; A full of NaN is never read.
TEST_F(Avx2Level3, ZeroAlphaUnitBetaKeepsCBits) {
  for (zmt_int k : {100, 1000}) {
    operand a(300, k, false, 0, 1), b(k, 250, false, 0, 2);
    std::fill(a.v.begin(), a.v.end(), kNaN);
    c_block in(300, 250, 3);
    in.at(7, 9) = std::bit_cast<double>(0x7ff0000000000123ULL);
    c_block got = in;
    entry("N", "N", 300, 250, k, 0.0, a, b, 1.0, got);
    expect_same(got, in, "k " + std::to_string(k));
  }
}

// ---- DTRSM entry ---------------------------------------------------------

struct Solve {
  zmt_int m, n, d, lda, ldb;
  std::vector<double> a, b;
  Solve(bool left, zmt_int m_, zmt_int n_, int salt) : m(m_), n(n_), d(left ? m_ : n_) {
    lda = d + 1;
    ldb = m + 2;
    a.resize(static_cast<std::size_t>(lda * d));
    b.resize(static_cast<std::size_t>(ldb * n));
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = hashed_value(static_cast<zmt_int>(i), salt) / d;
    for (zmt_int i = 0; i < d; ++i) a[i + i * lda] = 2.0 + hashed_value(i, salt + 1) / 4;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = hashed_value(static_cast<zmt_int>(i), salt + 2);
  }
};

using trsm_fn = void (*)(const char*, const char*, const char*, const char*, const zmt_int*,
                         const zmt_int*, const double*, const double*, const zmt_int*, double*,
                         const zmt_int*);

std::vector<double> solve_with(trsm_fn f, const Solve& s, const char* side, const char* uplo,
                               const char* ta, const char* diag, double alpha) {
  std::vector<double> b = s.b;
  f(side, uplo, ta, diag, &s.m, &s.n, &alpha, s.a.data(), &s.lda, b.data(), &s.ldb);
  return b;
}
void entry_trsm(const char* side, const char* uplo, const char* ta, const char* diag,
                const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
                const zmt_int* lda, double* b, const zmt_int* ldb) {
  zmt_blas_avx2_xdtrsm(side, uplo, ta, diag, m, n, alpha, a, lda, b, ldb, 1, 1, 1, 1);
}
// A DTRSM or DTRMM call on the framework's blocked route, through the
// records the entries build; the driver applies alpha.
int drive_trxm(std::int32_t operation, const char* side, const char* uplo, const char* ta,
               const char* diag, zmt_int m, zmt_int n, double alpha, const double* a, zmt_int lda,
               double* b, zmt_int ldb) {
  const bool left = (*side & ~0x20) == 'L';
  const zmt_int d = left ? m : n;
  op_params op{};
  op.side = side;
  op.uplo = uplo;
  op.transa = ta;
  op.diag = diag;
  op.alpha = alpha;
  op.beta = 1.0;
  op.side_code = left ? 0 : 1;
  op.operation = operation;
  blas_matrix_desc ad, bd;
  blas_initialize_matrix(ta, d, d, const_cast<double*>(a), lda, &ad);
  ad.flags |= ((*uplo & ~0x20) == 'U' ? ZMT_MAT_UPPER : ZMT_MAT_LOWER) |
              ((*diag & ~0x20) == 'U' ? ZMT_MAT_UNIT : ZMT_MAT_NONUNIT);
  blas_initialize_matrix("N", m, n, b, ldb, &bd);
  kernel_info k{};
  zmt_blas_avx2_dgemm_initialize_strategy(&k.strategy);
  zmt_blas_avx2_dgemm_initialize_kernel_info(&op, &ad, &bd, nullptr, &k.strategy, &k);
  EXPECT_NE(k.driver, nullptr);
  return k.driver ? k.driver(&op, &ad, &bd, nullptr, nullptr, &k) : -1;
}
void blocked_trsm(const char* side, const char* uplo, const char* ta, const char* diag,
                  const zmt_int* m, const zmt_int* n, const double* alpha, const double* a,
                  const zmt_int* lda, double* b, const zmt_int* ldb) {
  drive_trxm(ZMT_OP_TRSM, side, uplo, ta, diag, *m, *n, *alpha, a, *lda, b, *ldb);
}

// Triangles of order at most 12, or a multiple of 4 up to 88, go to the
// set's small solve; the others to the blocked drivers: bit for bit.
TEST_F(Avx2Level3, DtrsmEntryRoutesBySideDimension) {
  const char* const opts[][4] = {{"L", "L", "N", "U"}, {"L", "U", "T", "N"}, {"R", "U", "N", "N"},
                                 {"R", "L", "C", "U"}, {"l", "l", "t", "n"}};
  int salt = 0;
  for (const auto& o : opts)
    for (zmt_int d : {1, 12, 13, 88, 89, 90, 92, 240}) {
      const bool left = (*o[0] & ~0x20) == 'L';
      const Solve s(left, left ? d : 9, left ? 9 : d, ++salt);
      const bool small = d <= 12 || (d % 4 == 0 && d <= 88);
      const std::string what = std::string(o[0]) + o[1] + o[2] + o[3] + " d " + std::to_string(d);
      for (double alpha : {1.0, 2.0}) {
        const std::vector<double> got = solve_with(entry_trsm, s, o[0], o[1], o[2], o[3], alpha);
        const std::vector<double> want =
            solve_with(small ? zmt_blas_avx2_xdtrsm_v1 : blocked_trsm, s, o[0], o[1], o[2], o[3], alpha);
        expect_bits(got, want, what);
        if (HasFatalFailure()) return;
      }
    }
  // Side R with m = 1000 and n = 8: the small solve (the rule reads n).
  const Solve s(false, 1000, 8, 99);
  expect_bits(solve_with(entry_trsm, s, "R", "U", "N", "N", 1.0),
              solve_with(zmt_blas_avx2_xdtrsm_v1, s, "R", "U", "N", "N", 1.0), "R 1000x8");
}

// "C" solves as "T"; alpha 0 gives zeros without reading A.
TEST_F(Avx2Level3, DtrsmConjugateLetterAndZeroAlpha) {
  for (zmt_int d : {12, 90}) {
    const Solve s(true, d, 17, 5);
    expect_bits(solve_with(entry_trsm, s, "L", "U", "C", "N", 1.5),
                solve_with(entry_trsm, s, "L", "U", "T", "N", 1.5), "C as T");
    Solve z = s;
    std::fill(z.a.begin(), z.a.end(), kNaN);
    const std::vector<double> got = solve_with(entry_trsm, z, "L", "U", "N", "N", 0.0);
    for (std::size_t e = 0; e < got.size(); ++e)
      ASSERT_TRUE(same_bits(got[e], static_cast<zmt_int>(e) % z.ldb < z.m ? 0.0 : z.b[e]))
          << "alpha 0, d " << d << " element " << e;
  }
}

// A non-unit triangle with a subnormal diagonal element: the blocked
// drivers hand the whole solve to the small solve.
TEST_F(Avx2Level3, SubnormalDiagonalSolvedByTheSmallSolve) {
  for (const char* side : {"L", "R"}) {
    Solve s(*side == 'L', 150, 150, 11);
    s.a[40 + 40 * s.lda] = 3e-310;
    const std::vector<double> want = solve_with(zmt_blas_avx2_xdtrsm_v1, s, side, "L", "N", "N", 1.0);
    expect_bits(solve_with(entry_trsm, s, side, "L", "N", "N", 1.0), want, side);
    // A unit diagonal is not looked at.
    expect_bits(solve_with(entry_trsm, s, side, "L", "N", "U", 1.0),
                solve_with(blocked_trsm, s, side, "L", "N", "U", 1.0), side);
  }
}

// DTRMM through the records the test builds: B := alpha op(A) B or
// alpha B op(A) for every option, against a plain reference; the other
// triangle (and a unit diagonal) hold NaN, which must never be read.
TEST_F(Avx2Level3, DtrmmDriversThroughRecords) {
  int salt = 0;
  for (const char* side : {"L", "R"})
    for (const char* uplo : {"U", "L"})
      for (const char* ta : {"N", "T", "C"})
        for (const char* diag : {"N", "U"})
          for (zmt_int d : {7, 100, 250}) {
            const bool left = *side == 'L', upper = *uplo == 'U', unit = *diag == 'U';
            const bool tr = *ta != 'N';
            Solve s(left, left ? d : 19, left ? 19 : d, ++salt);
            for (zmt_int j = 0; j < d; ++j)
              for (zmt_int i = 0; i < d; ++i)
                if ((upper ? i > j : i < j) || (unit && i == j)) s.a[i + j * s.lda] = kNaN;
            const auto op_a = [&](zmt_int i, zmt_int j) {
              if (tr) std::swap(i, j);
              if (i == j) return unit ? 1.0 : s.a[i + j * s.lda];
              return (upper ? i < j : i > j) ? s.a[i + j * s.lda] : 0.0;
            };
            const double alpha = salt % 2 ? 1.0 : -2.0;
            std::vector<double> b = s.b;
            EXPECT_EQ(drive_trxm(ZMT_OP_TRMM, side, uplo, ta, diag, s.m, s.n, alpha, s.a.data(),
                                 s.lda, b.data(), s.ldb),
                      0);
            const std::string what = std::string(side) + uplo + ta + diag + " d " + std::to_string(d);
            for (zmt_int j = 0; j < s.n; ++j)
              for (zmt_int i = 0; i < s.ldb; ++i) {
                const double got = b[static_cast<std::size_t>(i + j * s.ldb)];
                if (i >= s.m) {
                  ASSERT_TRUE(same_bits(got, s.b[static_cast<std::size_t>(i + j * s.ldb)])) << what;
                  continue;
                }
                long double r = 0, mag = 0;
                for (zmt_int p = 0; p < d; ++p) {
                  const long double t = left ? static_cast<long double>(op_a(i, p)) * s.b[p + j * s.ldb]
                                             : static_cast<long double>(s.b[i + p * s.ldb]) * op_a(p, j);
                  r += t;
                  mag += std::fabs(t);
                }
                ASSERT_LE(std::fabs(got - alpha * r), 4.0L * (d + 2) * 2.220446e-16L * std::fabs(alpha) * mag)
                    << what << " (" << i << "," << j << ")";
              }
          }
}

// ---- blocked triangular drivers against the kernels' models ----------------

// One DTRSM or DTRMM call: a triangle of order d (lda d + 1) whose other
// triangle, and a unit diagonal, hold NaN; B with two rows of room below m.
// Values spread over many binades; a solve's off-diagonal elements small
// against its diagonal, so that nothing grows out of range.
struct TriCall {
  bool solve, left, upper, tr, unit;
  char letter;
  zmt_int m, n, d, lda, ldb;
  double alpha;
  std::vector<double> a, b;
  TriCall(bool solve_, const char* opts, zmt_int m_, zmt_int n_, double alpha_, unsigned seed)
      : solve(solve_), left(opts[0] == 'L'), upper(opts[1] == 'U'), tr(opts[2] != 'N'),
        unit(opts[3] == 'U'), letter(opts[2]), m(m_), n(n_), d(left ? m_ : n_), lda(d + 1),
        ldb(m_ + 2), alpha(alpha_) {
    namespace tm = zmt_test::trxm_model;
    a = tm::values(lda * d, seed, solve ? -14 : -10, solve ? -4 : 3);
    for (zmt_int j = 0; j < d; ++j)
      for (zmt_int i = 0; i < d; ++i) {
        double& x = a[static_cast<std::size_t>(i + j * lda)];
        if ((upper ? i > j : i < j) || (unit && i == j))
          x = kNaN;
        else if (i == j && solve)
          x = std::ldexp(1.0 + std::fabs(x) * 1024, static_cast<int>(i % 5) - 2);
      }
    b = tm::values(ldb * n, seed + 1, -20, 20);
  }
  std::string what() const {
    return std::string(solve ? "trsm " : "trmm ") + (left ? "L" : "R") + (upper ? "U" : "L") +
           letter + (unit ? "U" : "N") + " " + std::to_string(m) + "x" + std::to_string(n) +
           " alpha " + std::to_string(alpha);
  }
};

// The drivers' inner block (kb, from the records' buffers) and the check
// that their blocks, strips and row and column blocks meet only at tile
// boundaries, so each element's tiles and strips are those of a plain cut
// of its dimension (full tiles from 0, then one per set bit of the rest).
zmt_int trx_inner_block(const TriCall& c) {
  gemm_buffers buf = c.solve ? buffers_for(c.m, c.n, c.d, c.left ? 0 : 1)
                             : buffers_for(c.m, c.n, c.d);
  const zmt_int mr = 12, nr = kNr;
  if (!c.solve) {  // the TRMM frame's own rounding of kb
    const zmt_int u = c.left ? mr : nr;
    buf.kb = c.left && c.n < 192 ? (c.n + u - 1) / u * u : (buf.kb + u - 1) / u * u;
  }
  EXPECT_EQ(buf.kb % (c.left ? mr : nr), 0) << c.what();
  EXPECT_EQ(buf.mb % mr, 0) << c.what();
  EXPECT_EQ(buf.nb % nr, 0) << c.what();
  return buf.kb;
}

// B after the blocked driver. Alpha by the scaling pass, then, along the
// triangle's dimension cut in inner blocks of kb from 0:
//   TRSM, blocks in solve order: the block's tiles by the solve kernel
//   (the products from the block's start to the tile onto +0 with the
//   tile kind's chains, + B, then the tile in solve order with the
//   reciprocal diagonal), then every element beyond the block gets the
//   block's products by the GEMM kernel's sum (chains from +0), added on;
//   TRMM: an element's own block by the product kernel, then each block
//   beyond it, in the driver's order (away from the element's block), by
//   the GEMM kernel's sum added on.
// Row strips are cut by 12, column blocks by the tile's width.
std::vector<double> trx_model(const TriCall& c, zmt_int kb) {
  namespace tm = zmt_test::trxm_model;
  const tm::Config& cfg = zmt_test::avx2_trx_configs().front();
  const bool ahead = c.left == (c.upper == c.tr);  // depends on smaller indices
  const zmt_int d = c.d, other = c.left ? c.n : c.m, full = c.left ? 12 : kNr;
  // The factor of B's index t in the row (column) x of op(A) B (B op(A)).
  const auto tri = [&](zmt_int x, zmt_int t) {
    if (x == t && c.unit) return 1.0;
    const zmt_int r = c.left ? x : t, s = c.left ? t : x;
    return c.tr ? c.a[static_cast<std::size_t>(s + r * c.lda)]
                : c.a[static_cast<std::size_t>(r + s * c.lda)];
  };
  // B's element of triangle index x and other index y.
  const auto at = [&](auto& v, zmt_int x, zmt_int y) -> decltype(auto) {
    return (v[static_cast<std::size_t>(c.left ? x + y * c.ldb : y + x * c.ldb)]);
  };
  // The strip of each index of a cut (tm::strip_of, looked up once: the
  // emulated 32-bit program pays dearly for its search per element).
  const auto strip_table = [](zmt_int n, zmt_int w) {
    std::vector<std::pair<tm::i64, tm::i64>> t(static_cast<std::size_t>(n));
    for (auto p : tm::strips(n, w))
      for (tm::i64 x = p.first; x < p.first + p.second; ++x) t[static_cast<std::size_t>(x)] = p;
    return t;
  };
  const auto row_strips = strip_table(c.m, 12), column_strips = strip_table(c.n, kNr),
             triangle_strips = strip_table(d, full);
  // The tile kind's extents of element (x, y): strip height, block width.
  const auto hw = [&](zmt_int x, zmt_int y) {
    const zmt_int i = c.left ? x : y, j = c.left ? y : x;
    return std::pair{row_strips[static_cast<std::size_t>(i)].second,
                     column_strips[static_cast<std::size_t>(j)].second};
  };
  std::vector<double> w = c.b;
  if (c.alpha != 1.0)
    for (zmt_int x = 0; x < d; ++x)
      for (zmt_int y = 0; y < other; ++y) at(w, x, y) *= c.alpha;
  const zmt_int blocks = (d + kb - 1) / kb;
  const auto block_sum = [&](const std::vector<double>& v, zmt_int x, zmt_int y, zmt_int q,
                             double sign) {
    const auto [h, wd] = hw(x, y);
    return tm::chain_sum(0.0, q * kb, std::min(d, q * kb + kb),
                         zmt_test::avx2_packed_chains(static_cast<int>(h), static_cast<int>(wd)),
                         [&](zmt_int t, double s) {
                           return std::fma(sign * tri(x, t), at(v, t, y), s);
                         });
  };
  if (!c.solve) {
    const std::vector<double> old = w;
    for (zmt_int x = 0; x < d; ++x)
      for (zmt_int y = 0; y < other; ++y) {
        const zmt_int qx = x / kb, b0 = qx * kb, b1 = std::min(d, b0 + kb);
        const auto [x0, h] = triangle_strips[static_cast<std::size_t>(x)];
        const auto [rh, cw] = hw(x, y);
        const int ch = cfg.trmm_chains ? cfg.chains(rh, cw) : 1;
        const auto step = [&](zmt_int t, double s) {
          return std::fma(tri(x, t), at(old, t, y), s);
        };
        double s;
        if (ahead) {
          s = tm::chain_sum(0.0, b0, x0, ch, step);
          for (zmt_int t = x0; t <= x; ++t) s = step(t, s);
          for (zmt_int q = qx - 1; q >= 0; --q) s = s + block_sum(old, x, y, q, 1.0);
        } else {
          s = cfg.plain_diagonal ? tri(x, x) * at(old, x, y) : step(x, 0.0);
          for (zmt_int t = x + 1; t < x0 + h; ++t) s = step(t, s);
          s = tm::chain_sum(s, x0 + h, b1, ch, step);
          for (zmt_int q = qx + 1; q < blocks; ++q) s = s + block_sum(old, x, y, q, 1.0);
        }
        at(w, x, y) = s;
      }
    return w;
  }
  for (zmt_int q2 = 0; q2 < blocks; ++q2) {
    const zmt_int q = ahead ? q2 : blocks - 1 - q2, b0 = q * kb, b1 = std::min(d, b0 + kb);
    std::vector<std::pair<tm::i64, tm::i64>> tiles;
    for (auto p : tm::strips(d, full))
      if (p.first >= b0 && p.first < b1) tiles.push_back(p);
    if (!ahead) std::reverse(tiles.begin(), tiles.end());
    std::vector<double> u(static_cast<std::size_t>(full));
    for (auto [x0, h] : tiles)
      for (zmt_int y = 0; y < other; ++y) {
        const auto [rh, cw] = hw(x0, y);
        const int ch = cfg.chains(rh, cw);
        for (zmt_int r = 0; r < h; ++r) {
          const zmt_int x = x0 + r;
          const auto step = [&](zmt_int t, double s) {
            return std::fma(-tri(x, t), at(w, t, y), s);
          };
          u[static_cast<std::size_t>(r)] =
              tm::chain_sum(0.0, ahead ? b0 : x0 + h, ahead ? x0 : b1, ch, step) + at(w, x, y);
        }
        for (zmt_int q3 = 0; q3 < h; ++q3) {
          const zmt_int r = ahead ? q3 : h - 1 - q3, x = x0 + r;
          const double sol = u[static_cast<std::size_t>(r)] * (c.unit ? 1.0 : 1.0 / tri(x, x));
          at(w, x, y) = sol;
          for (zmt_int r2 = 0; r2 < h; ++r2)
            if (ahead ? r2 > r : r2 < r)
              u[static_cast<std::size_t>(r2)] =
                  std::fma(sol, -tri(x0 + r2, x), u[static_cast<std::size_t>(r2)]);
        }
      }
    for (zmt_int x = ahead ? b1 : 0; x < (ahead ? d : b0); ++x)
      for (zmt_int y = 0; y < other; ++y)
        at(w, x, y) = at(w, x, y) + block_sum(w, x, y, q, -1.0);
  }
  return w;
}

// Every driver of both operations, bit for bit against the model: m, n
// around the tile (1, 2, 3, 12, 13, 25), then triangles over several inner
// blocks, B wider (taller) than a column (row) block, a triangle's block
// over two column blocks (150x203 on the right), every letter and diagonal
// in turn.
TEST_F(Avx2Level3, TriangularDriversMatchTheKernelModels) {
  const char* const opts[] = {"LLNN", "LUNU", "LLTU", "LUCN", "RUNN", "RLNU", "RUTU", "RLCN"};
  struct Shape {
    zmt_int m, n;
  };
  std::vector<Shape> shapes;
  for (zmt_int m : {1, 2, 3, 12, 13, 25})
    for (zmt_int n : {1, 2, 3, 12, 13, 25}) shapes.push_back({m, n});
  const std::vector<Shape> large[2] = {{{301, 7}, {150, 203}},
                                       {{9, 301}, {150, 203}, {5010, 13}}};
  unsigned seed = 0;
  for (bool solve : {true, false})
    for (const char* o : opts) {
      std::vector<Shape> list = shapes;
      list.insert(list.end(), large[o[0] == 'R'].begin(), large[o[0] == 'R'].end());
      for (const Shape& s : list) {
        ++seed;
        const TriCall c(solve, o, s.m, s.n, seed % 3 ? 1.0 : -0.7, seed);
        const zmt_int kb = trx_inner_block(c);
        const std::string side(1, o[0]), uplo(1, o[1]), ta(1, o[2]), diag(1, o[3]);
        std::vector<double> got = c.b;
        EXPECT_EQ(drive_trxm(solve ? ZMT_OP_TRSM : ZMT_OP_TRMM, side.c_str(), uplo.c_str(),
                             ta.c_str(), diag.c_str(), c.m, c.n, c.alpha, c.a.data(), c.lda,
                             got.data(), c.ldb),
                  0);
        expect_bits(got, trx_model(c, kb), c.what() + " kb " + std::to_string(kb));
        if (HasFailure()) return;
      }
    }
}

// ---- memory refused --------------------------------------------------------

// Without memory the packed GEMM gives the unpacked routine's result and
// the DTRSM routes their unbuffered solves' results, silently.
TEST_F(Avx2Level3, RefusedMemoryGivesTheUnbufferedResults) {
  operand a(300, 70, true, 1, 1), b(70, 250, false, 1, 2);
  c_block in(300, 250, 3), got = in, want = in;
  const Solve small(true, 88, 30, 4), blocked(true, 200, 30, 5);
  std::vector<double> s_got, b_got;
  {
    zmt_test::NoMemory none;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    entry("T", "N", 300, 250, 70, 1.25, a, b, 0.5, got);
    s_got = solve_with(entry_trsm, small, "L", "L", "N", "N", 2.0);
    b_got = solve_with(entry_trsm, blocked, "L", "L", "N", "N", 2.0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  const zmt_int m = 300, n = 250, k = 70;
  const double alpha = 1.25, beta = 0.5;
  zmt_blas_avx2_dgemm_pst("T", "N", &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld,
                          &beta, want.v.data(), &want.ld);
  expect_same(got, want, "gemm");
  expect_bits(s_got, solve_with(zmt_blas_avx2_dtrsm_pst, small, "L", "L", "N", "N", 2.0), "small");
  expect_bits(b_got, solve_with(zmt_blas_avx2_dtrsm_nobuf, blocked, "L", "L", "N", "N", 2.0),
              "blocked");
}

}  // namespace
