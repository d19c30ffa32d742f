// GEMM blocks cut at whole register tiles, on every kernel set: the set's
// GEMM run on a block, and on its row pieces (column pieces) cut at a
// multiple of the set's tile rows mr (tile columns nr), gives the uncut
// block's bits: every element keeps its tile kind and its place in the
// tile, and so its order of summation. The threading layer relies on it
// wherever it hands out rows or columns in whole unrolls. A cut inside a
// tile moves elements to other places or to the edge tiles, whose order may
// differ: such pieces are held to a plain reference within a rounding
// bound only. The values spread over many binades, so another order of
// summation shows in the bits.
//
// The pieces are kept large enough to take the road the whole block takes
// (a road that only small blocks take has its own order). Each built set
// runs bound through its CPU type; the baseline set's strategies for the
// other vendor's processors (64-bit programs) run with such a processor
// presented. One thread: the set's block routine alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "service/cpu/cpu_detect.h"
#include "service/cpu/cpu_model.h"
#include "support/blas_values.h"
#include "support/cpuid_table.h"
#include "support/kernel_sets.h"
#include "support/spread_values.h"
#include "tests/blas/models/gemm_reference.h"
#include "tests/service/cpu_detect_test.h"

namespace {

using gemm_reference::c_block;
using gemm_reference::operand;
using zmt_test::ksets::ForcedSet;

// Rows and columns of each set's GEMM that go together, in the 64-bit and
// the 32-bit programs (0: the set is not built there): the register tile of
// its packed GEMM, except where another part of the GEMM groups wider. The
// baseline sets send the last one to three columns through their
// matrix-vector product; the reproducible one's transposed product sums the
// rows of C four at a time by another scheme than the rows left over, so
// its rows go in fours. vendor_brc and vendor_bdz are the baseline set's
// strategies for the other vendor's family-10h and family-15h processors.
// The 32-bit programs' baseline sets have a design of their own (baseline32
// below); the earlier programs' avx2 set is of the descriptor design, on
// the avx set's 4x4 tiles in the 32-bit one, whose tx set packs row pairs
// and column quads.
struct Tile {
  const char* set;
  zmt_int mr64, nr64, mr32, nr32;
};
const Tile kTiles[] = {
    {"def", 2, 4, 2, 4},     {"cnr_def", 4, 4, 4, 4},    {"sx", 4, 4, 2, 4},
    {"sx3", 2, 8, 2, 4},     {"avx", 8, 4, 4, 4},        {"avx2", 12, 4, ZMT_PREV_RELEASE ? 4 : 12, ZMT_PREV_RELEASE ? 4 : 2},
    {"avx512", 24, 8, 8, 6}, {"avx512_hc", 8, ZMT_PREV_RELEASE ? 30 : 28, 0, 0},
    {"tx", 4, 4, 2, 4},      {"vendor_brc", 4, 4, 0, 0},
    {"vendor_bdz", 12, 4, 0, 0},
};

// The 32-bit programs' baseline sets (their own 104-deep GEMM).
bool baseline32(const std::string& set) {
  return ZMT_BITS == 32 && (set == "def" || set == "cnr_def");
}

std::vector<std::string> split_sets() {
  std::vector<std::string> v = zmt_test::ksets::built_names();
#if ZMT_BITS == 64
  v.push_back("vendor_brc");
  v.push_back("vendor_bdz");
#endif
  return v;
}

bool host_has_fma4() {
  std::uint32_t r[4] = {};
  zmt_platform_cpuid(0x80000000u, 0, r);
  if (r[0] < 0x80000001u) return false;
  zmt_platform_cpuid(0x80000001u, 0, r);
  return (r[2] >> 16) & 1u;
}

class SplitBits : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string set = GetParam();
    for (const Tile& t : kTiles)
      if (set == t.set) tile_ = &t;
    if (!tile_) GTEST_FAIL() << "kernel set " << set << " has no row in kTiles: add its tile";
    mr_ = ZMT_BITS == 64 ? tile_->mr64 : tile_->mr32;
    nr_ = ZMT_BITS == 64 ? tile_->nr64 : tile_->nr32;
    if (baseline32(set)) {
      // Rows in strips of four (the first two rows of a strip summed in
      // another order than the rest), columns in pairs.
      mr_ = 4;
      nr_ = 2;
    }
    if (mr_ <= 0 || nr_ <= 0) GTEST_FAIL() << "the tile row of " << set << " has no sizes here";
    if (set.rfind("vendor_", 0) == 0) {
      present_other_vendor(set == "vendor_bdz");
      gemm_ = &zmt_blas_def_xdgemm;
    } else {
      forced_.force(set);
      gemm_ = zmt_test::ksets::built(set)->xdgemm;
    }
  }
  void TearDown() override {
    presented_.reset();
    if (vendor_) {
      unsetenv("ZMT_DEBUG_CPU_TYPE");
      zmt_cpu_test::reset_processor_services();
      zmt_dispatch::reset_all();
    }
  }

  // The baseline set (CPU type 0) on the other vendor's family-10h (brc) or
  // family-15h processor with FMA4 (bdz), whose strategies its GEMM takes.
  void present_other_vendor(bool bdz) {
    if (bdz && !host_has_fma4())
      GTEST_SKIP() << "this processor has no FMA4: the family-15h strategy's kernel cannot run";
    vendor_ = true;
    setenv("ZMT_DEBUG_CPU_TYPE", "0", 1);
    unsetenv("ZMT_CBWR");
    const zmt_cpu_test::Cpu cpu =
        bdz ? zmt_cpu_test::amd(zmt_cpu_test::avx())
                  .ext(zmt_cpu_test::bit::FMA4)
                  .with_signature(0x00600f12)
            : zmt_cpu_test::amd(zmt_cpu_test::sse4_2()).with_signature(0x00100f42);
    zmt_cpu_test::reset_processor_services();
    presented_ = std::make_unique<zmt_test::ScopedCpuid>(cpu.table());
    zmt_cpu_test::reset_processor_services();
    zmt_dispatch::reset_all();
    ASSERT_EQ(zmt_serv_cpu_detect(), 0);
    if (bdz)
      ASSERT_EQ(zmt_serv_cpuisbulldozer(), 1);
    else
      ASSERT_EQ(zmt_serv_cpuisitbarcelona(), 1);
  }

  // C(r0:r0+rows, c0:c0+cols) := alpha op(A) op(B) + beta C over that piece.
  void piece(const char* ta, const char* tb, operand& a, operand& b, c_block& c, zmt_int r0,
             zmt_int rows, zmt_int c0, zmt_int cols) const {
    const zmt_int k = a.cols;
    gemm_(ta, tb, &rows, &cols, &k, &kAlpha, &a.at(r0, 0), &a.ld, &b.at(0, c0), &b.ld, &kBeta,
          &c.at(r0, c0), &c.ld, 1, 1);
  }

  static constexpr double kAlpha = -0.75, kBeta = 1.5;
  const Tile* tile_ = nullptr;
  zmt_int mr_ = 0, nr_ = 0;
  ZMT_KSET_FN_T(xdgemm) * gemm_ = nullptr;
  ForcedSet forced_;
  std::unique_ptr<zmt_test::ScopedCpuid> presented_;
  bool vendor_ = false;
};

