// The earlier 64-bit program's many-core set in the descriptor design: the
// kernel table and descriptor routines, the packers (the plain A copy also
// timed against the scalar packing), the 8x30 micro-kernels and their walk
// bit for bit, the blocked driver and the DGEMM entry against a plain
// reference, the small-k family bit for bit, the DTRSM entry and its leaf
// solvers, the DGEMV edge cases, and the DTRSV diagonal-block kernels bit for
// bit against this program's orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "blas/kernel/avx512_hc/prev/desc_hc.h"
#include "blas/kernel/common/trsm/trsm_panel_entries.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "support/page_end.h"
#include "support/spread_values.h"
#include "tests/blas/models/gemm_reference.h"

#if ZMT_BITS == 64

// The tests drive the avx512_hc routines directly, without the dispatcher, and compare them with
// scalar models written here. Where the order of operations is fixed, the model repeats that order
// and the results must agree bit for bit; elsewhere a product or residual is bounded by a rounding
// estimate. Gaps, spare elements and outputs that must not be read are mostly filled with NaN, so
// a stray read or write shows up. The descriptor tests fix the block and buffer sizes, the packer
// tests the layout of the packed blocks, and the later groups the kernels and entries that compute
// on such data. Tests that execute the vector kernels begin with HC_OR_SKIP.
ZMT_KSET_DECLARE_SET(avx512_hc)
extern "C" {
// The eight kernels share one signature, so the last test can hold them in function pointer tables
// indexed by triangle and diagonal kind.
#define HC_TRSV_(name)                                                                 \
  void zmt_blas_avx512_hc_##name(const zmt_int* n, const double* a, const zmt_int* lda, \
                                 double* x, const zmt_int* incx)
HC_TRSV_(dtrsv_unn); HC_TRSV_(dtrsv_unu); HC_TRSV_(dtrsv_lnn); HC_TRSV_(dtrsv_lnu);
HC_TRSV_(dtrsv_utn); HC_TRSV_(dtrsv_utu); HC_TRSV_(dtrsv_ltn); HC_TRSV_(dtrsv_ltu);
#undef HC_TRSV_
}
ZMT_TRSM_RECURSIVE_DECLARE(avx512_hc)

#define HC_OR_SKIP()                                                                       \
  do {                                                                                     \
    if (!zmt_test::host_cpu().avx512fcd)                                                   \
      GTEST_SKIP() << "this processor has no AVX-512F and CD: the many-core set cannot run here"; \
  } while (0)

