// The one-card static and hybrid LU offloads with the card stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lapack/lapack.h"
#include "lapack/lu/lu_check.h"
#include "offload/prev/lu/ao_lu.h"
#include "offload_fixture.h"
#include "service/threads/threads.h"

namespace {

using offload_test::OffloadTest;

TEST(LuVariants, CardLeadingDimension) {
  EXPECT_EQ(zmt_lapack_sao_card_ld(8192), 9024);  // 8256 is 64 past 8192: 8512, then + 512
  EXPECT_EQ(zmt_lapack_sao_card_ld(8256), 8576 + 512);  // 8320 is 128 past 8192
  EXPECT_EQ(zmt_lapack_sao_card_ld(7936), 8000);   // 8000 mod 8192 >= 7936: no pad
  // 16384 + 64 = 16448 is 64 past a multiple of 8192, so 256 is added to give 16704, then 512
  // more: 17216.
  EXPECT_EQ(zmt_lapack_sao_card_ld(16384), 16704 + 512);
}

class LuHybrid : public OffloadTest {
 protected:
  void SetUp() override {
    OffloadTest::SetUp();
    // The tests change the process-wide thread count, so it is kept here for TearDown to put back.
    old_threads_ = zmt_serv_get_max_threads();
  }
  void TearDown() override {
    zmt_serv_set_num_threads(old_threads_);
    OffloadTest::TearDown();
  }
  int old_threads_ = 1;
};

TEST_F(LuHybrid, AgreesWithHostLu) {
  struct Case {
    int64_t n;
    int threads;
    const char* memory;
  };
  // Small card memory keeps the card's block small (a small card zone).
  const Case cases[] = {{128, 2, nullptr}, {640, 2, nullptr}, {700, 4, "2M"}, {800, 8, "3M"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + " threads=" + std::to_string(c.threads));
    // Each case needs its own card start: the memory limit must be in the environment before
    // start_cards, and clearing the record also zeroes the call counts.
    zmt_aa_fw::reset_for_tests();
    reset_card_state(state());
    if (c.memory != nullptr) setenv("ZMT_HC_MAX_MEMORY", c.memory, 1);
    else unsetenv("ZMT_HC_MAX_MEMORY");
    start_cards();
    zmt_serv_set_num_threads(c.threads);
    const int64_t n = c.n;
    const std::vector<double> a0 = lu_check::clear_pivot_matrix(n, n, n, 21);
    std::vector<double> host = a0, a = a0;
    std::vector<int64_t> hp(n), ipiv(n);
    // Starting at -5 proves that the offload itself wrote the 0 expected below.
    int64_t hinfo = 0, info = -5;
    zmt_lapack_dgetrf(&n, &n, host.data(), &n, hp.data(), &hinfo);
    // Counted after the cards have started, so only launches made by the offload call show up.
    const int before = state()->calls[qvb_entry_QVBPipelineRunFunction];
    EXPECT_EQ(zmt_lapack_hao_dgetrf_offload(1, &n, &n, a.data(), &n, ipiv.data(), &info), 0);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(ipiv, hp);
    EXPECT_LT(lu_check::lu_residual(n, n, a0, a, n, ipiv), 16.0);
    // At n = 128 the call still returns 0 but launches nothing on a card; the larger sizes must
    // launch at least once.
    if (n > 128) EXPECT_GT(state()->calls[qvb_entry_QVBPipelineRunFunction], before);
    else EXPECT_EQ(state()->calls[qvb_entry_QVBPipelineRunFunction], before) << "host only";
  }
}

TEST_F(LuHybrid, CardFailureAnswersMinusOne) {
  start_cards();
  zmt_serv_set_num_threads(2);
  const int64_t n = 700;
  std::vector<double> a = lu_check::clear_pivot_matrix(n, n, n, 2);
  std::vector<int64_t> ipiv(n);
  int64_t info = 0;
  state()->fail_entry = qvb_entry_QVBPipelineRunFunction;
  state()->fail_call = 2;
  EXPECT_EQ(zmt_lapack_hao_dgetrf_offload(1, &n, &n, a.data(), &n, ipiv.data(), &info), -1);
  // Disarmed before TearDown, whose shutdown must not meet the injected failure.
  state()->fail_entry = -1;
}

}  // namespace

namespace {

// The worker's whole-matrix card LU, as the static offload runs it.
TEST_F(LuHybrid, CardLuFunction) {
  start_cards();
  const int64_t n = 200, ldc = 256;
  std::vector<int64_t> known;
  const std::vector<double> a0 = lu_check::dominant_matrix(n, n, n, 13, known, {150});
  uint64_t matrix = 0, pivots = 0, info = 0;
  ASSERT_EQ(zmt_ueaa_alloc(&matrix, 8, ldc * n, 1), 0);
  ASSERT_EQ(zmt_ueaa_alloc(&pivots, 8, n, 1), 0);
  ASSERT_EQ(zmt_ueaa_alloc(&info, 8, 1, 1), 0);
  ASSERT_EQ(zmt_ueaa_write(n, n, a0.data(), n, matrix, ldc, 8, 1), 0);
  const int64_t record[3] = {n, n, ldc};
  // The task receives its buffers by position: matrix, pivots, info.
  const uint64_t addresses[3] = {matrix, pivots, info};
  ASSERT_EQ(zmt_ueaa_invoke("zmt_lapack_ao_dgetrf_card", record, sizeof record, addresses, 3, 1),
            0);
  // Invoke only queues the task, so the results may be read only after this wait.
  ASSERT_EQ(zmt_ueaa_sync(1), 0);
  std::vector<double> f(n * n);
  std::vector<int64_t> ipiv(n);
  int64_t card_info = -9;
  ASSERT_EQ(zmt_ueaa_read(n, n, matrix, ldc, f.data(), n, 8, 1), 0);
  ASSERT_EQ(zmt_ueaa_read(n, 1, pivots, n, ipiv.data(), n, 8, 1), 0);
  ASSERT_EQ(zmt_ueaa_read(1, 1, info, 1, &card_info, 1, 8, 1), 0);
  // In LAPACK's convention a positive info is the 1-based index of the first exactly zero pivot;
  // the factorisation still completes, so the residual must hold too.
  EXPECT_EQ(card_info, 150);
  EXPECT_EQ(ipiv, known);
  EXPECT_LT(lu_check::lu_residual(n, n, a0, f, n, ipiv), 16.0);
  zmt_ueaa_free(matrix, 1);
  zmt_ueaa_free(pivots, 1);
  zmt_ueaa_free(info, 1);
}

}  // namespace
