// Work-division storage and computation and the performance model.
#include "offload_fixture.h"

namespace {
using offload_test::OffloadTest;

class Model : public OffloadTest {};

TEST_F(Model, StoreAndRecountRules) {
  // Two cards, nothing set: all three automatic.
  for (int d = 0; d <= 2; ++d) EXPECT_EQ(zmt_aa_fw_get_workdivision(d), -1.0);
  EXPECT_EQ(zmt_aa_fw_get_workdivision(3), 0.0);
  // Fixed 0.3 and 0.3 with the host off: the host becomes automatic again.
  zmt_aa_fw_set_workdivision(1, 0.3);
  zmt_aa_fw_set_workdivision(2, 0.3);
  zmt_aa_fw_set_workdivision(0, 0.0);
  EXPECT_EQ(zmt_aa_fw_get_workdivision(0), -1.0);
  // Fixed shares never exceed 1 in total.
  zmt_aa_fw_set_workdivision(0, 0.6);
  EXPECT_DOUBLE_EQ(zmt_aa_fw_get_workdivision(0), 0.4);
  // A card set to 1.0 after the host was 0.5: the host is automatic again.
  zmt_aa_fw::reset_for_tests();
  reset_card_state(state());
  zmt_aa_fw_set_workdivision(0, 0.5);
  zmt_aa_fw_set_workdivision(1, 1.0);
  EXPECT_EQ(zmt_aa_fw_get_workdivision(0), -1.0);
  EXPECT_EQ(zmt_aa_fw_get_workdivision(1), 1.0);
  EXPECT_EQ(zmt_aa_fw_get_workdivision(2), -1.0);
}

TEST_F(Model, SharesOfAutomaticDevices) {
  int32_t flags[33] = {1, 1, 1};
  double rates[33] = {100.0, 50.0, 50.0};
  double f[33];
  // All automatic: all finish together.
  std::fill(f, f + 33, 9.0);
  zmt_aa_fw_calc_workdivision(3, flags, rates, f, 1000.0, 2.0);
  const double card = 50.0 * (1000.0 - 2.0 * 100.0) / (1000.0 * 200.0);
  EXPECT_DOUBLE_EQ(f[1], card);
  EXPECT_DOUBLE_EQ(f[2], card);
  EXPECT_DOUBLE_EQ(f[0], 1.0 - 2 * card);
  EXPECT_EQ(f[3], 9.0) << "entries not decided stay";
  // A transfer so long the cards never catch up.
  zmt_aa_fw_calc_workdivision(3, flags, rates, f, 1000.0, 10.0);
  EXPECT_EQ(f[1], 0.0);
  EXPECT_EQ(f[2], 0.0);
  EXPECT_EQ(f[0], 1.0);
  // Host fixed at 0.2: the cards share 0.8 by their rates.
  zmt_aa_fw_set_workdivision(0, 0.2);
  rates[2] = 150.0;
  zmt_aa_fw_calc_workdivision(3, flags, rates, f, 1000.0, 1e9);
  EXPECT_DOUBLE_EQ(f[0], 0.2);
  EXPECT_DOUBLE_EQ(f[1], 0.8 * 50.0 / 200.0);
  EXPECT_DOUBLE_EQ(f[2], 0.8 * 150.0 / 200.0);
  // nmax 2: only the two fastest devices that are not off take part.
  zmt_aa_fw_set_workdivision(0, -1.0);
  zmt_aa_fw_set_workdivision(2, 0.0);
  std::fill(f, f + 33, 9.0);
  zmt_aa_fw_calc_workdivision(2, flags, rates, f, 1000.0, 0.0);
  EXPECT_EQ(f[2], 9.0);
  EXPECT_DOUBLE_EQ(f[1], 50.0 / 150.0);
  EXPECT_DOUBLE_EQ(f[0], 1.0 - 50.0 / 150.0);
}

TEST_F(Model, TransferTime) {
  EXPECT_DOUBLE_EQ(zmt_aa_fw_get_device_trans_time(1, 1536, 1), 1536 / 2.0e7);
  EXPECT_DOUBLE_EQ(zmt_aa_fw_get_device_trans_time(1, 1536, 0), 1536 / 2.0e7 + 1536 / 4e9);
  // Below 1 KiB the time stays that of 1 KiB at the first rate.
  EXPECT_DOUBLE_EQ(zmt_aa_fw_get_device_trans_time(1, 100, 1), 1024 / 1e7);
  EXPECT_DOUBLE_EQ(zmt_aa_fw_get_device_trans_time(1, 1048576, 1), 1048576 / 2.97e9);
}

TEST_F(Model, CardPeakAndCommit) {
  state()->cards[0].mhz = 1100;
  state()->cards[0].hw_threads = 244;
  EXPECT_EQ(zmt_aa_fw_get_device_freq(1), 1.1e9);
  EXPECT_DOUBLE_EQ(zmt_aa_fw_get_device_peak_flops(1, 0, -1), 1.1e9 * 240 * 4);
  EXPECT_DOUBLE_EQ(zmt_aa_fw_get_device_peak_flops(1, 1, 10), 1.1e9 * 10 * 8);
  EXPECT_EQ(zmt_aa_fw_get_device_peak_flops(1, 2, 10), 0.0);
  EXPECT_EQ(zmt_aa_fw_get_device_freq(5), 0.0);
  ao_call_context ctx;
  std::fill(ctx.fractions, ctx.fractions + 33, 5.0);
  const double f[2] = {0.25, 0.75};
  zmt_aa_fw_commit_workdivision(&ctx, f, 2);
  EXPECT_EQ(ctx.fractions[0], 0.25);
  EXPECT_EQ(ctx.fractions[1], 0.75);
  EXPECT_EQ(ctx.fractions[2], 0.0);
  EXPECT_EQ(ctx.fractions[32], 0.0);
}

}  // namespace