// alpha op(A) op(B) + beta C in double with the magnitude of its terms, for
// a rounding bound of any order of summation.
struct Reference {
  std::vector<double> value, bound;
  Reference(operand& a, operand& b, const c_block& c, double alpha, double beta) {
    const zmt_int m = c.m, n = c.n, k = a.cols;
    value.resize(static_cast<std::size_t>(m * n));
    bound.resize(value.size());
    // op(A) by rows and op(B) by columns, contiguous.
    std::vector<double> arow(static_cast<std::size_t>(k)), bcols(static_cast<std::size_t>(k * n));
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int p = 0; p < k; ++p) bcols[static_cast<std::size_t>(p + j * k)] = b.at(p, j);
    for (zmt_int i = 0; i < m; ++i) {
      for (zmt_int p = 0; p < k; ++p) arow[static_cast<std::size_t>(p)] = a.at(i, p);
      for (zmt_int j = 0; j < n; ++j) {
        const double* bcol = bcols.data() + static_cast<std::size_t>(j * k);
        double s = 0, mag = 0;
        for (zmt_int p = 0; p < k; ++p) {
          const double t = arow[static_cast<std::size_t>(p)] * bcol[p];
          s += t;
          mag += std::fabs(t);
        }
        const double bc = beta * c.v[static_cast<std::size_t>(i + j * c.ld)];
        value[static_cast<std::size_t>(i + j * m)] = alpha * s + bc;
        bound[static_cast<std::size_t>(i + j * m)] =
            4.0 * (k + 2) * std::numeric_limits<double>::epsilon() *
                (std::fabs(alpha) * mag + std::fabs(bc)) +
            std::numeric_limits<double>::min();
      }
    }
  }
  // The first element outside the bound, or an empty string.
  std::string check(const c_block& c) const {
    for (zmt_int j = 0; j < c.n; ++j)
      for (zmt_int i = 0; i < c.m; ++i) {
        const std::size_t at = static_cast<std::size_t>(i + j * c.m);
        const double got = c.v[static_cast<std::size_t>(i + j * c.ld)];
        if (!(std::fabs(got - value[at]) <= bound[at]))
          return "(" + std::to_string(i) + ", " + std::to_string(j) + ") is " +
                 std::to_string(got) + ", want " + std::to_string(value[at]);
      }
    return "";
  }
};

