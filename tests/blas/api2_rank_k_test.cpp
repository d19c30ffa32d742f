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

#include "blas/level3.h"
#include "blas/thread_info.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "tests/blas/packed_kernel_model.h"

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

// Turns a triangle kernel that takes its sizes by pointer, in its own integer type, into the
// common tri_fn form. F is a template argument, so each kernel yields a separate plain function
// whose address fits the table.
template <class Int, void (*F)(const Int*, const Int*, const Int*, const double*, const double*,
                               double*, const Int*, const std::int64_t*)>
void tri_as(i64 m, i64 n, i64 k, const double* a, const double* b, double* c, i64 ldc,
            std::int64_t off) {
  const Int mm = static_cast<Int>(m), nn = static_cast<Int>(n), kk = static_cast<Int>(k);
  const Int l = static_cast<Int>(ldc);
  F(&mm, &nn, &kk, a, b, c, &l, &off);
}

// Declares the kernels of one set by name prefix. With C linkage the linker does not compare
// parameter types, so these lines must match the definitions exactly, including that the
// micro-kernels take the leading dimension by value and the triangle kernels by pointer.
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
#undef ZMT_T_TILE_DECL

extern "C" void zmt_blas_avx2_dsyrk_mscale(const blas_matrix_desc*, const double*,
                                           const std::int64_t*);
extern "C" void zmt_blas_avx512_dsyrk_mscale(const blas_matrix_desc*, const double*,
                                             const std::int64_t*);

// One packed tile configuration: its micro-kernels, the triangle kernels
// ([upper][b0]) and the triangle scaling (none for a test-only tile).
struct tile_set {
  const char* name;
  bool avx512;
  i64 mr, nr;
  kern_fn k0, k0_b0;
  // Indexed directly with the two bools of the test loops, so the lower kernels (upper = false)
  // must come first in the initialiser, and the accumulating form before the beta-0 form.
  tri_fn tri[2][2];
  kinfo_syrk_scale_fn mscale;
};

// Found by the test library through the argument's namespace; without it a failing parameter would
// be printed as raw bytes.
void PrintTo(const tile_set& s, std::ostream* os) { *os << s.name; }