namespace {

using gemm_reference::c_block;
using gemm_reference::expect_product;
using gemm_reference::operand;
using zmt_test::kNaN;
using zmt_test::same_bits;

// The descriptor is cleared first and the kernel chosen second; the tests then call through the
// members this fills in, such as get_blks_size. Each caller gets its own copy, so sizes set in one
// test do not reach another.
gemm_kernel_desc fresh_desc() {
  gemm_kernel_desc d{};
  zmt_blas_avx512_hc_dgemm_zero_desc(&d);
  zmt_blas_avx512_hc_dgemm_get_optimal_kernel(&d);
  return d;
}

// Output of a report through the error handler while f runs.
template <class F>
std::string printed_by(F f) {
  // GoogleTest allows one capture per stream at a time, so f must not start a capture of its own.
  // Both streams are taken because the callers only search the joined text and do not depend on
  // which one carries the report.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
}

int count_of(const std::string& s, const std::string& what) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count: "aa" is found
  // twice in "aaa".
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// ---- descriptor -----------------------------------------------------------

TEST(HcDesc, TableAndConstants) {
  const gemm_ker_entry& e = zmt_avx512_hc_d_all_gemm_ker[zmt_avx512_hc_d_opt_gemm_ker];
  EXPECT_EQ(zmt_avx512_hc_d_opt_gemm_ker, 0);
  EXPECT_EQ(e.unroll_m, 8);
  EXPECT_EQ(e.unroll_n, 30);
  EXPECT_EQ(e.unroll_k, 8);
  EXPECT_EQ(e.b_buffer_count, 4);
  EXPECT_EQ(e.min_m + e.min_n + e.min_k, 8 + 30 + 8);
  EXPECT_EQ(e.version_mask, 42);
  EXPECT_EQ(e.copyac, e.copyat);
  EXPECT_EQ(e.copybc, e.copybt);
  EXPECT_EQ(zmt_blas_avx512_hc_dgemm_api_support(), 1);
  zmt_int one = 1;
  double x = 0;
  EXPECT_EQ(zmt_blas_avx512_hc_dgemm_get_kernel_version("N", "N", &one, &one, &one, &x, &x, &one,
                                                        &x, &one, &x, &x, &one, nullptr),
            2);
  gemm_kernel_desc d = fresh_desc();
  // The block sizes are whole numbers of kernel tiles, even when asked for a 1 x 1 x 1 problem:
  // 4096 is 512 times 8 rows, 120 is 4 times 30 columns and 336 is 42 times 8 depth steps.
  d.get_blks_size(&one, &one, &one, &d);
  EXPECT_EQ(d.mb, 4096);
  EXPECT_EQ(d.nb, 120);
  EXPECT_EQ(d.kb, 336);
}

TEST(HcDesc, BufferSizesAndPlacement) {
  gemm_kernel_desc d = fresh_desc();
  zmt_blas_avx512_hc_dgemm_set_blks_size(4096, 120, 336, &d);
  // These sizes leave a remainder in every dimension. The depth 20 rounds up to 24, the 100 rows
  // to 104 (13 micro-panels) and the 50 columns to 60 (2 micro-panels).
  zmt_int m = 100, n = 50, k = 20;
  ASSERT_EQ(zmt_blas_avx512_hc_dgemm_get_bufs_size(100, 107, &m, &n, &k, &d), 0);
  // The distances count doubles per micro-panel: 8 x 24 = 192 and 30 x 24 = 720. The sizes count
  // bytes: A is 104 x 24 x 8 = 19968 plus 512, B is 60 x 24 x 8 = 11520 plus 512, and the extra
  // area is 120 x 24 x 8 = 23040 plus 512.
  EXPECT_EQ(d.a_panel_distance, 192);
  EXPECT_EQ(d.a_buffer_size, 20480);
  EXPECT_EQ(d.b_panel_distance, 720);
  EXPECT_EQ(d.b_buffer_size, 12032);
  EXPECT_EQ(d.ext_buffer_size, 23552);
  // The shifts are powers of two: 12 stands for 4096 bytes and 7 for 128, the alignments checked
  // on the pointers below.
  EXPECT_EQ(d.a_align_shift + d.b_align_shift + d.ext_align_shift, 12 + 12 + 7);
  // The one block requested: each area plus two alignment units.
  EXPECT_EQ(d.a_buffer_size + 8192 + d.ext_buffer_size + 256 + d.b_buffer_size + 8192, 72704);

  // Size mode 108 = block sizes; any larger problem gives the same sizes.
  gemm_kernel_desc big = fresh_desc(), cap = fresh_desc();
  for (auto* p : {&big, &cap}) zmt_blas_avx512_hc_dgemm_set_blks_size(4096, 120, 336, p);
  // Each dimension exceeds its block size, 4096, 120 and 336, so all three are capped. A then
  // needs 4096 x 336 x 8 + 512 = 11010560 bytes and B needs 120 x 336 x 8 + 512 = 323072.
  zmt_int M = 5000, N = 121, K = 400;
  ASSERT_EQ(zmt_blas_avx512_hc_dgemm_get_bufs_size(100, 107, &M, &N, &K, &big), 0);
  // Mode 108 takes its sizes from the descriptor, so the dimension pointers may be null here.
  ASSERT_EQ(zmt_blas_avx512_hc_dgemm_get_bufs_size(100, 108, nullptr, nullptr, nullptr, &cap), 0);
  EXPECT_EQ(big.a_buffer_size, 11010560);
  EXPECT_EQ(big.b_buffer_size, 323072);
  EXPECT_EQ(big.ext_buffer_size, 323072);
  EXPECT_EQ(cap.a_buffer_size, big.a_buffer_size);
  EXPECT_EQ(cap.b_panel_distance, 10080);
  EXPECT_EQ(cap.a_panel_distance, 2688);

  // Code 101 writes only the A fields; unknown codes and modes write nothing.
  gemm_kernel_desc only_a = fresh_desc();
  zmt_blas_avx512_hc_dgemm_set_blks_size(4096, 120, 336, &only_a);
  // 7 and 9 are markers; their sum of 16 below shows that neither field was written.
  only_a.b_buffer_size = 7, only_a.ext_buffer_size = 9;
  ASSERT_EQ(zmt_blas_avx512_hc_dgemm_get_bufs_size(101, 107, &m, &n, &k, &only_a), 0);
  EXPECT_EQ(only_a.a_buffer_size, 20480);
  EXPECT_EQ(only_a.b_buffer_size + only_a.ext_buffer_size, 16);
  EXPECT_EQ(zmt_blas_avx512_hc_dgemm_get_bufs_size(107, 107, &m, &n, &k, &only_a), 1);
  EXPECT_EQ(zmt_blas_avx512_hc_dgemm_get_bufs_size(100, 109, &m, &n, &k, &only_a), 1);

  for (int code : {103, 107}) {
    // h starts as a non-null address so that the null found afterwards must have been stored by
    // the refused call.
    void* h = &d;
    EXPECT_EQ(zmt_blas_avx512_hc_dgemm_get_bufs(code, &h, &d), 1) << code;
    EXPECT_EQ(h, nullptr) << code;
  }
  void* h = nullptr;
  ASSERT_EQ(zmt_blas_avx512_hc_dgemm_get_bufs(100, &h, &d), 0);
  ASSERT_NE(h, nullptr);
  const auto at = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
  EXPECT_EQ(at(d.a_buffer) % 4096, 0u);
  EXPECT_EQ(at(d.b_buffer) % 4096, 0u);
  EXPECT_EQ(at(d.ext_buffer) % 128, 0u);
  // The areas lie in the order A, extra, B inside one allocation. Each must end before the next
  // begins, and the last must end within the 72704 bytes counted above.
  EXPECT_LE(at(d.a_buffer) + 20480, at(d.ext_buffer));
  EXPECT_LE(at(d.ext_buffer) + 23552, at(d.b_buffer));
  EXPECT_LE(at(d.b_buffer) + 12032, at(h) + 72704);
  // The handle is what gets released; the three aligned pointers in the descriptor point into the
  // same block and must not be freed themselves.
  zmt_blas_avx512_hc_dgemm_free_bufs(h);
}

TEST(HcDesc, KernelStepChoosesByBeta) {
  HC_OR_SKIP();
  alignas(64) double a[64], b[240];
  // Only the first depth step of A and B is nonzero, so the product at row r is 0.25 * (r + 1) in
  // each column. Element 3 of C would be 1.0 if the tile is stored.
  for (int i = 0; i < 64; ++i) a[i] = 0.25 * (i % 8 + 1) * (i / 8 == 0);
  for (int i = 0; i < 240; ++i) b[i] = i < 30 ? 1.0 : 0.0;
  // -0.0 compares equal to zero, so the kernel must store the product and the NaN in C disappears.
  // A NaN beta is not equal to zero, so C is used and stays NaN.
  for (double beta : {-0.0, kNaN}) {
    std::vector<double> c(8 * 30, kNaN);
    zmt_int m = 8, n = 30, k = 8, ldc = 8, len = 0;
    zmt_blas_avx512_hc_dgemm_ker0("N", "N", &m, &n, &k, nullptr, a, &len, b, &len, &beta,
                                  c.data(), &ldc, nullptr, 2);
    EXPECT_EQ(std::isnan(c[3]), std::isnan(beta)) << "beta " << beta;
  }
}

// ---- packers --------------------------------------------------------------

TEST(HcPack, MicroPanelLayouts) {
  // A: 13 x 5 through copyan and, from the transposed storage, copyat.
  operand an(13, 5, false, 2, 1), at(13, 5, true, 3, 1);
  const double alpha = 2.0;
  // 13 rows make two micro-panels and the depth 5 is padded to 8, so each panel holds 8 x 8 = 64
  // doubles.
  std::vector<double> pn(2 * 64, kNaN), pt(2 * 64, kNaN);
  zmt_int mb = 13, kb = 5, len = 0;
  zmt_blas_avx512_hc_dgemm_copyan(&mb, &kb, an.v.data(), &an.ld, pn.data(), &len, &alpha);
  zmt_blas_avx512_hc_dgemm_copyat(&mb, &kb, at.v.data(), &at.ld, pt.data(), &len, &alpha);
  for (zmt_int p = 0; p < 2; ++p)
    for (zmt_int l = 0; l < 8; ++l)
      for (zmt_int r = 0; r < 8; ++r) {
        // Element (9, 2) falls in panel 1, step 2, lane 1, at position 64 + 16 + 1 = 81. Rows 13
        // to 15 and steps 5 to 7 are padding and must be zero.
        const zmt_int i = 8 * p + r, pos = 64 * p + 8 * l + r;
        const double want = i < 13 && l < 5 ? alpha * an.at(i, l) : 0.0;
        EXPECT_TRUE(same_bits(pn[pos], want)) << "copyan " << i << "," << l;
        EXPECT_EQ(pt[pos], want) << "copyat " << i << "," << l;
      }
  // B: 8 x 31 through copybn and copybt; the scale is ignored.
  operand bn(8, 31, false, 1, 2), bt(8, 31, true, 2, 2);
  // 31 columns need two groups of 30 x 8 = 240 doubles; the second holds one real column and 29 of
  // padding.
  std::vector<double> qn(2 * 240, kNaN), qt(2 * 240, kNaN);
  zmt_int kk = 8, nb = 31;
  zmt_blas_avx512_hc_dgemm_copybn(&kk, &nb, bn.v.data(), &bn.ld, qn.data(), &len, &alpha);
  zmt_blas_avx512_hc_dgemm_copybt(&kk, &nb, bt.v.data(), &bt.ld, qt.data(), &len, &alpha);
  for (zmt_int q = 0; q < 2; ++q)
    for (zmt_int l = 0; l < 8; ++l)
      for (zmt_int c = 0; c < 30; ++c) {
        const zmt_int j = 30 * q + c, pos = 240 * q + 30 * l + c;
        // The expected value leaves alpha out, although 2.0 is passed to both B copies.
        const double want = j < 31 ? bn.at(l, j) : 0.0;
        EXPECT_TRUE(same_bits(qn[pos], want)) << "copybn " << l << "," << j;
        EXPECT_TRUE(same_bits(qt[pos], want)) << "copybt " << l << "," << j;
      }
  // Empty blocks write nothing.
  zmt_int zero = 0;
  std::vector<double> untouched(64, kNaN);
  zmt_blas_avx512_hc_dgemm_copyan(&mb, &zero, an.v.data(), &an.ld, untouched.data(), &len, &alpha);
  zmt_blas_avx512_hc_dgemm_copybt(&zero, &nb, bt.v.data(), &bt.ld, untouched.data(), &len, &alpha);
  for (double v : untouched) EXPECT_TRUE(std::isnan(v));
}

// The scalar packing the vector copies replace: op(A)(r, l) = src[r·rs +
// l·ls] times alpha, padding rows alpha·0, padding steps alpha·0 (scaled
// pad) or 0; op(B)(l, c) = src[l·ls + c·cs], padding 0.
void scalar_pack_a(zmt_int m, zmt_int k, const double* src, zmt_int rs, zmt_int ls, double* dst,
                   double alpha, bool scaled_pad) {
  // Depths round up to the next multiple of 8: 8 stays 8 and 9 becomes 16.
  const zmt_int k8 = (k + 7) / 8 * 8;
  for (zmt_int p = 0; 8 * p < m; ++p)
    for (zmt_int l = 0; l < k8; ++l)
      for (zmt_int r = 0; r < 8; ++r) {
        const zmt_int i = 8 * p + r;
        // Padding steps are decided before padding rows, so a cell that is both follows the step
        // rule. The sign of zero matters: with alpha -0.7 a padding row holds -0.0, while a
        // padding step holds +0.0, or -0.0 when scaled_pad is set. The callers compare bits and
        // would see the difference.
        dst[8 * k8 * p + 8 * l + r] = l >= k ? (scaled_pad ? alpha * 0.0 : 0.0)
                                      : i < m ? alpha * src[i * rs + l * ls]
                                              : alpha * 0.0;
      }
}
void scalar_pack_b(zmt_int k, zmt_int n, const double* src, zmt_int ls, zmt_int cs, double* dst) {
  const zmt_int k8 = (k + 7) / 8 * 8;
  for (zmt_int q = 0; 30 * q < n; ++q)
    for (zmt_int l = 0; l < k8; ++l)
      for (zmt_int c = 0; c < 30; ++c) {
        const zmt_int j = 30 * q + c;
        // The depth and column limits are tested before src is read, so the scalar loop itself
        // stays inside the source block.
        dst[30 * k8 * q + 30 * l + c] = l < k && j < n ? src[l * ls + j * cs] : 0.0;
      }
}

// The four vector copies bit for bit against the scalar packing: partial
// micro-panels of A (m mod 8) and B (n mod 30, including groups past the
// last column), k below, at and past multiples of 8, alpha 1 and others
// (negative, not a short binary fraction, NaN), the A destination aligned
// (streaming stores) and not; nothing is written past the packed block and
// nothing outside the block is read (NaN there). The slot routines forward
// to them.
TEST(HcPack, VectorCopiesMatchTheScalarPacking) {
  HC_OR_SKIP();
  const zmt_int ms[] = {1, 5, 8, 9, 13, 16, 23, 41};
  const zmt_int ns[] = {1, 6, 8, 23, 29, 30, 31, 38, 61};
  const zmt_int ks[] = {1, 3, 7, 8, 9, 16, 21};
  const double alphas[] = {1.0, -0.7000000000000001, 3.25e-5};
  for (zmt_int k : ks) {
    const zmt_int k8 = (k + 7) / 8 * 8;
    // The rows between the block and ld stay NaN, so a vector load whose result takes in those
    // rows spoils the packed values.
    auto source = [&](zmt_int rows, zmt_int cols, zmt_int ld, int salt) {
      std::vector<double> v(static_cast<std::size_t>(ld * cols), kNaN);
      for (zmt_int c = 0; c < cols; ++c)
        for (zmt_int r = 0; r < rows; ++r) v[r + c * ld] = zmt_test::spread_value(r + c * ld, salt);
      return v;
    };
    // Elements up to size must match in their bits; the 8 after them must still be NaN. The ASSERT
    // leaves only this lambda, so the calling loops continue after a mismatch.
    auto check = [&](const std::vector<double>& got, const std::vector<double>& want,
                     std::size_t size, const std::string& what) {
      for (std::size_t e = 0; e < got.size(); ++e) {
        if (e < size) {
          ASSERT_TRUE(same_bits(got[e], want[e])) << what << " element " << e;
        } else {
          ASSERT_TRUE(std::isnan(got[e])) << what << " wrote past the block at " << e;
        }
      }
    };
    for (zmt_int m : ms) {
      const std::size_t size = static_cast<std::size_t>((m + 7) / 8 * 8 * k8);
      // len is 8 times the unpadded depth, yet the expected panels are spaced by the padded one:
      // for k = 3, len is 24 and the panels lie 64 doubles apart.
      const zmt_int ldn = m + 3, ldt = k + 2, len = 8 * k;
      const std::vector<double> an = source(m, k, ldn, 50), at = source(k, m, ldt, 50);
      for (double alpha : alphas)
        for (int off : {0, 1}) {
          const std::string what = "m " + std::to_string(m) + " k " + std::to_string(k) +
                                   " alpha " + std::to_string(alpha) + " off " + std::to_string(off);
          std::vector<double> want(size);
          // Sixteen spare doubles leave room for the offset of 1 and the 8 guard elements behind
          // the block.
          zmt_test::buffer nb(size + 16), tb(size + 16);
          double* pn = nb.at(off);
          double* pt = tb.at(off);
          std::fill(pn, pn + size + 8, kNaN);
          std::fill(pt, pt + size + 8, kNaN);
          zmt_blas_avx512_hc_dcopy_down8x8zzai(&m, &k, &alpha, an.data(), &ldn, pn, &len);
          // For the plain copy a step along a row index moves by 1 and a step in depth by ldn. The
          // transposed call below swaps the two strides and asks for scaled padding steps.
          scalar_pack_a(m, k, an.data(), 1, ldn, want.data(), alpha, false);
          check(std::vector<double>(pn, pn + size + 8), want, size, "down8x8zzai " + what);
          zmt_blas_avx512_hc_dcopy_right8x8zzai(&k, &m, &alpha, at.data(), &ldt, pt, &len);
          scalar_pack_a(m, k, at.data(), ldt, 1, want.data(), alpha, true);
          check(std::vector<double>(pt, pt + size + 8), want, size, "right8x8zzai " + what);
          // The slots forward.
          std::vector<double> slot(size + 8, kNaN);
          // want still holds the transposed expectation from just above, so this check has to
          // follow that one directly.
          zmt_blas_avx512_hc_dgemm_copyat(&m, &k, at.data(), &ldt, slot.data(), &len, &alpha);
          check(slot, want, size, "copyat " + what);
        }
    }
    for (zmt_int n : ns) {
      const std::size_t size = static_cast<std::size_t>((n + 29) / 30 * 30 * k8);
      const zmt_int ldn = k + 1, ldt = n + 2, len = 30 * k;
      const std::vector<double> bn = source(k, n, ldn, 51), bt = source(n, k, ldt, 51);
      const std::string what = "n " + std::to_string(n) + " k " + std::to_string(k);
      std::vector<double> want(size), got(size + 8, kNaN), slot(size + 8, kNaN);
      scalar_pack_b(k, n, bn.data(), 1, ldn, want.data());
      zmt_blas_avx512_hc_dcopy_right30x8zzoi(&k, &n, nullptr, bn.data(), &ldn, got.data(), &len);
      check(got, want, size, "right30x8zzoi " + what);
      // got is reset to NaN, otherwise the results of the first copy could hide elements the
      // second one fails to write.
      std::fill(got.begin(), got.end(), kNaN);
      scalar_pack_b(k, n, bt.data(), ldt, 1, want.data());
      zmt_blas_avx512_hc_dcopy_down30x8zzoi(&n, &k, nullptr, bt.data(), &ldt, got.data(), &len);
      check(got, want, size, "down30x8zzoi " + what);
      // A NaN scale would turn the whole block into NaN if the B copy used it.
      const double ignored = kNaN;
      zmt_blas_avx512_hc_dgemm_copybt(&k, &n, bt.data(), &ldt, slot.data(), &len, &ignored);
      check(slot, want, size, "copybt " + what);
    }
  }
  // A NaN alpha turns every value and every padding row into NaN (alpha·0).
  const zmt_int m = 3, k = 2, ld = 3, len = 16;
  // Depth 2 gives two steps of 8 lanes, so the first 16 values are NaN: 6 elements and 10 padding
  // cells. The six padding steps are plain zeros and not scaled, which gives 48 times +0.0.
  const double nan_alpha = kNaN, one_src[6] = {1, 2, 3, 4, 5, 6};
  std::vector<double> out(64, 0.0);
  zmt_blas_avx512_hc_dcopy_down8x8zzai(&m, &k, &nan_alpha, one_src, &ld, out.data(), &len);
  for (int e = 0; e < 16; ++e) EXPECT_TRUE(std::isnan(out[e])) << e;
  for (int e = 16; e < 64; ++e) EXPECT_TRUE(same_bits(out[e], 0.0)) << e;
}

// The plain A copy on the largest block it packs (4096 x 336, the
// destination aligned so it streams its stores and fetches every next
// micro-panel ahead) against the scalar packing above, with the source
// columns on 64-byte lines and one element off them (every 8-row load then
// spans two lines): the same bits from both.
TEST(HcPack, LargestABlockStreamsTheScalarLoopsBits) {
  HC_OR_SKIP();
  // ld is 4104, a multiple of 8, so all columns share the phase of the first one; moving the
  // source by one element moves them all off the 64-byte lines.
  const zmt_int m = 4096, k = 336, ld = m + 8, len = 8 * k;
  const double alpha = -0.7000000000000001;
  const std::size_t size = static_cast<std::size_t>(m) * k;
  const std::size_t src_size = static_cast<std::size_t>(ld) * k + 8;
  // Left uninitialised until written: zeroing 33 MB at this optimisation
  // level would cost more than the packings themselves.
  using block = std::unique_ptr<double[], decltype(&std::free)>;
  const auto block_of = [](std::size_t n) {
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 9
    // doubles, 72 bytes, become 128. The memory must go back through free, which the deleter does.
    return block(static_cast<double*>(std::aligned_alloc(64, (n * sizeof(double) + 63) / 64 * 64)),
                 &std::free);
  };
  const block sb = block_of(src_size), vb = block_of(size), rb = block_of(size);
  ASSERT_TRUE(sb && vb && rb);
  // The 8 spare elements are filled as well, because the second pass reads from one element
  // further on.
  for (std::size_t q = 0; q < src_size; ++q) sb[q] = zmt_test::spread_value(q, 52);
  double* const vec = vb.get();  // 64-byte aligned: the copy streams
  double* const sca = rb.get();
  for (int off : {0, 1}) {
    const double* const src = sb.get() + off;
    zmt_blas_avx512_hc_dcopy_down8x8zzai(&m, &k, &alpha, src, &ld, vec, &len);
    scalar_pack_a(m, k, src, 1, ld, sca, alpha, false);
    // m and k are multiples of 8, so there is no padding and both buffers are fully rewritten in
    // each pass. memcmp also tells -0.0 from +0.0.
    ASSERT_EQ(std::memcmp(vec, sca, size * sizeof(double)), 0)
        << "the two packings differ, source offset " << off;
  }
}

TEST(HcPack, ExtendedCopies) {
  operand a(9, 3, false, 0, 3);
  std::vector<double> out(2 * 64, kNaN), plain(2 * 64, kNaN);
  double* dests[2] = {out.data(), nullptr};
  zmt_int m = 9, k = 3, len = 0;
  // Code 4095 must be refused with 1 before anything is written; the same call with 4096 packs the
  // block. The null scale has to act like 1.0, which the comparison with copyan shows.
  EXPECT_EQ(zmt_blas_avx512_hc_dgemm_copya_ext(4095, "N", nullptr, nullptr, nullptr, &m, &k,
                                                a.v.data(), &a.ld, dests, &len, nullptr),
            1);
  for (double v : out) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(zmt_blas_avx512_hc_dgemm_copya_ext(4096, "N", nullptr, nullptr, nullptr, &m, &k,
                                                a.v.data(), &a.ld, dests, &len, nullptr),
            0);
  const double one = 1.0;
  zmt_blas_avx512_hc_dgemm_copyan(&m, &k, a.v.data(), &a.ld, plain.data(), &len, &one);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(same_bits(out[i], plain[i])) << i;

  // Complex B, 2 x 2: alpha = i rotates (re, im) to (-im, re); "C" conjugates.
  const double b[] = {1.5, -2.25, 3.0, 0.5, -4.0, 7.0, 0.125, 6.0};  // ld 4 doubles
  // The real and imaginary parts go to separate planes, each a full padded micro-panel of 30 x 8 =
  // 240 doubles.
  std::vector<double> re(240 * 1, kNaN), im(240, kNaN);
  double* planes[2] = {re.data(), im.data()};
  zmt_int kb = 2, nb = 2, ldb = 4;
  const double rot[2] = {0.0, 1.0}, unit[2] = {1.0, 0.0};
  ASSERT_EQ(zmt_blas_avx512_hc_dgemm_copyb_ext(4096, "N", nullptr, nullptr, nullptr, &kb, &nb, b,
                                               &ldb, planes, &len, rot),
            0);
  // op(B)(l, c) at 2l + 4c.
  for (int l = 0; l < 2; ++l)
    for (int c = 0; c < 2; ++c) {
      // Multiplying by i sends 3.0 + 0.5i, the element at l = 1, c = 0, to -0.5 + 3.0i, so re[30]
      // is -0.5 and im[30] is 3.0.
      EXPECT_EQ(re[30 * l + c], -b[2 * l + 4 * c + 1]);
      EXPECT_EQ(im[30 * l + c], b[2 * l + 4 * c]);
    }
  EXPECT_EQ(re[30 * 7 + 29], 0.0);
  ASSERT_EQ(zmt_blas_avx512_hc_dgemm_copyb_ext(4096, "C", nullptr, nullptr, nullptr, &kb, &nb, b,
                                               &ldb, planes, &len, unit),
            0);
  for (int l = 0; l < 2; ++l)
    for (int c = 0; c < 2; ++c) {
      // The indices trade places for the conjugate transpose: l = 0, c = 1 reads b[2] and b[3] and
      // yields 3.0 and -0.5.
      EXPECT_EQ(re[30 * l + c], b[2 * c + 4 * l]);
      EXPECT_EQ(im[30 * l + c], -b[2 * c + 4 * l + 1]);
    }
}

// ---- micro-kernels --------------------------------------------------------

using micro_fn = void (*)(const double*, const double*, double*, const double*, const double*,
                          zmt_int, zmt_int, zmt_int, zmt_int);

// fma chain from +0 over the padded depth, then + C (or stored).
double micro_model(const double* a, const double* b, zmt_int kpad, zmt_int r, zmt_int j, double c,
                   bool store) {
  // The chain starts from zero and C is added once at the end. Starting from C would round
  // differently and break the bit comparison.
  double s = 0.0;
  for (zmt_int p = 0; p < kpad; ++p) s = std::fma(a[8 * p + r], b[30 * p + j], s);
  return store ? s : s + c;
}

TEST(HcMicroKernel, BitwiseAgainstTheFmaChain) {
  HC_OR_SKIP();
  // Both tables are indexed by the same variant number, regular first; st selects the adding or
  // the storing table.
  const micro_fn general[] = {zmt_blas_avx512_hc_dgemm_kernel_regular,
                              zmt_blas_avx512_hc_dgemm_kernel_special};
  const micro_fn store[] = {zmt_blas_avx512_hc_dgemm_kernel_regular_b0,
                            zmt_blas_avx512_hc_dgemm_kernel_special_b0};
  const zmt_int ldc = 13;  // C columns 104 bytes apart, the tile 8 bytes past 64
  for (zmt_int kpad : {8, 16, 24, 32, 40}) {
    // One micro-panel of A takes 8 doubles, or 64 bytes, per depth step. The allocation starts on
    // a 64-byte line, which a std::vector would not promise.
    double* const a = static_cast<double*>(std::aligned_alloc(64, 64 * kpad));
    std::vector<double> b(30 * kpad);
    for (zmt_int i = 0; i < 8 * kpad; ++i) a[i] = zmt_test::spread_value(i, 11);
    for (zmt_int i = 0; i < 30 * kpad; ++i) b[i] = zmt_test::spread_value(i, 12);
    // All row counts from 1 to 8 are run, with the column counts 0, 1, 2, 9, 16, 23 and 30. Zero
    // columns must leave C as it was.
    for (zmt_int m_rows = 1; m_rows <= 8; ++m_rows)
      for (zmt_int n_cols = 0; n_cols <= 30; n_cols += (n_cols < 2 || n_cols > 27) ? 1 : 7)
        for (int st = 0; st < 2; ++st)
          for (int which = 0; which < 2; ++which) {
            // The storage holds one element before the tile and a 31st column after it as guards:
            // 1 + 31 x 13 = 404 doubles.
            std::vector<double> cv(1 + 31 * ldc);
            // The storing kernels get a C full of NaN, so a result that depended on old contents
            // would be NaN.
            for (std::size_t i = 0; i < cv.size(); ++i)
              cv[i] = st ? kNaN : zmt_test::spread_value(static_cast<zmt_int>(i), 13);
            const std::vector<double> before = cv;
            double* const c = cv.data() + 1;
            (st ? store : general)[which](a, b.data(), c, a, b.data(), 8 * ldc, kpad, n_cols,
                                          m_rows);
            for (zmt_int j = 0; j < 31; ++j)
              for (zmt_int r = 0; r < ldc; ++r) {
                const std::size_t pos = 1 + r + j * ldc;
                // Inside the requested tile the model decides; the other rows of the 13, the
                // columns from n_cols on and the 31st column must keep their bits.
                if (r < m_rows && j < n_cols && r < 8) {
                  const double want =
                      micro_model(a, b.data(), kpad, r, j, before[pos], st);
                  ASSERT_TRUE(same_bits(cv[pos], want))
                      << "kpad " << kpad << " rows " << m_rows << " cols " << n_cols << " st "
                      << st << " kernel " << which << " at " << r << "," << j;
                } else if (pos < cv.size()) {
                  ASSERT_TRUE(same_bits(cv[pos], before[pos]))
                      << "guard " << r << "," << j << " rows " << m_rows << " cols " << n_cols;
                }
              }
            ASSERT_TRUE(same_bits(cv[0], before[0]));
          }
    std::free(a);
  }
}

// ---- blocked driver and entry ------------------------------------------------

using gemm_fn = void (*)(const char*, const char*, zmt_int, zmt_int, zmt_int, double,
                         const operand&, const operand&, double, c_block&);

void run_entry(const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k, double alpha,
               const operand& a, const operand& b, double beta, c_block& c) {
  zmt_blas_avx512_hc_xdgemm(ta, tb, &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(), &b.ld,
                            &beta, c.v.data(), &c.ld, 1, 1);
}

int run_par(int version, const char* ta, const char* tb, zmt_int m, zmt_int n, zmt_int k,
            double alpha, const operand& a, const operand& b, double beta, c_block& c) {
  // A new descriptor for each call keeps the buffers and sizes of one run out of the next. The
  // driver's return code is passed on for the caller to check.
  gemm_kernel_desc d = fresh_desc();
  return zmt_blas_avx512_hc_xdgemm_par(ta, tb, &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(),
                                       &b.ld, &beta, c.v.data(), &c.ld, version, &d, 1, 1);
}

TEST(HcGemm, EntryAndDriverAgainstReference) {
  HC_OR_SKIP();
  struct shape {
    zmt_int m, n, k;
  };
  // The first four sizes are one exact tile and the same with one row, column or step less. 337 is
  // one past the depth block of 336, 5000 goes beyond the row block of 4096 and 200 beyond the
  // column block of 120.
  const shape shapes[] = {{8, 30, 8}, {7, 30, 8},  {8, 29, 8},    {8, 30, 7},    {10, 10, 10},
                          {9, 31, 337}, {17, 61, 9}, {5000, 100, 100}, {5000, 200, 100}};
  const char* const letters[][2] = {{"N", "N"}, {"t", "N"}, {"n", "C"}, {"T", "x"}};
  int q = 0;
  for (const shape& s : shapes)
    for (const auto& l : letters) {
      // The counter moves on for skipped cases too, which keeps the cycle of scales intact. The
      // large shapes run only when q is a multiple of 3, so they run with beta 0.
      if (s.m == 5000 && q % 3 != 0) {
        ++q;
        continue;
      }
      // The scales repeat with period 6, so alpha 1 and -0.75 each meet beta 0, 1 and 0.5.
      const double alpha = q % 2 ? -0.75 : 1.0, beta = q % 3 == 0 ? 0.0 : q % 3 == 1 ? 1.0 : 0.5;
      ++q;
      operand a(s.m, s.k, gemm_reference::transposed(l[0]), 1, q);
      operand b(s.k, s.n, gemm_reference::transposed(l[1]), 2, q + 50);
      c_block in(s.m, s.n, q), out = in, par = in;
      const std::string what = std::to_string(s.m) + "x" + std::to_string(s.n) + "x" +
                               std::to_string(s.k) + " " + l[0] + l[1];
      run_entry(l[0], l[1], s.m, s.n, s.k, alpha, a, b, beta, out);
      expect_product(alpha, a, b, beta, in, out, "entry " + what);
      EXPECT_EQ(run_par(0, l[0], l[1], s.m, s.n, s.k, alpha, a, b, beta, par), 0);
      expect_product(alpha, a, b, beta, in, par, "driver " + what);
      // Only problems of at least one full tile are compared bit for bit between the entry and the
      // driver. The smaller ones are held to the reference alone.
      if (s.m >= 8 && s.n >= 30 && s.k >= 8 && !(s.m <= 10 && s.n <= 10 && beta == 1.0)) {
        for (std::size_t i = 0; i < out.v.size(); ++i)
          ASSERT_TRUE(same_bits(out.v[i], par.v[i])) << "entry and version 0 differ: " << what;
      }
    }
}

TEST(HcGemm, DriverVersionsAndQuickPaths) {
  HC_OR_SKIP();
  operand a(12, 9, false, 0, 1), b(9, 33, true, 0, 2);
  c_block in(12, 33, 3);
  // These version codes must be refused with 1 and leave C unchanged bit for bit.
  for (int version : {3, 4, 8, 512}) {
    c_block c = in;
    EXPECT_EQ(run_par(version, "N", "T", 12, 33, 9, 1.5, a, b, 2.0, c), 1) << version;
    for (std::size_t i = 0; i < c.v.size(); ++i) ASSERT_TRUE(same_bits(c.v[i], in.v[i]));
  }
  // Versions 2 and 0 start from equal copies of C and must end with the same bits.
  c_block v2 = in, v0 = in;
  run_par(2, "N", "T", 12, 33, 9, 1.5, a, b, 2.0, v2);
  run_par(0, "N", "T", 12, 33, 9, 1.5, a, b, 2.0, v0);
  for (std::size_t i = 0; i < v0.v.size(); ++i) ASSERT_TRUE(same_bits(v0.v[i], v2.v[i]));
  // alpha 0: C tripled (entry and driver); alpha 0, beta 0 clears NaN;
  // m or n of 0: nothing.
  c_block t = in, z = c_block::filled(12, 33, kNaN), e = in;
  run_par(2, "N", "T", 12, 33, 9, 0.0, a, b, 3.0, t);
  run_entry("N", "T", 12, 33, 9, 0.0, a, b, 0.0, z);
  for (zmt_int j = 0; j < 33; ++j)
    for (zmt_int i = 0; i < 12; ++i) {
      ASSERT_TRUE(same_bits(t.at(i, j), 3.0 * in.v[i + j * in.ld]));
      ASSERT_TRUE(same_bits(z.at(i, j), 0.0));
    }
  run_entry("N", "T", 0, 33, 9, 1.0, a, b, 0.0, e);
  run_entry("N", "T", 12, -1, 9, 1.0, a, b, 0.0, e);
  // An empty dimension is a success for the driver, so it returns 0, unlike the refused versions
  // above. C stays as it was although beta is 0.
  EXPECT_EQ(run_par(2, "N", "T", 0, 33, 9, 1.0, a, b, 0.0, e), 0);
  for (std::size_t i = 0; i < e.v.size(); ++i) ASSERT_TRUE(same_bits(e.v[i], in.v[i]));
}

TEST(HcGemm, RefusedBufferIsReportedOnceAndComputedUnpacked) {
  HC_OR_SKIP();
  operand a(40, 20, true, 1, 5), b(20, 70, false, 1, 6);
  c_block in(40, 70, 7), out = in;
  const std::string printed = printed_by([&] {
    // no_memory lives only inside the lambda, so the checks after it run with normal allocation.
    // The driver still returns 0: the shortage is reported through the error handler and not in
    // the return code.
    zmt_test::NoMemory no_memory;
    EXPECT_EQ(run_par(0, "T", "N", 40, 70, 20, 0.5, a, b, -2.0, out), 0);
  });
  EXPECT_EQ(count_of(printed, "xgemm"), 1) << printed;
  EXPECT_NE(printed.find("Not enough work memory"), std::string::npos) << printed;
  expect_product(0.5, a, b, -2.0, in, out, "refused buffer");
}

// ---- small-k ------------------------------------------------------------

double F(const double* x, const double* y, int l, double z) { return std::fma(x[l], y[l], z); }
// This product is rounded by itself, while F folds its product into the sum with a single
// rounding. Which term is the P decides the last bits.
double P(const double* x, const double* y, int l) { return x[l] * y[l]; }

// The set's expressions, written out per depth.
double small_model(int K, const double* x, const double* y, double c, double alpha) {
  const auto f = [&](int l, double z) { return F(x, y, l, z); };
  const auto p = [&](int l) { return P(x, y, l); };
  // With alpha exactly 1, C enters inside one of the fused chains. For K = 6 the odd terms run 5,
  // 3, 1 on top of c, the even terms start from the product of step 4, and the two halves are
  // added last.
  if (alpha == 1.0) {
    switch (K) {
      case 6: return f(0, f(2, p(4))) + f(1, f(3, f(5, c)));
      case 7: return (f(3, f(5, c)) + f(4, p(6))) + f(0, f(1, p(2)));
      case 8: return (f(4, f(6, c)) + f(5, p(7))) + (f(0, p(2)) + f(1, p(3)));
      case 9: return f(0, (f(1, p(3)) + f(2, p(4)))) + (f(5, f(7, c)) + f(6, p(8)));
      case 10: return ((f(6, f(8, c)) + f(7, p(9))) + (f(2, p(4)) + f(3, p(5)))) + f(0, p(1));
      // Depths 1 to 5 are a single chain that starts from c and takes the steps in rising order.
      default: {
        double s = c;
        for (int l = 0; l < K; ++l) s = f(l, s);
        return s;
      }
    }
  }
  // For other scales the products are summed without C, and one last fused step multiplies by
  // alpha and adds c.
  const auto g = [&](double s) { return std::fma(s, alpha, c); };
  switch (K) {
    // A single step has no sum to scale: alpha * y[0] is rounded first, then fused with x[0] and
    // c.
    case 1: return std::fma(x[0], alpha * y[0], c);
    case 7: return g((f(3, p(5)) + f(4, p(6))) + f(0, f(1, p(2))));
    case 8: return g((f(4, p(6)) + f(5, p(7))) + (f(0, p(2)) + f(1, p(3))));
    case 9: return g(f(1, (f(0, p(3)) + f(2, p(4)))) + (f(5, p(7)) + f(6, p(8))));
    case 10: return g(((f(6, p(8)) + f(7, p(9))) + (f(2, p(4)) + f(3, p(5)))) + f(0, p(1)));
    default: {
      // Depths 2 to 6 start from the rounded product of step 1, fuse in step 0 and then go on from
      // step 2. K = 3 gives fma(x2, y2, fma(x0, y0, x1 * y1)).
      double s = f(0, p(1));
      for (int l = 2; l < K; ++l) s = f(l, s);
      return g(s);
    }
  }
}

TEST(HcSmall, EveryDepthAndAlphaVariantBitwise) {
  HC_OR_SKIP();
  // The second scale is the next double above 1. It must take the general expressions, so a test
  // for "nearly 1" would be caught.
  const double alphas[] = {1.0, std::nextafter(1.0, 2.0), -0.3};
  for (int K = 1; K <= 10; ++K)
    for (double alpha : alphas)
      for (const char* ta : {"N", "t"})
        for (const char* tb : {"n", "C"}) {
          // 10 rows are one vector of 8 and a remainder of 2.
          const zmt_int m = 10, n = 3;
          operand a(m, K, gemm_reference::transposed(ta), 1, K);
          operand b(K, n, gemm_reference::transposed(tb), 0, K + 20);
          gemm_reference::spread(a, K);
          gemm_reference::spread(b, K + 20);
          // C columns starting 24 bytes past a 64-byte boundary.
          std::vector<double> store(8 + 16 * n + 8, gemm_reference::kGuard);
          // Steps of one double pass through the eight phases of a 64-byte line, so the search
          // ends within 7 steps. The 16 spare doubles cover that shift and leave guards on both
          // sides.
          double* c = store.data();
          while (reinterpret_cast<std::uintptr_t>(c) % 64 != 24) ++c;
          const zmt_int ldc = 16;
          for (zmt_int j = 0; j < n; ++j)
            for (zmt_int i = 0; i < m; ++i) c[i + j * ldc] = zmt_test::spread_value(i + 10 * j, 7);
          const std::vector<double> before = store;
          // The snapshot has an address of its own, so the start of C is carried over as an offset
          // and not searched for again.
          const double* c0 = before.data() + (c - store.data());
          zmt_int M = m, N = n, Kk = K;
          const double beta = 1.0;
          zmt_blas_avx512_hc_xdgemm(ta, tb, &M, &N, &Kk, &alpha, a.v.data(), &a.ld, b.v.data(),
                                    &b.ld, &beta, c, &ldc, 1, 1);
          for (zmt_int j = 0; j < n; ++j)
            for (zmt_int i = 0; i < m; ++i) {
              double x[10], y[10];
              for (int l = 0; l < K; ++l) x[l] = a.at(i, l), y[l] = b.at(l, j);
              const double want = small_model(K, x, y, c0[i + j * ldc], alpha);
              ASSERT_TRUE(same_bits(c[i + j * ldc], want))
                  << "K " << K << " alpha " << alpha << " " << ta << tb << " (" << i << "," << j
                  << ")";
            }
          for (std::size_t i = 0; i < store.size(); ++i) {
            // Offsets count from the start of C. Offset 58, for example, is row 10 of column 3,
            // just below the block, so it must be unchanged; negative offsets lie in front of C.
            const std::ptrdiff_t off = static_cast<std::ptrdiff_t>(i) - (c - store.data());
            if (off >= 0 && off % ldc < m && off / ldc < n) continue;
            ASSERT_TRUE(same_bits(store[i], before[i])) << "outside C at " << off;
          }
        }
}

TEST(HcSmall, DispatcherEdges) {
  HC_OR_SKIP();
  operand a(4, 11, false, 0, 1), b(11, 4, false, 0, 2);
  c_block in(4, 4, 3);
  const auto call = [&](zmt_int k, double alpha, double beta, c_block& c) {
    zmt_int m = 4, n = 4;
    zmt_blas_avx512_hc_dgemm_sm_01_10("N", "N", &m, &n, &k, &alpha, a.v.data(), &a.ld, b.v.data(),
                                      &b.ld, &beta, c.v.data(), &c.ld, 1, 1);
  };
  c_block k11 = in, k0one = in, k0two = in, k0zero = c_block::filled(4, 4, kNaN), b_half = in;
  // Depth 11 is outside the routine's range, so it must return without touching C.
  call(11, 1.0, 0.0, k11);
  // Depth 0 leaves only the scaling of C: beta 1 keeps it, beta 2 doubles it, and beta 0 stores
  // zeros over NaN.
  call(0, 1.0, 1.0, k0one);
  call(0, 1.0, 2.0, k0two);
  call(0, 1.0, 0.0, k0zero);
  call(3, 3.0, 0.5, b_half);
  for (zmt_int j = 0; j < 4; ++j)
    for (zmt_int i = 0; i < 4; ++i) {
      const double c0 = in.v[i + j * in.ld];
      EXPECT_TRUE(same_bits(k11.at(i, j), c0));
      EXPECT_TRUE(same_bits(k0one.at(i, j), c0));
      EXPECT_TRUE(same_bits(k0two.at(i, j), 2.0 * c0));
      EXPECT_TRUE(same_bits(k0zero.at(i, j), 0.0));
      EXPECT_TRUE(same_bits(b_half.at(i, j), c0)) << "beta other than 1 leaves C";
    }
}

// ---- DTRSM --------------------------------------------------------------

// A well-conditioned triangle: unit-sized diagonal, small off-diagonal.
std::vector<double> triangle(zmt_int n, zmt_int ld, int salt) {
  // Both halves of the square get ordinary values and only the rows beyond n are NaN. Reading the
  // wrong half therefore shows as a large residual. Dividing by the square root of n keeps the
  // off-diagonal part small as the order grows: at n = 4096 the divisor is 64.
  std::vector<double> a(static_cast<std::size_t>(ld * n), kNaN);
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = 0; i < n; ++i)
      a[i + j * ld] = i == j ? 1.0 + 0.5 * zmt_test::hashed_value(i, salt)
                             : zmt_test::hashed_value(i * 7 + j, salt) / std::sqrt(double(n));
  return a;
}

