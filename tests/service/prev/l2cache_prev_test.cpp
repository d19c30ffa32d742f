// The earlier programs' level-2 cache entry: the 64-bit one answers 0; the
// 32-bit one reads CPUID leaf 2's descriptor bytes (installed here), keeps
// the first code it finds and answers 256 under a reproducibility branch.
#include <gtest/gtest.h>

#include <cstdint>

#include "service/cpu/prev/cpu_regs.h"
#include "tests/service/cpu_detect_test.h"

namespace {

using zmt_cpu_test::ProcessorTest;

class L2Cache : public ProcessorTest {
 protected:
  // A processor whose leaf 2 holds the four registers given.
  void leaf2(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx) {
    zmt_cpu_test::Cpu c = zmt_cpu_test::sse4_2();
    c.extra.set(2, 0, eax, ebx, ecx, edx);
    use(c);
#if ZMT_BITS == 32
    zmt_serv_l2cache_forget();
#endif
  }
  void TearDown() override {
#if ZMT_BITS == 32
    zmt_serv_l2cache_forget();
#endif
    ProcessorTest::TearDown();
  }
};

#if ZMT_BITS == 64

TEST_F(L2Cache, SixtyFourBitProgramAnswersZero) {
  leaf2(0x00004301, 0, 0, 0);
  EXPECT_EQ(zmt_serv_l2cache(), 0);
}

#else

TEST_F(L2Cache, DescriptorBytes) {
  struct Case {
    const char* what;
    uint32_t eax, ebx, ecx, edx;
    int code;
  };
  const Case cases[] = {
      {"count in byte 0, 0x41 in byte 1", 0x00004101, 0, 0, 0, 1},
      {"0x41 in byte 0 of EAX only (the count)", 0x00000041, 0, 0, 0, -1},
      {"EBX bit 31 set: 0x45 skipped", 0x00000001, 0x80000045, 0, 0, -1},
      {"EBX bit 31 set, ECX 0x42", 0x00000001, 0x80000045, 0x42, 0, 2},
      {"ECX 0x41, EDX 0x43: the later register wins", 0x00000001, 0, 0x41, 0x43, 3},
      {"0x43 in byte 0, 0x41 in byte 2 of one register", 0x00000001, 0x00410043, 0, 0, 1},
      {"0x40: no level-2 cache", 0x00000001, 0, 0x40, 0, 0},
      {"0x7A", 0x00000001, 0x7A, 0, 0, 2},
      {"0x7C in EAX byte 3", 0x7C000001, 0, 0, 0, 4},
      {"0x85", 0x00000001, 0, 0, 0x8500, 5},
      {"0x49", 0x00000001, 0, 0, 0x490000, 6},
      {"0x79 and 0x7B", 0x00000001, 0x7B79, 0, 0, 3},
      {"0x83 is not listed", 0x00000001, 0x83, 0, 0, -1},
      {"0xFF is not listed", 0x00000001, 0xFF, 0, 0, -1},
      {"0x48, 0x4E, 0x78, 0x7F are not listed", 0x00000001, 0x7F784E48, 0, 0, -1},
      {"0x80, 0x86, 0x87 are not listed", 0x00000001, 0x00878680, 0, 0, -1},
      {"0x84 in EDX after 0x42 in EBX", 0x00000001, 0x42, 0, 0x00840000, 4},
      {"EDX bit 31 set with 0x84 in byte 3", 0x00000001, 0x42, 0, 0x84000000u, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    leaf2(c.eax, c.ebx, c.ecx, c.edx);
    EXPECT_EQ(zmt_serv_l2cache(), c.code);
  }
}

TEST_F(L2Cache, FirstCodeIsKeptUnknownIsAskedAgain) {
  leaf2(0x00000001, 0x40, 0, 0);
  EXPECT_EQ(zmt_serv_l2cache(), 0);
  // Another processor: the kept code still answers, without a new CPUID.
  {
    zmt_cpu_test::Cpu c = zmt_cpu_test::sse4_2();
    c.extra.set(2, 0, 0x00000001, 0x45, 0, 0);
    zmt_test::ScopedCpuid other(c.table());
    EXPECT_EQ(zmt_serv_l2cache(), 0);
  }
  leaf2(0x00000001, 0xFF, 0, 0);
  EXPECT_EQ(zmt_serv_l2cache(), -1);
  zmt_cpu_test::Cpu c = zmt_cpu_test::sse4_2();
  c.extra.set(2, 0, 0x00000001, 0x44, 0, 0);
  zmt_test::ScopedCpuid now(c.table());
  EXPECT_EQ(zmt_serv_l2cache(), 4);
}

TEST_F(L2Cache, ReproducibleBranchAnswers256) {
  env("ZMT_CBWR", "COMPATIBLE");
  leaf2(0x00000001, 0x43, 0, 0);
  EXPECT_EQ(zmt_serv_l2cache(), 256);
  // Off again: the processor is read (the branch kept nothing), then the
  // kept code stays under a branch's 256.
  env("ZMT_CBWR", nullptr);
  zmt_serv_cbwr_reset();
  EXPECT_EQ(zmt_serv_l2cache(), 3);
  env("ZMT_CBWR", "COMPATIBLE");
  zmt_serv_cbwr_reset();
  EXPECT_EQ(zmt_serv_l2cache(), 256);
  env("ZMT_CBWR", nullptr);
  zmt_serv_cbwr_reset();
  EXPECT_EQ(zmt_serv_l2cache(), 3);
}

#endif

}  // namespace
