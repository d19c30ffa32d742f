// Rank-k updates of one triangle on the kernel-API-2 sets' packed tiles:
//   - the triangle kernels bit for bit against the set's micro-kernel run on
//     the whole block, of which only the triangle is kept (every diagonal
//     offset that matters, partial strips and groups, both triangles, the
//     accumulating and the beta-0 forms); the other triangle keeps its
//     canaries; the triangle scaling likewise;
//   - the level-3 framework's rows of DSYMM, DSYRK, DSYR2K and DGEMMT, and
//     the blocked rank-k drivers reached through them against a plain
//     reference, never touching an element outside the triangle; the
//     refused allocation (result 2) finished through the unbuffered entry;
//     DSYMM through the generic driver with the symmetric copies.
// One test per behaviour, parameterised over the sets (and, in the 64-bit
// program, the avx512 set's 32-bit 8x6 configuration).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "blas/dispatch/kset_built.h"
#include "blas/level3/level3.h"
#include "blas/level3/thread_info.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "tests/blas/models/packed_kernel_model.h"

namespace {

using zmt_test::hashed_value;
using zmt_test::kNaN;
using zmt_test::same_bits;
using i64 = long long;

// ---- the sets' routines ------------------------------------------------

using kern_fn = void (*)(i64 m, i64 n, i64 k, const double* a, const double* b, double* c,
                         i64 ldc);
using tri_fn = void (*)(i64 m, i64 n, i64 k, const double* a, const double* b, double* c,
                        i64 ldc, std::int64_t off);

// Gives a Fortran-style rank-k kernel, which takes its sizes by pointer, the by-value signature of
// tri_fn. The kernel is a template argument, so each instantiation is a plain function whose
// address can sit in a table. Sizes are narrowed to the set's own Int, while the diagonal offset
// stays 64 bits wide even for a set with 32-bit integers.
template <class Int, void (*F)(const Int*, const Int*, const Int*, const double*, const double*,
                               double*, const Int*, const std::int64_t*)>
void tri_as(i64 m, i64 n, i64 k, const double* a, const double* b, double* c, i64 ldc,
            std::int64_t off) {
  const Int mm = static_cast<Int>(m), nn = static_cast<Int>(n), kk = static_cast<Int>(k);
  const Int l = static_cast<Int>(ldc);
  F(&mm, &nn, &kk, a, b, c, &l, &off);
}

// The prefix carries its trailing underscore, so pasting yields the full symbol name. The two
// dgemm kernels take alpha as a pointer and the leading dimension by value; the four dsyrk kernels
// have no alpha, take the leading dimension by pointer and add the diagonal offset. A mismatch
// here would still link, since C linkage carries no parameter types.
#define ZMT_T_TILE_DECL(prefix, Int)                                                          \
  extern "C" void prefix##dgemm_kernel_0(const Int*, const Int*, const Int*, const double*,   \
                                         const double*, const double*, double*, Int);         \
  extern "C" void prefix##dgemm_kernel_0_b0(const Int*, const Int*, const Int*,               \
                                            const double*, const double*, const double*,      \
                                            double*, Int);                                    \
  extern "C" void prefix##dsyrk_kernel_upper(const Int*, const Int*, const Int*,              \
                                             const double*, const double*, double*,           \
                                             const Int*, const std::int64_t*);                \
  extern "C" void prefix##dsyrk_kernel_upper_b0(const Int*, const Int*, const Int*,           \
                                                const double*, const double*, double*,        \
                                                const Int*, const std::int64_t*);             \
  extern "C" void prefix##dsyrk_kernel_lower(const Int*, const Int*, const Int*,              \
                                             const double*, const double*, double*,           \
                                             const Int*, const std::int64_t*);                \
  extern "C" void prefix##dsyrk_kernel_lower_b0(const Int*, const Int*, const Int*,           \
                                                const double*, const double*, double*,        \
                                                const Int*, const std::int64_t*);
ZMT_T_TILE_DECL(zmt_blas_avx2_, zmt_int)
ZMT_T_TILE_DECL(zmt_blas_avx512_, zmt_int)
#if ZMT_BITS == 64
ZMT_T_TILE_DECL(zmt_blas_avx512_tile8x6_, std::int32_t)
#endif
#if ZMT_KSET_BUILT_avx512_hc
ZMT_T_TILE_DECL(zmt_blas_avx512_hc_, zmt_int)
extern "C" void zmt_blas_avx512_hc_dsyrk_mscale(const blas_matrix_desc*, const double*,
                                                const std::int64_t*);
#endif
#undef ZMT_T_TILE_DECL

// The scaling entry has no upper and lower variants: the triangle is told by the descriptor's
// flags, and the last argument is the diagonal offset.
extern "C" void zmt_blas_avx2_dsyrk_mscale(const blas_matrix_desc*, const double*,
                                           const std::int64_t*);
extern "C" void zmt_blas_avx512_dsyrk_mscale(const blas_matrix_desc*, const double*,
                                             const std::int64_t*);

// One packed tile configuration: its micro-kernels, the triangle kernels
// ([upper][b0]) and the triangle scaling.
struct tile_set {
  const char* name;
  // A pointer to member instead of a bool: the table can be built without asking for the
  // processor's features, which are read when a test starts.
  bool zmt_test::host_features::*needs;
  i64 mr, nr;
  // k0 adds the product to C and k0_b0 stores it without C. The tests use k0_b0 to compute the
  // whole block.
  kern_fn k0, k0_b0;
  // Both indices are bools used as 0 and 1, so the lower kernels must come first in the
  // initializer and, within each row, the accumulating form before the beta-0 form.
  tri_fn tri[2][2];
  kinfo_syrk_scale_fn mscale;
};

// googletest finds this overload by argument-dependent lookup and prints the set's name for a
// parameter; without it the struct would be shown as raw bytes.
void PrintTo(const tile_set& s, std::ostream* os) { *os << s.name; }