// Expects op(A) X = alpha B0 (left) or X op(A) = alpha B0 by the residual.
void expect_solved(const zmt_test::trsm_case& t, zmt_int m, zmt_int n, double alpha,
                   const std::vector<double>& a, zmt_int lda, const std::vector<double>& b0,
                   const std::vector<double>& x, zmt_int ldb, const std::string& what) {
  const zmt_int order = t.left ? m : n;
  // The diagonal is settled first, so a unit triangle never reads its stored diagonal. Otherwise
  // (r, c) is the stored position, and one on the far side of the diagonal counts as zero.
  const auto op = [&](zmt_int i, zmt_int p) {
    if (i == p) return t.nonunit ? a[i + i * lda] : 1.0;
    const zmt_int r = t.notrans ? i : p, c = t.notrans ? p : i;
    if (t.upper ? r > c : r < c) return 0.0;
    return a[r + c * lda];
  };
  double worst = 0;
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = 0; i < m; ++i) {
      // The sums are taken in long double so that, where that type is wider than double, the check
      // adds little rounding of its own.
      long double s = 0, mag = 0;
      for (zmt_int p = 0; p < order; ++p) {
        const long double v = t.left ? static_cast<long double>(op(i, p)) * x[p + j * ldb]
                                     : static_cast<long double>(x[i + p * ldb]) * op(p, j);
        s += v;
        mag += std::fabs(v);
      }
      const long double err = std::fabs(s - alpha * static_cast<long double>(b0[i + j * ldb]));
      // Dividing by the sum of magnitudes makes the error relative to the terms that went in; the
      // tiny constant avoids dividing zero by zero.
      const double rel = static_cast<double>(err / (mag + 1e-300L));
      if (rel > worst) worst = rel;
    }
  // The bound grows with the order: for 40 it is 64 x 40 x 2.3e-16, about 5.9e-13.
  EXPECT_LT(worst, 64 * order * 2.3e-16) << what;
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = m; i < ldb; ++i)
      ASSERT_TRUE(same_bits(x[i + j * ldb], b0[i + j * ldb])) << what << " row past m";
}

