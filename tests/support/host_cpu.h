// What this processor (or the emulator running the tests) can execute, read
// through the platform layer, so tests of kernel sets it lacks can be
// skipped with a reason.
#pragma once

#include <cstdint>

#include "service/cpu/platform_cpu.h"

namespace zmt_test {

struct host_features {
  bool sse3 = false, ssse3 = false, sse42 = false, avx = false, avx2fma = false, avx512 = false,
       avx512fcd = false, avx512er = false;
};

inline host_features host_cpu() {
  uint32_t r1[4] = {}, r7[4] = {}, r0[4] = {};
  zmt_platform_cpuid(0, 0, r0);
  zmt_platform_cpuid(1, 0, r1);
  if (r0[0] >= 7) zmt_platform_cpuid(7, 0, r7);
  const uint32_t ecx = r1[2], ebx7 = r7[1];
  const bool osxsave = ecx & (1u << 27);
  const uint64_t xcr0 = osxsave ? zmt_platform_xgetbv(0) : 0;
  const bool ymm = (xcr0 & 0x6) == 0x6, zmm = (xcr0 & 0xe6) == 0xe6;
  host_features c;
  c.sse3 = ecx & 1u;
  c.ssse3 = ecx & (1u << 9);
  c.sse42 = (ecx & (1u << 20)) && (ecx & (1u << 23));
  c.avx = (ecx & (1u << 28)) && ymm;
  c.avx2fma = c.avx && (ebx7 & (1u << 5)) && (ecx & (1u << 12));
  const uint32_t f_dq_cd_bw_vl = (1u << 16) | (1u << 17) | (1u << 28) | (1u << 30) | (1u << 31);
  c.avx512 = c.avx2fma && zmm && (ebx7 & f_dq_cd_bw_vl) == f_dq_cd_bw_vl;
  // The many-core set: F and CD only.
  const uint32_t f_cd = (1u << 16) | (1u << 28);
  c.avx512fcd = c.avx2fma && zmm && (ebx7 & f_cd) == f_cd;
  c.avx512er = c.avx2fma && zmm && (ebx7 & (1u << 16)) && (ebx7 & (1u << 27));
  return c;
}

}  // namespace zmt_test
