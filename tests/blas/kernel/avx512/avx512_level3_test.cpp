// The avx512 set's level-3 framework: strategy and kernel_info tables,
// packing-buffer sizes and placement, the blocked drivers bit for bit
// against a model of their inner blocks, the no-copy driver, and the DGEMM
// entry's path choice. The cases on a table of sets (Avx512Level3Sets) run
// on the many-core set too, which compiles the framework with its own
// column of constants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "blas/blas.h"
#include "blas/kernel/avx512/packed_kernel_tile8x6.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/kernel_sets.h"
#include "support/no_memory.h"
#include "support/spread_values.h"
#include "tests/blas/kernel/avx512/avx512_level3.h"

namespace {

using zmt_test::spread_value;
using zmt_test::kNaN;
using zmt_test::same_bits;

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body;
// inside a helper it would end only the helper. The do/while wrapper makes it one statement that
// needs a semicolon and keeps the inner if from capturing an else that follows.
#define SKIP_WITHOUT_AVX512()                                                        \
  do {                                                                               \
    if (!zmt_test::host_cpu().avx512) GTEST_SKIP() << "this processor has no AVX-512"; \
  } while (0)

#if ZMT_BITS == 64
// Tile and smallest packed n of the avx512 row alone; the many-core row spells out its own
// numbers.
constexpr zmt_int kMr = 24, kNr = 8, kMinN = 8;
#else
// The 32-bit build packs the 8x6 tile, and its smallest packed n is again one full column tile.
constexpr zmt_int kMr = 8, kNr = 6, kMinN = 6;
#endif

// ---- operands ----------------------------------------------------------

// Values over many binades: a sum taken in another order or cut at another
// depth block shows in the bits.
struct Operands {
  // A, B and C live in plain column-major vectors, and the tests let the routines write to a copy
  // of c, so p.c stays the starting value for every model and comparison.
  bool ta, tb;
  zmt_int m, n, k, lda, ldb, ldc;
  std::vector<double> a, b, c;
  Operands(bool ta_, bool tb_, zmt_int m_, zmt_int n_, zmt_int k_, int salt = 1)
      : ta(ta_), tb(tb_), m(m_), n(n_), k(k_) {
    // The three leading dimensions exceed the stored row counts by 3, 2 and 5. The padding rows of
    // C act as guard cells, and a routine that confuses two of the dimensions reads the wrong
    // elements.
    lda = (ta ? k : m) + 3;
    ldb = (tb ? n : k) + 2;
    ldc = m + 5;
    // The extra element keeps the vector non-empty, so data() can be dereferenced even when k = 0
    // leaves A without columns.
    a.resize(static_cast<std::size_t>(lda * (ta ? m : k) + 1));
    b.resize(static_cast<std::size_t>(ldb * (tb ? k : n) + 1));
    // The extra cell has index ldc * n, just past the padding of the last column. expect_near
    // checks it as the guard after C.
    c.resize(static_cast<std::size_t>(ldc * n + 1));
    // Distinct salts give A, B and C different values, so operands that are mixed up show in the
    // result.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = spread_value(static_cast<zmt_int>(i), salt);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = spread_value(static_cast<zmt_int>(i), salt + 7);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = spread_value(static_cast<zmt_int>(i), salt + 13);
  }
  // Only the upper-case N and T come from here. Tests that need c, C or lower-case letters put
  // them into the call or into the op record themselves.
  const char* la() const { return ta ? "T" : "N"; }
  const char* lb() const { return tb ? "T" : "N"; }
  // Element (i, l) of op(A), so the models are written once for both storage forms. With ta set,
  // row i of op(A) is column i of the stored matrix, hence l + i * lda.
  double A(zmt_int i, zmt_int l) const { return ta ? a[l + i * lda] : a[i + l * lda]; }
  double B(zmt_int l, zmt_int j) const { return tb ? b[j + l * ldb] : b[l + j * ldb]; }
};

// The packers' alpha: exact copy for 1, exact negation for -1, otherwise
// (NaN included) a product.
double packed(double alpha, double x) {
  if (alpha == 1.0) return x;
  if (alpha == -1.0) return -x;
  return alpha * x;
}

// One row per set that runs the framework over the avx512 sources: what the
// processor must offer, its tiles, its record fillers and entry, its
// unpacked GEMM and C scaling (the path without buffers), its small-n GEMMs,
// what kernel_info holds, where its buffers go, and its depth-block rule:
// k > split takes blocks of kb_max when k >= whole, else two halves;
// otherwise one block of max(k, 128).
struct Level3Set {
  const char* name;
  // A pointer to a member of host_features, read as host_cpu().*needs, so each row names its own
  // processor requirement without a switch.
  bool zmt_test::host_features::*needs;
  zmt_int mr, nr;                // the packed tile
  zmt_int nocopy_mr, nocopy_nr;  // the no-copy tile
  zmt_int min_n;                 // of the packed path (min_m is 8 on both)
  void (*init_strategy)(gemm_strategy*);
  ZMT_KSET_FN_T(dgemm_map_thread_to_kernel) * map_thread;
  ZMT_KSET_FN_T(dgemm_initialize_kernel_info) * init_kernel_info;
  ZMT_KSET_FN_T(xdgemm) * xdgemm;
  ZMT_KSET_FN_T(dgemm_mscale) * mscale;
  // Takes the transposition letters but no trailing string lengths, unlike the xdgemm entry, which
  // is called with an extra 1, 1.
  void (*pst)(const char*, const char*, const zmt_int*, const zmt_int*, const zmt_int*,
              const double*, const double*, const zmt_int*, const double*, const zmt_int*,
              const double*, double*, const zmt_int*);
  zmt_int kb_split, kb_max, kb_whole;
  ZMT_KSET_FN_T(dgemm_initialize_buffers) * init_buffers;
  // The small-n routines take no letters, as the form of A is fixed by the routine. A caller has
  // to choose the one that fits its operands.
  void (*t_smalln)(const zmt_int*, const zmt_int*, const zmt_int*, const double*, const double*,
                   const zmt_int*, const double*, const zmt_int*, const double*, double*,
                   const zmt_int*);
  decltype(t_smalln) n_smalln;
  // What kernel_info holds for GEMM.
  struct Slots {
    // The GEMM callbacks that init_kernel_info must install for this set, compared pointer by
    // pointer and also used to choose what a slot holds beforehand.
    kinfo_copy_fn copyan, copyat, copybn, copybt;
    kinfo_driver_fn generic, acopied, nocopy;
    kinfo_scale_fn scale;
    kinfo_fallback_fn fallback;
    kinfo_ker0_fn ker0;
  } slots;
  // Where each kind of buffer puts its panels: boundary and offset of A
  // alone (kind 1), B alone (2), B then A in one block (3), and the shared
  // B panels (4).
  struct Place {
    // A panel address p fits when p % align == offset, both in bytes. The order of the five
    // members is the order of the brace pairs at the end of each LEVEL3_SET row.
    std::uintptr_t align, offset;
  } a_alone, b_alone, b_first, a_after, b_shared;
};
// The row is initialised by position, so a member added to Level3Set needs its value at the same
// place here. The Place pairs come in through the variadic part because braces do not shield
// commas from the preprocessor: {4096, 768} arrives as two arguments and is put together again by
// __VA_ARGS__.
#define LEVEL3_SET(set, needs, mr, nr, nocopy_mr, nocopy_nr, min_n, split, max, whole, ...) \
  Level3Set {                                                                             \
    #set, &zmt_test::host_features::needs, mr, nr, nocopy_mr, nocopy_nr, min_n,           \
        zmt_blas_##set##_dgemm_initialize_strategy,                                       \
        zmt_blas_##set##_dgemm_map_thread_to_kernel,                                      \
        zmt_blas_##set##_dgemm_initialize_kernel_info, zmt_blas_##set##_xdgemm,           \
        zmt_blas_##set##_dgemm_mscale,                                                    \
        zmt_blas_##set##_dgemm_pst, split, max, whole,                                    \
        zmt_blas_##set##_dgemm_initialize_buffers, zmt_blas_##set##_dgemm_t_smalln,       \
        zmt_blas_##set##_dgemm_n_smalln,                                                  \
        {zmt_blas_##set##_dgemm_copyan, zmt_blas_##set##_dgemm_copyat,                    \
         zmt_blas_##set##_dgemm_copybn, zmt_blas_##set##_dgemm_copybt,                    \
         zmt_blas_##set##_d_generic_fullacopybcopy, zmt_blas_##set##_xdgemm_acopiedbcopy, \
         zmt_blas_##set##_xdgemm_nocopy_driver, zmt_blas_##set##_dgemm_mscale_wrapper,    \
         zmt_blas_##set##_d_pst_wrapper, zmt_blas_##set##_dgemm_ker0},                    \
        __VA_ARGS__                                                                       \
  }
// Boundary in bytes for the A panels and the shared B panels of the avx512 row, smaller in the
// 32-bit build.
constexpr std::uintptr_t kBig = ZMT_BITS == 64 ? 2097152 : 4096;
// This row has a name of its own because it is the default set of Records and buffers_for, which
// the tests outside the table rely on.
const Level3Set kAvx512 = LEVEL3_SET(avx512, avx512, kMr, kNr, 8, 6, kMinN, 384, 384, 768,
                                     {kBig, 1664}, {4096, 768}, {4096, 768}, {kBig, 1664},
                                     {kBig, 0});
// The two sets put the large boundary on different panels when both share a block: avx512 aligns A
// to kBig and B to 4096, the many-core set aligns B to 2097152 and A to 4096.
const Level3Set kLevel3Sets[] = {
    kAvx512,
#if ZMT_KSET_BUILT_avx512_hc
    LEVEL3_SET(avx512_hc, avx512fcd, 8, 28, 24, 8, 28, 336, 336, 672, {2097152, 128},
               {4096, 128}, {2097152, 128}, {4096, 128}, {2097152, 0}),
#endif
};
#undef LEVEL3_SET

// Test names show the set, not the row's bytes.
void PrintTo(const Level3Set& set, std::ostream* os) { *os << set.name; }

// The depth block that blocked_model must cut at to get the drivers' bits. With the avx512
// numbers, k = 1000 gives blocks of 384, 384 and 232.
zmt_int inner_block(const Level3Set& set, zmt_int k) {
  // Halving rounds down, so an odd k leaves a third block of one step: k = 767 gives 383, hence
  // 383 + 383 + 1. An even k such as 400 gives two blocks of 200.
  if (k > set.kb_split) return k >= set.kb_whole ? set.kb_max : k / 2;
  // Up to the split the whole depth is one block. The floor of 128 affects only the reported block
  // size, as a loop over k = 100 steps still ends at 100.
  return k > 128 ? k : 128;
}

// A case per set, skipped with the reason where the processor cannot run it.
class Avx512Level3Sets : public ::testing::TestWithParam<Level3Set> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so no instruction of the set is
  // executed on a processor that lacks it.
  void SetUp() override {
    if (!(zmt_test::host_cpu().*set().needs))
      GTEST_SKIP() << "this processor has no AVX-512 for the " << set().name << " set";
  }
  const Level3Set& set() const { return GetParam(); }
};

// C after a blocked driver: beta by a scaling pass (or by the first step
// when 0 or 1), then per inner block the sequential fused chain from +0 over
// the block, added into C.
std::vector<double> blocked_model(const Operands& p, double alpha, double beta, zmt_int kb) {
  // Starts as a full copy of C, so padding and the last cell stay as they were and the result can
  // be compared over the whole vector.
  std::vector<double> c = p.c;
  for (zmt_int j = 0; j < p.n; ++j)
    for (zmt_int i = 0; i < p.m; ++i) {
      double& x = c[i + j * p.ldc];
      // Held per element: with beta 0 the first depth block overwrites C and the later ones add. A
      // NaN that stood in C is thus never an operand.
      bool store = beta == 0.0;
      // The scaling is rounded on its own before any product is added. Folding beta into the sum
      // would round differently and change the bits.
      if (beta != 0.0 && beta != 1.0) x = beta * x;
      // Without a product only the beta step remains. Beta 0 must write +0 here, since 0 * NaN
      // would keep the NaN.
      if (p.k == 0 || alpha == 0.0) {
        if (beta == 0.0) x = 0.0;
        continue;
      }
      // Each block restarts its accumulator at +0 and ends in one addition into C. For k = 1000
      // and kb = 384 an element gets three chains and, unless beta is 0, three additions, so
      // another cut rounds differently.
      for (zmt_int kk = 0; kk < p.k; kk += kb) {
        double acc = 0.0;
        for (zmt_int l = kk; l < std::min(p.k, kk + kb); ++l)
          acc = std::fma(packed(alpha, p.A(i, l)), p.B(l, j), acc);
        x = store ? acc : x + acc;
        store = false;
      }
    }
  return c;
}

// The product in plain double arithmetic, with an error bound per element
// that a wrong term or a lost block would break.
struct Reference {
  std::vector<double> c, bound;
};

// Used where the order of the operations is not fixed by a model. It returns the expected C
// together with an allowance for each element of the block.
Reference reference(const Operands& p, double alpha, double beta) {
  Reference r{p.c, std::vector<double>(p.c.size(), 0.0)};
  // Equals 2^-53, the largest relative error of one rounded double operation in the normal range.
  constexpr double eps = 1.1102230246251565e-16;
  for (zmt_int j = 0; j < p.n; ++j)
    for (zmt_int i = 0; i < p.m; ++i) {
      // The bound grows with the sum of the magnitudes, not with the magnitude of the sum.
      // Products that cancel leave a small s but still carry the rounding errors of the large
      // terms.
      double s = 0, abs_sum = 0;
      for (zmt_int l = 0; l < p.k; ++l) {
        s += p.A(i, l) * p.B(l, j);
        abs_sum += std::fabs(p.A(i, l) * p.B(l, j));
      }
      const std::size_t at = static_cast<std::size_t>(i + j * p.ldc);
      double& x = r.c[at];
      // Beta 0 replaces the old value by 0 before it is multiplied, so the NaNs that tests put
      // into C do not reach the reference or its bound.
      const double old = beta == 0.0 ? 0.0 : x;
      x = alpha * s + beta * old;
      // For k = 1, alpha 1, beta 0 and a product of 1 the allowance is 4 * 4 * 2^-53, about
      // 1.8e-15. The added 1e-300 keeps it above zero when all terms are zero.
      r.bound[at] = 4 * (p.k + 3) * eps * (std::fabs(alpha) * abs_sum + std::fabs(beta * old)) +
                    1e-300;
    }
  return r;
}

// Every element within the bound of the reference; elements outside the
// m x n block keep their bits.
void expect_near(const Operands& p, const std::vector<double>& got, const Reference& ref,
                 const std::string& what) {
  // The limit is tested between columns, so a bad column is reported in full before the output
  // stops.
  int bad = 0;
  for (zmt_int j = 0; j < p.n && bad < 5; ++j)
    for (zmt_int e = 0; e < p.ldc; ++e) {
      const std::size_t at = static_cast<std::size_t>(e + j * p.ldc);
      // Rows m to ldc - 1 are padding and are compared with the starting C by their bits, which
      // also works where they hold NaN.
      if (e >= p.m) {
        if (!same_bits(got[at], p.c[at])) {
          ++bad;
          ADD_FAILURE() << what << ": guard " << e << "," << j;
        }
        continue;
      }
      // Written as a negated <= so that a NaN in the result, for which every comparison is false,
      // counts as a mismatch.
      if (!(std::fabs(got[at] - ref.c[at]) <= ref.bound[at])) {
        ++bad;
        ADD_FAILURE() << what << ": C(" << e << "," << j << ") " << got[at] << " vs "
                      << ref.c[at];
      }
    }
  EXPECT_TRUE(same_bits(got.back(), p.c.back())) << what << ": guard after C";
}

void expect_bits(const std::vector<double>& got, const std::vector<double>& want,
                 const std::string& what) {
  // The assertion ends this helper only, and the calling test goes on. It also keeps the loop
  // below from indexing past the shorter vector.
  ASSERT_EQ(got.size(), want.size());
  int bad = 0;
  for (std::size_t e = 0; e < got.size() && bad < 5; ++e)
    if (!same_bits(got[e], want[e])) {
      ++bad;
      ADD_FAILURE() << what << ": element " << e << " " << got[e] << " vs " << want[e];
    }
}

// The records the DGEMM entry builds, for calling its paths directly.
struct Records {
  // Zeroed first, so a field the constructor does not set reads as zero or null in the drivers.
  op_params op{};
  blas_matrix_desc a{}, b{}, c{};
  kernel_info kinfo{};
  // The descriptors keep pointers into p and c_out, so both must outlive the record and must not
  // be resized meanwhile. Passing c_out apart from p lets one set of operands serve many runs.
  Records(Operands& p, std::vector<double>& c_out, double alpha, double beta,
          std::uint32_t kind, std::uint32_t loop_order = 0, const Level3Set& set = kAvx512) {
    op.transa = p.la();
    op.transb = p.lb();
    op.alpha = alpha;
    op.beta = beta;
    op.side_code = op.uplo_code = op.diag_code = 2;
    op.transa_code = p.ta;
    op.transb_code = p.tb;
    op.operation = ZMT_OP_GEMM;
    // The sizes are those of op(A), m x k, and of op(B), k x n, whatever the storage; the letter
    // tells how the stored matrix lies.
    blas_initialize_matrix(p.la(), p.m, p.k, p.a.data(), p.lda, &a);
    blas_initialize_matrix(p.lb(), p.k, p.n, p.b.data(), p.ldb, &b);
    blas_initialize_matrix(nullptr, p.m, p.n, c_out.data(), p.ldc, &c);
    // The order matters: the default strategy comes first, then the kind and loop order under
    // test, and last init_kernel_info, which picks the driver and the copy callbacks from the
    // kind.
    set.init_strategy(&kinfo.strategy);
    kinfo.strategy.kind = kind;
    kinfo.strategy.loop_order = loop_order;
    set.init_kernel_info(&op, &a, &b, &c, &kinfo.strategy, &kinfo);
  }
  // The null argument means no prepared buffers, so the driver obtains its own where it packs. The
  // driver may also change op, as it does with beta, so a second call on the same record need not
  // repeat the first.
  int drive() { return kinfo.driver(&op, &a, &b, &c, nullptr, &kinfo); }
};

// ---- strategy and kernel_info ------------------------------------------

TEST_P(Avx512Level3Sets, StrategyCheckCorrectsTileAndFillsDefaults) {
  // Left uninitialised on purpose of the test: whatever check sees must have been set by
  // init_strategy.
  gemm_strategy s;
  set().init_strategy(&s);
  // The answer is 1 when the default tile stands and 0 when check had to replace it, as for the
  // no-copy kind below.
  EXPECT_EQ(s.check(&s), 1);
  EXPECT_EQ(s.kind, 2u);
  EXPECT_EQ(s.mode, 2u);
  EXPECT_EQ(s.loop_order, 4u);
  EXPECT_EQ(s.mr, set().mr);
  EXPECT_EQ(s.nr, set().nr);
  EXPECT_EQ(s.ku, 1);
  // Tile sizes rounded up to a multiple of 8: 24 stays 24, while the many-core set's nr of 28
  // becomes 32.
  EXPECT_EQ(s.mr8, (set().mr + 7) / 8 * 8);
  EXPECT_EQ(s.nr8, (set().nr + 7) / 8 * 8);
  EXPECT_EQ(s.ku8, 8);

  set().init_strategy(&s);
  s.kind = 16;
  EXPECT_EQ(s.check(&s), 0);
  EXPECT_EQ(s.mr, set().nocopy_mr);
  EXPECT_EQ(s.nr, set().nocopy_nr);
  EXPECT_EQ(s.mode, 4u);
  EXPECT_EQ(s.mr8, (set().nocopy_mr + 7) / 8 * 8);
  // The no-copy column tiles are 6 and 8, and both round up to 8.
  EXPECT_EQ(s.nr8, 8);

  // The default of 4 is filled in only where no other valid order was asked for; 32 and 128 have
  // to survive the check.
  for (std::uint32_t order : {32u, 128u}) {
    set().init_strategy(&s);
    s.loop_order = order;
    s.check(&s);
    EXPECT_EQ(s.loop_order, order);
  }
}

// The mapping starts from the set's default strategy whatever the record
// held, and answers what the check answers: 1 for the packed kinds, whose
// tile is the default one, 0 for the no-copy kind, whose tile it corrects.
TEST_P(Avx512Level3Sets, CopySchemesMapToKindsWithTheChecksAnswer) {
  // Schemes 2, 4 and 7 have no kind of their own here and end in kind 2, like scheme 0.
  const struct {
    int scheme;
    std::uint32_t kind;
    int answer;
  } cases[] = {{0, 2, 1}, {1, 4, 1}, {3, 32, 1}, {5, 16, 0}, {2, 2, 1}, {4, 2, 1}, {7, 2, 1}};
  for (const auto& c : cases) {
    thread_info info = zmt_thread_info_template;
    info.copy_scheme = c.scheme;
    gemm_strategy s;
    // Fills the record with a pattern no default would leave, so a field the mapping fails to
    // write shows up in the comparisons.
    std::memset(&s, 0x5a, sizeof s);
    EXPECT_EQ(set().map_thread(&info, &s), c.answer) << "copy scheme " << c.scheme;
    EXPECT_EQ(s.kind, c.kind) << "copy scheme " << c.scheme;
    const bool nocopy = c.kind == 16;
    EXPECT_EQ(s.mr, nocopy ? set().nocopy_mr : set().mr) << "copy scheme " << c.scheme;
    EXPECT_EQ(s.nr, nocopy ? set().nocopy_nr : set().nr) << "copy scheme " << c.scheme;
    EXPECT_EQ(s.mode, nocopy ? 4u : 2u) << "copy scheme " << c.scheme;
    EXPECT_EQ(s.loop_order, 4u) << "copy scheme " << c.scheme;
  }
}

TEST_P(Avx512Level3Sets, KernelInfoSlotsByOperationKindAndTransposition) {
  const Level3Set::Slots& x = set().slots;
  Operands p(false, false, 4, 4, 4);
  // Put into copy_b before the call. In the no-copy case it must still be there afterwards, which
  // tells a slot left alone from one that was cleared.
  const auto sentinel_copy = x.copybt;
  // The letters cover lower case and the conjugate forms, which select the transposed packers. The
  // last row uses another operation code: it gets the same GEMM callbacks, but its name is not
  // set.
  const struct {
    const char *ta, *tb;
    std::uint32_t kind;
    std::int32_t operation;
    kinfo_copy_fn copy_a, copy_b;
    kinfo_driver_fn driver;
  } cases[] = {
      {"N", "N", 0, 0, x.copyan, x.copybn, x.generic},
      {"t", "c", 0, 0, x.copyat, x.copybt, x.generic},
      {"C", "N", 4, 0, x.copyat, x.copybn, x.acopied},
      {"N", "T", 32, 0, x.copyan, x.copybt, x.generic},
      {"N", "N", 16, 0, nullptr, sentinel_copy, x.nocopy},
      {"N", "N", 0, 64, x.copyan, x.copybn, x.generic},
  };
  for (const auto& c : cases) {
    op_params op{};
    op.operation = c.operation;
    blas_matrix_desc a, b;
    blas_initialize_matrix(c.ta, 4, 4, p.a.data(), 4, &a);
    blas_initialize_matrix(c.tb, 4, 4, p.b.data(), 4, &b);
    kernel_info k{};
    // Survives for the operation other than 0, where init_kernel_info must leave the name to its
    // caller.
    k.name = "untouched";
    k.copy_b = sentinel_copy;
    set().init_strategy(&k.strategy);
    k.strategy.kind = c.kind;
    set().init_kernel_info(&op, &a, &b, nullptr, &k.strategy, &k);
    const std::string what = std::string(set().name) + " " + c.ta + c.tb + " kind " +
                             std::to_string(c.kind) + " op " + std::to_string(c.operation);
    EXPECT_EQ(k.min_m, 8) << what;
    EXPECT_EQ(k.min_n, set().min_n) << what;
    EXPECT_EQ(k.third, 4) << what;
    EXPECT_EQ(k.scale, x.scale) << what;
    EXPECT_EQ(k.fallback, x.fallback) << what;
    EXPECT_EQ(k.ker0, x.ker0) << what;
    EXPECT_EQ(k.copy_a, c.copy_a) << what;
    EXPECT_EQ(k.copy_b, c.copy_b) << what;
    EXPECT_EQ(k.driver, c.driver) << what;
    EXPECT_EQ(k.diag_scale, nullptr) << what;
    EXPECT_EQ(k.tri_kernel, nullptr) << what;
    EXPECT_STREQ(k.name, c.operation == 0 ? "DGEMM" : "untouched") << what;
  }
}

// ---- packing buffers ---------------------------------------------------

gemm_buffers buffers_for(zmt_int m, zmt_int n, zmt_int k, int trxm_side = -1,
                         const Level3Set& set = kAvx512) {
  // The matrices have null data because sizing reads only their shapes. No memory is taken until
  // the record's get is called.
  blas_matrix_desc a, b;
  blas_initialize_matrix("N", m, k, nullptr, m, &a);
  blas_initialize_matrix("N", k, n, nullptr, k, &b);
  gemm_strategy s;
  set.init_strategy(&s);
  s.check(&s);
  gemm_buffers buf;
  if (trxm_side < 0)
    set.init_buffers(&a, &b, &s, &buf);
  else
    zmt_blas_avx512_dtrxm_initialize_buffers(trxm_side, &a, &b, &s, &buf);
  return buf;
}

#if ZMT_BITS == 64
// Block sizes of the GEMM (side -1) and triangular (side 0, 1) forms: row
// blocks capped at 4992, column blocks capped (lower for k < 48, never below
// a tile), depth blocks by the set's rule, rounded to the triangle's tile.
struct BlockCase {
  // The operands' sizes and side, followed by the row, column and depth blocks expected for them.
  zmt_int m, n, k;
  int side;
  zmt_int mb, nb, kb;
};
std::vector<BlockCase> block_cases(const std::string& set) {
  // The blocks are whole tiles of 24 x 8. For 100 x 100 x 400 that is 120 = 5 * 24 rows, 104 = 13
  // * 8 columns and a depth of 400 / 2 = 200. The row cap is itself a multiple of the tile: 4992 =
  // 208 * 24.
  if (set == "avx512")
    return {
        {5, 3, 10, -1, 24, 8, 128},        {100, 100, 400, -1, 120, 104, 200},
        {100, 100, 401, -1, 120, 104, 200}, {100, 100, 768, -1, 120, 104, 384},
        {100, 100, 384, -1, 120, 104, 384}, {10000, 8, 100, -1, 4992, 8, 128},
        {4993, 8, 100, -1, 4992, 8, 128},   {25, 8, 100, -1, 48, 8, 128},
        {24, 1000, 47, -1, 24, 24, 128},    {24, 1000, 48, -1, 24, 192, 128},
        {5, 3, 10, 0, 24, 8, 144},          {5, 3, 10, 1, 24, 8, 128},
        {5, 500, 40, 0, 24, 144, 144},
    };
  // Whole tiles of 8 x 28: 100 rows become 104 = 13 * 8 and 100 columns become 112 = 4 * 28. The
  // depths 336, 337, 671 and 672 stand on both sides of the split and of the change from halves to
  // full blocks.
  if (set == "avx512_hc")
    return {
        {5, 3, 10, -1, 8, 28, 128},         {100, 100, 400, -1, 104, 112, 200},
        {100, 100, 336, -1, 104, 112, 336}, {100, 100, 337, -1, 104, 112, 168},
        {100, 100, 671, -1, 104, 112, 335}, {100, 100, 672, -1, 104, 112, 336},
        {10000, 28, 100, -1, 4992, 28, 128}, {4993, 29, 100, -1, 4992, 56, 128},
        {9, 28, 100, -1, 16, 28, 128},      {24, 1000, 47, -1, 24, 28, 128},
        {24, 1000, 48, -1, 24, 112, 128},   {5, 3, 10, 0, 8, 28, 128},
        {5, 3, 10, 1, 8, 28, 140},          {5, 500, 40, 0, 8, 140, 128},
        {5, 500, 40, 1, 8, 140, 140},
    };
  // A set added to the table without expectations fails here, where an empty list alone would let
  // the test pass without checking anything.
  ADD_FAILURE() << "no block-size cases for the " << set << " set";
  return {};
}

TEST_P(Avx512Level3Sets, BlockSizes) {
  for (const BlockCase& c : block_cases(set().name)) {
    const gemm_buffers buf = buffers_for(c.m, c.n, c.k, c.side, set());
    const std::string what = std::string(set().name) + " " + std::to_string(c.m) + "x" +
                             std::to_string(c.n) + "x" + std::to_string(c.k) + " side " +
                             std::to_string(c.side);
    EXPECT_EQ(buf.mb, c.mb) << what;
    EXPECT_EQ(buf.nb, c.nb) << what;
    EXPECT_EQ(buf.kb, c.kb) << what;
    EXPECT_EQ(buf.kind, 3u) << what;
    EXPECT_EQ(buf.allocation, nullptr) << what;
    // A tile's panel holds mr elements for each of the kb depth steps, so this is the distance in
    // elements from one panel to the next: 24 * 200 = 4800 for the 400-deep avx512 case.
    EXPECT_EQ(buf.a_panel.ld, set().mr * c.kb) << what;
    EXPECT_EQ(buf.b_panel.ld, set().nr * c.kb) << what;
    EXPECT_EQ(buf.a_panel.flags, 128u) << what;
    EXPECT_EQ(buf.b_panel.column_offset, set().nr) << what;
  }
}
#endif

// Sizes one record and then asks get for each kind of buffer. The kind is set after the sizing
// because get decides by it which panels to place. Both sets work with a depth of 250 here, as 500
// lies between split and whole.
TEST_P(Avx512Level3Sets, PanelsArePlacedApartInOneAllocation) {
  const auto at = [](const double* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const auto expect_at = [&](const double* p, Level3Set::Place place, const std::string& what) {
    EXPECT_EQ(at(p) % place.align, place.offset) << set().name << " " << what;
  };
  for (std::uint32_t kind : {1u, 2u, 3u, 4u}) {
    gemm_buffers buf = buffers_for(300, 300, 500, -1, set());
    buf.kind = kind;
    buf.count = 3;
    ASSERT_EQ(buf.get(&buf), 0);
    ASSERT_NE(buf.allocation, nullptr);
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(buf.allocation);
    const std::string what = "kind " + std::to_string(kind);
    if (kind == 1) expect_at(buf.a_panel.data, set().a_alone, what);
    if (kind == 2) expect_at(buf.b_panel.data, set().b_alone, what);
    if (kind == 3) {
      expect_at(buf.b_panel.data, set().b_first, what);
      expect_at(buf.a_panel.data, set().a_after, what);
      // A on the first boundary past the end of B.
      const std::uintptr_t b_end = at(buf.b_panel.data) + buf.nb * buf.kb * 8;
      // The extent of B is nb * kb doubles of 8 bytes. A may start no earlier than its end, and no
      // later than one boundary plus the offset beyond it, so the gap stays bounded.
      EXPECT_GE(at(buf.a_panel.data), b_end) << set().name;
      EXPECT_LT(at(buf.a_panel.data), b_end + set().a_after.align + set().a_after.offset)
          << set().name;
    }
    if (kind == 4) expect_at(buf.b_panel.data, set().b_shared, what);
    const double* first = kind == 1 ? buf.a_panel.data : buf.b_panel.data;
    EXPECT_GE(at(first), base) << set().name << " " << what;
    // The whole of the last panel is writable.
    double* last = kind == 2 || kind == 4 ? buf.b_panel.data : buf.a_panel.data;
    const zmt_int extent = kind == 2 || kind == 4 ? buf.nb : buf.mb;
    // Touches the last element the block sizes promise. If the allocation left out the padding in
    // front of the panels, this write would fall outside it.
    last[extent * buf.kb - 1] = 1.0;
    buf.free(&buf);
    EXPECT_EQ(buf.allocation, nullptr);
  }
}

// The return value and the allocation report different things: an unknown kind returns 1, while a
// refused allocation returns 0 and shows only as a null pointer. Callers have to test the pointer.
TEST(Avx512Buffers, FailuresLeaveTheAllocationNull) {
  SKIP_WITHOUT_AVX512();
  gemm_buffers buf = buffers_for(300, 300, 500);
  buf.kind = 9;
  EXPECT_EQ(buf.get(&buf), 1);
  EXPECT_EQ(buf.allocation, nullptr);
  // Stays in force to the end of the test, so it covers the pack-mode request below as well.
  zmt_test::NoMemory none;
  for (std::uint32_t kind : {1u, 3u}) {
    buf = buffers_for(300, 300, 500);
    buf.kind = kind;
    EXPECT_EQ(buf.get(&buf), 0);
    EXPECT_EQ(buf.allocation, nullptr);
  }
  // Pack mode writes no header into memory it did not get.
  buf = buffers_for(300, 300, 500);
  buf.kind = 1;
  // The pack-mode pair is put in by hand and both are replaced together, since the header that set
  // writes belongs to the memory that get obtains.
  buf.get = zmt_blas_avx512_dgemm_get_bufs_pack;
  buf.set = zmt_blas_avx512_dgemm_set_bufs_pack;
  EXPECT_EQ(buf.get(&buf), 0);
  EXPECT_EQ(buf.allocation, nullptr);
}

// In pack mode the allocation begins with a header of 64-bit words, which lets the packed panel be
// found again from the header address alone.
TEST(Avx512Buffers, PackModeHeaderDescribesThePanel) {
  SKIP_WITHOUT_AVX512();
  blas_matrix_desc a, b;
  blas_initialize_matrix("N", 100, 300, nullptr, 100, &a);
  blas_initialize_matrix("N", 300, 50, nullptr, 300, &b);
  gemm_strategy s;
  zmt_blas_avx512_dgemm_initialize_strategy(&s);
  // Must be set before the buffers are initialised, because that step chooses between the plain
  // and the pack-mode get and set.
  s.pack_mode = 2;
  s.check(&s);
  gemm_buffers buf;
  zmt_blas_avx512_dgemm_initialize_buffers(&a, &b, &s, &buf);
  EXPECT_EQ(buf.get, &zmt_blas_avx512_dgemm_get_bufs_pack);
  EXPECT_EQ(buf.set, &zmt_blas_avx512_dgemm_set_bufs_pack);
  for (std::uint32_t kind : {1u, 2u}) {
    // Works on a copy, so every kind starts from the same sized record that holds no allocation.
    gemm_buffers r = buf;
    r.kind = kind;
    ASSERT_EQ(r.get(&r), 0);
    ASSERT_NE(r.allocation, nullptr);
    const std::int64_t* h = static_cast<const std::int64_t*>(r.header);
    EXPECT_EQ(r.header, r.allocation);
    const double* panel = kind == 1 ? r.a_panel.data : r.b_panel.data;
    // The distance from header to panel, counted in 8-byte words and not in bytes. Being relative,
    // it does not depend on where the block lies in memory.
    EXPECT_EQ(h[0], (reinterpret_cast<const char*>(panel) - static_cast<const char*>(r.header)) / 8);
    EXPECT_EQ(h[1], r.mb);
    EXPECT_EQ(h[2], r.nb);
    EXPECT_EQ(h[3], r.kb);
    EXPECT_EQ(h[10], kind == 1 ? 0 : 1);
    EXPECT_EQ(h[11], -1);
    EXPECT_EQ(h[20], 2);
    r.free(&r);
  }
  // Pack mode describes a single panel. A request for A and B together returns 0 like a success,
  // but yields no allocation and no panel address.
  gemm_buffers r = buf;
  r.kind = 3;
  EXPECT_EQ(r.get(&r), 0);
  EXPECT_EQ(r.allocation, nullptr);
  EXPECT_EQ(r.a_panel.data, nullptr);
}

// ---- blocked drivers ---------------------------------------------------

struct DriverCase {
  bool ta, tb;
  zmt_int m, n, k;
  double alpha, beta;
};

// The loop order changes the sequence in which tiles are computed, but not where the depth is cut
// nor the chain of a single element. All three orders must therefore give the very bits of one
// model.
TEST_P(Avx512Level3Sets, EveryLoopOrderMatchesTheInnerBlockModel) {
  const DriverCase cases[] = {
      {false, false, 30, 8, 1000, 1.0, 1.0},   {false, false, 60, 300, 100, 2.0, 3.0},
      {true, false, 5000, 20, 400, 1.0, 0.0},  {false, true, 37, 200, 50, -1.0, -0.5},
      {true, true, 53, 19, 767, 0.5, 1.0},     {false, false, 49, 17, 385, 3.0, 0.0},
      // Around the depth-block boundaries (kb 384 for avx512, 336 for the
      // many-core set): k 337 (one block, or 168 + 168 + 1), 671 (335 + 335
      // + 1 on both), 672 (336 + 336 on both), 1000 (three blocks).
      {false, true, 41, 13, 337, 0.7, 1.3},    {true, false, 27, 9, 671, -1.1, 1.0},
      {false, false, 33, 10, 672, 1.0, 0.0},   {true, true, 25, 17, 1000, 0.7, -0.3},
  };
  for (const auto& c : cases) {
    Operands p(c.ta, c.tb, c.m, c.n, c.k);
    // The NaNs fill the padding too, so the comparison below also shows that those cells were left
    // alone.
    if (c.beta == 0.0)
      for (double& x : p.c) x = kNaN;  // never read
    const std::vector<double> model = blocked_model(p, c.alpha, c.beta, inner_block(set(), c.k));
    for (std::uint32_t order : {4u, 32u, 128u}) {
      std::vector<double> got = p.c;
      Records r(p, got, c.alpha, c.beta, 0, order, set());
      EXPECT_EQ(r.drive(), 0);
      const std::string what = std::string(set().name) + " " + p.la() + p.lb() + " " +
                               std::to_string(c.m) + "x" + std::to_string(c.n) + "x" +
                               std::to_string(c.k) + " order " + std::to_string(order);
      // Outside the block the guard values (NaN for beta 0) keep their bits.
      expect_bits(got, model, what);
      // The driver applies such a beta to C in a pass of its own and then sets the record to 1, so
      // that its depth blocks accumulate. Reusing the record would not scale again.
      if (c.beta != 0.0 && c.beta != 1.0) {
        EXPECT_EQ(r.op.beta, 1.0) << what;
      }
    }
  }
}

#if ZMT_BITS == 64
// ---- the 32-bit program's tile (8x6, 32-bit integers), run natively ----------

using i32 = std::int32_t;

// Bridges the driver's 64-bit descriptors to the kernels' 32-bit arguments. The depth comes from
// a->rows because a packed A is described as k x m. Narrowing holds for the sizes used in these
// tests.
void ker0_8x6(const double* alpha, const blas_matrix_desc* a, const blas_matrix_desc* b,
              const double* beta, const blas_matrix_desc* c, const std::int64_t*) {
  const i32 m = static_cast<i32>(c->rows), n = static_cast<i32>(c->columns),
            k = static_cast<i32>(a->rows);
  (*beta == 0.0 ? zmt_blas_avx512_tile8x6_dgemm_kernel_0_b0
                : zmt_blas_avx512_tile8x6_dgemm_kernel_0)(&m, &n, &k, alpha, a->data, b->data,
                                                          c->data, static_cast<i32>(c->ld));
}

// The set's four copy callbacks with that build's packers: A 8 rows wide
// (down for A, right for A^T), B 6 columns wide (right for B, down for B^T).
template <void (*Pack)(const i32*, const i32*, const double*, const i32*, const double*, double*,
                       const i32*),
          bool IsA>
void copy_8x6(const blas_matrix_desc* src, blas_matrix_desc* dst, const double* alpha,
              const std::int64_t*) {
  // Both packed operands have the depth as their rows. Source A is m x k, so its columns become
  // rows; source B is k x n and keeps its shape. The packers take the depth first for the same
  // reason.
  dst->rows = IsA ? src->columns : src->rows;
  dst->columns = IsA ? src->rows : src->columns;
  const i32 k = static_cast<i32>(dst->rows), n = static_cast<i32>(dst->columns),
            ld = static_cast<i32>(src->ld), stride = static_cast<i32>(dst->ld);
  Pack(&k, &n, src->data, &ld, alpha, dst->data, &stride);
}

// The blocked drivers of every loop order on the 8x6 tile equal the model of
// their k blocks bit for bit, as on the set's own tile.
TEST(Avx512BlockedDriver, Tile8x6LoopOrdersMatchTheInnerBlockModel) {
  SKIP_WITHOUT_AVX512();
  const DriverCase cases[] = {
      {false, false, 30, 8, 1000, 1.0, 1.0},  {false, false, 61, 301, 100, 2.0, 3.0},
      {true, false, 900, 20, 400, 1.0, 0.0},  {false, true, 37, 200, 50, -1.0, -0.5},
      {true, true, 53, 19, 767, 0.5, 1.0},    {false, false, 49, 17, 385, 3.0, 0.0},
      {false, true, 41, 13, 337, 0.7, 1.3},   {true, false, 27, 9, 671, -1.1, 1.0},
      {false, false, 33, 10, 672, 1.0, 0.0},
  };
  for (const auto& c : cases) {
    Operands p(c.ta, c.tb, c.m, c.n, c.k);
    if (c.beta == 0.0)
      for (double& x : p.c) x = kNaN;  // never read
    // The depth rule is taken from the avx512 row although the tile differs: only the tile, kernel
    // and packers are exchanged, and the depth blocks still come from the set's framework.
    const std::vector<double> model = blocked_model(p, c.alpha, c.beta, inner_block(kAvx512, c.k));
    for (std::uint32_t order : {4u, 32u, 128u}) {
      std::vector<double> got = p.c;
      Records r(p, got, c.alpha, c.beta, 0, order);
      // Done after Records, whose constructor fills these fields with the native tile. Tile sizes,
      // kernel and both copy callbacks have to change together, otherwise the kernel would step
      // through panels of another width.
      r.kinfo.strategy.mr = 8;
      r.kinfo.strategy.nr = 6;
      r.kinfo.ker0 = ker0_8x6;
      r.kinfo.copy_a = c.ta ? copy_8x6<zmt_blas_avx512_tile8x6_dgemm_dcopy_right8_ea, true>
                            : copy_8x6<zmt_blas_avx512_tile8x6_dgemm_dcopy_down8_ea, true>;
      r.kinfo.copy_b = c.tb ? copy_8x6<zmt_blas_avx512_tile8x6_dgemm_dcopy_down6_ea, false>
                            : copy_8x6<zmt_blas_avx512_tile8x6_dgemm_dcopy_right6_ea, false>;
      EXPECT_EQ(r.drive(), 0);
      expect_bits(got, model,
                  std::string("8x6 ") + p.la() + p.lb() + " " + std::to_string(c.m) + "x" +
                      std::to_string(c.n) + "x" + std::to_string(c.k) + " order " +
                      std::to_string(order));
    }
  }
}
#endif

TEST(Avx512BlockedDriver, ZeroAlphaAndEmptyDepthTouchOnlyWhatBetaSays) {
  SKIP_WITHOUT_AVX512();
  Operands p(false, false, 40, 30, 20);
  for (double& x : p.a) x = kNaN;  // A and B are not read
  for (double& x : p.b) x = kNaN;
  {
    // NaNs in A or B would reach C through any product. The result must be exactly +0, so
    // multiplying by a zero alpha instead of leaving the product out would show.
    std::vector<double> got = p.c;
    zmt_test::NoMemory none;  // and nothing is allocated
    Records r(p, got, 0.0, 0.0, 0);
    r.drive();
    for (zmt_int j = 0; j < p.n; ++j)
      for (zmt_int i = 0; i < p.m; ++i) ASSERT_TRUE(same_bits(got[i + j * p.ldc], 0.0));
  }
  Operands q(false, false, 40, 30, 0);
  std::vector<double> got = q.c;
  // A temporary record for each call, as a driver may rewrite beta in it.
  Records(q, got, 2.0, 1.0, 0).drive();
  expect_bits(got, q.c, "k = 0, beta 1");
  // Starts from the C that the previous call left equal to q.c. Doubling is exact, so the check
  // can ask for equality.
  Records(q, got, 2.0, 2.0, 0).drive();
  for (zmt_int j = 0; j < q.n; ++j)
    for (zmt_int i = 0; i < q.m; ++i) ASSERT_EQ(got[i + j * q.ldc], 2.0 * q.c[i + j * q.ldc]);
}

// With kind 4 the caller owns a fully packed A, and the buffer record supplies memory for B alone,
// which is why its kind becomes 2.
TEST(Avx512BlockedDriver, PackedADriverMatchesTheModel) {
  SKIP_WITHOUT_AVX512();
  for (bool tb : {false, true}) {
    Operands p(false, tb, 70, 250, 300);
    const double alpha = 1.5, beta = -2.0;
    std::vector<double> got = p.c;
    Records r(p, got, alpha, beta, 4);
    ASSERT_EQ(r.kinfo.driver, &zmt_blas_avx512_xdgemm_acopiedbcopy);
    gemm_buffers buf;
    zmt_blas_avx512_dgemm_initialize_buffers(&r.a, &r.b, &r.kinfo.strategy, &buf);
    EXPECT_EQ(buf.kind, 2u);
    // A was packed as one piece 300 deep, so B has to use the same depth for the steps of both
    // panels to line up. The model below accordingly runs one chain over all of k.
    buf.kb = p.k;  // the caller sizes B for the whole depth
    buf.b_panel.rows = p.k;
    ASSERT_EQ(buf.get(&buf), 0);
    // A packed whole, with alpha, as the threads of the caller do.
    std::vector<double> packed_a(static_cast<std::size_t>(p.m * p.k));
    // Copying the panel descriptor keeps the stride between panels that the driver will use to
    // find them; only the data pointer differs.
    blas_matrix_desc dst = buf.a_panel;
    dst.data = packed_a.data();
    // Alpha enters here, during packing, as in the model's packed(). The driver receives elements
    // that are already scaled.
    r.kinfo.copy_a(&r.a, &dst, &r.op.alpha, nullptr);
    buf.a_panel.data = packed_a.data();
    EXPECT_EQ(r.kinfo.driver(&r.op, &r.a, &r.b, &r.c, &buf, &r.kinfo), 0);
    expect_bits(got, blocked_model(p, alpha, beta, p.k), tb ? "B transposed" : "B plain");
    buf.free(&buf);
  }
}

// Without memory for the panels the driver hands the call to the unpacked
// GEMM, after the beta pass: the same bits as that path, through the driver
// and through the set's DGEMM entry, and nothing said.
TEST_P(Avx512Level3Sets, RefusedBufferComputesTheSameProductSilently) {
  Operands p(true, false, 300, 250, 70);
  const double alpha = 1.25, beta = 0.5, one = 1.0;
  // The expected bits are built in the fallback's two steps: beta by the scaling routine, then the
  // product with beta 1. Handing beta to the unpacked GEMM directly could round differently.
  std::vector<double> unpacked = p.c;
  set().mscale(&p.m, &p.n, &beta, unpacked.data(), &p.ldc);
  set().pst("T", "N", &p.m, &p.n, &p.k, &alpha, p.a.data(), &p.lda, p.b.data(), &p.ldb, &one,
            unpacked.data(), &p.ldc);
  // Comparing the fallback only with itself would prove nothing about its values, so the expected
  // result is first held against the independent reference.
  expect_near(p, unpacked, reference(p, alpha, beta), std::string(set().name) + " unpacked");
  for (bool entry : {false, true}) {
    std::vector<double> got = p.c;
    {
      // Lives only for the one call. The copy of C and the expected result exist before it.
      zmt_test::NoMemory none;
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      if (entry)
        set().xdgemm("T", "N", &p.m, &p.n, &p.k, &alpha, p.a.data(), &p.lda, p.b.data(), &p.ldb,
                     &beta, got.data(), &p.ldc, 1, 1);
      else
        Records(p, got, alpha, beta, 0, 0, set()).drive();
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    expect_bits(got, unpacked, std::string(set().name) + (entry ? " entry" : " driver"));
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, Avx512Level3Sets, ::testing::ValuesIn(kLevel3Sets),
                         [](const ::testing::TestParamInfo<Level3Set>& info) {
                           // The name becomes part of the test's name, where only letters, digits
                           // and underscores are allowed; the set names meet that.
                           return std::string(info.param.name);
                         });

// ---- no-copy driver ----------------------------------------------------

TEST(Avx512NoCopyDriver, BlocksCoverTheProduct) {
  // The shapes make one dimension long at a time, so the cuts in m, n and k are each crossed. The
  // order within this driver has no bit model, hence the check against error bounds.
  SKIP_WITHOUT_AVX512();
  const DriverCase cases[] = {
      {false, false, 33, 300, 800, 1.0, 0.0}, {false, true, 9000, 3, 5, -2.0, 1.0},
      {true, false, 17, 700, 400, 0.5, -1.5}, {true, true, 40, 768, 30, 1.0, 2.0},
      {false, false, 20, 100, 767, 1.0, 1.0},
  };
  for (const auto& c : cases) {
    Operands p(c.ta, c.tb, c.m, c.n, c.k);
    // Only the m x n block gets NaNs. The padding keeps ordinary values, which expect_near still
    // compares by their bits.
    if (c.beta == 0.0)
      for (zmt_int j = 0; j < p.n; ++j)
        for (zmt_int i = 0; i < p.m; ++i) p.c[i + j * p.ldc] = kNaN;
    std::vector<double> got = p.c;
    Records(p, got, c.alpha, c.beta, 16).drive();
    expect_near(p, got, reference(p, c.alpha, c.beta),
                std::string(p.la()) + p.lb() + " " + std::to_string(c.m) + "x" +
                    std::to_string(c.n) + "x" + std::to_string(c.k));
  }
  // Conjugate letters take the transposed kernels.
  Operands p(true, true, 12, 10, 9);
  std::vector<double> got = p.c;
  Records r(p, got, 1.0, 1.0, 16);
  // Replaced after the record was built with T. The driver reads its letters from op at the call,
  // so this is enough to send it the conjugate forms.
  r.op.transa = "c";
  r.op.transb = "C";
  r.drive();
  expect_near(p, got, reference(p, 1.0, 1.0), "CC");
}

TEST(Avx512NoCopyDriver, BetaOnlyWhenNothingToAdd) {
  SKIP_WITHOUT_AVX512();
  Operands p(false, false, 13, 7, 0);
  // With k = 0 and beta 0 every element has to become +0 although C held NaN, so C must be stored
  // and not multiplied.
  for (double& x : p.c) x = kNaN;
  std::vector<double> got = p.c;
  Records(p, got, 1.0, 0.0, 16).drive();
  for (zmt_int j = 0; j < p.n; ++j)
    for (zmt_int i = 0; i < p.m; ++i) ASSERT_TRUE(same_bits(got[i + j * p.ldc], 0.0));
  Operands q(false, false, 13, 7, 5);
  // Any use of A under alpha 0 would turn C into NaN, so exact doubling shows that only beta
  // acted.
  for (double& x : q.a) x = kNaN;
  got = q.c;
  Records(q, got, 0.0, 2.0, 16).drive();
  for (zmt_int j = 0; j < q.n; ++j)
    for (zmt_int i = 0; i < q.m; ++i) ASSERT_EQ(got[i + j * q.ldc], 2.0 * q.c[i + j * q.ldc]);
}

// ---- the DGEMM entry ---------------------------------------------------

enum class Path { t_smalln, n_smalln, nocopy, pst, packed };

// Calls one path directly, going round the entry's choice. The letters reach only the unpacked
// GEMM and the drivers; for the small-n routines the case must already have the right form.
void run_path(const Level3Set& set, Path path, Operands& p, const char* la, const char* lb,
              double alpha, double beta, std::vector<double>& c) {
  switch (path) {
    case Path::t_smalln:
      set.t_smalln(&p.m, &p.n, &p.k, &alpha, p.a.data(), &p.lda, p.b.data(), &p.ldb, &beta,
                   c.data(), &p.ldc);
      return;
    case Path::n_smalln:
      set.n_smalln(&p.m, &p.n, &p.k, &alpha, p.a.data(), &p.lda, p.b.data(), &p.ldb, &beta,
                   c.data(), &p.ldc);
      return;
    case Path::pst:
      set.pst(la, lb, &p.m, &p.n, &p.k, &alpha, p.a.data(), &p.lda, p.b.data(), &p.ldb, &beta,
              c.data(), &p.ldc);
      return;
    case Path::nocopy:
    case Path::packed: {
      // Kind 16 selects the no-copy driver and kind 0 the generic packing one. The letters of the
      // case then replace the plain N and T that Records took from the operands.
      Records r(p, c, alpha, beta, path == Path::nocopy ? 16 : 0, 0, set);
      r.op.transa = la;
      r.op.transb = lb;
      r.drive();
      return;
    }
  }
}

struct PathCase {
  const char *ta, *tb;
  zmt_int m, n, k;
  Path path;
};

// Per set, shapes on either side of each path's bounds. The many-core set:
// T with N and n 2..7 (k >= 1) small-n; N N with n 2, m > 500, k < 100
// small-n; no-copy for op(A) = A when m < 96 (B not transposed) or n < 96,
// otherwise when m < 48 and n or k <= m; unpacked below its 8x28 tile (n
// for op(A) = A or both transposed, m for B not transposed); else packed.
std::vector<PathCase> path_cases(const std::string& set) {
  // Pairs of rows differ in one respect only. 50 x 3 with T goes to the small-n routine, while the
  // conjugate letters with the same m and n are packed. With k = 0, two columns go to the no-copy
  // driver and not to the small-n one.
  if (set == "avx512")
    return {
        {"T", "N", 50, 3, 40, Path::t_smalln}, {"T", "n", 9, 2, 7, Path::t_smalln},
        {"t", "N", 50, 3, 40, Path::t_smalln}, {"t", "n", 9, 2, 7, Path::t_smalln},
        {"N", "N", 31, 2, 5, Path::n_smalln},  {"n", "N", 50, 2, 1, Path::n_smalln},
        {"c", "N", 50, 3, 10, Path::packed},
        {"C", "N", 50, 3, 10, Path::packed},   {"N", "N", 2000, 191, 20, Path::nocopy},
        {"N", "N", 192, 192, 192, Path::packed}, {"T", "N", 300, 400, 50, Path::packed},
        {"T", "N", 5, 1000, 100, Path::nocopy}, {"C", "N", 7, 3, 2, Path::pst},
        {"T", "N", 1000, 5, 10, Path::packed},  {"T", "T", 1000, 5, 10, Path::pst},
        {"N", "T", 200, 200, 3, Path::packed},  {"N", "N", 40, 2, 0, Path::nocopy},
    };
  // Neighbouring rows step over one limit at a time: m 501 against 500, k 99 against 100, m 95
  // against 96, and n 27 against 28, where a transposed product changes from the unpacked path to
  // the packed one.
  if (set == "avx512_hc")
    return {
        {"T", "N", 50, 3, 40, Path::t_smalln},   {"t", "N", 9, 7, 7, Path::t_smalln},
        {"T", "N", 50, 8, 40, Path::packed},     {"N", "N", 501, 2, 99, Path::n_smalln},
        {"N", "N", 500, 2, 99, Path::nocopy},    {"N", "N", 501, 2, 100, Path::nocopy},
        {"N", "N", 95, 200, 200, Path::nocopy},  {"N", "N", 96, 96, 200, Path::packed},
        {"N", "T", 96, 95, 10, Path::nocopy},    {"N", "T", 200, 96, 10, Path::packed},
        {"T", "N", 47, 47, 100, Path::nocopy},   {"T", "N", 47, 100, 47, Path::nocopy},
        {"T", "N", 47, 100, 100, Path::packed},  {"C", "N", 7, 3, 2, Path::nocopy},
        {"C", "N", 60, 3, 10, Path::packed},     {"T", "N", 7, 100, 100, Path::pst},
        {"T", "N", 1000, 27, 10, Path::packed},  {"T", "T", 1000, 27, 10, Path::pst},
        {"T", "T", 1000, 28, 10, Path::packed},  {"N", "N", 40, 2, 0, Path::nocopy},
    };
  ADD_FAILURE() << "no path cases for the " << set << " set";
  return {};
}

// A path is recognised by its rounding: the entry has to give the same bits as the expected path
// called directly on equal operands.
TEST_P(Avx512Level3Sets, EntryTakesThePathItsShapeNames) {
  for (const PathCase& c : path_cases(set().name)) {
    // Clearing bit 0x20 turns a lower-case ASCII letter into upper case, so t (0x74) becomes T
    // (0x54). Anything but N, the conjugate letters included, means transposed storage.
    Operands p((*c.ta & ~0x20) != 'N', (*c.tb & ~0x20) != 'N', c.m, c.n, c.k);
    for (double beta : {0.0, -0.75}) {
      const double alpha = 1.5;
      std::vector<double> via_entry = p.c, direct = p.c;
      set().xdgemm(c.ta, c.tb, &p.m, &p.n, &p.k, &alpha, p.a.data(), &p.lda, p.b.data(), &p.ldb,
                   &beta, via_entry.data(), &p.ldc, 1, 1);
      run_path(set(), c.path, p, c.ta, c.tb, alpha, beta, direct);
      expect_bits(via_entry, direct,
                  std::string(set().name) + " " + c.ta + c.tb + " " + std::to_string(c.m) + "x" +
                      std::to_string(c.n) + "x" + std::to_string(c.k) + " beta " +
                      std::to_string(beta));
    }
  }
}

TEST(Avx512Entry, ZeroAlphaAndEmptyShapes) {
  SKIP_WITHOUT_AVX512();
  Operands p(false, false, 300, 250, 10);
  for (double& x : p.a) x = kNaN;
  const double zero = 0.0, two = 2.0, one = 1.0;
  std::vector<double> c = p.c;
  zmt_blas_avx512_xdgemm("N", "N", &p.m, &p.n, &p.k, &zero, p.a.data(), &p.lda, p.b.data(),
                         &p.ldb, &one, c.data(), &p.ldc, 1, 1);
  expect_bits(c, p.c, "alpha 0, beta 1");
  // Works on the result of the previous call, which was just shown to equal p.c, so the expected
  // value is exactly twice the start.
  zmt_blas_avx512_xdgemm("N", "N", &p.m, &p.n, &p.k, &zero, p.a.data(), &p.lda, p.b.data(),
                         &p.ldb, &two, c.data(), &p.ldc, 1, 1);
  for (zmt_int j = 0; j < p.n; ++j)
    for (zmt_int i = 0; i < p.m; ++i) ASSERT_EQ(c[i + j * p.ldc], 2.0 * p.c[i + j * p.ldc]);
  for (zmt_int j = 0; j < p.n; ++j)
    for (zmt_int i = 0; i < p.m; ++i) c[i + j * p.ldc] = kNaN;
  zmt_blas_avx512_xdgemm("N", "N", &p.m, &p.n, &p.k, &zero, p.a.data(), &p.lda, p.b.data(),
                         &p.ldb, &zero, c.data(), &p.ldc, 1, 1);
  for (zmt_int j = 0; j < p.n; ++j)
    for (zmt_int i = 0; i < p.m; ++i) ASSERT_TRUE(same_bits(c[i + j * p.ldc], 0.0));
  // Beta is 0 in both calls, so an entry that ran its beta step over the other dimension would
  // clear elements. Nothing may change.
  const zmt_int none = 0;
  std::vector<double> d = p.c;
  zmt_blas_avx512_xdgemm("N", "N", &none, &p.n, &p.k, &one, p.a.data(), &p.lda, p.b.data(),
                         &p.ldb, &zero, d.data(), &p.ldc, 1, 1);
  zmt_blas_avx512_xdgemm("N", "N", &p.m, &none, &p.k, &one, p.a.data(), &p.lda, p.b.data(),
                         &p.ldb, &zero, d.data(), &p.ldc, 1, 1);
  expect_bits(d, p.c, "m or n = 0");
}

// A NaN alpha reaches C as NaN on every path, the packed one included.
TEST(Avx512Entry, NaNAlphaGivesNaNOnEveryPath) {
  SKIP_WITHOUT_AVX512();
  // The shapes are spread over the entry's paths; C, N with 7 x 3 x 2 is the one path_cases lists
  // under the unpacked GEMM. A NaN alpha equals neither 0 nor 1, so no shortcut for those values
  // may catch it.
  const struct {
    const char *ta, *tb;
    zmt_int m, n, k;
  } shapes[] = {{"T", "N", 20, 3, 9},   {"N", "N", 20, 2, 9},    {"N", "N", 100, 50, 9},
                {"C", "N", 7, 3, 2},    {"N", "N", 200, 200, 9}, {"T", "T", 300, 200, 9}};
  for (const auto& s : shapes) {
    Operands p(*s.ta != 'N', *s.tb != 'N', s.m, s.n, s.k);
    const double alpha = kNaN, beta = 0.5;
    std::vector<double> c = p.c;
    zmt_blas_avx512_xdgemm(s.ta, s.tb, &p.m, &p.n, &p.k, &alpha, p.a.data(), &p.lda, p.b.data(),
                           &p.ldb, &beta, c.data(), &p.ldc, 1, 1);
    for (zmt_int j = 0; j < p.n; ++j)
      for (zmt_int i = 0; i < p.m; ++i)
        ASSERT_TRUE(std::isnan(c[i + j * p.ldc]))
            << s.ta << s.tb << " " << s.m << "x" << s.n << " at " << i << "," << j;
  }
}

// Through the BLAS layer against the reference: on whatever set this
// processor binds, and on the many-core set forced through its CPU type
// (1 and 8 threads in turn). One test per grid and row count, so the grids
// spread over CTest's workers. Letters and scalars cycle over the whole grid
// of shapes, row counts included; beta 0 meets C full of NaNs.
struct LayerGrid {
  const char* name;
  const char* forced;  // the set bound through its CPU type; null: this processor's
  // Sizes on and next to the tile widths and path limits, with one long m of 5000.
  std::vector<zmt_int> ms, ns, ks;
  std::vector<const char*> letters;
  // Thread counts taken in turn over the cases, handed to zmt_serv_set_num_threads_local before
  // each product.
  std::vector<int> threads;
};
const LayerGrid kLayerGrids[] = {
    {"own", nullptr, {1, 2, 3, 7, 8, 23, 24, 25, 191, 192, 193, 5000},
     {1, 2, 3, 5, 8, 9, 191, 192, 300}, {0, 1, 47, 48, 384, 385, 767, 768, 1000},
     {"N", "n", "T", "t", "C"}, {0}},
#if ZMT_KSET_BUILT_avx512_hc
    {"avx512_hc", "avx512_hc", {1, 7, 8, 9, 48, 96, 501, 5000},
     {1, 2, 3, 7, 8, 27, 28, 29, 96, 113}, {0, 1, 47, 48, 99, 100, 337, 672, 1000},
     {"N", "n", "T", "C"}, {1, 8}},
#endif
};

// Indices into kLayerGrids and its ms. One test per row count gives 12 cases for the first grid
// and 8 for the many-core one.
struct LayerCase {
  int grid, mi;
};
std::vector<LayerCase> layer_cases() {
  std::vector<LayerCase> v;
  for (int g = 0; g < static_cast<int>(std::size(kLayerGrids)); ++g)
    for (int mi = 0; mi < static_cast<int>(kLayerGrids[g].ms.size()); ++mi) v.push_back({g, mi});
  return v;
}

class Avx512EntryLayer : public ::testing::TestWithParam<LayerCase> {
 protected:
  zmt_test::ksets::ForcedSet forced_;
};

TEST_P(Avx512EntryLayer, AgreesWithTheReferenceOverShapesLettersAndScalars) {
  const LayerGrid& grid = kLayerGrids[GetParam().grid];
  const int mi = GetParam().mi;
  if (grid.forced) {
    forced_.force(grid.forced);
    // A skip or fatal failure raised inside the helper ends only the helper, so the test has to
    // look for it and leave before computing on the wrong set.
    if (IsSkipped() || HasFatalFailure()) return;
  }
  const zmt_int m = grid.ms[static_cast<std::size_t>(mi)];
  const double alphas[] = {0.0, 1.0, -1.0, 2.5};
  const double betas[] = {0.0, 1.0, -0.5};
  const int nl = static_cast<int>(grid.letters.size());
  // An upper limit on m * n * (k + 1) that keeps the reference loops short. 5000 x 300 with k =
  // 1000 would be about 1.5e9 and is left out; k + 1 gives an empty depth a cost as well.
  const double budget = zmt_test::under_emulator() ? 2e6 : 3e7;
  // The previous thread setting is kept and put back after the loops, so later tests in the same
  // process see it unchanged.
  const int old_threads = zmt_serv_set_num_threads_local(0);
  // Starts where the previous row count left off: the first grid has 9 * 9 = 81 shapes per m, so
  // mi = 2 starts from 162. The letters and scalars thus depend on the case alone, not on which
  // tests run together.
  int index = mi * static_cast<int>(grid.ns.size() * grid.ks.size());
  for (zmt_int n : grid.ns)
    for (zmt_int k : grid.ks) {
      // Counted before the budget test, so a shape that is left out does not shift the
      // combinations of those after it.
      ++index;
      if (static_cast<double>(m) * n * (k + 1) > budget) continue;
      // The two letters advance like digits of a number. With the five letters of the first grid,
      // index 7 gives T for A and n for B, alpha 2.5 and beta 1.
      const char* la = grid.letters[static_cast<std::size_t>(index % nl)];
      const char* lb = grid.letters[static_cast<std::size_t>((index / nl) % nl)];
      const double alpha = alphas[index % 4], beta = betas[(index / 4) % 3];
      const int threads = grid.threads[static_cast<std::size_t>(index) % grid.threads.size()];
      zmt_serv_set_num_threads_local(threads);
      // The index also serves as the salt, so every case has operands of its own.
      Operands p((*la & ~0x20) != 'N', (*lb & ~0x20) != 'N', m, n, k, index);
      if (beta == 0.0)
        for (zmt_int j = 0; j < n; ++j)
          for (zmt_int i = 0; i < m; ++i) p.c[i + j * p.ldc] = kNaN;
      std::vector<double> c = p.c;
      zmt_blas_dgemm(la, lb, &p.m, &p.n, &p.k, &alpha, p.a.data(), &p.lda, p.b.data(), &p.ldb,
                     &beta, c.data(), &p.ldc);
      expect_near(p, c, reference(p, alpha, beta),
                  std::string(grid.name) + " " + la + lb + " " + std::to_string(m) + "x" +
                      std::to_string(n) + "x" + std::to_string(k) + " alpha " +
                      std::to_string(alpha) + " beta " + std::to_string(beta) + " threads " +
                      std::to_string(threads));
      // Leaves only the loop over k. A plain return would miss the line that restores the thread
      // count.
      if (HasFailure()) break;
    }
  zmt_serv_set_num_threads_local(old_threads);
}

INSTANTIATE_TEST_SUITE_P(Rows, Avx512EntryLayer, ::testing::ValuesIn(layer_cases()),
                         [](const ::testing::TestParamInfo<LayerCase>& info) {
                           const LayerGrid& g = kLayerGrids[info.param.grid];
                           return std::string(g.name) + "_m" +
                                  std::to_string(g.ms[static_cast<std::size_t>(info.param.mi)]);
                         });

}  // namespace