std::vector<zmt_test::trsm_case> all_cases() {
  std::vector<zmt_test::trsm_case> v;
  // The four bits of q become left, upper, notrans and nonunit in that order: 13 is left, upper,
  // transposed, non-unit.
  for (int q = 0; q < 16; ++q) v.push_back({bool(q & 8), bool(q & 4), bool(q & 2), bool(q & 1)});
  return v;
}

TEST(HcTrsm, SixteenCasesAgainstReference) {
  HC_OR_SKIP();
  // The sizes sit at and around 8, 16, 256, 2047 and 4096. The order is m for a left solve and n
  // for a right one, so mirrored pairs such as 2047 x 7 and 7 x 2047 give both sides the large
  // triangle.
  const zmt_int sizes[][2] = {{1, 1},    {7, 9},     {8, 16},   {9, 17},  {16, 7},
                              {17, 40},  {255, 24},  {256, 8},  {512, 9}, {17, 512},
                              {2047, 7}, {7, 2047},  {4096, 3}, {3, 4096}};
  int q = 0;
  for (const auto& s : sizes)
    for (const zmt_test::trsm_case& t : all_cases()) {
      const zmt_int m = s[0], n = s[1], order = t.left ? m : n;
      if (order >= 2047 && (q++ % 8) != 0) continue;  // an eighth of the cases at the big orders
      // Both leading dimensions exceed the row counts. The spare row of the triangle is NaN, and
      // the two spare rows of B are checked afterwards.
      const zmt_int lda = order + 1, ldb = m + 2;
      const auto a = triangle(order, lda, q);
      std::vector<double> b0(static_cast<std::size_t>(ldb * n));
      for (std::size_t i = 0; i < b0.size(); ++i) b0[i] = zmt_test::hashed_value(i, q + 3);
      std::vector<double> x = b0;
      const double alpha = q % 3 == 0 ? 1.0 : -1.5;
      ++q;
      std::string l[4] = {t.side(), t.uplo(), t.trans(), t.diag()};
      if (q % 2) {
        // Setting bit 0x20 turns an ASCII capital into its small letter, so half of the runs use
        // lower case, with "C" in place of a transposed letter.
        for (auto& c : l) c[0] = static_cast<char>(c[0] | 0x20);
        if (!t.notrans) l[2] = "C";
      }
      zmt_blas_avx512_hc_xdtrsm(l[0].c_str(), l[1].c_str(), l[2].c_str(), l[3].c_str(), &m, &n,
                                &alpha, a.data(), &lda, x.data(), &ldb, 1, 1, 1, 1);
      expect_solved(t, m, n, alpha, a, lda, b0, x, ldb,
                    t.name() + " " + std::to_string(m) + "x" + std::to_string(n));
    }
}

