// The stand-in's conflict count: a transfer into bytes a queued or running
// card call uses, a read of bytes it writes, or its buffer destroyed under
// it counts; transfers into other bytes of the same buffer do not.
#include "offload_fixture.h"

namespace {
using offload_test::OffloadTest;

class Conflicts : public OffloadTest {
 protected:
  void SetUp() override {
    OffloadTest::SetUp();
    start_cards();
  }
  // Starts "fixture_scale" on the first `count` doubles of the buffer at
  // `address`, on a card slowed down so that the call is still running.
  void start_slow_call(uint64_t address, int64_t count) {
    state()->delay_ms = 100;
    struct {
      double factor;
      int64_t count;
    } args{2.0, count};
    ASSERT_EQ(zmt_ueaa_invoke("fixture_scale", &args, sizeof args, &address, 1, 1), 0);
  }
};

TEST_F(Conflicts, TransfersIntoTheCallsBytesCount) {
  uint64_t a = 0;
  ASSERT_EQ(zmt_ueaa_alloc(&a, 8, 256, 1), 0);
  std::vector<double> host(256, 1.0);
  // Bytes 128 .. 255 are not the call's: no conflict.
  start_slow_call(a, 128);
  EXPECT_EQ(zmt_ueaa_write(128, 1, host.data(), 128, a + 8 * 128, 128, 8, 1), 0);
  EXPECT_EQ(zmt_ueaa_sync(1), 0);
  EXPECT_EQ(state()->conflicts, 0);
  // A write into the call's bytes, then a read of them, while it runs.
  start_slow_call(a, 128);
  EXPECT_EQ(zmt_ueaa_write(16, 1, host.data(), 16, a + 8 * 100, 16, 8, 1), 0);
  EXPECT_EQ(state()->conflicts, 1);
  EXPECT_EQ(zmt_ueaa_read(16, 1, a, 16, host.data(), 16, 8, 1), 0);
  EXPECT_EQ(state()->conflicts, 2);
  EXPECT_EQ(zmt_ueaa_sync(1), 0);
  // The buffer freed under a running call.
  start_slow_call(a, 128);
  EXPECT_EQ(zmt_ueaa_free(a, 1), 0);
  EXPECT_EQ(state()->conflicts, 3);
  EXPECT_EQ(zmt_ueaa_sync(1), 0);
  state()->conflicts = 0;
  state()->delay_ms = 0;
}

}  // namespace
