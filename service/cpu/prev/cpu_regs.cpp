// The earlier programs' raw CPUID query and level-2 cache entry. The 64-bit
// program's entry answers 0. The 32-bit program's reads the descriptor bytes
// of CPUID leaf 2 (EAX bytes 1 to 3, then EBX, ECX, EDX bytes 0 to 3, each
// register skipped when its bit 31 is set) and answers the size code of the
// last listed byte: 0 none, c = 1..6 for 64 KiB * 2^c; -1 when no byte is
// listed, which is not cached. The first code found is kept in one word for
// the rest of the process. A reproducibility branch in force answers 256
// without looking at the processor or the word.
#include "service/cpu/prev/cpu_regs.h"

#include <atomic>

#include "service/cpu/cbwr.h"
#include "service/cpu/platform_cpu.h"

namespace {

#if ZMT_BITS == 32
std::atomic<int> g_l2_code{-1};

int descriptor_code(uint32_t byte) {
  switch (byte) {
    case 0x40: return 0;
    case 0x41: case 0x79: return 1;
    case 0x42: case 0x7A: case 0x82: return 2;
    case 0x43: case 0x7B: return 3;
    case 0x44: case 0x7C: case 0x84: return 4;
    case 0x45: case 0x7D: case 0x85: return 5;
    case 0x49: return 6;
    default: return -1;
  }
}

int l2_code() {
  if (zmt_serv_cbwr_get(1) != 1) return 256;
  const int cached = g_l2_code.load(std::memory_order_acquire);
  if (cached != -1) return cached;
  uint32_t r[4];
  zmt_platform_cpuid(2, 0, r);
  int code = -1;
  for (int reg = 0; reg < 4; ++reg) {
    if (r[reg] & 0x80000000u) continue;
    for (int byte = reg == 0 ? 1 : 0; byte < 4; ++byte) {
      const int c = descriptor_code((r[reg] >> (8 * byte)) & 0xFF);
      if (c < 0) continue;
      code = c;
      g_l2_code.store(c, std::memory_order_release);
    }
  }
  return code;
}
#endif

}  // namespace

extern "C" {

void __zmt_get_cpuid_regs(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx,
                          uint32_t* ecx, uint32_t* edx) {
  uint32_t r[4];
  zmt_platform_cpuid(leaf, subleaf, r);
  *eax = r[0];
  *ebx = r[1];
  *ecx = r[2];
  *edx = r[3];
}

int zmt_serv_l2cache(void) {
#if ZMT_BITS == 32
  return l2_code();
#else
  return 0;
#endif
}

#if ZMT_BITS == 32
void zmt_serv_l2cache_forget(void) { g_l2_code.store(-1, std::memory_order_release); }
#endif

}  // extern "C"