TEST(HcTrsm, AlphaZeroAndRefusedBuffer) {
  HC_OR_SKIP();
  const zmt_int m = 40, n = 300, ldb = 41;
  std::vector<double> b(static_cast<std::size_t>(ldb * n), kNaN);
  const double zero = 0.0;
  // The triangle is a null pointer, so alpha 0 has to return without reading it. B is all NaN, so
  // the zeros must be stored and cannot come from a multiplication.
  zmt_blas_avx512_hc_xdtrsm("R", "U", "N", "N", &m, &n, &zero, nullptr, &n, b.data(), &ldb, 1, 1,
                            1, 1);
  for (zmt_int j = 0; j < n; ++j)
    for (zmt_int i = 0; i < m; ++i) ASSERT_TRUE(same_bits(b[i + j * ldb], 0.0));

  // The four flags say right, upper, not transposed, non-unit, and have to agree with the letters
  // in the call below.
  const zmt_test::trsm_case t{false, true, true, true};
  const zmt_int lda = n;
  const auto a = triangle(n, lda, 9);
  std::vector<double> b0(static_cast<std::size_t>(ldb * n));
  for (std::size_t i = 0; i < b0.size(); ++i) b0[i] = zmt_test::hashed_value(i, 4);
  std::vector<double> x = b0;
  const double alpha = 2.5;
  const std::string printed = printed_by([&] {
    zmt_test::NoMemory no_memory;
    zmt_blas_avx512_hc_xdtrsm("R", "U", "N", "N", &m, &n, &alpha, a.data(), &lda, x.data(), &ldb,
                              1, 1, 1, 1);
  });
  // The missing buffer must be reported exactly once, and the solve must still be correct without
  // it.
  EXPECT_EQ(count_of(printed, "xtrsm"), 1) << printed;
  expect_solved(t, m, n, alpha, a, lda, b0, x, ldb, "refused buffer");
}

