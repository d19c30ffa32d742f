/*
 * Condenses the answers of CPUID and XGETBV into one 64-bit word and serves feature tests from it.
 * The first reader finds the word zero, probes the processor through the platform layer and stores
 * the result; later readers only load it, so no explicit initialization is needed beforehand.
 * Clearing the word makes the next reader probe again. The EFLAGS test at the end stands apart: it
 * neither reads nor fills the word.
 */
#include "service/cpu/cpu_features.h"

#include <atomic>

#include "service/cpu/cpu_features_internal.h"
#include "service/cpu/platform_cpu.h"

namespace {

// Every thread computes the same word, so a race only repeats the work.
std::atomic<uint64_t> g_word{0};

constexpr bool bit(uint32_t reg, int n) { return (reg >> n) & 1u; }

struct Regs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

Regs cpuid(uint32_t leaf, uint32_t subleaf = 0) {
  uint32_t r[4];
  zmt_platform_cpuid(leaf, subleaf, r);
  return {r[0], r[1], r[2], r[3]};
}

uint64_t read_features() {
  uint64_t w = ZMT_FEATURE_FILLED;
  const uint32_t max_leaf = cpuid(0).eax;
  // Leaf 1 does not exist here, so the word carries only its filled bit: every feature test fails,
  // yet readers do not probe again.
  if (max_leaf < 1) return w;

  const Regs l1 = cpuid(1);
  // Register state the operating system saves on context switches: without
  // it the wider registers cannot be used even when the processor has them.
  const bool osxsave = bit(l1.ecx, 27);
  const uint64_t xcr0 = osxsave ? zmt_platform_xgetbv(0) : 0;
  const bool os_ymm = (xcr0 & 0x6) == 0x6;
  // The mask adds the three AVX-512 state bits to the two that AVX needs. An xcr0 of 0x07 passes
  // the ymm test but not this one; 0xe7 passes both.
  const bool os_zmm = (xcr0 & 0xe6) == 0xe6;
  const bool os_mpx = (xcr0 & 0x18) == 0x18;

  auto set = [&w](bool on, uint64_t f) {
    if (on) w |= f;
  };
  set(bit(l1.edx, 0), ZMT_FEATURE_FPU);
  set(bit(l1.edx, 15), ZMT_FEATURE_CMOV);
  set(bit(l1.edx, 23), ZMT_FEATURE_MMX);
  set(bit(l1.edx, 24), ZMT_FEATURE_FXSR);
  set(bit(l1.edx, 25), ZMT_FEATURE_SSE);
  set(bit(l1.edx, 26), ZMT_FEATURE_SSE2);
  set(bit(l1.ecx, 0), ZMT_FEATURE_SSE3);
  set(bit(l1.ecx, 1), ZMT_FEATURE_PCLMULQDQ);
  set(bit(l1.ecx, 9), ZMT_FEATURE_SSSE3);
  set(bit(l1.ecx, 12) && os_ymm, ZMT_FEATURE_FMA);
  set(bit(l1.ecx, 19), ZMT_FEATURE_SSE4_1);
  set(bit(l1.ecx, 20), ZMT_FEATURE_SSE4_2);
  set(bit(l1.ecx, 22), ZMT_FEATURE_MOVBE);
  set(bit(l1.ecx, 23), ZMT_FEATURE_POPCNT);
  set(bit(l1.ecx, 25), ZMT_FEATURE_AES);
  set(bit(l1.ecx, 28) && osxsave && os_ymm, ZMT_FEATURE_AVX);
  set(bit(l1.ecx, 29), ZMT_FEATURE_F16C);
  set(bit(l1.ecx, 30), ZMT_FEATURE_RDRAND);

  // Leaf 7 is read only when reported, since CPUID may answer a leaf beyond the maximum with
  // another leaf's data, which would set false bits.
  if (max_leaf >= 7) {
    const Regs l7 = cpuid(7, 0);
    set(bit(l7.ebx, 3) && bit(l7.ebx, 8), ZMT_FEATURE_BMI);
    set(bit(l7.ebx, 4), ZMT_FEATURE_HLE);
    set(bit(l7.ebx, 5) && os_ymm, ZMT_FEATURE_AVX2);
    set(bit(l7.ebx, 11), ZMT_FEATURE_RTM);
    set(bit(l7.ebx, 14) && os_mpx, ZMT_FEATURE_MPX);
    set(bit(l7.ebx, 18), ZMT_FEATURE_RDSEED);
    set(bit(l7.ebx, 19), ZMT_FEATURE_ADX);
    set(bit(l7.ebx, 29), ZMT_FEATURE_SHA);
    if (os_zmm) {
      set(bit(l7.ebx, 16), ZMT_FEATURE_AVX512F);
      set(bit(l7.ebx, 17), ZMT_FEATURE_AVX512DQ);
      set(bit(l7.ebx, 21), ZMT_FEATURE_AVX512IFMA);
      set(bit(l7.ebx, 26), ZMT_FEATURE_AVX512PF);
      set(bit(l7.ebx, 27), ZMT_FEATURE_AVX512ER);
      set(bit(l7.ebx, 28), ZMT_FEATURE_AVX512CD);
      set(bit(l7.ebx, 30), ZMT_FEATURE_AVX512BW);
      set(bit(l7.ebx, 31), ZMT_FEATURE_AVX512VL);
      set(bit(l7.ecx, 1), ZMT_FEATURE_AVX512VBMI);
      set(bit(l7.edx, 2), ZMT_FEATURE_AVX512_4VNNIW);
      set(bit(l7.edx, 3), ZMT_FEATURE_AVX512_4FMAPS);
    }
  }

  const uint32_t max_ext = cpuid(0x80000000u).eax;
  // The upper bound rejects an answer that is not an extended leaf number, as a processor without
  // extended leaves may return unrelated data.
  if (max_ext >= 0x80000001u && max_ext <= 0x8000ffffu) {
    set(bit(cpuid(0x80000001u).ecx, 5), ZMT_FEATURE_LZCNT);
  }
  return w;
}

}  // namespace

extern "C" void zmt_serv_cpu_features_init(void) {
  g_word.store(read_features(), std::memory_order_relaxed);
}

extern "C" uint64_t zmt_serv_cpu_features(void) {
  uint64_t w = g_word.load(std::memory_order_relaxed);
  // The filled bit makes each stored word nonzero, so a second pass happens only if a reset lands
  // between the store and the load.
  while (w == 0) {
    zmt_serv_cpu_features_init();
    w = g_word.load(std::memory_order_relaxed);
  }
  return w;
}

extern "C" int zmt_serv_cpu_has_features(uint64_t mask) {
  // Comparing with the whole mask demands all its bits, so a group with one feature absent gives
  // 0; an empty mask gives 1.
  return (zmt_serv_cpu_features() & mask) == mask;
}

extern "C" void zmt_serv_cpu_features_reset(void) { g_word.store(0, std::memory_order_relaxed); }

extern "C" int zmt_serv_cpuid_instruction_present(void) {
#if defined(__i386__)
  uint32_t before = 0, after = 0;
  // Flips bit 21 in a copy of EFLAGS, loads it and reads the flags back, then restores the
  // original flags. The bit differs afterwards only if the processor let it change.
  __asm__ volatile(
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x200000, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "pushl %0\n\t"
      "popfl\n\t"
      : "=&r"(before), "=&r"(after)
      :
      : "cc");
  return ((before ^ after) & 0x200000u) != 0;
#else
  return 1;
#endif
}