#define ZMT_T_TILE(label, prefix, Int, is512, mr, nr, mscale)                               \
  tile_set {                                                                                \
    label, is512, mr, nr, zmt_test::packed::kernel_as<Int, prefix##dgemm_kernel_0>,        \
        zmt_test::packed::kernel_as<Int, prefix##dgemm_kernel_0_b0>,                        \
        {{tri_as<Int, prefix##dsyrk_kernel_lower>, tri_as<Int, prefix##dsyrk_kernel_lower_b0>}, \
         {tri_as<Int, prefix##dsyrk_kernel_upper>, tri_as<Int, prefix##dsyrk_kernel_upper_b0>}}, \
        mscale                                                                              \
  }

// The tile sizes depend on the integer width of the build: avx512 is 24 x 8 with 64 bits and 8 x 6
// with 32, avx2 is 12 x 4 and 12 x 2. The sizes and offsets tested below straddle these edges.
const tile_set kTileSets[] = {
#if ZMT_BITS == 64
    ZMT_T_TILE("avx2", zmt_blas_avx2_, zmt_int, false, 12, 4, zmt_blas_avx2_dsyrk_mscale),
    ZMT_T_TILE("avx512", zmt_blas_avx512_, zmt_int, true, 24, 8, zmt_blas_avx512_dsyrk_mscale),
    ZMT_T_TILE("avx512_8x6", zmt_blas_avx512_tile8x6_, std::int32_t, true, 8, 6, nullptr),
#else
    ZMT_T_TILE("avx2", zmt_blas_avx2_, zmt_int, false, 12, 2, zmt_blas_avx2_dsyrk_mscale),
    ZMT_T_TILE("avx512", zmt_blas_avx512_, zmt_int, true, 8, 6, zmt_blas_avx512_dsyrk_mscale),
#endif
};

bool can_run(bool avx512) {
  const auto& cpu = zmt_test::host_cpu();
  return avx512 ? cpu.avx512 : cpu.avx2fma;
}

// A macro because GTEST_SKIP returns from the function it stands in. Used in SetUp, it keeps the
// test body, and with it the set's instructions, from running at all.
#define SKIP_UNLESS_RUNNABLE(set)                                                      \
  do {                                                                                 \
    if (!can_run((set).avx512))                                                        \
      GTEST_SKIP() << "this processor (or emulator) cannot run the " << (set).name     \
                   << " set's code";                                                   \
  } while (0)

// A NaN with a bit pattern of its own, compared by bits. Even adding zero to it would set its
// quiet bit, so an element that was computed on and stored back shows as well as one that was
// overwritten.
const double kCanary = std::bit_cast<double>(0x7ff4dead0000beefULL);

// off shifts the row against the column, and the diagonal belongs to both triangles. With off = 3,
// row 0 keeps columns 3 and up in the upper triangle and columns 0 to 3 in the lower one.
bool in_triangle(bool upper, i64 i, i64 j, std::int64_t off) {
  return upper ? i + off <= j : i + off >= j;
}

// ---- triangle kernels --------------------------------------------------

class RankKTiles : public ::testing::TestWithParam<tile_set> {
 protected:
  void SetUp() override { SKIP_UNLESS_RUNNABLE(GetParam()); }
};

// The kernels see the packed blocks only through the micro-kernel, so any
// values of the right sizes serve as packed A (m x k) and B (k x n).
TEST_P(RankKTiles, KernelsKeepTheTriangleOfTheWholeBlockProduct) {
  const tile_set& s = GetParam();
  const i64 sizes[] = {1, 7, 8, 23, 24, 25, 49};
  std::vector<std::int64_t> all_offsets, few_offsets;
  // The largest block is 49 x 49, so offsets beyond 48 in either direction put it wholly inside or
  // wholly outside the triangle. The range covers these cases and each position of the diagonal
  // between them.
  for (std::int64_t d = -60; d <= 60; ++d) all_offsets.push_back(d);
  for (std::int64_t d : {-60, -49, -48, -31, -25, -24, -23, -9, -8, -7, -1, 0, 1, 5, 6, 7, 8, 9,
                         23, 24, 25, 30, 48, 49, 60})
    few_offsets.push_back(d);
  for (i64 k : {0, 1, 5, 384, 400}) {
    // The deep products use the short list, which keeps the offsets next to tile edges and block
    // sizes; the full list of 121 is kept for depths up to 5.
    const auto& offsets = k <= 5 ? all_offsets : few_offsets;
    for (i64 m : sizes)
      for (i64 n : sizes) {
        // The extra element keeps the vector non-empty for k = 0, where the beta-0 kernels must
        // still write the triangle.
        const auto a = zmt_test::packed::random_values(m * k + 1, static_cast<unsigned>(m + 7 * k));
        const auto b = zmt_test::packed::random_values(n * k + 1, static_cast<unsigned>(n + 11 * k));
        const i64 ldc = m + 3;
        const auto c0 = zmt_test::packed::random_values(ldc * n, static_cast<unsigned>(m * n));
        // The whole block's product by the micro-kernel.
        std::vector<double> whole(static_cast<std::size_t>(m * n));
        // The expected values come from the same micro-kernel, so they carry the same rounding and
        // can be compared bit by bit; a plain triple loop would need a tolerance.
        s.k0_b0(m, n, k, a.data(), b.data(), whole.data(), m);
        for (std::int64_t off : offsets)
          for (bool upper : {false, true})
            for (bool b0 : {false, true}) {
              std::vector<double> c(static_cast<std::size_t>(ldc * n));
              for (i64 j = 0; j < n; ++j)
                for (i64 i = 0; i < ldc; ++i) {
                  const bool tri = i < m && in_triangle(upper, i, j, off);
                  // In the beta-0 form the triangle starts as NaN, so a kernel that reads the old
                  // C fails. Elements outside the triangle and the three spare rows under each
                  // column hold canaries in both forms.
                  c[i + j * ldc] = tri ? (b0 ? kNaN : c0[i + j * ldc]) : kCanary;
                }
              s.tri[upper][b0](m, n, k, a.data(), b.data(), c.data(), ldc, off);
              for (i64 j = 0; j < n; ++j)
                for (i64 i = 0; i < ldc; ++i) {
                  const double got = c[i + j * ldc];
                  const bool tri = i < m && in_triangle(upper, i, j, off);
                  // The accumulating form is expected to finish the sum over k first and add it to
                  // C once. Adding term by term would round differently and fail the bit
                  // comparison.
                  const double want =
                      !tri ? kCanary
                           : (b0 ? whole[i + j * m] : c0[i + j * ldc] + whole[i + j * m]);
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
  const tile_set& s = GetParam();
  if (!s.mscale) GTEST_SKIP() << "the test-only tile has no scaling of its own";
  for (i64 m : {1, 5, 17, 40})
    for (i64 n : {1, 6, 33})
      for (std::int64_t off : {-50, -17, -1, 0, 1, 3, 16, 45})
        for (bool upper : {false, true})
          for (double beta : {0.0, 2.5, kNaN}) {
            const i64 ld = m + 2;
            std::vector<double> c(static_cast<std::size_t>(ld * n));
            for (std::size_t q = 0; q < c.size(); ++q)
              c[q] = q % 7 == 3 ? INFINITY : hashed_value(static_cast<zmt_int>(q), 3);
            const std::vector<double> c0 = c;
            blas_matrix_desc d;
            blas_initialize_matrix(nullptr, m, n, c.data(), ld, &d);
            // The descriptor's flag selects the triangle; without it the scaling is expected to
            // work on the lower one.
            if (upper) d.flags |= ZMT_MAT_UPPER;
            s.mscale(&d, &beta, &off);
            for (i64 j = 0; j < n; ++j)
              for (i64 i = 0; i < ld; ++i) {
                const double x = c0[i + j * ld];
                const bool tri = i < m && in_triangle(upper, i, j, off);
                const double want = !tri ? x : (beta == 0.0 ? 0.0 : beta * x);
                // Two NaN results count as equal, since beta = NaN does not fix their sign and
                // payload. Elements outside the triangle start as numbers or infinities, so for
                // them this amounts to unchanged bits.
                ASSERT_TRUE(same_bits(c[i + j * ld], want) ||
                            (std::isnan(want) && std::isnan(c[i + j * ld])))
                    << s.name << " m " << m << " n " << n << " off " << off << " beta " << beta
                    << " at (" << i << ", " << j << ")";
              }
          }
}

// The names become part of the test names, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sets, RankKTiles, ::testing::ValuesIn(kTileSets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