// The leaves on whole groups of 8 (passes of 16 and 8 on the packed
// triangle): one fused multiply-add per product in solve order, then the
// stored reciprocal.
TEST(HcTrsm, LeavesFollowTheSubstitutionModel) {
  HC_OR_SKIP();
  // Right: 24 rows (a pass of 16 and one of 8) against an order of 43 (five
  // blocks and three remaining columns); left: 24 columns against an order
  // of 40 (the left leaf's whole part).
  const zmt_int other = 24, lda = 45;
  // The packed triangle of order 43 with its diagonal takes 43 x 44 / 2 = 946 doubles, and the
  // work area holds a pass of 16 rows across 43 columns.
  std::vector<double> packed(43 * 44 / 2), work(16 * 43);
  // Both levels point at the same two buffers, which are reused for all sixteen cases.
  trsm_level table[2] = {{256, 256, 0, packed.data(), work.data(), 0},
                         {256, 256, 0, packed.data(), work.data(), 0}};
  const zmt_int last = 1;
  for (const zmt_test::trsm_case& t : all_cases()) {
    const zmt_int order = t.left ? 40 : 43;
    auto a = triangle(order, lda, 21);
    // Scaling each element by a spread value gives the sums terms of very different size, so
    // another order of operations would change the bits. The NaN rows are left alone.
    for (zmt_int i = 0; i < order * lda; ++i)
      if (!std::isnan(a[i])) a[i] *= zmt_test::spread_value(i, 3);
    const zmt_int m = t.left ? order : other, n = t.left ? other : order, ldb = m + 1;
    std::vector<double> b(static_cast<std::size_t>(ldb * n));
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = zmt_test::spread_value(i, 5);
    std::vector<double> want = b;
    const auto op = [&](zmt_int i, zmt_int p) {
      return t.notrans ? a[i + p * lda] : a[p + i * lda];
    };
    // Forward means starting at index 0. On the left a lower triangle used as stored, or an upper
    // one transposed, runs forward; on the right it is the other way round.
    const bool fwd = t.left ? t.upper != t.notrans : t.upper == t.notrans;
    for (zmt_int s = 0; s < order; ++s) {
      const zmt_int d = fwd ? s : order - 1 - s;
      // The model multiplies by a rounded reciprocal, as the leaf does. Dividing directly could
      // differ in the last bit.
      const double r = 1.0 / a[d + d * lda];
      for (zmt_int o = 0; o < other; ++o) {
        double& v = t.left ? want[d + o * ldb] : want[o + d * ldb];
        // The unknowns already solved are subtracted in the order in which they were solved, one
        // fused step each. A backward run therefore counts p down from order - 1.
        for (zmt_int q = 0; q < s; ++q) {
          const zmt_int p = fwd ? q : order - 1 - q;
          v = t.left ? std::fma(-op(d, p), want[p + o * ldb], v)
                     : std::fma(-op(p, d), want[o + p * ldb], v);
        }
        if (t.nonunit) v *= r;
      }
    }
    const unsigned char up = t.upper, nt = t.notrans, tr = !t.notrans;
    const double one = 1.0;
    (t.left ? zmt_blas_avx512_hc_dtrsm_left_ker : zmt_blas_avx512_hc_dtrsm_right_ker)(
        &up, &nt, &tr, t.diag(), &m, &n, &one, a.data(), &lda, b.data(), &ldb, 1, &last, table,
        nullptr);
    // The whole of b is compared, so the spare row under each column is checked along with the
    // solution.
    for (std::size_t i = 0; i < b.size(); ++i)
      ASSERT_TRUE(same_bits(b[i], want[i])) << t.name() << " at " << i;
  }
}

// The packed triangle: the forward upper form in blocks of 8 columns (the
// rectangle above row by row, the block's triangle column by column with
// the reciprocal of a non-unit diagonal), then the remaining columns.
TEST(HcTrsm, PackedTriangles) {
  const zmt_int lda = 20;
  std::vector<double> a(lda * 16);
  // Each value tells its own position: A(4, 3) is 404. A misplaced element can be traced straight
  // back to its row and column.
  for (zmt_int j = 0; j < 16; ++j)
    for (zmt_int i = 0; i < lda; ++i) a[i + j * lda] = 100.0 * i + j + 1;
  const auto A = [&](zmt_int i, zmt_int j) { return a[i + j * lda]; };
  std::vector<double> out(200, kNaN);
  zmt_int n = 9;
  zmt_blas_avx512_hc_dtrsm_copya_a8("R", "U", "N", "N", &n, a.data(), &lda, out.data());
  std::vector<double> want;
  // For order 9 the block form equals plain column order, because the ninth column alone follows
  // the first block of 8. That makes 9 x 10 / 2 = 45 values, and out[45] must stay NaN.
  for (zmt_int j = 0; j < 9; ++j) {
    for (zmt_int i = 0; i < j; ++i) want.push_back(A(i, j));
    want.push_back(1.0 / A(j, j));
  }
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same_bits(out[i], want[i])) << i;
  EXPECT_TRUE(std::isnan(out[45]));
  n = 5;
  zmt_blas_avx512_hc_dtrsm_copya_a8("r", "l", "n", "U", &n, a.data(), &lda, out.data());
  // A lower triangle is packed from its far corner so that it takes the forward upper form: index
  // i becomes 4 - i. The unit diagonal is not stored, which leaves 5 x 4 / 2 = 10 values.
  const double lower_unit[] = {A(4, 3), A(4, 2), A(3, 2), A(4, 1), A(3, 1),
                               A(2, 1), A(4, 0), A(3, 0), A(2, 0), A(1, 0)};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], lower_unit[i]) << i;
  // Order 16, non-unit: the second block starts at 36 with U(0..7, 8..15)
  // row by row; 136 values. Side L, uplo U, "T" is the same form as R U N.
  n = 16;
  std::fill(out.begin(), out.end(), kNaN);
  zmt_blas_avx512_hc_dtrsm_copya_a8("L", "U", "T", "N", &n, a.data(), &lda, out.data());
  // The first triangle fills 8 x 9 / 2 = 36 places, the 8 x 8 rectangle the next 64, and the
  // second triangle starts at 100. Within the rectangle neighbours are in the same row, so A(1, 8)
  // comes 8 places after A(0, 8).
  EXPECT_TRUE(same_bits(out[35], 1.0 / A(7, 7)));
  EXPECT_EQ(out[36], A(0, 8));
  EXPECT_EQ(out[37], A(0, 9));
  EXPECT_EQ(out[44], A(1, 8));
  EXPECT_TRUE(same_bits(out[100], 1.0 / A(8, 8)));
  EXPECT_EQ(out[101], A(8, 9));
  EXPECT_TRUE(same_bits(out[135], 1.0 / A(15, 15)));
  EXPECT_TRUE(std::isnan(out[136]));
}

// The unpacked solve: every case against the reference (alpha not read),
// and the left transposed sums regrouped from 561 terms on when B's column
// starts 8 bytes past a 64-byte boundary.
TEST(HcTrsm, UnpackedSolve) {
  HC_OR_SKIP();
  for (const zmt_test::trsm_case& t : all_cases()) {
    const zmt_int m = 19, n = 11, order = t.left ? m : n, lda = order + 2, ldb = m + 3;
    const auto a = triangle(order, lda, 31);
    std::vector<double> b0(static_cast<std::size_t>(ldb * n));
    for (std::size_t i = 0; i < b0.size(); ++i) b0[i] = zmt_test::hashed_value(i, 8);
    std::vector<double> x = b0;
    // If the routine read this zero scale, the solution would be all zeros; the residual is
    // checked for a scale of 1.
    const double ignored = 0.0;
    zmt_blas_avx512_hc_dtrsm_pst(t.side(), t.uplo(), t.trans(), t.diag(), &m, &n, &ignored,
                                 a.data(), &lda, x.data(), &ldb, 1, 1, 1, 1);
    expect_solved(t, m, n, 1.0, a, lda, b0, x, ldb, "unpacked " + t.name());
  }
  // Left, upper, transposed, unit: B(i) -= sum over k < i of A(k, i) B(k).
  const zmt_int m = 562, n = 1, lda = m;
  std::vector<double> a(static_cast<std::size_t>(m * m), 0.0), store(m + 16);
  for (zmt_int j = 0; j < m; ++j)
    for (zmt_int i = 0; i < j; ++i) a[i + j * lda] = zmt_test::spread_value(i + 3 * j, 2) * 1e-3;
  // From 8 bytes past the boundary, seven more doubles reach the next 64-byte line. That is the
  // head of 7 in the model below.
  double* b = store.data();
  while (reinterpret_cast<std::uintptr_t>(b) % 64 != 8) ++b;
  for (zmt_int i = 0; i < m; ++i) b[i] = zmt_test::spread_value(i, 4);
  std::vector<double> x(b, b + m);
  const double one = 1.0;
  const zmt_int ldb = m;
  zmt_blas_avx512_hc_dtrsm_pst("L", "U", "T", "U", &m, &n, &one, a.data(), &lda, b, &ldb, 1, 1, 1,
                               1);
  // The model: x solved row by row with the set's grouping of each sum.
  for (zmt_int i = 0; i < m; ++i) {
    const zmt_int L = i;
    double P[8] = {}, Q[8] = {};
    const auto add = [&](double* acc, zmt_int from, zmt_int count) {
      for (zmt_int l = 0; l < count; ++l)
        acc[l] = std::fma(a[from + l + i * lda], x[from + l], acc[l]);
    };
    zmt_int t = 0;
    if (L >= 561) {  // 7 terms to the next 64-byte boundary
      add(P, 0, 7);
      t = 7;
    }
    // Rows 16 to 31 of each step are added before rows 0 to 15, and this order decides the bits.
    // With 561 terms, the head of 7 is followed by 17 steps of 32, up to term 551, and then by
    // groups of 8 and 2.
    for (; t + 32 <= L; t += 32) add(P, t + 16, 8), add(Q, t + 24, 8), add(P, t, 8), add(Q, t + 8, 8);
    for (; t < L; t += 8) add(P, t, std::min<zmt_int>(8, L - t));
    double U[8], V[4];
    for (int l = 0; l < 8; ++l) U[l] = P[l] + Q[l];
    for (int l = 0; l < 4; ++l) V[l] = U[l] + U[l + 4];
    // The row's sum is built up on its own and subtracted once, in place of reducing x[i] term by
    // term.
    x[i] = x[i] - ((V[0] + V[2]) + (V[1] + V[3]));
    ASSERT_TRUE(same_bits(b[i], x[i])) << "row " << i << " (" << L << " terms)";
  }
}

