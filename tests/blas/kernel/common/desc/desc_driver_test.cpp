// The shared descriptor driver's beta rule and refused-buffer paths, one row
// per set that runs it (sx3 and avx; in the 32-bit program also the sx
// set's two descriptors): which orders hand a zero beta to their kernels
// and which clear C first (seen by a kernel stand-in that records the beta
// it gets and runs the set's own kernel entry; in the 32-bit program the sx
// and sx3 kernels always add, so no order hands them a zero beta), and what
// a refused work block leaves behind: a report under the set's name in the
// earlier release ("DGEMM" for sx, "xgemm" for avx and the 64-bit sx3, none
// for the 32-bit sx3), the unpacked product for the orders that pack for
// themselves, 1 with C untouched for the orders that take packed operands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blas/kernel/avx/level3/avx_level3.h"
#include "blas/kernel/common/desc/gemm_ker_entry.h"
#include "blas/kernel/sx/sx_gemm.h"
#include "blas/kernel/sx3/sx3_gemm.h"
#include "support/blas_values.h"
#include "support/host_cpu.h"
#include "support/no_memory.h"
#include "tests/blas/kernel/common/desc/desc_run.h"
#include "tests/blas/models/gemm_reference.h"
#include "tests/blas/models/vendor_gemm_problem.h"

ZMT_KSET_DECLARE_SET(sx)
ZMT_KSET_DECLARE_SET(sx3)
ZMT_KSET_DECLARE_SET(avx)

