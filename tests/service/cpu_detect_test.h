// Processor descriptions for the tests of the processor services: each
// names a generation by its CPUID facts, and a fixture installs one with a
// clean slate (no cached decisions, no processor settings in the
// environment).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "service/cpu/cache_size_internal.h"
#include "service/cpu/cbwr_internal.h"
#include "service/cpu/cpu_detect_internal.h"
#include "service/cpu/cpu_features_internal.h"
#include "service/cpu/cpu_model_internal.h"
#include "support/cpuid_table.h"

namespace zmt_cpu_test {

// The CPU type a 64-bit and a 32-bit build give for the same processor.
constexpr int by_bits(int t64, int t32) { return ZMT_BITS == 32 ? t32 : t64; }
// An answer of the current and of the earlier programs.
constexpr int by_release(int current, int earlier) { return ZMT_PREV_RELEASE ? earlier : current; }

// Leaf 1 EDX and ECX, leaf 7 EBX, ECX and EDX bits used below.
namespace bit {
constexpr uint32_t FPU = 1u << 0, CMOV = 1u << 15, MMX = 1u << 23, FXSR = 1u << 24,
                   SSE = 1u << 25, SSE2 = 1u << 26;
constexpr uint32_t SSE3 = 1u << 0, PCLMUL = 1u << 1, SSSE3 = 1u << 9, FMA = 1u << 12,
                   SSE4_1 = 1u << 19, SSE4_2 = 1u << 20, MOVBE = 1u << 22, POPCNT = 1u << 23,
                   AES = 1u << 25, OSXSAVE = 1u << 27, AVX = 1u << 28;
constexpr uint32_t BMI1 = 1u << 3, AVX2 = 1u << 5, BMI2 = 1u << 8, MPX = 1u << 14,
                   F = 1u << 16, DQ = 1u << 17, PF = 1u << 26, ER = 1u << 27, CD = 1u << 28,
                   BW = 1u << 30, VL = 1u << 31;
constexpr uint32_t VNNI = 1u << 11;                     // leaf 7 ECX
constexpr uint32_t FMAPS4 = 1u << 3, VNNIW4 = 1u << 2;  // leaf 7 EDX
constexpr uint32_t LZCNT = 1u << 5, FMA4 = 1u << 16;    // leaf 0x80000001 ECX
}  // namespace bit

constexpr uint64_t kXcr0Sse = 0x3, kXcr0Avx = 0x7, kXcr0Avx512 = 0xe7;

struct Cpu {
  std::string vendor = "GenuineZolta";
  uint32_t max_leaf = 0xd;
  uint32_t signature = 0x000906ea;  // leaf 1 EAX
  uint32_t l1_ecx = 0, l1_edx = 0;
  uint32_t l7_ebx = 0, l7_ecx = 0, l7_edx = 0;
  uint32_t ext_ecx = 0;
  uint64_t xcr0 = kXcr0Sse;
  zmt_test::CpuidTable extra;  // further leaves (leaf 4 caches, ...)

  Cpu& with_vendor(const std::string& v) { vendor = v; return *this; }
  Cpu& with_signature(uint32_t s) { signature = s; return *this; }
  Cpu& ecx1(uint32_t b) { l1_ecx |= b; return *this; }
  Cpu& without_ecx1(uint32_t b) { l1_ecx &= ~b; return *this; }
  Cpu& ebx7(uint32_t b) { l7_ebx |= b; return *this; }
  Cpu& ecx7(uint32_t b) { l7_ecx |= b; return *this; }
  Cpu& edx7(uint32_t b) { l7_edx |= b; return *this; }
  Cpu& ext(uint32_t b) { ext_ecx |= b; return *this; }
  Cpu& without_ext(uint32_t b) { ext_ecx &= ~b; return *this; }
  Cpu& with_xcr0(uint64_t x) { xcr0 = x; return *this; }
  Cpu& with_max_leaf(uint32_t m) { max_leaf = m; return *this; }
  Cpu& cache(uint32_t sub, uint32_t eax, uint32_t ebx, uint32_t ecx) {
    extra.set(4, sub, eax, ebx, ecx, 0);
    return *this;
  }

  zmt_test::CpuidTable table() const {
    zmt_test::CpuidTable t;
    t.vendor(vendor, max_leaf)
        .set(1, 0, signature, 0, l1_ecx, l1_edx)
        .set(7, 0, 0, l7_ebx, l7_ecx, l7_edx)
        .set(0x80000000u, 0, 0x80000008u, 0, 0, 0)
        .set(0x80000001u, 0, 0, 0, ext_ecx, 0)
        .with_xcr0(xcr0);
    for (const auto& e : extra.leaves) t.leaves.push_back(e);
    return t;
  }
};

// Generations, each adding to the one before.
inline Cpu no_sse2() {
  Cpu c;
  c.l1_edx = bit::FPU | bit::CMOV | bit::MMX | bit::FXSR | bit::SSE;
  return c;
}
inline Cpu sse2() {
  Cpu c = no_sse2();
  c.l1_edx |= bit::SSE2;
  c.l1_ecx |= bit::SSE3;
  return c;
}
inline Cpu ssse3() { return sse2().ecx1(bit::SSSE3 | bit::MOVBE); }
inline Cpu ssse3_sse4_1() { return ssse3().ecx1(bit::SSE4_1); }
inline Cpu sse4_2() {
  return ssse3_sse4_1().ecx1(bit::SSE4_2 | bit::POPCNT | bit::PCLMUL);
}
inline Cpu avx() { return sse4_2().ecx1(bit::AES | bit::OSXSAVE | bit::AVX).with_xcr0(kXcr0Avx); }
inline Cpu avx2() {
  return avx().ecx1(bit::FMA).ebx7(bit::BMI1 | bit::BMI2 | bit::AVX2).ext(bit::LZCNT);
}
inline Cpu avx512() {
  return avx2().ebx7(bit::F | bit::DQ | bit::CD | bit::BW | bit::VL).with_xcr0(kXcr0Avx512);
}
inline Cpu avx512_vnni() { return avx512().ecx7(bit::VNNI); }
inline Cpu avx512_hc() {
  return avx2().ebx7(bit::F | bit::CD | bit::ER | bit::PF).with_xcr0(kXcr0Avx512);
}
inline Cpu avx512_hc_e1() { return avx512_hc().edx7(bit::FMAPS4 | bit::VNNIW4); }
inline Cpu amd(Cpu c) { return c.with_vendor("AuthenticAMD"); }

inline void reset_processor_services() {
  zmt_serv_cpu_features_reset();
  zmt_serv_cpu_detect_reset();
  zmt_serv_cbwr_reset();
  zmt_serv_cpu_model_reset();
  zmt_serv_cache_size_reset();
}

// Installs a processor for one case with every processor decision forgotten
// and the processor variables unset; restores the real processor after.
class ProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override {
    scoped_.reset();
    clear();
  }

  void use(const Cpu& c) {
    scoped_.reset();
    reset_processor_services();
    scoped_ = std::make_unique<zmt_test::ScopedCpuid>(c.table());
  }
  static void env(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

 private:
  static void clear() {
    for (const char* v : {"ZMT_CBWR", "ZMT_DEBUG_CPU_TYPE", "ZMT_ENABLE_INSTRUCTIONS", "ZMT_DEBUG_CPU_MA"})
      unsetenv(v);
    reset_processor_services();
  }
  std::unique_ptr<zmt_test::ScopedCpuid> scoped_;
};

}  // namespace zmt_cpu_test