// Operands that end right before an unreadable page: the entry (small-k,
// unpacked and packed roads, every letter pair), the DTRSM entry and the
// DGEMV read nothing past them.
TEST(HcPageEnd, OperandsEndBeforeAnUnreadablePage) {
  HC_OR_SKIP();
  const struct {
    zmt_int m, n, k;
  } shapes[] = {{10, 10, 10}, {7, 30, 8}, {17, 61, 9}, {9, 33, 337}};
  for (const auto& s : shapes)
    for (const char* l : {"NN", "NT", "TN", "TT"}) {
      const bool ta = l[0] == 'T', tb = l[1] == 'T';
      // The leading dimensions equal the row counts, so there is no gap and the last element of
      // each operand is also its last double before the page.
      const zmt_int lda = ta ? s.k : s.m, ldb = tb ? s.n : s.k, ldc = s.m;
      const std::size_t na = lda * (ta ? s.m : s.k), nb = ldb * (tb ? s.k : s.n), nc = ldc * s.n;
      zmt_test::page_end pa(na), pb(nb), pc(nc);
      ASSERT_TRUE(pa.end() && pb.end() && pc.end());
      double *a = pa.last(na), *b = pb.last(nb), *c = pc.last(nc);
      for (std::size_t i = 0; i < na; ++i) a[i] = zmt_test::hashed_value(i, 1);
      for (std::size_t i = 0; i < nb; ++i) b[i] = zmt_test::hashed_value(i, 2);
      for (std::size_t i = 0; i < nc; ++i) c[i] = zmt_test::hashed_value(i, 3);
      const double alpha = 1.0, beta = 1.0;
      const char sa[2] = {l[0], 0}, sb[2] = {l[1], 0};
      // There is nothing to compare here: a read or write beyond an operand would fault and end
      // the test program.
      zmt_blas_avx512_hc_xdgemm(sa, sb, &s.m, &s.n, &s.k, &alpha, a, &lda, b, &ldb, &beta, c,
                                &ldc, 1, 1);
    }
  for (const zmt_test::trsm_case& t : all_cases()) {
    const zmt_int m = 21, n = 13, order = t.left ? m : n;
    zmt_test::page_end pa(order * order), pb(m * n);
    // With the leading dimension equal to the order the triangle has no NaN rows, and it is copied
    // so that it ends at the page.
    const auto tri = triangle(order, order, 5);
    std::copy(tri.begin(), tri.end(), pa.last(order * order));
    double* b = pb.last(m * n);
    for (zmt_int i = 0; i < m * n; ++i) b[i] = zmt_test::hashed_value(i, 6);
    const double alpha = 0.5;
    zmt_blas_avx512_hc_xdtrsm(t.side(), t.uplo(), t.trans(), t.diag(), &m, &n, &alpha,
                              pa.last(order * order), &order, b, &m, 1, 1, 1, 1);
  }
  for (const char* tr : {"N", "T"}) {
    // 37 rows are four vectors of 8 and a remainder of 5, so the last access of a column is a
    // partial one.
    const zmt_int m = 37, n = 11, one = 1;
    const zmt_int lx = *tr == 'N' ? n : m, ly = *tr == 'N' ? m : n;
    zmt_test::page_end pa(m * n), px(lx), py(ly);
    double *a = pa.last(m * n), *x = px.last(lx), *y = py.last(ly);
    for (zmt_int i = 0; i < m * n; ++i) a[i] = zmt_test::hashed_value(i, 7);
    for (zmt_int i = 0; i < lx; ++i) x[i] = 1.0;
    for (zmt_int i = 0; i < ly; ++i) y[i] = 1.0;
    const double alpha = 1.0, beta = 0.5;
    zmt_blas_avx512_hc_xdgemv(tr, &m, &n, &alpha, a, &m, x, &one, &beta, y, &one, 1);
  }
}

// ---- DGEMV ----------------------------------------------------------------

TEST(HcGemv, EdgeCasesAgainstReference) {
  HC_OR_SKIP();
  struct gcase {
    const char* trans;
    zmt_int m, n, incx, incy;
    double alpha, beta;
  };
  const gcase cases[] = {{"N", 1000, 128, 1, 1, 0.5, 0.0},  {"N", 1001, 129, 1, 2, -1.0, 2.0},
                         {"T", 1000, 128, -2, 1, 0.5, 1.0}, {"c", 1001, 129, 1, -3, 1.5, 0.0},
                         {"n", 7, 3, -1, -1, 2.0, 0.5},     {"t", 33, 5, 3, 2, 1.0, -1.0}};
  for (const gcase& g : cases) {
    // Masking with 0xDF turns a small letter into its capital, so "n" counts as "N"; "T", "t" and
    // "c" are taken as transposed.
    const bool tr = !((*g.trans & 0xDF) == 'N');
    const zmt_int lx = tr ? g.m : g.n, ly = tr ? g.n : g.m, lda = g.m + 1;
    std::vector<double> a(static_cast<std::size_t>(lda * g.n)), x(lx * std::labs(g.incx)),
        y(ly * std::labs(g.incy));
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = zmt_test::hashed_value(i, 1);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = zmt_test::hashed_value(i, 2);
    // With beta 0 the old y must not be read, so it is filled with NaN.
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = g.beta == 0.0 ? kNaN : zmt_test::hashed_value(i, 3);
    std::vector<double> y0 = y;
    zmt_blas_avx512_hc_xdgemv(g.trans, &g.m, &g.n, &g.alpha, a.data(), &lda, x.data(), &g.incx,
                              &g.beta, y.data(), &g.incy, 1);
    const auto xi = [&](zmt_int t) { return x[zmt_test::pos(t, lx, g.incx)]; };
    for (zmt_int t = 0; t < ly; ++t) {
      long double s = 0, mag = 0;
      for (zmt_int p = 0; p < lx; ++p) {
        const long double v = static_cast<long double>(tr ? a[p + t * lda] : a[t + p * lda]) * xi(p);
        s += v;
        mag += std::fabs(v);
      }
      const zmt_int at = zmt_test::pos(t, ly, g.incy);
      const long double want =
          g.alpha * s + (g.beta == 0.0 ? 0.0L : static_cast<long double>(g.beta) * y0[at]);
      // The bound follows the number of terms and their summed magnitudes; the added 1 leaves room
      // when those are small and for the beta * y part.
      EXPECT_LE(std::fabs(y[at] - want), 8 * lx * 2.3e-16 * (std::fabs(g.alpha) * mag + 1))
          << g.trans << " " << g.m << "x" << g.n << " at " << t;
    }
  }
  // m or n of 0, or alpha 0 with beta 1: y untouched; alpha 0, beta 0: zeros.
  std::vector<double> y(4, kNaN);
  const zmt_int four = 4, zero = 0, one = 1;
  const double a0 = 0.0, b1 = 1.0, b0 = 0.0;
  // Matrix and x are null in these calls, so the early returns must come before any access. With m
  // = 0, y stays untouched even though beta is 0.
  zmt_blas_avx512_hc_xdgemv("N", &zero, &four, &b1, nullptr, &four, nullptr, &one, &b0, y.data(),
                            &one, 1);
  zmt_blas_avx512_hc_xdgemv("N", &four, &four, &a0, nullptr, &four, nullptr, &one, &b1, y.data(),
                            &one, 1);
  for (double v : y) EXPECT_TRUE(std::isnan(v));
  // Here y still holds NaN from above, so the zeros must be stored and not computed as 0 * y.
  zmt_blas_avx512_hc_xdgemv("T", &four, &four, &a0, nullptr, &four, nullptr, &one, &b0, y.data(),
                            &one, 1);
  for (double v : y) EXPECT_TRUE(same_bits(v, 0.0));
}

// ---- DTRSV diagonal-block kernels ----------------------------------------

// Sum of eight lanes by halving: v_k + v_(k+4), then + v_(k+2), then 0 + 1.
double halving(const double* v) {
  double w[4];
  for (int k = 0; k < 4; ++k) w[k] = v[k] + v[k + 4];
  return (w[0] + w[2]) + (w[1] + w[3]);
}

// Rows before the next 64-byte boundary of col (at most cnt); none when col
// is not 8-byte aligned.
zmt_int head_of(const double* col, zmt_int cnt) {
  const std::uintptr_t u = reinterpret_cast<std::uintptr_t>(col);
  if (u % 8 != 0) return 0;
  // A column 24 bytes past a line has (64 - 24) / 8 = 5 rows before the next one. The inner
  // remainder turns a full 64 into 0 for a column that is already aligned.
  return std::min<zmt_int>(static_cast<zmt_int>((64 - u % 64) % 64 / 8), cnt);
}

// -sum col(e)·x(e), e < cnt, in this program's two-accumulator form: the
// head's h rows in lanes 0..h-1 of P, then 32 rows a step (P rows 0-7 and
// 16-23, Q rows 8-15 and 24-31), the rest 8 at a time into P; P + Q halved.
template <class X>
double earlier_two(zmt_int cnt, zmt_int h, const double* col, X x) {
  double p[8] = {}, q[8] = {};
  // stepped is the first row after the whole steps of 32: with 45 rows and a head of 5 it is 5 +
  // 32 = 37, and the last 8 rows go to P.
  const zmt_int stepped = h + (cnt - h) / 32 * 32;
  for (zmt_int e = 0; e < cnt; ++e) {
    if (e < h) {
      p[e] = std::fma(-col[e], x(e), p[e]);
      continue;
    }
    const zmt_int d = e - h;
    // d / 8 numbers the groups of eight within a step, and the odd ones go to Q. Past stepped the
    // group number no longer matters. The column is negated, so the callers add the result.
    double& acc = e < stepped && d % 32 / 8 % 2 == 1 ? q[d % 8] : p[d % 8];
    acc = std::fma(-col[e], x(e), acc);
  }
  double v[8];
  for (int l = 0; l < 8; ++l) v[l] = p[l] + q[l];
  return halving(v);
}

// The same sum with eight accumulators (the strided upper form): the head
// into A0, 64 rows a step (A_g rows 8g..8g+7), the rest 8 at a time into
// A0, A1, ...; the accumulators added as a halving tree, then the lanes.
template <class X>
double earlier_eight(zmt_int cnt, const double* col, X x) {
  double v[8][8] = {};
  // With 75 rows and a head of 3, one step of 64 ends at row 67 and the remaining 8 rows go to the
  // first accumulator.
  const zmt_int h = head_of(col, cnt), stepped = h + (cnt - h) / 64 * 64;
  for (zmt_int e = 0; e < cnt; ++e) {
    const zmt_int d = e - h;
    double& acc = e < h         ? v[0][e]
                  : e < stepped ? v[d % 64 / 8][d % 8]
                                : v[(e - stepped) / 8][d % 8];
    acc = std::fma(-col[e], x(e), acc);
  }
  // Accumulators 4 to 7 are folded into 0 to 3, then 2 and 3 into 0 and 1, then 1 into 0. Another
  // pairing would round differently.
  for (int half = 4; half >= 1; half /= 2)
    for (int g = 0; g < half; ++g)
      for (int l = 0; l < 8; ++l) v[g][l] += v[g + half][l];
  return halving(v[0]);
}

