/*
 * Checks what CPUID queries report with no override, with a full table installed, and with just
 * the vendor string replaced. The overrides are scoped objects: each takes effect on construction
 * and is gone when its block ends, so the closing checks of the default vendor must stay outside
 * the braces.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "service/cpu/platform_cpu.h"
#include "support/cpuid_table.h"

namespace {

std::string vendor_of_leaf0() {
  // The name is 12 characters, and the 13th byte holds the terminator the string constructor
  // needs.
  char v[13];
  zmt_platform_vendor(v);
  return v;
}

TEST(PlatformCpu, DefaultPresentsZoltaAndPassesOtherLeavesThrough) {
  EXPECT_EQ(vendor_of_leaf0(), "GenuineZolta");
  uint32_t r[4];
  zmt_platform_cpuid(0, 0, r);
  EXPECT_GE(r[0], 1u) << "highest leaf comes from the processor";
  zmt_platform_cpuid(1, 0, r);
  // r holds EAX, EBX, ECX and EDX in that order; SSE2 is bit 26 of EDX.
  EXPECT_TRUE((r[3] >> 26) & 1u) << "every x86 processor this runs on has SSE2";
}

TEST(PlatformCpu, InstalledTableReplacesEveryLeafAndRestores) {
  {
    zmt_test::CpuidTable t;
    t.vendor("AuthenticAMD", 7).set(1, 0, 0x123, 0, 0, 0).with_xcr0(0x7);
    zmt_test::ScopedCpuid scoped(t);
    EXPECT_EQ(vendor_of_leaf0(), "AuthenticAMD");
    uint32_t r[4];
    zmt_platform_cpuid(1, 0, r);
    EXPECT_EQ(r[0], 0x123u);
    zmt_platform_cpuid(7, 0, r);
    EXPECT_EQ(r[0] | r[1] | r[2] | r[3], 0u) << "leaves missing from the table read as zero";
    EXPECT_EQ(zmt_platform_xgetbv(0), 0x7u);
  }
  EXPECT_EQ(vendor_of_leaf0(), "GenuineZolta");
}

TEST(PlatformCpu, VendorOnlyOverrideKeepsTheProcessor) {
  uint32_t before[4], after[4];
  zmt_platform_cpuid(1, 0, before);
  {
    zmt_test::ScopedVendor v("GenuineOther");
    EXPECT_EQ(vendor_of_leaf0(), "GenuineOther");
    zmt_platform_cpuid(1, 0, after);
  }
  EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
  EXPECT_EQ(vendor_of_leaf0(), "GenuineZolta");
}

TEST(PlatformCpu, SubleafAnyAnswersEverySubleaf) {
  zmt_test::CpuidTable t;
  t.vendor("GenuineZolta").set_any(4, 0x11, 0x22, 0x33, 0x44).set(7, 1, 9, 0, 0, 0);
  zmt_test::ScopedCpuid scoped(t);
  uint32_t r[4];
  zmt_platform_cpuid(4, 3, r);
  EXPECT_EQ(r[1], 0x22u);
  // Leaf 7 was set for subleaf 1 alone, so subleaf 0 reads as zero.
  zmt_platform_cpuid(7, 0, r);
  EXPECT_EQ(r[0], 0u);
  zmt_platform_cpuid(7, 1, r);
  EXPECT_EQ(r[0], 9u);
}

}  // namespace