// The is512 argument is the name of a host_features member, such as avx2fma, and not a flag. The
// nested braces follow the order of tile_set::tri, lower row first.
#define ZMT_T_TILE(label, prefix, Int, is512, mr, nr, mscale)                               \
  tile_set {                                                                                \
    label, &zmt_test::host_features::is512, mr, nr, zmt_test::packed::kernel_as<Int, prefix##dgemm_kernel_0>,        \
        zmt_test::packed::kernel_as<Int, prefix##dgemm_kernel_0_b0>,                        \
        {{tri_as<Int, prefix##dsyrk_kernel_lower>, tri_as<Int, prefix##dsyrk_kernel_lower_b0>}, \
         {tri_as<Int, prefix##dsyrk_kernel_upper>, tri_as<Int, prefix##dsyrk_kernel_upper_b0>}}, \
        mscale                                                                              \
  }

// The tile sizes depend on the integer width of the program: avx512 is 24x8 in the 64-bit build
// and 8x6 in the other one. The avx512_8x6 row therefore lets the 64-bit program run the tile of
// the 32-bit one, with its 32-bit integers.
const tile_set kTileSets[] = {
#if ZMT_BITS == 64
    ZMT_T_TILE("avx2", zmt_blas_avx2_, zmt_int, avx2fma, 12, 4, zmt_blas_avx2_dsyrk_mscale),
    ZMT_T_TILE("avx512", zmt_blas_avx512_, zmt_int, avx512, 24, 8, zmt_blas_avx512_dsyrk_mscale),
    // The scaling does not depend on the tile: the 32-bit build runs the same source.
    ZMT_T_TILE("avx512_8x6", zmt_blas_avx512_tile8x6_, std::int32_t, avx512, 8, 6,
               zmt_blas_avx512_dsyrk_mscale),
#if ZMT_KSET_BUILT_avx512_hc
    ZMT_T_TILE("avx512_hc", zmt_blas_avx512_hc_, zmt_int, avx512fcd, 8, 28,
               zmt_blas_avx512_hc_dsyrk_mscale),
#endif
#else
    ZMT_T_TILE("avx2", zmt_blas_avx2_, zmt_int, avx2fma, 12, 2, zmt_blas_avx2_dsyrk_mscale),
    ZMT_T_TILE("avx512", zmt_blas_avx512_, zmt_int, avx512, 8, 6, zmt_blas_avx512_dsyrk_mscale),
#endif
};

bool can_run(bool zmt_test::host_features::*needs) { return zmt_test::host_cpu().*needs; }

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in a
// void function; inside a helper it would return from the helper alone. The do/while makes it one
// statement.
#define SKIP_UNLESS_RUNNABLE(set)                                                      \
  do {                                                                                 \
    if (!can_run((set).needs))                                                        \
      GTEST_SKIP() << "this processor (or emulator) cannot run the " << (set).name     \
                   << " set's code";                                                   \
  } while (0)

// The pattern is a NaN with the quiet bit clear. An arithmetic instruction that takes it as input
// returns a NaN with that bit set, so even adding zero to a canary cell shows up in a comparison
// of bits. It must differ from kNaN, because the tests tell untouched cells from triangle cells by
// these bits.
const double kCanary = std::bit_cast<double>(0x7ff4dead0000beefULL);

// The offset is added to the row index, and the diagonal i + off == j belongs to both triangles.
// With off = 2 the upper triangle's row 0 starts at column 2; with off = -1 the lower triangle
// leaves out (0, 0) and starts with (1, 0). A large negative offset makes the upper triangle the
// whole block and the lower one empty, a large positive offset the reverse.
bool in_triangle(bool upper, i64 i, i64 j, std::int64_t off) {
  return upper ? i + off <= j : i + off >= j;
}

// ---- triangle kernels --------------------------------------------------

class RankKTiles : public ::testing::TestWithParam<tile_set> {
 protected:
  // A skip in SetUp keeps the test body from running, so no instruction of an unsupported set is
  // reached on this host.
  void SetUp() override { SKIP_UNLESS_RUNNABLE(GetParam()); }
};

// The kernels see the packed blocks only through the micro-kernel, so any
// values of the right sizes serve as packed A (m x k) and B (k x n).
TEST_P(RankKTiles, KernelsKeepTheTriangleOfTheWholeBlockProduct) {
  const tile_set& s = GetParam();
  // The sizes lie just below, at and just above the tile heights 8 and 24; 49 is two strips of 24
  // and one more row.
  const i64 sizes[] = {1, 7, 8, 23, 24, 25, 49};
  std::vector<std::int64_t> all_offsets, few_offsets;
  // The range goes past the largest block on both sides. For 49 x 49 the upper triangle is already
  // the whole block at -48, since 48 - 48 <= 0, and is empty from 49 on.
  for (std::int64_t d = -60; d <= 60; ++d) all_offsets.push_back(d);
  // The short list clusters around 0 and around multiples of 8 and 24, where the diagonal moves
  // from one strip or tile to the next, and keeps both extremes.
  for (std::int64_t d : {-60, -49, -48, -31, -25, -24, -23, -9, -8, -7, -1, 0, 1, 5, 6, 7, 8, 9,
                         23, 24, 25, 30, 48, 49, 60})
    few_offsets.push_back(d);
  for (i64 k : {0, 1, 5, 384, 400}) {
    // Under the emulator every offset runs with k = 5 only and 400 stands
    // for 384 too: the triangle's cut does not depend on k, and the
    // micro-kernel's own k classes are its tests'.
    if (k == 384 && zmt_test::under_emulator()) continue;
    // k = 5 takes the full range of offsets in either case, k = 0 and 1 take it on a real
    // processor, and the two large depths use the short list.
    const auto& offsets = k == 5 || (k < 5 && !zmt_test::under_emulator()) ? all_offsets : few_offsets;
    for (i64 m : sizes)
      for (i64 n : sizes) {
        // The extra element keeps the vectors non-empty for k = 0, so that data() still gives a
        // usable pointer. The seeds are derived from the sizes, which makes a failing case
        // repeatable.
        const auto a = zmt_test::packed::random_values(m * k + 1, static_cast<unsigned>(m + 7 * k));
        const auto b = zmt_test::packed::random_values(n * k + 1, static_cast<unsigned>(n + 11 * k));
        // The three rows of padding under each column are filled with canaries below, so a store
        // past row m - 1 is caught as well as one across the diagonal.
        const i64 ldc = m + 3;
        const auto c0 = zmt_test::packed::random_values(ldc * n, static_cast<unsigned>(m * n));
        // The whole block's product by the micro-kernel.
        std::vector<double> whole(static_cast<std::size_t>(m * n));
        // This one run serves the checks for all offsets, both triangles and both forms, as the
        // product depends on none of them. The result has leading dimension m, unlike the ldc used
        // for c.
        s.k0_b0(m, n, k, a.data(), b.data(), whole.data(), m);
        for (std::int64_t off : offsets)
          for (bool upper : {false, true})
            for (bool b0 : {false, true}) {
              std::vector<double> c(static_cast<std::size_t>(ldc * n));
              for (i64 j = 0; j < n; ++j)
                for (i64 i = 0; i < ldc; ++i) {
                  const bool tri = i < m && in_triangle(upper, i, j, off);
                  // For the beta-0 form the triangle starts as NaN, so a kernel that read C would
                  // carry the NaN into its result. The accumulating form starts from c0. What lies
                  // outside the triangle is a canary in both.
                  c[i + j * ldc] = tri ? (b0 ? kNaN : c0[i + j * ldc]) : kCanary;
                }
              s.tri[upper][b0](m, n, k, a.data(), b.data(), c.data(), ldc, off);
              for (i64 j = 0; j < n; ++j)
                for (i64 i = 0; i < ldc; ++i) {
                  const double got = c[i + j * ldc];
                  const bool tri = i < m && in_triangle(upper, i, j, off);
                  // The accumulating result is expected as one addition of the finished product to
                  // C. Since the comparison is by bits, a kernel that started its sum from C and
                  // added the k terms one by one could round differently and fail.
                  const double want =
                      !tri ? kCanary
                           : (b0 ? whole[i + j * m] : c0[i + j * ldc] + whole[i + j * m]);
                  // Bits are compared instead of values because the canary is a NaN and would not
                  // compare equal even to itself. The first bad cell ends the test, which keeps
                  // the output short.
                  ASSERT_TRUE(same_bits(got, want))
                      << s.name << (upper ? " upper" : " lower") << (b0 ? "_b0" : "") << " m "
                      << m << " n " << n << " k " << k << " offset " << off << " at (" << i
                      << ", " << j << "): " << got << " want " << want;
                }
            }
      }
  }
}

TEST_P(RankKTiles, ScalingTouchesOnlyTheTriangle) {
  // The scaling is tested directly on an ordinary column-major block, without packed operands. For
  // the upper triangle, offset -50 selects the whole of the largest block (40 x 33) and 45 selects
  // nothing; for the lower triangle it is the other way round.
  const tile_set& s = GetParam();
  for (i64 m : {1, 5, 17, 40})
    for (i64 n : {1, 6, 33})
      for (std::int64_t off : {-50, -17, -1, 0, 1, 3, 16, 45})
        for (bool upper : {false, true})
          for (double beta : {0.0, 2.5, kNaN}) {
            const i64 ld = m + 2;
            std::vector<double> c(static_cast<std::size_t>(ld * n));
            // Cells 3, 10, 17 and so on hold infinity. With beta = 0 a multiplication would turn
            // them into NaN, so the check demands that zero is stored.
            for (std::size_t q = 0; q < c.size(); ++q)
              c[q] = q % 7 == 3 ? INFINITY : hashed_value(static_cast<zmt_int>(q), 3);
            const std::vector<double> c0 = c;
            blas_matrix_desc d;
            blas_initialize_matrix(nullptr, m, n, c.data(), ld, &d);
            // No flag is set for the lower triangle: for the scaling, a descriptor without the
            // upper bit means lower.
            if (upper) d.flags |= ZMT_MAT_UPPER;
            s.mscale(&d, &beta, &off);
            for (i64 j = 0; j < n; ++j)
              for (i64 i = 0; i < ld; ++i) {
                const double x = c0[i + j * ld];
                const bool tri = i < m && in_triangle(upper, i, j, off);
                // The zero case is written out because 0 times infinity is NaN, while the rule for
                // beta = 0 is a plain +0.0 whatever C held.
                const double want = !tri ? x : (beta == 0.0 ? 0.0 : beta * x);
                // A NaN is accepted with any sign and payload, as these can depend on the operand
                // order of the multiplication. Other values must agree in their bits.
                ASSERT_TRUE(same_bits(c[i + j * ld], want) ||
                            (std::isnan(want) && std::isnan(c[i + j * ld])))
                    << s.name << " m " << m << " n " << n << " off " << off << " beta " << beta
                    << " at (" << i << ", " << j << ")";
              }
          }
}

// The generator turns the set's name into the test's suffix, so the names in the table must stay
// distinct.
INSTANTIATE_TEST_SUITE_P(Sets, RankKTiles, ::testing::ValuesIn(kTileSets),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the level-3 framework's rows and drivers ---------------------------

#define ZMT_T_FRAME_DECL(set)                                                                   \
  extern "C" void zmt_blas_##set##_dgemm_initialize_strategy(gemm_strategy*);                  \
  extern "C" void zmt_blas_##set##_dgemm_initialize_kernel_info(                               \
      op_params*, blas_matrix_desc*, blas_matrix_desc*, blas_matrix_desc*, gemm_strategy*,     \
      kernel_info*);                                                                           \
  extern "C" void zmt_blas_##set##_dgemm_initialize_buffers(blas_matrix_desc*, blas_matrix_desc*, \
                                                            gemm_strategy*, gemm_buffers*);    \
  extern "C" int zmt_blas_##set##_xdsyrk_fullacopybcopy(op_params*, blas_matrix_desc*,         \
                                                        blas_matrix_desc*, blas_matrix_desc*,  \
                                                        const std::int64_t*, gemm_buffers*,    \
                                                        kernel_info*);                         \
  extern "C" int zmt_blas_##set##_xdsyrk_acopiedbcopy(op_params*, blas_matrix_desc*,           \
                                                      blas_matrix_desc*, blas_matrix_desc*,    \
                                                      const std::int64_t*, gemm_buffers*,      \
                                                      kernel_info*);                           \
  ZMT_T_KER0(set, dsyrk_upper_ker0)                                                            \
  ZMT_T_KER0(set, dsyrk_lower_ker0)                                                            \
  ZMT_T_KER0(set, dgemm_ker0)                                                                  \
  ZMT_T_COPY(set, dgemm_copyan)                                                                \
  ZMT_T_COPY(set, dgemm_copyat)                                                                \
  ZMT_T_COPY(set, dgemm_copybn)                                                                \
  ZMT_T_COPY(set, dgemm_copybt)                                                                \
  ZMT_T_COPY(set, dsymm_copy_upper_left)                                                       \
  ZMT_T_COPY(set, dsymm_copy_lower_left)                                                       \
  ZMT_T_COPY(set, dsymm_copy_upper_right)                                                      \
  ZMT_T_COPY(set, dsymm_copy_lower_right)                                                      \
  ZMT_T_DRIVER(set, d_generic_fullacopybcopy)                                                  \
  ZMT_T_DRIVER(set, xdgemm_acopiedbcopy)                                                       \
  ZMT_T_DRIVER(set, xdgemm_nocopy_driver)                                                      \
  extern "C" void zmt_blas_##set##_d_pst_wrapper(op_params*, blas_matrix_desc*,                \
                                                 blas_matrix_desc*, blas_matrix_desc*);