// The current program's many-core unit-stride sum (P the first, Q the second
// eight of every 16, rest into P; t = P + Q, u_k = t_k + t_(k+4),
// (u1+u2)+(u0+u3)), only to show that the data tell the two apart.
double current_two(zmt_int cnt, const double* col, const double* x) {
  double p[8] = {}, q[8] = {};
  zmt_int i = 0;
  for (; cnt - i >= 16; i += 16)
    for (int l = 0; l < 8; ++l) {
      p[l] = std::fma(-col[i + l], x[i + l], p[l]);
      q[l] = std::fma(-col[i + 8 + l], x[i + 8 + l], q[l]);
    }
  // i is a multiple of 16 when this loop starts, so the remaining rows begin in lane 0.
  for (; i < cnt; ++i) p[i % 8] = std::fma(-col[i], x[i], p[i % 8]);
  double u[4];
  for (int k = 0; k < 4; ++k) u[k] = (p[k] + q[k]) + (p[k + 4] + q[k + 4]);
  return (u[1] + u[2]) + (u[0] + u[3]);
}

// Transposed block solve of this program's many-core set on contiguous b,
// in the order of the unit-stride path or of the strided one; `current`
// takes the current program's unit-stride sums instead.
void model_dots(bool upper, bool unit, bool strided, zmt_int n, const double* a, zmt_int lda,
                double* b, bool current = false) {
  auto A = [&](zmt_int i, zmt_int j) { return a[i + j * lda]; };
  // Here the diagonal divides directly, unlike in the DTRSM leaves, which multiply by a stored
  // reciprocal.
  auto finish = [&](double t, zmt_int j) { return unit ? t : t / A(j, j); };
  // An empty sum must be skipped and not added as zero, because -0.0 + 0.0 gives +0.0 and would
  // change the sign bit.
  auto plus = [](double v, double r, zmt_int cnt) { return cnt > 0 ? v + r : v; };
  if (!strided) {
    auto sum = [&](zmt_int cnt, zmt_int h, zmt_int first, zmt_int j) {
      const double* col = a + first + j * lda;
      if (current) return current_two(cnt, col, b + first);
      return earlier_two(cnt, h, col, [&](zmt_int e) { return b[first + e]; });
    };
    zmt_int s = 0;
    for (; n - s >= 2; s += 2) {
      // Unknowns are solved in pairs: 0 and 1 first for the upper form, n - 1 and n - 2 first for
      // the lower one.
      const zmt_int j = upper ? s : n - 1 - s, j2 = upper ? j + 1 : j - 1;
      const zmt_int first = upper ? 0 : j + 1, cnt = upper ? j : n - 1 - j;
      // The head is measured on the first column of the pair and used for both, even where the
      // second column starts at another phase. Since the address matters, the model needs a matrix
      // at the same alignment as the kernel's.
      const zmt_int h = head_of(a + first + j * lda, cnt);
      const double r1 = sum(cnt, h, first, j), r2 = sum(cnt, h, first, j2);
      b[j] = finish(plus(b[j], r1, cnt), j);
      // The second unknown first takes its own sum over the rows both share, and only then the
      // fused term of its just solved partner.
      b[j2] = finish(std::fma(-b[j], A(j, j2), plus(b[j2], r2, cnt)), j2);
    }
    if (s < n) {
      // An odd order leaves one unknown: the last row for the upper form, row 0 for the lower one.
      const zmt_int r = upper ? n - 1 : 0, first = upper ? 0 : 1;
      const zmt_int h = head_of(a + first + r * lda, n - 1);
      b[r] = finish(plus(b[r], sum(n - 1, h, first, r), n - 1), r);
    }
    return;
  }
  for (zmt_int k = 0; k < n; ++k) {
    const zmt_int j = upper ? k : n - 1 - k;
    // Strided solves go one unknown at a time. The upper form uses eight accumulators with an
    // aligned head, the lower form two accumulators and no head.
    const double r = upper ? earlier_eight(j, a + j * lda, [&](zmt_int e) { return b[e]; })
                           : earlier_two(n - 1 - j, 0, a + j + 1 + j * lda,
                                         [&](zmt_int e) { return b[j + 1 + e]; });
    b[j] = finish(plus(b[j], r, upper ? j : n - 1 - j), j);
  }
}

// The transposed kernels bit for bit against this program's order: values
// over 24 binades, orders 1-32 and two longer ones (the 32- and 64-row
// steps), A at every 8-byte phase of a 64-byte line (the head), strides 1,
// -1, -3 and 2, the unit kernels with NaN on the diagonal. The column
// kernels, whose results no order changes, are checked likewise. On these
// data the current program's unit-stride sums give other bits (counted).
TEST(HcEarlierTrsv, BlockKernelsFollowThisProgramsOrder) {
  HC_OR_SKIP();
  using kernel_fn = void (*)(const zmt_int*, const double*, const zmt_int*, double*, const zmt_int*);
  const kernel_fn dots[4] = {zmt_blas_avx512_hc_dtrsv_utn, zmt_blas_avx512_hc_dtrsv_utu,
                             zmt_blas_avx512_hc_dtrsv_ltn, zmt_blas_avx512_hc_dtrsv_ltu};
  const kernel_fn columns[4] = {zmt_blas_avx512_hc_dtrsv_unn, zmt_blas_avx512_hc_dtrsv_unu,
                                zmt_blas_avx512_hc_dtrsv_lnn, zmt_blas_avx512_hc_dtrsv_lnu};
  std::vector<zmt_int> orders;
  for (zmt_int n = 1; n <= 32; ++n) orders.push_back(n);
  orders.push_back(45);
  orders.push_back(75);
  int differ_from_current = 0;
  for (zmt_int n : orders) {
    const zmt_int lda = n + 3;
    std::vector<double> src(static_cast<std::size_t>(lda * n));
    for (zmt_int q = 0; q < lda * n; ++q) {
      const double v = zmt_test::spread_value(q, 40);
      // Elements with equal row and column get a magnitude of at least 1 with the sign kept, and
      // the rest are divided by 8192, so the divisions and the growth of the solution stay
      // moderate.
      src[q] = q % lda == q / lda ? std::copysign(1.0 + std::fabs(v) / 4096.0, v) : v / 8192.0;
    }
    std::vector<double> b(static_cast<std::size_t>(n));
    for (zmt_int i = 0; i < n; ++i) b[i] = zmt_test::spread_value(i, 41);
    // Orders up to 32 try all eight phases; the two long ones use offsets 0, 3 and 6 to save time.
    for (std::size_t aoff = 0; aoff < 8; aoff += n <= 32 ? 1 : 3) {
      zmt_test::buffer abuf(src.size() + 8);
      double* a = abuf.at(aoff);
      std::copy(src.begin(), src.end(), a);
      for (bool upper : {true, false})
        for (bool unit : {false, true}) {
          double* akp = a;
          zmt_test::buffer kbuf(src.size() + 8);
          if (unit) {
            // The copy sits at the same offset as a, so the kernel finds the same head as the
            // model. The model keeps reading a, whose diagonal is an ordinary number.
            akp = kbuf.at(aoff);
            std::copy(src.begin(), src.end(), akp);
            for (zmt_int i = 0; i < n; ++i) akp[i + i * lda] = kNaN;
          }
          for (zmt_int inc : {1, -1, -3, 2}) {
            std::vector<double> want = b;
            // A stride of -1 counts as strided here: only +1 takes the paired order.
            model_dots(upper, unit, inc != 1, n, a, lda, want.data());
            if (inc == 1) {
              std::vector<double> now = b;
              model_dots(upper, unit, false, n, a, lda, now.data(), true);
              differ_from_current += now != want;
            }
            // The gaps between strided elements are NaN, so a kernel that used one as a value
            // would spoil its result.
            std::vector<double> xs(zmt_test::span(n, inc), kNaN);
            for (zmt_int i = 0; i < n; ++i) xs[zmt_test::pos(i, n, inc)] = b[i];
            // The pointer rule differs for negative strides: the upper transposed kernels take the
            // lowest address, the lower ones the address of logical element 0. For inc = -1 the
            // latter is the last element in storage.
            dots[(upper ? 0 : 2) + (unit ? 1 : 0)](
                &n, akp, &lda, upper ? xs.data() : xs.data() + zmt_test::pos(0, n, inc), &inc);
            for (zmt_int i = 0; i < n; ++i)
              ASSERT_TRUE(same_bits(xs[zmt_test::pos(i, n, inc)], want[i]))
                  << (upper ? "ut" : "lt") << (unit ? "u" : "n") << " n " << n << " aoff " << aoff
                  << " inc " << inc << " x" << i;
            // Column updates: one fused step per element and column.
            std::vector<double> cw = b;
            // Each solved unknown is removed from the rows still open before the next one is
            // solved. The upper form works from the last column down, so every element gets its
            // updates in one fixed order.
            for (zmt_int k = 0; k < n; ++k) {
              const zmt_int j = upper ? n - 1 - k : k;
              if (!unit) cw[j] = cw[j] / a[j + j * lda];
              for (zmt_int i = upper ? 0 : j + 1; i < (upper ? j : n); ++i)
                cw[i] = std::fma(-cw[j], a[i + j * lda], cw[i]);
            }
            std::vector<double> xc(zmt_test::span(n, inc), kNaN);
            for (zmt_int i = 0; i < n; ++i) xc[zmt_test::pos(i, n, inc)] = b[i];
            // The column kernels take the address of logical element 0 in both forms, unlike the
            // upper transposed kernels above.
            columns[(upper ? 0 : 2) + (unit ? 1 : 0)](&n, akp, &lda,
                                                      xc.data() + zmt_test::pos(0, n, inc), &inc);
            for (zmt_int i = 0; i < n; ++i)
              ASSERT_TRUE(same_bits(xc[zmt_test::pos(i, n, inc)], cw[i]))
                  << (upper ? "un" : "ln") << (unit ? "u" : "n") << " n " << n << " inc " << inc;
          }
        }
    }
  }
  // The count covers unit stride only: 32 orders x 8 phases x 4 kernels plus 2 x 3 x 4 make 1048
  // cases. If few of them differed, the bit comparisons would say little about the order of
  // summation.
  EXPECT_GT(differ_from_current, 100) << "the data must tell the two programs' sums apart";
}

}  // namespace

#endif  // ZMT_BITS == 64