namespace {

using gemm_reference::c_block;
using gemm_reference::expect_product;
using gemm_reference::operand;
using zmt_test::kNaN;
using zmt_test::same_bits;

struct SetRow {
  const char* name;
  bool (*runs)();
  const gemm_ker_entry* table;
  int entry;
  desc_run::par_fn par;
  desc_run::mscale_fn mscale;
  // The kernels always add to C: no order hands them a zero beta.
  bool kernels_add;
  // The name a refused work block is reported under in the earlier release
  // (nullptr: not reported).
  const char* report;
};

bool sx_runs() { return zmt_test::host_cpu().ssse3; }
bool sx3_runs() { return zmt_test::host_cpu().sse42; }
bool avx_runs() { return zmt_test::host_cpu().avx; }

constexpr bool k32 = ZMT_BITS == 32;
const SetRow kSets[] = {
#if ZMT_BITS == 32
    {"sx_plain", sx_runs, zmt_sx_d_all_gemm_ker, 0, zmt_blas_sx_xdgemm_par,
     zmt_blas_sx_dgemm_mscale, true, "DGEMM"},
    {"sx_qtw", sx_runs, zmt_sx_d_all_gemm_ker, 1, zmt_blas_sx_xdgemm_par,
     zmt_blas_sx_dgemm_mscale, true, "DGEMM"},
#endif
    {"sx3", sx3_runs, zmt_sx3_d_all_gemm_ker, 0, zmt_blas_sx3_xdgemm_par,
     zmt_blas_sx3_dgemm_mscale, k32, k32 ? nullptr : "xgemm"},
    {"avx", avx_runs, zmt_avx_d_all_gemm_ker, 0, zmt_blas_avx_xdgemm_par,
     zmt_blas_avx_dgemm_mscale, false, "xgemm"},
};

class DescDriver : public ::testing::TestWithParam<SetRow> {
 protected:
  void SetUp() override {
    if (!GetParam().runs())
      GTEST_SKIP() << "this processor cannot run the " << GetParam().name << " set";
  }
};

// The kernel stand-in: records each beta, then runs the set's entry.
gemm_desc_ker0_fn g_kernel = nullptr;
std::vector<double>& seen_betas() {
  static std::vector<double> v;
  return v;
}
void recording_kernel(const char* ta, const char* tb, const zmt_int* m, const zmt_int* n,
                      const zmt_int* k, const double* alpha, const double* a,
                      const zmt_int* a_layout, const double* b, const zmt_int* b_layout,
                      const double* beta, double* c, const zmt_int* ldc, double* ext,
                      std::int32_t mode) {
  seen_betas().push_back(*beta);
  g_kernel(ta, tb, m, n, k, alpha, a, a_layout, b, b_layout, beta, c, ldc, ext, mode);
}

// Whether an order hands a zero beta to its first depth block's kernels,
// per release; every other beta but 1 is applied to C first.
struct ZeroBetaRow {
  int version;
  bool current, earlier;
};
const ZeroBetaRow kZeroBeta[] = {
    {2, true, false}, {8, true, false}, {128, true, true}, {256, false, false}};

TEST_P(DescDriver, OrdersPassAZeroBetaOrScaleFirstByRelease) {
  const SetRow& set = GetParam();
  for (const ZeroBetaRow& row : kZeroBeta)
    for (double beta : {0.0, 2.5}) {
      // Three depth blocks for the orders that walk the depth, one for
      // order 8 (which multiplies over its first block only).
      const zmt_int m = 37, n = 19, k = row.version == 8 ? 60 : 300;
      operand a(m, k, true, 1, 1), b(k, n, false, 2, 2);
      c_block in(m, n, 3);
      if (beta == 0.0) in.at(0, 0) = in.at(m - 1, n - 1) = kNaN;
      c_block out = in;
      gemm_kernel_desc d = desc_run::desc_of(set.table, set.entry);
      d.kb = 128;
      g_kernel = reinterpret_cast<gemm_desc_ker0_fn>(d.kernel);
      d.kernel = reinterpret_cast<gemm_desc_kernel_fn>(recording_kernel);
      seen_betas().clear();
      const std::string what = std::string(set.name) + " order " +
                               std::to_string(row.version) + " beta " + std::to_string(beta);
      ASSERT_EQ(desc_run::run_version(d, set.par, set.mscale, row.version, "T", "N", m, n, k,
                                      0.75, a, b, beta, out),
                0)
          << what;
      expect_product(0.75, a, b, beta, in, out, what);
      const bool zero_to_kernel =
          beta == 0.0 && !set.kernels_add && (ZMT_PREV_RELEASE ? row.earlier : row.current);
      ASSERT_FALSE(seen_betas().empty()) << what;
      int zeros = 0;
      for (double bt : seen_betas()) {
        EXPECT_TRUE(same_bits(bt, 1.0) || (zero_to_kernel && same_bits(bt, 0.0)))
            << what << ": the kernel got beta " << bt;
        zeros += same_bits(bt, 0.0);
      }
      if (zero_to_kernel) {
        EXPECT_GT(zeros, 0) << what;
      }
    }
}

// A refused work block: one report under the set's name (code 1089) in the
// earlier release, none in the current one, nothing printed; orders 2, 4,
// 128 and 256 compute the product unpacked and return 0, orders 8 to 64
// return 1 before they touch C (order 64's caller has scaled C itself for a
// beta other than 1, and in the 64-bit program other than 0).
TEST_P(DescDriver, RefusedBlockIsReportedThenHandledPerOrder) {
  const SetRow& set = GetParam();
  for (int version : {2, 4, 128, 256, 8, 16, 32, 64})
    for (double beta : {0.0, -2.5}) {
      const zmt_int m = 21, n = 9, k = 11;
      operand a(m, k, true, 1, 5), b(k, n, false, 1, 6);
      c_block in(m, n, 7);
      if (beta == 0.0) in.at(0, 0) = kNaN;
      c_block out = in;
      const std::string what = std::string(set.name) + " order " + std::to_string(version) +
                               " beta " + std::to_string(beta);
      const bool caller_packed = version >= 8 && version <= 64;
      if (version == 64 && (k32 || beta != 0.0)) {
        zmt_int mm = m, nn = n;
        set.mscale(&mm, &nn, &beta, in.v.data(), &in.ld);
      }
      vendor_test::ReportRecorder reports;
      testing::internal::CaptureStderr();
      int r;
      {
        zmt_test::NoMemory no_memory;
        r = desc_run::run_version(desc_run::desc_of(set.table, set.entry), set.par, set.mscale,
                                  version, "T", "N", m, n, k, 0.5, a, b, beta, out);
      }
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << what;
      const bool reported = ZMT_PREV_RELEASE && set.report != nullptr;
      EXPECT_EQ(reports.seen(), std::vector<std::string>(
                                    reported ? 1 : 0, std::string(reported ? set.report : "") + " 1089"))
          << what;
      if (caller_packed) {
        EXPECT_EQ(r, 1) << what;
        for (std::size_t i = 0; i < in.v.size(); ++i)
          ASSERT_TRUE(same_bits(in.v[i], out.v[i])) << what << " element " << i;
      } else {
        EXPECT_EQ(r, 0) << what;
        expect_product(0.5, a, b, beta, in, out, what);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, DescDriver, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<SetRow>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
