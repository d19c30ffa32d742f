#include "service/cpu/prev/cpu_regs.h"

#include "service/cpu/platform_cpu.h"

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

int zmt_serv_l2cache(void) { return 0; }

}  // extern "C"