// The next three macros are defined after ZMT_T_FRAME_DECL, which uses them. That works because a
// macro body is expanded where it is invoked, and by then all of them exist.
#define ZMT_T_KER0(set, name)                                                                  \
  extern "C" void zmt_blas_##set##_##name(const double*, const blas_matrix_desc*,             \
                                          const blas_matrix_desc*, const double*,             \
                                          const blas_matrix_desc*, const std::int64_t*);
#define ZMT_T_COPY(set, name)                                                                  \
  extern "C" void zmt_blas_##set##_##name(const blas_matrix_desc*, blas_matrix_desc*,         \
                                          const double*, const std::int64_t*);
#define ZMT_T_DRIVER(set, name)                                                                \
  extern "C" int zmt_blas_##set##_##name(op_params*, blas_matrix_desc*, blas_matrix_desc*,    \
                                         blas_matrix_desc*, gemm_buffers*, kernel_info*);
// The declarations are made per set, not per tile: the framework tests use these entry points, and
// the 8x6 tile configuration has no row among them.
ZMT_T_FRAME_DECL(avx2)
ZMT_T_FRAME_DECL(avx512)
#if ZMT_KSET_BUILT_avx512_hc
ZMT_T_FRAME_DECL(avx512_hc)
#endif
#undef ZMT_T_FRAME_DECL
#undef ZMT_T_KER0
#undef ZMT_T_COPY
#undef ZMT_T_DRIVER

// One set's level-3 framework, as a caller that builds the records sees it.
struct frame_set {
  const char* name;
  bool zmt_test::host_features::*needs;
  // The tile height of the set. The m-block test needs it to predict how block heights are
  // rounded, so it must agree with what the driver packs with.
  zmt_int mr;
  void (*init_strategy)(gemm_strategy*);
  void (*init_kinfo)(op_params*, blas_matrix_desc*, blas_matrix_desc*, blas_matrix_desc*,
                     gemm_strategy*, kernel_info*);
  // Fills in a buffer record from the descriptors and the strategy without taking memory; that is
  // a separate step through the record's own get.
  void (*init_buffers)(blas_matrix_desc*, blas_matrix_desc*, gemm_strategy*, gemm_buffers*);
  // Two rank-k drivers with the same signature: full packs both operands itself, acopied expects A
  // already packed in the buffer record.
  kinfo_syrk_driver_fn full, acopied;
  kinfo_ker0_fn upper_ker0, lower_ker0, gemm_ker0;
  kinfo_syrk_scale_fn mscale;
  kinfo_copy_fn copyan, copyat, copybn, copybt;
  kinfo_copy_fn symm[2][2];  // [left][upper]
  // These are the drivers of the general product. The rank-k codes fill this slot too, although
  // their work goes through syrk_driver.
  kinfo_driver_fn generic, acopied_gemm, nocopy;
  // The unbuffered entry, which finishes an operation when a driver has returned 2 for lack of
  // memory.
  kinfo_fallback_fn pst;
};

void PrintTo(const frame_set& s, std::ostream* os) { *os << s.name; }

