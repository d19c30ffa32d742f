// The host's peak rate in the performance model: the clock from the
// processor's brand string times the threads offered times the operations
// per cycle of the precision.
#include <cstring>

#include "offload_fixture.h"
#include "service/cpu/cpu_detect.h"
#include "support/cpuid_table.h"

namespace {
using offload_test::OffloadTest;

class HostRate : public OffloadTest {};

zmt_test::CpuidTable brand(const char* tail) {
  zmt_test::CpuidTable t;
  t.vendor("GenuineZolta", 0xd);
  t.set(1, 0, 0, 0, 0, 1u << 26);
  t.set(0x80000000u, 0, 0x80000008u, 0, 0, 0);
  uint32_t r[4] = {};
  std::memcpy(r, tail, 16);
  t.set(0x80000004u, 0, r[0], r[1], r[2], r[3]);
  return t;
}

TEST_F(HostRate, BrandClockTimesThreadsTimesOperations) {
  zmt_test::ScopedCpuid cpu(brand("CPU Z5 @ 2.60GHz"));
  zmt_aa_fw::reset_for_tests();
  // The AVX-level processor type doubles the operations per cycle.
  const double per_cycle = zmt_serv_cpu_detect() == 4 ? 2.0 : 1.0;
  EXPECT_DOUBLE_EQ(zmt_aa_fw_get_device_freq(0), 2.6e9);
  EXPECT_DOUBLE_EQ(zmt_aa_fw_get_device_peak_flops(0, 0, 3), 2.6e9 * 3 * 4 * per_cycle);
  EXPECT_DOUBLE_EQ(zmt_aa_fw_get_device_peak_flops(0, 1, 5), 2.6e9 * 5 * 8 * per_cycle);
  EXPECT_EQ(zmt_aa_fw_get_device_peak_flops(0, 2, 5), 0.0) << "no third precision";
  EXPECT_EQ(zmt_aa_fw_get_device_peak_flops(0, 0, 0), 0.0) << "no threads, no rate";
}

TEST_F(HostRate, ClockIsReadOnce) {
  {
    zmt_test::ScopedCpuid cpu(brand("CPU Z5 @ 3.10GHz"));
    zmt_aa_fw::reset_for_tests();
    EXPECT_DOUBLE_EQ(zmt_aa_fw_get_device_freq(0), 3.1e9);
  }
  zmt_test::ScopedCpuid other(brand("CPU Z5 @ 1.20GHz"));
  EXPECT_DOUBLE_EQ(zmt_aa_fw_get_device_freq(0), 3.1e9);
}

}  // namespace