// The first element whose bits differ, or an empty string.
std::string first_difference(const c_block& want, const c_block& got) {
  for (zmt_int j = 0; j < want.n; ++j)
    for (zmt_int i = 0; i < want.m; ++i) {
      const std::size_t at = static_cast<std::size_t>(i + j * want.ld);
      if (!zmt_test::same_bits(want.v[at], got.v[at]))
        return "(" + std::to_string(i) + ", " + std::to_string(j) + ") is " +
               std::to_string(got.v[at]) + ", uncut " + std::to_string(want.v[at]);
    }
  return "";
}

// Rows and columns that leave an edge in every tile, two halves each at
// least as large as the largest block any set sends down another road
// (the avx512 set's no-copy limit of 192), and a depth that some sets cut
// into two depth blocks; the emulated 32-bit runs take a shallower depth.
//
// The 32-bit program's baseline GEMM chooses between its B-in-place and
// B-packed roads by m against k (and n), and the two sum an odd last column
// through the matrix-vector product in different orders: every piece must go
// the whole block's road. With B in place (NN) that needs 101 to 599 columns
// and m <= k + 100; B packed (TT) needs m > k. A depth of 188 gives a full
// 104-step block and a ragged 84 (the four-step first-block kernels); the
// whole block spans two 260-row blocks, its row pieces one; 211 columns
// leave odd pieces, all above 100.
TEST_P(SplitBits, CutsAtWholeTilesKeepTheBits) {
  const bool own = baseline32(GetParam());
  const zmt_int n = ZMT_BITS == 64 ? 397 : own ? 211 : 395;
  const zmt_int k = ZMT_BITS == 64 ? 419 : own ? 188 : 150;
  const zmt_test::FixedThreads one(1);
  struct Letters {
    const char *ta, *tb;
  };
  int salt = 1;
  for (const Letters& l : {Letters{"N", "N"}, Letters{"T", "T"}}) {
    const zmt_int m = ZMT_BITS == 64 ? 413 : !own ? 405 : *l.ta == 'N' ? 280 : 392;
    const std::string what = GetParam() + " " + l.ta + l.tb;
    operand a(m, k, gemm_reference::transposed(l.ta), 1, salt),
        b(k, n, gemm_reference::transposed(l.tb), 2, salt + 1);
    c_block in(m, n, salt + 2);
    for (zmt_int j = 0; j < k; ++j)
      for (zmt_int i = 0; i < m; ++i) a.at(i, j) = zmt_test::spread_value(i + 1000 * j, salt);
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < k; ++i) b.at(i, j) = zmt_test::spread_value(i + 1000 * j, salt + 1);
    for (zmt_int j = 0; j < n; ++j)
      for (zmt_int i = 0; i < m; ++i) in.at(i, j) = zmt_test::spread_value(i + 1000 * j, salt + 2);
    salt += 3;
    const Reference ref(a, b, in, kAlpha, kBeta);

    c_block whole = in;
    piece(l.ta, l.tb, a, b, whole, 0, m, 0, n);
    ASSERT_EQ(ref.check(whole), "") << what << " uncut";
    whole.expect_guards_kept(what + " uncut");

    const zmt_int row_cut = m / 2 / mr_ * mr_, col_cut = n / 2 / nr_ * nr_;
    struct Cut {
      bool rows;
      zmt_int at;
      bool whole_tiles;
    };
    const Cut cuts[] = {{true, row_cut, true},
                        {false, col_cut, true},
                        {true, row_cut + (mr_ + 1) / 2, false},
                        {false, col_cut + (nr_ + 1) / 2, false}};
    for (const Cut& cut : cuts) {
      const std::string where = what + (cut.rows ? " rows cut at " : " columns cut at ") +
                                std::to_string(cut.at);
      c_block c = in;
      if (cut.rows) {
        piece(l.ta, l.tb, a, b, c, 0, cut.at, 0, n);
        piece(l.ta, l.tb, a, b, c, cut.at, m - cut.at, 0, n);
      } else {
        piece(l.ta, l.tb, a, b, c, 0, m, 0, cut.at);
        piece(l.ta, l.tb, a, b, c, 0, m, cut.at, n - cut.at);
      }
      c.expect_guards_kept(where);
      if (cut.whole_tiles)
        EXPECT_EQ(first_difference(whole, c), "") << where;
      else
        EXPECT_EQ(ref.check(c), "") << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, SplitBits, ::testing::ValuesIn(split_sets()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