// The set's name is both turned into a string and pasted into the symbols, so it must be spelled
// as in the symbols. The symmetric copies are listed right before left and lower before upper,
// because false indexes first.
#define ZMT_T_FRAME(set, is512, mr)                                                            \
  frame_set {                                                                                  \
    #set, &zmt_test::host_features::is512, mr, zmt_blas_##set##_dgemm_initialize_strategy,                               \
        zmt_blas_##set##_dgemm_initialize_kernel_info,                                         \
        zmt_blas_##set##_dgemm_initialize_buffers, zmt_blas_##set##_xdsyrk_fullacopybcopy,     \
        zmt_blas_##set##_xdsyrk_acopiedbcopy, zmt_blas_##set##_dsyrk_upper_ker0,               \
        zmt_blas_##set##_dsyrk_lower_ker0, zmt_blas_##set##_dgemm_ker0,                        \
        zmt_blas_##set##_dsyrk_mscale, zmt_blas_##set##_dgemm_copyan,                          \
        zmt_blas_##set##_dgemm_copyat, zmt_blas_##set##_dgemm_copybn,                          \
        zmt_blas_##set##_dgemm_copybt,                                                         \
        {{zmt_blas_##set##_dsymm_copy_lower_right, zmt_blas_##set##_dsymm_copy_upper_right},   \
         {zmt_blas_##set##_dsymm_copy_lower_left, zmt_blas_##set##_dsymm_copy_upper_left}},    \
        zmt_blas_##set##_d_generic_fullacopybcopy, zmt_blas_##set##_xdgemm_acopiedbcopy,       \
        zmt_blas_##set##_xdgemm_nocopy_driver, zmt_blas_##set##_d_pst_wrapper                  \
  }

// The heights repeat the mr values of kTileSets for the same sets, 24 or 8 for avx512 depending on
// the build.
const frame_set kFrameSets[] = {
#if ZMT_BITS == 64
    ZMT_T_FRAME(avx2, avx2fma, 12),
    ZMT_T_FRAME(avx512, avx512, 24),
#if ZMT_KSET_BUILT_avx512_hc
    ZMT_T_FRAME(avx512_hc, avx512fcd, 8),
#endif
#else
    ZMT_T_FRAME(avx2, avx2fma, 12),
    ZMT_T_FRAME(avx512, avx512, 8),
#endif
};

class RankKFramework : public ::testing::TestWithParam<frame_set> {
 protected:
  void SetUp() override { SKIP_UNLESS_RUNNABLE(GetParam()); }
};

// The order matters. The strategy is initialized first, then its kind is overwritten, and the
// kernel table is filled last, because the drivers are chosen by the kind. Setting the kind
// afterwards would leave the drivers of the old one in place. No descriptor of C is passed.
kernel_info kinfo_for(const frame_set& s, op_params* op, blas_matrix_desc* a, blas_matrix_desc* b,
                      std::uint32_t kind) {
  kernel_info k{};
  s.init_strategy(&k.strategy);
  k.strategy.kind = kind;
  s.init_kinfo(op, a, b, nullptr, &k.strategy, &k);
  return k;
}

// Builds the parameter record with both the letters and their codes, since the descriptors are
// later set up from the letters. A missing letter is passed as null and gets a code of its own
// instead of a default letter.
op_params op_for(std::int32_t code, const char* side, const char* uplo, const char* ta,
                 const char* tb, double alpha, double beta) {
  op_params op{};
  op.side = side;
  op.uplo = uplo;
  op.transa = ta;
  op.transb = tb;
  op.alpha = alpha;
  op.beta = beta;
  auto code_of = [](const char* l, char first) {
    // Clearing bit 0x20 folds lower case to upper, so 'l' (0x6c) becomes 'L' (0x4c) and gives 0
    // for a side. Another letter gives 1 and null gives 2.
    return !l ? 2 : ((*l & ~0x20) == first ? 0 : 1);
  };
  op.side_code = code_of(side, 'L');
  op.uplo_code = code_of(uplo, 'U');
  // None of these operations has a unit-diagonal argument, so the code is the same 2 that code_of
  // gives for a null letter.
  op.diag_code = 2;
  op.transa_code = ta ? zmt_trans_code(ta) : 3;
  op.transb_code = tb ? zmt_trans_code(tb) : 3;
  op.operation = code;
  return op;
}

// Every slot of the rows of codes 1, 3, 5 and 9 by function address, per
// side, triangle and strategy kind.
TEST_P(RankKFramework, KernelInfoRowsOfTheSymmetricAndRankKCodes) {
  const frame_set& s = GetParam();
  // The rows are only looked up, not run, so one small zero matrix is enough for all descriptors.
  double data[16] = {};
  // Kind 4 is the strategy with A already packed and kind 16 the no-copy one; kind 2 takes the
  // drivers that pack both operands.
  for (std::uint32_t kind : {2u, 4u, 16u})
    for (const char* uplo : {"U", "l"}) {
      const bool upper = *uplo == 'U';
      for (std::int32_t code : {ZMT_OP_SYRK, ZMT_OP_SYR2K, ZMT_OP_GEMMT})
        for (bool ta : {false, true}) {
          // The two operands get opposite letters. With ta set, A needs the transposing copy and B
          // the plain one; otherwise it is the reverse, so the two passes cover all four copy
          // routines.
          op_params op = op_for(code, nullptr, uplo, ta ? "T" : "N", ta ? "N" : "T", 1, 1);
          blas_matrix_desc a, b;
          blas_initialize_matrix(op.transa, 4, 4, data, 4, &a);
          blas_initialize_matrix(op.transb, 4, 4, data, 4, &b);
          const kernel_info k = kinfo_for(s, &op, &a, &b, kind);
          const std::string what = std::string(s.name) + " code " + std::to_string(code) +
                                   " uplo " + uplo + " kind " + std::to_string(kind);
          EXPECT_STREQ(k.name, code == ZMT_OP_SYRK    ? "DSYRK"
                               : code == ZMT_OP_SYR2K ? "DSYR2K"
                                                      : "DGEMMT")
              << what;
          EXPECT_EQ(k.ker0, upper ? s.upper_ker0 : s.lower_ker0) << what;
          EXPECT_EQ(k.syrk_scale, s.mscale) << what;
          // Kind 16 keeps the fully packing rank-k driver, whereas the general driver slot checked
          // below does switch to the no-copy driver.
          EXPECT_EQ(k.syrk_driver, kind == 4 ? s.acopied : s.full) << what;
          EXPECT_EQ(k.copy_a, ta ? s.copyat : s.copyan) << what;
          EXPECT_EQ(k.copy_b, ta ? s.copybn : s.copybt) << what;
          EXPECT_EQ(k.diag_scale, nullptr) << what;
          EXPECT_EQ(k.tri_kernel, nullptr) << what;
          EXPECT_EQ(k.driver, kind == 16 ? s.nocopy : kind == 4 ? s.acopied_gemm : s.generic)
              << what;
          EXPECT_EQ(k.fallback, s.pst) << what;
        }
      for (bool left : {false, true}) {
        op_params op = op_for(ZMT_OP_SYMM, left ? "L" : "R", uplo, nullptr, nullptr, 1, 1);
        blas_matrix_desc a, b;
        blas_initialize_matrix(nullptr, 4, 4, data, 4, &a);
        blas_initialize_matrix(nullptr, 4, 4, data, 4, &b);
        // The symmetric copy is chosen by the flag in the descriptor, not by the uplo letter in
        // op; the check without a flag at the end of this block relies on that difference.
        a.flags |= upper ? ZMT_MAT_UPPER : ZMT_MAT_LOWER;
        const kernel_info k = kinfo_for(s, &op, &a, &b, kind);
        const std::string what = std::string(s.name) + " symm " + (left ? "left " : "right ") +
                                 uplo + " kind " + std::to_string(kind);
        EXPECT_STREQ(k.name, "DSYMM") << what;
        EXPECT_EQ(k.ker0, s.gemm_ker0) << what;
        // On the left the symmetric matrix is the first factor of the product and sits in copy_a.
        // On the right it is the second factor, so it moves to copy_b and the general matrix takes
        // copy_a with the plain A copy.
        EXPECT_EQ(left ? k.copy_a : k.copy_b, s.symm[left][upper]) << what;
        EXPECT_EQ(left ? k.copy_b : k.copy_a, left ? s.copybn : s.copyan) << what;
        // The generic driver is expected for all three kinds: a prepacked or no-copy strategy does
        // not change the row of DSYMM.
        EXPECT_EQ(k.driver, s.generic) << what;
        EXPECT_EQ(k.diag_scale, nullptr) << what;
        EXPECT_EQ(k.tri_kernel, nullptr) << what;
        EXPECT_EQ(k.syrk_driver, nullptr) << what;
        // Without a triangle bit the symmetric operand's slot keeps what
        // the record held.
        a.flags &= ~(ZMT_MAT_UPPER | ZMT_MAT_LOWER);
        kernel_info k2{};
        // copybt serves as a marker because no DSYMM row above selects it. If the slot still holds
        // it afterwards, the routine has left the slot alone.
        k2.copy_a = k2.copy_b = s.copybt;
        s.init_strategy(&k2.strategy);
        k2.strategy.kind = kind;
        s.init_kinfo(&op, &a, &b, nullptr, &k2.strategy, &k2);
        EXPECT_EQ(left ? k2.copy_a : k2.copy_b, s.copybt) << what << " no triangle bit";
      }
    }
}

// ---- blocked rank-k drivers against a reference -------------------------

// C (m x n, ld m + 2) at diagonal offset `off`; op(A) m x k and op(B)
// k x n stored as the letters say, each with its own padding.
struct rank_k_problem {
  // The problem owns its arrays, and the descriptors of a driver_call point into them. Replacing
  // or resizing a vector after the call has been built would leave those pointers stale.
  bool upper, ta, tb;
  i64 m, n, k;
  std::int64_t off;
  i64 lda, ldb, ldc;
  std::vector<double> a, b, c;
  rank_k_problem(bool upper_, bool ta_, bool tb_, i64 m_, i64 n_, i64 k_, std::int64_t off_,
                 double c_fill, int salt)
      : upper(upper_), ta(ta_), tb(tb_), m(m_), n(n_), k(k_), off(off_) {
    // The padding differs for the three arrays (1, 3 and 2 rows), so mixing up two leading
    // dimensions changes the result instead of going unnoticed.
    lda = (ta ? k : m) + 1;
    ldb = (tb ? n : k) + 3;
    ldc = m + 2;
    // The column count is raised to at least 1 so that k = 0 still gives a non-empty array.
    a.resize(static_cast<std::size_t>(lda * std::max<i64>(ta ? m : k, 1)));
    b.resize(static_cast<std::size_t>(ldb * std::max<i64>(tb ? k : n, 1)));
    c.resize(static_cast<std::size_t>(ldc * n));
    for (std::size_t q = 0; q < a.size(); ++q) a[q] = hashed_value(static_cast<zmt_int>(q), salt);
    for (std::size_t q = 0; q < b.size(); ++q)
      b[q] = hashed_value(static_cast<zmt_int>(q), salt + 1);
    // A NaN passed as c_fill does not fill C with NaN: it selects hashed values, and another
    // number is used as a constant. Tests that want NaN in the triangle write it afterwards. The
    // opposite triangle and the padding get canaries in either case.
    for (i64 j = 0; j < n; ++j)
      for (i64 i = 0; i < ldc; ++i)
        c[i + j * ldc] = i < m && in_triangle(upper, i, j, off)
                             ? (std::isnan(c_fill) ? hashed_value(i + j * 977, salt + 2) : c_fill)
                             : kCanary;
  }
  // Reads element (i, l) of op(A), with the letter already applied. For ta the storage is k x m,
  // so the indices trade places.
  double A(i64 i, i64 l) const { return ta ? a[l + i * lda] : a[i + l * lda]; }
  double B(i64 l, i64 j) const { return tb ? b[j + l * ldb] : b[l + j * ldb]; }
  // op(A)'s rows and op(B)'s columns, each contiguous (row i at i * k):
  // the references' sums run over these.
  std::vector<double> a_rows() const {
    // Copying into rows once lets the reference run over contiguous memory instead of striding
    // through A for each element of C. For k = 0 the result is empty and the sums over it have no
    // terms.
    std::vector<double> r(static_cast<std::size_t>(m * k));
    for (i64 i = 0; i < m; ++i)
      for (i64 l = 0; l < k; ++l) r[static_cast<std::size_t>(i * k + l)] = A(i, l);
    return r;
  }
  std::vector<double> b_columns() const {
    std::vector<double> r(static_cast<std::size_t>(n * k));
    for (i64 j = 0; j < n; ++j)
      for (i64 l = 0; l < k; ++l) r[static_cast<std::size_t>(j * k + l)] = B(l, j);
    return r;
  }
};

// Bundles the records one driver call needs. They are left accessible on purpose: tests change the
// C pointer or the ker0 slot before run, and read op.beta after it.
struct driver_call {
  op_params op;
  blas_matrix_desc a, b, c;
  kernel_info kinfo;
  driver_call(const frame_set& s, std::int32_t code, rank_k_problem& p, double alpha, double beta,
              std::uint32_t kind = 2) {
    op = op_for(code, nullptr, p.upper ? "U" : "L", p.ta ? "T" : "N", p.tb ? "T" : "N", alpha,
                beta);
    // The dimensions are those of op(A) and op(B), not of the stored arrays: a transposed A is
    // stored k x m but described as m x k together with its letter.
    blas_initialize_matrix(op.transa, p.m, p.k, p.a.data(), p.lda, &a);
    blas_initialize_matrix(op.transb, p.k, p.n, p.b.data(), p.ldb, &b);
    blas_initialize_matrix(nullptr, p.m, p.n, p.c.data(), p.ldc, &c);
    // As with the scaling kernel, the lower triangle is the absence of the upper bit.
    if (p.upper) c.flags |= ZMT_MAT_UPPER;
    kinfo = kinfo_for(s, &op, &a, &b, kind);
  }
  // With a null buf the driver has to find its work memory itself and returns 2 if it can't. A
  // caller's record replaces that and also fixes the block sizes.
  int run(const std::int64_t* off, gemm_buffers* buf = nullptr) {
    return kinfo.syrk_driver(&op, &a, &b, &c, off, buf, &kinfo);
  }
};

// The triangle of C against alpha·op(A)·op(B) + beta·C0 (C0 not read when
// beta is 0) with a scaled bound; every other cell keeps its bits.
void expect_reference(const rank_k_problem& p, const std::vector<double>& c0,
                      const std::vector<double>& got, double alpha, double beta,
                      const std::string& what) {
  constexpr long double eps = 2.220446049250313e-16L;
  // The operands are read from p at the time of the check, so a test must leave p's arrays as they
  // were during the call.
  const std::vector<double> ar = p.a_rows(), bc = p.b_columns();
  for (i64 j = 0; j < p.n; ++j)
    for (i64 i = 0; i < p.ldc; ++i) {
      const std::size_t q = static_cast<std::size_t>(i + j * p.ldc);
      // The padding rows are treated like the opposite triangle: nothing there may change, not
      // even from one NaN to another.
      if (i >= p.m || !in_triangle(p.upper, i, j, p.off)) {
        ASSERT_TRUE(same_bits(got[q], c0[q])) << what << " changed (" << i << ", " << j << ")";
        continue;
      }
      // mag sums the absolute values of the terms. The bound is scaled by it and not by the
      // result, since a sum that cancels to almost nothing still carries the rounding errors of
      // its large terms.
      zmt_test::ref_real s = 0, mag = 0;
      if (alpha != 0.0) {
        const double* ai = ar.data() + i * p.k;
        const double* bj = bc.data() + j * p.k;
        for (i64 l = 0; l < p.k; ++l) {
          const zmt_test::ref_real t = static_cast<zmt_test::ref_real>(ai[l]) * bj[l];
          s += t;
          mag += std::fabs(t);
        }
      }
      // With beta = 0 the old C is left out instead of multiplied by zero; the tests put NaN
      // there, and NaN times zero would spoil the expected value.
      const long double old = beta == 0.0 ? 0.0L : static_cast<long double>(c0[q]);
      const long double want = alpha * s + beta * old;
      // For k = 48 the factor is 4 * 52 = 208 rounding units of the accumulated magnitude. If both
      // the product and beta * C vanish, the bound is 0 and the result must be exact.
      const long double tol = 4.0L * (p.k + 4) * eps * (std::fabs(alpha) * mag + std::fabs(beta * old));
      // A NaN beta makes the whole triangle NaN. This needs its own branch because a NaN
      // difference would fail the comparison below.
      if (std::isnan(static_cast<double>(want))) {
        ASSERT_TRUE(std::isnan(got[q])) << what << " (" << i << ", " << j << ")";
      } else {
        ASSERT_LE(std::fabs(got[q] - want), tol)
            << what << " (" << i << ", " << j << ") got " << got[q] << " want "
            << static_cast<double>(want);
        // The comparison with 0.0 is also true for a negative zero, so the check of bits is what
        // rejects -0.0, for instance from a negative alpha times an empty sum.
        if (want == 0.0) {
          ASSERT_TRUE(same_bits(got[q], 0.0)) << what << " +0.0 at (" << i << ", " << j << ")";
        }
      }
    }
}

// d0 = 0, upper, m = n = 30 (the many-core tile's strip and a half): exactly
// the 465 elements with row <= column change; the strictly lower ones, NaN
// here, keep their bits.
TEST_P(RankKFramework, UpperSquareOf30ChangesExactlyItsTriangle) {
  const frame_set& s = GetParam();
  rank_k_problem p(true, false, true, 30, 30, 20, 0, NAN, 41);
  // The strictly lower cells start as canaries and are replaced by kNaN before the snapshot, so c0
  // holds what they must still hold afterwards.
  for (i64 j = 0; j < 30; ++j)
    for (i64 i = j + 1; i < 30; ++i) p.c[static_cast<std::size_t>(i + j * p.ldc)] = kNaN;
  const std::vector<double> c0 = p.c;
  driver_call call(s, ZMT_OP_GEMMT, p, 1.5, 0.5);
  const std::int64_t off = 0;
  ASSERT_EQ(call.run(&off), 0);
  int changed = 0;
  // 30 * 31 / 2 = 465. The count needs each triangle cell to end with new bits and all others,
  // padding included, to keep theirs; the reference check then covers the values.
  for (std::size_t q = 0; q < c0.size(); ++q) changed += same_bits(p.c[q], c0[q]) ? 0 : 1;
  EXPECT_EQ(changed, 465) << s.name;
  expect_reference(p, c0, p.c, 1.5, 0.5, std::string(s.name) + " upper 30");
}

TEST_P(RankKFramework, BlockedDriverAgreesWithTheReferenceInsideTheTriangleOnly) {
  const frame_set& s = GetParam();
  // In the last two shapes the diagonal misses the block. With off = -200 the upper triangle is
  // all of the 50 x 60 block, since i - 200 <= j holds throughout, and the lower one is empty;
  // +200 swaps the roles.
  struct shape {
    i64 m, n, k;
    std::int64_t off;
  };
  // Whole matrices, k across the k blocks, blocks of C placed off the
  // diagonal (wholly inside, wholly outside, crossing).
  const shape shapes[] = {{1, 1, 1, 0},     {24, 24, 48, 0},  {25, 25, 385, 0}, {200, 200, 1, 0},
                          {200, 200, 385, 0}, {200, 200, 0, 0}, {37, 90, 48, 30}, {90, 37, 48, -30},
                          {50, 60, 7, -200}, {50, 60, 7, 200}};
  int salt = 1;
  for (const shape& sh : shapes) {
    int combo = 0;  // letters, triangle, alpha and beta, beta fastest
    for (bool upper : {false, true})
      for (bool ta : {false, true})
        for (bool tb : {false, true})
          for (double alpha : {0.0, 1.0, -2.0})
            for (double beta : {0.0, 1.0, 0.5, 3.0, kNaN}) {
              // Counted before any skip, so c always decodes to the same case: c % 5 is the beta,
              // c / 5 % 3 the alpha and c / 15 the triangle and letters. Under the emulator a case
              // runs if these add up to a multiple of 5: c = 9 gives 4 + 1 + 0 and runs, c = 7
              // gives 2 + 1 + 0 and is skipped.
              const int c = combo++;
              // Of the shapes listed, 200 x 200 x 385 with 15,400,000 products is the one above
              // the limit. It keeps alpha = -2 with beta 0 and 0.5.
              if (sh.m * sh.n * sh.k > 1000000 && (alpha != -2.0 || (beta != 0.0 && beta != 0.5)))
                continue;  // the large shapes once per letters and triangle
              // Under the emulator the shapes after the first three take one
              // beta per alpha, turning with the letters: each shape still
              // sees every letter with every alpha and every (alpha, beta).
              if (zmt_test::under_emulator() && &sh - shapes >= 3 && sh.m * sh.n * sh.k <= 1000000 &&
                  (c % 5 + c / 5 % 3 + c / 15) % 5 != 0)
                continue;
              rank_k_problem p(upper, ta, tb, sh.m, sh.n, sh.k, sh.off, beta == 0.0 ? kNaN : NAN,
                               salt++);
              // Fills the triangle with NaN so that a driver which scales by beta = 0 instead of
              // overwriting fails. Cells outside are recognized by their canary bits and left
              // alone, and the snapshot has to come after this.
              if (beta == 0.0)
                for (auto& x : p.c)
                  if (!same_bits(x, kCanary)) x = kNaN;
              const std::vector<double> c0 = p.c;
              // A no-copy strategy still packs on the set's packed tile.
              driver_call call(s, ZMT_OP_GEMMT, p, alpha, beta, salt % 5 == 0 ? 16 : 2);
              const std::int64_t off = sh.off;
              ASSERT_EQ(call.run(&off), 0);
              expect_reference(p, c0, p.c, alpha, beta,
                               std::string(s.name) + (upper ? " upper" : " lower") + (ta ? " T" : " N") +
                                   (tb ? "T" : "N") + " m " + std::to_string(sh.m) + " n " +
                                   std::to_string(sh.n) + " k " + std::to_string(sh.k) + " off " +
                                   std::to_string(sh.off) + " alpha " + std::to_string(alpha) +
                                   " beta " + std::to_string(beta));
            }
  }
}


// C := alpha·(the sum over the products of each term) + beta·C0 on the
// triangle of the whole n x n matrix (offset 0); prod(i, j, &mag) gives
// the exact sum and the sum of magnitudes.
template <class Prod>
void expect_square(const rank_k_problem& p, const std::vector<double>& c0, double alpha,
                   double beta, Prod prod, const std::string& what) {
  constexpr long double eps = 2.220446049250313e-16L;
  for (i64 j = 0; j < p.n; ++j)
    for (i64 i = 0; i < p.ldc; ++i) {
      const std::size_t q = static_cast<std::size_t>(i + j * p.ldc);
      if (i >= p.m || !in_triangle(p.upper, i, j, 0)) {
        ASSERT_TRUE(same_bits(p.c[q], c0[q])) << what << " changed (" << i << ", " << j << ")";
        continue;
      }
      zmt_test::ref_real mag = 0;
      // The callback is not invoked for alpha = 0, and mag then stays 0, leaving beta * C as the
      // only part of the bound.
      const long double sum = alpha == 0.0 ? 0.0L : prod(i, j, &mag);
      const long double old = beta == 0.0 ? 0.0L : static_cast<long double>(c0[q]);
      const long double want = alpha * sum + beta * old;
      // The factor uses 2 * k because an element of DSYR2K sums two products per step of k. For
      // DSYRK the same bound is merely wider.
      const long double tol =
          4.0L * (2 * p.k + 4) * eps * (std::fabs(alpha) * mag + std::fabs(beta * old));
      // There is no branch for NaN here: a NaN on either side makes the comparison false. Callers
      // must therefore use a finite beta, and a result that picked up a NaN from C fails.
      ASSERT_LE(std::fabs(p.c[q] - want), tol)
          << what << " (" << i << ", " << j << ") got " << p.c[q] << " want "
          << static_cast<double>(want);
    }
}

// DSYRK (B = op(A)^T, one call) and DSYR2K (two calls, the second with
// beta 1) composed from the rank-k driver as a caller would.
TEST_P(RankKFramework, SyrkAndSyr2kComposedFromTheDriver) {
  const frame_set& s = GetParam();
  int salt = 100;
  for (i64 n : {1, 24, 25, 200, 1000})
    for (i64 k : {0, 1, 48, 385}) {
      int combo = 0;  // triangle, letter, alpha and beta, beta fastest
      for (bool upper : {false, true})
        for (bool ta : {false, true})
          for (double alpha : {0.0, 1.0, -2.0})
            for (double beta : {0.0, 1.0, 0.5}) {
              // The index is taken before the skips, as in the test above: c % 3 is the beta, c /
              // 3 % 3 the alpha and c / 9 the triangle and letter. Under the emulator n = 200
              // keeps the cases whose sum is a multiple of 3, such as c = 5 with 2 + 1 + 0.
              const int c = combo++;
              // The large shapes once per triangle and letter, the largest once.
              const bool big = n * n * k > 2000000;
              // 200 * 200 * 48 = 1,920,000 stays just under the limit and runs with all alphas and
              // betas; 200 * 200 * 385 is over it and runs with a single pair.
              if (big && (alpha != -2.0 || beta != 0.5)) continue;
              // For n = 1000 this leaves k = 48 with both triangles and letters, and k = 385 for
              // the lower, untransposed case alone. The depths 0 and 1 are not run at this size.
              if (n == 1000 && (k == 385 ? ta || upper : k != 48)) continue;
              // Under the emulator n = 200 stands for 1000 (both run past the
              // n block, 192, into a part block; neither reaches the m cap),
              // with one beta per alpha turning with the triangle and letter:
              // every (alpha, beta) and every letter with every alpha.
              if (zmt_test::under_emulator() &&
                  (n == 1000 || (n == 200 && !big && (c % 3 + c / 3 % 3 + c / 9) % 3 != 0)))
                continue;
              const std::string what = std::string(s.name) + (upper ? " upper" : " lower") +
                                       (ta ? " T" : " N") + " n " + std::to_string(n) + " k " +
                                       std::to_string(k) + " alpha " + std::to_string(alpha) +
                                       " beta " + std::to_string(beta);
              const std::int64_t off = 0;
              // DSYRK: B is op(A)^T, the same array.
              rank_k_problem p(upper, ta, !ta, n, n, k, 0, NAN, salt++);
              // The assignment replaces B's storage, so it must come before driver_call takes the
              // pointer. The leading dimension has to follow, because the constructor chose a
              // different padding for B.
              p.b = p.a;
              p.ldb = p.lda;
              if (beta == 0.0)
                for (auto& x : p.c)
                  if (!same_bits(x, kCanary)) x = kNaN;
              std::vector<double> c0 = p.c;
              driver_call syrk(s, ZMT_OP_SYRK, p, alpha, beta);
              ASSERT_EQ(syrk.run(&off), 0) << what;
              // Element (i, j) of op(A) * op(A)^T is the dot product of rows i and j, so this one
              // copy supplies both factors.
              const std::vector<double> pr = p.a_rows();
              expect_square(p, c0, alpha, beta,
                            [&](i64 i, i64 j, zmt_test::ref_real* mag) {
                              const double *ai = pr.data() + i * k, *aj = pr.data() + j * k;
                              double t = 0;
                              for (i64 l = 0; l < k; ++l) {
                                const double x = ai[l] * aj[l];
                                t += x;
                                *mag += std::fabs(x);
                              }
                              return t;
                            },
                            "syrk " + what);
              // The largest size is checked for DSYRK alone, and DSYR2K's two driver calls with
              // their longer reference are left out.
              if (big && n == 1000) continue;
              // DSYR2K: op(A)·op(B)^T, then op(B)·op(A)^T added.
              // The second operand, n x k stored as the letter says.
              const i64 ld2 = (ta ? k : n) + 3;
              // Stored like op(A), n x k or its transpose, but with padding 3 where A has 1. One
              // column is kept for k = 0.
              std::vector<double> b2(static_cast<std::size_t>(ld2 * std::max<i64>(ta ? n : k, 1)));
              for (std::size_t t = 0; t < b2.size(); ++t)
                b2[t] = hashed_value(static_cast<zmt_int>(t), salt++);
              auto B2 = [&](i64 i, i64 l) { return ta ? b2[l + i * ld2] : b2[i + l * ld2]; };
              rank_k_problem r(upper, ta, !ta, n, n, k, 0, NAN, salt++);
              r.b = b2;  // op(B)^T, read transposed
              // The constructor's ldb belongs to the array just replaced, although here both
              // happen to use padding 3. Setting it ties the problem to b2's real layout.
              r.ldb = ld2;
              if (beta == 0.0)
                for (auto& x : r.c)
                  if (!same_bits(x, kCanary)) x = kNaN;
              // Taken once, before the first call: the check covers the combined effect of both
              // calls on the original C.
              c0 = r.c;
              driver_call first(s, ZMT_OP_SYR2K, r, alpha, beta);
              ASSERT_EQ(first.run(&off), 0) << what;
              // The copy has an array C of its own, which the second call must not update; its
              // pointer is redirected below. A and B change places, and since both have the same
              // shape and letter, the flags ta and tb stay valid.
              rank_k_problem swapped = r;  // only for the descriptors of the second call
              swapped.a = b2;
              swapped.lda = ld2;
              swapped.b = r.a;
              swapped.ldb = r.lda;
              // Beta was applied by the first call. Passing it again would scale C twice and also
              // scale or erase the first product; 1.0 keeps that product and adds to it.
              driver_call second(s, ZMT_OP_SYR2K, swapped, alpha, 1.0);
              // Without this the second product would go into the copy held by swapped, and r.c
              // would contain half of the result.
              second.c.data = r.c.data();
              ASSERT_EQ(second.run(&off), 0) << what;
              const std::vector<double> rr = r.a_rows();
              std::vector<double> b2r(static_cast<std::size_t>(n * k));
              for (i64 i = 0; i < n; ++i)
                for (i64 l = 0; l < k; ++l) b2r[static_cast<std::size_t>(i * k + l)] = B2(i, l);
              expect_square(r, c0, alpha, beta,
                            [&](i64 i, i64 j, zmt_test::ref_real* mag) {
                              // The element is row i of A times row j of B plus row i of B times
                              // row j of A. Swapping i and j gives the same sum, which is why one
                              // triangle is enough.
                              const double *ai = rr.data() + i * k, *aj = rr.data() + j * k;
                              const double *bi = b2r.data() + i * k, *bj = b2r.data() + j * k;
                              double t = 0;
                              for (i64 l = 0; l < k; ++l) {
                                const double x = ai[l] * bj[l];
                                const double y = bi[l] * aj[l];
                                t += x + y;
                                *mag += std::fabs(x) + std::fabs(y);
                              }
                              return t;
                            },
                            "syr2k " + what);
            }
    }
}

// Heights of the whole m blocks the driver hands to ker0 (seen in the
// second n block, where the packed A block is used whole).
std::vector<std::pair<i64, i64>> g_ker0_calls;
// The ker0 slot is a plain function pointer without a context argument, so the spy finds the real
// kernel and the origin of C in globals. They must be set before the driver runs.
kinfo_ker0_fn g_inner_ker0;
const double* g_c_base;
i64 g_ldc;
void spy_ker0(const double* alpha, const blas_matrix_desc* a, const blas_matrix_desc* b,
              const double* beta, const blas_matrix_desc* c, const std::int64_t* off) {
  // The distance from the start of C is split into column and row. With ldc = 152, a block
  // starting 2480 elements in is at column 16, row 48.
  const i64 at = c->data - g_c_base;
  // Calls that start in column 0 are ignored; the heights are read from the later n blocks.
  if (at / g_ldc > 0) g_ker0_calls.push_back({at % g_ldc, c->rows});
  // The call is passed on unchanged, so the numerical result can still be checked against the
  // reference.
  g_inner_ker0(alpha, a, b, beta, c, off);
}

TEST_P(RankKFramework, RowsAboveMbSplitIntoNearlyEqualBlocksOfWholeTiles) {
  const frame_set& s = GetParam();
  // With a limit of 50 rows these are an exact multiple of it (150 and 200) and one row more than
  // a multiple (301).
  for (i64 m : {150, 200, 301}) {
    rank_k_problem p(false, false, true, m, 40, 20, 0, NAN, 7);
    const std::vector<double> c0 = p.c;
    driver_call call(s, ZMT_OP_GEMMT, p, 1.5, 0.0);
    gemm_buffers buf;
    s.init_buffers(&call.a, &call.b, &call.kinfo.strategy, &buf);
    const i64 mb = 50;
    // The sizes from the strategy are replaced by small ones, so that moderate matrices are split
    // in both directions.
    buf.mb = mb;
    buf.nb = 16;  // n blocks after the first use the packed block whole
    g_ker0_calls.clear();
    g_inner_ker0 = call.kinfo.ker0;
    g_c_base = p.c.data();
    g_ldc = p.ldc;
    // The slot is changed in this call's own table, after the original has been saved in
    // g_inner_ker0. The other order would make the spy call itself.
    call.kinfo.ker0 = spy_ker0;
    const std::int64_t off = 0;
    ASSERT_EQ(call.run(&off, &buf), 0);
    EXPECT_EQ(buf.allocation, nullptr) << "the caller's record is left as it was";
    std::vector<std::pair<i64, i64>> want;
    // Repeats the expected split: divide what is left by one more than the number of full blocks,
    // then round up to whole tiles. For m = 150 and mr = 12, 150 / 4 = 37 becomes 48; then 102 / 3
    // = 34 becomes 36, 66 / 2 = 33 becomes 36, and the last 30 rows are taken as they are.
    for (i64 i = 0; i < m;) {
      const i64 rest = m - i;
      i64 h = rest;
      if (rest > mb) h = std::min(rest, (rest / (rest / mb + 1) + s.mr - 1) / s.mr * s.mr);
      want.push_back({i, h});
      i += h;
    }
    std::vector<std::pair<i64, i64>> seen;
    // The same row split returns for each later n block, so repeats are dropped. The order of
    // first appearance is kept, and the comparison checks it too.
    for (const auto& c : g_ker0_calls)
      if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
    EXPECT_EQ(seen, want) << s.name << " m " << m;
    expect_reference(p, c0, p.c, 1.5, 0.0, std::string(s.name) + " m blocks");
  }
}

// Without work memory: result 2, the triangle scaled once (beta neither 0
// nor 1), op_params' beta the one still due; the unbuffered entry then
// completes the operation from the same records.
TEST_P(RankKFramework, RefusedMemoryReturnsTwoAndTheUnbufferedEntryCompletes) {
  const frame_set& s = GetParam();
  for (std::int32_t code : {ZMT_OP_SYRK, ZMT_OP_GEMMT})
    for (double beta : {3.0, 0.0, 1.0})
      for (bool upper : {false, true}) {
        const i64 n = 60, k = 30;
        rank_k_problem p(upper, false, true, n, n, k, 0, NAN, 31);
        // As in the DSYRK test, B becomes a copy of A, with its leading dimension, before the
        // descriptors are built.
        if (code == ZMT_OP_SYRK) {
          p.b = p.a;
          p.ldb = p.lda;
        }
        const std::vector<double> c0 = p.c;
        driver_call call(s, code, p, -2.0, beta);
        const std::int64_t off = 0;
        const std::string what = std::string(s.name) + " code " + std::to_string(code) +
                                 " beta " + std::to_string(beta) + (upper ? " upper" : " lower");
        {
          // The guard lives only in this inner block, so the refusal applies to the driver call
          // and ends before the strings, comparisons and fallback that follow.
          zmt_test::NoMemory none;
          ASSERT_EQ(call.run(&off), 2) << what;
        }
        // The driver has already scaled by 3 and leaves 1.0 behind, so the fallback does not scale
        // again. A beta of 0 or 1 is passed on unchanged, with C untouched.
        EXPECT_EQ(call.op.beta, beta == 3.0 ? 1.0 : beta) << what;
        for (std::size_t q = 0; q < p.c.size(); ++q) {
          // The canary bits in the snapshot mark what is outside the triangle. Inside it, only
          // beta = 3 may have changed anything.
          const bool tri = !same_bits(c0[q], kCanary) && beta == 3.0;
          ASSERT_TRUE(same_bits(p.c[q], tri ? 3.0 * c0[q] : c0[q])) << what << " cell " << q;
        }
        call.kinfo.fallback(&call.op, &call.a, &call.b, &call.c);
        // The check uses the original C and the original beta: the refused call and the fallback
        // together must equal one complete operation.
        expect_reference(p, c0, p.c, -2.0, beta, what + " completed");
      }
  // The packed-A driver is only given a record: a record without memory is
  // refused the same way.
  rank_k_problem p(true, false, true, 30, 30, 5, 0, NAN, 3);
  // Kind 4 selects the driver that takes A packed. The record is initialized below, but its get is
  // not called, so there is no memory behind it.
  driver_call call(s, ZMT_OP_GEMMT, p, 1.0, 0.5, 4);
  gemm_buffers buf;
  s.init_buffers(&call.a, &call.b, &call.kinfo.strategy, &buf);
  const std::int64_t off = 0;
  EXPECT_EQ(call.run(&off, &buf), 2);
  // The 0.5 has been applied to the triangle even though the product was refused, so what is still
  // due is 1.0.
  EXPECT_EQ(call.op.beta, 1.0);
}

// Strategy kind 4: A arrives packed (with alpha) for the whole block.
TEST_P(RankKFramework, PackedADriverAgreesWithTheReference) {
  const frame_set& s = GetParam();
  for (bool upper : {false, true})
    for (std::int64_t off : {0, -40, 17}) {
      rank_k_problem p(upper, true, false, 70, 90, 60, off, NAN, 5);
      const std::vector<double> c0 = p.c;
      driver_call call(s, ZMT_OP_GEMMT, p, -1.5, 0.5, 4);
      ASSERT_EQ(call.kinfo.syrk_driver, s.acopied);
      gemm_buffers buf;
      s.init_buffers(&call.a, &call.b, &call.kinfo.strategy, &buf);
      // The whole depth is handled as one block, since A is packed once for all k. Both values
      // must be set before get obtains the memory.
      buf.kb = p.k;  // B sized for the whole depth
      buf.b_panel.rows = p.k;
      ASSERT_EQ(buf.get(&buf), 0);
      std::vector<double> packed_a(static_cast<std::size_t>(p.m * p.k));
      // Starts from the record's own A panel descriptor, so the copy uses the layout the driver
      // expects; only the destination is changed.
      blas_matrix_desc dst = buf.a_panel;
      dst.data = packed_a.data();
      // Alpha is multiplied in during packing. The reference below uses the full -1.5, so the
      // driver must not apply it a second time.
      call.kinfo.copy_a(&call.a, &dst, &call.op.alpha, nullptr);
      // The vector keeps ownership of the packed data and outlives the call; the record merely
      // points to it.
      buf.a_panel.data = packed_a.data();
      // A non-fatal check, so that the buffers are still released below if the driver reports an
      // error.
      EXPECT_EQ(call.run(&off, &buf), 0);
      buf.free(&buf);
      expect_reference(p, c0, p.c, -1.5, 0.5,
                       std::string(s.name) + " packed A off " + std::to_string(off));
    }
}

// DSYMM through its row: the generic driver with the symmetric copy of the
// stored triangle (the other one NaN), both sides and triangles.
TEST_P(RankKFramework, SymmThroughTheGenericDriver) {
  const frame_set& s = GetParam();
  for (bool left : {false, true})
    for (bool upper : {false, true})
      for (i64 m : {1, 30, 130})
        for (i64 n : {1, 41, 260}) {
          // The symmetric matrix has order m on the left and n on the right. The three arrays
          // again have different paddings.
          const i64 na = left ? m : n, lda = na + 2, ldb = m + 1, ldc = m + 3;
          std::vector<double> a(static_cast<std::size_t>(lda * na)), b(ldb * n), c(ldc * n);
          // Defines the full symmetric matrix: min and max make (r, q) and (q, r) hash to the same
          // value. The reference reads it from here and not from the half-filled array.
          auto full = [&](i64 r, i64 q) {
            return hashed_value(std::min(r, q) * 1009 + std::max(r, q), 9);
          };
          // Stores the diagonal and one triangle: (r < q) == upper keeps r < q for upper and r > q
          // for lower. The rest, padding included, is NaN, so a copy that reads the wrong half
          // spoils the result.
          for (i64 q = 0; q < na; ++q)
            for (i64 r = 0; r < lda; ++r)
              a[r + q * lda] = r < na && (r == q || (r < q) == upper) ? full(r, q) : kNaN;
          for (std::size_t q = 0; q < b.size(); ++q) b[q] = hashed_value(static_cast<zmt_int>(q), 4);
          for (std::size_t q = 0; q < c.size(); ++q) c[q] = hashed_value(static_cast<zmt_int>(q), 6);
          const std::vector<double> c0 = c;
          const double alpha = -1.25, beta = 0.5;
          op_params op = op_for(ZMT_OP_SYMM, left ? "L" : "R", upper ? "U" : "L", nullptr, nullptr,
                                alpha, beta);
          blas_matrix_desc ad, bd, cd;
          blas_initialize_matrix(nullptr, na, na, a.data(), lda, &ad);
          // The flag is what selects the symmetric copy; without it the copy slot would not be
          // filled.
          ad.flags |= upper ? ZMT_MAT_UPPER : ZMT_MAT_LOWER;
          blas_initialize_matrix(nullptr, m, n, b.data(), ldb, &bd);
          blas_initialize_matrix(nullptr, m, n, c.data(), ldc, &cd);
          kernel_info k = kinfo_for(s, &op, &ad, &bd, 2);
          // No buffer record is passed, so the generic driver gets its own memory.
          ASSERT_EQ(k.driver(&op, &ad, &bd, &cd, nullptr, &k), 0);
          constexpr long double eps = 2.220446049250313e-16L;
          for (i64 j = 0; j < n; ++j)
            for (i64 i = 0; i < ldc; ++i) {
              const std::size_t q = static_cast<std::size_t>(i + j * ldc);
              if (i >= m) {
                ASSERT_TRUE(same_bits(c[q], c0[q]));
                continue;
              }
              long double sum = 0, mag = 0;
              for (i64 l = 0; l < na; ++l) {
                // On the left the sum runs over row i of A and column j of B, on the right over
                // row i of B and column j of A; na is the inner dimension in both.
                const long double t = left ? static_cast<long double>(full(i, l)) * b[l + j * ldb]
                                           : static_cast<long double>(b[i + l * ldb]) * full(l, j);
                sum += t;
                mag += std::fabs(t);
              }
              const long double want = alpha * sum + beta * c0[q];
              // If an unstored element was read, the result is NaN, the comparison is false and
              // the test fails.
              ASSERT_LE(std::fabs(c[q] - want),
                        4.0L * (na + 4) * eps * (std::fabs(alpha) * mag + std::fabs(beta * c0[q])))
                  << s.name << (left ? " left" : " right") << (upper ? " upper" : " lower")
                  << " m " << m << " n " << n << " at (" << i << ", " << j << ")";
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Sets, RankKFramework, ::testing::ValuesIn(kFrameSets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
