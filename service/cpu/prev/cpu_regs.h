// Raw processor-register query and the level-2 cache entry of the earlier
// programs.
#pragma once
#include <cstdint>

extern "C" {

// CPUID of `leaf` and `subleaf`; stores the four result registers.
void __zmt_get_cpuid_regs(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx,
                          uint32_t* ecx, uint32_t* edx);
// The 64-bit program: always 0. The 32-bit program: the level-2 cache size
// code of CPUID leaf 2's descriptors (0 none, 1 to 6 for 128 KiB to 4 MiB,
// -1 unknown), 256 under a reproducibility branch.
int zmt_serv_l2cache(void);

#if ZMT_BITS == 32
// Test seam: forgets the cached code.
void zmt_serv_l2cache_forget(void);
#endif

}  // extern "C"
