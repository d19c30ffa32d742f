// Raw processor-register query and the level-2 cache entry of the earlier
// programs.
#pragma once
#include <cstdint>

extern "C" {

// CPUID of `leaf` and `subleaf`; stores the four result registers.
void __zmt_get_cpuid_regs(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx,
                          uint32_t* ecx, uint32_t* edx);
// Always 0.
int zmt_serv_l2cache(void);

}  // extern "C"
